// The scheduler's live state: the stored runbooks and their timers, plans and executions
// queued on the fabric, the resource-change watcher and the preset catalog.
import { signal } from '@preact/signals';
import { errorText, invoke } from '../bridge';
import { taskText, workspace } from '../dashboard/store';
import { engineEvent } from '../engines/catalog';
import { controlTask, fabricTasks, FabricTask, enqueueTask, queuedId, recordEngineEvent } from '../fabric/fabricCommands';
import { refreshViewSettings, viewSettings } from '../fabric/settingsSnapshot';
import { joinPath, systemFolder } from '../holmvane/systemFolder';
import { readJson, readText, writeJson, writeText } from '../storage/local';
import { toast } from '../toast/toast';
import { mirrorPageArtifact } from '../workpackages/pageArtifacts';
import { presetNote, presets, presetWarnings } from './presetState';
import { parsePresets } from './presets';
import { checkpointTaskRequest, eventKey, resourcePrequeueTasks } from './resourceCheckpoint';
import { kEventsKey, kKnownResourcesKey, knownResources, readEvents, rebalancePlan, ResourceEvent, resourceEvent } from './resourcePolicy';
import { fire, kRunbooksKey, PackageContext, planDocument, prequeueTasks, readRunbooks, Runbook, runbookTaskRequest, timerDelay, AccountLike } from './runbooks';

/** The stored runbooks; a list that does not read is reported with the other unreadable keys. */
function loadRunbooks(): Runbook[] {
  const stored = readJson<unknown[] | null>(kRunbooksKey, (v) => (Array.isArray(v) ? v : null), null);
  if (stored === null) return [];
  const read = readRunbooks(JSON.stringify(stored), new Date());
  if (read.changed) writeText(kRunbooksKey, JSON.stringify(read.runbooks, null, 2));
  return read.runbooks;
}

export const runbooks = signal<Runbook[]>(loadRunbooks());
export const resourceEvents = signal<ResourceEvent[]>(readEvents(parseStored(kEventsKey)));

function parseStored(key: string): unknown {
  try {
    return JSON.parse(readText(key) ?? 'null');
  } catch {
    return null;
  }
}

// ---- accounts and context

export function accountsOf(list: Record<string, unknown>[]): AccountLike[] {
  const text = (v: unknown, d = '') => (typeof v === 'string' && v ? v : d);
  return list
    .map((a) => ({
      id: text(a.id),
      providerId: text(a.providerId ?? a.provider_id),
      accountId: text(a.accountId ?? a.account_id, 'default'),
      accountLabel: text(a.accountLabel ?? a.account_label, 'default'),
      route: text(a.route, 'login'),
      rank: Number.isFinite(Number(a.rank)) ? Number(a.rank) : 50,
      ragNodeId: text(a.ragNodeId ?? a.rag_node_id),
      workPackageRole: text(a.workPackageRole ?? a.work_package_role, 'both'),
      verifierPreset: text(a.verifierPreset, 'settings-default'),
      verifierRequired: a.verifierRequired !== false,
      accountLaneId: text(a.accountLaneId, `account:${text(a.providerId)}:${text(a.accountId, 'default')}`),
      team: text(a.team, 'teamwork'),
      squad: text(a.squad, 'general'),
      startup: text(a.startup, 'manual'),
      fallbackPolicy: text(a.fallbackPolicy, 'local-first'),
      autoUpgradePolicy: text(a.autoUpgradePolicy, 'ask'),
      allowedTeams: Array.isArray(a.allowedTeams) ? a.allowedTeams.map(String) : [],
    }))
    .filter((a) => a.providerId !== '');
}

export function packageContext(now = new Date()): PackageContext {
  const s = viewSettings.value;
  return {
    workspace: workspace.value || s.defaultWorkspace,
    accounts: accountsOf(s.providerAccounts),
    activeAccountId: readText('zadoruza.activeProviderAccount') ?? '',
    activeModelId: readText('zadoruza.activeModelId') ?? '',
    defaultModel: s.defaultModel,
    topK: s.ragDefaultTopK,
    readScope: s.ragNodeMemoryReadScope,
    writeScope: s.ragNodeMemoryWriteScope,
    now,
  };
}

// ---- runbooks

export function saveRunbooks(list: Runbook[]): void {
  runbooks.value = list;
  writeJson(kRunbooksKey, list, true);
  armTimers();
}

