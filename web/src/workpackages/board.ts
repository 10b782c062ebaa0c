// The board's rows from the fabric's task list, the routing hints joined to them, the
// verifier tasks the page queues and the artifacts it verifies on its own.
import type { FabricTask } from '../fabric/fabricCommands';
import type { MirrorRecord } from '../provenance/mirrors';
import { addFinding, attachVerifier, hasAuthenticatedAuthority, isVerifierTask, laneStatusOfVerification, packageFromTask, ReadVerification, WorkPackage } from './packages';

type Obj = Record<string, unknown>;
const isObject = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);
const text = (v: unknown): string => (typeof v === 'string' ? v : '');

export const kRunbookTaskSchema = 'zadoruza.scheduled_runbook_task.v1';
export const kResourceCheckpointSchema = 'zadoruza.resource_change_checkpoint_task.v1';

/** A task the board considers: a runbook, a resource checkpoint, a verifier, or a package carrier. */
export function isBoardTask(task: FabricTask): boolean {
  const schema = text(task.payload.schema);
  return schema === kRunbookTaskSchema || schema === kResourceCheckpointSchema || isVerifierTask(task) || isObject(task.payload.workPackage);
}

const updated = (t: FabricTask) => t.updatedAt || t.createdAt;

/** The 18 most recently updated board tasks. */
export function recentBoardTasks(tasks: FabricTask[]): FabricTask[] {
  return tasks
    .filter(isBoardTask)
    .sort((a, b) => (updated(a) < updated(b) ? 1 : updated(a) > updated(b) ? -1 : 0))
    .slice(0, 18);
}

/** Packages of the producers among the tasks, with every verifier task attached. */
export function buildPackages(tasks: FabricTask[], allTasks: FabricTask[], readVerification: ReadVerification): WorkPackage[] {
  const packages = tasks
    .filter((t) => !isVerifierTask(t))
    .map(packageFromTask)
    .filter((p): p is WorkPackage => p !== null);
  const verifiers = allTasks.filter(isVerifierTask);
  return packages.map((pkg) => verifiers.reduce((acc, v) => attachVerifier(acc, v, readVerification), pkg));
}

/** A package's newest stored verification-run record (records newest first) sets its first required lane. */
export function withStoredVerification(pkg: WorkPackage, records: MirrorRecord[], readVerification: ReadVerification): WorkPackage {
  const stored = records.find((r) => r.kind === 'verification-run' && r.packageId === pkg.id);
  if (!stored || pkg.verifierLanes.length === 0) return pkg;
  const record = readVerification(stored.artifact);
  const status = text(stored.artifact.status) || 'unknown';
  const authority = record && hasAuthenticatedAuthority(record) ? 'verified' : 'absent';
  const finding = `Verification artifact ${stored.id} returned ${status}; identity provenance ${record ? 'structured' : 'missing/legacy-unattributed'}; authenticated content authority ${authority}.`;
  const index = Math.max(0, pkg.verifierLanes.findIndex((l) => l.required));
  const lanes = [...pkg.verifierLanes];
  const lane = lanes[index];
  lanes[index] = {
    ...lane,
    status: laneStatusOfVerification(status, record),
    artifactIds: [...new Set([...lane.artifactIds, stored.id])],
    findings: addFinding(lane.findings, finding),
  };
  return { ...pkg, verifierLanes: lanes };
}

/** "audit RunRecords: <count>" over a row's audited verifier reports, with the id lists of the first two. */
export function auditLine(pkg: WorkPackage): string | null {
  const reports = pkg.artifacts.filter((a) => a.kind === 'verification-report' && typeof a.metadata?.runRecordCount === 'number');
  if (reports.length === 0) return null;
  const total = reports.reduce((sum, a) => sum + (a.metadata?.runRecordCount as number), 0);
  const lists = reports.slice(0, 2).map((a) => {
    const ids = Array.isArray(a.metadata?.runRecordIds) ? (a.metadata.runRecordIds as unknown[]).map(String).filter((id) => id !== '') : [];
    return ids.length > 0 ? ids.join(', ') : 'no ids';
  });
  return [`audit RunRecords: ${total}`, ...lists].join(' · ');
}

// ---- routing hints

