// The adapters view: in place of the streams, a host with three adapters; switching unmounts
// the current one and mounts the next.
import { useEffect, useState } from 'preact/hooks';
import { bridgedInvoke, errorText, invoke } from '../bridge';
import { adaptersShown } from '../viewpanes/openViews';

interface Enclave {
  enclave_id?: string;
  active_agents?: number;
  mcp_tools_shared?: number;
  is_healthy?: boolean;
}

export const enclaveLine = (e: Enclave): string =>
  `${e.enclave_id ?? ''} - Agents: ${e.active_agents ?? 0}/50 - Shared MCPs: ${e.mcp_tools_shared ?? 0} - Healthy: ${e.is_healthy ?? false}`;

function Antigravity() {
  const [lines, setLines] = useState<string[]>([]);
  const [note, setNote] = useState('');
  const refresh = () =>
    invoke<Enclave[]>('get_enclave_status')
      .then((list) => setLines(Array.isArray(list) ? list.map(enclaveLine) : []))
      .catch((e) => setNote(errorText(e)));
  useEffect(() => void refresh(), []);
  const spawn = async () => {
    try {
      await invoke('create_enclave', { enclaveId: `enclave-${Date.now()}`, maxMemoryMb: 2048 });
      setNote('');
      await refresh();
    } catch (e) {
      setNote(errorText(e));
    }
  };
  return (
    <div class="adapter">
      <button class="btn btn-primary" onClick={() => void spawn()}>
        Spawn Secure Enclave
      </button>
      <pre class="log">{lines.length === 0 ? 'No active enclaves.' : lines.join('\n')}</pre>
      {note && <div class="muted small">{note}</div>}
    </div>
  );
}

function FennixExec() {
  const [prompt, setPrompt] = useState('');
  const [log, setLog] = useState<string[]>([]);
  const submit = async () => {
    setLog((l) => [...l, `[Fennix] Submitting: ${prompt}`]);
    try {
      // The adapter's run carries no runId: no panel follows it and no record is kept.
      await bridgedInvoke('run_agent', {
        args: {
          id: `fennix-${Date.now()}`,
          name: 'FennixWorker',
          model: 'gemini-1.5-pro',
          systemPrompt: 'You are Fennix Exec.',
          prompt,
          useSecondVelto: false,
          temperature: 0.7,
          numCtx: 32000,
          topK: 40,
          provider: 'gemini',
        },
      });
      setLog((l) => [...l, '[Fennix] Scaffold task enqueued to shared pool.']);
    } catch (e) {
      setLog((l) => [...l, `[Fennix Error] ${errorText(e)}`]);
    }
  };
  return (
    <div class="adapter">
      <textarea class="field" rows={4} value={prompt} onInput={(e) => setPrompt((e.target as HTMLTextAreaElement).value)} />
      <button class="btn btn-primary" onClick={() => void submit()}>
        Submit
      </button>
      <pre class="log">{log.join('\n')}</pre>
    </div>
  );
}

function Quarnex() {
  const [note, setNote] = useState('');
  const trigger = async () => {
    setNote('Indexing…');
    try {
      await invoke('index_secondvelto');
      setNote('Global index rebuilt.');
    } catch (e) {
      setNote(errorText(e));
    }
  };
  return (
    <div class="adapter">
      <p class="muted">Pipeline: workspace notes → SecondVelto index → recall blocks → local Quarnex conductor → priced plan.</p>
      <button class="btn btn-primary" onClick={() => void trigger()}>
        Trigger Global Index
      </button>
      {note && <div class="muted small">{note}</div>}
    </div>
  );
}

const kAdapters: [string, string, () => preact.JSX.Element][] = [
  ['antigravity', 'Antigravity (Security & Execution)', Antigravity],
  ['fennix', 'Fennix Exec (Generative UI)', FennixExec],
  ['quarnex', 'Quarnex (Core Logic & Pricing)', Quarnex],
];

export function AdaptersView() {
  const [chosen, setChosen] = useState('antigravity');
  const Adapter = kAdapters.find(([id]) => id === chosen)?.[2] ?? Antigravity;
  return (
    <div class="adapters-view" data-testid="adapters-view">
      <div class="form-row">
        <select class="field grow" value={chosen} onChange={(e) => setChosen((e.target as HTMLSelectElement).value)}>
          {kAdapters.map(([id, label]) => (
            <option value={id} key={id}>
              {label}
            </option>
          ))}
        </select>
        <button class="btn btn-small" onClick={() => (adaptersShown.value = false)}>
          Back to streams
        </button>
      </div>
      <Adapter key={chosen} />
    </div>
  );
}