/** Writes the plan, queues the package; resolves with the task id or rejects with a text. */
export async function queuePhase(runbook: Runbook, phase: 'plan' | 'execute'): Promise<string> {
  await refreshViewSettings();
  const ctx = packageContext();
  const document = planDocument(runbook, phase);
  mirrorPageArtifact({
    packageId: `runbook:${runbook.id}:${phase}`,
    kind: 'plan',
    label: `${phase === 'plan' ? 'Plan' : 'Execution'} document: ${runbook.name}`,
    payloadSchema: 'zadoruza.scheduled_runbook_plan_document.v1',
    taskKind: phase === 'plan' ? 'scheduled-plan' : 'scheduled-execution',
    action: 'scheduled-runbook',
    workspace: ctx.workspace,
    payload: { runbookId: runbook.id, phase, document },
  });
  taskText.value = document;
  const request = runbookTaskRequest(runbook, phase, document, ctx);
  try {
    const id = queuedId(await enqueueTask(request));
    mirrorPageArtifact({
      packageId: request.payload.workPackage.id,
      kind: 'queued-task',
      label: `Queued ${request.kind}: ${runbook.name}`,
      payloadSchema: 'zadoruza.scheduled_runbook_task.v1',
      taskKind: request.kind,
      action: 'scheduled-runbook',
      workspace: ctx.workspace,
      payload: { taskId: id, request },
    });
    toast(phase === 'plan' ? `Queued plan Work Package for ${runbook.name}.` : `Queued execution Work Package for ${runbook.name}.`);
    recordEngineEvent(engineEvent('runbook-scheduler', 'success', `${phase}: ${runbook.name}`, { runbookId: runbook.id, taskId: id }));
    return id;
  } catch (e) {
    toast(`${phase === 'plan' ? 'Plan' : 'Execution'} queue failed: ${errorText(e)}`, 'err');
    recordEngineEvent(engineEvent('runbook-scheduler', 'failure', `${phase}: ${runbook.name}`, { runbookId: runbook.id, error: errorText(e) }));
    throw e;
  }
}

let timers: ReturnType<typeof setTimeout>[] = [];

function fireRunbook(id: string): void {
  const runbook = runbooks.value.find((r) => r.id === id);
  if (!runbook || runbook.status !== 'scheduled') return;
  const { next, phases } = fire(runbook, new Date());
  saveRunbooks(runbooks.value.map((r) => (r.id === id ? next : r)));
  for (const { phase, delayMs } of phases) {
    const go = () => void queuePhase(runbook, phase).catch(() => undefined);
    if (delayMs === 0) go();
    else timers.push(setTimeout(go, delayMs));
  }
}

/** Clears every timer and arms one per scheduled runbook with a time. */
export function armTimers(): void {
  for (const t of timers) clearTimeout(t);
  timers = [];
  const now = new Date();
  for (const runbook of runbooks.value) {
    const delay = timerDelay(runbook, now);
    if (delay === null) continue;
    // A time beyond a timer's range is looked at again when this timer ends.
    timers.push(setTimeout(() => (timerDelay(runbook, new Date()) === 0 ? fireRunbook(runbook.id) : armTimers()), delay));
  }
}

// ---- the resource-change watcher

let checking = false;

export async function checkResources(): Promise<void> {
  if (checking) return;
  checking = true;
  try {
    await refreshViewSettings();
    // The installed models are asked for here: a list still loading, or a runtime that does not
    // answer, must not read as models that went away and came back.
    let models: string[];
    try {
      const list = await invoke<unknown>('list_models');
      models = Array.isArray(list) ? list.filter((m): m is string => typeof m === 'string') : [];
    } catch {
      return;
    }
    const known = knownResources(models, accountsOf(viewSettings.value.providerAccounts));
    const previousValue = parseStored(kKnownResourcesKey);
    const previous = Array.isArray(previousValue) ? previousValue.map(String) : null;
    writeJson(kKnownResourcesKey, known.map((r) => r.id));
    let tasks: FabricTask[] = [];
    try {
      tasks = await fabricTasks();
    } catch {
      tasks = [];
    }
    const event = resourceEvent(previous, known, runbooks.value, tasks, new Date());
    if (!event) return;
    toast(`New model/provider resource online: ${event.addedModels.join(', ')}. Policy: ${event.policy}.`);
    resourceEvents.value = [event, ...resourceEvents.value].slice(0, 30);
    writeJson(kEventsKey, resourceEvents.value);
    recordEngineEvent(engineEvent('resource-change-watcher', 'success', `resource change: ${event.addedModels.join(', ')}`, { checkpointId: event.checkpointId, policy: event.policy }));
    if (!event.steeringRequired) await rebalance(event, tasks);
  } finally {
    checking = false;
  }
}

