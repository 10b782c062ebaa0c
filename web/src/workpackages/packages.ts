// Work packages rebuilt from the task fabric: a producer task carries the package's metadata;
// verifier tasks attach to it; its status, progress and validation follow from both.
import type { FabricTask } from '../fabric/fabricCommands';

export const kMetadataSchema = 'zadoruza.work_package_metadata.v1';
export const kPackageSchema = 'zadoruza.work_package.v1';
export const kBoardSchema = 'zadoruza.work_packages_board.v1';
export const kVerifierTaskSchema = 'zadoruza.work_package_verifier_task.v1';
export const kVerificationSchema = 'zadoruza.verification_run.v2';

type Obj = Record<string, unknown>;
const isObject = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);
const text = (v: unknown): string => (typeof v === 'string' ? v : '');

export type LaneStatus = 'not-started' | 'queued' | 'running' | 'passed' | 'failed' | 'blocked' | 'risk-accepted';

export interface VerifierLane {
  id: string;
  title: string;
  required: boolean;
  provider: Obj;
  status: LaneStatus;
  fabricTask?: FabricTask;
  artifactIds: string[];
  findings: string[];
  accountLaneId?: string;
  verifierPreset?: string;
  source?: string;
  riskAcceptedBy?: string;
}

export interface Blocker {
  id: string;
  status: 'open' | 'resolved';
  severity: 'blocking' | 'warning';
  source: string;
  message: string;
  createdAt: string;
  resolvedAt?: string;
}

export interface ArtifactRef {
  id: string;
  kind: string;
  label: string;
  producedByTaskId?: string;
  uri?: string;
  contentHash?: string;
  createdAt?: string;
  metadata?: Obj;
}

export interface BackgroundTask {
  taskId: string;
  role: string;
  laneId?: string;
  requiredForCompletion: boolean;
}

export interface WorkPackage {
  schema: string;
  id: string;
  title: string;
  purpose: string;
  provider: Obj;
  team: Obj;
  ragNodes: Obj[];
  authority: Obj;
  checkpoint: Obj;
  verifierLanes: VerifierLane[];
  artifacts: ArtifactRef[];
  source: Obj;
  createdAt: string;
  updatedAt: string;
  producer: { fabricTask: FabricTask; progressPercent: number; currentAction: string; diffCount: number; riskCount: number };
  blockers: Blocker[];
  backgroundTasks: BackgroundTask[];
  prequeue?: boolean;
}

export function isValidMetadata(v: unknown): v is Obj {
  if (!isObject(v)) return false;
  const texts = ['schema', 'id', 'title', 'purpose', 'createdAt'].every((k) => typeof v[k] === 'string');
  const objects = ['provider', 'team', 'authority', 'checkpoint', 'source'].every((k) => isObject(v[k]));
  return texts && objects && Array.isArray(v.ragNodes);
}

const kProgressByStatus: Record<string, number> = { prequeue: 0, pending: 5, paused: 5, running: 45, completed: 70, failed: 100 };

function currentAction(status: string): string {
  if (status === 'completed') return 'Producer finished; independent verification remains required.';
  if (status === 'failed') return 'Producer failed.';
  if (status === 'prequeue') return 'Producer is saved for review but not queued in Go fabric yet.';
  if (status === 'running') return 'Producer is running.';
  return 'Producer is queued.';
}

const isResourceSource = (source: Obj): boolean => text(source.kind) === 'resource-change-checkpoint';

export function defaultLane(packageId: string, provider: Obj): VerifierLane {
  return { id: `${packageId}:independent-verifier`, title: 'Independent verifier', required: true, provider, status: 'not-started', artifactIds: [], findings: [] };
}

function readLane(v: unknown): VerifierLane | null {
  if (!isObject(v)) return null;
  const status = text(v.status) as LaneStatus;
  return {
    id: text(v.id),
    title: text(v.title),
    required: v.required !== false,
    provider: isObject(v.provider) ? v.provider : {},
    status: (['not-started', 'queued', 'running', 'passed', 'failed', 'blocked', 'risk-accepted'] as string[]).includes(status) ? status : 'not-started',
    artifactIds: Array.isArray(v.artifactIds) ? v.artifactIds.map(String) : [],
    findings: Array.isArray(v.findings) ? v.findings.map(String) : [],
    accountLaneId: text(v.accountLaneId) || undefined,
    verifierPreset: text(v.verifierPreset) || undefined,
    source: text(v.source) || undefined,
    riskAcceptedBy: text(v.riskAcceptedBy) || undefined,
  };
}

