// The Path Search & Scout pane: deterministic searches of the workspace by name and content,
// a scout task for the task fabric, and keys to open, copy or reveal a hit.
import { useState } from 'preact/hooks';
import { errorText, invoke } from '../bridge';
import { workspace } from '../dashboard/store';
import { openTextAtLine } from '../editor/editorState';
import { enqueueTask, queuedId, recordEngineEvent } from '../fabric/fabricCommands';
import { toast } from '../toast/toast';
import { kKinds, metaLine, PathHit, placeholderFor, readAnswer, scoutTask, searchRuns } from './pathSearch';

async function openHit(hit: PathHit): Promise<void> {
  const name = hit.path.split(/[\\/]/).pop() ?? hit.path;
  try {
    openTextAtLine(name, await invoke<string>('read_text_file', { path: hit.path }), hit.line ?? 1);
  } catch (e) {
    toast(`Couldn't read ${name} as text.`, 'err');
    console.warn(errorText(e));
  }
}

async function reveal(hit: PathHit): Promise<void> {
  try {
    toast(String(await invoke<string>('reveal_path', { path: hit.path })));
  } catch (e) {
    toast(errorText(e), 'err');
  }
}

export function PathSearchPane() {
  const [root, setRoot] = useState(() => workspace.value);
  const [query, setQuery] = useState('');
  const [kind, setKind] = useState('all');
  const [content, setContent] = useState(false);
  const [meta, setMeta] = useState('Python deterministic search');
  const [hits, setHits] = useState<PathHit[] | null>(null);
  const [cursor, setCursor] = useState(0);
  const [busy, setBusy] = useState(false);

  const search = async () => {
    if (busy || !searchRuns(root, query, kind)) return;
    setBusy(true);
    setMeta('Querying Python service index...');
    const meta = { root, includeContent: content, kind };
    try {
      const answer = readAnswer(await invoke('path_search', { root, query, k: 40, includeContent: content, kind }));
      setHits(answer.results);
      setCursor(0);
      setMeta(metaLine(answer, kind));
      recordEngineEvent({
        engineId: 'local-search-scout',
        outcome: answer.error ? 'failure' : 'success',
        useCase: `path search: ${query}`,
        stage: 'search-scout',
        meta: { ...meta, count: answer.results.length, ...(answer.error ? { error: answer.error } : answer.warning ? { warning: answer.warning } : {}) },
      });
    } catch (e) {
      setHits([]);
      setMeta(errorText(e));
      recordEngineEvent({ engineId: 'local-search-scout', outcome: 'failure', useCase: `path search: ${query}`, stage: 'search-scout', meta: { ...meta, count: 0, error: errorText(e) } });
    } finally {
      setBusy(false);
    }
  };

  const scout = async () => {
    if (!root.trim()) return;
    try {
      const id = queuedId(await enqueueTask(scoutTask(root, query, kind, content, new Date().toISOString())));
      setMeta(`Queued ${id} for a local search scout worker.`);
      toast(`Queued local scout task ${id}.`);
    } catch (e) {
      setMeta(errorText(e));
      toast(errorText(e), 'err');
    }
  };

  const onKey = (e: KeyboardEvent) => {
    if (!hits || hits.length === 0) return;
    const hit = hits[cursor];
    if (e.key === 'ArrowDown') setCursor(Math.min(hits.length - 1, cursor + 1));
    else if (e.key === 'ArrowUp') setCursor(Math.max(0, cursor - 1));
    else if (e.key === 'Enter') void openHit(hit);
    else if (e.key.toLowerCase() === 'c') {
      navigator.clipboard?.writeText(hit.path).then(() => toast('Copied path.'), (err) => toast(errorText(err), 'err'));
    } else if (e.key.toLowerCase() === 'r') void reveal(hit);
    else return;
    e.preventDefault();
  };

  return (
    <div class="path-search" data-testid="path-search">
      <div class="form-row">
        <input class="field grow" placeholder="Root folder" value={root} onInput={(e) => setRoot((e.target as HTMLInputElement).value)} data-testid="ps-root" />
        <select class="field" value={kind} onChange={(e) => setKind((e.target as HTMLSelectElement).value)} data-testid="ps-kind">
          {kKinds.map(([id, label]) => (
            <option value={id} key={id}>
              {label}
            </option>
          ))}
        </select>
      </div>
      <div class="form-row">
        <input
          class="field grow"
          placeholder={placeholderFor(kind)}
          value={query}
          data-testid="ps-query"
          onInput={(e) => setQuery((e.target as HTMLInputElement).value)}
          onKeyDown={(e) => e.key === 'Enter' && void search()}
        />
        <label class="check">
          <input type="checkbox" checked={content} onChange={(e) => setContent((e.target as HTMLInputElement).checked)} /> content
        </label>
        <button class="btn btn-small btn-primary" disabled={busy} onClick={() => void search()} data-testid="ps-search">
          Search
        </button>
        <button class="btn btn-small" onClick={() => void scout()}>
          Queue Scout
        </button>
      </div>
      <div class="muted small" data-testid="ps-meta">
        {meta}
      </div>
      <div class="result-list" tabIndex={0} onKeyDown={onKey} data-testid="ps-results">
        {hits?.length === 0 && <div class="muted">No results.</div>}
        {hits?.map((hit, i) => (
          <div
            key={`${hit.path}:${hit.line}:${i}`}
            class={`result-item${i === cursor ? ' active' : ''}`}
            data-testid="ps-hit"
            onClick={() => setCursor(i)}
            onDblClick={() => void reveal(hit)}
          >
            <div class="ellipsis">
              {hit.relative}
              {hit.line !== null && <span class="muted">:{hit.line}</span>}
            </div>
            {hit.snippet && <div class="muted small ellipsis">{hit.snippet}</div>}
          </div>
        ))}
      </div>
    </div>
  );
}
