// When new models or provider routes come online: which policy holds, how each affected lane
// is classified, whether a human must steer, and which fabric tasks may be rebalanced.
import type { FabricTask } from '../fabric/fabricCommands';
import type { AccountLike, Runbook } from './runbooks';

export const kEventsKey = 'zadoruza.resourceChangeEvents.v1';
export const kKnownResourcesKey = 'zadoruza.scheduledOrchestrations.models.v1';

export type Policy = 'hold-current' | 'ask' | 'duplicate-next-stage' | 'migrate-pending' | 'escalate-future';
export type Classification = 'continue' | 'migrate' | 'escalate' | 'duplicate' | 'onboard-only';

export interface Resource {
  id: string;
  label: string;
  kind: 'local-model' | 'provider-account' | 'provider-model';
  ragNodeId: string;
  autoUpgradePolicy: string;
  available: boolean;
  [key: string]: unknown;
}

export interface LaneDecision {
  laneId: string;
  laneType: 'resource' | 'runbook' | 'fabric-task';
  targetId: string;
  status: string;
  policy: Policy;
  classification: Classification;
  checkpointRequired: boolean;
  suggestedAction: string;
  reason: string;
  sourceRagNodeId: string;
  targetRagNodeId: string;
  resourceId: string;
}

export interface ResourceEvent {
  addedModels: string[];
  addedResources: Resource[];
  policy: Policy;
  classifications: Record<string, Classification>;
  laneDecisions: LaneDecision[];
  onboardingRagNodes: string[];
  steeringRequired: boolean;
  checkpointId: string;
  createdAt: string;
}

/**
 * The resources that can come online: the installed local models and the provider accounts,
 * each with its route and lane, unique by id and sorted by id.
 */
export function knownResources(models: string[], accounts: AccountLike[]): Resource[] {
  const local: Resource[] = models.map((name) => ({
    id: `ollama:model:${name}`,
    providerId: 'ollama',
    providerKey: 'ollama',
    label: `Ollama / ${name}`,
    modelId: name,
    kind: 'local-model',
    ragNodeId: `rag:local:${name}`,
    startup: 'warm',
    autoUpgradePolicy: 'ask',
    available: true,
  }));
  const routes: Resource[] = accounts.map((a) => ({
    id: `${a.providerId}:${a.accountId}`,
    providerId: a.providerId,
    providerKey: a.providerId,
    accountId: a.accountId,
    accountLabel: a.accountLabel,
    label: `${a.providerId} / ${a.accountLabel}`,
    kind: 'provider-account',
    ragNodeId: a.ragNodeId,
    team: a.team,
    squad: a.squad,
    rank: a.rank,
    route: a.route,
    startup: a.startup,
    fallbackPolicy: a.fallbackPolicy,
    autoUpgradePolicy: a.autoUpgradePolicy,
    allowedTeams: a.allowedTeams,
    accountLaneId: a.accountLaneId,
    accountLaneRole: a.workPackageRole,
    verifierPreset: a.verifierPreset,
    verifierRequired: a.verifierRequired,
    available: true,
  }));
  const unique = new Map<string, Resource>();
  for (const r of [...local, ...routes]) if (r.available && !unique.has(r.id)) unique.set(r.id, r);
  return [...unique.values()].sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
}

export function mapUpgradePolicy(p: string): Policy {
  if (p === 'checkpoint-migrate') return 'migrate-pending';
  if (p === 'duplicate-verify') return 'duplicate-next-stage';
  if (p === 'continue-current') return 'hold-current';
  return 'ask';
}

export function eventPolicy(runbooks: Runbook[], added: Resource[]): Policy {
  const scheduled = runbooks.filter((r) => r.status === 'scheduled');
  const fromRunbook = scheduled.find((r) => r.resourceChangePolicy !== 'hold-current');
  if (fromRunbook) return fromRunbook.resourceChangePolicy;
  const fromResource = added.map((r) => mapUpgradePolicy(r.autoUpgradePolicy)).find((p) => p !== 'hold-current');
  return fromResource ?? 'hold-current';
}

