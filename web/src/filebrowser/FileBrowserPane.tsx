// The file browser: the folders of this machine from the workspace (else the root) down; a
// folder click enters it, a file click opens it in the editor.
import { useEffect, useState } from 'preact/hooks';
import { errorText, invoke } from '../bridge';
import { workspace } from '../dashboard/store';
import { openPath } from '../search/SearchEverywhere';
import { childPath, DirEntry, entryIcon, parentPath, readEntries } from './entries';

export function FileBrowserPane() {
  const [folder, setFolder] = useState(() => workspace.value.trim() || '/');
  const [entries, setEntries] = useState<DirEntry[] | null>(null);
  const [error, setError] = useState('');

  useEffect(() => {
    let live = true;
    setEntries(null);
    setError('');
    invoke('read_dir_contents', { path: folder, withKinds: true })
      .then((answer) => live && setEntries(readEntries(answer)))
      .catch((e) => {
        if (!live) return;
        setEntries([]);
        setError(errorText(e));
      });
    return () => {
      live = false;
    };
  }, [folder]);

  const choose = async (entry: DirEntry) => {
    const path = childPath(folder, entry.name);
    if (entry.isDir === true) return setFolder(path);
    if (entry.isDir === false) return void openPath(path, entry.name);
    // Kind unknown: a folder is what cannot be read as a file.
    try {
      await invoke('read_text_file', { path });
      void openPath(path, entry.name);
    } catch (e) {
      if (errorText(e).startsWith('not a file')) setFolder(path);
      else setError(`${entry.name}: ${errorText(e)}`);
    }
  };

  return (
    <div class="file-browser" data-testid="file-browser">
      <div class="fb-path ellipsis" data-testid="fb-path" title={folder}>
        {folder}
      </div>
      <button class="fb-entry" data-testid="fb-up" onClick={() => setFolder(parentPath(folder))}>
        ↰ ..
      </button>
      {entries === null && <div class="muted">Loading…</div>}
      {entries?.length === 0 && <div class="muted">(empty directory)</div>}
      {entries?.map((entry) => (
        <button class="fb-entry" key={entry.name} data-testid="fb-entry" data-name={entry.name} onClick={() => void choose(entry)}>
          <span>{entryIcon(entry)}</span> <span class="ellipsis">{entry.name}</span>
        </button>
      ))}
      {error && <div class="muted small">{error}</div>}
    </div>
  );
}
