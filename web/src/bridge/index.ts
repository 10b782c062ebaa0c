// The one door between the page and the core. Inside the desktop shell the page globals
// (window.__VELTO__) carry commands and events; nothing else in the interface touches them.

import { browserEventName, fallbackInvoke, installConsoleHelpers } from './fallback';

export interface VeltoEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export type UnlistenFn = () => void;

interface PageGlobals {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: VeltoEvent) => void | Promise<unknown>): Promise<UnlistenFn>;
  emit(event: string, payload?: unknown): Promise<void>;
  ready(): Promise<void>;
  jsonText(pieces: string[]): object;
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

/**
 * Listens to an event from the core or another window; resolves with the unlisten function.
 * A handler that returns a promise holds back the page's next events until it settles
 * (briefly): a terminal that is behind does so.
 */
export function listen<T = unknown>(event: string, handler: (event: VeltoEvent<T>) => void | Promise<unknown>): Promise<UnlistenFn> {
  if (!globals) return Promise.reject(outsideShell(`listen(${event})`));
  return globals.listen(event, handler as (event: VeltoEvent) => void | Promise<unknown>);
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

/**
 * Stands in a command's arguments for a value the page already holds as JSON text (a long list
 * kept in local storage as text), so that the shell gets that text instead of the value
 * written again: `pieces()` must spell `value`, each piece a whole text (no surrogate pair
 * split between two). Outside the shell, the value itself.
 */
export function asJsonText(pieces: () => string[], value: unknown): unknown {
  return globals ? globals.jsonText(pieces()) : value;
}

// ---- Bridged forms: the same inside the shell; outside it (the page served to a plain
// browser) a handful of commands answer themselves (./fallback).

export { browserEventName, kRunIdRequired } from './fallback';

/** The commands that must keep working, or fail softly, outside the shell. */
export function bridgedInvoke<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  if (globals) return globals.invoke(name, args) as Promise<T>;
  return fallbackInvoke(name, args) as Promise<T>;
}

export function bridgedListen<T = unknown>(event: string, handler: (event: { payload: T }) => void): Promise<UnlistenFn> {
  if (globals) return listen<T>(event, handler);
  const name = browserEventName(event);
  const wrapped = (e: Event) => handler({ payload: ((e as CustomEvent).detail ?? {}).payload as T });
  window.addEventListener(name, wrapped);
  return Promise.resolve(() => window.removeEventListener(name, wrapped));
}

if (!globals && typeof window !== 'undefined') installConsoleHelpers();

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