async function rebalance(event: ResourceEvent, tasks: FabricTask[]): Promise<void> {
  const plan = rebalancePlan(event.laneDecisions, tasks, (c) => (c === 'duplicate' ? `Automatic resource-change duplicate from ${event.checkpointId}` : `Automatic resource-change ${c} from ${event.checkpointId}`));
  try {
    for (const action of plan.applied) await controlTask({ taskId: action.taskId, action: action.action, reason: action.reason, nodeId: action.nodeId, rank: action.rank });
    mirrorPageArtifact({
      packageId: `resource-change:${event.checkpointId}`,
      kind: 'control-action',
      label: 'Automatic resource-change rebalance',
      payloadSchema: 'zadoruza.resource_change_auto_rebalance.v1',
      taskKind: 'resource-change',
      action: 'resource-change-rebalance',
      payload: { checkpointId: event.checkpointId, applied: plan.applied, skipped: plan.skipped },
    });
    toast(`Resource-change auto rebalance applied ${plan.applied.length} action(s), skipped ${plan.skipped.length}.`, plan.applied.length === 0 ? 'err' : 'ok');
  } catch (e) {
    toast(`Resource-change auto rebalance failed: ${errorText(e)}`, 'err');
  }
}

// ---- pre-queue rows of the Work Packages board

/** Saved runbooks and resource-change events that no live task carries yet, as board tasks. */
export function prequeueRows(tasks: FabricTask[]): FabricTask[] {
  const ctx = packageContext();
  return [...prequeueTasks(runbooks.value, tasks, ctx), ...resourcePrequeueTasks(resourceEvents.value, tasks, ctx)];
}

type ResourceChangeHandler = (event: ResourceEvent) => Promise<void>;
let resourceChangeHandler: ResourceChangeHandler | null = null;

/** The surface that queues a resource-change checkpoint; the scheduler registers its own. */
export function registerResourceChangeHandler(handler: ResourceChangeHandler | null): void {
  resourceChangeHandler = handler;
}

/** Queues the checkpoint task of an event; it carries the event for the policy's later apply. */
async function queueCheckpoint(event: ResourceEvent): Promise<void> {
  await refreshViewSettings();
  const ctx = packageContext();
  const request = checkpointTaskRequest(event, ctx);
  const labels = event.addedModels.slice(0, 3).join(', ');
  try {
    const id = queuedId(await enqueueTask(request));
    mirrorPageArtifact({
      packageId: request.payload.workPackage.id,
      kind: 'queued-task',
      label: `Queued resource-change checkpoint: ${labels}`,
      payloadSchema: request.payload.schema,
      taskKind: request.kind,
      action: 'resource-change-checkpoint',
      workspace: ctx.workspace,
      payload: { taskId: id, request },
    });
    toast(`Queued resource-change checkpoint for ${labels}.`);
  } catch (e) {
    toast(`Resource-change checkpoint queue failed: ${errorText(e)}`, 'err');
  }
}

export interface PrequeueAction {
  label: string;
  run(): Promise<void>;
}

/** The button of a pre-queue row: queue the runbook's phase, or the event's checkpoint. */
export function prequeueAction(task: FabricTask): PrequeueAction | null {
  const runbookId = task.payload.runbookId;
  if (typeof runbookId === 'string') {
    const runbook = runbooks.value.find((r) => r.id === runbookId);
    if (!runbook) return null;
    const phase = task.payload.phase === 'execute' ? 'execute' : 'plan';
    return {
      label: phase === 'plan' ? 'Queue plan now' : 'Queue execution now',
      run: () =>
        queuePhase(runbook, phase).then(
          () => toast(phase === 'plan' ? `Queued planning for ${runbook.name}.` : `Queued execution for ${runbook.name}.`),
          () => undefined,
        ),
    };
  }
  const event = resourceEvents.value.find((e) => eventKey(e) === task.payload.eventKey);
  if (!event) return null;
  return {
    label: 'Queue checkpoint now',
    run: async () => {
      if (!resourceChangeHandler) {
        toast('No resource-change handler is registered for this scheduler surface.', 'err');
        return;
      }
      await resourceChangeHandler(event);
    },
  };
}

// ---- presets

export async function loadPresets(): Promise<void> {
  presetNote.value = 'Loading Holmvane presets...';
  const system = await systemFolder();
  if (!system) {
    presets.value = [];
    presetNote.value = 'No preset catalog loaded.';
    return;
  }
  const path = joinPath(system, 'presets/PRESETS.yaml');
  try {
    const text = await invoke<string>('read_text_file', { path });
    const parsed = parsePresets(String(text));
    presets.value = parsed.presets;
    presetWarnings.value = parsed.warnings;
    presetNote.value = parsed.presets.length === 0 ? 'No preset catalog loaded.' : '';
  } catch (e) {
    presets.value = [];
    presetNote.value = `${path}: ${errorText(e)}`;
  }
}

let started = false;

export function startScheduler(): void {
  if (started) return;
  started = true;
  registerResourceChangeHandler(queueCheckpoint);
  armTimers();
  void loadPresets();
  void checkResources();
  setInterval(() => void checkResources(), 60_000);
}
