// The local runtimes under the backend choice of the General tab. The Ollama-style runtime is
// read with "quarnex_inventory" (this build has no separate Ollama inventory) and llama.cpp
// with "llamacpp_inventory"; Start and Stop show what the core answers.
import { useEffect, useState } from 'preact/hooks';
import { errorText, invoke } from '../bridge';
import { draft } from './fields';

interface Inventory {
  baseUrl?: string;
  reachable?: boolean;
  models?: unknown[];
  error?: string | null;
}

const modelName = (m: unknown): string => {
  if (typeof m === 'string') return m;
  if (typeof m === 'object' && m !== null) {
    const r = m as Record<string, unknown>;
    for (const k of ['name', 'model', 'id']) if (typeof r[k] === 'string') return r[k] as string;
  }
  return '';
};

/** The port at the end of a server URL; 11434 when there is none. */
export function serverPort(url: string | undefined): number {
  const match = /:(\d+)\/?$/.exec(url ?? '');
  return match ? Number(match[1]) : 11434;
}

export function ollamaRole(backend: string): string {
  return backend === 'ollama' ? 'forced fallback' : backend === 'llamacpp' ? 'standby fallback' : 'fallback after llama.cpp';
}

export function LocalRuntimes() {
  const [ollama, setOllama] = useState<Inventory | string | null>(null);
  const [llama, setLlama] = useState<Inventory | string | null>(null);
  const [action, setAction] = useState('');
  const refresh = () => {
    setOllama(null);
    setLlama(null);
    invoke<Inventory>('quarnex_inventory').then(setOllama, (e) => setOllama(errorText(e)));
    invoke<Inventory>('llamacpp_inventory').then(setLlama, (e) => setLlama(errorText(e)));
  };
  useEffect(refresh, []);
  const backend = String(draft.value.localInferenceBackend ?? 'quarnex');
  const llamaInv = typeof llama === 'object' && llama !== null ? llama : null;
  const port = serverPort(llamaInv?.baseUrl);
  const start = () => {
    setAction(`Launching llama.cpp profile: default (${backend === 'llamacpp' ? 'primary' : 'fallback'})...`);
    invoke<Record<string, unknown>>('start_llamacpp_profile', { profileId: 'default' }).then(
      (r) => setAction([r?.note, r?.message].filter((x) => typeof x === 'string').join(' | ') || 'started'),
      (e) => setAction(errorText(e)),
    );
  };
  const stop = () => {
    setAction(`Stopping managed llama.cpp profile on localhost:${port}...`);
    invoke<Record<string, unknown>>('stop_llamacpp_profile', { profileId: 'default' }).then(
      (r) => setAction(`${typeof r?.message === 'string' ? r.message : 'stopped'} (${llamaInv?.baseUrl ?? ''})`),
      (e) => setAction(errorText(e)),
    );
  };
  const models = (inv: Inventory) => (inv.models ?? []).map(modelName).filter((m) => m !== '');
  return (
    <div class="local-runtimes" data-testid="local-runtimes">
      <div class="runtime-card" data-testid="ollama-inventory">
        <b>Ollama</b> <span class="muted">({ollamaRole(backend)})</span>
        {ollama === null && <div class="muted">Checking…</div>}
        {typeof ollama === 'string' && <div class="notice notice-err">{ollama}</div>}
        {typeof ollama === 'object' && ollama !== null && (
          <>
            <div>{ollama.reachable ? 'Ollama API is reachable' : 'Ollama is not reachable; llama.cpp can still serve local fallback if warmed.'}</div>
            <ul class="runtime-models">
              {models(ollama)
                .slice(0, 18)
                .map((m) => (
                  <li key={m}>{m}</li>
                ))}
            </ul>
            {ollama.error && <div class="muted">{ollama.error}</div>}
          </>
        )}
      </div>
      <div class="runtime-card" data-testid="llamacpp-inventory">
        <b>llama.cpp</b>
        {llama === null && <div class="muted">Checking…</div>}
        {typeof llama === 'string' && <div class="notice notice-err">{llama}</div>}
        {llamaInv && (
          <>
            <div>{llamaInv.reachable ? 'llama.cpp server is reachable' : 'No launchable profile detected; configure LLAMA_CPP_BIN and LLAMA_CPP_MODELS or keep Ollama fallback enabled.'}</div>
            <ul class="runtime-models">
              {models(llamaInv).map((m) => (
                <li key={m}>{m}</li>
              ))}
            </ul>
            {llamaInv.error && <div class="muted">{llamaInv.error}</div>}
          </>
        )}
        <div class="row-actions">
          <button type="button" class="btn btn-small" data-testid="llamacpp-start" onClick={start}>
            Start
          </button>
          <button type="button" class="btn btn-small" data-testid="llamacpp-stop" onClick={stop}>
            Stop
          </button>
          <button type="button" class="btn btn-small" onClick={refresh}>
            Refresh
          </button>
        </div>
        {action && (
          <div class="muted" data-testid="llamacpp-action">
            {action}
          </div>
        )}
      </div>
    </div>
  );
}
