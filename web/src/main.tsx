import { render } from 'preact';
import { App } from './app/App';
import { markReady } from './bridge';
import { bootGreeting, listenToRuns, loadStartData, selectTab, activeTab, tabs } from './dashboard/store';
import { listenToDownloads } from './downloads/downloads';
import { startHealthSentinel } from './health/health';
import { startKnowledge } from './knowledge/knowledge';
import { layout } from './layout/columns';
import { startPanes } from './panes/startPanes';
import { paintTheme, theme } from './themes/applyTheme';
import './styles/app.css';
import { startViews } from './viewpanes/registerViews';

paintTheme(theme.value);
render(<App />, document.getElementById('app')!);

async function start(): Promise<void> {
  // Listeners first, so no event of a run started from this page is missed.
  await Promise.all([listenToRuns().catch(() => undefined), startPanes().catch(() => undefined), listenToDownloads().catch(() => undefined)]);
  await markReady();
  const restored = activeTab.value && tabs.value.some((t) => t.iid === activeTab.value) ? activeTab.value : tabs.value.at(-1)?.iid;
  if (restored) selectTab(restored);
  void loadStartData();
  startHealthSentinel();
  startKnowledge();
  void startViews();
  if (await bootGreeting()) layout('agentsFocus');
}

void start();
