// The retrieval fabric's topology (roots, provider and account nodes, crossovers), its mesh
// plan under a performance budget, the worker arguments and the node blackboards.
import type { FabricTask } from './fabricCommands';
import type { ProviderCard } from './providerCards';

export type NodeKind = 'global' | 'project' | 'secondvelto' | 'provider' | 'account' | 'team' | 'skill' | 'crossover' | 'local' | 'onboarding';

export interface TransportRules {
  allowDownstreamCommands: boolean;
  allowUpstreamQueries: boolean;
  allowCrossover: boolean;
  encryptionLevel: 'memory-only' | 'tls';
  maxPacketBytes: number;
}

export interface FabricNode {
  id: string;
  label: string;
  kind: NodeKind;
  rank: number;
  canCommandUpstream: boolean;
  persistenceMode: string;
  reusePolicy: 'mirror-only' | 'never-collapse';
  attachment: 'center-always' | 'active-mesh';
  sourceProviderIds: string[];
  indexPolicy: string;
  indexIsolationKey: string;
  lifecycleState: 'active';
  createdAt: string;
  transportRules: TransportRules;
}

const rules = (down: boolean, up: boolean, cross: boolean, enc: 'memory-only' | 'tls', bytes: number): TransportRules => ({
  allowDownstreamCommands: down,
  allowUpstreamQueries: up,
  allowCrossover: cross,
  encryptionLevel: enc,
  maxPacketBytes: bytes,
});

export const kTransportRules: Record<NodeKind, TransportRules> = {
  global: rules(true, true, false, 'memory-only', 10_000_000),
  project: rules(false, true, true, 'memory-only', 5_000_000),
  secondvelto: rules(false, true, true, 'memory-only', 5_000_000),
  provider: rules(false, true, true, 'tls', 2_000_000),
  account: rules(false, true, true, 'tls', 2_000_000),
  team: rules(false, true, true, 'memory-only', 1_000_000),
  skill: rules(false, false, false, 'memory-only', 500_000),
  crossover: rules(false, true, false, 'memory-only', 1_000_000),
  local: rules(false, true, false, 'memory-only', 1_000_000),
  onboarding: rules(false, false, false, 'memory-only', 500_000),
};

export interface TopologySettings {
  persistenceMode: string;
  autoCreateNodes: boolean;
  crossoverMode: string;
  nodeBudget: number;
}

function node(id: string, label: string, kind: NodeKind, rank: number, extra: Partial<FabricNode>, now: string): FabricNode {
  return {
    id,
    label,
    kind,
    rank,
    canCommandUpstream: false,
    persistenceMode: 'project',
    reusePolicy: 'never-collapse',
    attachment: 'active-mesh',
    sourceProviderIds: [],
    indexPolicy: 'velto-rag-only',
    indexIsolationKey: id,
    lifecycleState: 'active',
    createdAt: now,
    transportRules: kTransportRules[kind],
    ...extra,
  };
}

function indexPolicyOf(card: ProviderCard, kind: NodeKind): string {
  if (card.indexPolicy) return card.indexPolicy;
  if (kind === 'local') return 'local-runtime-private';
  if (card.ragPreset === 'crossover' || card.category === 'agent-framework') return 'crossover-rag-only';
  if (card.supportsEmbeddedUi === 'desktop-window' || card.supportsEmbeddedUi === 'terminal') return 'vendor-private';
  return 'velto-rag-only';
}

const kCurated = ['frontier-api', 'aggregator', 'ide-cli', 'local-runtime'];

export function buildTopology(cards: ProviderCard[], s: TopologySettings, now: string): FabricNode[] {
  const center = { attachment: 'center-always' as const, indexPolicy: 'velto-rag-only' };
  const nodes: FabricNode[] = [
    node('global:bottom-chat', 'Global Orchestrator', 'global', 0, { ...center, canCommandUpstream: true, reusePolicy: 'mirror-only', persistenceMode: s.persistenceMode }, now),
    node('global:promoted-popout', 'Promoted Popout Mirror', 'global', 1, { ...center, reusePolicy: 'mirror-only', persistenceMode: s.persistenceMode }, now),
    node('secondvelto:global', 'Global SecondVelto', 'secondvelto', 2, { ...center, persistenceMode: 'global' }, now),
    node('project:active-workspace', 'Project RAG', 'project', 3, { ...center, persistenceMode: 'project' }, now),
  ];
  if (!s.autoCreateNodes) return nodes;
  const keyOf = new Map<string, string>();
  for (const card of cards.slice(0, Math.max(0, s.nodeBudget))) {
    if (nodes.length >= s.nodeBudget) break;
    const kind: NodeKind = card.localOnly ? 'local' : card.ragPreset === 'account' ? 'account' : 'provider';
    const policy = indexPolicyOf(card, kind);
    const key = card.indexIsolationKey || `${card.id}:${policy}`;
    keyOf.set(card.id, key);
    nodes.push(
      node(`${kind}:${card.id}`, `${card.name} RAG`, kind, kind === 'account' ? 15 : kind === 'local' ? 30 : 20, { sourceProviderIds: [card.id], indexPolicy: policy, indexIsolationKey: key, persistenceMode: s.persistenceMode }, now),
    );
  }
  if (s.crossoverMode === 'off') return nodes;
  const considered = cards.filter((c) => keyOf.has(c.id) && (s.crossoverMode === 'full' || kCurated.includes(c.category)));
  for (let i = 0; i < considered.length; i += 1) {
    for (let j = i + 1; j < considered.length; j += 1) {
      if (nodes.length >= s.nodeBudget) return nodes;
      const a = considered[i];
      const b = considered[j];
      nodes.push(
        node(`crossover:${a.id}+${b.id}`, `${a.name} + ${b.name}`, 'crossover', 25, {
          sourceProviderIds: [a.id, b.id],
          indexPolicy: 'crossover-rag-only',
          indexIsolationKey: `crossover:${keyOf.get(a.id)}+${keyOf.get(b.id)}`,
          persistenceMode: s.persistenceMode,
        }, now),
      );
    }
  }
  return nodes;
}

