// The settings record as the page writes it (64 keys, schema version 2): defaults, ranges,
// choices, how a stored record is read (either spelling, bad values reported and replaced by
// their defaults) and how the form becomes the record that is saved.
import { normaliseAccounts, ProviderAccountRecord } from '../providers/accounts';

export type Choice = [value: string, label: string];

interface Base {
  key: string;
  label: string;
}
export type FieldSpec =
  | (Base & { kind: 'text'; def: string; emptyIsDefault: boolean })
  | (Base & { kind: 'choice'; def: string; choices: Choice[] })
  | (Base & { kind: 'number'; def: number; min: number; max: number })
  | (Base & { kind: 'bool'; def: boolean })
  | (Base & { kind: 'secret' })
  | (Base & { kind: 'carry'; def: unknown })
  | (Base & { kind: 'accounts' })
  | (Base & { kind: 'path'; def: null });

const text = (key: string, label: string, def = '', emptyIsDefault = true): FieldSpec => ({ key, label, kind: 'text', def, emptyIsDefault });
const choice = (key: string, label: string, def: string, choices: Choice[]): FieldSpec => ({ key, label, kind: 'choice', def, choices });
const num = (key: string, label: string, def: number, min: number, max: number): FieldSpec => ({ key, label, kind: 'number', def, min, max });
const bool = (key: string, label: string, def = true): FieldSpec => ({ key, label, kind: 'bool', def });
const same = (...values: string[]): Choice[] => values.map((v) => [v, v]);

export const kKeyFields = [
  ['anthropicKey', 'anthropic'],
  ['openaiKey', 'openai'],
  ['geminiKey', 'gemini'],
  ['openrouterKey', 'openrouter'],
  ['mistralKey', 'mistral'],
  ['groqKey', 'groq'],
] as const;

