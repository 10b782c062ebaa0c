import { beforeEach, describe, expect, it, vi } from 'vitest';
import { agentResponseArtifact, LaunchBook } from '../src/provenance/agentArtifacts';
import { artifactBody, bodySummary, prettyJson } from '../src/provenance/body';
import { isValidMirrorRecord, kMirrorKey, kNeedsProvenanceV2, kQuotaGuessChars, MirrorRecord, MirrorStore, readLocalMirrors } from '../src/provenance/mirrors';
import { buildCliProvenance, buildProvenance, kProvenanceV1 } from '../src/provenance/provenance';
import { captureOutput, startCapture, terminalLogArtifact, withoutEscapes } from '../src/provenance/terminalLog';
import { useStore } from '../src/storage/local';
import { MemoryStore } from './memoryStore';

const launch = (runId = 'run-1') =>
  buildProvenance({
    registryIdentityId: 'zadoruza:agent:gpt',
    surfaceId: 'zadoruza-agent-panel',
    routeHandle: 'openai',
    declaredProviderId: 'openai',
    endpointClass: 'api',
    command: 'zadoruza:run_agent',
    planeId: 'zadoruza-agent-runtime',
    rootHandle: 'zadoruza-unbound',
    declaredModel: 'gpt-5.1',
    runId,
  });

const record = (n: number, response = 'ok'): MirrorRecord =>
  agentResponseArtifact(launch(`run-${n}`), {
    agentId: `gpt-run-${n}`,
    label: 'GPT',
    runId: `run-${n}`,
    response,
    aborted: false,
    error: null,
    createdAt: new Date(Date.UTC(2025, 0, 1, 0, 0, n)).toISOString(),
  });

let store: MemoryStore;
let pushed: MirrorRecord[][];
let mirrors: MirrorStore;

beforeEach(() => {
  store = new MemoryStore();
  useStore(store);
  pushed = [];
  mirrors = new MirrorStore(async (records) => pushed.push(records));
});

describe('the artifact body', () => {
  it('keeps a small payload whole with its first twelve keys', () => {
    const payload = Object.fromEntries(Array.from({ length: 14 }, (_, i) => [`k${i}`, i]));
    const body = artifactBody('s', payload);
    expect(body).toMatchObject({ schema: 'zadoruza.work_package_artifact_body.v1', source: 's', contentType: 'application/json', truncated: false, data: payload });
    expect(body.keys).toEqual(Object.keys(payload).slice(0, 12));
    expect(body.bytes).toBe(JSON.stringify(payload, null, 2).length);
  });

  it('cuts a payload of 25,000 characters of JSON to 20,000 characters', () => {
    const payload = { text: 'x'.repeat(25_000) };
    const body = artifactBody('s', payload);
    expect(body.truncated).toBe(true);
    expect((body.data as { truncatedJson: string }).truncatedJson).toHaveLength(20_000);
    expect(body.bytes).toBe(JSON.stringify(payload, null, 2).length);
  });

  it('writes any object met twice as "[Circular]"', () => {
    const shared = { a: 1 };
    const cyclic: Record<string, unknown> = { name: 'c' };
    cyclic.self = cyclic;
    expect(JSON.parse(prettyJson({ x: shared, y: shared }))).toEqual({ x: { a: 1 }, y: '[Circular]' });
    expect(JSON.parse(prettyJson(cyclic))).toEqual({ name: 'c', self: '[Circular]' });
    expect(artifactBody('s', [1, 2]).keys).toEqual([]);
  });

  it('summarises sizes and keys', () => {
    expect(bodySummary(artifactBody('s', { a: 'x'.repeat(1200), b: 1 }), 'en-US')).toBe('body 1,223 chars / captured / keys a, b');
  });
});