// ---- mesh plan

export interface PacketPolicy {
  verbosity: string;
  speedProfile: string;
  requireStructuredPackets: boolean;
  maxSummaryTokens: number;
  maxEvidenceRefs: number;
  maxOpenQuestions: number;
  preferredEncoding: string;
  preferredTransport: string;
}

export interface Bridge {
  id: string;
  kind: 'root-attachment' | 'command-downstream' | 'ask-upstream' | 'crossover-bridge';
  from: string;
  to: string;
  permissions: string[];
}

const kBudgets: Record<string, { nodes: number; bridges: number; crossovers: number }> = {
  'latency-first': { nodes: 24, bridges: 80, crossovers: 36 },
  balanced: { nodes: 48, bridges: 180, crossovers: 96 },
  'quality-heavy': { nodes: 96, bridges: 360, crossovers: 192 },
};

const kThrottles: Record<string, { packetsPerSecond: number; bytesPerSecond: number; workerStarvationMs: number; cacheEvictionMb: number; autoResizeWarmPool: boolean }> = {
  'latency-first': { packetsPerSecond: 1000, bytesPerSecond: 10_000_000, workerStarvationMs: 100, cacheEvictionMb: 512, autoResizeWarmPool: true },
  balanced: { packetsPerSecond: 500, bytesPerSecond: 5_000_000, workerStarvationMs: 500, cacheEvictionMb: 1024, autoResizeWarmPool: true },
  'quality-heavy': { packetsPerSecond: 200, bytesPerSecond: 2_000_000, workerStarvationMs: 2000, cacheEvictionMb: 2048, autoResizeWarmPool: false },
};

const kRationale: Record<string, string> = {
  'latency-first': 'Prefer line-framed or binary packet transport; fall back to JSON for provider and local-model compatibility.',
  balanced: 'Use JSONL by default and keep binary codecs available for measured hot links.',
};