export const kFields: FieldSpec[] = [
  { key: 'settingsSchemaVersion', label: 'Schema version', kind: 'carry', def: 2 },
  { key: 'settingsMigration', label: 'Migration', kind: 'carry', def: null },
  ...kKeyFields.map(([key]): FieldSpec => ({ key, label: key, kind: 'secret' })),
  choice('claudeTier', 'Claude', 'pro', [
    ['free', 'Free Tier'],
    ['pro', 'Pro (1x capacity)'],
    ['team', 'Team (2x capacity)'],
    ['max-100', 'Max $100 Limit'],
    ['max-200', 'Max $200 Limit (20x capacity)'],
  ]),
  choice('antigravityTier', 'Antigravity', 'free', [
    ['free', 'Free Tier'],
    ['4x', '4x Usage Tier'],
    ['unlimited', 'Unlimited Developer Plan'],
  ]),
  choice('codexTier', 'Codex', 'free', [
    ['free', 'Free (limited)'],
    ['4x', '4x capacity'],
    ['unlimited', 'Enterprise Unlimited'],
  ]),
  text('claudePath', 'Claude binary', '', false),
  text('agyPath', 'Antigravity (agy) binary', '', false),
  text('codexPath', 'Codex binary', '', false),
  text('defaultWorkspace', 'Default workspace', '', false),
  text('defaultModel', 'Default model', 'quarnex-word:latest'),
  choice('localInferenceBackend', 'Local inference backend', 'quarnex', [
    ['quarnex', 'Quarnex native (identity required)'],
    ['auto', 'Auto: llama.cpp, then Ollama'],
    ['llamacpp', 'Force llama.cpp'],
    ['ollama', 'Force Ollama'],
  ]),
  choice('ragPersistenceMode', 'Persistence', 'project', [
    ['project', 'Project persistent'],
    ['session', 'Session only'],
    ['global', 'Global cross-project'],
  ]),
  bool('ragAutoCreateNodes', 'Create distinct provider, account, local, skill, and crossover RAG nodes on activation'),
  choice('ragCrossoverMode', 'Crossover', 'curated', [
    ['curated', 'Curated active-provider pairs'],
    ['full', 'All active-provider pairs'],
    ['off', 'Off'],
  ]),
  choice('ragPermissionMode', 'Permissions', 'ask-before-tools', [
    ['ask-before-tools', 'Auto-detect skills, ask before tools/install/run'],
    ['inspect-only', 'Inspect only'],
    ['allow-workspace-tools', 'Allow workspace-local tools'],
  ]),
  num('ragNodeBudget', 'Node budget', 64, 2, 512),
  num('ragDefaultTopK', 'Default top-k', 8, 1, 64),
  choice('ragNodeMemoryReadScope', 'Node memory read', 'active-node', [
    ['active-node', 'Read active node'],
    ['active-and-center', 'Read active plus center roots'],
    ['off', 'Off'],
  ]),
  choice('ragNodeMemoryWriteScope', 'Node memory write', 'active-node', [
    ['active-node', 'Write active node only'],
    ['provider-global', 'Write provider/global fallback'],
    ['off', 'Off'],
  ]),
  choice('ragSecondVeltoBinding', 'SecondVelto binding', 'all-nodes', [
    ['all-nodes', 'All nodes may retrieve'],
    ['center-only', 'Center roots only'],
    ['off', 'Off'],
  ]),
  choice('ragSourcePolicy', 'Sources', 'all-active', [
    ['all-active', 'All active: workspace, SecondVelto, node, Claude and Antigravity history'],
    ['workspace-plus-node', 'Workspace, SecondVelto policy, plus active node'],
    ['workspace-only', 'Workspace only'],
  ]),
  num('ragNodeMemoryTopK', 'Node memory top-k', 8, 1, 32),
  choice('searchScoutMode', 'Search scout', 'local-model', [
    ['local-model', 'Local model planner, deterministic fallback'],
    ['deterministic', 'Deterministic Python searches only'],
    ['off', 'Off'],
  ]),
  text('searchScoutModel', 'Scout model', 'quarnex-word:latest'),
  num('searchScoutMaxIntents', 'Scout max intents', 4, 1, 8),
  num('searchScoutResultLimit', 'Scout result limit', 8, 1, 20),
  choice('meshVerbosity', 'Mesh verbosity', 'terse', [
    ['terse', 'Terse structured packets'],
    ['normal', 'Normal packets'],
    ['expanded', 'Expanded packets for debugging'],
  ]),
  choice('meshSpeedProfile', 'Mesh speed', 'quality-heavy', [
    ['quality-heavy', 'Quality-heavy mesh'],
    ['balanced', 'Balanced'],
    ['latency-first', 'Latency-first'],
  ]),
  bool('meshRequireStructuredPackets', 'Require structured FabricPacket summaries for inter-agent communication'),
  num('meshMaxSummaryTokens', 'Max summary tokens', 180, 60, 800),
  num('meshMaxEvidenceRefs', 'Max evidence refs', 6, 1, 20),
  choice('meshPreferredEncoding', 'Preferred encoding', 'jsonl', same('json', 'jsonl', 'msgpack', 'protobuf', 'capnp', 'flatbuffers')),
  choice('meshPreferredTransport', 'Preferred transport', 'stdio', same('stdio', 'in-memory', 'unix-socket', 'tcp', 'file')),
  choice('verificationMode', 'Verification mode', 'ask', [
    ['ask', 'Ask before verification fanout'],
    ['auto', 'Auto-run after high-risk changes'],
    ['off', 'Off'],
  ]),
  choice('verificationPreset', 'Verification preset', 'independent-model-review', same('independent-model-review', 'local-first-hard-check', 'frontier-plus-local', 'gemini-deep-think')),
  choice('workPackageDefaultAction', 'Default action', 'plan-then-execute', [
    ['plan-then-execute', 'Plan then execute'],
    ['plan-only', 'Plan only'],
    ['execute-only', 'Execute only'],
  ]),
  choice('workPackageDefaultExecutionPreset', 'Execution preset', 'quarnexPrimary', [
    ['quarnexPrimary', 'Quarnex Primary'],
    ['opusCode', 'Opus Ultra Code'],
    ['localCode', 'Local Code'],
    ['fastTriage', 'Fast Triage'],
    ['deepHeuristics', 'Deep Heuristics'],
  ]),
  choice('workPackageDefaultExecutionModelPolicy', 'Execution model policy', 'best-available', same('best-available', 'local-only', 'frontier-if-available', 'preserve-current')),
  choice('workPackageDefaultResourcePolicy', 'Resource policy', 'ask', [
    ['hold-current', 'Hold current'],
    ['ask', 'Ask before changes'],
    ['duplicate-next-stage', 'Duplicate next stage'],
    ['migrate-pending', 'Migrate pending'],
    ['escalate-future', 'Escalate future'],
  ]),
  choice('workPackageDefaultSteeringMode', 'Steering mode', 'checkpoint-before-execute', same('checkpoint-before-execute', 'ask-on-resource-change', 'auto-continue', 'manual-only')),
  choice('workPackageDefaultArtifactVerifierPolicy', 'Artifact verifier policy', 'manual-only', [
    ['manual-only', 'Manual artifact verification'],
    ['auto-critical', 'Auto-verify critical artifacts'],
    ['auto-all', 'Auto-verify all non-verifier artifacts'],
  ]),
  choice('workPackageBackgroundPanelMode', 'Background panel', 'expanded', [
    ['expanded', 'Expanded by default'],
    ['compact', 'Compact by default'],
  ]),
  num('workPackageDefaultExecuteDelaySeconds', 'Execute delay (seconds)', 15, 0, 600),
  bool('workPackageDefaultOnboardingRag', 'Spawn onboarding RAG nodes when new resources appear'),
  bool('workPackageDefaultOnboardModels', 'Onboard newly available models into the resource-change policy'),
  { key: 'providerAccounts', label: 'Provider accounts', kind: 'accounts' },
  { key: 'pelkPath', label: 'Pelk folder', kind: 'path', def: null },
  bool('pelkAutoStart', 'Start the Pelk proxy automatically'),
  bool('pelkPreferRotatingProxy', 'Prefer the rotating proxy for routed providers'),
  choice('cloudCapabilityMode', 'External open policy', 'confirm-every-open', [
    ['confirm-every-open', 'Confirm every external open'],
    ['setup-links-only', 'Allow setup links only'],
    ['block-external', 'Block external cloud opens'],
  ]),
  choice('cloudIntakeRoutingMode', 'Intake routing', 'explicit-setup-links', [
    ['explicit-setup-links', 'Explicit setup links only'],
    ['local-only', 'Local-only intake, block external intake opens'],
    ['allow-configured-cloud', 'Allow configured cloud intake opens'],
  ]),
  bool('cloudRequireDoubleConfirm', 'Require two confirmations before opening cloud/API/login surfaces'),
  num('cloudAuditRetention', 'Audit retention', 120, 10, 500),
  choice('theme', 'Editor theme', 'vs-dark', [
    ['vs-dark', 'VS Dark'],
    ['light', 'Light'],
    ['hc-black', 'High Contrast Black'],
  ]),
  { key: 'ragNodeRetentionSchedules', label: 'Node retention schedules', kind: 'carry', def: '{}' },
  { key: 'ragNodeModelSelections', label: 'Node model selections', kind: 'carry', def: '{}' },
  { key: 'ragNodeSharingPolicies', label: 'Node sharing policies', kind: 'carry', def: '{}' },
  { key: 'ragCustomNodeEntries', label: 'Custom node entries', kind: 'carry', def: '[]' },
];

