// The dashboard's state and the run flow: picking agents, running them, following their
// events, stopping, inserting their code and popping their streams out.
import { batch, computed, signal } from '@preact/signals';
import { bridgedInvoke, bridgedListen, emit, errorText, invoke, listen, openWindow } from '../bridge';
import { editorText, insertAtSelection } from '../editor/editorState';
import { kCriticalRun, verdict } from '../health/health';
import { agentResponseArtifact, LaunchBook } from '../provenance/agentArtifacts';
import { MirrorStore, pushToCore } from '../provenance/mirrors';
import { buildAgentLaunchProvenance } from '../provenance/provenance';
import { addTokens, countRun, noteError } from '../statusbar/usageState';
import { tokensOfPiece } from '../statusbar/usage';
import { readJson, readText, writeJson, writeText } from '../storage/local';
import { toast } from '../toast/toast';
import { AgentDefinition, isSeat, kAgents, kListedProviders, kStartModels } from './agents';
import { Attached } from './attachments';
import { FrameBudget } from './frameBudget';
import { FrameQueue } from './frameQueue';
import { laysOut, scrollToEnd } from './panelScroll';
import { unshelve } from './panelShelf';
import { HistoryTurn, Note, Panel, Turn } from './panel';
import {
  buildRunPrompt,
  codeToInsert,
  ImageAttachment,
  isolationId,
  nextCopy,
  PlanStep,
  popoutLabel,
  popoutUrl,
  runInstanceIid,
  runInstanceLabel,
  runToast,
  TextAttachment,
  userTurnCaption,
  withAttachedFiles,
} from './runs';

export interface Instance {
  iid: string;
  def: AgentDefinition;
  label: string;
}

export interface Tab {
  iid: string;
  label: string;
  collapsed: boolean;
  pinned: boolean;
}

const kTabsKey = 'zadoruza.tabs';
const kActiveTabKey = 'zadoruza.tabs.active';

// ---- rail

export const instances = signal<Instance[]>(kAgents.map((def) => ({ iid: def.id, def, label: def.name })));
export const selected = signal<Set<string>>(new Set(kAgents.filter((d) => d.defaultActive).map((d) => d.id)));
export const modelChoice = signal<Record<string, string>>({});
export const modelLists = signal<Record<string, string[]>>({ ...kStartModels });
export const installedModels = signal<string[]>([]);

export const modelOf = (inst: Instance): string => modelChoice.value[inst.iid] || inst.def.model;

export function setModel(iid: string, model: string): void {
  modelChoice.value = { ...modelChoice.value, [iid]: model };
}

/** Panes that open in place of a seat's run (its id → opener), filled by the pane views. */
export const seatOpeners: Record<string, () => void> = {};

function openSeat(def: AgentDefinition): void {
  const opener = seatOpeners[def.id];
  if (opener) {
    opener();
    toast(`${def.name} works in its own pane.`, 'warn');
  } else {
    toast(`${def.name} works in its own pane, which this build does not include.`, 'warn');
  }
}

export function toggleCard(inst: Instance): void {
  if (isSeat(inst.def)) {
    openSeat(inst.def);
    return;
  }
  const next = new Set(selected.value);
  if (next.has(inst.iid)) next.delete(inst.iid);
  else next.add(inst.iid);
  selected.value = next;
}

export function addCopy(inst: Instance): void {
  const copy = nextCopy(inst.def.id, inst.def.name, instances.value.map((i) => i.iid));
  const list = [...instances.value];
  let at = 0;
  list.forEach((item, index) => {
    if (item.def.id === inst.def.id) at = index;
  });
  list.splice(at + 1, 0, { iid: copy.iid, def: inst.def, label: copy.label });
  batch(() => {
    instances.value = list;
    selected.value = new Set([...selected.value, copy.iid]);
    setModel(copy.iid, modelOf(inst));
  });
}

export function removeCopy(inst: Instance): void {
  instances.value = instances.value.filter((i) => i.iid !== inst.iid);
  const next = new Set(selected.value);
  next.delete(inst.iid);
  selected.value = next;
}

// ---- the agent-setup fields and the task box

export const workspace = signal('');
export const verifyCmd = signal('');
export const agentMode = signal(false);
export const escalate = signal(false);
export const taskText = signal('');
export const pendingImages = signal<ImageAttachment[]>([]);
export const pendingTexts = signal<TextAttachment[]>([]);
export const dispatching = signal(false);
let apiKeys: Record<string, string> = {};

