// A terminal pane's flow control: output the terminal has not parsed yet is counted, and past
// the high-water mark the pane hands back a promise that settles once xterm has caught up.
import { beforeAll, describe, expect, it, vi } from 'vitest';

// What xterm was given and not yet parsed, in order.
const pendingWrites: Array<{ data: string; parsed?: () => void }> = [];

/** xterm parses the next `count` pieces it was given. */
function parse(count: number): void {
  for (const write of pendingWrites.splice(0, count)) write.parsed?.();
}

vi.mock('@xterm/xterm', () => ({
  Terminal: class {
    loadAddon(): void {}
    onData(): void {}
    writeln(): void {}
    write(data: string, parsed?: () => void): void {
      pendingWrites.push({ data, parsed });
    }
  },
}));
vi.mock('@xterm/addon-fit', () => ({ FitAddon: class {} }));
vi.mock('../src/dashboard/store', () => ({ mirrors: { add: () => undefined } }));

beforeAll(() => {
  vi.stubGlobal('document', { createElement: () => ({ dataset: {}, className: '' }) });
});

async function newSession() {
  const { TerminalSession } = await import('../src/terminal/terminals');
  const provenance = { schema: 'zadoruza.fabric.provenance.v2' } as never;
  return new TerminalSession({
    paneId: 'p1',
    title: 'shell',
    program: 'bash',
    args: [],
    cwd: null,
    announce: false,
    capture: { paneId: 'p1', label: 'shell', cli: 'bash', provenance },
  });
}

describe('terminal flow control', () => {
  it('holds back the page only while xterm is more than the high-water mark behind', async () => {
    const session = await newSession();
    const chunk = 'a'.repeat(500_000);
    // Four chunks (2,000,000 characters) are within the mark: nothing to wait for.
    for (let i = 0; i < 4; i += 1) expect(session.output(chunk)).toBeUndefined();
    const behind = session.output(chunk);
    expect(behind).toBeInstanceOf(Promise);
    let settled = false;
    void behind!.then(() => (settled = true));

    // xterm parses everything but the last piece of the fifth chunk: the held promise waits
    // for the end of its own chunk.
    parse(pendingWrites.length - 1);
    await Promise.resolve();
    expect(settled).toBe(false);
    parse(1);
    await behind;
    expect(settled).toBe(true);
    // Caught up: output flows freely again.
    expect(session.output(chunk)).toBeUndefined();
    parse(Infinity);
  });

  it('gives xterm a large output in slices, in order and whole', async () => {
    const { kWriteSlice } = await import('../src/terminal/terminals');
    const session = await newSession();
    const cases = ['', 'short', 'x'.repeat(kWriteSlice), `${'y'.repeat(kWriteSlice - 1)}\u{1F600}${'z'.repeat(3 * kWriteSlice)}`];
    for (const data of cases) {
      session.output(data);
      const given = pendingWrites.splice(0);
      expect(given.map((w) => w.data).join('')).toBe(data);
      expect(Math.max(...given.map((w) => w.data.length))).toBeLessThanOrEqual(kWriteSlice);
      // Every piece is acknowledged, so the pane's count of unparsed output returns to zero.
      given.forEach((w) => w.parsed?.());
    }
    // The count went back to zero: one character past the mark, and no more, holds the page.
    const held = session.output('a'.repeat(2_000_001));
    expect(held).toBeInstanceOf(Promise);
    parse(Infinity);
    await held;
  });
});
