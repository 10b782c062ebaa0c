// The file browser's listing: the core answers names alone, or {name, is_dir} pairs when it
// knows the kinds; a plain name is an entry of unknown kind.

export interface DirEntry {
  name: string;
  isDir: boolean | null;
}

export function readEntries(answer: unknown): DirEntry[] {
  if (!Array.isArray(answer)) return [];
  const entries: DirEntry[] = [];
  for (const item of answer) {
    if (typeof item === 'string') entries.push({ name: item, isDir: null });
    else if (item && typeof item === 'object' && typeof (item as { name?: unknown }).name === 'string') {
      const isDir = (item as { is_dir?: unknown }).is_dir;
      entries.push({ name: (item as { name: string }).name, isDir: typeof isDir === 'boolean' ? isDir : null });
    }
  }
  return entries;
}

/** The folder above a path (split at slashes and backslashes); the root stays the root. */
export function parentPath(path: string): string {
  const parts = path.split(/[\\/]+/).filter((p) => p !== '');
  parts.pop();
  const drive = /^[A-Za-z]:$/.test(parts[0] ?? '');
  if (parts.length === 0) return '/';
  if (drive && parts.length === 1) return `${parts[0]}/`;
  return `${drive ? '' : '/'}${parts.join('/')}`;
}

export function childPath(folder: string, name: string): string {
  return folder.endsWith('/') || folder.endsWith('\\') ? `${folder}${name}` : `${folder}/${name}`;
}

export const entryIcon = (entry: DirEntry): string => (entry.isDir === true ? '📁' : entry.isDir === false ? '📄' : '•');