export function attach(files: Attached): void {
  pendingImages.value = [...pendingImages.value, ...files.images];
  pendingTexts.value = [...pendingTexts.value, ...files.texts];
}

export function clearAttachments(): void {
  pendingImages.value = [];
  pendingTexts.value = [];
}

// ---- panels and tabs

export const panels = signal<Panel[]>([]);
const readTabs = (v: unknown): Tab[] | null =>
  Array.isArray(v) &&
  v.every((t) => t && typeof t.iid === 'string' && t.iid !== '' && typeof t.label === 'string')
    ? v.map((t) => ({ iid: t.iid, label: t.label, collapsed: t.collapsed === true, pinned: t.pinned === true }))
    : null;
export const tabs = signal<Tab[]>(readJson(kTabsKey, readTabs, []));
export const activeTab = signal<string | null>(readText(kActiveTabKey));
export const tabCount = computed(() => tabs.value.length);

const launches = new LaunchBook();
export const mirrors = new MirrorStore(pushToCore, afterShowing);

// A save waits while streamed text is still waiting to be shown (for at most 2 s): with a
// long history it takes tens of milliseconds, which a flood's frames cannot spare.
function afterShowing(save: () => void, waited = 0): void {
  setTimeout(() => (unshown.size > 0 && waited < 2_000 ? afterShowing(save, waited + 150) : save()), 150);
}
// A record still waiting for its save is written before the window goes.
window.addEventListener('beforeunload', () => mirrors.flush());

export const panelOf = (iid: string): Panel | undefined => panels.value.find((p) => p.iid === iid);

function saveTabs(): void {
  writeJson(kTabsKey, tabs.value);
  if (activeTab.value) writeText(kActiveTabKey, activeTab.value);
}

/** Adds tabs in one change, the last one active. */
function addTabs(added: { iid: string; label: string }[]): void {
  if (added.length === 0) return;
  const have = new Set(tabs.value.map((t) => t.iid));
  const fresh = added.filter((t) => !have.has(t.iid)).map(({ iid, label }) => ({ iid, label, collapsed: false, pinned: false }));
  if (fresh.length > 0) tabs.value = [...tabs.value, ...fresh];
  activeTab.value = added[added.length - 1].iid;
  saveTabs();
}

export function updateTab(iid: string, change: Partial<Tab>): void {
  tabs.value = tabs.value.map((t) => (t.iid === iid ? { ...t, ...change } : t));
  saveTabs();
}

/** The definition a stored tab's run was made from. */
function definitionOfIid(iid: string): AgentDefinition {
  if (iid.startsWith('quarnex-hello-')) return greetingDefinition();
  return kAgents.find((d) => iid === d.id || iid.startsWith(`${d.id}#`) || iid.startsWith(`${d.id}-`)) ?? kAgents[0];
}

export function makePanel(iid: string, def: AgentDefinition, label: string, model: string): Panel {
  const panel = new Panel(iid, def, label, model);
  panel.workspace.value = workspace.value;
  panel.verifyCmd.value = verifyCmd.value;
  panel.agentMode.value = agentMode.value;
  panel.escalate.value = escalate.value;
  panels.value = [...panels.value, panel];
  return panel;
}

export function selectTab(iid: string): void {
  const tab = tabs.value.find((t) => t.iid === iid);
  if (!tab) return;
  if (!panelOf(iid)) {
    const def = definitionOfIid(iid);
    makePanel(iid, def, tab.label, def.model).status.value = 'idle';
  }
  activeTab.value = iid;
  if (tab.collapsed) updateTab(iid, { collapsed: false });
  saveTabs();
  requestAnimationFrame(() => {
    const panel = document.getElementById(`panel-${iid}`);
    unshelve(panel);
    panel?.scrollIntoView({ block: 'nearest' });
  });
}

export function closeTab(iid: string): void {
  const index = tabs.value.findIndex((t) => t.iid === iid);
  const panel = panelOf(iid);
  const dir = panel?.workspace.value ?? '';
  if (dir.includes('.zadoruza')) invoke('cleanup_workspace', { dir }).catch(() => undefined);
  batch(() => {
    panels.value = panels.value.filter((p) => p.iid !== iid);
    tabs.value = tabs.value.filter((t) => t.iid !== iid);
    if (activeTab.value === iid) activeTab.value = tabs.value[Math.max(0, index - 1)]?.iid ?? null;
  });
  saveTabs();
  if (!activeTab.value) writeText(kActiveTabKey, '');
}

