// The editor's state as the rest of the page sees it: its language, its pane label, its text
// and a few commands. The editor itself is created by the Editor view.
import { signal } from '@preact/signals';
import { toast } from '../toast/toast';
import type { monaco as Monaco } from './monacoSetup';

type Editor = Monaco.editor.IStandaloneCodeEditor;

export interface LanguageEntry {
  id: string;
  label: string;
  extensions: string[];
}

export const kStartText = [
  '// Velto IDE workspace — the code here travels with every agent run as [WORKSPACE CODE].',
  '// Pick agents in the rail, type a task below and press Ctrl+Enter (or Run) to start them.',
  '// Ctrl+Shift+I inserts the longest code block of an agent\'s answer at the cursor.',
  '// File › Open… loads a file; the picker above sets the language.',
  'function greet(name) {',
  '  return `Hello, ${name}!`;',
  '}',
  '',
].join('\n');

export const language = signal('javascript');
export const paneLabel = signal('workspace · javascript');
export const languages = signal<LanguageEntry[]>([]);
export const minimap = signal(true);
export const wordWrap = signal(false);
export const editorReady = signal(false);

let editor: Editor | null = null;
let monacoApi: typeof Monaco | null = null;

export function attachEditor(instance: Editor | null, api: typeof Monaco | null): void {
  editor = instance;
  monacoApi = api;
  editorReady.value = instance !== null;
}

export const editorText = (): string => editor?.getValue() ?? '';

export function setLanguage(id: string, fileName?: string): void {
  language.value = id;
  const model = editor?.getModel();
  if (model && monacoApi) monacoApi.editor.setModelLanguage(model, id);
  paneLabel.value = fileName ? `workspace · ${id} · ${fileName}` : `workspace · ${id}`;
}

/** The language of a file name: the first whose extensions hold its extension. */
export function languageForFile(name: string, known: LanguageEntry[]): string {
  const dot = name.lastIndexOf('.');
  if (dot < 0) return 'plaintext';
  const ext = name.slice(dot).toLowerCase();
  return known.find((l) => l.extensions.some((e) => e.toLowerCase() === ext))?.id ?? 'plaintext';
}

export function openText(name: string, text: string): void {
  editor?.setValue(text);
  const id = languageForFile(name, languages.value);
  setLanguage(id, name);
  toast(`Opened ${name}`);
}

/** Opens a text and puts the cursor on a line (path search hits). */
export function openTextAtLine(name: string, text: string, line: number): void {
  openText(name, text);
  if (!editor) return;
  editor.setPosition({ lineNumber: Math.max(1, line), column: 1 });
  editor.revealLineInCenter(Math.max(1, line));
  editor.focus();
}

export function newFile(): void {
  editor?.setValue('');
  toast('New file.');
}

export function saveFile(): void {
  const ext = languages.value.find((l) => l.id === language.value)?.extensions[0] ?? '.txt';
  const blob = new Blob([editorText()], { type: 'text/plain' });
  const link = document.createElement('a');
  link.href = URL.createObjectURL(blob);
  link.download = `workspace${ext}`;
  link.click();
  setTimeout(() => URL.revokeObjectURL(link.href), 1000);
}

/** Replaces the selection with the text and a line break. */
export function insertAtSelection(text: string): void {
  if (!editor) return;
  const selection = editor.getSelection();
  if (!selection) return;
  editor.executeEdits('insert-agent-code', [{ range: selection, text: `${text}\n`, forceMoveMarkers: true }]);
  editor.focus();
}

const kEditorActions: Record<string, string> = {
  'edit.undo': 'undo',
  'edit.redo': 'redo',
  'edit.find': 'actions.find',
  'edit.replace': 'editor.action.startFindReplaceAction',
  'edit.format': 'editor.action.formatDocument',
  'sel.all': 'editor.action.selectAll',
  'sel.copyLineDown': 'editor.action.copyLinesDownAction',
  'sel.moveLineUp': 'editor.action.moveLinesUpAction',
  'sel.moveLineDown': 'editor.action.moveLinesDownAction',
  'sel.addCursorBelow': 'editor.action.insertCursorBelow',
};

// The editor's clipboard actions are commands of its own, out of reach of its action list
// (the menu's Copy did nothing); the page's own clipboard commands, run within the menu's
// click, reach the editor's copy, cut and paste handlers instead.
const kClipboardCommands: Record<string, string> = { 'edit.cut': 'cut', 'edit.copy': 'copy', 'edit.paste': 'paste' };

export function runEditorAction(action: string): void {
  const command = kClipboardCommands[action];
  const id = kEditorActions[action];
  if (!editor || (!command && !id)) return;
  editor.focus();
  if (command) document.execCommand(command);
  else if (id === 'undo' || id === 'redo') editor.trigger('menu', id, null);
  else void editor.getAction(id)?.run();
}

export function toggleMinimap(): void {
  minimap.value = !minimap.value;
  editor?.updateOptions({ minimap: { enabled: minimap.value } });
}

export function toggleWordWrap(): void {
  wordWrap.value = !wordWrap.value;
  editor?.updateOptions({ wordWrap: wordWrap.value ? 'on' : 'off' });
}

export function focusEditor(): void {
  editor?.focus();
}

/** Called on every change of the text or selection (the related-notes watcher listens). */
export const editorContext = signal(0);

export function contextQuery(): string {
  if (!editor) return '';
  const model = editor.getModel();
  const selection = editor.getSelection();
  if (!model || !selection) return '';
  const selected = model.getValueInRange(selection);
  if (selected.length > 8) return selected.slice(0, 600);
  const line = selection.positionLineNumber;
  const from = Math.max(1, line - 4);
  const to = Math.min(model.getLineCount(), line + 1);
  const lines: string[] = [];
  for (let n = from; n <= to; n += 1) lines.push(model.getLineContent(n));
  return lines.join('\n').slice(0, 600);
}
