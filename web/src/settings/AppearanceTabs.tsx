// The Appearance and Keybindings tabs of Settings: theme presets and custom colours, and the
// key labels of the command registry.
import { useState } from 'preact/hooks';
import { allActions, keyLabel, keyOverrides, resetKeyLabels, saveKeyLabels } from '../menus/actions';
import { applyTheme, theme } from '../themes/applyTheme';
import { kThemePresets, presetOf } from '../themes/themes';

export function Appearance() {
  const current = theme.value;
  const [accent, setAccent] = useState(current.accentOverride ?? presetOf(current.baseId).colours[9]);
  const [bg, setBg] = useState(current.bgOverride ?? presetOf(current.baseId).colours[0]);
  return (
    <div class="settings-body">
      <h3>Theme</h3>
      <div class="theme-cards">
        {kThemePresets.map((p) => (
          <button
            key={p.id}
            class={`theme-card${current.baseId === p.id ? ' chosen' : ''}`}
            data-theme-id={p.id}
            onClick={() => applyTheme({ ...current, baseId: p.id })}
          >
            <span class="theme-swatches">
              {[0, 2, 6, 9, 10].map((i) => (
                <span style={{ background: p.colours[i] }} key={i} />
              ))}
            </span>
            {p.label}
          </button>
        ))}
      </div>
      <h3>Custom colours</h3>
      <div class="colour-row">
        <label>
          Accent <input type="color" value={accent} onInput={(e) => setAccent((e.target as HTMLInputElement).value)} />
        </label>
        <button class="link-btn" onClick={() => applyTheme({ ...current, accentOverride: null })}>
          Clear
        </button>
        <label>
          Background <input type="color" value={bg} onInput={(e) => setBg((e.target as HTMLInputElement).value)} />
        </label>
        <button class="link-btn" onClick={() => applyTheme({ ...current, bgOverride: null })}>
          Clear
        </button>
      </div>
      <div class="row-actions">
        <button class="btn btn-primary" onClick={() => applyTheme({ ...current, accentOverride: accent, bgOverride: bg })}>
          Apply Custom Colors
        </button>
        <button class="btn" onClick={() => applyTheme({ baseId: current.baseId, customVars: {}, accentOverride: null, bgOverride: null })}>
          Reset to Preset
        </button>
      </div>
    </div>
  );
}

export function Keybindings() {
  const actions = allActions();
  const [edited, setEdited] = useState<Record<string, string>>(() => Object.fromEntries(actions.map((a) => [a.id, keyOverrides.value[a.id] ?? ''])));
  if (actions.length === 0) return <div class="settings-body muted">Command registry empty — open Settings after the app has fully loaded.</div>;
  return (
    <div class="settings-body">
      <table class="keys">
        <thead>
          <tr>
            <th>Command</th>
            <th>Action id</th>
            <th>Key</th>
            <th />
          </tr>
        </thead>
        <tbody>
          {actions.map((a) => (
            <tr key={a.id}>
              <td>{a.label}</td>
              <td class="muted">{a.id}</td>
              <td>
                <input class="field" placeholder={keyLabel(a) || a.key || ''} value={edited[a.id]} onInput={(e) => setEdited({ ...edited, [a.id]: (e.target as HTMLInputElement).value })} />
              </td>
              <td>
                <button class="link-btn" onClick={() => setEdited({ ...edited, [a.id]: '' })}>
                  Reset
                </button>
              </td>
            </tr>
          ))}
        </tbody>
      </table>
      <div class="row-actions">
        <button class="btn btn-primary" onClick={() => saveKeyLabels(edited)}>
          Save All
        </button>
        <button
          class="btn"
          onClick={() => {
            resetKeyLabels();
            setEdited(Object.fromEntries(actions.map((a) => [a.id, ''])));
          }}
        >
          Reset All to Defaults
        </button>
      </div>
    </div>
  );
}
