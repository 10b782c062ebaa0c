import { beforeEach, describe, expect, it, vi } from 'vitest';
import {
  answerAsk,
  argsHiddenCount,
  askArgsText,
  askFromPayload,
  askHeadline,
  kAskLifetimeMs,
  liveAsks,
  pendingAsks,
  withAsk,
  withoutAsk,
  type FennixAsk,
} from '../src/fennixask/asks';

const ask = (requestId: string, receivedAt = 0): FennixAsk => ({ requestId, toolName: 'run', args: {}, receivedAt });

describe('fennix permission asks', () => {
  beforeEach(() => {
    pendingAsks.value = [];
  });

  it('reads the event payload and refuses malformed ones', () => {
    expect(askFromPayload({ request_id: 'r1', tool_name: 'write_file', args: { path: 'a' } }, 5)).toEqual({
      requestId: 'r1',
      toolName: 'write_file',
      args: { path: 'a' },
      receivedAt: 5,
    });
    for (const bad of [null, 'x', {}, { request_id: '', tool_name: 'run' }, { request_id: 'r', tool_name: 3 }, { tool_name: 'run' }]) {
      expect(askFromPayload(bad, 0)).toBeNull();
    }
  });

  it('words the question as the server names the tool', () => {
    expect(askHeadline('run')).toBe('Fennix Exec wants to run `run` (guarded fire-line):');
  });

  it.each([
    [{ command: 'ls' }, '{\n  "command": "ls"\n}'],
    [undefined, 'undefined'],
    ['<b>x</b>', '"<b>x</b>"'],
  ])('shows the arguments as pretty JSON text (%j)', (args, text) => {
    expect(askArgsText(args)).toBe(text);
  });

  it('cuts the arguments at 600 characters, not in the middle of one', () => {
    const text = askArgsText({ content: '😀'.repeat(1000) });
    expect(Array.from(text)).toHaveLength(600);
    expect(text.endsWith('😀')).toBe(true);
    expect(argsHiddenCount({ content: '😀'.repeat(1000) })).toBe(16 + 1000 + 3 - 600);
    expect(argsHiddenCount({ command: 'ls' })).toBe(0);
  });

  it('keeps one entry per ask, in arrival order, and drops asks the core gave up on', () => {
    let list = withAsk([], ask('a', 0));
    list = withAsk(list, ask('b', 10));
    list = withAsk(list, ask('a', 20));
    expect(list.map((a) => a.requestId)).toEqual(['a', 'b']);
    expect(withoutAsk(list, 'a').map((a) => a.requestId)).toEqual(['b']);
    expect(liveAsks(list, kAskLifetimeMs + 5).map((a) => a.requestId)).toEqual(['b']);
  });

  it('answers with resolve_fennix_ask and forgets the ask even when the call fails', async () => {
    pendingAsks.value = [ask('a'), ask('b')];
    const send = vi.fn().mockResolvedValue(null);
    await answerAsk(pendingAsks.value[0], true, send);
    expect(send).toHaveBeenCalledWith('resolve_fennix_ask', { requestId: 'a', allow: true });
    expect(pendingAsks.value.map((a) => a.requestId)).toEqual(['b']);
    const failing = vi.fn().mockRejectedValue('gone');
    await answerAsk(pendingAsks.value[0], false, failing);
    expect(failing).toHaveBeenCalledWith('resolve_fennix_ask', { requestId: 'b', allow: false });
    expect(pendingAsks.value).toEqual([]);
  });
});
