// The terminal panes of the CLI menu: a shell with a profile picker, the shell grid, and a
// terminal per command-line assistant.
import { signal, Signal } from '@preact/signals';
import { workspace } from '../dashboard/store';
import { closePane, openPane, Pane, retitlePane, stamp } from '../panes/panes';
import { buildCliProvenance, buildProvenance } from '../provenance/provenance';
import { kTerminalLogSchema, PaneDescription } from '../provenance/terminalLog';
import { settings } from '../settings/settingsStore';
import { assistantProgram, AssistantTool, gridColumns, kAssistantTitles, kGridStartShells, kMaxGridShells, kShellProfiles, profileOf, ShellProfile, toolOf } from './profiles';
import { openTerminal, TerminalSession } from './terminals';
import { TerminalView } from './TerminalView';

const folder = (): string | null => (workspace.value.trim() === '' ? null : workspace.value.trim());

function shellCapture(paneId: string, profile: ShellProfile, cwd: string | null, source: string, label: string): PaneDescription {
  return {
    paneId,
    label,
    cli: profile.program,
    packageId: `manual-shell:${profile.id}:${stamp()}`,
    taskKind: 'manual-shell-terminal-log',
    payloadSchema: kTerminalLogSchema,
    provenance: buildProvenance({
      registryIdentityId: `zadoruza:local-shell:${profile.id}`,
      surfaceId: 'zadoruza-local-shell',
      routeHandle: 'local-runtime',
      endpointClass: 'local-runtime',
      command: profile.program,
      planeId: 'zadoruza-shell-terminal',
      rootHandle: cwd ? 'shell-workspace' : 'zadoruza-unbound',
      resolvedCwd: cwd,
    }),
    metadata: { source, kind: 'execution-log', shell: profile.id },
  };
}

function startShell(profile: ShellProfile, title: string, source: string, onExit?: () => void): TerminalSession {
  const paneId = `cmd-${stamp()}-${Math.random().toString(36).slice(2, 6)}`;
  const cwd = folder();
  return openTerminal({
    paneId,
    title,
    program: profile.program,
    args: profile.args,
    cwd,
    announce: true,
    capture: shellCapture(paneId, profile, cwd, source, `${profile.label} shell log`),
    onExit,
  });
}

function ProfilePicker({ value, title, onPick }: { value: string; title: string; onPick(id: string): void }) {
  return (
    <select class="field field-small" title={title} data-testid="shell-profile" value={value} onChange={(e) => onPick((e.target as HTMLSelectElement).value)}>
      {kShellProfiles.map((p) => (
        <option value={p.id} key={p.id}>
          {p.label}
        </option>
      ))}
    </select>
  );
}

// ---- one shell

interface ShellState {
  profile: Signal<ShellProfile>;
  session: Signal<TerminalSession>;
}

export function openShellPane(profileId?: string): string {
  const id = `shell-${stamp()}`;
  const profile = profileOf(profileId);
  const state: ShellState = { profile: signal(profile), session: signal(startShell(profile, `Terminal — ${profile.label}`, 'dashboard-shell')) };
  const relaunch = (next: string) => {
    const chosen = profileOf(next);
    state.session.value.close();
    state.profile.value = chosen;
    state.session.value = startShell(chosen, `Terminal — ${chosen.label}`, 'dashboard-shell');
    retitlePane(id, `Terminal — ${chosen.label}`);
  };
  const View = () => (
    <div class="shell-pane">
      <div class="pane-toolbar">
        <ProfilePicker value={state.profile.value.id} title="Switch shell (relaunches this pane)" onPick={relaunch} />
      </div>
      <TerminalView session={state.session.value} key={state.session.value.paneId} />
    </div>
  );
  openPane({ id, title: `Terminal — ${profile.label}`, kind: 'pane-shell', view: View, dispose: () => state.session.value.close() });
  return id;
}

// ---- the grid

