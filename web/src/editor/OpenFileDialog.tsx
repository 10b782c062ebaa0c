// File › Open…: a path read through the core, or a file chosen from the disk.
import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { openFileOpen } from '../app/uiState';
import { errorText, invoke } from '../bridge';
import { workspace } from '../dashboard/store';
import { toast } from '../toast/toast';
import { openText } from './editorState';

export function OpenFileDialog() {
  const open = openFileOpen.value;
  const [path, setPath] = useState('');
  const [problem, setProblem] = useState('');
  const box = useRef<HTMLInputElement>(null);
  const picker = useRef<HTMLInputElement>(null);
  // Before the dialog is painted: a path typed at once must not be replaced by the default.
  useLayoutEffect(() => {
    if (!open) return;
    const root = workspace.value.trim();
    setPath(root ? `${root.replace(/\/$/, '')}/` : '');
    setProblem('');
    setTimeout(() => box.current?.focus(), 0);
  }, [open]);
  if (!open) return null;
  const close = () => (openFileOpen.value = false);
  const name = (p: string) => p.split(/[\\/]/).pop() || p;
  const readPath = async () => {
    const target = path.trim();
    if (!target) return;
    try {
      const text = await invoke<string>('read_text_file', { path: target });
      close();
      openText(name(target), text);
    } catch (e) {
      setProblem(`Couldn't read ${name(target)} as text: ${errorText(e)}`);
    }
  };
  const readPicked = async (files: FileList | null) => {
    const file = files?.[0];
    if (!file) return;
    try {
      const text = await file.text();
      close();
      openText(file.name, text);
    } catch {
      toast(`Couldn't read ${file.name} as text.`, 'err');
    }
  };
  return (
    <div class="overlay overlay-top" onClick={close}>
      <div class="palette" onClick={(e) => e.stopPropagation()} role="dialog" aria-label="Open file">
        <div class="palette-group">Open file</div>
        <div class="open-row">
          <input
            ref={box}
            class="palette-box"
            data-testid="open-path"
            placeholder="/path/to/file"
            value={path}
            onInput={(e) => setPath((e.target as HTMLInputElement).value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') void readPath();
              if (e.key === 'Escape') close();
            }}
          />
        </div>
        {problem && (
          <div class="dialog-error" data-testid="open-error">
            {problem}
          </div>
        )}
        <div class="row-actions">
          <button class="btn btn-primary" data-testid="open-confirm" onClick={() => void readPath()}>
            Open
          </button>
          <input ref={picker} type="file" hidden onChange={(e) => void readPicked((e.target as HTMLInputElement).files)} />
          <button class="btn" onClick={() => picker.current?.click()}>
            Choose from disk…
          </button>
          <button class="btn" onClick={close}>
            Cancel
          </button>
        </div>
      </div>
    </div>
  );
}