export interface RoutingHint {
  modelId: string;
  label: string;
  score: number | null;
  reliabilityAvg: number | null;
  capabilityAvg: number | null;
  verifiedRuns: number;
  recentTotal: number;
  recentPasses: number;
  recentFailures: number;
}

const clampCount = (v: unknown): number => {
  const n = Number(v);
  return Number.isFinite(n) ? Math.min(100000, Math.max(0, Math.round(n))) : 0;
};
const numOrNull = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);

export function readHint(v: unknown): RoutingHint | null {
  if (!isObject(v) || !text(v.modelId)) return null;
  return {
    modelId: text(v.modelId),
    label: text(v.label) || text(v.modelId),
    score: numOrNull(v.score),
    reliabilityAvg: numOrNull(v.reliabilityAvg),
    capabilityAvg: numOrNull(v.capabilityAvg),
    verifiedRuns: clampCount(v.verifiedRuns),
    recentTotal: clampCount(v.recentTotal),
    recentPasses: clampCount(v.recentPasses),
    recentFailures: clampCount(v.recentFailures),
  };
}

const reduce = (id: string): string => id.toLowerCase().replace(/[^a-z0-9]/g, '');

/** The hint for a row's model: the same reduced id, else one of over 4 characters that contains it or is contained. */
export function hintFor(modelId: string, hints: RoutingHint[]): RoutingHint | null {
  const mine = reduce(modelId);
  if (!mine) return null;
  return (
    hints.find((h) => reduce(h.modelId) === mine) ??
    hints.find((h) => {
      const r = reduce(h.modelId);
      return r.length > 4 && (r.includes(mine) || mine.includes(r));
    }) ??
    null
  );
}

const three = (v: number | null) => (v === null ? 'n/a' : v.toFixed(3));

export function hintLine(hint: RoutingHint | null): string {
  if (!hint) return 'model-card: no cached hint';
  return `model-card: ${hint.modelId} / ${hint.label} · score ${three(hint.score)} · rel ${three(hint.reliabilityAvg)} · cap ${three(hint.capabilityAvg)} · verified ${hint.verifiedRuns}`;
}

// ---- verifier queue

export const safeNodePart = (s: string): string => s.replace(/[^A-Za-z0-9_.:-]/g, '_');

export interface QueueContext {
  workspace: string;
  preset: string;
  now: string;
  rowStatus: string;
}

export function verifierLaneFor(pkg: WorkPackage) {
  return pkg.verifierLanes.find((l) => l.required) ?? pkg.verifierLanes[0] ?? null;
}

/** Why a verifier cannot be queued for the package (or its artifact), or null when it can. */
export function verifierQueueRefusal(pkg: WorkPackage | undefined, title: string, ctx: { workspace: string }, artifactId?: string, artifactLabel?: string): string | null {
  if (!ctx.workspace.trim()) return 'Queueing a Work Package verifier needs an active workspace path.';
  if (!pkg) return `Work Package not found for verifier queue: ${title}.`;
  const lane = verifierLaneFor(pkg);
  if (!lane) return `No verifier lane exists for ${title}.`;
  const busy = lane.fabricTask && ['pending', 'paused', 'running'].includes(lane.fabricTask.status);
  if (busy) return `Verifier task already queued for ${title}: ${lane.fabricTask?.id}.`;
  if (!isObject(pkg.producer.fabricTask.payload.workPackage)) return `Work Package metadata is missing for ${title}; cannot queue verifier.`;
  if (artifactId !== undefined && !pkg.artifacts.some((a) => a.id === artifactId)) return `Artifact not found for verifier queue: ${artifactLabel ?? artifactId}.`;
  return null;
}

