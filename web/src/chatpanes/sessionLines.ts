// What one line of a command-line assistant's session means for its chat pane. The
// assistant prints stream JSON (system, assistant, user, result); the core adds "bridge"
// lines of its own. Everything here is data to show as text, never markup.

export type ChatKind = 'claude' | 'agy';

export type ChatAction =
  | { type: 'notice'; text: string; error: boolean }
  | { type: 'meta'; text: string }
  | { type: 'end'; meta: string }
  | { type: 'closeTurn' }
  | { type: 'text'; text: string }
  | { type: 'tool'; id: string; tool: string; summary: string; icon: string }
  | { type: 'toolDone'; id: string; error: boolean }
  | { type: 'resultText'; text: string };

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);
const str = (v: unknown): string => (typeof v === 'string' ? v : '');
const cut = (text: string, n: number): string => (text.length > n ? text.slice(0, n) : text);

export function deliverableSummary(tool: string, input: unknown): string {
  const i = isObj(input) ? input : {};
  const first = (...keys: string[]) => keys.map((k) => str(i[k])).find((v) => v !== '') ?? '';
  switch (tool) {
    case 'Write':
      return first('file_path') || 'write a file';
    case 'Edit':
    case 'NotebookEdit':
      return first('file_path') || 'edit a file';
    case 'Read':
      return first('file_path') || 'read a file';
    case 'Bash':
    case 'PowerShell':
      return cut(first('command'), 120) || 'run a command';
    case 'Glob':
      return first('pattern') || 'find files';
    case 'Grep':
      return first('pattern') || 'search';
    case 'WebFetch':
    case 'WebSearch':
      return first('url', 'query') || 'web';
    case 'Task':
      return first('description') || 'subagent task';
    default: {
      const value = Object.values(i).find((v) => typeof v === 'string' && v !== '');
      return typeof value === 'string' ? cut(value, 120) : tool;
    }
  }
}

export function deliverableIcon(kind: ChatKind, tool: string): string {
  switch (tool) {
    case 'Write':
      return '📝';
    case 'Edit':
    case 'NotebookEdit':
      return '✏️';
    case 'Read':
      return '📖';
    case 'Bash':
    case 'PowerShell':
      return '▶';
    case 'WebFetch':
    case 'WebSearch':
      return '🌐';
    case 'Glob':
      return kind === 'claude' ? '🔍' : '📂';
    case 'Grep':
      return '🔍';
    case 'Task':
      return kind === 'claude' ? '🤖' : '⚙';
    default:
      return kind === 'claude' ? '🔧' : '⚙';
  }
}

/** « · <n> turn(s)», « · <s.s>s», " · $<cost>", each only when the line carries it. */
function resultFigures(r: Obj): string {
  let out = '';
  if (typeof r.num_turns === 'number') out += ` · ${r.num_turns} turn${r.num_turns === 1 ? '' : 's'}`;
  if (typeof r.duration_ms === 'number') out += ` · ${(r.duration_ms / 1000).toFixed(1)}s`;
  if (typeof r.total_cost_usd === 'number') out += ` · $${r.total_cost_usd.toFixed(4)}`;
  return out;
}

function contentBlocks(line: Obj): Obj[] {
  const message = isObj(line.message) ? line.message : {};
  return Array.isArray(message.content) ? message.content.filter(isObj) : [];
}

export interface LineContext {
  kind: ChatKind;
  /** An assistant turn is open (text has streamed into it). */
  turnOpen: boolean;
  /** How many deliverables the pane lists, for ids of tool uses that bring none. */
  deliverables: number;
}

/** The actions one session line asks of its pane, in order. */
export function readSessionLine(line: string, synthetic: boolean, ctx: LineContext): ChatAction[] {
  let parsed: unknown;
  try {
    parsed = JSON.parse(line);
  } catch {
    return [{ type: 'notice', text: line, error: false }];
  }
  if (!isObj(parsed)) return [{ type: 'notice', text: line, error: false }];
  const type = str(parsed.type);
  if (synthetic || type === 'bridge') {
    const message = str(parsed.message);
    switch (str(parsed.subtype)) {
      case 'started':
        return [{ type: 'meta', text: 'session running…' }];
      case 'exit':
      case 'cancelled':
        return [{ type: 'end', meta: message }];
      case 'spawn_error':
      case 'stderr':
        return [{ type: 'notice', text: message, error: true }];
      default:
        return [{ type: 'notice', text: message, error: false }];
    }
  }
  switch (type) {
    case 'system': {
      if (str(parsed.subtype) !== 'init') return [];
      const model = str(parsed.model) || (ctx.kind === 'claude' ? 'claude' : 'antigravity');
      const source = str(parsed.apiKeySource);
      return [{ type: 'meta', text: source !== '' && source !== 'none' ? `${model} · key:${source}` : `${model} · subscription` }];
    }
    case 'assistant': {
      const out: ChatAction[] = [{ type: 'closeTurn' }];
      let count = ctx.deliverables;
      for (const block of contentBlocks(parsed)) {
        if (block.type === 'text' && str(block.text) !== '') out.push({ type: 'text', text: str(block.text) });
        if (block.type === 'tool_use') {
          const tool = str(block.name) || 'tool';
          const id = str(block.id) || `${tool}-${count}`;
          count += 1;
          out.push({ type: 'tool', id, tool, summary: deliverableSummary(tool, block.input), icon: deliverableIcon(ctx.kind, tool) });
        }
      }
      if (parsed.error !== undefined && parsed.error !== null) out.push({ type: 'notice', text: `error: ${typeof parsed.error === 'string' ? parsed.error : JSON.stringify(parsed.error)}`, error: true });
      return out;
    }
    case 'user':
      return contentBlocks(parsed)
        .filter((b) => b.type === 'tool_result')
        .map((b) => ({ type: 'toolDone' as const, id: str(b.tool_use_id), error: b.is_error === true }));
    case 'result': {
      if (parsed.is_error === true) {
        return [
          { type: 'notice', text: str(parsed.result) || 'completed with error', error: true },
          { type: 'meta', text: `error${resultFigures(parsed)}` },
        ];
      }
      const out: ChatAction[] = [];
      if (!ctx.turnOpen && str(parsed.result) !== '') out.push({ type: 'resultText', text: str(parsed.result) });
      out.push({ type: 'meta', text: `done${resultFigures(parsed)}` });
      return out;
    }
    default:
      return [];
  }
}
