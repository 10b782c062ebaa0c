import { describe, expect, it } from 'vitest';
import { cardTags, kAgents, kCustomModelOption, pickerOptions, providerColour } from '../src/dashboard/agents';
import {
  buildRunPrompt,
  chipName,
  codeToInsert,
  isolationId,
  nextCopy,
  notePath,
  planMark,
  popoutLabel,
  popoutUrl,
  runInstanceIid,
  runInstanceLabel,
  runToast,
  userTurnCaption,
  withAttachedFiles,
} from '../src/dashboard/runs';
import { FrameBudget } from '../src/dashboard/frameBudget';
import { FrameQueue } from '../src/dashboard/frameQueue';
import { Turn } from '../src/dashboard/panel';

describe('run instance ids', () => {
  it('gives copies in one batch the same time stamp', () => {
    const ms = 1_700_000_000_123;
    expect(['gpt', 'gpt#2'].map((iid) => runInstanceIid(iid, ms))).toEqual([`gpt-run-${ms}`, `gpt#2-run-${ms}`]);
  });

  it.each([
    [[], 'claude#2', 'Claude 2'],
    [['claude#2'], 'claude#3', 'Claude 3'],
    [['claude#3'], 'claude#2', 'Claude 2'],
  ])('numbers copies from 2 (existing %j)', (existing, iid, label) => {
    expect(nextCopy('claude', 'Claude', existing)).toEqual({ iid, label });
  });

  it.each([
    ['5:23:18 PM'],
    ['5:23:18\u202fPM'],
    ['17:23:18'],
    ['午後5:23:18'],
    ['🕔 5:23'],
  ])('labels a run with its clock %j as the locale writes it', (clock) => {
    const when = { toLocaleTimeString: () => clock } as Date;
    expect(runInstanceLabel('GPT 2', when)).toBe(`GPT 2 (Run ${clock})`);
  });

  it.each([
    ['claude#2-run-5', 'claude-2-run-5'],
    ['a:b#c', 'a-b-c'],
    ['plain', 'plain'],
  ])('isolates %s as %s', (iid, out) => expect(isolationId(iid)).toBe(out));
});

describe('pop-out windows', () => {
  it.each([
    ['gpt-run-1', 5, 'popout-gpt-run-1-5'],
    ['claude#2-run-7', 9, 'popout-claude2-run-7-9'],
    ['quarnex-hello-1', 2, 'popout-quarnex-hello-1-2'],
    ['a b/c:d', 3, 'popout-abcd-3'],
  ])('labels %s', (iid, ms, label) => expect(popoutLabel(iid, ms)).toBe(label));

  it('encodes id and name in the address', () => {
    expect(popoutUrl('claude#2-run-1', 'Claude 2 (Run 10:00)')).toBe('popout.html?id=claude%232-run-1&name=Claude%202%20(Run%2010%3A00)');
  });
});

describe('prompts and turns', () => {
  it.each([
    ['', 'fix it', '[TASK]\nfix it'],
    ['  \n', '', '[TASK]\nAnalyze the workspace code and act per your assigned role.'],
    ['let x = 1;', 'explain', '[WORKSPACE CODE]\nlet x = 1;\n\n[TASK]\nexplain'],
  ])('builds the prompt for editor %j and task %j', (editor, task, prompt) => expect(buildRunPrompt(editor, task)).toBe(prompt));

  it('appends text files as fenced blocks', () => {
    expect(withAttachedFiles('p', [])).toBe('p');
    expect(withAttachedFiles('p', [{ name: 'a.txt', content: 'A' }, { name: 'b.md', content: 'B' }])).toBe(
      'p\n\n[ATTACHED FILE: a.txt]\n```\nA\n```\n\n[ATTACHED FILE: b.md]\n```\nB\n```',
    );
  });

  it.each([
    ['hi', 0, 0, 'hi'],
    ['', 1, 0, '(attachments)  · 🖼×1 📄×0'],
    ['look', 2, 3, 'look  · 🖼×2 📄×3'],
  ])('captions %j with %i images and %i texts', (text, images, texts, caption) => expect(userTurnCaption(text, images, texts)).toBe(caption));

  it.each([
    [1, false, 'Running 1 agent…'],
    [3, false, 'Running 3 agents…'],
    [1, true, 'Running 1 agent in tool mode…'],
  ])('toasts %i agents (agent mode %s)', (n, mode, text) => expect(runToast(n, mode)).toBe(text));
});

