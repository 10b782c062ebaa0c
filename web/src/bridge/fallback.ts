// The bridged commands outside the desktop shell: the page served over the LAN to a plain
// browser. Agent runs go to the in-browser model library when the browser has WebGPU, else to
// a local runtime's streamed chat on this device (full-local mode); a few commands go to the
// companion service of this device; links open in a new tab; the rest warn and do nothing.
import { chatPiece, NdjsonLines, parseLine } from './ndjson';
import { engineFor, hasWebGpu, kNoWebGpu, WebLlmUnavailable } from './webllm';

export const kRunIdRequired = 'run_agent requires a non-empty runId.';
export const kReceiptRunIdRequired = 'runId is required for every agent completion receipt.';
export const kModeKey = 'velto.webExecMode';
export const kOllamaBaseKey = 'velto_ollama_base';
export const kServicesBaseKey = 'velto_services_base';

/** Outside the shell an event travels as a window event of this name with {payload}. */
export const browserEventName = (event: string): string => `__velto_web_event__:${event}`;

export const FULL_LOCAL_WARNING =
  'Full-local mode lets this page send prompts and commands to programs on this device (a local model runtime on its loopback port and the velto-services daemon). Enable it only on a device you trust, then reload the page.';

interface FallbackWindow {
  __VELTO_OLLAMA_BASE__?: string;
  __VELTO_SERVICES_BASE__?: string;
  __VELTO_ABORT_CONTROLLERS__?: Map<string, AbortController>;
  enableFullLocalMode?: (on: boolean) => string;
  FULL_LOCAL_WARNING?: string;
}

const win = (): Window & FallbackWindow => window as Window & FallbackWindow;