export function classify(policy: Policy, running: boolean): Classification {
  if (policy === 'hold-current') return 'continue';
  if (policy === 'ask') return 'onboard-only';
  if (policy === 'duplicate-next-stage') return 'duplicate';
  if (policy === 'migrate-pending') return running ? 'continue' : 'migrate';
  return running ? 'continue' : 'escalate';
}

const kCheckpointPolicies: Policy[] = ['ask', 'migrate-pending', 'duplicate-next-stage', 'escalate-future'];

function suggested(classification: Classification, running: boolean, policy: Policy): string {
  if (running && classification === 'continue') return 'checkpoint current work and apply the resource only to future stages';
  if (classification === 'migrate') return 'migrate pending work after onboarding RAG records the new resource capabilities';
  if (classification === 'duplicate') return 'duplicate the next stage onto the new resource and compare outputs before replacing';
  if (classification === 'escalate') return 'route future high-rank work to the new stronger resource';
  if (policy === 'ask') return 'spawn onboarding RAG and ask the global orchestrator before changing lanes';
  return 'continue current work with no automatic restart';
}

function reasonOf(resource: Resource, policy: Policy, classification: Classification, running: boolean): string {
  const head = `${resource.label} appeared while policy=${policy}`;
  if (running && classification === 'continue') return `${head}; running work is not restarted blindly`;
  if (classification === 'onboard-only') return `${head}; capabilities must be onboarded before use`;
  return `${head}; classified as ${classification}`;
}

function decision(laneType: LaneDecision['laneType'], laneId: string, targetId: string, status: string, policy: Policy, resource: Resource, sourceNode: string): LaneDecision {
  const running = status === 'running';
  const classification = classify(policy, running);
  return {
    laneId,
    laneType,
    targetId,
    status,
    policy,
    classification,
    checkpointRequired: kCheckpointPolicies.includes(policy),
    suggestedAction: suggested(classification, running, policy),
    reason: reasonOf(resource, policy, classification, running),
    sourceRagNodeId: sourceNode,
    targetRagNodeId: resource.ragNodeId,
    resourceId: resource.id,
  };
}

const activeStatuses = ['pending', 'paused', 'running'];
export const safeNodeId = (s: string): string => s.replace(/[^A-Za-z0-9_.:-]/g, '_');

function taskPolicy(task: FabricTask, fallback: Policy): Policy {
  const runbook = task.payload.runbook as { resourceChangePolicy?: string } | undefined;
  const p = runbook?.resourceChangePolicy;
  return p === 'hold-current' || p === 'ask' || p === 'duplicate-next-stage' || p === 'migrate-pending' || p === 'escalate-future' ? p : fallback;
}

/** The event of one watcher check; null when nothing is new (or on the first check). */
export function resourceEvent(previous: string[] | null, known: Resource[], runbooks: Runbook[], tasks: FabricTask[], now: Date): ResourceEvent | null {
  if (previous === null) return null;
  const added = known.filter((r) => !previous.includes(r.id));
  if (added.length === 0) return null;
  const policy = eventPolicy(runbooks, added);
  const scheduled = runbooks.filter((r) => r.status === 'scheduled');
  const active = tasks.filter((t) => activeStatuses.includes(t.status));
  const decisions: LaneDecision[] = [];
  for (const resource of added) {
    const own = mapUpgradePolicy(resource.autoUpgradePolicy);
    decisions.push(decision('resource', `resource:${resource.id}`, resource.id, 'available', own === 'hold-current' ? policy : own, resource, resource.ragNodeId));
    for (const r of scheduled) decisions.push(decision('runbook', `runbook:${r.id}:${resource.id}`, r.id, r.status, r.resourceChangePolicy, resource, 'global:bottom-chat'));
    for (const t of active) decisions.push(decision('fabric-task', `fabric-task:${t.id}:${resource.id}`, t.id, t.status, taskPolicy(t, policy), resource, t.nodeId));
  }
  const onboarding = scheduled.some((r) => r.spawnOnboardingRag || r.onboardNewModels) ? added.map((r) => `onboarding:${safeNodeId(r.id)}`) : [];
  const steeringRequired =
    policy === 'ask' ||
    scheduled.some((r) => r.steeringMode === 'checkpoint-before-execute' || r.steeringMode === 'ask-on-resource-change') ||
    decisions.some((d) => d.checkpointRequired && d.policy === 'ask');
  const classifications: Record<string, Classification> = {};
  for (const r of added) classifications[r.id] = decisions.find((d) => d.resourceId === r.id && d.laneType === 'resource')?.classification ?? 'onboard-only';
  return {
    addedModels: added.map((r) => r.label),
    addedResources: added,
    policy,
    classifications,
    laneDecisions: decisions,
    onboardingRagNodes: onboarding,
    steeringRequired,
    checkpointId: `resource-checkpoint-${now.getTime().toString(36)}`,
    createdAt: now.toISOString(),
  };
}