describe('code to insert', () => {
  it.each([
    ['no fences here', 'no fences here'],
    ['a\n```js\nshort\n```\nb\n```py\nlonger block\nline two   \n```\n', 'longer block\nline two'],
    ['```\nonly\n```', 'only'],
    ['```\nunclosed', '```\nunclosed'],
  ])('takes from %j', (buffer, code) => expect(codeToInsert(buffer)).toBe(code));
});

describe('cards and colours', () => {
  it.each([
    ['quarnex', '#E5484D'],
    ['anthropic', '#D97757'],
    ['google-gemini', '#4893FC'],
    ['chatgpt', '#10A37F'],
    ['ollama', '#9AA6B8'],
    ['my-groq-mirror', '#F55036'],
    ['x-grok-beta', '#FF6308'],
    ['something', '#9AA6B8'],
    ['', '#9AA6B8'],
  ])('colours %s', (name, colour) => expect(providerColour(name)).toBe(colour));

  it.each([
    ['quarnex', ['◈ SecondVelto']],
    ['lmstudio', ['🖥 lmstudio', '◈ SecondVelto']],
    ['fennix', ['⌁ fennix']],
    ['claude', ['☁ anthropic', '◈ SecondVelto']],
  ])('tags the %s card', (id, tags) => expect(cardTags(kAgents.find((a) => a.id === id)!)).toEqual(tags));

  it('offers the local tier models and installed ids to the local pickers', () => {
    const options = pickerOptions('ollama', {}, ['qwen2.5:3b', 'quarnex-bit:latest'], 'mine:1');
    expect(options[0]).toBe('mine:1');
    expect(options).toContain('quarnex-pico:latest');
    expect(options).toContain('qwen2.5:3b');
    expect(options.filter((o) => o === 'quarnex-bit:latest')).toHaveLength(1);
    expect(options.at(-1)).toBe(kCustomModelOption);
    expect(pickerOptions('openai', { openai: ['gpt-5.1'] }, [], 'gpt-5.1')).toEqual(['gpt-5.1', kCustomModelOption]);
  });
});

describe('strips and chips', () => {
  it.each([
    ['C:\\notes\\SecondVelto\\rust\\traits.md', 'rust/traits.md'],
    ['/home/u/SecondVelto/a.md', 'a.md'],
    ['/elsewhere/b.md', '/elsewhere/b.md'],
  ])('shows note %s as %s', (path, shown) => expect(notePath(path)).toBe(shown));

  it.each([
    [{ status: 'done' }, '✓'],
    [{ done: true }, '✓'],
    [{ status: 'doing' }, '▸'],
    [{ status: 'todo' }, '○'],
    [{}, '○'],
  ])('marks plan step %j', (step, mark) => expect(planMark(step)).toBe(mark));

  it.each([
    ['short.png', 'image', 'short.png'],
    ['exactly-twenty-chars', 'image', 'exactly-twenty-chars'],
    ['a-much-longer-image-name.png', 'image', 'a-much-longer-imag…'],
    ['twenty-four-characters.x', 'text', 'twenty-four-characters.x'],
    ['twenty-five-characters.md', 'text', 'twenty-five-characters…'],
  ] as const)('cuts %s (%s)', (name, kind, out) => expect(chipName(name, kind)).toBe(out));
});