describe('the agent response artifact', () => {
  it('lays the self-reported provider and model into the launch provenance', () => {
    const r = agentResponseArtifact(launch('R'), { agentId: 'gpt-run-5', label: 'GPT (Run 1)', runId: 'R', response: 'y'.repeat(13_000), aborted: false, error: null, selfReportedProviderId: 'openai', selfReportedModel: 'gpt-5.1-mini', popout: true });
    expect(r).toMatchObject({ id: 'agent-run:R', packageId: 'agent:gpt-run-5', taskId: 'R', kind: 'execution-log', label: 'GPT (Run 1) popout response', payloadSchema: 'zadoruza.agent_response.v1', taskKind: 'agent-response' });
    expect(r.provenance).toMatchObject({ provider: { selfReportedProviderId: 'openai' }, model: { selfReportedModel: 'gpt-5.1-mini' } });
    expect(r.artifact).toMatchObject({ declaredProviderId: 'openai', declaredModel: 'gpt-5.1', selfReportedModel: 'gpt-5.1-mini', responseBytes: 13_000, verifiedModel: null });
    expect((r.artifact.responsePreview as string).length).toBe(12_000);
    expect(isValidMirrorRecord(r)).toBe(true);
  });

  it('names what was not declared', () => {
    const bare = buildProvenance({ ...launch(), declaredProviderId: undefined, declaredModel: '', runId: 'Q' } as never);
    const r = agentResponseArtifact(bare, { agentId: 'a', label: 'A', runId: 'Q', response: '', aborted: true, error: 'boom' });
    expect(r.artifact).toMatchObject({ declaredProviderId: 'unattributed', declaredModel: 'runtime-selected', selfReportedProviderId: null, aborted: true, error: 'boom' });
  });
});

describe('receipts', () => {
  it.each([
    [false, 'x', 'run-1', undefined],
    [false, 'gpt', 'run-2', 'agent run gpt receipt mismatch: expected run-1, got run-2'],
    [false, 'other', 'run-1', 'agent run other completed without launch provenance'],
    [true, 'gpt', 'run-2', 'popout run receipt mismatch: expected run-1, got run-2'],
    [true, 'other', 'run-1', 'popout agent run other completed without launch provenance'],
  ])('popout=%s id=%s runId=%s', (popout, id, runId, reason) => {
    const book = new LaunchBook(popout);
    book.keep('gpt', launch('run-1'));
    book.keep('x', launch('run-1'));
    const verdict = book.check(id, runId);
    if (reason === undefined) expect(verdict.ok).toBe(true);
    else expect(verdict).toEqual({ ok: false, reason });
  });
});