export const fieldOf = (key: string): FieldSpec => {
  const found = kFields.find((f) => f.key === key);
  if (!found) throw new Error(`no setting ${key}`);
  return found;
};

export type SettingsRecord = Record<string, unknown> & {
  providerAccounts: ProviderAccountRecord[];
  claudePath: string;
  agyPath: string;
  codexPath: string;
  defaultWorkspace: string;
  theme: string;
};

/** "ragSecondVeltoBinding" → "rag_second_velto_binding". */
export const snakeCase = (key: string): string => key.replace(/[A-Z]/g, (c) => `_${c.toLowerCase()}`);

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

function defaultOf(f: FieldSpec): unknown {
  switch (f.kind) {
    case 'secret':
      return '';
    case 'accounts':
      return [];
    default:
      return f.def;
  }
}

export function defaultRecord(): SettingsRecord {
  const out: Record<string, unknown> = {};
  for (const f of kFields) out[f.key] = defaultOf(f);
  return out as SettingsRecord;
}

export interface LoadedSettings {
  record: SettingsRecord;
  /** Keys whose stored value could not be used and that show their default instead. */
  corrected: string[];
  /** Members the page does not edit (another tool's, or the core's own), written back as they came. */
  others: Record<string, unknown>;
}

/** Reads a stored record: camelCase, else snake_case, else the default. */
export function readRecord(stored: unknown): LoadedSettings {
  const record = defaultRecord() as Record<string, unknown>;
  const corrected: string[] = [];
  const others: Record<string, unknown> = {};
  if (!isObject(stored)) return { record: record as SettingsRecord, corrected, others };
  const spellings = new Set<string>();
  for (const f of kFields) {
    const snake = snakeCase(f.key);
    spellings.add(f.key).add(snake);
    const raw = f.key in stored ? stored[f.key] : stored[snake];
    if (raw === undefined) continue;
    const value = readValue(f, raw);
    if (value === undefined) corrected.push(f.key);
    else record[f.key] = value;
  }
  for (const [k, v] of Object.entries(stored)) if (!spellings.has(k)) others[k] = v;
  return { record: record as SettingsRecord, corrected, others };
}

