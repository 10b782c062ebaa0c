// The bridge outside the desktop shell: the streamed chat of a local runtime, the runId check,
// aborts, and the companion service's answers and failures.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { chatPiece, NdjsonLines, parseLine } from '../src/bridge/ndjson';
import { MemoryStore } from './memoryStore';

const enc = (s: string) => new TextEncoder().encode(s);

describe('newline-delimited JSON', () => {
  it.each([
    ['one line in one piece', ['{"a":1}\n'], ['{"a":1}']],
    ['a line cut in the middle of its JSON', ['{"message":{"con', 'tent":"hi"}}\n'], ['{"message":{"content":"hi"}}']],
    ['two lines cut across three pieces', ['{"a":', '1}\n{"b"', ':2}\n'], ['{"a":1}', '{"b":2}']],
    ['blank lines dropped', ['\n\n{"a":1}\n  \n'], ['{"a":1}']],
    ['a last line without line feed', ['{"a":1}\n{"b":2}'], ['{"a":1}', '{"b":2}']],
  ])('%s', (_name, pieces, expected) => {
    const lines = new NdjsonLines();
    const got = pieces.flatMap((p) => lines.push(enc(p)));
    expect([...got, ...lines.end()]).toEqual(expected);
  });

  it('keeps a character whose bytes are split across pieces', () => {
    const bytes = enc('{"message":{"content":"é✓"}}\n');
    const lines = new NdjsonLines();
    const got = [...lines.push(bytes.slice(0, 25)), ...lines.push(bytes.slice(25, 27)), ...lines.push(bytes.slice(27))];
    expect(chatPiece(parseLine(got[0]))?.content).toBe('é✓');
  });

  it.each([
    ['{"message":{"content":"x"},"done":false}', { content: 'x', done: false }],
    ['{"done":true}', { content: '', done: true }],
    ['{"error":"model busy"}', { content: '', error: 'model busy', done: false }],
    ['not json', null],
    ['[1,2]', null],
  ])('reads %s', (line, expected) => expect(chatPiece(parseLine(line))).toEqual(expected));
});

// ---- browser runs, with window, storage and fetch stood in for

interface Seen {
  event: string;
  payload: Record<string, unknown>;
}

function ndjsonResponse(pieces: string[], status = 200): Response {
  const stream = new ReadableStream<Uint8Array>({
    start(controller) {
      for (const p of pieces) controller.enqueue(enc(p));
      controller.close();
    },
  });
  return new Response(stream, { status, headers: { 'Content-Type': 'application/x-ndjson' } });
}

async function loadFallback(mode: string | null) {
  vi.resetModules();
  const store = new MemoryStore();
  if (mode) store.setItem('velto.webExecMode', mode);
  store.setItem('velto_ollama_base', 'http://127.0.0.1:9/');
  const target = new EventTarget() as EventTarget & Record<string, unknown>;
  target.open = vi.fn();
  vi.stubGlobal('window', target);
  vi.stubGlobal('localStorage', store);
  vi.stubGlobal('location', { origin: 'http://192.168.1.5:7420' });
  vi.stubGlobal('navigator', {});
  vi.spyOn(console, 'info').mockImplementation(() => undefined);
  const seen: Seen[] = [];
  for (const event of ['agent-status', 'agent-token', 'agent-done']) {
    target.addEventListener(`__velto_web_event__:${event}`, (e) => seen.push({ event, payload: (e as CustomEvent).detail.payload }));
  }
  const module = await import('../src/bridge/fallback');
  const done = () => seen.find((s) => s.event === 'agent-done');
  const settled = () => vi.waitFor(() => expect(done()).toBeTruthy(), { timeout: 20_000 });
  return { module, seen, target, done, settled };
}

const runArgs = (runId = 'r-1') => ({ args: { id: 'quarnex-run-1', runId: ` ${runId} `, model: 'tiny', prompt: 'Say hi', systemPrompt: 'Be brief.', history: [{ role: 'assistant', content: 'earlier' }] } });