export function closeOtherTabs(iid: string): void {
  for (const t of tabs.value) if (t.iid !== iid && !t.pinned) closeTab(t.iid);
}

// ---- running

function resolvedWorkspace(panel: Panel): string {
  return panel.workspace.value.trim() || workspace.value.trim();
}

function launchProvenance(panel: Panel, cwd: string) {
  return buildAgentLaunchProvenance({
    identity: `zadoruza:agent:${panel.def.id}`,
    surfaceId: 'zadoruza-agent-panel',
    planeId: 'zadoruza-agent-runtime',
    provider: panel.def.provider,
    cwd,
    model: panel.model,
  });
}

function writeArtifact(iid: string, label: string, runId: string, response: string, aborted: boolean, error: string | null): void {
  const launch = launches.get(iid);
  if (!launch || launch.runId !== runId) return;
  try {
    mirrors.add(agentResponseArtifact(launch, { agentId: iid, label, runId, response, aborted, error }));
  } catch (e) {
    console.error('agent artifact not stored:', errorText(e));
  }
  launches.drop(iid);
}

function showError(panel: Panel, text: string): void {
  const turn = panel.assistantTurn();
  const line = `⚠ ${text}`;
  if (!turn.text.includes(line)) turn.append(`${turn.text ? '\n\n' : ''}${line}`);
}

/** Sends one turn of a panel (the Run button's and the reply bar's road). */
export async function sendTurn(panel: Panel, prompt: string, visible: string, images: ImageAttachment[], texts: TextAttachment[]): Promise<void> {
  if (panel.busy.value) return;
  if (verdict.value === 'critical') {
    toast(kCriticalRun, 'err');
    return;
  }
  if (isSeat(panel.def)) {
    openSeat(panel.def);
    return;
  }
  const fullPrompt = withAttachedFiles(prompt, texts);
  const history = [...panel.history];
  panel.addTurn(new Turn('user', userTurnCaption(visible, images.length, texts.length)));
  panel.current = panel.addTurn(new Turn('assistant'));
  panel.current.streaming.value = true;
  panel.buffer = '';
  panel.history.push({ role: 'user', content: fullPrompt });
  panel.busy.value = true;
  const cwd = resolvedWorkspace(panel);
  const launch = launchProvenance(panel, cwd);
  launches.keep(panel.iid, launch);
  const provider = panel.def.provider || 'ollama';
  countRun(provider);
  const args = {
    id: panel.iid,
    name: panel.label,
    model: panel.model,
    provider,
    runId: launch.runId,
    systemPrompt: panel.def.systemPrompt,
    prompt: fullPrompt,
    history,
    images: images.map(({ mime, b64 }) => ({ mime, b64 })),
    useSecondVelto: panel.def.useSecondVelto,
    temperature: 0.15,
    numCtx: 8192,
    topK: 5,
    maxTokens: 8192,
    agentMode: panel.agentMode.value,
    workspace: cwd,
    verifyCmd: panel.verifyCmd.value,
    escalate: panel.escalate.value,
    apiKeys,
  };
  try {
    await bridgedInvoke('run_agent', { args });
  } catch (e) {
    const text = errorText(e);
    writeArtifact(panel.iid, panel.label, launch.runId, '', false, text);
    batch(() => {
      panel.status.value = 'error';
      showError(panel, text);
      if (panel.current) panel.current.streaming.value = false;
      panel.busy.value = false;
    });
  }
}

/** Resolves in a task after the next frame; a page that draws no frames (hidden) waits 250 ms. */
function afterNextFrame(): Promise<void> {
  return new Promise((next) => {
    requestAnimationFrame(() => setTimeout(next, 0));
    setTimeout(next, 250);
  });
}

/** Gives the run a workspace of its own when it works in one, then sends its first turn. */
async function startRun(panel: Panel, inst: Instance, prompt: string, task: string, images: ImageAttachment[], texts: TextAttachment[]): Promise<void> {
  const parent = resolvedWorkspace(panel);
  if (parent) {
    try {
      const dir = await invoke<string>('create_workspace', { parentDir: parent, agentIid: isolationId(inst.iid) });
      if (typeof dir === 'string' && dir) panel.workspace.value = dir;
    } catch (e) {
      toast(`Failed to isolate workspace: ${errorText(e)}`, 'err');
      panel.workspace.value = parent;
    }
  }
  await sendTurn(panel, prompt, task, images, texts);
}

