// The Work Packages pane's live state: the board rebuilt from the fabric every 6 s while the
// pane is shown and after each action, the row actions, verification and verifier queues.
import { computed, signal } from '@preact/signals';
import { errorText, invoke } from '../bridge';
import { mirrors, workspace } from '../dashboard/store';
import { acceptVerification, kLacksProvenance } from '../engines/verificationRecord';
import { keepVerification } from '../engines/VerificationTab';
import { controlTask, enqueueTask, fabricTasks, FabricTask, queuedId } from '../fabric/fabricCommands';
import { refreshViewSettings, viewSettings } from '../fabric/settingsSnapshot';
import { prequeueRows, resourceEvents } from '../orchestrations/scheduler';
import { rebalancePlan } from '../orchestrations/resourcePolicy';
import type { MirrorRecord } from '../provenance/mirrors';
import { readText, writeJson, writeText } from '../storage/local';
import { toast } from '../toast/toast';
import { autoVerifyPicks, buildPackages, readPolicy, recentBoardTasks, VerifierPolicy, verifierQueueRefusal, verifierTaskRequest, withStoredVerification } from './board';
import { fabricTaskArtifacts, mirrorPackageId, verificationEvidence } from './fabricArtifacts';
import { packageStatus, ReadVerification, WorkPackage } from './packages';
import { mirrorPageArtifact } from './pageArtifacts';
import { errorCount, Finding, findingsByRow } from './validation';

export const wpOpen = signal(false);
export const tasks = signal<FabricTask[]>([]);
export const fabricError = signal('');
export const busyRows = signal<Set<string>>(new Set());

export const kPolicyKey = 'zadoruza.artifactVerifierPolicy.v1';
export const kPanelModeKey = 'zadoruza.workPackageBackgroundPanelMode.v1';

function storedPolicy(): VerifierPolicy {
  const text = readText(kPolicyKey);
  let value: unknown = null;
  try {
    value = text === null ? null : JSON.parse(text);
  } catch {
    value = text;
  }
  return readPolicy(value, readPolicy(viewSettings.value.workPackageDefaultArtifactVerifierPolicy, 'manual-only'));
}

export const verifierPolicy = signal<VerifierPolicy>(storedPolicy());

export function setVerifierPolicy(policy: VerifierPolicy): void {
  verifierPolicy.value = policy;
  writeJson(kPolicyKey, { schema: 'zadoruza.artifact_verifier_policy.v1', policy, updatedAt: new Date().toISOString() });
}

const readVerification: ReadVerification = (r) => acceptVerification(r) as Record<string, unknown> | null;

/** The stored verification-run records, newest first; read again after each refresh and verification. */
const storedRuns = signal<MirrorRecord[]>([]);
const readStoredRuns = () => (storedRuns.value = mirrors.list().filter((r) => r.kind === 'verification-run'));

/** The rows: live packages of the 18 newest board tasks plus pre-queue rows, at most 20, newest first. */
export const packages = computed<WorkPackage[]>(() => {
  const all = tasks.value;
  const live = buildPackages(recentBoardTasks(all), all, readVerification);
  const pre = buildPackages(prequeueRows(all), all, readVerification);
  const runs = storedRuns.value;
  return [...live, ...pre]
    .map((pkg) => withStoredVerification(pkg, runs, readVerification))
    .sort((a, b) => (a.updatedAt < b.updatedAt ? 1 : a.updatedAt > b.updatedAt ? -1 : 0))
    .slice(0, 20);
});

/** A row's own key: package ids repeat when a producer task is duplicated, task ids do not. */
export const rowKey = (pkg: WorkPackage): string => pkg.producer.fabricTask.id;

/** The board's findings by row: a package's own, and a repeated package id. */
const rowFindings = computed(() => findingsByRow(packages.value, rowKey, new Date().toISOString()));

export const rowValidation = (pkg: WorkPackage): Finding[] => rowFindings.value.get(rowKey(pkg)) ?? [];
export const rowStatus = (pkg: WorkPackage) => packageStatus(pkg, errorCount(rowValidation(pkg)));

const mirroredTasks = new Set<string>();
let verifying = false;

export async function refreshBoard(manual = false): Promise<void> {
  try {
    tasks.value = await fabricTasks();
    fabricError.value = '';
  } catch (e) {
    fabricError.value = errorText(e);
    if (manual) toast(`Fabric task results unavailable: ${errorText(e)}`, 'err');
    return;
  }
  const stored = new Set(mirrors.list().map((r) => r.id));
  for (const task of tasks.value) {
    if (task.status !== 'completed' || task.result === null || mirroredTasks.has(task.id)) continue;
    mirroredTasks.add(task.id);
    // Records kept by an earlier session stay as they are, in their place in the list.
    for (const artifact of fabricTaskArtifacts(task, mirrorPackageId(task))) if (!stored.has(artifact.id ?? '')) mirrorPageArtifact(artifact);
  }
  readStoredRuns();
  void autoVerify();
}

