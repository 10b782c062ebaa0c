// The edge rail on the right: open pages, provider colours, chain colours, and the way to
// add a provider key. It widens while the pointer is over it.
import { useEffect } from 'preact/hooks';
import { signal } from '@preact/signals';
import { settingsTab } from '../app/uiState';
import { invoke } from '../bridge';
import { kProviderColourNames, providerColour } from '../dashboard/agents';
import { selectTab, tabs } from '../dashboard/store';

const kChains: [string, string][] = [
  ['Red', '#E5484D'],
  ['Blue', '#3E7BFA'],
  ['Green', '#30A46C'],
  ['Amber', '#F5A623'],
  ['Violet', '#8E4EC6'],
];

const connected = signal<Set<string>>(new Set(['ollama']));

async function readAccounts(): Promise<void> {
  try {
    const status = await invoke<Record<string, unknown>>('provider_secret_status');
    const on = new Set(['ollama']);
    for (const [name, value] of Object.entries(status ?? {})) if (value === true) on.add(name === 'anthropic' ? 'claude' : name);
    connected.value = on;
  } catch {
    /* no status: only the local engine counts as connected */
  }
}

export function EdgeRail() {
  useEffect(() => void readAccounts(), []);
  return (
    <aside class="edge-rail" data-testid="edge-rail">
      <div class="edge-icons">
        <span title="Pages · Trees">▤</span>
        <span title="Providers">◉</span>
        <span title="Colors ➔ Chains">◆</span>
        <span title="Sign in / ADD API">＋</span>
      </div>
      <div class="edge-content">
        <div class="edge-section">Pages · Trees</div>
        {tabs.value.length === 0 ? (
          <div class="muted edge-item">No active pages</div>
        ) : (
          tabs.value.map((t) => (
            <button class="edge-item link-btn" key={t.iid} onClick={() => selectTab(t.iid)}>
              {t.label}
            </button>
          ))
        )}
        <div class="edge-section">Providers</div>
        {kProviderColourNames.map((name) => {
          const state = connected.value.has(name) || (name === 'local' && connected.value.has('ollama')) ? 'on' : 'off';
          return (
            <div class="edge-item" key={name}>
              <span class="swatch" style={{ background: providerColour(name) }} />
              {name}
              <span class={`dot dot-${state}`} />
            </div>
          );
        })}
        <div class="edge-section">Colors ➔ Chains</div>
        {kChains.map(([name, colour]) => (
          <div class="edge-item" key={name}>
            <span class="swatch" style={{ background: colour }} />
            {name} <span class="muted">—</span>
          </div>
        ))}
        <button class="btn btn-small edge-add" onClick={() => (settingsTab.value = 'providers')}>
          Sign in / ADD API
        </button>
      </div>
    </aside>
  );
}