export async function runPicked(): Promise<void> {
  if (dispatching.value) return;
  const picked = instances.value.filter((i) => selected.value.has(i.iid));
  if (picked.length === 0) {
    toast('Select at least one agent.', 'err');
    return;
  }
  if (agentMode.value && !workspace.value.trim()) {
    toast('Agent mode needs a workspace folder.', 'err');
    return;
  }
  dispatching.value = true;
  const task = taskText.value;
  const prompt = buildRunPrompt(editorText(), task);
  toast(runToast(picked.length, agentMode.value));
  const now = new Date();
  const images = pendingImages.value;
  const texts = pendingTexts.value;
  const sends: Promise<void>[] = [];
  const made: { iid: string; label: string }[] = [];
  drawingPanels = true;
  try {
    for (const inst of picked) {
      // Each panel is drawn in a frame of its own, the first too (the click has drawn the
      // toast and the task bar): ten drawn in one frame would hold the page.
      await afterNextFrame();
      const iid = runInstanceIid(inst.iid, now.getTime());
      const label = runInstanceLabel(inst.label, now);
      const panel = makePanel(iid, inst.def, label, modelOf(inst));
      made.push({ iid, label });
      sends.push(startRun(panel, inst, prompt, task, [...images], [...texts]));
    }
    await afterNextFrame();
  } finally {
    // The Run's tabs come together, in a frame of their own after its panels, and its text
    // after them: with hundreds of tabs kept, each tab added on its own made its panel's
    // frame hold the page 10-20 ms longer.
    addTabs(made);
    void afterNextFrame().then(() => {
      drawingPanels = false;
      scheduleShow();
    });
  }
  clearAttachments();
  await Promise.allSettled(sends);
  dispatching.value = false;
  toast('Run dispatched.', 'ok');
}

export function stopPanel(panel: Panel): void {
  bridgedInvoke('cancel_agent', { id: panel.iid }).catch((e) => toast(errorText(e), 'err'));
}

export function stopAll(): void {
  bridgedInvoke('cancel_all').catch(() => undefined);
  toast('Stopping all agents.');
}

export function insertCode(panel?: Panel): void {
  const source = panel ?? panels.value.find((p) => p.def.canInsert && p.buffer.trim() !== '');
  if (!source || source.buffer.trim() === '') {
    toast('No code output to insert yet.', 'err');
    return;
  }
  insertAtSelection(codeToInsert(source.buffer));
  toast(`Inserted ${source.def.name}'s code into the editor.`, 'ok');
}

export async function popOut(iid: string, label: string): Promise<void> {
  try {
    await openWindow(popoutLabel(iid, Date.now()), { url: popoutUrl(iid, label), title: `ZadorUZA - ${label}`, width: 720, height: 820 });
  } catch (e) {
    toast(`Could not open window: ${errorText(e)}`, 'err');
  }
}

// ---- events

interface TokenEvent {
  id: string;
  token: string;
}
interface StatusEvent {
  id: string;
  status: string;
  detail: string;
}
interface DoneEvent {
  id: string;
  runId: string;
  response: string;
  aborted: boolean;
}

// Pieces wait for the next frame and are shown together: a fast stream sends far more
// events than a screen can show, and each shown piece costs a text update. A frame lays
// out a bounded number of characters across all panels (the new text and each updated
// panel's live tail, which is laid out again whole), learned from what frames cost here so
// that a frame holds the page about 12 ms: what a frame costs swings two- to fourfold from
// one frame to the next (painting, compositing, garbage collection), so frames aimed at
// 25 ms often ended past 50. Panels left over are served first in the next frame, so a
// flood never holds the page for long. What else happens to a panel waits behind its text
// (see FrameQueue).
const frameBudget = new FrameBudget({ targetMs: 12, min: 1_000, max: 24_000 }, 2_000);
const kMinShare = 1_000;
// A status or a run's end can draw a turn of its own, so each counts as a share of text: the
// statuses of a Run's ten panels, shown once its panels are drawn, then spread over frames.
const unshown = new FrameQueue<Panel>(kMinShare);
// Tokens per provider not yet on the usage meter: it is updated (and stored) once a frame.
const uncounted = new Map<string, number>();
let flushScheduled = false;
// While a Run draws its panels, one a frame, nothing is shown in any panel: text laid out in
// those frames, on top of a new panel, made them hold the page.
let drawingPanels = false;

