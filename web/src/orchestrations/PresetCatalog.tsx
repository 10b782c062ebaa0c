// The maker's command presets: grouped cards with their inputs, a Smoke and a Run, each
// executed from its argument list in a console pane.
import { useState } from 'preact/hooks';
import { presetNote, presets, presetWarnings } from './presetState';
import { groupOrder, isRealRun, missingInputs, Preset, tierLabel } from './presets';
import { runPreset } from './runPreset';
import { loadPresets } from './scheduler';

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
