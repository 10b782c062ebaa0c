// What the Work Packages pane shows of the newest mirrored artifacts: which records each of
// the three lists holds, and the details each kind carries besides its label and body.
import { artifactBody, ArtifactBody, kArtifactBodySchema } from '../provenance/body';
import type { MirrorRecord } from '../provenance/mirrors';

type Obj = Record<string, unknown>;
const isObject = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);
const text = (v: unknown): string => (typeof v === 'string' ? v.trim() : '');
const count = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

export const kOperationalKinds = ['plan', 'rag-preflight', 'rag-postflight', 'screenshot', 'generated-file', 'data-lake-packet', 'holmvane-packet', 'execution-log', 'file-change', 'test-output'];

export type RecentKind = 'runtime-smoke' | 'provider-response' | 'operational';

export const kRecentLists: { title: string; kind: RecentKind; kinds: string[]; limit: number }[] = [
  { title: 'Recent runtime smoke evidence', kind: 'runtime-smoke', kinds: ['runtime-smoke'], limit: 6 },
  { title: 'Recent provider response mirrors', kind: 'provider-response', kinds: ['provider-response'], limit: 8 },
  { title: 'Recent operational artifacts', kind: 'operational', kinds: kOperationalKinds, limit: 10 },
];

/** The newest records of a list's kinds (the store lists newest first). */
export const recentOf = (records: MirrorRecord[], list: { kinds: string[]; limit: number }): MirrorRecord[] =>
  records.filter((r) => list.kinds.includes(r.kind)).slice(0, list.limit);

function isBody(v: unknown): v is ArtifactBody {
  return isObject(v) && v.schema === kArtifactBodySchema && typeof v.bytes === 'number' && typeof v.truncated === 'boolean' && Array.isArray(v.keys);
}

/** The record's body wrapper; a record kept without one is summarised over its artifact. */
export function recordBody(record: MirrorRecord): ArtifactBody {
  const body = record.artifact.body;
  if (isBody(body)) return body;
  const { body: _ignored, ...rest } = record.artifact;
  return artifactBody(record.payloadSchema, rest);
}

// ---- runtime smoke

/** What a smoke run knew of the page besides the core's report: routes, intake and skills. */
export interface SmokeContext {
  skills: { skill: string; node: string }[];
  accounts: number;
  missingCredentials: number;
  appliedIntake: unknown[];
}

/** The artifact a runtime smoke run leaves: the core's report and the page's runtime summary. */
export function runtimeSmokePayload(result: unknown, ctx: SmokeContext): Obj {
  const packets = ctx.appliedIntake.filter(isObject);
  const rows = packets.reduce<number>((sum, p) => sum + (count(p.appliedRows) ?? count(p.proposedRows) ?? 0), 0);
  return {
    result,
    skills: ctx.skills,
    providerRoutes: { accounts: ctx.accounts, missingCredentials: ctx.missingCredentials },
    intake: { appliedCards: packets.length, rows },
  };
}

/** The problems a smoke report shows: an unreachable fabric, the control plane's error and warnings. */
export function smokeWarnings(artifact: Obj): string[] {
  const report = isObject(artifact.result) ? artifact.result : artifact;
  const out: string[] = [];
  const fabric = report.goFabric;
  if (!isObject(fabric)) out.push('Go fabric status missing');
  else if (fabric.reachable !== true) out.push(`Go fabric unreachable${text(fabric.error) ? `: ${text(fabric.error)}` : ''}`);
  const plane = report.holmvaneControlPlane;
  if (isObject(plane) && text(plane.error)) out.push(`control plane: ${text(plane.error)}`);
  for (const source of [plane, artifact]) {
    if (isObject(source) && Array.isArray(source.warnings)) out.push(...source.warnings.filter((w): w is string => typeof w === 'string'));
  }
  return out;
}

