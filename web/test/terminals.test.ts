// A terminal pane's flow control: output the terminal has not parsed yet is counted, and past
// the high-water mark the pane hands back a promise that settles once xterm has caught up.
import { beforeAll, describe, expect, it, vi } from 'vitest';

const pendingWrites: Array<() => void> = [];

vi.mock('@xterm/xterm', () => ({
  Terminal: class {
    loadAddon(): void {}
    onData(): void {}
    writeln(): void {}
    write(_data: string, parsed?: () => void): void {
      if (parsed) pendingWrites.push(parsed);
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

    // xterm parses the first chunks: the held promise waits for its own chunk.
    for (const parsed of pendingWrites.splice(0, 4)) parsed();
    await Promise.resolve();
    expect(settled).toBe(false);
    pendingWrites.shift()!();
    await behind;
    expect(settled).toBe(true);
    // Caught up: output flows freely again.
    expect(session.output(chunk)).toBeUndefined();
    pendingWrites.splice(0).forEach((parsed) => parsed());
  });
});