function scheduleShow(): void {
  if (flushScheduled) return;
  flushScheduled = true;
  requestAnimationFrame(showPieces);
}

function showPieces(): void {
  flushScheduled = false;
  if (drawingPanels) return;
  // Text for a panel out of view costs the frame next to nothing (see panelScroll).
  const append = (panel: Panel, text: string) => {
    const cost = panel.assistantTurn().append(text);
    return laysOut(panel.iid) ? cost : 0;
  };
  const { served, spent } = batch(() => unshown.show(frameBudget.chars, kMinShare, append));
  frameBudget.timeFrame(spent);
  for (const panel of served) scrollToEnd(panel.iid);
  for (const [provider, tokens] of uncounted) addTokens(provider, tokens);
  uncounted.clear();
  if (unshown.size > 0) scheduleShow();
}

/** Runs what happened to a panel once the text before it is shown, and not while a Run draws. */
function afterText(panel: Panel, action: () => void): void {
  if (drawingPanels) unshown.later(panel, action);
  else unshown.then(panel, action);
}

function onToken({ id, token }: TokenEvent): void {
  const panel = panelOf(id);
  if (!panel || typeof token !== 'string') return;
  panel.buffer += token;
  unshown.text(panel, token);
  const provider = panel.def.provider;
  uncounted.set(provider, (uncounted.get(provider) ?? 0) + tokensOfPiece(token));
  scheduleShow();
}

function onStatus(event: StatusEvent): void {
  const panel = panelOf(event.id);
  if (panel) afterText(panel, () => showStatus(panel, event));
}

function showStatus(panel: Panel, { id, status, detail }: StatusEvent): void {
  const text = typeof detail === 'string' ? detail : '';
  if (status === 'retrieving' || status === 'streaming') panel.status.value = status;
  else if (status === 'error') {
    panel.status.value = 'error';
    showError(panel, text);
    noteError(id, text);
  } else if (status === 'warn') {
    const turn = panel.assistantTurn();
    turn.append(`${turn.text && !turn.text.endsWith('\n') ? '\n' : ''}[${text}]\n`);
  }
}

function onContext({ id, notes }: { id: string; notes: unknown }): void {
  const panel = panelOf(id);
  if (!panel || !Array.isArray(notes)) return;
  panel.notes.value = notes
    .filter((n) => n && typeof n.path === 'string')
    .map((n) => ({ path: n.path as string, score: Number(n.score) || 0 }) as Note);
}

function onPlan({ id, steps }: { id: string; steps: unknown }): void {
  const panel = panelOf(id);
  if (!panel) return;
  panel.plan.value = Array.isArray(steps) ? (steps.filter((s) => s && typeof s === 'object') as PlanStep[]) : [];
}

function onDone(event: DoneEvent): void {
  const panel = panelOf(event.id);
  if (!panel) return;
  const verdict = launches.check(event.id, event.runId);
  if (!verdict.ok) {
    console.warn(verdict.reason);
    return;
  }
  const response = typeof event.response === 'string' ? event.response : '';
  const aborted = event.aborted === true;
  writeArtifact(panel.iid, panel.label, verdict.launch.runId, response, aborted, null);
  afterText(panel, () => showDone(panel, response, aborted));
}

/** Ends the panel's run once its answer is shown: a new turn may start only after it. */
function showDone(panel: Panel, response: string, aborted: boolean): void {
  batch(() => {
    const turn = panel.current;
    if (turn) {
      turn.streaming.value = false;
      if (!turn.text && response) turn.append(response);
    }
    const answer = response.trim() ? response : panel.buffer;
    if (!aborted) panel.history.push({ role: 'assistant', content: answer } as HistoryTurn);
    panel.busy.value = false;
    if (aborted) panel.status.value = 'aborted';
    else if (panel.status.value !== 'error') panel.status.value = 'done';
    panel.current = null;
  });
}

/** The seed a pop-out asks for with "popout-ready". */
function seedFor(id: string): Record<string, unknown> {
  const panel = panelOf(id);
  if (!panel) return { id, found: false, buffer: '', history: [] };
  return {
    id,
    found: true,
    buffer: panel.buffer,
    label: panel.label,
    history: panel.history,
    model: panel.model || panel.def.model,
    provider: panel.def.provider || 'ollama',
    systemPrompt: panel.def.systemPrompt,
    useSecondVelto: panel.def.useSecondVelto,
    canInsert: panel.def.canInsert,
    agentMode: agentMode.value,
    workspace: workspace.value,
    verifyCmd: verifyCmd.value,
    escalate: escalate.value,
  };
}