interface GridState {
  cells: Signal<{ session: TerminalSession; label: string }[]>;
  addProfile: Signal<string>;
}

function gridCell(profile: ShellProfile) {
  return { session: startShell(profile, `Grid — ${profile.label}`, 'dashboard-shell-grid'), label: profile.label };
}

export function openShellGrid(): string {
  const id = `grid-${stamp()}`;
  const state: GridState = { cells: signal([]), addProfile: signal(kShellProfiles[0].id) };
  const title = () => `Shell Grid (${state.cells.value.length})`;
  const add = (profile: ShellProfile) => {
    if (state.cells.value.length >= kMaxGridShells) return;
    state.cells.value = [...state.cells.value, gridCell(profile)];
    retitlePane(id, title());
  };
  const removeAt = (index: number) => {
    const cell = state.cells.value[index];
    if (!cell) return;
    cell.session.close();
    state.cells.value = state.cells.value.filter((_, i) => i !== index);
    retitlePane(id, title());
  };
  for (let i = 0; i < kGridStartShells; i += 1) add(kShellProfiles[0]);
  const View = () => {
    const cells = state.cells.value;
    return (
      <div class="shell-grid-pane">
        <div class="pane-toolbar">
          <ProfilePicker value={state.addProfile.value} title="Shell type for newly added cells" onPick={(v) => (state.addProfile.value = v)} />
          <button class="btn btn-small" title="Add a shell (max 10)" data-testid="grid-add" disabled={cells.length >= kMaxGridShells} onClick={() => add(profileOf(state.addProfile.value))}>
            +
          </button>
          <button class="btn btn-small" title="Remove the last shell" data-testid="grid-remove" disabled={cells.length <= 1} onClick={() => removeAt(cells.length - 1)}>
            −
          </button>
          <button class="btn btn-small" title="Close all shells" data-testid="grid-close" onClick={() => closePane(id)}>
            ×
          </button>
        </div>
        <div class="shell-grid" style={{ gridTemplateColumns: `repeat(${gridColumns(cells.length)}, 1fr)` }}>
          {cells.map((cell, index) => (
            <div class="grid-cell" key={cell.session.paneId} data-testid="grid-cell">
              <div class="grid-cell-head">
                <span>Grid — {cell.label}</span>
                <span class="spacer" />
                <button class="icon-btn" title="Close this shell" onClick={() => removeAt(index)}>
                  ×
                </button>
              </div>
              <TerminalView session={cell.session} />
            </div>
          ))}
        </div>
      </div>
    );
  };
  openPane({ id, title: title(), kind: 'pane-grid', view: View, dispose: () => state.cells.value.forEach((c) => c.session.close()) });
  return id;
}

// ---- command-line assistants

export function openAssistantTerminal(name: string): string | null {
  const tool: AssistantTool | null = toolOf(name);
  if (!tool) return null;
  const title = kAssistantTitles[tool];
  const paneId = `${tool}-${stamp()}`;
  const cwd = folder();
  const program = assistantProgram(tool, settings.value);
  const session = openTerminal({
    paneId,
    title,
    program,
    args: [],
    cwd: null,
    logCwd: cwd,
    announce: false,
    capture: {
      paneId,
      label: `${title} manual terminal log`,
      cli: program,
      packageId: `manual-cli:${tool}:${stamp()}`,
      taskKind: 'manual-cli-terminal-log',
      payloadSchema: kTerminalLogSchema,
      provenance: buildCliProvenance(tool, {
        planeId: 'zadoruza-dashboard-terminal',
        rootHandle: cwd ? 'provider-workspace' : 'zadoruza-unbound',
        resolvedCwd: cwd,
      }),
      metadata: { source: 'dashboard', kind: 'execution-log' },
    },
  });
  const View = () => <TerminalView session={session} class="assistant-term" />;
  openPane({ id: paneId, title, kind: 'pane-assistant', view: View, dispose: () => session.close() });
  return paneId;
}

export type { Pane };
