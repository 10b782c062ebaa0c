// Path Search & Scout: what a search sends, what its meta line says, and the scout task.

export const kKinds: [string, string][] = [
  ['all', 'All files'],
  ['scripts', 'Scripts'],
  ['code', 'Code'],
  ['config', 'Config'],
  ['docs', 'Docs'],
];

export const kindLabel = (kind: string): string => kKinds.find(([k]) => k === kind)?.[1] ?? kind;

export function placeholderFor(kind: string): string {
  if (kind === 'scripts') return 'Optional: filter scripts by name/content';
  if (kind === 'config') return 'Search config paths or keys';
  if (kind === 'docs') return 'Search docs paths or text';
  return 'Search paths, filenames, or text...';
}

/** Nothing runs without a root, nor for an empty query over all files. */
export const searchRuns = (root: string, query: string, kind: string): boolean => root.trim() !== '' && !(query.trim() === '' && kind === 'all');

export interface PathHit {
  path: string;
  relative: string;
  line: number | null;
  snippet: string;
  score: number;
}

export interface SearchAnswer {
  results: PathHit[];
  indexed: number;
  scanned: number;
  warning: string;
  error: string;
}

export function readAnswer(value: unknown): SearchAnswer {
  const v = (value && typeof value === 'object' ? value : {}) as Record<string, unknown>;
  const results = Array.isArray(v.results)
    ? v.results
        .filter((r): r is Record<string, unknown> => !!r && typeof r === 'object' && typeof (r as { path?: unknown }).path === 'string')
        .map((r) => ({
          path: r.path as string,
          relative: typeof r.relative === 'string' ? r.relative : (r.path as string),
          line: typeof r.line === 'number' && Number.isFinite(r.line) ? r.line : null,
          snippet: typeof r.snippet === 'string' ? r.snippet : '',
          score: Number(r.score) || 0,
        }))
    : [];
  const n = (x: unknown) => (typeof x === 'number' && Number.isFinite(x) ? x : 0);
  const t = (x: unknown) => (typeof x === 'string' ? x : '');
  return { results, indexed: n(v.indexed), scanned: n(v.scanned), warning: t(v.warning), error: t(v.error) };
}

export function metaLine(answer: SearchAnswer, kind: string): string {
  if (answer.error) return answer.error;
  const coverage = answer.warning ? `limited coverage - ${answer.warning}` : `${answer.indexed} files indexed`;
  return `${answer.results.length} ${kindLabel(kind)} result(s) - ${coverage} - ${answer.scanned} files scanned - Python deterministic search`;
}

export function scoutTask(root: string, query: string, kind: string, includeContent: boolean, queuedAt: string) {
  const prompt = query.trim() || `List ${kind} files under the workspace and identify likely entry points.`;
  return {
    nodeId: 'rag:local-search-scout',
    targetNodeId: 'rag:local-search-scout',
    originNodeId: 'global:bottom-chat',
    permission: 'command-downstream',
    team: 'search',
    squad: 'local-scout',
    kind: 'local-search-scout',
    rank: 20,
    payload: {
      schema: 'zadoruza.local_search_scout_request.v1',
      root,
      prompt,
      query: prompt,
      kind,
      k: 8,
      includeContent,
      queuedFrom: 'path-search-pane',
      queuedAt,
    },
  };
}