function readArtifact(v: unknown): ArtifactRef | null {
  if (!isObject(v)) return null;
  return {
    id: text(v.id),
    kind: text(v.kind),
    label: text(v.label),
    producedByTaskId: text(v.producedByTaskId) || undefined,
    uri: text(v.uri) || undefined,
    contentHash: text(v.contentHash) || undefined,
    createdAt: text(v.createdAt) || undefined,
    metadata: isObject(v.metadata) ? v.metadata : undefined,
  };
}

/** The package of a producer task whose payload carries valid metadata; null otherwise. */
export function packageFromTask(task: FabricTask): WorkPackage | null {
  const meta = task.payload.workPackage;
  if (!isValidMetadata(meta)) return null;
  const result = isObject(task.result) ? task.result : {};
  const blockers: Blocker[] = [];
  const error = task.error || text(result.error);
  if (error) blockers.push({ id: `${task.id}:producer-error`, status: 'open', severity: 'blocking', source: 'producer', message: error, createdAt: task.updatedAt || task.createdAt });
  const warnings = Array.isArray(result.warnings) ? result.warnings.slice(0, 5) : [];
  warnings.forEach((w, i) =>
    blockers.push({ id: `${task.id}:warning:${i + 1}`, status: 'open', severity: 'warning', source: 'runtime', message: typeof w === 'string' ? w : JSON.stringify(w), createdAt: task.updatedAt || task.createdAt }),
  );
  const source = meta.source as Obj;
  const resource = isResourceSource(source);
  const artifacts = (Array.isArray(meta.artifacts) ? meta.artifacts : []).map(readArtifact).filter((a): a is ArtifactRef => a !== null);
  artifacts.push({ id: `${task.id}:fabric-packet`, kind: 'prompt-packet', label: 'Fabric packet', producedByTaskId: task.id });
  if (task.result !== null && task.result !== undefined) artifacts.push({ id: `${task.id}:result-log`, kind: 'log', label: 'Fabric result', producedByTaskId: task.id });
  if (resource) artifacts.push({ id: `${task.id}:resource-change-decision`, kind: 'resource-change-decision', label: 'Resource-change checkpoint', producedByTaskId: task.id });
  const lanes = (Array.isArray(meta.verifierLanes) ? meta.verifierLanes : []).map(readLane).filter((l): l is VerifierLane => l !== null);
  const id = text(meta.id);
  const checkpoint = { ...(meta.checkpoint as Obj) };
  if (resource && !text(checkpoint.checkpointTaskId)) checkpoint.checkpointTaskId = task.id;
  const diff = Number(result.diffCount);
  return {
    schema: kPackageSchema,
    id,
    title: text(meta.title),
    purpose: text(meta.purpose),
    provider: meta.provider as Obj,
    team: meta.team as Obj,
    ragNodes: (meta.ragNodes as unknown[]).filter(isObject),
    authority: meta.authority as Obj,
    checkpoint,
    verifierLanes: lanes.length > 0 ? lanes : [defaultLane(id, meta.provider as Obj)],
    artifacts,
    source,
    createdAt: text(meta.createdAt),
    updatedAt: text(meta.updatedAt) || task.updatedAt,
    producer: {
      fabricTask: task,
      progressPercent: kProgressByStatus[task.status] ?? 0,
      currentAction: currentAction(task.status),
      diffCount: typeof result.diffCount === 'number' && Number.isFinite(diff) ? diff : 0,
      riskCount: blockers.length,
    },
    blockers,
    backgroundTasks: [{ taskId: task.id, role: resource ? 'resource-change' : 'producer', requiredForCompletion: true }],
    prequeue: task.status === 'prequeue',
  };
}

// ---- verification records

/** Content authority counts only as "verified" with a receipt; the page never has one. */
export function hasAuthenticatedAuthority(record: unknown): boolean {
  if (!isObject(record)) return false;
  const authority = record.contentAuthority;
  return isObject(authority) && authority.status === 'verified' && typeof authority.receiptId === 'string' && authority.receiptId !== '';
}

export function laneStatusOfVerification(status: string, record: unknown): LaneStatus {
  if (status === 'passed_by_configured_verifiers') return hasAuthenticatedAuthority(record) ? 'passed' : 'blocked';
  if (status === 'blocked') return 'blocked';
  if (status === 'failed' || status === 'needs_changes') return 'failed';
  return 'queued';
}

export function laneStatusOfTask(task: FabricTask, verificationStatus: string, record: unknown): LaneStatus {
  if (task.status === 'pending' || task.status === 'paused') return 'queued';
  if (task.status === 'running') return 'running';
  if (task.status === 'failed' || task.status === 'cancelled') return 'blocked';
  if (task.status === 'completed') return laneStatusOfVerification(verificationStatus, record);
  return 'not-started';
}

