// The editor pane: its header (label, language picker, language count) and the editor.
import { useEffect, useRef } from 'preact/hooks';
import { editorTheme } from '../themes/applyTheme';
import {
  attachEditor,
  editorContext,
  kStartText,
  language,
  languages,
  minimap,
  paneLabel,
  setLanguage,
  wordWrap,
} from './editorState';

export interface EditorKeys {
  run(): void;
  insert(): void;
}

export function Editor({ keys }: { keys: EditorKeys }) {
  const host = useRef<HTMLDivElement>(null);

  useEffect(() => {
    let disposed = false;
    let dispose = () => {};
    import('./monacoSetup').then(({ monaco }) => {
      if (disposed || !host.current) return;
      const instance = monaco.editor.create(host.current, {
        value: kStartText,
        language: 'javascript',
        theme: editorTheme.value,
        automaticLayout: true,
        fontSize: 13,
        // The page's monospace stack, with its CJK and emoji fallbacks.
        fontFamily: getComputedStyle(document.documentElement).getPropertyValue('--mono').trim() || undefined,
        minimap: { enabled: minimap.value },
        wordWrap: wordWrap.value ? 'on' : 'off',
        scrollBeyondLastLine: false,
        tabSize: 2,
      });
      instance.addCommand(monaco.KeyMod.CtrlCmd | monaco.KeyCode.Enter, () => keys.run());
      instance.addCommand(monaco.KeyMod.CtrlCmd | monaco.KeyMod.Shift | monaco.KeyCode.KeyI, () => keys.insert());
      const bump = () => (editorContext.value += 1);
      instance.onDidChangeModelContent(bump);
      instance.onDidChangeCursorSelection(bump);
      languages.value = monaco.languages
        .getLanguages()
        .map((l) => ({ id: l.id, label: (l.aliases?.[0] ?? l.id).toLowerCase(), extensions: l.extensions ?? [] }))
        .sort((a, b) => a.label.localeCompare(b.label));
      attachEditor(instance, monaco);
      const stopTheme = editorTheme.subscribe((t) => monaco.editor.setTheme(t));
      performance.mark('velto-editor-interactive');
      document.body.dataset.editorReady = '1';
      dispose = () => {
        stopTheme();
        attachEditor(null, null);
        instance.dispose();
      };
    });
    return () => {
      disposed = true;
      dispose();
    };
  }, []);

  return (
    <section class="editor-pane">
      <div class="pane-head">
        <span class="pane-label" data-testid="pane-label">
          {paneLabel}
        </span>
        <span class="spacer" />
        <select
          class="lang-picker"
          aria-label="Language"
          data-testid="language-picker"
          value={language.value}
          onChange={(e) => setLanguage((e.target as HTMLSelectElement).value)}
        >
          {languages.value.map((l) => (
            <option value={l.id} key={l.id}>
              {l.label}
            </option>
          ))}
        </select>
        <span class="badge badge-muted">{languages.value.length} langs</span>
      </div>
      <div class="editor-host" ref={host} data-testid="editor" />
    </section>
  );
}