export interface RebalanceAction {
  taskId: string;
  action: 'duplicate' | 'reassign';
  reason: string;
  nodeId: string;
  rank: number;
}

export interface RebalancePlan {
  applied: RebalanceAction[];
  skipped: { taskId: string; reason: string }[];
}

/** The control actions of a rebalance; running work is never reassigned. */
export function rebalancePlan(decisions: LaneDecision[], tasks: FabricTask[], reasonHead: (classification: Classification) => string, forApply = false): RebalancePlan {
  const plan: RebalancePlan = { applied: [], skipped: [] };
  for (const d of decisions) {
    if (d.laneType !== 'fabric-task' || d.classification === 'continue' || d.classification === 'onboard-only') continue;
    const task = tasks.find((t) => t.id === d.targetId);
    if (!task) continue;
    const nodeId = d.targetRagNodeId || d.sourceRagNodeId || task.nodeId;
    const movable = task.status === 'pending' || task.status === 'paused';
    if (d.classification === 'duplicate') {
      if (forApply && !movable) {
        plan.skipped.push({ taskId: task.id, reason: `target status ${task.status}; running or terminal work is not reassigned blindly` });
        continue;
      }
      if (!activeStatuses.includes(task.status)) continue;
      plan.applied.push({ taskId: task.id, action: 'duplicate', reason: `${reasonHead('duplicate')}: ${d.reason}`, nodeId, rank: task.rank });
      continue;
    }
    if (d.classification !== 'migrate' && d.classification !== 'escalate') {
      if (forApply) plan.skipped.push({ taskId: task.id, reason: `classification ${d.classification} is not applied by this action` });
      continue;
    }
    if (!movable) {
      plan.skipped.push({
        taskId: task.id,
        reason: forApply ? `target status ${task.status}; running or terminal work is not reassigned blindly` : `target status ${task.status}; running work is never reassigned automatically`,
      });
      continue;
    }
    plan.applied.push({
      taskId: task.id,
      action: 'reassign',
      reason: `${reasonHead(d.classification)}: ${d.reason}`,
      nodeId,
      rank: d.classification === 'escalate' ? Math.max(0, task.rank - 5) : task.rank,
    });
  }
  return plan;
}

export function readEvents(value: unknown): ResourceEvent[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter((e): e is ResourceEvent => !!e && typeof e === 'object' && (Array.isArray((e as ResourceEvent).addedModels) || typeof (e as ResourceEvent).checkpointId === 'string'))
    .filter((e) => (Array.isArray(e.addedModels) && e.addedModels.length > 0) || (typeof e.checkpointId === 'string' && e.checkpointId !== ''))
    .map((e) => ({
      ...e,
      addedModels: Array.isArray(e.addedModels) ? e.addedModels : [],
      addedResources: Array.isArray(e.addedResources) ? e.addedResources : [],
      laneDecisions: Array.isArray(e.laneDecisions) ? e.laneDecisions : [],
      onboardingRagNodes: Array.isArray(e.onboardingRagNodes) ? e.onboardingRagNodes : [],
      classifications: e.classifications && typeof e.classifications === 'object' ? e.classifications : {},
      steeringRequired: e.steeringRequired !== false,
    }))
    .slice(0, 30);
}
