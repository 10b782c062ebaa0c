// The multi-chat grid: nine cells over the stream column, in pages, each empty, a chat (the
// dashboard's run flow in a panel of its own) or an assistant's terminal; a cell can also
// take an outside window.
import { signal } from '@preact/signals';
import { useEffect, useRef, useState } from 'preact/hooks';
import { errorText, invoke } from '../bridge';
import { ConsoleView } from '../console/ConsoleView';
import { closeConsole, CommandConsole, openConsole } from '../console/consoles';
import { kAgents } from '../dashboard/agents';
import { Panel } from '../dashboard/panel';
import { makePanel, panels, sendTurn } from '../dashboard/store';
import { TurnView } from '../dashboard/TurnText';
import {
  activeLayoutName,
  deletePage,
  deviceRect,
  emptyPage,
  gridEnabled,
  GridCell,
  kCellLetters,
  kCellNames,
  layoutNames,
  loadPages,
  savePages,
  setActiveLayoutName,
  setGridEnabled,
} from './grid';

export const gridOn = signal(gridEnabled());
export const gridSettingsOpen = signal(false);
const layout = signal(activeLayoutName());
const pages = signal<GridCell[][]>(loadPages(layout.value));
const pageIndex = signal(0);
const attached = signal<Record<string, string>>({});
const reloadSerial = signal(0);

function storePages(next: GridCell[][]): void {
  pages.value = next;
  savePages(layout.value, next);
}

function switchGrid(on: boolean): void {
  setGridEnabled(on);
  gridOn.value = on;
}

/** Off, a click shows the grid as stored; on, it opens the grid's settings. */
export function gridButtonClicked(): void {
  if (gridOn.value) gridSettingsOpen.value = true;
  else switchGrid(true);
}

export function GridButton() {
  const on = gridOn.value;
  return (
    <button class={`btn btn-small${on ? ' btn-primary' : ''}`} data-testid="grid-button" title={`Multi-Chat Grid (${on ? 'ON' : 'OFF'}) — click to ${on ? 'configure' : 'enable'}`} onClick={gridButtonClicked}>
      ⊞ 3×3
    </button>
  );
}

function ChatCell({ cell, letter }: { cell: GridCell; letter: string }) {
  const [panel, setPanel] = useState<Panel | null>(null);
  const [reply, setReply] = useState('');
  useEffect(() => {
    const def = kAgents.find((d) => d.id === 'claude') ?? kAgents[0];
    const made = makePanel(`grid-${letter}-${Date.now()}`, def, cell.label, def.model);
    made.workspace.value = cell.cwd;
    made.status.value = 'idle';
    setPanel(made);
    return () => (panels.value = panels.value.filter((p) => p !== made));
  }, [cell.cwd, cell.label]);
  if (!panel) return null;
  const send = () => {
    if (!reply.trim()) return;
    void sendTurn(panel, reply, reply, [], []);
    setReply('');
  };
  return (
    <div class="grid-chat">
      <div class="grid-chat-body">
        {panel.turns.value.map((t, i) => (
          <TurnView turn={t} key={i} />
        ))}
      </div>
      <input
        class="field"
        placeholder={panel.busy.value ? 'Streaming…' : 'Message (Enter)'}
        disabled={panel.busy.value}
        value={reply}
        onInput={(e) => setReply((e.target as HTMLInputElement).value)}
        onKeyDown={(e) => e.key === 'Enter' && send()}
      />
    </div>
  );
}

function ProviderCell({ cell, letter }: { cell: GridCell; letter: string }) {
  const [made, setMade] = useState<CommandConsole | null>(null);
  useEffect(() => {
    let mine: CommandConsole | null = null;
    let live = true;
    void openConsole({
      title: cell.label,
      cli: cell.provider,
      args: [],
      cwd: cell.cwd || undefined,
      host: 'grid',
      packageId: `multi-grid:${cell.provider}:cell-${letter.toLowerCase()}`,
      payloadSchema: 'zadoruza.multi_grid_cli_terminal_log.v1',
      plane: 'zadoruza-multi-chat-grid',
    }).then((c) => {
      mine = c;
      if (live) setMade(c);
      else closeConsole(c);
    });
    return () => {
      live = false;
      if (mine) closeConsole(mine);
    };
  }, [cell.provider, cell.cwd, reloadSerial.value]);
  return made ? <ConsoleView console={made} closable={false} /> : <div class="muted">Starting {cell.provider}…</div>;
}

interface OsWindow {
  hwnd: number;
  title: string;
  pid: number;
}

