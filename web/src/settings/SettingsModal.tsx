// The Settings dialog with the tabs this build carries: Appearance and Keybindings. The
// other tabs come with their own views.
import { useState } from 'preact/hooks';
import { settingsTab } from '../app/uiState';
import { allActions, keyLabel, keyOverrides, resetKeyLabels, saveKeyLabels } from '../menus/actions';
import { applyTheme, theme } from '../themes/applyTheme';
import { kThemePresets, presetOf } from '../themes/themes';
import { sectionsFor, SettingsTabId } from './sections';

function Appearance() {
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

function Keybindings() {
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

const kTabs: [string, string][] = [
  ['ragFabric', 'RAG Fabric'],
  ['verification', 'Verification'],
  ['appearance', 'Appearance'],
  ['keybindings', 'Keybindings'],
  ['costEngine', 'Cost Engine'],
  ['plugins', 'Plugins'],
];

function Registered({ tab }: { tab: string }) {
  return (
    <div class="settings-body">
      {sectionsFor(tab as SettingsTabId).map((View, i) => (
        <View key={i} />
      ))}
    </div>
  );
}

export function SettingsModal() {
  const tab = settingsTab.value;
  if (tab === null) return null;
  const shown = kTabs.some(([id]) => id === tab) ? tab : null;
  return (
    <div class="overlay" onClick={() => (settingsTab.value = null)}>
      <div class="modal" role="dialog" aria-label="Settings" onClick={(e) => e.stopPropagation()}>
        <header class="modal-head">
          <span>Settings</span>
          <span class="spacer" />
          <button class="icon-btn" onClick={() => (settingsTab.value = null)}>
            ✕
          </button>
        </header>
        <div class="modal-main">
          <nav class="modal-tabs">
            {kTabs.map(([id, label]) => (
              <button key={id} class={`modal-tab${tab === id ? ' active' : ''}`} data-tab={id} onClick={() => (settingsTab.value = id)}>
                {label}
              </button>
            ))}
          </nav>
          {shown === 'appearance' && <Appearance />}
          {shown === 'keybindings' && <Keybindings />}
          {shown !== null && shown !== 'appearance' && shown !== 'keybindings' && <Registered tab={shown} />}
          {shown === null && <div class="settings-body muted">This settings page is not part of this build.</div>}
        </div>
      </div>
    </div>
  );
}
