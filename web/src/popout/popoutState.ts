// A pop-out window's conversation: seeded once from the main page's panel, then carried on
// as runs of its own, with their own run ids and records.
import { batch, signal } from '@preact/signals';
import { bridgedInvoke, bridgedListen, emit, errorText, invoke, listen, markReady } from '../bridge';
import type { HistoryTurn } from '../dashboard/panel';
import { Turn } from '../dashboard/panel';
import { ImageAttachment, isolationId, TextAttachment, userTurnCaption, withAttachedFiles } from '../dashboard/runs';
import { agentResponseArtifact, LaunchBook } from '../provenance/agentArtifacts';
import { MirrorStore, pushToCore } from '../provenance/mirrors';
import { buildAgentLaunchProvenance } from '../provenance/provenance';

const query = new URLSearchParams(window.location.search);
export const streamId = query.get('id') ?? '';
export const title = signal(query.get('name') || streamId);

export interface Seed {
  id: string;
  found: boolean;
  buffer?: string;
  label?: string;
  history?: HistoryTurn[];
  model?: string;
  provider?: string;
  systemPrompt?: string;
  useSecondVelto?: boolean;
  canInsert?: boolean;
  agentMode?: boolean;
  workspace?: string;
  verifyCmd?: string;
  escalate?: boolean;
}

export const seeded = signal(false);
export const found = signal(false);
export const placeholder = signal('Waiting for the stream…');
export const turns = signal<Turn[]>([]);
export const busy = signal(false);
export const status = signal('');
export const workspace = signal('');
export const verifyCmd = signal('');
export const agentMode = signal(false);
export const escalate = signal(false);
export const images = signal<ImageAttachment[]>([]);
export const texts = signal<TextAttachment[]>([]);
export const reply = signal('');

let runIid = streamId;
let config: Seed = { id: streamId, found: false };
let history: HistoryTurn[] = [];
let preSeed = '';
let current: Turn | null = null;
let lastWorkspace = '';
const launches = new LaunchBook(true);
const mirrors = new MirrorStore(pushToCore, (save) => setTimeout(save, 150));
// A record still waiting for its save is written before the window goes.
window.addEventListener('beforeunload', () => mirrors.flush());

const add = (turn: Turn): Turn => {
  turns.value = [...turns.value, turn];
  return turn;
};

function applySeed(seed: Seed): void {
  if (!seed || seed.id !== streamId || seeded.value) return;
  seeded.value = true;
  runIid = `${streamId}-popout-${Date.now()}`;
  if (seed.label) {
    title.value = seed.label;
    document.title = `ZadorUZA - ${seed.label}`;
  }
  if (!seed.found) {
    found.value = false;
    placeholder.value = 'Stream detached — re-run this agent to chat again.';
    if (preSeed) add(new Turn('assistant', preSeed));
    return;
  }
  config = seed;
  found.value = true;
  workspace.value = seed.workspace ?? '';
  verifyCmd.value = seed.verifyCmd ?? '';
  agentMode.value = seed.agentMode === true;
  escalate.value = seed.escalate === true;
  history = Array.isArray(seed.history) ? seed.history.filter((t) => t && typeof t.content === 'string') : [];
  batch(() => {
    for (const t of history) add(new Turn(t.role === 'user' ? 'user' : 'assistant', t.content));
    if (history.at(-1)?.role === 'user') {
      const buffer = seed.buffer ?? '';
      add(new Turn('assistant', buffer.length >= preSeed.length ? buffer : preSeed));
    }
  });
  placeholder.value = `Reply to ${seed.label ?? title.value}… (Enter to send)`;
  requestAnimationFrame(() => (document.querySelector('.reply-box') as HTMLElement | null)?.focus());
}

function assistant(): Turn {
  if (!current) current = add(new Turn('assistant'));
  return current;
}

// The answer's pieces are shown once a frame, as in the main window.
let unshown = '';
let showScheduled = false;

function showPieces(): void {
  showScheduled = false;
  if (!unshown) return;
  const text = unshown;
  unshown = '';
  assistant().append(text);
  const body = document.querySelector('.popout-body');
  if (body) body.scrollTop = body.scrollHeight;
}

function showError(text: string): void {
  showPieces();
  const turn = assistant();
  const line = `⚠ ${text}`;
  if (!turn.text.includes(line)) turn.append(`${turn.text ? '\n\n' : ''}${line}`);
}

function record(runId: string, response: string, aborted: boolean, error: string | null): void {
  const launch = launches.get(runIid);
  if (!launch || launch.runId !== runId) return;
  try {
    mirrors.add(agentResponseArtifact(launch, { agentId: runIid, label: title.value, runId, response, aborted, error, popout: true }));
  } catch (e) {
    console.error('popout artifact not stored:', errorText(e));
  }
  launches.drop(runIid);
}