describe('the mirror store', () => {
  it('puts a new record first and replaces one with the same id', () => {
    mirrors.add(record(1));
    mirrors.add(record(2));
    mirrors.add(record(1, 'again'));
    const stored = readLocalMirrors();
    expect(stored.map((r) => r.id)).toEqual(['agent-run:run-1', 'agent-run:run-2']);
    expect((stored[0].artifact.responsePreview as string)).toBe('again');
    expect(store.getItem(kMirrorKey)).toBe(JSON.stringify(stored, null, 2));
    expect(pushed).toHaveLength(3);
  });

  it('keeps 300 locally while the core gets everything it was given', () => {
    for (let i = 0; i < 301; i += 1) mirrors.add(record(i));
    const stored = readLocalMirrors();
    expect(stored).toHaveLength(300);
    expect(stored.some((r) => r.id === 'agent-run:run-0')).toBe(false);
    expect(pushed.at(-1)).toHaveLength(300);
  });

  it('pretty-prints only the new record on each add, and still keeps what another window wrote', () => {
    const records = Array.from({ length: 40 }, (_, i) => record(i));
    const parse = vi.spyOn(JSON, 'parse');
    const stringify = vi.spyOn(JSON, 'stringify');
    for (const r of records) mirrors.add(r);
    // A burst costs one serialisation per record, not one of the whole list per add.
    expect(stringify).toHaveBeenCalledTimes(40);
    expect(parse).not.toHaveBeenCalled();
    vi.restoreAllMocks();
    expect(store.getItem(kMirrorKey)).toBe(JSON.stringify(readLocalMirrors(), null, 2));

    const elsewhere = record(100);
    store.setItem(kMirrorKey, JSON.stringify([elsewhere, ...readLocalMirrors()], null, 2));
    mirrors.add(record(41));
    const stored = readLocalMirrors();
    expect(stored.map((r) => r.id).slice(0, 2)).toEqual(['agent-run:run-41', 'agent-run:run-100']);
    expect(stored).toHaveLength(42);
    expect(store.getItem(kMirrorKey)).toBe(JSON.stringify(stored, null, 2));
  });

  it('refuses a write without v2 provenance, and stores nothing', () => {
    const v1 = record(1);
    v1.provenance = { ...(v1.provenance as object), schema: kProvenanceV1, provider: { providerId: 'openai', endpointClass: 'api' } };
    expect(isValidMirrorRecord(v1)).toBe(true);
    expect(() => mirrors.add(v1)).toThrow(kNeedsProvenanceV2);
    expect(() => mirrors.add({ ...record(2), provenance: null })).toThrow(kNeedsProvenanceV2);
    expect(store.getItem(kMirrorKey)).toBeNull();
    expect(pushed).toHaveLength(0);
  });

  it('trims the oldest records when local storage is full, and the write still succeeds', () => {
    for (let i = 0; i < 10; i += 1) mirrors.add(record(i, 'z'.repeat(2_000)));
    const size = store.getItem(kMirrorKey)!.length;
    store.capacity = Math.floor(size * 0.55);
    const { kept } = mirrors.add(record(10, 'z'.repeat(2_000)));
    const stored = readLocalMirrors();
    expect(kept).toBe(stored.length);
    expect(stored.length).toBeGreaterThan(2);
    expect(stored.length).toBeLessThan(11);
    expect(stored[0].id).toBe('agent-run:run-10');
    expect(stored.at(-1)!.id).toBe(`agent-run:run-${11 - stored.length}`);
    expect(pushed.at(-1)).toHaveLength(11);
  });

  it('gives the core its records as the text just stored, then the text of those it could not keep', () => {
    const texts: string[][] = [];
    const push = async (records: MirrorRecord[], text: () => string[]) => {
      pushed.push(records);
      texts.push(text());
    };
    // A store that holds nothing: every record's own text.
    store.capacity = 10;
    const refused = new MirrorStore(push);
    refused.add(record(50));
    refused.add(record(51));
    expect(texts.at(-1)!.join('')).toBe(JSON.stringify(pushed.at(-1), null, 2));
    store.capacity = Infinity;
    const texting = new MirrorStore(push);
    for (let i = 0; i < 10; i += 1) texting.add(record(i, 'z'.repeat(2_000)));
    expect(texts.at(-1)).toEqual([store.getItem(kMirrorKey)]);
    // Another window's record, then a store too small for all of them.
    store.setItem(kMirrorKey, JSON.stringify([record(100), ...readLocalMirrors()], null, 2));
    store.capacity = Math.floor(store.getItem(kMirrorKey)!.length * 0.55);
    texting.add(record(10, 'z'.repeat(2_000)));
    expect(readLocalMirrors().length).toBeLessThan(pushed.at(-1)!.length);
    expect(pushed.at(-1)!.map((r) => r.id)).toContain('agent-run:run-100');
    expect(texts.at(-1)!.join('')).toBe(JSON.stringify(pushed.at(-1), null, 2));
    expect(texts.at(-1)![0]).toBe(store.getItem(kMirrorKey)!.slice(0, -2));
  });

  it('once the store has refused a length, a full store costs one write per save and still keeps all that fit', () => {
    for (let i = 0; i < 10; i += 1) mirrors.add(record(i, 'z'.repeat(2_000)));
    store.capacity = Math.floor(store.getItem(kMirrorKey)!.length * 0.55);
    mirrors.add(record(10, 'z'.repeat(2_000)));
    for (let i = 11; i < 14; i += 1) {
      const writes = store.writes;
      const { kept } = mirrors.add(record(i, 'z'.repeat(2_000)));
      expect(store.writes - writes).toBe(1);
      const intended = [record(i, 'z'.repeat(2_000)), ...readLocalMirrors().slice(1), record(i - kept!, 'z'.repeat(2_000))];
      expect(kMirrorKey.length + JSON.stringify(intended, null, 2).length).toBeGreaterThan(store.capacity);
    }
  });

  it('survives a store that holds nothing at all', () => {
    store.capacity = 10;
    expect(mirrors.add(record(1)).kept).toBe(0);
    expect(readLocalMirrors()).toEqual([]);
  });

  it('reads an unreadable store as empty and skips invalid records', () => {
    store.setItem(kMirrorKey, '{not json');
    expect(mirrors.list()).toEqual([]);
    store.setItem(kMirrorKey, JSON.stringify([record(1), { id: 'x' }, { ...record(2), artifact: [] }]));
    expect(mirrors.list().map((r) => r.id)).toEqual(['agent-run:run-1']);
  });

  it('lists newest first, by package', () => {
    store.setItem(kMirrorKey, JSON.stringify([record(1), record(3), record(2)]));
    expect(mirrors.list().map((r) => r.taskId)).toEqual(['run-3', 'run-2', 'run-1']);
    expect(mirrors.list('agent:gpt-run-2').map((r) => r.taskId)).toEqual(['run-2']);
  });

  it('hydrates from the core: valid records merge, a local record wins, v1 is kept', async () => {
    mirrors.add(record(1, 'local'));
    const v1 = record(3);
    v1.provenance = { ...(v1.provenance as object), schema: kProvenanceV1, provider: { providerId: 'openai', endpointClass: 'api' } };
    const n = await mirrors.hydrate(async () => ({ records: [record(1, 'remote'), record(2), v1, { bogus: true }] }));
    expect(n).toBe(3);
    const stored = readLocalMirrors();
    expect(stored.map((r) => r.id)).toEqual(['agent-run:run-3', 'agent-run:run-2', 'agent-run:run-1']);
    expect(stored[2].artifact.responsePreview).toBe('local');
    expect(await mirrors.hydrate(async () => ({ records: [] }))).toBe(0);
    expect(await mirrors.hydrate(async () => null)).toBe(0);
  });
});