export function meshPlan(input: FabricNode[], policy: PacketPolicy) {
  const warnings: string[] = [];
  const seen = new Set<string>();
  const nodes: FabricNode[] = [];
  for (const n of input) {
    if (seen.has(n.id)) warnings.push(`duplicate node ignored: ${n.id}`);
    else {
      seen.add(n.id);
      nodes.push(n);
    }
  }
  const roots = nodes.filter((n) => n.attachment === 'center-always');
  const mesh = nodes.filter((n) => n.attachment === 'active-mesh');
  const main = roots.find((n) => n.id === 'global:bottom-chat') ?? roots[0];
  const bridges: Bridge[] = [];
  const bridge = (kind: Bridge['kind'], from: string, to: string, permissions: string[]) => bridges.push({ id: `${kind}:${from}->${to}`, kind, from, to, permissions });
  if (main) {
    for (const r of roots) if (r.id !== main.id) bridge('root-attachment', main.id, r.id, ['read-context']);
    for (const m of mesh) bridge('command-downstream', main.id, m.id, ['read-context', 'command-downstream']);
    for (const m of mesh) bridge('ask-upstream', m.id, main.id, ['read-context', 'ask-upstream']);
  }
  const crossovers = mesh.filter((n) => n.kind === 'crossover');
  for (const m of mesh) {
    if (m.kind === 'crossover') continue;
    for (const c of crossovers) if (c.sourceProviderIds.some((p) => m.sourceProviderIds.includes(p))) bridge('crossover-bridge', m.id, c.id, ['read-context']);
  }
  const profile = kBudgets[policy.speedProfile] ? policy.speedProfile : 'quality-heavy';
  const budget = kBudgets[profile];
  const crossoverBridges = bridges.filter((b) => b.kind === 'crossover-bridge').length;
  const otherBridges = bridges.length - crossoverBridges;
  const bytes = mesh.length * (Math.max(60, policy.maxSummaryTokens) * 6) + otherBridges * 180 + crossoverBridges * (Math.max(1, policy.maxEvidenceRefs) * 140);
  const recommendations: string[] = [];
  if (mesh.length > budget.nodes) recommendations.push(`active mesh nodes ${mesh.length} exceed ${budget.nodes} for ${profile}`);
  if (otherBridges > budget.bridges) recommendations.push(`bridges ${otherBridges} exceed ${budget.bridges} for ${profile}`);
  if (crossoverBridges > budget.crossovers) recommendations.push(`crossover bridges ${crossoverBridges} exceed ${budget.crossovers} for ${profile}`);
  if (bytes > 512_000 && policy.preferredEncoding === 'json') recommendations.push('estimated JSON packet volume is high; prefer jsonl/msgpack/protobuf/capnp after profiling');
  if (mesh.length > 16 && policy.verbosity !== 'terse') recommendations.push('large meshes should keep inter-agent packets terse and structured');
  for (const r of recommendations) warnings.push(`mesh budget: ${r}`);
  if (recommendations.length > 0) warnings.push('runtime: mesh exceeds performance budget - throttling will be enforced');
  const encoding = policy.preferredEncoding === 'json' && profile !== 'quality-heavy' ? 'jsonl' : policy.preferredEncoding;
  const transport = policy.preferredTransport === 'file' && profile === 'latency-first' ? 'stdio' : policy.preferredTransport;
  return {
    nodes,
    bridges,
    budget: { profile, ...budget, activeMeshNodes: mesh.length, bridges: otherBridges, crossoverBridges, estimatedPacketBytesPerTurn: bytes, recommendations },
    throttle: kThrottles[profile],
    transport: {
      format: 'zadoruza.fabric.packet.v2',
      encoding,
      fallbackEncoding: 'json',
      transport,
      mode: 'grammar-constrained-json',
      rationale: kRationale[profile] ?? 'Favor debuggable structured packets while preserving a faster transport selection for active RAG meshes.',
    },
    warnings,
  };
}

// ---- worker arguments

export interface WorkerFields {
  poolId: string;
  workerId: string;
  provider: string;
  account: string;
  model: string;
  team: string;
  squad: string;
  nodeId: string;
  maxRank: string;
  workspace: string;
  topK: number;
  pollIntervalMs: string;
}

export const clampPoll = (text: string): number => {
  const n = Number(text);
  return Number.isFinite(n) && text.trim() !== '' ? Math.min(60_000, Math.max(1000, Math.round(n))) : 4000;
};

/**
 * The worker arguments, in the page's form (lists, pollIntervalMs) and, for the core's worker
 * commands, as the single values it reads (team, squad, nodeId, pollMs) beside them.
 */
export function workerArgs(f: WorkerFields, defaultModel: string) {
  const poolId = f.poolId.trim() || 'settings-worker-pool';
  const list = (v: string) => (v.trim() ? [v.trim()] : []);
  const rank = f.maxRank.trim() === '' ? null : Number(f.maxRank);
  const maxRank = rank !== null && Number.isInteger(rank) && rank >= 0 ? rank : null;
  const poll = clampPoll(f.pollIntervalMs);
  return {
    poolId,
    workerId: f.workerId.trim() || `${poolId}-worker`,
    provider: f.provider.trim() || 'ollama',
    account: f.account.trim(),
    model: f.model.trim() || defaultModel,
    teams: list(f.team),
    squads: list(f.squad),
    nodeIds: list(f.nodeId),
    maxRank,
    workspace: f.workspace,
    topK: f.topK,
    pollIntervalMs: poll,
    team: f.team.trim(),
    squad: f.squad.trim(),
    nodeId: f.nodeId.trim(),
    ragNodeId: f.nodeId.trim(),
    pollMs: poll,
  };
}

// ---- blackboards

export interface BlackboardEntry {
  ts: string;
  agent: string;
  entryType: string;
  subject: string;
  body: string;
  workPackageStatus: string;
  nodeId: string;
}

export function entryType(status: string): string {
  if (status === 'pending' || status === 'running') return 'CLAIM';
  if (status === 'paused' || status === 'cancelled') return 'BLOCKED';
  if (status === 'completed') return 'DONE';
  if (status === 'failed') return 'ESCALATE';
  return 'PROPOSE';
}

export function blackboardEntries(tasks: FabricTask[], nodeId: string): BlackboardEntry[] {
  return tasks.slice(0, 200).map((t) => ({
    ts: t.updatedAt || t.createdAt || t.enqueuedAt || String(t.payload.enqueuedAt ?? ''),
    agent: t.team || t.squad || 'fabric',
    entryType: entryType(t.status),
    subject: t.kind || t.id,
    body: t.result === null || t.result === undefined ? '' : (JSON.stringify(t.result) ?? '').slice(0, 400),
    workPackageStatus: ['pending', 'claimed', 'running', 'done', 'blocked'].includes(t.status) ? t.status : 'pending',
    nodeId,
  }));
}
