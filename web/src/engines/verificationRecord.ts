// The verification record the core's "run_verification" returns, accepted only with its
// fail-closed provenance: one lane that does not match rejects the whole record.
import { isValidProvenance, isValidProvenanceV2 } from '../provenance/provenance';

export const kVerificationSchema = 'zadoruza.verification_run.v2';
export const kLacksProvenance = 'verification result lacks fail-closed v2 provenance';
export const kRejectedFromPane = 'Verification result rejected: missing fail-closed v2 provenance.';
export const kMaxElapsedMs = 10_000_000;

type Obj = Record<string, unknown>;
const isObject = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);
const nonBlank = (v: unknown): boolean => typeof v === 'string' && v.trim() !== '';
const absentOrNonBlank = (o: Obj, k: string): boolean => o[k] === undefined || nonBlank(o[k]);
const absentNullOrText = (v: unknown): boolean => v === undefined || v === null || typeof v === 'string';

export interface VerificationRecord {
  schema: string;
  runId: string;
  preset: string;
  status: string;
  workspace: string;
  createdAt: string;
  gitStatus: string;
  gitDiffStat: string;
  gitDiffPreview: string;
  lanes: Obj[];
  warnings: string[];
  provenance: Obj;
  contentAuthority: { status: 'unverified'; reason: string; receiptId: null; verifier: null };
}

function laneMatches(lane: Obj, runId: string): boolean {
  const p = lane.provenance;
  if (p === undefined) return true;
  if (!isValidProvenance(p) || !isObject(p)) return false;
  const provider = (p.provider ?? {}) as Obj;
  const model = (p.model ?? {}) as Obj;
  const same = (a: unknown, b: unknown) => (a ?? null) === (b ?? null);
  return (
    p.runId === runId &&
    same(provider.routeHandle, lane.routeHandle) &&
    same(provider.declaredProviderId, lane.declaredProviderId) &&
    same(provider.selfReportedProviderId, lane.selfReportedProviderId) &&
    same(model.declaredModel, lane.declaredModel) &&
    same(model.selfReportedModel, lane.selfReportedModel) &&
    same(provider.verificationStatus, lane.identityVerificationStatus) &&
    same(model.verificationStatus, lane.identityVerificationStatus)
  );
}

function laneOk(lane: unknown, runId: string): lane is Obj {
  if (!isObject(lane)) return false;
  if (!['unverified', 'stale', 'invalid'].includes(String(lane.identityVerificationStatus))) return false;
  if (!nonBlank(lane.routeHandle) || !nonBlank(lane.identityVerificationReason) || !nonBlank(lane.status)) return false;
  if (!['declaredProviderId', 'selfReportedProviderId', 'declaredModel', 'selfReportedModel'].every((k) => absentOrNonBlank(lane, k))) return false;
  if (lane.verifiedProviderId !== null || lane.verifiedModel !== null) return false;
  if (!absentNullOrText(lane.verdict) || !absentNullOrText(lane.error)) return false;
  if (typeof lane.responsePreview !== 'string') return false;
  if (typeof lane.elapsedMs !== 'number' || !Number.isFinite(lane.elapsedMs) || lane.elapsedMs < 0) return false;
  return laneMatches(lane, runId);
}

/** The record the page keeps, or null when the result lacks its fail-closed provenance. */
export function acceptVerification(value: unknown, now = new Date()): VerificationRecord | null {
  if (!isObject(value)) return null;
  if (!nonBlank(value.runId) || !nonBlank(value.status)) return null;
  const runId = value.runId as string;
  if (!isValidProvenanceV2(value.provenance) || (value.provenance as unknown as Obj).runId !== runId) return null;
  if (!Array.isArray(value.lanes) || value.lanes.length === 0) return null;
  if (!Array.isArray(value.warnings) || !value.warnings.every((w) => typeof w === 'string')) return null;
  if (!value.lanes.every((lane) => laneOk(lane, runId))) return null;
  const text = (v: unknown) => (typeof v === 'string' ? v : '');
  return {
    schema: kVerificationSchema,
    runId,
    preset: text(value.preset),
    status: value.status as string,
    workspace: text(value.workspace),
    createdAt: text(value.createdAt) || now.toISOString(),
    gitStatus: text(value.gitStatus),
    gitDiffStat: text(value.gitDiffStat),
    gitDiffPreview: text(value.gitDiffPreview),
    lanes: (value.lanes as Obj[]).map((lane) => ({ ...lane, elapsedMs: Math.min(kMaxElapsedMs, lane.elapsedMs as number) })),
    warnings: value.warnings as string[],
    provenance: value.provenance as unknown as Obj,
    contentAuthority: { status: 'unverified', reason: 'authenticated-verification-runtime-receipt-unavailable', receiptId: null, verifier: null },
  };
}

export const kDefaultVerificationPrompt =
  'Review the current workspace diff for regressions, missing tests, security issues, and anything that makes the change not production-ready.';

export function laneHeadline(lane: Obj): string {
  const route = String(lane.routeHandle ?? '');
  const provider = typeof lane.declaredProviderId === 'string' ? lane.declaredProviderId : 'none';
  const model = typeof lane.declaredModel === 'string' ? lane.declaredModel : 'non-model tool';
  return `${route} / declared ${provider} / ${model}`;
}

export function laneState(lane: Obj): string {
  const verdict = typeof lane.verdict === 'string' && lane.verdict ? lane.verdict : 'no-verdict';
  return `${String(lane.status)} / identity ${String(lane.identityVerificationStatus)} / ${verdict} / ${Number(lane.elapsedMs)} ms`;
}
