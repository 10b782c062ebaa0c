// Start-up of the pane views: the page's terminal and session listeners, the settings record
// (editor theme, default workspace) and the seats that open a pane instead of a run.
import { listenToSessions, openChatPane } from '../chatpanes/chatPanes';
import { seatOpeners, workspace } from '../dashboard/store';
import { SettingsRecord } from '../settings/record';
import { loadSettings, onSettingsSaved } from '../settings/settingsStore';
import { listenToTerminals } from '../terminal/terminals';
import { editorTheme } from '../themes/applyTheme';
import { openFennix } from '../viewpanes/openViews';
import { writeText } from '../storage/local';

function applyToPage(record: SettingsRecord): void {
  if (typeof record.theme === 'string' && record.theme !== '') editorTheme.value = record.theme;
  const folder = typeof record.defaultWorkspace === 'string' ? record.defaultWorkspace.trim() : '';
  if (workspace.value.trim() === '' && folder !== '') {
    workspace.value = folder;
    writeText('zadoruza.workspace', folder);
  }
}

export async function startPanes(): Promise<void> {
  seatOpeners.antigravity = () => void openChatPane('agy');
  seatOpeners.fennix = openFennix;
  onSettingsSaved(applyToPage);
  await Promise.all([listenToTerminals(), listenToSessions('claude'), listenToSessions('agy')]);
  void loadSettings().then(applyToPage);
}
