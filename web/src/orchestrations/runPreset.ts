// Runs a preset's smoke or full command in a console pane, from its argument list (never
// through a shell), and mirrors the command as a packet first.
import { openConsole } from '../console/consoles';
import { workspace } from '../dashboard/store';
import { joinPath, systemFolder } from '../holmvane/systemFolder';
import { toast } from '../toast/toast';
import { showConsolePane } from '../viewpanes/openViews';
import { mirrorPageArtifact } from '../workpackages/pageArtifacts';
import { presets } from './presetState';
import { applyInputs, missingInputs, Preset, splitWords } from './presets';

/** Runs a preset's smoke (or full) command; its words never pass through a shell. */
export async function runPreset(preset: Preset, smoke: boolean, values: Record<string, string> = {}): Promise<void> {
  const missing = smoke ? [] : missingInputs(preset, values);
  if (missing.length > 0) {
    toast(`Preset ${preset.label} needs inputs: ${missing.join(', ')}`, 'err');
    return;
  }
  const source = smoke && preset.quickSmoke ? preset.quickSmoke : preset.command;
  const words = smoke ? splitWords(source) : applyInputs(splitWords(source), preset.inputs, values);
  if (words.length === 0) {
    toast(`${preset.id}: missing full command.`, 'err');
    return;
  }
  const system = await systemFolder();
  const cwd = joinPath(system, preset.workingDir);
  mirrorPageArtifact({
    packageId: `holmvane-preset:${preset.id}`,
    kind: 'holmvane-packet',
    label: `${smoke ? 'Smoke' : 'Run'}: ${preset.label}`,
    payloadSchema: 'zadoruza.holmvane_preset_command_packet.v1',
    taskKind: 'holmvane-preset',
    action: 'holmvane-preset',
    workspace: workspace.value,
    payload: { presetId: preset.id, smoke, words, cwd, inputs: values },
  });
  const made = await openConsole({
    title: `Holmvane: ${preset.label}`,
    cli: words[0],
    args: words.slice(1),
    cwd,
    packageId: `holmvane-preset:${preset.id}`,
    payloadSchema: 'zadoruza.holmvane_preset_terminal_log.v1',
    taskKind: 'holmvane-preset',
  });
  showConsolePane(made);
}

/** A chip's smoke run, by the preset's id in the catalog as last read. */
export function smokePresetById(id: string): Promise<void> {
  const preset = presets.value.find((p) => p.id === id);
  if (!preset) {
    toast(`Holmvane preset not loaded: ${id}`, 'err');
    return Promise.resolve();
  }
  return runPreset(preset, true);
}