describe('turn blocks', () => {
  it.each([
    ['short', [], 'short'],
    // A line break seals the tail once it passes 600 characters; the break stays in its block.
    [`${'a'.repeat(1000)}\n${'b'.repeat(600)}`, [`${'a'.repeat(1000)}\n`], 'b'.repeat(600)],
    // Both breaks of a blank line stay in the block, or the blank line would not be drawn.
    [`${'a'.repeat(700)}\n\n${'b'.repeat(10)}`, [`${'a'.repeat(700)}\n\n`], 'b'.repeat(10)],
    // Without a line break the tail is cut after its last space once it passes 4,000 characters.
    ['w '.repeat(2100), ['w '.repeat(2002)], 'w '.repeat(98)],
    ['x'.repeat(4500), ['x'.repeat(4004)], 'x'.repeat(496)],
    // A break that came before the tail passed 600 characters still marks where it is cut,
    // and once cut there, the rest has no break to be cut at until 4,000.
    [`${'a'.repeat(300)}\n${'b'.repeat(900)}`, [`${'a'.repeat(300)}\n`], 'b'.repeat(900)],
    // Only the last break counts, and a break in the remainder marks the next cut.
    [`${'a'.repeat(300)}\n${'b'.repeat(200)}\n${'c'.repeat(200)}\nd`, [`${'a'.repeat(300)}\n${'b'.repeat(200)}\n`], `${'c'.repeat(200)}\nd`],
  ])('seals long text into blocks that show it whole (%#)', (text, sealed, tail) => {
    const turn = new Turn('assistant');
    for (let at = 0; at < text.length; at += 7) {
      const [pieces, blocks] = [turn.tailPieces, turn.sealed.value.length];
      turn.append(text.slice(at, at + 7));
      // What the tail's view appends: the same list while the tail only grew, a new one once
      // it was cut into a block; either way its pieces are the tail.
      expect(turn.tailPieces === pieces).toBe(turn.sealed.value.length === blocks);
      expect(turn.tailPieces.join('')).toBe(turn.tail.value);
    }
    expect(turn.text).toBe(text);
    expect(turn.sealed.value).toEqual(sealed);
    expect(turn.tail.value).toBe(tail);
    expect(turn.sealed.value.join('') + turn.tail.value).toBe(text);
  });

  it('counts what the page lays out again: the new blocks and the whole tail', () => {
    const turn = new Turn('assistant');
    expect(turn.append('x'.repeat(300))).toBe(300);
    expect(turn.append('y'.repeat(10))).toBe(310);
    expect(turn.append(`${'z'.repeat(400)}\nend`)).toBe(711 + 3);
  });
});