export const isVerifierTask = (task: FabricTask): boolean => task.kind === 'work-package-verifier' || text(task.payload.schema) === kVerifierTaskSchema;

export const addFinding = (findings: string[], finding: string): string[] => [...findings.filter((f) => f !== finding), finding].slice(-8);

/** The verification record a verifier task's result carries, if any. */
export function verificationOfResult(result: unknown): Obj | null {
  if (!isObject(result)) return null;
  if (text(result.schema) === kVerificationSchema) return result;
  for (const key of ['verification', 'verificationRun', 'record']) {
    const inner = result[key];
    if (isObject(inner) && text(inner.schema) === kVerificationSchema) return inner;
  }
  return null;
}

/**
 * The page's reading of a verification record (null when it fails the checks): what counts
 * for content authority is what the page records, never what a result claims for itself.
 */
export type ReadVerification = (record: unknown) => Obj | null;

/** Attaches a verifier task to the package it names (payload packageId, or its workPackage's id). */
export function attachVerifier(pkg: WorkPackage, task: FabricTask, readVerification: ReadVerification): WorkPackage {
  const payload = task.payload;
  const named = text(payload.packageId) || (isObject(payload.workPackage) ? text(payload.workPackage.id) : '');
  if (named !== pkg.id) return pkg;
  const laneId = text(payload.verifierLaneId) || `${pkg.id}:independent-verifier`;
  let lanes = [...pkg.verifierLanes];
  let index = lanes.findIndex((l) => l.id === laneId);
  if (index < 0 && lanes.length > 0) index = 0;
  if (index < 0) {
    lanes.push({ id: laneId, title: 'Fabric verifier', required: true, provider: pkg.provider, status: 'not-started', artifactIds: [], findings: [] });
    index = lanes.length - 1;
  }
  const record = verificationOfResult(task.result);
  const read = record ? readVerification(record) : null;
  const result = isObject(task.result) ? task.result : {};
  const verificationStatus = text(record?.status) || text(result.status);
  const reportId = `${task.id}:verification-report`;
  let findings = addFinding(lanes[index].findings, `Verifier fabric task ${task.id} is ${task.status}${verificationStatus ? ` with ${verificationStatus}` : ''}.`);
  if (task.status === 'completed' || isObject(task.result)) {
    findings = addFinding(
      findings,
      read
        ? 'Verifier result is structurally attributed but has no authenticated runtime receipt; no content-pass authority was granted.'
        : 'Verifier identity/provenance is missing or invalid; no content-pass authority was granted.',
    );
  }
  const source = record ?? result;
  for (const w of (Array.isArray(source.warnings) ? source.warnings : []).slice(0, 3)) findings = addFinding(findings, `warning: ${String(w)}`);
  if (typeof source.error === 'string' && source.error) findings = addFinding(findings, `error: ${source.error}`);
  if (task.error) findings = addFinding(findings, `error: ${task.error}`);
  lanes[index] = {
    ...lanes[index],
    fabricTask: task,
    status: laneStatusOfTask(task, verificationStatus, read),
    artifactIds: [...new Set([...lanes[index].artifactIds, reportId])],
    findings,
  };
  lanes = [...lanes];
  const audit = isObject(result.auditLadder) ? result.auditLadder : isObject(record?.auditLadder) ? (record?.auditLadder as Obj) : null;
  const runRecords = audit && Array.isArray(audit.runRecords) ? audit.runRecords : [];
  const metadata: Obj = { status: verificationStatus || task.status };
  if (audit) {
    Object.assign(metadata, {
      available: audit.available,
      success: audit.success,
      finalStatus: audit.finalStatus,
      runRecordCount: runRecords.length,
      runRecordIds: runRecords.slice(0, 6).map((r) => (isObject(r) ? text(r.id) || text(r.objId) || text(r.obj_id) : String(r))),
    });
  }
  const artifacts = pkg.artifacts.filter((a) => a.id !== reportId);
  artifacts.push({ id: reportId, kind: 'verification-report', label: 'Fabric verifier report', producedByTaskId: task.id, metadata });
  const background = pkg.backgroundTasks.filter((b) => b.taskId !== task.id);
  background.push({ taskId: task.id, role: 'verifier', laneId: lanes[index].id, requiredForCompletion: lanes[index].required });
  return { ...pkg, verifierLanes: lanes, artifacts, backgroundTasks: background };
}

// ---- summary, status and progress

export interface LaneSummary {
  required: number;
  passed: number;
  running: number;
  failed: number;
  optionalFailed: number;
  blocked: number;
  riskAccepted: number;
}