async function autoVerify(): Promise<void> {
  if (verifying) return;
  verifying = true;
  try {
    const mirrored = new Set(mirrors.list().filter((r) => r.kind === 'queued-task' && typeof r.artifact.targetArtifactId === 'string').map((r) => r.artifact.targetArtifactId as string));
    const picks = autoVerifyPicks(packages.value, tasks.value, mirrored, verifierPolicy.value, workspace.value);
    for (const pick of picks) await queueVerifier(pick.pkg, pick.artifactId);
  } finally {
    verifying = false;
  }
}

async function withRow(pkg: WorkPackage, act: () => Promise<void>): Promise<void> {
  const key = rowKey(pkg);
  if (busyRows.value.has(key)) return;
  busyRows.value = new Set([...busyRows.value, key]);
  try {
    await act();
  } finally {
    const next = new Set(busyRows.value);
    next.delete(key);
    busyRows.value = next;
    void refreshBoard();
  }
}

export type RowAction = 'pause' | 'resume' | 'cancel' | 'duplicate' | 'approve' | 'reject' | 'reassign' | 'promote' | 'demote';

/** A row's control action; the caller has already asked for any text the action needs. */
export function controlRow(pkg: WorkPackage, action: RowAction, extra: { reason?: string; reassign?: { nodeId?: string; team?: string; squad?: string; rank?: number } } = {}): Promise<void> {
  const task = pkg.producer.fabricTask;
  const base = { taskId: task.id, reason: extra.reason ?? `Velto IDE Work Package control: ${pkg.title}` };
  const request =
    action === 'promote'
      ? { ...base, action: 'rank', rank: Math.max(0, Math.round(task.rank) - 5) }
      : action === 'demote'
        ? { ...base, action: 'rank', rank: Math.round(task.rank) + 5 }
        : action === 'approve'
          ? { ...base, action: 'approve', reason: `Checkpoint approved in Velto IDE: ${pkg.title}` }
          : action === 'reassign'
            ? { ...base, action: 'reassign', ...extra.reassign }
            : { ...base, action };
  return withRow(pkg, async () => {
    try {
      await controlTask(request);
      toast(`Fabric task ${request.action} accepted for ${pkg.title}.`);
    } catch (e) {
      toast(`Fabric task ${request.action} failed: ${errorText(e)}`, 'err');
    }
  });
}

/** Reads "nodeId|team|squad|rank"; only the filled fields are sent. */
export function readReassign(text: string): { ok: true; value: { nodeId?: string; team?: string; squad?: string; rank?: number } } | { ok: false; error: string } {
  const [nodeId = '', team = '', squad = '', rank = ''] = text.split('|').map((s) => s.trim());
  const value: { nodeId?: string; team?: string; squad?: string; rank?: number } = {};
  if (nodeId) value.nodeId = nodeId;
  if (team) value.team = team;
  if (squad) value.squad = squad;
  if (rank) {
    const n = Number(rank);
    if (!Number.isFinite(n) || n < 0) return { ok: false, error: 'Reassign rank must be a non-negative number.' };
    value.rank = Math.round(n);
  }
  return { ok: true, value };
}

export function verifyNow(pkg: WorkPackage): Promise<void> {
  return withRow(pkg, async () => {
    const ws = workspace.value.trim() || viewSettings.value.defaultWorkspace;
    if (!ws) {
      toast('Work Package verification needs an active workspace path.', 'err');
      return;
    }
    const prompt = [
      'Work Package verification.',
      'Treat producer success as suspicious. Review the current workspace diff and attached package context for regressions, unsafe behavior, missing tests, broken claims, and anything not production-ready.',
      `Package id: ${pkg.id}`,
      `Package title: ${pkg.title}`,
    ].join('\n');
    try {
      const answer = await invoke('run_verification', { args: { prompt, workspace: ws, preset: viewSettings.value.verificationPreset || 'independent-model-review', timeoutMs: 180000, maxTokens: 2048 } });
      const record = acceptVerification(answer);
      if (!record) throw kLacksProvenance;
      keepVerification(record);
      const source = { packageId: pkg.id, taskId: record.runId, taskKind: 'verification-run', action: 'work-package-verify', workspace: ws };
      mirrorPageArtifact({ ...source, id: `${pkg.id}:verification-run:${record.runId}`, kind: 'verification-run', label: `Verification ${record.runId}`, payloadSchema: record.schema, payload: { ...record } });
      for (const evidence of verificationEvidence(record, source)) mirrorPageArtifact(evidence);
      readStoredRuns();
      toast(`Work Package verifier returned ${record.status} without authenticated content-pass authority for ${pkg.title}.`, 'err');
    } catch (e) {
      toast(`Work Package verification failed: ${errorText(e)}`, 'err');
    }
  });
}

