// The Settings dialog (File › Settings, Ctrl+,): eleven tabs over the settings record. The
// dialog edits a working copy; Save Changes writes it through the core, Cancel and ✕ drop it.
import { signal } from '@preact/signals';
import { useEffect, useState } from 'preact/hooks';
import { powerUser, settingsTab, togglePowerUser } from '../app/uiState';
import { errorText } from '../bridge';
import { accounts } from '../providers/accountStore';
import { ProvidersTab, typedKeys } from '../providers/ProvidersTab';
import { readJson, removeKey } from '../storage/local';
import { Appearance, Keybindings } from './AppearanceTabs';
import { draft, Field, PathField, Section } from './fields';
import { LocalRuntimes } from './LocalRuntimes';
import { correctedKeys, loadSettings, saveSettings, settings } from './settingsStore';
import { sectionsFor, SettingsTabId } from './sections';
import '../styles/panes.css';

export const kSettingsTabs: [SettingsTabId, string][] = [
  ['providers', 'Providers'],
  ['ragFabric', 'RAG Fabric'],
  ['workPackages', 'Work Packages'],
  ['verification', 'Verification'],
  ['capacityTiers', 'Capacity Tiers'],
  ['cliTools', 'CLI Tools'],
  ['general', 'General'],
  ['appearance', 'Appearance'],
  ['keybindings', 'Keybindings'],
  ['costEngine', 'Cost Engine'],
  ['plugins', 'Plugins'],
];

const saveError = signal('');
const saving = signal(false);

function resetDraft(): void {
  draft.value = { ...settings.value };
  typedKeys.value = {};
  accounts.value = settings.value.providerAccounts;
  saveError.value = '';
}

/** Opens Settings on a tab (Providers by default) after reading the stored record. */
export async function showSettings(tab: SettingsTabId = 'providers'): Promise<void> {
  await loadSettings();
  resetDraft();
  settingsTab.value = tab;
}

export const closeSettings = (): void => {
  settingsTab.value = null;
};

/** Saves the dialog's record; closes it unless asked to stay open. True when saved. */
export async function saveDialog(keepOpen = false): Promise<boolean> {
  if (saving.value) return false;
  saving.value = true;
  saveError.value = '';
  try {
    await saveSettings(draft.value, accounts.value, typedKeys.value);
    typedKeys.value = {};
    draft.value = { ...settings.value };
    if (!keepOpen) closeSettings();
    return true;
  } catch (error) {
    const text = `Failed to save settings: ${errorText(error)}`;
    console.warn(text);
    saveError.value = text;
    return false;
  } finally {
    saving.value = false;
  }
}

const Registered = ({ tab }: { tab: SettingsTabId }) => (
  <>
    {sectionsFor(tab).map((View, i) => (
      <View key={i} />
    ))}
  </>
);

function NotInThisBuild({ tab, what }: { tab: SettingsTabId; what: string }) {
  return sectionsFor(tab).length > 0 ? <Registered tab={tab} /> : <div class="muted">{what} is not part of this build.</div>;
}

function RagFabricTab() {
  return (
    <>
      <Section title="Retrieval fabric">
        {['ragPersistenceMode', 'ragCrossoverMode', 'ragPermissionMode', 'ragNodeBudget', 'ragDefaultTopK', 'ragNodeMemoryReadScope', 'ragNodeMemoryWriteScope', 'ragSecondVeltoBinding', 'ragSourcePolicy', 'ragNodeMemoryTopK', 'ragAutoCreateNodes'].map((k) => (
          <Field k={k} key={k} />
        ))}
      </Section>
      <Section title="Search scout">
        {['searchScoutMode', 'searchScoutModel', 'searchScoutMaxIntents', 'searchScoutResultLimit'].map((k) => (
          <Field k={k} key={k} />
        ))}
      </Section>
      <Section title="Agent mesh">
        {['meshVerbosity', 'meshSpeedProfile', 'meshMaxSummaryTokens', 'meshMaxEvidenceRefs', 'meshPreferredEncoding', 'meshPreferredTransport', 'meshRequireStructuredPackets'].map((k) => (
          <Field k={k} key={k} />
        ))}
      </Section>
      <Registered tab="ragFabric" />
    </>
  );
}

function WorkPackagesTab() {
  return (
    <Section title="Work package defaults">
      {[
        'workPackageDefaultAction',
        'workPackageDefaultExecutionPreset',
        'workPackageDefaultExecutionModelPolicy',
        'workPackageDefaultResourcePolicy',
        'workPackageDefaultSteeringMode',
        'workPackageDefaultArtifactVerifierPolicy',
        'workPackageBackgroundPanelMode',
        'workPackageDefaultExecuteDelaySeconds',
        'workPackageDefaultOnboardingRag',
        'workPackageDefaultOnboardModels',
      ].map((k) => (
        <Field k={k} key={k} />
      ))}
      <Registered tab="workPackages" />
    </Section>
  );
}

function VerificationTab() {
  return (
    <>
      <Section title="Verification">
        <Field k="verificationMode" />
        <Field k="verificationPreset" />
      </Section>
      <Registered tab="verification" />
    </>
  );
}

const kAuditKey = 'zadoruza.cloudCapabilityAudit';