export function laneSummary(lanes: VerifierLane[]): LaneSummary {
  const s: LaneSummary = { required: 0, passed: 0, running: 0, failed: 0, optionalFailed: 0, blocked: 0, riskAccepted: 0 };
  for (const lane of lanes) {
    if (!lane.required) {
      if (lane.status === 'failed') s.optionalFailed += 1;
      continue;
    }
    s.required += 1;
    if (lane.status === 'passed') s.passed += 1;
    else if (lane.status === 'queued' || lane.status === 'running' || lane.status === 'not-started') s.running += 1;
    else if (lane.status === 'failed') s.failed += 1;
    else if (lane.status === 'blocked') s.blocked += 1;
    else if (lane.status === 'risk-accepted') s.riskAccepted += 1;
  }
  return s;
}

export const lanesSatisfied = (s: LaneSummary): boolean => s.required > 0 && s.passed + s.riskAccepted === s.required;

export type PackageStatus = 'invalid' | 'blocked' | 'checkpoint-required' | 'failed' | 'pending' | 'running' | 'needs-attention' | 'complete' | 'verifying';

const checkpointState = (pkg: WorkPackage): string => text(pkg.checkpoint.checkpointState);
const checkpointDone = (pkg: WorkPackage): boolean => ['not-required', 'approved', 'superseded'].includes(checkpointState(pkg));

export function packageStatus(pkg: WorkPackage, validationErrors: number): { status: PackageStatus; reason: string } {
  if (validationErrors > 0) return { status: 'invalid', reason: `${validationErrors} validation error(s)` };
  const open = pkg.blockers.filter((b) => b.status === 'open');
  if (open.some((b) => b.severity === 'blocking')) return { status: 'blocked', reason: `${open.length} open blocker(s)` };
  const state = checkpointState(pkg);
  if (state === 'rejected') return { status: 'blocked', reason: 'checkpoint rejected' };
  const producer = pkg.producer.fabricTask.status;
  const succeeded = producer === 'completed';
  const before = text(pkg.checkpoint.requiredBefore);
  if (['required', 'pending', 'running'].includes(state) && (before === 'producer-start' || before === 'resource-change' || succeeded)) {
    return { status: 'checkpoint-required', reason: `checkpoint ${state}` };
  }
  if (producer === 'failed' || producer === 'cancelled') return { status: 'failed', reason: pkg.producer.fabricTask.error || 'producer fabric task failed' };
  if (producer === 'prequeue') return { status: 'pending', reason: 'producer not-started' };
  if (producer === 'pending' || producer === 'paused') return { status: 'pending', reason: 'producer queued' };
  if (producer === 'running') return { status: 'running', reason: pkg.producer.currentAction };
  if (!succeeded) return { status: 'needs-attention', reason: `unknown fabric task status ${producer}` };
  const s = laneSummary(pkg.verifierLanes);
  if (s.failed > 0 || s.blocked > 0) return { status: 'needs-attention', reason: 'required verifier lane failed or blocked' };
  if (lanesSatisfied(s)) {
    return checkpointDone(pkg)
      ? { status: 'complete', reason: 'producer succeeded and required verifier lanes passed or risk was accepted' }
      : { status: 'checkpoint-required', reason: `checkpoint ${state}` };
  }
  return { status: 'verifying', reason: `${s.required - s.passed - s.riskAccepted} required verifier lane(s) still open` };
}

export function packageProgress(pkg: WorkPackage): number {
  const producer = pkg.producer.progressPercent;
  const succeeded = pkg.producer.fabricTask.status === 'completed';
  const s = laneSummary(pkg.verifierLanes);
  let progress = producer;
  if (succeeded && s.required > 0) progress = Math.round(0.7 * producer + 0.3 * Math.round(((s.passed + s.riskAccepted) / s.required) * 100));
  if (succeeded && checkpointDone(pkg) && lanesSatisfied(s)) progress = 100;
  return Math.round(Math.min(100, Math.max(0, Number.isFinite(progress) ? progress : 0)));
}

/** Board rows: by rank, then title, then id. */
export function sortRows(packages: WorkPackage[]): WorkPackage[] {
  const rank = (p: WorkPackage) => {
    const r = Number(p.team.rank ?? p.producer.fabricTask.rank);
    return Number.isFinite(r) ? r : 0;
  };
  return [...packages].sort((a, b) => rank(a) - rank(b) || a.title.localeCompare(b.title) || a.id.localeCompare(b.id));
}

/** The task ids of a row: producer, lanes, background tasks, without repeats. */
export function rowTaskIds(pkg: WorkPackage): string[] {
  const ids = [pkg.producer.fabricTask.id, ...pkg.verifierLanes.map((l) => l.fabricTask?.id ?? ''), ...pkg.backgroundTasks.map((b) => b.taskId)];
  return [...new Set(ids.filter((id) => id !== ''))];
}