export function verifierTaskRequest(pkg: WorkPackage, ctx: QueueContext, artifactId?: string) {
  const lane = verifierLaneFor(pkg)!;
  const artifact = artifactId ? pkg.artifacts.find((a) => a.id === artifactId) : undefined;
  const node = `verifier:${safeNodePart(pkg.id)}${artifact ? `:${safeNodePart(artifact.id)}` : ''}`;
  const producer = pkg.producer.fabricTask;
  const lines = [
    artifact ? 'Queue-backed Work Package artifact verifier.' : 'Queue-backed Work Package verifier.',
    'Treat producer success as suspicious. Verify the current workspace diff against the package metadata and producer task evidence.',
    'Return strict verifier JSON through the configured Velto IDE verification harness.',
    `Package id: ${pkg.id}`,
    `Package title: ${pkg.title}`,
    `Verifier lane: ${lane.id}`,
    `Producer task: ${producer.id}`,
    `Current row status: ${ctx.rowStatus}`,
  ];
  if (artifact) {
    lines.push(`Artifact id: ${artifact.id}`, `Artifact label: ${artifact.label}`, `Artifact kind: ${artifact.kind}`, `Artifact task: ${artifact.producedByTaskId ?? ''}`);
    lines.push(`Artifact metadata: ${JSON.stringify(artifact.metadata ?? {}).slice(0, 1200)}`);
  }
  const firstNode = pkg.ragNodes.find((n) => n.required === true) ?? pkg.ragNodes[0] ?? {};
  const teamRank = Number(pkg.team.rank);
  return {
    nodeId: node,
    targetNodeId: node,
    originNodeId: text(pkg.authority.originNodeId) || 'global:bottom-chat',
    permission: 'read-context',
    team: text(pkg.team.team) || 'verification',
    squad: `${text(pkg.team.squad) || 'general'}-verifier`,
    kind: 'work-package-verifier',
    rank: Math.max(0, Math.round((Number.isFinite(teamRank) ? teamRank : 0) + 1)),
    payload: {
      schema: 'zadoruza.work_package_verifier_task.v1',
      packageId: pkg.id,
      verifierLaneId: lane.id,
      producerTaskId: producer.id,
      targetArtifact: artifact ?? null,
      workspace: ctx.workspace,
      preset: ctx.preset,
      prompt: lines.join('\n'),
      workPackage: producer.payload.workPackage,
      ragPolicy: {
        schema: 'zadoruza.work_package_rag_policy.v1',
        nodeId: text(firstNode.nodeId),
        label: text(firstNode.label),
        source: `${text(pkg.source.kind)}:${text(pkg.source.refId)}`,
        readPolicy: text(firstNode.readPolicy),
        writePolicy: text(firstNode.writePolicy),
      },
      producerTask: producer,
      queuedAt: ctx.now,
    },
  };
}

// ---- automatic artifact verification

export type VerifierPolicy = 'manual-only' | 'auto-critical' | 'auto-all';
export const kCriticalKinds = ['provider-response', 'runtime-smoke', 'data-lake-packet', 'holmvane-packet', 'checkpoint', 'resource-change-decision'];

export function readPolicy(v: unknown, fallback: VerifierPolicy): VerifierPolicy {
  const raw = typeof v === 'string' ? v : isObject(v) ? text(v.policy) : '';
  return raw === 'auto-critical' || raw === 'auto-all' || raw === 'manual-only' ? raw : fallback;
}

export const policyCovers = (policy: VerifierPolicy, kind: string): boolean =>
  policy === 'auto-all' ? kind !== 'verification-report' : policy === 'auto-critical' ? kCriticalKinds.includes(kind) : false;

/**
 * The artifacts to verify after a refresh: per package whose producer completed, the first
 * covered artifact without a verifier yet, at most two packages.
 */
export function autoVerifyPicks(packages: WorkPackage[], tasks: FabricTask[], mirroredVerifierArtifacts: Set<string>, policy: VerifierPolicy, workspace: string): { pkg: WorkPackage; artifactId: string }[] {
  if (policy === 'manual-only' || !workspace.trim()) return [];
  const verified = new Set(mirroredVerifierArtifacts);
  for (const t of tasks) {
    if (!isVerifierTask(t) || !['pending', 'paused', 'running', 'completed'].includes(t.status)) continue;
    const target = t.payload.targetArtifact;
    if (isObject(target) && text(target.id)) verified.add(text(target.id));
  }
  const picks: { pkg: WorkPackage; artifactId: string }[] = [];
  for (const pkg of packages) {
    if (picks.length >= 2) break;
    if (pkg.prequeue || pkg.producer.fabricTask.status !== 'completed') continue;
    const artifact = pkg.artifacts.find((a) => policyCovers(policy, a.kind) && !verified.has(a.id));
    if (artifact) picks.push({ pkg, artifactId: artifact.id });
  }
  return picks;
}