function CloudAudit() {
  const [, redraw] = useState(0);
  const entries = readJson<unknown[]>(kAuditKey, (v) => (Array.isArray(v) ? v : null), []).slice(-8).reverse();
  const line = (e: unknown): string => {
    const r = (typeof e === 'object' && e !== null ? e : {}) as Record<string, unknown>;
    const s = (v: unknown) => (typeof v === 'string' ? v : '');
    return `${s(r.label) || 'external surface'} — ${s(r.decision)} / ${s(r.surface)} / ${s(r.risk)} · ${s(r.at) || s(r.time) || s(r.createdAt)}`;
  };
  return (
    <div class="audit-list" data-testid="cloud-audit">
      {entries.length === 0 ? <div class="muted">No cloud/external opens audited yet.</div> : entries.map((e, i) => <div key={i}>{line(e)}</div>)}
      <button type="button" class="btn btn-small" onClick={() => (removeKey(kAuditKey), redraw((n) => n + 1))}>
        Clear
      </button>
    </div>
  );
}

function GeneralTab() {
  return (
    <>
      <Section title="General">
        <PathField k="defaultWorkspace" label="Default workspace" folder />
        <Field k="defaultModel" />
        <Field k="theme" />
        <Field k="localInferenceBackend" />
        <LocalRuntimes />
        <label class="settings-check">
          <input type="checkbox" checked={powerUser.value} data-testid="power-user-setting" onChange={togglePowerUser} />
          <span>Power User mode — show all panels</span>
        </label>
      </Section>
      <Section title="Cloud and external opens">
        <Field k="cloudCapabilityMode" />
        <Field k="cloudIntakeRoutingMode" />
        <Field k="cloudRequireDoubleConfirm" />
        <Field k="cloudAuditRetention" />
        <CloudAudit />
      </Section>
      <Registered tab="general" />
    </>
  );
}

function TabBody({ tab }: { tab: SettingsTabId }) {
  switch (tab) {
    case 'providers':
      return <ProvidersTab />;
    case 'ragFabric':
      return <RagFabricTab />;
    case 'workPackages':
      return <WorkPackagesTab />;
    case 'verification':
      return <VerificationTab />;
    case 'capacityTiers':
      return (
        <Section title="Capacity tiers">
          <Field k="claudeTier" />
          <Field k="antigravityTier" />
          <Field k="codexTier" />
        </Section>
      );
    case 'cliTools':
      return (
        <Section title="Command-line tools">
          <PathField k="claudePath" label="Claude binary" placeholder="Default (claude)" folder={false} />
          <PathField k="agyPath" label="Antigravity (agy) binary" placeholder="Default (agy)" folder={false} />
          <PathField k="codexPath" label="Codex binary" placeholder="Default (codex)" folder={false} />
        </Section>
      );
    case 'general':
      return <GeneralTab />;
    case 'appearance':
      return <Appearance />;
    case 'keybindings':
      return <Keybindings />;
    case 'costEngine':
      return <NotInThisBuild tab="costEngine" what="The Cost Engine" />;
    case 'plugins':
      return <NotInThisBuild tab="plugins" what="The plugin list" />;
  }
}

export function SettingsModal() {
  const tab = settingsTab.value as SettingsTabId | null;
  const open = tab !== null;
  useEffect(() => {
    // Opened without showSettings (a key, a link): still start from the stored record.
    if (open && Object.keys(draft.value).length === 0) void loadSettings().then(resetDraft);
    if (!open) draft.value = {};
  }, [open]);
  if (tab === null) return null;
  const shown = kSettingsTabs.some(([id]) => id === tab) ? tab : 'providers';
  const corrected = correctedKeys.value;
  return (
    <div class="overlay" onClick={closeSettings}>
      <div class="modal settings-modal" role="dialog" aria-label="Settings" data-testid="settings" onClick={(e) => e.stopPropagation()}>
        <header class="modal-head">
          <span>Settings</span>
          <span class="spacer" />
          <button class="icon-btn" title="Close without saving" onClick={closeSettings}>
            ✕
          </button>
        </header>
        <div class="modal-main">
          <nav class="modal-tabs">
            {kSettingsTabs.map(([id, label]) => (
              <button key={id} class={`modal-tab${shown === id ? ' active' : ''}`} data-tab={id} onClick={() => (settingsTab.value = id)}>
                {label}
              </button>
            ))}
          </nav>
          <div class="settings-body" data-tab-body={shown}>
            {corrected.length > 0 && (
              <div class="notice notice-warn" data-testid="settings-corrected">
                Stored values that were out of range or of the wrong type show their defaults: {corrected.join(', ')}. Save to keep the defaults.
              </div>
            )}
            <TabBody tab={shown} />
          </div>
        </div>
        <footer class="modal-foot">
          {saveError.value && (
            <span class="notice notice-err" role="alert" data-testid="settings-error">
              {saveError.value}
            </span>
          )}
          <span class="spacer" />
          <button class="btn btn-primary" data-testid="settings-save" disabled={saving.value} onClick={() => void saveDialog()}>
            Save Changes
          </button>
          <button class="btn" onClick={closeSettings}>
            Cancel
          </button>
        </footer>
      </div>
    </div>
  );
}
