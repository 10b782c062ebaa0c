// The knowledge-index strip's state: the note index's status, index builds and their
// progress, the coder-model set-up, and the related notes of the editor's context.
import { signal } from '@preact/signals';
import { errorText, invoke, listen } from '../bridge';
import { workspace } from '../dashboard/store';
import { contextQuery, editorContext } from '../editor/editorState';

export type IndexBadge = { text: string; tone: 'ok' | 'warn' | 'muted'; detail: string };

export const indexBadge = signal<IndexBadge>({ text: '…', tone: 'muted', detail: '' });
export const indexResult = signal('');
export const coderBusy = signal(false);
export const progress = signal<{ pct: number; text: string } | null>(null);
export const watchNotes = signal(false);
export const relatedNotes = signal<{ path: string; score: number; text: string }[] | null>(null);

interface VeltoStatus {
  indexed?: boolean;
  chunks?: number;
  root?: string;
}

export async function readIndexStatus(): Promise<void> {
  try {
    const s = (await invoke<VeltoStatus>('secondvelto_status')) ?? {};
    indexBadge.value = s.indexed
      ? { text: `${s.chunks ?? 0} chunks`, tone: 'ok', detail: `Indexed · ${s.root ?? ''}` }
      : { text: 'indexing…', tone: 'warn', detail: `Warming index from ${s.root ?? ''}` };
  } catch {
    indexBadge.value = { text: 'offline', tone: 'muted', detail: '' };
  }
}

interface IndexStats {
  files?: number;
  chunks?: number;
  embedded?: number;
  reused?: number;
}

export async function indexNow(): Promise<void> {
  try {
    const s = (await invoke<IndexStats>('index_secondvelto')) ?? {};
    if (workspace.value.trim()) await invoke('index_workspace', { path: workspace.value.trim() });
    indexResult.value = `${s.files ?? 0} files · ${s.chunks ?? 0} chunks (${s.embedded ?? 0} new, ${s.reused ?? 0} cached) + Workspace Indexed`;
  } catch (e) {
    indexResult.value = `⚠ ${errorText(e)}`;
  }
}

export async function buildCoderModel(): Promise<void> {
  coderBusy.value = true;
  indexResult.value = 'Building qwen-coder-velto model…';
  try {
    const result = await invoke<unknown>('setup_coder_model');
    indexResult.value = `✓ ${typeof result === 'string' ? result : JSON.stringify(result)}`;
  } catch (e) {
    indexResult.value = `⚠ ${errorText(e)}`;
  } finally {
    coderBusy.value = false;
  }
}

function onProgress(p: { done?: number; total?: number; message?: string }): void {
  const total = Number(p.total) || 0;
  if (total === 0) return;
  const done = Number(p.done) || 0;
  if (p.message === 'done') {
    progress.value = { pct: 100, text: 'Index ready' };
    setTimeout(() => {
      progress.value = null;
      void readIndexStatus();
    }, 1200);
  } else {
    progress.value = { pct: Math.round((done / total) * 100), text: `Indexing ${done}/${total}…` };
  }
}

let lastQuery = '';
let timer: ReturnType<typeof setTimeout> | undefined;

export async function searchRelated(force = false): Promise<void> {
  const query = contextQuery();
  if (query.trim().length < 12 || (!force && query === lastQuery)) return;
  lastQuery = query;
  try {
    const hits = await invoke<unknown>('search_secondvelto', { query, topK: 5 });
    if (!Array.isArray(hits)) return;
    relatedNotes.value = hits
      .filter((h) => h && typeof h.path === 'string')
      .map((h) => ({ path: h.path as string, score: Number(h.score) || 0, text: String(h.text ?? '') }));
  } catch {
    // Related notes are a hint; a failed search shows nothing new.
  }
}

export function setWatch(on: boolean): void {
  watchNotes.value = on;
  if (on) void searchRelated(true);
}

export function startKnowledge(): void {
  void readIndexStatus();
  const warm = setInterval(() => void readIndexStatus(), 2500);
  setTimeout(() => clearInterval(warm), 60_000);
  listen<{ done?: number; total?: number; message?: string }>('index-progress', (e) => onProgress(e.payload ?? {})).catch(() => undefined);
  editorContext.subscribe(() => {
    if (!watchNotes.value) return;
    clearTimeout(timer);
    timer = setTimeout(() => void searchRelated(), 1200);
  });
}
