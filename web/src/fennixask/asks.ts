// Permission asks of the local tool server: in guarded mode another assistant's command or
// file write waits until the user allows or refuses it here. The core gives up after 120 s,
// so an ask older than that is dropped from the page as well.
import { signal } from '@preact/signals';
import { bridgedListen, invoke, type UnlistenFn } from '../bridge';

export const kAskEvent = 'fennix-ask-permission';
export const kAskLifetimeMs = 120_000;
export const kArgsShown = 600;

export interface FennixAsk {
  requestId: string;
  toolName: string;
  args: unknown;
  receivedAt: number;
}

/** Asks waiting for an answer, oldest first; the first is the one shown. */
export const pendingAsks = signal<FennixAsk[]>([]);

/** The ask carried by a "fennix-ask-permission" payload, or null for anything malformed. */
export function askFromPayload(payload: unknown, now: number): FennixAsk | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const { request_id: requestId, tool_name: toolName, args } = payload as Record<string, unknown>;
  if (typeof requestId !== 'string' || requestId === '' || typeof toolName !== 'string') return null;
  return { requestId, toolName, args, receivedAt: now };
}

export function askHeadline(toolName: string): string {
  return `Fennix Exec wants to run \`${toolName}\` (guarded fire-line):`;
}

function prettyArgs(args: unknown): string[] {
  let text: string;
  try {
    text = JSON.stringify(args, null, 2) ?? String(args);
  } catch {
    text = String(args);
  }
  return Array.from(text);
}

/** The arguments as pretty JSON, cut to their first 600 characters. */
export function askArgsText(args: unknown): string {
  return prettyArgs(args).slice(0, kArgsShown).join('');
}

/** How many characters of the pretty JSON the cut leaves out. */
export function argsHiddenCount(args: unknown): number {
  return Math.max(0, prettyArgs(args).length - kArgsShown);
}

export function withAsk(list: FennixAsk[], ask: FennixAsk): FennixAsk[] {
  return list.some((a) => a.requestId === ask.requestId) ? list : [...list, ask];
}

export function withoutAsk(list: FennixAsk[], requestId: string): FennixAsk[] {
  return list.filter((a) => a.requestId !== requestId);
}

export function liveAsks(list: FennixAsk[], now: number): FennixAsk[] {
  return list.filter((a) => now - a.receivedAt < kAskLifetimeMs);
}

type Invoke = (name: string, args: Record<string, unknown>) => Promise<unknown>;

/** Sends the answer; the ask leaves the page at once, and a failed send changes nothing more. */
export async function answerAsk(ask: FennixAsk, allow: boolean, send: Invoke = invoke): Promise<void> {
  pendingAsks.value = withoutAsk(pendingAsks.value, ask.requestId);
  try {
    await send('resolve_fennix_ask', { requestId: ask.requestId, allow });
  } catch {
    // The core no longer waits (answered elsewhere or timed out): nothing to undo.
  }
}

export function listenForAsks(now: () => number = Date.now): Promise<UnlistenFn> {
  return bridgedListen<unknown>(kAskEvent, (event) => {
    const ask = askFromPayload(event.payload, now());
    if (ask) pendingAsks.value = withAsk(pendingAsks.value, ask);
  });
}