describe('frame queue', () => {
  const collect = (shown: string[]) => (_key: string, text: string) => {
    shown.push(text);
    return text.length;
  };

  it('keeps what happens to a panel behind its text, and runs it at once when nothing waits', () => {
    const queue = new FrameQueue<string>();
    const log: string[] = [];
    queue.then('a', () => log.push('at once'));
    queue.text('a', 'abc');
    queue.then('a', () => log.push('status'));
    queue.text('a', 'de');
    queue.text('a', 'f');
    queue.then('a', () => log.push('done'));
    expect(log).toEqual(['at once']);
    queue.show(100, 1, collect(log));
    expect(log).toEqual(['at once', 'abc', 'status', 'def', 'done']);
    expect(queue.size).toBe(0);
  });

  it('holds an action for the next showing when asked to, in order with the text that follows', () => {
    const queue = new FrameQueue<string>();
    const log: string[] = [];
    queue.later('a', () => log.push('status'));
    queue.text('a', 'abc');
    queue.later('a', () => log.push('done'));
    expect(log).toEqual([]);
    expect(queue.size).toBe(1);
    queue.show(100, 1, collect(log));
    expect(log).toEqual(['status', 'abc', 'done']);
    expect(queue.size).toBe(0);
  });

  it('counts each action against the budget, so many panels\' statuses spread over frames', () => {
    const queue = new FrameQueue<string>(1_000);
    const ran: string[][] = [];
    for (let n = 0; n < 10; n += 1) queue.later(`panel${n}`, () => ran.at(-1)!.push(`panel${n}`));
    while (queue.size > 0 && ran.length < 100) {
      ran.push([]);
      expect(queue.show(3_000, 1_000, collect([])).spent).toBe(ran.at(-1)!.length * 1_000);
    }
    expect(ran.map((frame) => frame.length)).toEqual([3, 3, 3, 1]);
    expect(ran.flat()).toEqual(Array.from({ length: 10 }, (_, n) => `panel${n}`));
  });

  it('never lays out more than its budget in a frame, even for runs that have ended', () => {
    const queue = new FrameQueue<string>();
    const keys = Array.from({ length: 10 }, (_, n) => `panel${n}`);
    const shown = new Map(keys.map((k) => [k, '']));
    const endedWith = new Map<string, number>();
    for (const key of keys) {
      for (let n = 0; n < 100; n += 1) queue.text(key, `${key}:${n} `.padEnd(100, '.'));
      queue.then(key, () => endedWith.set(key, shown.get(key)!.length));
    }
    let frames = 0;
    while (queue.size > 0 && frames < 1000) {
      let spent = 0;
      queue.show(12_000, 1_000, (key, text) => {
        shown.set(key, shown.get(key)! + text);
        // A live tail of 2,000 characters is laid out again with each piece.
        spent += text.length + 2_000;
        return text.length + 2_000;
      });
      expect(spent).toBeLessThanOrEqual(12_000 + 1_200 + 2_000);
      frames += 1;
    }
    for (const key of keys) {
      expect(shown.get(key)).toBe(Array.from({ length: 100 }, (_, n) => `${key}:${n} `.padEnd(100, '.')).join(''));
      expect(endedWith.get(key)).toBe(10_000);
    }
  });

  it('serves the panels left over first in the next frame', () => {
    const queue = new FrameQueue<string>();
    const keys = ['a', 'b', 'c', 'd', 'e'];
    for (const key of keys) queue.text(key, key.repeat(5_000));
    const served: string[][] = [];
    for (let frame = 0; frame < 3; frame += 1) served.push(queue.show(10_000, 1_000, (_key, text) => text.length + 4_000).served);
    expect(served).toEqual([
      ['a', 'b'],
      ['c', 'd'],
      ['e', 'a'],
    ]);
  });

  it('never cuts a character in two', () => {
    const queue = new FrameQueue<string>();
    const text = '\u{1F600}'.repeat(40);
    queue.text('a', text);
    const pieces: string[] = [];
    while (queue.size > 0) queue.show(3, 3, collect(pieces));
    expect(pieces.join('')).toBe(text);
    for (const piece of pieces) expect(piece.length % 2).toBe(0);
  });
});

describe('frame budget', () => {
  const limits = { targetMs: 25, min: 1_500, max: 24_000 };

  it('settles on what keeps a frame at its target, within its limits', () => {
    const cases = [
      { msPerThousand: 5, settles: 5_000 },
      { msPerThousand: 2, settles: 12_500 },
      { msPerThousand: 0.5, settles: 24_000 },
      { msPerThousand: 40, settles: 1_500 },
    ];
    for (const { msPerThousand, settles } of cases) {
      const budget = new FrameBudget(limits, 6_000);
      for (let frame = 0; frame < 100; frame += 1) budget.record(budget.chars, (budget.chars * msPerThousand) / 1_000);
      expect(Math.abs(budget.chars - settles)).toBeLessThanOrEqual(settles * 0.02);
    }
  });

  it('falls at once after a slow frame and grows back slowly', () => {
    const budget = new FrameBudget(limits, 10_000);
    budget.record(10_000, 100);
    expect(budget.chars).toBeLessThanOrEqual(4_000);
    const afterSlow = budget.chars;
    budget.record(afterSlow, afterSlow * 0.0025);
    expect(budget.chars).toBeGreaterThan(afterSlow);
    expect(budget.chars).toBeLessThan(afterSlow * 1.5);
  });

  it('learns nothing from small frames or frames it could not time', () => {
    const budget = new FrameBudget(limits, 6_000);
    budget.record(100, 80);
    budget.record(6_000, 0);
    budget.record(6_000, Number.NaN);
    expect(budget.chars).toBe(6_000);
  });
});

