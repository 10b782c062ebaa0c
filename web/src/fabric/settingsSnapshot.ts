// The settings values the orchestration views read, from the core's settings record (either
// spelling of a key; a number that is not finite and above zero takes its default).
import { signal } from '@preact/signals';
import { invoke } from '../bridge';

export interface ViewSettings {
  defaultWorkspace: string;
  defaultModel: string;
  localInferenceBackend: string;
  ragPersistenceMode: string;
  ragAutoCreateNodes: boolean;
  ragCrossoverMode: string;
  ragPermissionMode: string;
  ragNodeBudget: number;
  ragDefaultTopK: number;
  ragNodeMemoryReadScope: string;
  ragNodeMemoryWriteScope: string;
  meshVerbosity: string;
  meshSpeedProfile: string;
  meshRequireStructuredPackets: boolean;
  meshMaxSummaryTokens: number;
  meshMaxEvidenceRefs: number;
  meshPreferredEncoding: string;
  meshPreferredTransport: string;
  verificationPreset: string;
  workPackageDefaultAction: string;
  workPackageDefaultExecutionPreset: string;
  workPackageDefaultExecutionModelPolicy: string;
  workPackageDefaultResourcePolicy: string;
  workPackageDefaultSteeringMode: string;
  workPackageDefaultArtifactVerifierPolicy: string;
  workPackageBackgroundPanelMode: string;
  workPackageDefaultExecuteDelaySeconds: number;
  workPackageDefaultOnboardingRag: boolean;
  workPackageDefaultOnboardModels: boolean;
  pelkPreferRotatingProxy: boolean;
  pelkAutoStart: boolean;
  providerAccounts: Record<string, unknown>[];
  ragNodeRetentionSchedules: string;
  ragNodeModelSelections: string;
  ragNodeSharingPolicies: string;
  ragCustomNodeEntries: string;
}

export const kViewDefaults: ViewSettings = {
  defaultWorkspace: '',
  defaultModel: 'quarnex-word:latest',
  localInferenceBackend: 'quarnex',
  ragPersistenceMode: 'project',
  ragAutoCreateNodes: true,
  ragCrossoverMode: 'curated',
  ragPermissionMode: 'ask-before-tools',
  ragNodeBudget: 64,
  ragDefaultTopK: 8,
  ragNodeMemoryReadScope: 'active-node',
  ragNodeMemoryWriteScope: 'active-node',
  meshVerbosity: 'terse',
  meshSpeedProfile: 'quality-heavy',
  meshRequireStructuredPackets: true,
  meshMaxSummaryTokens: 180,
  meshMaxEvidenceRefs: 6,
  meshPreferredEncoding: 'jsonl',
  meshPreferredTransport: 'stdio',
  verificationPreset: 'independent-model-review',
  workPackageDefaultAction: 'plan-then-execute',
  workPackageDefaultExecutionPreset: 'quarnexPrimary',
  workPackageDefaultExecutionModelPolicy: 'best-available',
  workPackageDefaultResourcePolicy: 'ask',
  workPackageDefaultSteeringMode: 'checkpoint-before-execute',
  workPackageDefaultArtifactVerifierPolicy: 'manual-only',
  workPackageBackgroundPanelMode: 'expanded',
  workPackageDefaultExecuteDelaySeconds: 15,
  workPackageDefaultOnboardingRag: true,
  workPackageDefaultOnboardModels: true,
  pelkPreferRotatingProxy: true,
  pelkAutoStart: true,
  providerAccounts: [],
  ragNodeRetentionSchedules: '{}',
  ragNodeModelSelections: '{}',
  ragNodeSharingPolicies: '{}',
  ragCustomNodeEntries: '[]',
};

const snake = (key: string): string => key.replace(/[A-Z]/g, (c) => `_${c.toLowerCase()}`);

/** The values of a loaded record over the defaults. */
export function readViewSettings(record: unknown): ViewSettings {
  const r = (record && typeof record === 'object' && !Array.isArray(record) ? record : {}) as Record<string, unknown>;
  const out = { ...kViewDefaults } as Record<string, unknown>;
  for (const [key, fallback] of Object.entries(kViewDefaults)) {
    const value = r[key] !== undefined ? r[key] : r[snake(key)];
    if (typeof fallback === 'number') out[key] = typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : fallback;
    else if (typeof fallback === 'boolean') out[key] = typeof value === 'boolean' ? value : fallback;
    else if (Array.isArray(fallback)) out[key] = Array.isArray(value) ? value.filter((v) => v && typeof v === 'object') : fallback;
    else out[key] = typeof value === 'string' && value.trim() !== '' ? value : fallback;
  }
  return out as unknown as ViewSettings;
}

export const viewSettings = signal<ViewSettings>(kViewDefaults);

export async function refreshViewSettings(): Promise<ViewSettings> {
  try {
    viewSettings.value = readViewSettings(await invoke('load_settings'));
  } catch {
    /* the defaults stay */
  }
  return viewSettings.value;
}

/** Changes some keys of the stored record, keeping every other key as it is stored. */
export async function saveSettingsKeys(patch: Record<string, unknown>): Promise<void> {
  const current = await invoke<Record<string, unknown>>('load_settings');
  const record = { ...(current && typeof current === 'object' ? current : {}), ...patch };
  await invoke('save_settings', { settings: record });
  viewSettings.value = readViewSettings(record);
}
