// The one door between the page and the core. Inside the desktop shell the page globals
// (window.__VELTO__) carry commands and events; nothing else in the interface touches them.

export interface VeltoEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export type UnlistenFn = () => void;

interface PageGlobals {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: VeltoEvent) => void): Promise<UnlistenFn>;
  emit(event: string, payload?: unknown): Promise<void>;
  ready(): Promise<void>;
}

declare global {
  interface Window {
    __VELTO__?: PageGlobals;
  }
}

const globals: PageGlobals | undefined = typeof window === 'undefined' ? undefined : window.__VELTO__;

/** True when the page runs inside the desktop shell; decided once, when the module loads. */
export const inShell: boolean = globals !== undefined;

function outsideShell(what: string): Error {
  return new Error(`${what} is only available in the Velto IDE desktop application`);
}

/** Calls a core command; resolves with its JSON result, rejects with its error text. */
export function invoke<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  if (!globals) return Promise.reject(outsideShell(name));
  return globals.invoke(name, args) as Promise<T>;
}

/** Listens to an event from the core or another window; resolves with the unlisten function. */
export function listen<T = unknown>(event: string, handler: (event: VeltoEvent<T>) => void): Promise<UnlistenFn> {
  if (!globals) return Promise.reject(outsideShell(`listen(${event})`));
  return globals.listen(event, handler as (event: VeltoEvent) => void);
}

/** Sends an event to every window, this one included. */
export function emit(event: string, payload?: unknown): Promise<void> {
  if (!globals) return Promise.reject(outsideShell(`emit(${event})`));
  return globals.emit(event, payload);
}

/** Tells the shell that this page's listeners are in place, so queued events may flow. */
export function markReady(): Promise<void> {
  if (!globals) return Promise.resolve();
  return globals.ready();
}

export interface WindowOptions {
  url: string;
  title: string;
  width: number;
  height: number;
}

/** Opens a window of the app; pop-out labels are "popout-" + [A-Za-z0-9_-]. */
export function openWindow(label: string, options: WindowOptions): Promise<void> {
  return invoke<void>('plugin:webview|create_webview_window', { options: { label, ...options } });
}

// ---- Bridged forms: the same inside the shell; outside it (a page served to another
// device) the agent commands answer themselves so the dashboard reports instead of hanging.

/** Outside the shell an event travels as a window event of this name with {payload}. */
export const browserEventName = (event: string): string => `__velto_web_event__:${event}`;

export const kRunIdRequired = 'run_agent requires a non-empty runId.';
export const kDesktopOnlyRun =
  'Agent runs need the Velto IDE desktop application; this page has no route to a model here.';

function dispatchBrowserEvent(event: string, payload: unknown): void {
  window.dispatchEvent(new CustomEvent(browserEventName(event), { detail: { payload } }));
}

function browserRun(args: Record<string, unknown>): Promise<null> {
  const run = (args.args ?? args) as Record<string, unknown>;
  const runId = typeof run.runId === 'string' ? run.runId.trim() : '';
  if (!runId) return Promise.reject(kRunIdRequired);
  const id = String(run.id ?? '');
  setTimeout(() => {
    dispatchBrowserEvent('agent-status', { id, status: 'error', detail: kDesktopOnlyRun });
    dispatchBrowserEvent('agent-done', { id, runId, response: '', aborted: false });
  }, 0);
  return Promise.resolve(null);
}

/** Commands whose failure outside the shell must not break the page. */
export function bridgedInvoke<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  if (globals) return globals.invoke(name, args) as Promise<T>;
  if (name === 'run_agent') return browserRun(args) as Promise<T>;
  if (name !== 'cancel_agent' && name !== 'cancel_all') {
    console.warn(`${name} exists only in the Velto IDE desktop application; called with`, args);
  }
  return Promise.resolve(null as T);
}

export function bridgedListen<T = unknown>(event: string, handler: (event: { payload: T }) => void): Promise<UnlistenFn> {
  if (globals) return listen<T>(event, handler);
  const name = browserEventName(event);
  const wrapped = (e: Event) => handler({ payload: ((e as CustomEvent).detail ?? {}).payload as T });
  window.addEventListener(name, wrapped);
  return Promise.resolve(() => window.removeEventListener(name, wrapped));
}

/** A command's rejection as the text a person reads. */
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  try {
    return JSON.stringify(error);
  } catch {
    return String(error);
  }
}