export async function send(): Promise<void> {
  const text = reply.value;
  const imgs = images.value;
  const files = texts.value;
  if ((!text.trim() && imgs.length === 0 && files.length === 0) || busy.value || !seeded.value || !found.value) return;
  reply.value = '';
  images.value = [];
  texts.value = [];
  const prompt = withAttachedFiles(text, files);
  add(new Turn('user', userTurnCaption(text, imgs.length, files.length)));
  const before = [...history];
  history.push({ role: 'user', content: prompt });
  current = add(new Turn('assistant'));
  current.streaming.value = true;
  busy.value = true;
  let folder = workspace.value.trim();
  if (folder) {
    try {
      const made = await invoke<string>('create_workspace', { parentDir: folder, agentIid: isolationId(runIid) });
      if (typeof made === 'string' && made) folder = made;
    } catch (e) {
      status.value = `Failed to isolate workspace: ${errorText(e)}`;
    }
  }
  lastWorkspace = folder;
  const provider = config.provider || 'ollama';
  const launch = buildAgentLaunchProvenance({
    identity: `zadoruza:popout-agent:${streamId}`,
    surfaceId: 'zadoruza-agent-popout',
    planeId: 'zadoruza-agent-popout',
    provider,
    cwd: folder,
    model: config.model,
  });
  launches.keep(runIid, launch);
  const args = {
    id: runIid,
    name: title.value,
    model: config.model ?? '',
    provider,
    runId: launch.runId,
    systemPrompt: config.systemPrompt ?? '',
    prompt,
    history: before,
    images: imgs.map(({ mime, b64 }) => ({ mime, b64 })),
    useSecondVelto: config.useSecondVelto === true,
    temperature: 0.15,
    numCtx: 8192,
    topK: 5,
    maxTokens: 8192,
    agentMode: agentMode.value,
    workspace: folder,
    verifyCmd: verifyCmd.value,
    escalate: escalate.value,
  };
  try {
    await bridgedInvoke('run_agent', { args });
  } catch (e) {
    const error = errorText(e);
    record(launch.runId, '', false, error);
    batch(() => {
      showError(error);
      status.value = 'error';
      if (current) current.streaming.value = false;
      busy.value = false;
    });
  }
}

export function stop(): void {
  bridgedInvoke('cancel_agent', { id: runIid }).catch(() => undefined);
}

function onToken(p: { id: string; token: string }): void {
  if (typeof p.token !== 'string') return;
  if (!seeded.value) {
    if (p.id === streamId) preSeed += p.token;
    return;
  }
  if (p.id !== runIid) return;
  unshown += p.token;
  if (!showScheduled) {
    showScheduled = true;
    requestAnimationFrame(showPieces);
  }
}

function onStatus(p: { id: string; status: string; detail: string }): void {
  if (!seeded.value || p.id !== runIid) return;
  status.value = p.detail ? `${p.status} - ${p.detail}` : p.status;
  if (p.status === 'error') showError(p.detail ?? '');
}

function onDone(p: { id: string; runId: string; response: string; aborted: boolean }): void {
  if (!seeded.value || p.id !== runIid) return;
  const verdict = launches.check(runIid, p.runId);
  if (!verdict.ok) {
    console.warn(verdict.reason);
    return;
  }
  showPieces();
  const response = typeof p.response === 'string' ? p.response : '';
  const aborted = p.aborted === true;
  record(verdict.launch.runId, response, aborted, null);
  batch(() => {
    const shown = current?.text ?? '';
    if (current) {
      current.streaming.value = false;
      if (!shown && response) current.append(response);
    }
    const answer = response.trim() ? response : shown;
    if (!aborted && answer.trim()) history.push({ role: 'assistant', content: answer });
    status.value = aborted ? 'aborted' : 'done';
    busy.value = false;
    current = null;
  });
}

export async function startPopout(): Promise<void> {
  document.title = `ZadorUZA - ${title.value}`;
  await Promise.all([
    listen<Seed>('popout-seed', (e) => applySeed(e.payload)).catch(() => undefined),
    bridgedListen<{ id: string; token: string }>('agent-token', (e) => onToken(e.payload)),
    bridgedListen<{ id: string; status: string; detail: string }>('agent-status', (e) => onStatus(e.payload)),
    bridgedListen<{ id: string; runId: string; response: string; aborted: boolean }>('agent-done', (e) => onDone(e.payload)),
  ]);
  await markReady();
  await emit('popout-ready', { id: streamId }).catch(() => undefined);
  window.addEventListener('beforeunload', () => {
    if (lastWorkspace.includes('.zadoruza')) invoke('cleanup_workspace', { dir: lastWorkspace }).catch(() => undefined);
  });
}