function stored(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

/** Read once, when the module loads: changing the mode needs a reload. */
const mode: 'full-local' | 'sandboxed' = typeof window !== 'undefined' && stored(kModeKey) === 'full-local' ? 'full-local' : 'sandboxed';

export const isFullLocal = (): boolean => mode === 'full-local';

const base = (property: string | undefined, key: string, fallback: string): string =>
  (property && property.trim()) || (stored(key) ?? '').trim() || fallback;

export const ollamaBase = (): string => base(win().__VELTO_OLLAMA_BASE__, kOllamaBaseKey, 'http://localhost:11434').replace(/\/+$/, '');
export const servicesBase = (): string => base(win().__VELTO_SERVICES_BASE__, kServicesBaseKey, 'http://localhost:8799').replace(/\/+$/, '');

export function fullLocalOff(target: string): string {
  return `full-local mode is off; enable it to reach ${target} — see FULL_LOCAL_WARNING. (Default is the in-tab sandbox: Pyodide/WASM + WebLLM. Call enableFullLocalMode(true) after showing the warning and getting consent.)`;
}

function abortRegistry(): Map<string, AbortController> {
  const w = win();
  if (!w.__VELTO_ABORT_CONTROLLERS__) w.__VELTO_ABORT_CONTROLLERS__ = new Map();
  return w.__VELTO_ABORT_CONTROLLERS__;
}

export function dispatchBrowserEvent(event: string, payload: unknown): void {
  window.dispatchEvent(new CustomEvent(browserEventName(event), { detail: { payload } }));
}

const errorMessage = (e: unknown): string => (e instanceof Error ? e.message : typeof e === 'string' ? e : String(e));

function isNetworkFailure(e: unknown): boolean {
  if (!(e instanceof TypeError)) return false;
  const text = e.message.toLowerCase();
  return ['failed to fetch', 'networkerror', 'load failed', 'connection refused'].some((t) => text.includes(t));
}

// ---- the companion service

/** Posts a command to the companion service of this device; rejects with a text. */
export async function companionCall(name: string, args: unknown): Promise<unknown> {
  if (!isFullLocal()) throw fullLocalOff('the local velto-services daemon');
  const at = servicesBase();
  let response: Response;
  try {
    response = await fetch(`${at}/cmd/${encodeURIComponent(name)}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(args ?? {}),
    });
  } catch (e) {
    if (isNetworkFailure(e)) {
      throw `Cannot reach velto-services at ${at} for command "${name}". Start the local velto-services daemon or set window.__VELTO_SERVICES_BASE__ to the correct URL before running agents.`;
    }
    throw errorMessage(e);
  }
  if (!response.ok) {
    const body = await response.text().catch(() => '');
    throw `velto-services: HTTP ${response.status} for "${name}"${body ? `: ${body.slice(0, 200)}` : ''}`;
  }
  if ((response.headers.get('content-type') ?? '').includes('application/json')) return response.json();
  return response.text();
}

// ---- agent runs

interface RunArgs {
  id: string;
  runId: string;
  model: string;
  provider: string;
  systemPrompt: string;
  prompt: string;
  history: { role: string; content: string }[];
  temperature: number;
}

function readRun(raw: Record<string, unknown>): RunArgs {
  const text = (v: unknown) => (typeof v === 'string' ? v : '');
  const history = Array.isArray(raw.history)
    ? raw.history
        .filter((t): t is Record<string, unknown> => typeof t === 'object' && t !== null)
        .map((t) => ({ role: text(t.role), content: text(t.content) }))
    : [];
  return {
    id: text(raw.id),
    runId: text(raw.runId).trim(),
    model: text(raw.model),
    provider: text(raw.provider) || 'ollama',
    systemPrompt: text(raw.systemPrompt),
    prompt: text(raw.prompt),
    history,
    temperature: typeof raw.temperature === 'number' && Number.isFinite(raw.temperature) ? raw.temperature : 0.15,
  };
}

function messagesOf(run: RunArgs): { role: string; content: string }[] {
  return [
    ...(run.systemPrompt ? [{ role: 'system', content: run.systemPrompt }] : []),
    ...run.history,
    { role: 'user', content: run.prompt },
  ];
}

function receipt(run: RunArgs, response: string, aborted: boolean, provider?: string): void {
  if (!run.runId) throw new Error(kReceiptRunIdRequired);
  const payload: Record<string, unknown> = { id: run.id, runId: run.runId, response, aborted };
  if (provider) {
    payload.selfReportedProviderId = provider;
    payload.selfReportedModel = run.model;
  }
  dispatchBrowserEvent('agent-done', payload);
}

const status = (id: string, state: string, detail: string) => dispatchBrowserEvent('agent-status', { id, status: state, detail });

/** The in-browser engine; false when it is unavailable and the run should go elsewhere. */
async function runInBrowser(run: RunArgs): Promise<boolean> {
  if (!(await hasWebGpu())) {
    console.info(kNoWebGpu);
    return false;
  }
  try {
    status(run.id, 'streaming', '');
    const engine = await engineFor(run.model, (text) => status(run.id, 'loading', text));
    const chunks = await engine.chat.completions.create({
      messages: messagesOf(run) as never,
      stream: true,
      temperature: run.temperature,
    });
    let answer = '';
    for await (const chunk of chunks) {
      const piece = chunk.choices[0]?.delta?.content ?? '';
      if (piece) {
        answer += piece;
        dispatchBrowserEvent('agent-token', { id: run.id, token: piece });
      }
    }
    receipt(run, answer, false, 'webllm');
  } catch (e) {
    if (e instanceof WebLlmUnavailable) {
      console.info(e.message);
      return false;
    }
    status(run.id, 'error', `WebLLM error: ${errorMessage(e)}`);
    receipt(run, '', false);
  }
  return true;
}

/** A local runtime's streamed chat (Ollama's "/api/chat", newline-delimited JSON). */
async function runOnLocalRuntime(run: RunArgs): Promise<void> {
  if (!isFullLocal()) {
    status(run.id, 'error', fullLocalOff('the local Ollama fleet'));
    receipt(run, '', false);
    return;
  }
  const at = ollamaBase();
  const controller = new AbortController();
  const registry = abortRegistry();
  registry.get(run.id)?.abort();
  registry.set(run.id, controller);
  status(run.id, 'streaming', '');
  let answer = '';
  try {
    let response: Response;
    try {
      response = await fetch(`${at}/api/chat`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ model: run.model, messages: messagesOf(run), stream: true, options: { temperature: run.temperature } }),
        signal: controller.signal,
      });
    } catch (e) {
      if (controller.signal.aborted) throw e;
      status(
        run.id,
        'error',
        `Cannot reach Ollama at ${at}. Make sure Ollama is running (ollama serve) and that it allows browser origins by setting the environment variable: OLLAMA_ORIGINS=${location.origin} (or * for any origin). Then reload the page.`,
      );
      receipt(run, '', false);
      return;
    }
    if (response.status === 404) {
      status(run.id, 'error', `Model "${run.model}" not found in Ollama. Pull it first: ollama pull ${run.model}`);
      receipt(run, '', false);
      return;
    }
    if (!response.ok) {
      const body = await response.text().catch(() => '');
      status(run.id, 'error', `Ollama returned HTTP ${response.status}${body ? `: ${body.slice(0, 200)}` : ''}`);
      receipt(run, '', false);
      return;
    }
    const lines = new NdjsonLines();
    const take = (found: string[]) => {
      for (const line of found) {
        const piece = chatPiece(parseLine(line));
        if (!piece) continue;
        if (piece.error !== undefined) {
          status(run.id, 'error', `Ollama error: ${piece.error}`);
          return;
        }
        if (piece.content) {
          answer += piece.content;
          dispatchBrowserEvent('agent-token', { id: run.id, token: piece.content });
        }
      }
    };
    if (response.body) {
      const reader = response.body.getReader();
      for (;;) {
        const { value, done } = await reader.read();
        if (done) break;
        if (value) take(lines.push(value));
      }
    } else {
      take(lines.push(await response.text()));
    }
    take(lines.end());
    receipt(run, answer, false, 'ollama');
  } catch (e) {
    if (controller.signal.aborted) receipt(run, '', true);
    else {
      status(run.id, 'error', errorMessage(e));
      receipt(run, '', false);
    }
  } finally {
    if (registry.get(run.id) === controller) registry.delete(run.id);
  }
}

async function browserRun(run: RunArgs): Promise<void> {
  if (await runInBrowser(run)) return;
  await runOnLocalRuntime(run);
}

/** "run_agent" outside the shell: the runId is checked before anything else happens. */
export function startBrowserRun(args: Record<string, unknown>): Promise<null> {
  const raw = (typeof args.args === 'object' && args.args !== null ? args.args : args) as Record<string, unknown>;
  const run = readRun(raw);
  if (!run.runId) return Promise.reject(kRunIdRequired);
  void browserRun(run).catch((e) => console.error('browser run failed:', errorMessage(e)));
  return Promise.resolve(null);
}

export function cancelBrowserRun(id: string): void {
  const registry = abortRegistry();
  registry.get(id)?.abort();
  registry.delete(id);
}

export function cancelAllBrowserRuns(): void {
  const registry = abortRegistry();
  for (const controller of registry.values()) controller.abort();
  registry.clear();
}

// ---- the bridged invoke outside the shell

const kCompanionAnswered = new Set([
  'work_package_artifact_mirrors_save',
  'cleanup_workspace',
  'create_workspace',
  'stop_lan_server',
  'save_settings',
  'load_settings',
  'save_provider_secret',
  'delete_provider_secret',
  'provider_secret_status',
]);

export async function fallbackInvoke(name: string, args: Record<string, unknown>): Promise<unknown> {
  switch (name) {
    case 'run_agent':
      return startBrowserRun(args);
    case 'cancel_agent':
      cancelBrowserRun(typeof args.id === 'string' ? args.id : String(args.id ?? ''));
      return null;
    case 'cancel_all':
      cancelAllBrowserRuns();
      return null;
    case 'record_engine_event':
      companionCall(name, args).catch(() => undefined);
      return null;
    case 'open_external_url':
      window.open(String(args.url ?? ''), '_blank', 'noopener,noreferrer');
      return null;
  }
  if (name === 'claude_session_start' || name === 'claude_session_cancel' || kCompanionAnswered.has(name)) {
    try {
      return await companionCall(name, args);
    } catch {
      return null;
    }
  }
  console.warn(`${name} exists only in the Velto IDE desktop application; it was called with`, args);
  return null;
}

/** The page's console can switch the mode for the next load, after the warning. */
export function installConsoleHelpers(): void {
  const w = win();
  w.FULL_LOCAL_WARNING = FULL_LOCAL_WARNING;
  w.enableFullLocalMode = (on: boolean) => {
    try {
      localStorage.setItem(kModeKey, on ? 'full-local' : 'sandboxed');
    } catch {
      return 'This browser refused to store the mode.';
    }
    return `Web execution mode set to ${on ? 'full-local' : 'sandboxed'}; reload the page to use it.`;
  };
}