function AttachDialog({ letter, target, close }: { letter: string; target: HTMLElement; close(): void }) {
  const [windows, setWindows] = useState<OsWindow[] | null>(null);
  const [note, setNote] = useState('');
  const [filter, setFilter] = useState('');
  const rect = target.getBoundingClientRect();
  useEffect(() => {
    invoke<OsWindow[]>('list_os_windows')
      .then((list) => {
        const found = Array.isArray(list) ? list : [];
        setWindows(found);
        setNote(
          found.length === 0
            ? 'No visible top-level windows found. This feature requires Windows 10/11.'
            : `${found.length} window(s) found. Select one to position it into the grid cell (${Math.round(rect.width)}×${Math.round(rect.height)}px).`,
        );
      })
      .catch((e) => setNote(`Could not list OS windows: ${errorText(e)}`));
  }, []);
  const attach = async (w: OsWindow) => {
    const r = deviceRect(target.getBoundingClientRect(), window.devicePixelRatio || 1);
    try {
      const answer = await invoke<string>('attach_window_to_cell', { hwnd: w.hwnd, ...r });
      if (answer === 'ok') {
        attached.value = { ...attached.value, [letter]: w.title };
        setNote(`Window "${w.title}" attached.`);
      } else setNote(String(answer));
    } catch (e) {
      setNote(errorText(e));
    }
  };
  const shown = (windows ?? []).filter((w) => w.title.toLowerCase().includes(filter.toLowerCase()));
  return (
    <div class="overlay" onClick={close}>
      <div class="modal small-modal" onClick={(e) => e.stopPropagation()}>
        <header class="modal-head">
          <span>Attach a window to cell {letter}</span>
          <span class="spacer" />
          <button class="icon-btn" onClick={close}>
            ✕
          </button>
        </header>
        <div class="settings-body">
          <div class="muted small">{note}</div>
          <input class="field" placeholder="Filter by title" value={filter} onInput={(e) => setFilter((e.target as HTMLInputElement).value)} />
          {shown.map((w) => (
            <div class="form-row" key={w.hwnd}>
              <span class="grow ellipsis">
                {w.title} (PID {w.pid})
              </span>
              <button class="btn btn-small" onClick={() => void attach(w)}>
                Attach
              </button>
            </div>
          ))}
        </div>
      </div>
    </div>
  );
}

function Cell({ cell, index }: { cell: GridCell; index: number }) {
  const letter = kCellLetters[index];
  const box = useRef<HTMLDivElement>(null);
  const [attaching, setAttaching] = useState(false);
  const windowTitle = attached.value[letter];
  return (
    <div class="grid-cell" ref={box} data-testid="grid-cell" data-kind={cell.kind}>
      <header class="grid-cell-head">
        <span class="ellipsis">{windowTitle ? `${cell.label} (Attached)` : cell.label}</span>
        <span class="spacer" />
        <button class="icon-btn" title="Attach a window" onClick={() => setAttaching(true)}>
          ⤢
        </button>
      </header>
      {cell.kind === 'empty' && (
        <div class="grid-empty">
          <span class="muted">Empty cell</span>
          <button class="btn btn-small" onClick={() => (gridSettingsOpen.value = true)}>
            Assign…
          </button>
        </div>
      )}
      {cell.kind === 'chat' && <ChatCell cell={cell} letter={letter} />}
      {cell.kind === 'provider' && <ProviderCell cell={cell} letter={letter} />}
      {attaching && box.current && <AttachDialog letter={letter} target={box.current} close={() => setAttaching(false)} />}
    </div>
  );
}

export function GridOverlay() {
  if (!gridOn.value) return null;
  const list = pages.value;
  const at = Math.min(pageIndex.value, list.length - 1);
  return (
    <div class="grid-overlay" data-testid="grid-overlay">
      <div class="grid-nav">
        <button class="btn btn-small" disabled={at === 0} onClick={() => (pageIndex.value = at - 1)}>
          ◀ Prev
        </button>
        <span data-testid="grid-page">
          Page {at + 1} of {list.length}
        </span>
        <span class="grid-dots">
          {list.map((_, i) => (
            <span key={i} class={`dot${i === at ? ' dot-on' : ''}`} onClick={() => (pageIndex.value = i)} />
          ))}
        </span>
        <button class="btn btn-small" disabled={at >= list.length - 1} onClick={() => (pageIndex.value = at + 1)}>
          Next ▶
        </button>
        <button class="btn btn-small" data-testid="grid-add-page" onClick={() => (storePages([...list, emptyPage()]), (pageIndex.value = list.length))}>
          + Add Page
        </button>
        <button class="btn btn-small" data-testid="grid-delete-page" disabled={list.length <= 1} onClick={() => (storePages(deletePage(list, at)), (pageIndex.value = Math.max(0, at - 1)))}>
          - Delete Page
        </button>
      </div>
      <div class="grid-cells" key={`${layout.value}:${at}`}>
        {list[at].map((cell, i) => (
          <Cell cell={cell} index={i} key={`${i}:${cell.kind}:${cell.provider}:${cell.cwd}`} />
        ))}
      </div>
    </div>
  );
}

