// Native chat panes: a prompt goes to the claude or agy command-line assistant as a session
// of the core (after a retrieval pre-flight), and the session's lines come back as chat
// turns, notices and a list of deliverables (the tool actions the assistant takes).
import { signal, Signal } from '@preact/signals';
import { useEffect, useRef, useState } from 'preact/hooks';
import { bridgedInvoke, bridgedListen, errorText, invoke } from '../bridge';
import { workspace } from '../dashboard/store';
import { openPane, stamp } from '../panes/panes';
import { ChatAction, ChatKind, readSessionLine } from './sessionLines';

interface Turn {
  role: 'user' | 'assistant' | 'notice' | 'error';
  text: string;
}

interface Deliverable {
  id: string;
  tool: string;
  summary: string;
  icon: string;
  status: 'running' | 'done' | 'error';
}

interface ChatState {
  kind: ChatKind;
  paneId: string;
  cwd: string | null;
  sessionId: string | null;
  turns: Signal<Turn[]>;
  deliverables: Signal<Deliverable[]>;
  meta: Signal<string>;
  busy: Signal<boolean>;
  /** Index of the open assistant turn, or -1. */
  openTurn: number;
}

const kNames: Record<ChatKind, { title: string; who: string; preflight: string; start: string; cancel: string; event: string }> = {
  claude: {
    title: 'Claude — native chat (parsed)',
    who: 'Claude',
    preflight: 'llama.cpp RAG preflight...',
    start: 'claude_session_start',
    cancel: 'claude_session_cancel',
    event: 'claude-session-event',
  },
  agy: {
    title: 'Antigravity — native chat (parsed)',
    who: 'Antigravity',
    preflight: 'SecondVelto RAG preflight...',
    start: 'antigravity_session_start',
    cancel: 'antigravity_session_cancel',
    event: 'antigravity-session-event',
  },
};

/** Panes by their current session id, per kind. */
const bySession = new Map<string, ChatState>();
const listening: Partial<Record<ChatKind, Promise<void>>> = {};

function randomTail(): string {
  let out = '';
  for (let i = 0; i < 5; i += 1) out += Math.floor(Math.random() * 36).toString(36);
  return out;
}

export const newSessionId = (kind: ChatKind, ms = Date.now()): string => `${kind}-${ms.toString(36)}-${randomTail()}`;

function push(state: ChatState, turn: Turn): number {
  state.turns.value = [...state.turns.value, turn];
  return state.turns.value.length - 1;
}

function apply(state: ChatState, action: ChatAction): void {
  switch (action.type) {
    case 'notice':
      push(state, { role: action.error ? 'error' : 'notice', text: action.text });
      break;
    case 'meta':
      state.meta.value = action.text;
      break;
    case 'end':
      state.meta.value = action.meta;
      state.busy.value = false;
      state.openTurn = -1;
      break;
    case 'closeTurn':
      state.openTurn = -1;
      break;
    case 'text':
      if (state.openTurn < 0) state.openTurn = push(state, { role: 'assistant', text: action.text });
      else state.turns.value = state.turns.value.map((t, i) => (i === state.openTurn ? { ...t, text: t.text + action.text } : t));
      break;
    case 'resultText':
      push(state, { role: 'assistant', text: action.text });
      break;
    case 'tool':
      if (!state.deliverables.value.some((d) => d.id === action.id)) {
        state.deliverables.value = [...state.deliverables.value, { id: action.id, tool: action.tool, summary: action.summary, icon: action.icon, status: 'running' }];
      }
      break;
    case 'toolDone':
      state.deliverables.value = state.deliverables.value.map((d) => (d.id === action.id ? { ...d, status: action.error ? 'error' : 'done' } : d));
      break;
  }
}

export function onSessionLine(kind: ChatKind, payload: { sessionId?: unknown; line?: unknown; synthetic?: unknown }): void {
  if (typeof payload?.sessionId !== 'string' || typeof payload.line !== 'string') return;
  const state = bySession.get(payload.sessionId);
  if (!state || state.kind !== kind) return;
  const actions = readSessionLine(payload.line, payload.synthetic === true, { kind, turnOpen: state.openTurn >= 0, deliverables: state.deliverables.value.length });
  for (const action of actions) apply(state, action);
}

/** One listener per kind for the page. */
export function listenToSessions(kind: ChatKind): Promise<void> {
  listening[kind] ??= bridgedListen<{ sessionId: string; line: string; synthetic: boolean }>(kNames[kind].event, (e) => onSessionLine(kind, e.payload)).then(
    () => undefined,
    () => undefined,
  );
  return listening[kind]!;
}