/** Queue verifier as a row action: the row waits for it, and the board is refreshed after. */
export const queueVerifierFromRow = (pkg: WorkPackage, artifactId?: string): Promise<void> => withRow(pkg, () => queueVerifier(pkg, artifactId));

export async function queueVerifier(pkg: WorkPackage, artifactId?: string): Promise<void> {
  const artifact = artifactId ? pkg.artifacts.find((a) => a.id === artifactId) : undefined;
  const refusal = verifierQueueRefusal(pkg, pkg.title, { workspace: workspace.value }, artifactId, artifact?.label);
  if (refusal) {
    toast(refusal, 'err');
    return;
  }
  const request = verifierTaskRequest(pkg, { workspace: workspace.value, preset: viewSettings.value.verificationPreset, now: new Date().toISOString(), rowStatus: rowStatus(pkg).status }, artifactId);
  try {
    const id = queuedId(await enqueueTask(request));
    mirrorPageArtifact({ packageId: pkg.id, kind: 'queued-task', label: `Queued verifier ${id}`, payloadSchema: 'zadoruza.work_package_verifier_task.v1', taskKind: 'work-package-verifier', action: 'work-package-verifier-queue', workspace: workspace.value, payload: { taskId: id, targetArtifactId: artifactId ?? null, request } });
    toast(artifact ? `Queued artifact verifier for ${artifact.label}: ${id}.` : `Queued fabric verifier for ${pkg.title}: ${id}.`);
  } catch (e) {
    toast(`Fabric verifier queue failed: ${errorText(e)}`, 'err');
  }
}

export function applyResourcePolicy(pkg: WorkPackage): Promise<void> {
  return withRow(pkg, async () => {
    const state = String(pkg.checkpoint.checkpointState ?? '');
    if (state !== 'approved' && state !== 'not-required') {
      toast(`Resource policy for ${pkg.title} needs an approved checkpoint first.`, 'err');
      return;
    }
    const fromPayload = pkg.producer.fabricTask.payload.resourceChangeEvent;
    const event = (fromPayload && typeof fromPayload === 'object' ? fromPayload : resourceEvents.value.find((e) => e.checkpointId === String(pkg.source.refId ?? ''))) as (typeof resourceEvents.value)[number] | undefined;
    if (!event) {
      toast(`No resource-change event was found for ${pkg.title}.`, 'err');
      return;
    }
    const decisions = (event.laneDecisions ?? []).filter((d) => d.laneType === 'fabric-task' && d.classification !== 'continue');
    if (decisions.length === 0) {
      toast(`No fabric-task resource decisions need applying for ${pkg.title}.`);
      return;
    }
    const plan = rebalancePlan(decisions, tasks.value, (c) => (c === 'duplicate' ? `Resource policy duplicate from ${pkg.title}` : `Resource policy ${c} from ${pkg.title}`), true);
    for (const action of plan.applied) await controlTask({ taskId: action.taskId, action: action.action, reason: action.reason, nodeId: action.nodeId, rank: action.rank });
    mirrorPageArtifact({ packageId: pkg.id, kind: 'control-action', label: `Resource policy: ${pkg.title}`, payloadSchema: 'zadoruza.resource_policy_apply.v1', taskKind: 'resource-change', action: 'resource-policy-apply', payload: { applied: plan.applied, skipped: plan.skipped } });
    toast(`Resource policy applied for ${pkg.title}: ${plan.applied.length} applied, ${plan.skipped.length} skipped.`);
  });
}

let timer: ReturnType<typeof setInterval> | undefined;

export function showWorkPackages(): void {
  wpOpen.value = true;
  readStoredRuns();
  void refreshViewSettings().then(() => {
    verifierPolicy.value = storedPolicy();
    // The lists' starting state follows the settings; the key keeps it for the next start.
    writeText(kPanelModeKey, viewSettings.value.workPackageBackgroundPanelMode);
  });
  void refreshBoard();
  clearInterval(timer);
  timer = setInterval(() => void refreshBoard(), 6000);
}

export function hideWorkPackages(): void {
  wpOpen.value = false;
  clearInterval(timer);
  timer = undefined;
}

export const panelMode = (): string => readText(kPanelModeKey) || viewSettings.value.workPackageBackgroundPanelMode;