function storageKeys(): string[] {
  try {
    return Array.from({ length: localStorage.length }, (_, i) => localStorage.key(i) ?? '');
  } catch {
    return [];
  }
}

export function GridSettings() {
  const open = gridSettingsOpen.value;
  const [name, setName] = useState(layout.value);
  const [newName, setNewName] = useState('');
  const [draft, setDraft] = useState<GridCell[]>(() => pages.value[pageIndex.value] ?? emptyPage());
  useEffect(() => {
    if (open) setDraft([...(pages.value[Math.min(pageIndex.value, pages.value.length - 1)] ?? emptyPage())]);
  }, [open]);
  if (!open) return null;
  const close = () => (gridSettingsOpen.value = false);
  const pick = (chosen: string) => {
    setName(chosen);
    layout.value = chosen;
    setActiveLayoutName(chosen);
    pages.value = loadPages(chosen);
    pageIndex.value = 0;
    setDraft([...pages.value[0]]);
  };
  const edit = (i: number, change: Partial<GridCell>) => setDraft(draft.map((c, j) => (j === i ? { ...c, ...change } : c)));
  const apply = () => {
    const at = Math.min(pageIndex.value, pages.value.length - 1);
    storePages(pages.value.map((p, i) => (i === at ? draft : p)));
    switchGrid(true);
    close();
  };
  return (
    <div class="overlay" onClick={close}>
      <div class="modal" role="dialog" aria-label="Multi-Chat Grid Settings" data-testid="grid-settings" onClick={(e) => e.stopPropagation()}>
        <header class="modal-head">
          <span>Multi-Chat Grid Settings</span>
          <span class="spacer" />
          <button class="icon-btn" onClick={close}>
            ✕
          </button>
        </header>
        <div class="settings-body">
          <div class="form-row">
            <label>
              Layout{' '}
              <select class="field" value={name} onChange={(e) => pick((e.target as HTMLSelectElement).value)}>
                {layoutNames(storageKeys()).map((n) => (
                  <option value={n} key={n}>
                    {n}
                  </option>
                ))}
              </select>
            </label>
            <input class="field" placeholder="new layout name" value={newName} onInput={(e) => setNewName((e.target as HTMLInputElement).value)} />
            <button
              class="btn btn-small"
              onClick={() => {
                const n = newName.trim();
                if (!n) return;
                savePages(n, pages.value.map((p, i) => (i === pageIndex.value ? draft : p)));
                pick(n);
                setNewName('');
              }}
            >
              Save Layout
            </button>
          </div>
          <table class="keys">
            <tbody>
              {draft.map((cell, i) => (
                <tr key={i} data-testid="grid-row">
                  <td>
                    {kCellNames[i]} ({kCellLetters[i]})
                  </td>
                  <td>
                    <select class="field" value={cell.kind} data-testid="grid-kind" onChange={(e) => edit(i, { kind: (e.target as HTMLSelectElement).value as GridCell['kind'] })}>
                      <option value="empty">empty</option>
                      <option value="chat">chat</option>
                      <option value="provider">provider</option>
                    </select>
                  </td>
                  <td>
                    <input class="field" value={cell.label} onInput={(e) => edit(i, { label: (e.target as HTMLInputElement).value })} />
                  </td>
                  <td>
                    <select class="field" value={cell.provider} onChange={(e) => edit(i, { provider: (e.target as HTMLSelectElement).value as GridCell['provider'] })}>
                      <option value="claude">claude</option>
                      <option value="agy">agy</option>
                      <option value="codex">codex</option>
                    </select>
                  </td>
                  <td>
                    <input class="field" placeholder="cwd" value={cell.cwd} onInput={(e) => edit(i, { cwd: (e.target as HTMLInputElement).value })} />
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
          <div class="row-actions">
            <button class="btn btn-primary" data-testid="grid-apply" onClick={apply}>
              Apply &amp; Enable Grid
            </button>
            <button class="btn" onClick={() => (reloadSerial.value += 1)}>
              Reload Cells
            </button>
            <button
              class="btn"
              data-testid="grid-disable"
              onClick={() => {
                switchGrid(false);
                close();
              }}
            >
              Disable Grid
            </button>
          </div>
        </div>
      </div>
    </div>
  );
}
