// The fennix worker pane: tasks of the file-drop bridge, sent with JSON arguments and an
// optional grounded prompt. The bridge password is typed each time and never stored.
import { useState } from 'preact/hooks';
import { errorText, invoke } from '../bridge';
import { workspace } from '../dashboard/store';
import { kArgsNotObject, maskedRequest, parseArgs, statusMeta, submitMeta, withGroundedPrompt } from './fennix';

export function FennixPane() {
  const [baseDir, setBaseDir] = useState('');
  const [requester, setRequester] = useState('fennix');
  const [password, setPassword] = useState('');
  const [task, setTask] = useState('');
  const [tasks, setTasks] = useState<string[] | null>(null);
  const [args, setArgs] = useState('{}');
  const [prompt, setPrompt] = useState('');
  const [meta, setMeta] = useState('');
  const [log, setLog] = useState<string[]>([]);
  const [busy, setBusy] = useState(false);

  const note = (line: string) => setLog((old) => [...old.slice(-40), line]);

  const refresh = async () => {
    try {
      const { meta, tasks } = statusMeta(await invoke('fennix_bridge_status', { baseDir: baseDir.trim() || null }));
      setMeta(meta);
      setTasks(tasks);
    } catch (e) {
      setMeta(errorText(e));
    }
  };

  const send = async () => {
    if (busy) return;
    const parsed = parseArgs(args);
    if (!parsed) {
      setMeta(kArgsNotObject);
      return;
    }
    const request = {
      args: { task, args: parsed, requesterId: requester.trim() || 'fennix', password, baseDir: baseDir.trim() || null, timeoutMs: 90000 },
    };
    setBusy(true);
    setMeta('waiting for Fennix worker...');
    note(maskedRequest(request));
    try {
      const answer = await invoke('fennix_submit', request);
      setMeta(submitMeta(answer));
      note(JSON.stringify(answer, null, 2));
    } catch (e) {
      setMeta(errorText(e));
      note(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  const ground = async () => {
    const parsed = parseArgs(args);
    if (!parsed) return setMeta(kArgsNotObject);
    if (!prompt.trim()) return;
    setBusy(true);
    try {
      const answer = await invoke<{ prompt?: string }>('rag_preflight', {
        prompt,
        workspace: workspace.value,
        topK: 5,
        includeSecondVelto: true,
        includeCode: true,
        ragNodeId: null,
        ragPolicy: null,
      });
      setArgs(JSON.stringify(withGroundedPrompt(parsed, String(answer?.prompt ?? prompt)), null, 2));
      setMeta('llama.cpp RAG args');
    } catch (e) {
      setMeta(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div class="fennix" data-testid="fennix-pane">
      <div class="form-row">
        <input class="field grow" placeholder="Bridge folder (default ~/Fennix)" value={baseDir} disabled={busy} onInput={(e) => setBaseDir((e.target as HTMLInputElement).value)} />
        <button class="btn btn-small" disabled={busy} onClick={() => void refresh()} data-testid="fennix-refresh">
          Refresh
        </button>
      </div>
      <div class="form-row">
        <input class="field" placeholder="requester id" value={requester} disabled={busy} onInput={(e) => setRequester((e.target as HTMLInputElement).value)} />
        <input class="field grow" type="password" placeholder="bridge password" autocomplete="off" value={password} disabled={busy} onInput={(e) => setPassword((e.target as HTMLInputElement).value)} />
      </div>
      <div class="chips">
        {tasks?.length === 0 && <span class="muted">(no bridge tasks found)</span>}
        {tasks?.map((t) => (
          <button class={`chip${t === task ? ' chosen' : ''}`} key={t} disabled={busy} onClick={() => (setTask(t), setArgs('{}'))}>
            {t}
          </button>
        ))}
      </div>
      <input class="field" placeholder="task" value={task} disabled={busy} onInput={(e) => setTask((e.target as HTMLInputElement).value)} data-testid="fennix-task" />
      <textarea
        class="field mono"
        rows={4}
        value={args}
        disabled={busy}
        data-testid="fennix-args"
        onInput={(e) => setArgs((e.target as HTMLTextAreaElement).value)}
        onKeyDown={(e) => e.ctrlKey && e.key === 'Enter' && (e.preventDefault(), void send())}
      />
      <div class="form-row">
        <input class="field grow" placeholder="prompt to ground" value={prompt} disabled={busy} onInput={(e) => setPrompt((e.target as HTMLInputElement).value)} />
        <button class="btn btn-small" disabled={busy} onClick={() => void ground()}>
          Ground
        </button>
        <button class="btn btn-small btn-primary" disabled={busy} onClick={() => void send()} data-testid="fennix-send">
          Send
        </button>
      </div>
      <div class="muted small" data-testid="fennix-meta">
        {meta}
      </div>
      <pre class="log" data-testid="fennix-log">
        {log.join('\n')}
      </pre>
    </div>
  );
}
