// The engines this program has, one entry each: the retrieval roots, the views that report
// through the engine telemetry, the provider routes, the rotating proxy and the task-fabric
// engines. The scheduler's engine review and the fabric tab's proxy matrix read it; the
// core's engine matrix cards join it by id.

export type EngineStage =
  | 'conversation-steering'
  | 'schedule-runbook'
  | 'model-onboarding'
  | 'provider-routing'
  | 'rag-reasoning'
  | 'rag-transport'
  | 'search-scout';

/**
 * When an engine works: always, on demand, only with an active provider account, or only
 * while the task-fabric daemon answers.
 */
export type EngineActivation = 'always-on' | 'on-demand' | 'active-account' | 'fabric-daemon';

export interface EngineEntry {
  id: string;
  name: string;
  languageClass: 'cpp-core' | 'typescript-view' | 'go-daemon' | 'python-sidecar';
  stage: EngineStage;
  role: string;
  activation: EngineActivation;
}

const engine = (id: string, name: string, languageClass: EngineEntry['languageClass'], stage: EngineStage, activation: EngineActivation, role: string): EngineEntry => ({
  id,
  name,
  languageClass,
  stage,
  role,
  activation,
});

/** The four retrieval roots keep their node ids, so a root and its engine are one entry. */
export const kRootEngineIds = ['global:bottom-chat', 'global:promoted-popout', 'secondvelto:global', 'project:active-workspace'];

export const kEngineCatalog: EngineEntry[] = [
  engine('global:bottom-chat', 'Global orchestrator chat', 'typescript-view', 'conversation-steering', 'always-on', 'Takes the user’s steering in the bottom chat and commands the mesh nodes downstream.'),
  engine('global:promoted-popout', 'Promoted pop-out mirror', 'typescript-view', 'conversation-steering', 'on-demand', 'Mirrors a chat promoted to a pop-out window back into the centre.'),
  engine('secondvelto:global', 'SecondVelto note index', 'cpp-core', 'rag-reasoning', 'always-on', 'Embeds and searches the SecondVelto notes; its recall block feeds chat runs.'),
  engine('project:active-workspace', 'Project code index', 'cpp-core', 'rag-reasoning', 'always-on', 'Indexes the active workspace’s code; agent runs search it for their context.'),
  engine('local-search-scout', 'Local search scout', 'cpp-core', 'search-scout', 'on-demand', 'Deterministic path and content search of a workspace, for path search and fabric scout tasks.'),
  engine('python-cognitive-core', 'Workspace skill detector', 'cpp-core', 'rag-reasoning', 'on-demand', 'Detects the skills a workspace calls for and proposes their skill RAG nodes.'),
  engine('runbook-scheduler', 'Runbook scheduler', 'typescript-view', 'schedule-runbook', 'always-on', 'Fires saved runbooks on time and queues their plan and execution work packages.'),
  engine('resource-change-watcher', 'Resource-change watcher', 'typescript-view', 'model-onboarding', 'always-on', 'Notices models and provider routes that come online and classifies the lanes they affect.'),
  engine('provider-account-routes', 'Provider account routes', 'typescript-view', 'provider-routing', 'active-account', 'Routes work to the active provider account with its node, team and rank.'),
  engine('pelk-rotating-proxy', 'Pelk rotating proxy', 'python-sidecar', 'provider-routing', 'on-demand', 'Sends Gemini, OpenRouter, Mistral and Groq calls through rotating keys on local ports.'),
  engine('go-fabric-daemon', 'Task-fabric daemon', 'go-daemon', 'rag-transport', 'fabric-daemon', 'Keeps the queue of tasks per node and hands them to workers.'),
  engine('go-fabric-plan-compiler', 'Fabric plan compiler', 'go-daemon', 'rag-transport', 'fabric-daemon', 'Compiles the retrieval topology and the packet policy into a plan.'),
  engine('go-fabric-worker', 'Fabric one-shot worker', 'cpp-core', 'rag-transport', 'fabric-daemon', 'Claims one task, runs its search or skill adapter and completes it.'),
];

export const kReviewStages: EngineStage[] = ['conversation-steering', 'schedule-runbook', 'model-onboarding', 'provider-routing', 'rag-reasoning', 'search-scout'];
export const kProxyStages: EngineStage[] = ['provider-routing', 'rag-transport', 'conversation-steering', 'schedule-runbook', 'model-onboarding'];

export const engineById = (id: string): EngineEntry | undefined => kEngineCatalog.find((e) => e.id === id);

export const enginesOfStages = (stages: EngineStage[]): EngineEntry[] => kEngineCatalog.filter((e) => stages.includes(e.stage));

/** The «<language class> / <stage> / <activation>» line of an entry. */
export const engineLine = (e: EngineEntry): string => `${e.languageClass} / ${e.stage} / ${e.activation}`;

/** What the core's engine matrix says of one engine (its card of the same id). */
export interface EngineCardView {
  id: string;
  made_status?: string;
  telemetry?: { used_count?: number; failure_count?: number };
}

export type FabricReach = 'unchecked' | 'reachable' | 'offline';

export interface EngineStateContext {
  card?: EngineCardView;
  fabric: FabricReach;
  activeAccount: boolean;
}

/**
 * An engine's state: task-fabric engines follow the daemon; account routes wait for an
 * active account; an engine the core has telemetry for is ready; on-demand ones stand by.
 */
export function engineState(entry: EngineEntry, ctx: EngineStateContext): 'ready' | 'waiting' | 'offline' | 'unchecked' | 'standby' {
  if (entry.activation === 'fabric-daemon') return ctx.fabric === 'reachable' ? 'ready' : ctx.fabric;
  if (entry.activation === 'active-account') return ctx.activeAccount ? 'ready' : 'waiting';
  if (ctx.card?.made_status === 'built') return 'ready';
  return entry.activation === 'on-demand' ? 'standby' : 'ready';
}

/** Records that one of the page's engines ran; telemetry never fails the caller. */
export function engineEvent(engineId: string, outcome: 'success' | 'failure', useCase: string, meta: unknown = null) {
  const entry = engineById(engineId);
  return { engineId, outcome, useCase, stage: entry?.stage ?? 'unknown', meta };
}
