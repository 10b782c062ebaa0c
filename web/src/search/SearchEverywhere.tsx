// Search Everywhere: actions of the registry, providers of the catalog, retrieval nodes of
// the topology, and files of the workspace.
import { useEffect, useRef, useState } from 'preact/hooks';
import { paletteOpen, settingsTab } from '../app/uiState';
import { kProviderCards } from '../fabric/providerCards';
import { buildTopology } from '../fabric/topology';
import { viewSettings } from '../fabric/settingsSnapshot';
import { errorText, invoke } from '../bridge';
import { workspace } from '../dashboard/store';
import { openText } from '../editor/editorState';
import { allActions } from '../menus/actions';
import { toast } from '../toast/toast';
import { matchScore } from './score';

interface Result {
  group: 'Actions' | 'Providers' | 'RAG Nodes' | 'Files';
  label: string;
  hint: string;
  run(): void;
}

async function openPath(path: string, name: string): Promise<void> {
  try {
    openText(name, await invoke<string>('read_text_file', { path }));
  } catch (e) {
    toast(`Couldn't read ${name} as text.`, 'err');
    console.warn(errorText(e));
  }
}

function actionResults(query: string): Result[] {
  return allActions()
    .filter((a) => a.run)
    .map((a) => ({ a, s: matchScore(query, a.label) }))
    .filter(({ s }) => s > 0)
    .sort((x, y) => y.s - x.s)
    .slice(0, 8)
    .map(({ a }) => ({ group: 'Actions', label: a.label, hint: a.id, run: a.run! }));
}

function best<T>(items: T[], score: (item: T) => number, limit: number): T[] {
  return items
    .map((item) => ({ item, s: score(item) }))
    .filter(({ s }) => s > 0)
    .sort((x, y) => y.s - x.s)
    .slice(0, limit)
    .map(({ item }) => item);
}

function providerResults(query: string): Result[] {
  const score = (c: (typeof kProviderCards)[number]) => Math.max(matchScore(query, c.name), matchScore(query, c.category), matchScore(query, c.id));
  return best(kProviderCards, score, 6).map((c) => ({ group: 'Providers', label: c.name, hint: c.category, run: () => (settingsTab.value = 'providers') }));
}

function nodeResults(query: string): Result[] {
  const s = viewSettings.value;
  const nodes = buildTopology(kProviderCards.slice(0, 18), { persistenceMode: s.ragPersistenceMode, autoCreateNodes: s.ragAutoCreateNodes, crossoverMode: s.ragCrossoverMode, nodeBudget: s.ragNodeBudget }, '');
  return best(nodes, (n) => Math.max(matchScore(query, n.label), matchScore(query, n.id)), 6).map((n) => ({
    group: 'RAG Nodes',
    label: n.label,
    hint: n.id,
    run: () => toast(`RAG node: ${n.id}`),
  }));
}

interface PathHit {
  path: string;
  relative?: string;
  snippet?: string;
}

export function SearchEverywhere() {
  const [query, setQuery] = useState('');
  const [results, setResults] = useState<Result[]>([]);
  const [cursor, setCursor] = useState(0);
  const box = useRef<HTMLInputElement>(null);
  const open = paletteOpen.value;

  useEffect(() => {
    if (open) {
      setQuery('');
      setTimeout(() => box.current?.focus(), 0);
    }
  }, [open]);

  useEffect(() => {
    if (!open) return;
    let live = true;
    const timer = setTimeout(async () => {
      const found = [...actionResults(query), ...providerResults(query), ...nodeResults(query)];
      setResults(found);
      setCursor(0);
      const root = workspace.value.trim();
      if (query.length < 2 || !root) return;
      try {
        const answer = await invoke<{ results?: PathHit[] }>('path_search', { root, query, k: 8, includeContent: false, kind: 'all' });
        if (!live) return;
        const files: Result[] = (answer?.results ?? []).map((hit) => {
          const name = hit.relative || hit.path;
          return { group: 'Files', label: name, hint: String(hit.snippet ?? '').slice(0, 80), run: () => void openPath(hit.path, name.split('/').pop() ?? name) };
        });
        setResults([...found, ...files]);
      } catch {
        /* no files for this query */
      }
    }, 120);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [query, open]);

  if (!open) return null;
  const close = () => (paletteOpen.value = false);
  const choose = (r: Result | undefined) => {
    if (!r) return;
    close();
    r.run();
  };
  let lastGroup = '';
  return (
    <div class="overlay overlay-top" onClick={close}>
      <div class="palette" onClick={(e) => e.stopPropagation()}>
        <input
          ref={box}
          class="palette-box"
          placeholder="Search actions, files, providers, RAG nodes…"
          value={query}
          onInput={(e) => setQuery((e.target as HTMLInputElement).value)}
          onKeyDown={(e) => {
            if (e.key === 'Escape') close();
            else if (e.key === 'ArrowDown') setCursor(Math.min(results.length - 1, cursor + 1));
            else if (e.key === 'ArrowUp') setCursor(Math.max(0, cursor - 1));
            else if (e.key === 'Enter') choose(results[cursor]);
          }}
        />
        <div class="palette-results">
          {results.length === 0 && <div class="muted palette-empty">No results — try a different query.</div>}
          {results.map((r, i) => {
            const head = r.group !== lastGroup ? <div class="palette-group">{r.group}</div> : null;
            lastGroup = r.group;
            return (
              <div key={`${r.group}:${r.label}:${i}`}>
                {head}
                <button class={`palette-item${i === cursor ? ' active' : ''}`} onMouseEnter={() => setCursor(i)} onClick={() => choose(r)}>
                  <span>{r.label}</span>
                  <span class="muted">{r.hint}</span>
                </button>
              </div>
            );
          })}
        </div>
      </div>
    </div>
  );
}

export { openPath };
