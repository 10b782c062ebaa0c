// The menu's view panes (path search, file browser, fennix worker) opened in the stream
// column, the console panes of commands, and the switch that shows the adapters view in
// place of the streams. A pane opened again comes to the front.
import { signal } from '@preact/signals';
import { ConsolePane } from '../console/ConsolePane';
import { closeConsole, CommandConsole } from '../console/consoles';
import { FennixPane } from '../fennix/FennixPane';
import { FileBrowserPane } from '../filebrowser/FileBrowserPane';
import { openPane } from '../panes/panes';
import { PathSearchPane } from '../pathsearch/PathSearchPane';

export const adaptersShown = signal(false);

export function toggleAdapters(): void {
  adaptersShown.value = !adaptersShown.value;
}

const nothing = () => undefined;

export function openPathSearch(): void {
  adaptersShown.value = false;
  openPane({ id: 'path-search', title: 'Path Search & Scout', kind: 'view-pane', view: PathSearchPane, dispose: nothing });
}

export function openFileBrowser(): void {
  adaptersShown.value = false;
  openPane({ id: 'file-browser', title: 'File Browser', kind: 'view-pane', view: FileBrowserPane, dispose: nothing });
}

export function openFennix(): void {
  adaptersShown.value = false;
  openPane({ id: 'fennix', title: 'Fennix Worker', kind: 'view-pane', view: FennixPane, dispose: nothing });
}

/** A console shown as a pane of its own; closing the pane ends the program. */
export function showConsolePane(made: CommandConsole): void {
  openPane({ id: made.paneId, title: made.spec.title, kind: 'console-pane', view: () => <ConsolePane console={made} />, dispose: () => closeConsole(made) });
}