interface Preflight {
  prompt?: unknown;
  warnings?: unknown;
}

async function send(state: ChatState, text: string): Promise<void> {
  if (text.trim() === '' || state.busy.value) return;
  const names = kNames[state.kind];
  push(state, { role: 'user', text });
  state.busy.value = true;
  state.openTurn = -1;
  state.meta.value = names.preflight;
  let prompt = text;
  let warnings: string[] = [];
  try {
    const pre = await invoke<Preflight>('rag_preflight', { prompt: text, workspace: state.cwd, topK: 5, includeSecondVelto: true, includeCode: true, ragNodeId: null, ragPolicy: null });
    if (typeof pre?.prompt === 'string' && pre.prompt.trim() !== '') prompt = pre.prompt;
    if (Array.isArray(pre?.warnings)) warnings = pre.warnings.filter((w): w is string => typeof w === 'string');
  } catch (error) {
    warnings = [errorText(error)];
  }
  if (warnings.length > 0) push(state, { role: 'error', text: warnings.join('\n') });
  state.meta.value = 'starting…';
  if (state.sessionId) bySession.delete(state.sessionId);
  const sessionId = newSessionId(state.kind);
  state.sessionId = sessionId;
  bySession.set(sessionId, state);
  await listenToSessions(state.kind);
  try {
    await bridgedInvoke(names.start, { sessionId, prompt, cwd: state.cwd, includePartial: false });
  } catch (error) {
    push(state, { role: 'error', text: errorText(error) });
    state.busy.value = false;
  }
}

function ChatView({ state }: { state: ChatState }) {
  const names = kNames[state.kind];
  const [text, setText] = useState('');
  const body = useRef<HTMLDivElement>(null);
  const turns = state.turns.value;
  useEffect(() => {
    if (body.current) body.current.scrollTop = body.current.scrollHeight;
  }, [turns.length, turns.at(-1)?.text.length]);
  const submit = () => {
    if (text.trim() === '' || state.busy.value) return;
    const sent = text;
    setText('');
    void send(state, sent);
  };
  const items = state.deliverables.value;
  return (
    <div class="chat-pane" data-chat-kind={state.kind}>
      <div class="chat-meta muted" data-testid="chat-meta">
        {state.meta.value}
      </div>
      <div class="chat-main">
        <div class="chat-body" ref={body} data-testid="chat-body">
          {turns.map((t, i) => (
            <div class={`chat-turn chat-${t.role}`} key={i} data-role={t.role}>
              {t.text}
            </div>
          ))}
        </div>
        <aside class="chat-deliverables" data-testid="deliverables">
          <div class="section-title">Deliverables</div>
          {items.length === 0 ? (
            <div class="muted">Tool actions {names.who} takes will appear here.</div>
          ) : (
            items.map((d) => (
              <div class={`deliverable deliverable-${d.status}`} key={d.id} data-tool={d.tool} data-status={d.status}>
                <span>{d.icon}</span> <b>{d.tool}</b> <span class="muted">{d.summary}</span>
              </div>
            ))
          )}
        </aside>
      </div>
      <div class="chat-composer">
        <textarea
          class="field"
          rows={3}
          data-testid="chat-input"
          placeholder={`Ask ${names.who} (your plan) to build something… (Enter to send, Shift+Enter for newline)`}
          value={text}
          onInput={(e) => setText((e.target as HTMLTextAreaElement).value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && !e.shiftKey) {
              e.preventDefault();
              submit();
            }
          }}
        />
        <button class="btn btn-primary" data-testid="chat-send" disabled={state.busy.value} onClick={submit}>
          {state.busy.value ? '…' : 'Send'}
        </button>
      </div>
    </div>
  );
}

export function openChatPane(name: string): string {
  const kind: ChatKind = name === 'claude' ? 'claude' : 'agy';
  const paneId = `chat-${kind}-${stamp()}`;
  const cwd = workspace.value.trim();
  const state: ChatState = {
    kind,
    paneId,
    cwd: cwd === '' ? null : cwd,
    sessionId: null,
    turns: signal([]),
    deliverables: signal([]),
    meta: signal('ready · your plan'),
    busy: signal(false),
    openTurn: -1,
  };
  void listenToSessions(kind);
  openPane({
    id: paneId,
    title: kNames[kind].title,
    kind: 'pane-chat',
    view: () => <ChatView state={state} />,
    dispose: () => {
      if (state.sessionId) {
        bridgedInvoke(kNames[kind].cancel, { sessionId: state.sessionId }).catch(() => undefined);
        bySession.delete(state.sessionId);
      }
      state.sessionId = null;
    },
  });
  return paneId;
}