describe('terminal log capture', () => {
  const pane = (extra = {}) => ({
    paneId: 'p1',
    label: 'Claude CLI',
    cli: 'claude',
    provenance: buildCliProvenance('claude', { planeId: 'terminal', rootHandle: 'workspace' }),
    ...extra,
  });

  it('keeps the last 80,000 characters and counts everything received', () => {
    const capture = startCapture(pane(), ['--print', 'hi'], '/w', new Date(0));
    captureOutput(capture, 'a'.repeat(50_000));
    captureOutput(capture, 'b'.repeat(50_000));
    const record = terminalLogArtifact(capture, new Date(1000));
    expect(capture.output).toHaveLength(80_000);
    expect(record).toMatchObject({ id: 'manual-terminal:p1:execution-log:p1', packageId: 'manual-terminal:p1', taskId: 'p1', payloadSchema: 'zadoruza.manual_terminal_log.v1', taskKind: 'manual-terminal-log' });
    expect(record.artifact).toMatchObject({ command: 'claude --print hi', cwd: '/w', outputBytes: 100_000, capturedChars: 80_000, truncated: true, startedAt: '1970-01-01T00:00:00.000Z' });
    expect((record.artifact.outputPreview as string)).toBe('b'.repeat(12_000));
    expect(isValidMirrorRecord(record)).toBe(true);
  });

  it.each([
    ['\u001b[31mred\u001b[0m', 'red'],
    ['\u001b]0;title\u0007text', 'text'],
    ['a\u001b[2Kb\u001b[1;1Hc', 'abc'],
    ['plain', 'plain'],
  ])('strips escapes from %j', (raw, clean) => expect(withoutEscapes(raw)).toBe(clean));

  it("uses the pane's own package, schema and kind when it has them", () => {
    const capture = startCapture(pane({ packageId: 'wp-7', payloadSchema: 's.v1', taskKind: 'verify' }), null, null);
    const record = terminalLogArtifact(capture);
    expect(record).toMatchObject({ id: 'wp-7:execution-log:p1', packageId: 'wp-7', payloadSchema: 's.v1', taskKind: 'verify' });
    expect(record.artifact).toMatchObject({ args: [], cwd: null, truncated: false });
  });
});

