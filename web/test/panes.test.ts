import { describe, expect, it } from 'vitest';
import { ChatAction, deliverableIcon, deliverableSummary, readSessionLine } from '../src/chatpanes/sessionLines';
import { assistantProgram, gridColumns, profileOf, toolOf } from '../src/terminal/profiles';

const ctx = { kind: 'claude' as const, turnOpen: false, deliverables: 0 };
const bridge = (subtype: string, message: string) => JSON.stringify({ message, subtype, type: 'bridge' });

describe('session lines', () => {
  it.each<[string, boolean, ChatAction[]]>([
    ['not json at all', false, [{ type: 'notice', text: 'not json at all', error: false }]],
    ['[1,2]', false, [{ type: 'notice', text: '[1,2]', error: false }]],
    ['\u00ff\u0000{"half', false, [{ type: 'notice', text: '\u00ff\u0000{"half', error: false }]],
    [bridge('started', 'claude session started'), true, [{ type: 'meta', text: 'session running…' }]],
    [bridge('exit', 'session ended (exit 2)'), true, [{ type: 'end', meta: 'session ended (exit 2)' }]],
    [bridge('cancelled', 'session cancelled'), true, [{ type: 'end', meta: 'session cancelled' }]],
    [bridge('stderr', 'boom <b>'), true, [{ type: 'notice', text: 'boom <b>', error: true }]],
    [bridge('spawn_error', 'could not start `claude`'), true, [{ type: 'notice', text: 'could not start `claude`', error: true }]],
    [bridge('other', 'hmm'), true, [{ type: 'notice', text: 'hmm', error: false }]],
    ['{"type":"system","subtype":"init","model":"opus","apiKeySource":"env"}', false, [{ type: 'meta', text: 'opus · key:env' }]],
    ['{"type":"system","subtype":"init","apiKeySource":"none"}', false, [{ type: 'meta', text: 'claude · subscription' }]],
    ['{"type":"system","subtype":"other"}', false, []],
    ['{"type":"mystery"}', false, []],
    [
      '{"type":"result","is_error":true,"duration_ms":1234,"total_cost_usd":0.5}',
      false,
      [
        { type: 'notice', text: 'completed with error', error: true },
        { type: 'meta', text: 'error · 1.2s · $0.5000' },
      ],
    ],
    [
      '{"type":"result","result":"All done","num_turns":1,"duration_ms":2000}',
      false,
      [
        { type: 'resultText', text: 'All done' },
        { type: 'meta', text: 'done · 1 turn · 2.0s' },
      ],
    ],
  ])('%s', (line, synthetic, actions) => expect(readSessionLine(line, synthetic, ctx)).toEqual(actions));

  it('does not repeat a result after streamed text', () => {
    const line = '{"type":"result","result":"All done","num_turns":3}';
    expect(readSessionLine(line, false, { ...ctx, turnOpen: true })).toEqual([{ type: 'meta', text: 'done · 3 turns' }]);
  });

  it('turns assistant blocks into text and deliverables, and user tool results into their end', () => {
    const line = JSON.stringify({
      type: 'assistant',
      message: {
        content: [
          { type: 'text', text: 'Writing it.' },
          { type: 'tool_use', id: 'tu1', name: 'Write', input: { file_path: '/w/a.txt' } },
          { type: 'tool_use', name: 'Bash', input: { command: 'x'.repeat(200) } },
        ],
      },
    });
    const actions = readSessionLine(line, false, { ...ctx, deliverables: 2 });
    expect(actions).toEqual([
      { type: 'closeTurn' },
      { type: 'text', text: 'Writing it.' },
      { type: 'tool', id: 'tu1', tool: 'Write', summary: '/w/a.txt', icon: '📝' },
      { type: 'tool', id: 'Bash-3', tool: 'Bash', summary: 'x'.repeat(120), icon: '▶' },
    ]);
    const user = JSON.stringify({ type: 'user', message: { content: [{ type: 'tool_result', tool_use_id: 'tu1', is_error: true }, { type: 'text' }] } });
    expect(readSessionLine(user, false, ctx)).toEqual([{ type: 'toolDone', id: 'tu1', error: true }]);
  });

  it.each([
    ['Read', {}, 'read a file'],
    ['Grep', { pattern: 'TODO' }, 'TODO'],
    ['WebSearch', { query: 'q' }, 'q'],
    ['Task', {}, 'subagent task'],
    ['Custom', { n: 1, what: 'thing' }, 'thing'],
    ['Custom', { n: 1 }, 'Custom'],
  ])('summary of %s %j is %j', (tool, input, summary) => expect(deliverableSummary(tool, input)).toBe(summary));

  it.each([
    ['claude', 'Glob', '🔍'],
    ['agy', 'Glob', '📂'],
    ['claude', 'Task', '🤖'],
    ['agy', 'Task', '⚙'],
    ['claude', 'Other', '🔧'],
    ['agy', 'Edit', '✏️'],
  ] as const)('%s icon of %s is %s', (kind, tool, icon) => expect(deliverableIcon(kind, tool)).toBe(icon));
});

describe('terminal profiles', () => {
  it('falls back to the default profile and lays grids out in ceil(sqrt(n)) columns', () => {
    expect(profileOf('zsh').program).toBe('zsh');
    expect(profileOf('powershell').id).toBe('bash');
    expect([1, 2, 4, 5, 9, 10].map(gridColumns)).toEqual([1, 2, 2, 3, 3, 4]);
  });

  it('runs the CLI Tools path of an assistant when one is set', () => {
    const paths = { claudePath: ' /opt/claude ', agyPath: '', codexPath: '' };
    expect(toolOf('agy')).toBe('antigravity');
    expect(assistantProgram('claude', paths)).toBe('/opt/claude');
    expect(assistantProgram('antigravity', paths)).toBe('agy');
    expect(assistantProgram('codex', paths)).toBe('codex');
  });
});
