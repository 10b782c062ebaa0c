// The edge rail on the right: open pages, provider colours, chain colours, and the way to
// add a provider key. It widens while the pointer is over it.
import { computed } from '@preact/signals';
import { showSettings } from '../settings/SettingsModal';
import { kProviderColourNames, providerColour } from '../dashboard/agents';
import { selectTab, tabs } from '../dashboard/store';
import { configured } from '../providers/accountStore';
import { keyStatus, settings } from '../settings/settingsStore';

const kChains: [string, string][] = [
  ['Red', '#E5484D'],
  ['Blue', '#3E7BFA'],
  ['Green', '#30A46C'],
  ['Amber', '#F5A623'],
  ['Violet', '#8E4EC6'],
];

// Connected: the local engine always; a provider whose key is saved, or one of whose saved
// accounts has its credential in place (as the model matrix's Sync last found).
const connected = computed(() => {
  const on = new Set(['ollama']);
  const name = (id: string) => (id === 'anthropic' ? 'claude' : id);
  for (const [slot, saved] of Object.entries(keyStatus.value)) if (saved === true) on.add(name(slot));
  for (const a of settings.value.providerAccounts) if (configured.value[a.id]) on.add(name(a.secretSlot || a.providerId));
  return on;
});

export function EdgeRail() {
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
        <button class="btn btn-small edge-add" onClick={() => void showSettings('providers')}>
          Sign in / ADD API
        </button>
      </div>
    </aside>
  );
}