describe('agent runs outside the shell', () => {
  beforeEach(() => vi.useRealTimers());
  afterEach(() => vi.unstubAllGlobals());

  it.each([[''], ['   ']])('refuses a blank runId (%j) before any event', async (runId) => {
    const { module, seen } = await loadFallback('full-local');
    const fetch = vi.fn();
    vi.stubGlobal('fetch', fetch);
    await expect(module.fallbackInvoke('run_agent', { args: { id: 'a', runId } })).rejects.toBe('run_agent requires a non-empty runId.');
    await new Promise((r) => setTimeout(r, 10));
    expect(seen).toEqual([]);
    expect(fetch).not.toHaveBeenCalled();
  });

  it('streams a local runtime chat split across pieces and ends with the receipt', async () => {
    const { module, seen, settled } = await loadFallback('full-local');
    const fetch = vi.fn(async () => ndjsonResponse(['{"message":{"content":"Hel', 'lo"}}\n{"message":{"content":" there"}}\n{"done"', ':true}\n']));
    vi.stubGlobal('fetch', fetch);
    await expect(module.fallbackInvoke('run_agent', runArgs())).resolves.toBeNull();
    await settled();
    const [url, init] = fetch.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe('http://127.0.0.1:9/api/chat');
    expect(JSON.parse(String(init.body))).toEqual({
      model: 'tiny',
      messages: [
        { role: 'system', content: 'Be brief.' },
        { role: 'assistant', content: 'earlier' },
        { role: 'user', content: 'Say hi' },
      ],
      stream: true,
      options: { temperature: 0.15 },
    });
    expect(seen.filter((s) => s.event === 'agent-token').map((s) => s.payload.token)).toEqual(['Hello', ' there']);
    expect(seen.at(-1)).toEqual({
      event: 'agent-done',
      payload: { id: 'quarnex-run-1', runId: 'r-1', response: 'Hello there', aborted: false, selfReportedProviderId: 'ollama', selfReportedModel: 'tiny' },
    });
  });

  it.each([
    ['sandboxed mode', null, async () => ndjsonResponse([]), /^full-local mode is off; enable it to reach the local Ollama fleet/],
    ['a runtime that is down', 'full-local', async () => Promise.reject(new TypeError('Failed to fetch')), /^Cannot reach Ollama at http:\/\/127\.0\.0\.1:9\. .*OLLAMA_ORIGINS=http:\/\/192\.168\.1\.5:7420 \(or \* for any origin\)/],
    ['a missing model', 'full-local', async () => new Response('no', { status: 404 }), /^Model "tiny" not found in Ollama\. Pull it first: ollama pull tiny$/],
    ['a server error', 'full-local', async () => new Response('x'.repeat(300), { status: 500 }), new RegExp(`^Ollama returned HTTP 500: ${'x'.repeat(200)}$`)],
    ['an error line', 'full-local', async () => ndjsonResponse(['{"error":"out of memory"}\n{"message":{"content":"lost"}}\n']), /^Ollama error: out of memory$/],
  ])('reports %s and ends with an empty receipt', async (_name, mode, answer, message) => {
    const { module, seen, settled, done } = await loadFallback(mode);
    vi.stubGlobal('fetch', vi.fn(answer));
    await module.fallbackInvoke('run_agent', runArgs());
    await settled();
    const error = seen.find((s) => s.event === 'agent-status' && s.payload.status === 'error');
    expect(String(error?.payload.detail)).toMatch(message);
    expect(done()?.payload).toMatchObject({ id: 'quarnex-run-1', runId: 'r-1', response: '', aborted: false });
    expect(seen.some((s) => s.event === 'agent-token')).toBe(false);
  });

  it('skips lines that are garbage and keeps the answer of the others', async () => {
    const { module, settled, done } = await loadFallback('full-local');
    vi.stubGlobal('fetch', vi.fn(async () => ndjsonResponse(['<html>\n', '{"message":{"content":"ok"}}\n', '{{{\n'])));
    await module.fallbackInvoke('run_agent', runArgs());
    await settled();
    expect(done()?.payload.response).toBe('ok');
  });

  it('ends an aborted run with an empty receipt marked aborted', async () => {
    const { module, settled, done, seen } = await loadFallback('full-local');
    let started!: () => void;
    const streaming = new Promise<void>((r) => (started = r));
    vi.stubGlobal(
      'fetch',
      vi.fn(async (_url: string, init: RequestInit) => {
        const stream = new ReadableStream<Uint8Array>({
          start(controller) {
            controller.enqueue(enc('{"message":{"content":"part"}}\n'));
            init.signal?.addEventListener('abort', () => controller.error(new DOMException('aborted', 'AbortError')));
            started();
          },
        });
        return new Response(stream);
      }),
    );
    await module.fallbackInvoke('run_agent', runArgs());
    await streaming;
    await vi.waitFor(() => expect(seen.some((s) => s.event === 'agent-token')).toBe(true));
    await module.fallbackInvoke('cancel_agent', { id: 'quarnex-run-1' });
    await settled();
    expect(done()?.payload).toEqual({ id: 'quarnex-run-1', runId: 'r-1', response: '', aborted: true });
  });
});

describe('the companion service outside the shell', () => {
  afterEach(() => vi.unstubAllGlobals());

  it('posts a command and answers its JSON', async () => {
    const { module } = await loadFallback('full-local');
    const fetch = vi.fn(async () => new Response('{"ok":true}', { headers: { 'Content-Type': 'application/json' } }));
    vi.stubGlobal('fetch', fetch);
    await expect(module.companionCall('load_settings', {})).resolves.toEqual({ ok: true });
    expect((fetch.mock.calls[0] as unknown[])[0]).toBe('http://localhost:8799/cmd/load_settings');
  });

  it.each([
    ['sandboxed', null, async () => new Response('{}'), /^full-local mode is off; enable it to reach the local velto-services daemon/],
    ['unreachable', 'full-local', async () => Promise.reject(new TypeError('fetch failed: connection refused')), /^Cannot reach velto-services at http:\/\/localhost:8799 for command "save_settings"\./],
    ['refusing', 'full-local', async () => new Response('nope', { status: 503 }), /^velto-services: HTTP 503 for "save_settings": nope$/],
  ])('fails with a clear text when %s', async (_name, mode, answer, message) => {
    const { module } = await loadFallback(mode);
    vi.stubGlobal('fetch', vi.fn(answer));
    await expect(module.companionCall('save_settings', {})).rejects.toMatch(message);
    // The bridged form swallows it for the commands so marked.
    await expect(module.fallbackInvoke('save_settings', {})).resolves.toBeNull();
  });

  it('warns and answers nothing for a command that exists only in the desktop application', async () => {
    const { module } = await loadFallback('full-local');
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    await expect(module.fallbackInvoke('index_secondvelto', { a: 1 })).resolves.toBeNull();
    expect(String(warn.mock.calls[0][0])).toContain('index_secondvelto exists only in the Velto IDE desktop application');
    warn.mockRestore();
  });
});
