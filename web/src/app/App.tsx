// The main page's frame: menu bar, the three columns (rail, editor, streams) with their
// splitters, the edge rail, the status bar, the toast line and the overlays.
import { useEffect } from 'preact/hooks';
import { StreamColumn } from '../dashboard/StreamColumn';
import { Rail } from '../dashboard/Rail';
import { insertCode, runPicked } from '../dashboard/store';
import { TaskBar } from '../dashboard/TaskBar';
import { EdgeRail } from '../edgerail/EdgeRail';
import { Editor } from '../editor/Editor';
import { editorReady } from '../editor/editorState';
import { OpenFileDialog } from '../editor/OpenFileDialog';
import { IndexStrip } from '../knowledge/IndexStrip';
import { SetupStrip } from '../knowledge/SetupStrip';
import { columns } from '../layout/columns';
import { Splitter } from '../layout/Splitter';
import { MenuBar } from '../menus/MenuBar';
import { SearchEverywhere } from '../search/SearchEverywhere';
import { SettingsModal } from '../settings/SettingsModal';
import { StatusBar } from '../statusbar/StatusBar';
import { unreadableKeys } from '../storage/local';
import { Toast } from '../toast/Toast';
import { toast } from '../toast/toast';
import { paletteOpen, powerUser, settingsTab } from './uiState';
import { CampaignBar } from '../campaign/CampaignBar';
import { LanDialog } from '../lan/LanDialog';
import { GridSettings } from '../multigrid/MultiGrid';
import { AskDialog } from '../workpackages/AskDialog';
import { WorkPackagesPane } from '../workpackages/WorkPackagesPane';

const editorKeys = { run: () => void runPicked(), insert: () => insertCode() };

export function App() {
  const c = columns.value;
  const power = powerUser.value;
  const streamsShown = !c.dashboardCollapsed;
  const template = [power ? `${c.sidebar}px 4px` : '', 'minmax(240px, 1fr)', streamsShown ? `4px ${c.dashboard}px` : ''].join(' ');

  // Shown once the page is usable: a warning while the editor still loads would be gone first.
  useEffect(() => {
    const bad = unreadableKeys.value;
    if (bad.length > 0 && editorReady.value) toast(`Some saved settings were unreadable and were reset: ${bad.join(', ')}`, 'warn');
  }, [unreadableKeys.value.length, editorReady.value]);

  useEffect(() => {
    const keys = (e: KeyboardEvent) => {
      if (e.ctrlKey && e.shiftKey && e.key.toLowerCase() === 'p') {
        e.preventDefault();
        paletteOpen.value = true;
      } else if (e.key === 'Escape' && settingsTab.value !== null) {
        settingsTab.value = null;
      } else if (e.ctrlKey && e.shiftKey && e.key.toLowerCase() === 'i') {
        e.preventDefault();
        insertCode();
      }
    };
    const focusTask = () => (document.querySelector('[data-testid=task-box]') as HTMLElement | null)?.focus();
    window.addEventListener('keydown', keys);
    window.addEventListener('focus', focusTask);
    return () => {
      window.removeEventListener('keydown', keys);
      window.removeEventListener('focus', focusTask);
    };
  }, []);

  return (
    <div class={`app${power ? ' power-user' : ' curated'}`}>
      <MenuBar />
      <div class="workbench">
        <div class="grid" data-testid="grid" style={{ gridTemplateColumns: template }}>
          {power && <Rail />}
          {power && <Splitter side="left" />}
          <main class="center">
            <Editor keys={editorKeys} />
            <IndexStrip />
            {power && <SetupStrip />}
            <TaskBar />
            {power && <CampaignBar />}
          </main>
          {streamsShown && <Splitter side="right" />}
          {streamsShown && <StreamColumn />}
        </div>
        <EdgeRail />
      </div>
      <StatusBar />
      <Toast />
      <SettingsModal />
      <SearchEverywhere />
      <OpenFileDialog />
      <LanDialog />
      <WorkPackagesPane />
      <GridSettings />
      <AskDialog />
    </div>
  );
}