describe('saving later', () => {
  it('gathers a burst of records into one save and one push, keeping records other windows wrote', () => {
    const later: (() => void)[] = [];
    const deferred = new MirrorStore(async (records) => pushed.push(records), (save) => later.push(save));
    mirrors.add(record(1));
    expect(deferred.add(record(2)).kept).toBeNull();
    deferred.add(record(3));
    expect(later).toHaveLength(1);
    expect(readLocalMirrors().map((r) => r.taskId)).toEqual(['run-1']);
    const writes = store.writes;
    // The store is read in a task of its own (another window may have written it), its text
    // built in the next, and written in a third, which builds nothing.
    later[0]();
    later[1]();
    expect(store.writes - writes).toBe(0);
    expect(later).toHaveLength(3);
    const join = vi.spyOn(Array.prototype, 'join');
    later[2]();
    expect(join).not.toHaveBeenCalled();
    vi.restoreAllMocks();
    expect(store.writes - writes).toBe(1);
    expect(readLocalMirrors().map((r) => r.taskId)).toEqual(['run-3', 'run-2', 'run-1']);
    expect(store.getItem(kMirrorKey)).toBe(JSON.stringify(readLocalMirrors(), null, 2));
    // The push to the core is a task of its own, after the save.
    expect(pushed).toHaveLength(1);
    expect(later).toHaveLength(4);
    later[3]();
    expect(pushed.at(-1)!.map((r) => r.taskId)).toEqual(['run-3', 'run-2', 'run-1']);
    expect(pushed).toHaveLength(2);
  });

  it.each([
    ['a record is added', (deferred: MirrorStore) => deferred.add(record(4)), ['run-4', 'run-3', 'run-2', 'run-1']],
    [
      'another window writes the store',
      () => store.setItem(kMirrorKey, JSON.stringify([record(9), ...readLocalMirrors()], null, 2)),
      ['run-3', 'run-2', 'run-9', 'run-1'],
    ],
  ])('writes what is there when %s between building the text and writing it', (_, meanwhile, saved) => {
    const later: (() => void)[] = [];
    const deferred = new MirrorStore(async (records) => pushed.push(records), (save) => later.push(save));
    mirrors.add(record(1));
    deferred.add(record(2));
    deferred.add(record(3));
    later[0]();
    later[1]();
    meanwhile(deferred);
    later[2]();
    expect(readLocalMirrors().map((r) => r.taskId)).toEqual(saved);
    expect(store.getItem(kMirrorKey)).toBe(JSON.stringify(readLocalMirrors(), null, 2));
  });

  it('lists a record as soon as it is added, before its save', () => {
    const later: (() => void)[] = [];
    const deferred = new MirrorStore(async (records) => pushed.push(records), (save) => later.push(save));
    mirrors.add(record(1));
    deferred.add(record(3, 'first'));
    deferred.add(record(2));
    deferred.add(record(3, 'again'));
    expect(readLocalMirrors().map((r) => r.taskId)).toEqual(['run-1']);
    expect(deferred.list().map((r) => [r.taskId, r.artifact.responsePreview])).toEqual([
      ['run-3', 'again'],
      ['run-2', 'ok'],
      ['run-1', 'ok'],
    ]);
    expect(deferred.list('agent:gpt-run-2').map((r) => r.taskId)).toEqual(['run-2']);
  });

  it('pushes what is waiting when the window goes', () => {
    const later: (() => void)[] = [];
    const deferred = new MirrorStore(async (records) => pushed.push(records), (save) => later.push(save));
    deferred.add(record(1));
    later[0]();
    deferred.flush();
    expect(pushed.map((list) => list.map((r) => r.taskId))).toEqual([['run-1']]);
    for (let i = 1; i < later.length; i += 1) later[i]();
    expect(pushed).toHaveLength(1);
  });

  it.each([
    ['alone in the store', 0],
    ["beside a long session's tabs", 150_000],
  ])('never builds a list longer than local storage is likely to hold, %s: one write', (_, others) => {
    const later: (() => void)[] = [];
    const deferred = new MirrorStore(async (records) => pushed.push(records), (save) => later.push(save));
    store.capacity = kQuotaGuessChars;
    if (others > 0) store.setItem('zadoruza.tabs', 't'.repeat(others - 'zadoruza.tabs'.length));
    const big = Array.from({ length: 200 }, (_, i) => record(i, 'z'.repeat(9_000)));
    for (const r of big) deferred.add(r);
    const writes = store.writes;
    later[0]();
    later[1]();
    later[2]();
    expect(store.writes - writes).toBe(1);
    const kept = readLocalMirrors().length;
    const used = (text: string) => kMirrorKey.length + text.length + others;
    expect(used(store.getItem(kMirrorKey)!)).toBeLessThanOrEqual(kQuotaGuessChars);
    expect(used(JSON.stringify([...big].reverse().slice(0, kept + 1), null, 2))).toBeGreaterThan(kQuotaGuessChars);
    later[3]();
    expect(pushed.at(-1)).toHaveLength(200);
  });
});
