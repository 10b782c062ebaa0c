// The fennix worker pane's pure parts: argument checks, the grounded prompt's place, the
// answer's meta line, and the log lines (with the password masked).

export const kArgsNotObject = 'Args must be a JSON object.';

export function parseArgs(text: string): Record<string, unknown> | null {
  try {
    const value = JSON.parse(text.trim() === '' ? '{}' : text);
    return value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

/** Puts the grounded prompt into "prompt", else "query", else "task", else a new "prompt". */
export function withGroundedPrompt(args: Record<string, unknown>, grounded: string): Record<string, unknown> {
  const key = ['prompt', 'query', 'task'].find((k) => k in args) ?? 'prompt';
  return { ...args, [key]: grounded };
}

export function submitMeta(answer: unknown): string {
  const a = (answer && typeof answer === 'object' ? answer : {}) as Record<string, unknown>;
  const tx = typeof a.txId === 'string' ? a.txId : '';
  const response = (a.response && typeof a.response === 'object' ? a.response : {}) as Record<string, unknown>;
  if (response.ok === true) return `${tx} · ok`;
  const code = response.code;
  return `${tx} · ${typeof code === 'string' || typeof code === 'number' ? code : 'done'}`;
}

/** A request as the log shows it: the password never appears. */
export function maskedRequest(request: { args: Record<string, unknown> }): string {
  const args = { ...request.args };
  if (typeof args.password === 'string' && args.password !== '') args.password = '••••••';
  return JSON.stringify({ args }, null, 2);
}

export function statusMeta(answer: unknown): { meta: string; tasks: string[] } {
  const a = (answer && typeof answer === 'object' ? answer : {}) as Record<string, unknown>;
  const tasks = Array.isArray(a.tasks) ? a.tasks.filter((t): t is string => typeof t === 'string').slice(0, 12) : [];
  const meta = a.configured === true ? `${tasks.length} tasks · ${String(a.baseDir ?? '')}` : String(a.message ?? '');
  return { meta, tasks };
}

/** The text of a permission ask, from the tool server's "fennix-ask-permission" event. */
export function askText(toolName: string, args: unknown): string {
  const pretty = JSON.stringify(args ?? {}, null, 2) ?? '';
  return `Fennix Exec wants to run \`${toolName}\` (guarded fire-line):\n${pretty.slice(0, 600)}\n\nAllow?`;
}
