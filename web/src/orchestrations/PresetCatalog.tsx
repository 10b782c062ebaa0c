// The maker's command presets: grouped cards with their inputs, a Smoke and a Run, each
// executed from its argument list in a console pane.
import { useEffect, useState } from 'preact/hooks';
import { openConsole } from '../console/consoles';
import { workspace } from '../dashboard/store';
import { joinPath, systemFolder } from '../holmvane/systemFolder';
import { toast } from '../toast/toast';
import { showConsolePane } from '../viewpanes/openViews';
import { mirrorPageArtifact } from '../workpackages/pageArtifacts';
import { applyInputs, groupOrder, isRealRun, missingInputs, Preset, splitWords, tierLabel } from './presets';
import { loadPresets, presetNote, presets, presetWarnings } from './scheduler';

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

function Card({ preset }: { preset: Preset }) {
  const [values, setValues] = useState<Record<string, string>>({});
  const ready = missingInputs(preset, values).length === 0;
  return (
    <div class="mini-card" data-testid="preset-card">
      <b>{preset.label || preset.id}</b> <span class="badge badge-muted">{tierLabel(preset.tier)}</span> {isRealRun(preset) && <span class="badge badge-warn">real run</span>}
      <div class="muted small">{preset.whatItDoes || 'No description in PRESETS.yaml.'}</div>
      {preset.inputs.map((input) => (
        <input
          key={input.name}
          class="field"
          placeholder={`${input.name}${input.optional ? '' : ' *'}`}
          title={input.description}
          value={values[input.name] ?? ''}
          onInput={(e) => setValues({ ...values, [input.name]: (e.target as HTMLInputElement).value })}
        />
      ))}
      <div class="row-actions">
        <button class="btn btn-small" onClick={() => void runPreset(preset, true, values)}>
          Smoke
        </button>
        <button class="btn btn-small" disabled={!ready} onClick={() => void runPreset(preset, false, values)}>
          Run
        </button>
      </div>
      <div class="muted small">{preset.output || 'Console output'}</div>
    </div>
  );
}

export function PresetCatalog() {
  useEffect(() => void loadPresets(), []);
  const list = presets.value;
  return (
    <div class="presets" data-testid="presets">
      <div class="form-row">
        <h3 class="grow">Holmvane presets</h3>
        <button class="btn btn-small" onClick={() => void loadPresets()}>
          Refresh
        </button>
      </div>
      {presetNote.value && <div class="muted small">{presetNote.value}</div>}
      {presetWarnings.value.map((w, i) => (
        <div class="muted small" key={i}>
          ⚠ {w}
        </div>
      ))}
      {groupOrder(list.map((p) => p.group)).map((group) => (
        <div key={group}>
          <div class="section-title">{group || '(no group)'}</div>
          <div class="card-grid">
            {list
              .filter((p) => p.group === group)
              .map((p) => (
                <Card preset={p} key={p.id} />
              ))}
          </div>
        </div>
      ))}
    </div>
  );
}