// The value to keep, or undefined when the stored one is unusable (the default stays).
function readValue(f: FieldSpec, raw: unknown): unknown {
  switch (f.kind) {
    case 'secret':
      return ''; // keys live in the secrets store, never in the record
    case 'text':
      return typeof raw === 'string' ? raw : raw === null ? f.def : undefined;
    case 'choice':
      return typeof raw === 'string' && f.choices.some(([v]) => v === raw) ? raw : raw === null || raw === '' ? f.def : undefined;
    case 'number':
      return typeof raw === 'number' && Number.isFinite(raw) && raw > 0 ? clampNumber(f, raw) : undefined;
    case 'bool':
      return typeof raw === 'boolean' ? raw : raw === null ? f.def : undefined;
    case 'accounts':
      return Array.isArray(raw) ? normaliseAccounts(raw) : raw === null ? [] : undefined;
    case 'path':
      return typeof raw === 'string' && raw.trim() !== '' ? raw : null;
    case 'carry':
      if (f.key === 'settingsSchemaVersion') return Number.isFinite(Number(raw)) ? Number(raw) : undefined;
      return raw;
  }
}

/** Into the field's range, as a whole number. */
function clampNumber(f: FieldSpec & { kind: 'number' }, value: number): number {
  return Math.min(f.max, Math.max(f.min, Math.round(value)));
}

/** A number typed in the form: empty or unreadable gives the default, anything else is clamped. */
export function formNumber(f: FieldSpec & { kind: 'number' }, typed: unknown): number {
  const n = typeof typed === 'number' ? typed : typeof typed === 'string' && typed.trim() !== '' ? Number(typed.trim()) : NaN;
  return Number.isFinite(n) ? clampNumber(f, n) : f.def;
}

/** The record to save from the form's values: every rule of the save column applied, keys empty. */
export function recordForSave(form: Record<string, unknown>, accounts: ProviderAccountRecord[], others: Record<string, unknown> = {}): SettingsRecord {
  const out: Record<string, unknown> = {};
  for (const f of kFields) {
    const v = form[f.key];
    switch (f.kind) {
      case 'secret':
        out[f.key] = '';
        break;
      case 'text': {
        const t = typeof v === 'string' ? v.trim() : '';
        out[f.key] = t === '' && f.emptyIsDefault ? f.def : t;
        break;
      }
      case 'choice': {
        const t = typeof v === 'string' ? v.trim() : '';
        out[f.key] = f.choices.some(([c]) => c === t) ? t : f.def;
        break;
      }
      case 'number':
        out[f.key] = formNumber(f, v);
        break;
      case 'bool':
        out[f.key] = typeof v === 'boolean' ? v : f.def;
        break;
      case 'accounts':
        out[f.key] = accounts;
        break;
      case 'path': {
        const t = typeof v === 'string' ? v.trim() : '';
        out[f.key] = t === '' ? null : t;
        break;
      }
      case 'carry':
        out[f.key] = f.key === 'settingsSchemaVersion' ? 2 : v === undefined ? f.def : v;
        break;
    }
  }
  return { ...out, ...withoutOwnKeys(others) } as SettingsRecord;
}

function withoutOwnKeys(others: Record<string, unknown>): Record<string, unknown> {
  const own = new Set(kFields.flatMap((f) => [f.key, snakeCase(f.key)]));
  return Object.fromEntries(Object.entries(others).filter(([k]) => !own.has(k)));
}
