// Worker presets of the task-fabric controls and the worker fields an active provider account
// fills: which provider, account, model, team, node, rank and pool each one works with.
import { poolId, ProviderAccountRecord, workerProvider } from '../providers/accounts';
import { cardById } from '../providers/catalog';
import type { WorkerFields } from './topology';

const kSmallHints = ['0.5b', '1b', '1.5b', '3b', 'mini', 'small', 'qwen2.5:3', 'llama3.2:3', 'coder', 'code', 'qwen', 'deepseek', 'devstral', 'llama'];
const kStrongHints = ['coder', 'code', 'qwen', 'deepseek', 'devstral', 'llama', '32b', '14b', '8b', '7b'];

function preferred(models: string[], hints: string[], defaultModel: string): string {
  for (const hint of hints) {
    const hit = models.find((m) => m.includes(hint));
    if (hit) return hit;
  }
  return models[0] || defaultModel || 'qwen-coder-velto';
}

/** The installed Ollama model a small worker prefers. */
export const preferredSmallModel = (models: string[], defaultModel: string): string => preferred(models, kSmallHints, defaultModel);
/** The installed Ollama model a strong worker prefers. */
export const preferredStrongModel = (models: string[], defaultModel: string): string => preferred(models, kStrongHints, defaultModel);

export interface LlamaInventory {
  reachable: boolean;
  serverModels: string[];
  profileLabels: string[];
}

/** The first model the llama.cpp server serves, else the first profile, else the strong Ollama choice. */
export const preferredLlamaModel = (llama: LlamaInventory | null, strongChoice: string): string => llama?.serverModels[0] || llama?.profileLabels[0] || strongChoice;

export interface PresetContext {
  localBackend: string;
  installedModels: string[];
  defaultModel: string;
  llama: LlamaInventory | null;
  accounts: ProviderAccountRecord[];
  activeAccountId: string;
  activeModelId: string;
  activeNodeId: string;
}

export const activeAccountOf = (ctx: Pick<PresetContext, 'accounts' | 'activeAccountId'>): ProviderAccountRecord | null => ctx.accounts.find((a) => a.id === ctx.activeAccountId) ?? null;

const isLocal = (a: ProviderAccountRecord): boolean => cardById(a.providerId)?.localOnly === true;

/** The worker fields the active account fills in the task-fabric controls. */
export function accountWorkerFields(account: ProviderAccountRecord, ctx: Pick<PresetContext, 'activeModelId' | 'activeNodeId' | 'defaultModel'>): Partial<WorkerFields> {
  return {
    provider: workerProvider(account, cardById(account.providerId)),
    account: account.accountId,
    model: ctx.activeModelId || ctx.defaultModel,
    team: account.team || 'teamwork',
    squad: account.squad || 'general',
    nodeId: ctx.activeNodeId || account.ragNodeId,
    maxRank: String(Number.isFinite(account.rank) ? account.rank : 50),
    poolId: poolId(account),
    pollIntervalMs: '4000',
  };
}

export interface WorkerPreset {
  name: string;
  /** Null when the preset has nothing to work with; `missing` says what it needs. */
  fields: Partial<WorkerFields> | null;
  missing?: string;
}

/** The active account unless it is local, else the best-ranked (lowest rank) non-local account. */
function verifierAccount(ctx: PresetContext): ProviderAccountRecord | null {
  const active = activeAccountOf(ctx);
  if (active && !isLocal(active)) return active;
  const remote = ctx.accounts.filter((a) => !isLocal(a));
  return remote.reduce<ProviderAccountRecord | null>((best, a) => (best === null || a.rank < best.rank ? a : best), null);
}

function smallLocalProvider(backend: string): string {
  if (backend === 'llamacpp') return 'llamacpp';
  // The native runtime answers the Ollama-style interface on the loopback.
  if (backend === 'quarnex') return 'ollama-local';
  return 'ollama';
}

export function workerPresets(ctx: PresetContext): WorkerPreset[] {
  const strongOllama = preferredStrongModel(ctx.installedModels, ctx.defaultModel);
  const smallProvider = smallLocalProvider(ctx.localBackend);
  const strongProvider = ctx.llama?.reachable || ctx.localBackend === 'llamacpp' ? 'llamacpp' : 'ollama';
  const active = activeAccountOf(ctx);
  const verifier = verifierAccount(ctx);
  return [
    {
      name: 'Small Local Orchestrator',
      fields: {
        provider: smallProvider,
        account: '',
        model: smallProvider === 'llamacpp' ? preferredLlamaModel(ctx.llama, strongOllama) : preferredSmallModel(ctx.installedModels, ctx.defaultModel),
        team: 'teamwork',
        squad: 'orchestrator',
        nodeId: ctx.activeNodeId || 'global:bottom-chat',
        maxRank: '25',
        poolId: 'local-small-orchestrator',
        pollIntervalMs: '2500',
      },
    },
    {
      name: 'Strong Local Executor',
      fields: {
        provider: strongProvider,
        account: '',
        model: strongProvider === 'llamacpp' ? preferredLlamaModel(ctx.llama, strongOllama) : strongOllama,
        team: 'local',
        squad: 'executor',
        nodeId: 'rag:local:executor',
        maxRank: '80',
        poolId: 'local-strong-executor',
        pollIntervalMs: '4000',
      },
    },
    {
      name: 'Frontier Verifier',
      fields: verifier && {
        provider: workerProvider(verifier, cardById(verifier.providerId)),
        account: verifier.accountId,
        model: verifier === active && ctx.activeModelId ? ctx.activeModelId : 'provider-selected-model',
        team: 'verify',
        squad: verifier.squad || 'frontier',
        nodeId: verifier.ragNodeId || 'rag:provider:frontier:verify',
        maxRank: '35',
        poolId: 'frontier-verifier',
        pollIntervalMs: '6000',
      },
      missing: verifier ? undefined : 'needs a provider account that is not a local runtime',
    },
    {
      name: 'Active Account Worker',
      fields: active && accountWorkerFields(active, ctx),
      missing: active ? undefined : 'No active account selected in the Model Matrix.',
    },
  ];
}