export function runtimeSmokeDetails(artifact: Obj): string[] {
  const report = isObject(artifact.result) ? artifact.result : artifact;
  const warnings = smokeWarnings(artifact);
  const verdict = warnings.length === 0 ? 'passed' : `${plural(warnings.length, 'warning')}: ${warnings.slice(0, 3).join('; ')}${warnings.length > 3 ? '; …' : ''}`;
  const routes = isObject(artifact.providerRoutes) ? artifact.providerRoutes : null;
  const routeLine = routes ? `provider routes ${count(routes.accounts) ?? 0} (${count(routes.missingCredentials) ?? 0} missing credentials)` : 'provider routes not recorded';
  const fabric = isObject(report.goFabric) ? report.goFabric : {};
  const queue = count(fabric.queueDepth);
  const fabricLine = fabric.reachable === true ? `fabric reachable, queue ${queue ?? 'n/a'}` : 'fabric unreachable';
  const intake = isObject(artifact.intake) ? artifact.intake : null;
  const intakeLine = intake ? `intake rows ${count(intake.rows) ?? 0} (${plural(count(intake.appliedCards) ?? 0, 'card')})` : 'intake rows not recorded';
  const skills = Array.isArray(artifact.skills) ? artifact.skills.filter(isObject) : [];
  const nodes = new Set(skills.map((s) => text(s.node)).filter((n) => n !== ''));
  const skillLine = `skills ${skills.length} active (${plural(nodes.size, 'RAG node')})`;
  return [verdict, routeLine, fabricLine, intakeLine, skillLine];
}

// ---- provider responses

export function providerResponseDetails(record: MirrorRecord): string[] {
  const a = record.artifact;
  const p = isObject(record.provenance) && isObject(record.provenance.provider) ? record.provenance.provider : {};
  const body = recordBody(record);
  const size = [a.responseBytes, a.outputBytes, a.bytes].map(count).find((n) => n !== null) ?? body.bytes;
  return [
    `route ${text(a.routeHandle) || text(p.routeHandle) || 'unknown'}`,
    `declared ${text(a.declaredProviderId) || text(p.declaredProviderId) || 'unattributed'}`,
    `self-reported ${text(a.selfReportedProviderId) || text(p.selfReportedProviderId) || 'none'}`,
    // Identity claims are never verified by the page, whatever a stored record says.
    'verified none',
    `capture ${text(a.captureMode) || (body.truncated ? 'truncated' : 'captured')}`,
    `size ${size.toLocaleString()} chars`,
  ];
}

// ---- operational records

const kCountedNumber = /(count|bytes|rows|length|chars)$/i;
const kMaxCounts = 6;

/** The counts a record carries: its lists' lengths, its count-like numbers, its texts' lines. */
export function operationalCounts(artifact: Obj): string[] {
  const out: string[] = [];
  for (const [key, value] of Object.entries(artifact)) {
    if (key === 'body' || key === 'schema' || out.length >= kMaxCounts) continue;
    if (Array.isArray(value)) out.push(`${key} ${value.length}`);
    else if (count(value) !== null && (kCountedNumber.test(key) || key === 'exitCode')) out.push(`${key} ${(value as number).toLocaleString()}`);
    else if (typeof value === 'string' && value.trimEnd().includes('\n')) out.push(`${key} ${plural(value.trimEnd().split('\n').length, 'line')}`);
  }
  return out;
}

/** How many of the records are of each kind, in the order the kinds first appear. */
export function kindCounts(records: MirrorRecord[]): string[] {
  const counts = new Map<string, number>();
  for (const r of records) counts.set(r.kind, (counts.get(r.kind) ?? 0) + 1);
  return [...counts].map(([kind, n]) => `${kind} ${n}`);
}

const kImageData = /^data:image\/(png|jpeg|gif|webp|svg\+xml);base64,[A-Za-z0-9+/=]+$/;

/**
 * An image the record carries as a data URL (a screenshot, a rendered chart). Only inline
 * data is shown: a stored record never makes the page load anything from elsewhere.
 */
export function attachedImage(artifact: Obj): string | null {
  for (const value of Object.values(artifact)) {
    if (typeof value === 'string' && kImageData.test(value)) return value;
  }
  return null;
}

/** The detail line parts of a record in the given list. */
export function recordDetails(list: RecentKind, record: MirrorRecord): string[] {
  if (list === 'runtime-smoke') return runtimeSmokeDetails(record.artifact);
  if (list === 'provider-response') return providerResponseDetails(record);
  return [record.kind, ...operationalCounts(record.artifact)];
}
