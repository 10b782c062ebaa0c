// A command console's state against the order in which the core's answers arrive: a program
// that ends at once sends its exit (and output) before "term_spawn" has answered.
import { beforeEach, describe, expect, it, vi } from 'vitest';

type Handler = (event: { payload: unknown }) => void;
const handlers = new Map<string, Handler>();
// What the fake core does while a spawn is on its way, before it answers.
let duringSpawn: (paneId: string) => void = () => undefined;
let spawnFails = false;
const stored: unknown[] = [];

vi.mock('../src/bridge', () => ({
  errorText: (e: unknown) => String(e),
  listen: async (event: string, handler: Handler) => {
    handlers.set(event, handler);
    return () => undefined;
  },
  invoke: async (name: string, args: { paneId: string }) => {
    if (name !== 'term_spawn') return null;
    if (spawnFails) throw 'program not found';
    duringSpawn(args.paneId);
    return null;
  },
}));
vi.mock('../src/workpackages/pageArtifacts', () => ({ mirrorRecord: (record: unknown) => stored.push(record) }));

const emit = (event: string, payload: unknown) => handlers.get(event)?.({ payload });

beforeEach(() => {
  duringSpawn = () => undefined;
  spawnFails = false;
  stored.length = 0;
});

describe('command console state', () => {
  const cases: Array<{ name: string; during: (paneId: string) => void; fails?: boolean; state: string; output: string; logs: number }> = [
    {
      name: 'a program that exits before the spawn answers ends "exited" with its output',
      during: (paneId) => {
        emit('term-output', { paneId, data: 'smoke ok\r\n' });
        emit('term-exit', { paneId });
      },
      state: 'exited',
      output: 'smoke ok\r\n',
      logs: 1,
    },
    { name: 'a program still running when the spawn answers is "running"', during: () => undefined, state: 'running', output: '', logs: 0 },
    { name: 'a spawn that fails is "failed" with the reason', during: () => undefined, fails: true, state: 'failed', output: 'Failed to start sh: program not found\n', logs: 1 },
  ];

  for (const c of cases) {
    it(c.name, async () => {
      const { openConsole } = await import('../src/console/consoles');
      duringSpawn = c.during;
      spawnFails = c.fails ?? false;
      const made = await openConsole({ title: 'Smoke', cli: 'sh', args: ['-c', 'echo smoke ok'] });
      expect(made.state.value).toBe(c.state);
      expect(made.output.value).toBe(c.output);
      expect(stored).toHaveLength(c.logs);
    });
  }

  it('an exit after the spawn answered moves a running console to "exited" and keeps its log once', async () => {
    const { closeConsole, openConsole } = await import('../src/console/consoles');
    const made = await openConsole({ title: 'Run', cli: 'sh', args: [] });
    expect(made.state.value).toBe('running');
    emit('term-exit', { paneId: made.paneId });
    expect(made.state.value).toBe('exited');
    vi.useFakeTimers();
    closeConsole(made);
    vi.runAllTimers();
    vi.useRealTimers();
    expect(stored).toHaveLength(1);
  });
});