export async function listenToRuns(): Promise<void> {
  await Promise.all([
    bridgedListen<TokenEvent>('agent-token', (e) => onToken(e.payload)),
    bridgedListen<StatusEvent>('agent-status', (e) => onStatus(e.payload)),
    bridgedListen<{ id: string; notes: unknown }>('agent-context', (e) => onContext(e.payload)),
    bridgedListen<{ id: string; steps: unknown }>('agent-plan', (e) => onPlan(e.payload)),
    bridgedListen<DoneEvent>('agent-done', (e) => onDone(e.payload)),
    listen<{ id: string }>('popout-ready', (e) => {
      const id = e.payload && typeof e.payload.id === 'string' ? e.payload.id : '';
      emit('popout-seed', seedFor(id)).catch(() => undefined);
    }).catch(() => undefined),
  ]);
}

// ---- start-up

export async function loadStartData(): Promise<void> {
  invoke<Record<string, unknown>>('load_settings')
    .then((s) => {
      const field = (k: string) => (typeof s?.[k] === 'string' ? (s[k] as string).trim() : '');
      apiKeys = {
        anthropic: field('anthropicKey'),
        openai: field('openaiKey'),
        gemini: field('geminiKey'),
        openrouter: field('openrouterKey'),
        mistral: field('mistralKey'),
        groq: field('groqKey'),
      };
      if (!workspace.value && field('defaultWorkspace')) workspace.value = field('defaultWorkspace');
    })
    .catch(() => undefined);
  for (const provider of kListedProviders) {
    invoke<unknown>('list_provider_models', { provider })
      .then((list) => {
        if (Array.isArray(list) && list.length > 0 && list.every((m) => typeof m === 'string')) {
          modelLists.value = { ...modelLists.value, [provider]: list as string[] };
        }
      })
      .catch(() => undefined);
  }
  invoke<unknown>('list_models')
    .then((list) => {
      if (Array.isArray(list)) installedModels.value = list.filter((m): m is string => typeof m === 'string');
    })
    .catch(() => undefined);
  mirrors.hydrate(() => invoke('work_package_artifact_mirrors_load')).catch(() => {
    console.warn('Work Package artifact mirrors could not hydrate from durable app-data store');
  });
}

function greetingDefinition(): AgentDefinition {
  return {
    id: 'quarnex',
    name: 'Quarnex Local',
    model: 'quarnex-word:latest',
    provider: 'quarnex',
    useSecondVelto: false,
    defaultActive: true,
    canInsert: true,
    blurb: 'Local air-gap base provider',
    systemPrompt:
      'You are Quarnex, the local air-gapped assistant of this workspace. Stay local: never send anything to a cloud service, and never claim to be Antigravity or any cloud provider.',
  };
}

interface BootIntent {
  startup?: boolean;
  open_local_chat?: boolean;
  hello?: string | null;
}

/** Opens the local greeting chat when the app was started for it. True when it did. */
export async function bootGreeting(): Promise<boolean> {
  let intent: BootIntent;
  try {
    intent = (await invoke<BootIntent>('get_local_boot_intent')) ?? {};
  } catch {
    return false;
  }
  if (!intent.open_local_chat && !intent.startup) return false;
  writeText('zadoruza.activeModelId', 'quarnex-word:latest');
  writeText('zadoruza.lane', 'local');
  const ms = Date.now();
  const def = greetingDefinition();
  const iid = `quarnex-hello-${ms}`;
  const inst: Instance = { iid, def, label: 'Quarnex Local' };
  instances.value = [...instances.value, inst];
  selected.value = new Set([...selected.value, iid]);
  const panel = makePanel(iid, def, 'Quarnex Local', def.model);
  panel.status.value = 'ready';
  const hello = intent.hello?.trim() ? intent.hello : 'Hello — Quarnex local is online. (Air-gap lane; not Antigravity.)';
  panel.addTurn(new Turn('assistant', hello));
  panel.history.push({ role: 'assistant', content: hello });
  addTabs([{ iid, label: 'Quarnex Local' }]);
  toast('LOCAL lane: Quarnex hello — chat bar ready.', 'ok');
  requestAnimationFrame(() => (document.querySelector(`#panel-${CSS.escape(iid)} textarea`) as HTMLElement | null)?.focus());
  return true;
}
