// The command registry: every menu entry with its label and key hint. Entries whose panes
// belong to views not in this build have no effect and show as unavailable.
import { signal } from '@preact/signals';
import { paletteOpen, openFileOpen } from '../app/uiState';
import { openChatPane } from '../chatpanes/chatPanes';
import { insertCode, runPicked, stopAll } from '../dashboard/store';
import { newFile, runEditorAction, saveFile, toggleMinimap, toggleWordWrap } from '../editor/editorState';
import { buildCoderModel, indexNow } from '../knowledge/knowledge';
import { layout, toggleDashboard } from '../layout/columns';
import { showSettings } from '../settings/SettingsModal';
import { readJson, removeKey, writeJson } from '../storage/local';
import { openAssistantTerminal, openShellGrid, openShellPane } from '../terminal/shellPanes';
import { toast } from '../toast/toast';
import { configureCampaign, runCampaignOnce } from '../campaign/CampaignBar';
import { lanDialogOpen } from '../lan/lan';
import { openFennix, openFileBrowser, openPathSearch, toggleAdapters } from '../viewpanes/openViews';
import { showWorkPackages } from '../workpackages/wpState';

export interface Action {
  id: string;
  label: string;
  key?: string;
  run?: () => void;
}

export interface Menu {
  label: string;
  actions: Action[];
}

const a = (id: string, label: string, key?: string, run?: () => void): Action => ({ id, label, key, run });
const editor = (id: string, label: string, key?: string) => a(id, label, key, () => runEditorAction(id));

export const kMenus: Menu[] = [
  {
    label: 'File',
    actions: [
      a('file.new', 'New File', 'Ctrl+N', newFile),
      a('file.open', 'Open File…', 'Ctrl+O', () => (openFileOpen.value = true)),
      a('file.save', 'Save', 'Ctrl+S', saveFile),
      a('file.settings', 'Settings', 'Ctrl+,', () => void showSettings()),
    ],
  },
  {
    label: 'Edit',
    actions: [
      editor('edit.undo', 'Undo', 'Ctrl+Z'),
      editor('edit.redo', 'Redo', 'Ctrl+Y'),
      editor('edit.cut', 'Cut', 'Ctrl+X'),
      editor('edit.copy', 'Copy', 'Ctrl+C'),
      editor('edit.paste', 'Paste', 'Ctrl+V'),
      editor('edit.find', 'Find', 'Ctrl+F'),
      editor('edit.replace', 'Replace', 'Ctrl+H'),
      editor('edit.format', 'Format Document', 'Shift+Alt+F'),
      a('edit.pathSearch', 'Path Search & Scout', 'Ctrl+Shift+F', openPathSearch),
    ],
  },
  {
    label: 'Selection',
    actions: [
      editor('sel.all', 'Select All', 'Ctrl+A'),
      editor('sel.copyLineDown', 'Copy Line Down', 'Shift+Alt+↓'),
      editor('sel.moveLineUp', 'Move Line Up', 'Alt+↑'),
      editor('sel.moveLineDown', 'Move Line Down', 'Alt+↓'),
      editor('sel.addCursorBelow', 'Add Cursor Below', 'Ctrl+Alt+↓'),
    ],
  },
  {
    label: 'View',
    actions: [
      a('view.palette', 'Command Palette', 'Ctrl+Shift+P', () => (paletteOpen.value = true)),
      a('view.dashboard', 'Toggle Agent Streams', 'Ctrl+Shift+D', toggleDashboard),
      a('view.filebrowser', 'File Browser', undefined, openFileBrowser),
      a('view.adapters', 'Adapters', undefined, toggleAdapters),
      a('view.lanServer', 'LAN Server…', undefined, () => (lanDialogOpen.value = true)),
      a('view.workPackages', 'Work Packages', undefined, showWorkPackages),
      a('view.minimap', 'Toggle Minimap', undefined, toggleMinimap),
      a('view.wordwrap', 'Toggle Word Wrap', 'Alt+Z', toggleWordWrap),
    ],
  },
  {
    label: 'Layout',
    actions: [
      a('layout.editorFocus', 'Editor Focus', undefined, () => layout('editorFocus')),
      a('layout.agentsFocus', 'Agents Focus', undefined, () => layout('agentsFocus')),
      a('layout.splitEqual', 'Split Equal', undefined, () => layout('splitEqual')),
      a('layout.reset', 'Reset Layout', undefined, () => layout('reset')),
    ],
  },
  {
    label: 'Run',
    actions: [
      a('run.agents', 'Run Agents', 'Ctrl+Enter', () => void runPicked()),
      a('run.stop', 'Stop All Agents', undefined, stopAll),
      a('run.insert', 'Insert Code', 'Ctrl+Shift+I', () => insertCode()),
    ],
  },
  {
    label: 'Velto',
    actions: [
      a('velto.index', 'Index SecondVelto', undefined, () => void indexNow()),
      a('coder.setup', 'Build Coder Model', undefined, () => void buildCoderModel()),
    ],
  },
  { label: 'Swarm', actions: [a('swarm.run', 'Run Campaign Once', undefined, () => void runCampaignOnce()), a('swarm.config', 'Configure Campaign…', undefined, () => void configureCampaign())] },
  {
    label: 'CLI',
    actions: [
      a('cli.claude', 'Claude CLI', undefined, () => void openAssistantTerminal('claude')),
      a('cli.agy', 'Agy CLI', undefined, () => void openAssistantTerminal('agy')),
      a('cli.antigravity', 'Antigravity CLI', undefined, () => void openAssistantTerminal('antigravity')),
      a('cli.codex', 'Codex CLI', undefined, () => void openAssistantTerminal('codex')),
      a('cli.claudeChat', 'Claude Chat — parsed', undefined, () => void openChatPane('claude')),
      a('cli.agyChat', 'Agy Chat — parsed', undefined, () => void openChatPane('agy')),
      a('cli.antigravityChat', 'Antigravity Chat — parsed', undefined, () => void openChatPane('antigravity')),
      a('cli.fennix', 'Fennix Worker', undefined, openFennix),
      a('cli.shell', 'Terminal (Shell)', undefined, () => void openShellPane()),
      a('cli.shellGrid', 'Terminal Grid (multi-shell)', undefined, () => void openShellGrid()),
    ],
  },
  {
    label: 'Help',
    actions: [a('help.about', 'About ZadorUZA', undefined, () => toast('ZadorUZA — local multi-agent coding IDE. Pick agents, type a task, Ctrl+Enter.'))],
  },
];

export const allActions = (): Action[] => kMenus.flatMap((m) => m.actions);

// ---- key labels, as the Keybindings tab edits them

const kKeybindingsKey = 'zadoruza.keybindings.v1';
const readBindings = (v: unknown): Record<string, string> | null =>
  typeof v === 'object' && v !== null && !Array.isArray(v) && Object.values(v).every((k) => typeof k === 'string')
    ? (v as Record<string, string>)
    : null;

export const keyOverrides = signal<Record<string, string>>(readJson(kKeybindingsKey, readBindings, {}));

export const keyLabel = (action: Action): string => keyOverrides.value[action.id] ?? action.key ?? '';

/** Saves the edited labels; an empty label removes the override. */
export function saveKeyLabels(edited: Record<string, string>): void {
  const next: Record<string, string> = {};
  for (const [id, label] of Object.entries(edited)) if (label.trim() !== '') next[id] = label.trim();
  keyOverrides.value = next;
  writeJson(kKeybindingsKey, next);
}

export function resetKeyLabels(): void {
  keyOverrides.value = {};
  removeKey(kKeybindingsKey);
}
