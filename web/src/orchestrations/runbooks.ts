// Scheduled orchestration runbooks: their stored form, their timers, the plan document they
// write and the work package they queue on the task fabric.
import type { FabricTask } from '../fabric/fabricCommands';

export const kRunbooksKey = 'zadoruza.scheduledOrchestrations.v1';
export const kRunbookTaskSchema = 'zadoruza.scheduled_runbook_task.v1';
export const kMaxTimerMs = 2 ** 31 - 1;

export const kActions = ['plan-only', 'execute-only', 'plan-then-execute'] as const;
export const kModelPolicies = ['best-available', 'local-only', 'frontier-if-available', 'preserve-current'] as const;
export const kResourcePolicies = ['hold-current', 'ask', 'duplicate-next-stage', 'migrate-pending', 'escalate-future'] as const;
export const kSteeringModes = ['checkpoint-before-execute', 'ask-on-resource-change', 'auto-continue', 'manual-only'] as const;

export interface Runbook {
  id: string;
  name: string;
  prompt: string;
  scheduleAt: string;
  repeatMinutes: number;
  action: (typeof kActions)[number];
  planningProvider: string;
  planningModel: string;
  executionPresetId: string;
  executionModelPolicy: (typeof kModelPolicies)[number];
  resourceChangePolicy: (typeof kResourcePolicies)[number];
  steeringMode: (typeof kSteeringModes)[number];
  steeringInstructions: string;
  spawnOnboardingRag: boolean;
  onboardNewModels: boolean;
  executeDelaySeconds: number;
  status: 'scheduled' | 'paused' | 'completed';
  createdAt: string;
  lastRunAt?: string;
}

const pad = (n: number) => String(n).padStart(2, '0');

/** A local date-time text «YYYY-MM-DDTHH:MM», as a date-time field holds it. */
export function localDateTime(d: Date): string {
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

export function parseLocalDateTime(text: string): Date | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2}))?$/.exec(text.trim());
  if (!m) return null;
  const [y, mo, d, h, mi, s] = m.slice(1).map((x) => Number(x ?? 0));
  const date = new Date(y, mo - 1, d, h, mi, s || 0);
  // A date that rolled over (month 13, 31 February, hour 25) is out of range, not moved.
  if (date.getFullYear() !== y || date.getMonth() !== mo - 1 || date.getDate() !== d || date.getHours() !== h || date.getMinutes() !== mi) return null;
  return date;
}

export function clampRound(value: unknown, min: number, max: number, fallback: number): number {
  const n = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN;
  return Number.isFinite(n) ? Math.min(max, Math.max(min, Math.round(n))) : fallback;
}

const nonBlank = (v: unknown, fallback: string): string => (typeof v === 'string' && v.trim() !== '' ? v : fallback);
const oneOf = <T extends string>(v: unknown, list: readonly T[], fallback: T): T => (list as readonly string[]).includes(v as string) ? (v as T) : fallback;

export function randomUuid(): string {
  if (typeof crypto !== 'undefined' && 'randomUUID' in crypto) return crypto.randomUUID();
  return 'xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx'.replace(/[xy]/g, (c) => {
    const r = (Math.random() * 16) | 0;
    return (c === 'x' ? r : (r & 0x3) | 0x8).toString(16);
  });
}

/** Every stored entry is normalised when read. */
export function normaliseRunbook(value: unknown, now: Date): Runbook {
  const v = (value && typeof value === 'object' && !Array.isArray(value) ? value : {}) as Record<string, unknown>;
  const schedule = typeof v.scheduleAt === 'string' && parseLocalDateTime(v.scheduleAt) ? v.scheduleAt : localDateTime(new Date(now.getTime() + 15 * 60_000));
  const runbook: Runbook = {
    id: nonBlank(v.id, randomUuid()),
    name: nonBlank(v.name, 'Scheduled orchestration'),
    prompt: typeof v.prompt === 'string' ? v.prompt : '',
    scheduleAt: schedule,
    repeatMinutes: clampRound(v.repeatMinutes, 0, 10080, 0),
    action: oneOf(v.action, kActions, 'plan-then-execute'),
    planningProvider: nonBlank(v.planningProvider, 'ollama'),
    planningModel: nonBlank(v.planningModel, 'qwen2.5:3b'),
    executionPresetId: nonBlank(v.executionPresetId, 'teamwork-blitz'),
    executionModelPolicy: oneOf(v.executionModelPolicy, kModelPolicies, 'best-available'),
    resourceChangePolicy: oneOf(v.resourceChangePolicy, kResourcePolicies, 'ask'),
    steeringMode: oneOf(v.steeringMode, kSteeringModes, 'checkpoint-before-execute'),
    steeringInstructions: typeof v.steeringInstructions === 'string' ? v.steeringInstructions : '',
    spawnOnboardingRag: typeof v.spawnOnboardingRag === 'boolean' ? v.spawnOnboardingRag : true,
    onboardNewModels: typeof v.onboardNewModels === 'boolean' ? v.onboardNewModels : true,
    executeDelaySeconds: clampRound(v.executeDelaySeconds, 5, 3600, 120),
    status: oneOf(v.status, ['scheduled', 'paused', 'completed'] as const, 'scheduled'),
    createdAt: nonBlank(v.createdAt, now.toISOString()),
  };
  if (typeof v.lastRunAt === 'string' && v.lastRunAt) runbook.lastRunAt = v.lastRunAt;
  return runbook;
}

/** The stored list: unreadable content reads as none; changed says whether to write it back. */
export function readRunbooks(text: string | null, now: Date): { runbooks: Runbook[]; changed: boolean; unreadable: boolean } {
  if (text === null) return { runbooks: [], changed: false, unreadable: false };
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return { runbooks: [], changed: true, unreadable: true };
  }
  if (!Array.isArray(parsed)) return { runbooks: [], changed: true, unreadable: true };
  const runbooks = parsed.map((r) => normaliseRunbook(r, now));
  return { runbooks, changed: JSON.stringify(runbooks) !== JSON.stringify(parsed), unreadable: false };
}

/** Milliseconds until a runbook fires, or null when it has no timer. Never above a timer's limit. */
export function timerDelay(runbook: Runbook, now: Date): number | null {
  if (runbook.status !== 'scheduled') return null;
  const at = parseLocalDateTime(runbook.scheduleAt);
  if (!at) return null;
  return Math.min(kMaxTimerMs, Math.max(0, at.getTime() - now.getTime()));
}

/** The runbook as stored after it fired, and its phases with their delays. */
export function fire(runbook: Runbook, now: Date): { next: Runbook; phases: { phase: 'plan' | 'execute'; delayMs: number }[] } {
  const phases: { phase: 'plan' | 'execute'; delayMs: number }[] = [];
  if (runbook.action === 'plan-only' || runbook.action === 'plan-then-execute') phases.push({ phase: 'plan', delayMs: 0 });
  if (runbook.action === 'execute-only') phases.push({ phase: 'execute', delayMs: 0 });
  if (runbook.action === 'plan-then-execute') phases.push({ phase: 'execute', delayMs: Math.max(5, runbook.executeDelaySeconds) * 1000 });
  const next: Runbook =
    runbook.repeatMinutes > 0
      ? { ...runbook, lastRunAt: now.toISOString(), status: 'scheduled', scheduleAt: localDateTime(new Date(now.getTime() + runbook.repeatMinutes * 60_000)) }
      : { ...runbook, lastRunAt: now.toISOString(), status: 'completed' };
  return { next, phases };
}

/**
 * The execution presets the form offers: the catalog's first 24, else the built-in one, with
 * the runbook's own choice kept in front when it is not among them (a select never blanks it).
 */
export function executionPresetOptions(catalog: { id: string; label: string }[], chosen: string): [string, string][] {
  const offered: [string, string][] = catalog.length > 0 ? catalog.slice(0, 24).map((p) => [p.id, p.label || p.id]) : [['teamwork-blitz', 'Teamwork blitz']];
  return offered.some(([id]) => id === chosen) ? offered : [[chosen, chosen], ...offered];
}

export function planDocument(runbook: Runbook, phase: 'plan' | 'execute'): string {
  return [
    `# ${phase === 'plan' ? 'Scheduled Runbook Plan' : 'Scheduled Runbook Execution'}`,
    '',
    `Runbook: ${runbook.name}`,
    `Action: ${runbook.action}`,
    `Planning: ${runbook.planningProvider} / ${runbook.planningModel}`,
    `Execution preset: ${runbook.executionPresetId}`,
    `Resource policy: ${runbook.resourceChangePolicy}`,
    `Steering: ${runbook.steeringMode}`,
    '',
    '## Objective',
    runbook.prompt || '(empty prompt)',
    '',
    '## Steering Instructions',
    runbook.steeringInstructions || '(none)',
  ].join('\n');
}

export interface AccountLike {
  id: string;
  providerId: string;
  accountId: string;
  accountLabel: string;
  route: string;
  rank: number;
  ragNodeId: string;
  workPackageRole: string;
  verifierPreset: string;
  verifierRequired: boolean;
  accountLaneId: string;
  team: string;
  squad: string;
  startup: string;
  fallbackPolicy: string;
  autoUpgradePolicy: string;
  allowedTeams: string[];
}

export interface PackageContext {
  workspace: string;
  accounts: AccountLike[];
  activeAccountId: string;
  activeModelId: string;
  defaultModel: string;
  topK: number;
  readScope: string;
  writeScope: string;
  now: Date;
}

function accountRoute(a: AccountLike, modelId: string) {
  const login = a.route === 'login';
  return {
    providerId: a.providerId,
    providerKey: a.providerId,
    accountId: a.accountId,
    accountLabel: a.accountLabel,
    modelId: modelId || 'provider-selected-model',
    modelLabel: modelId || 'provider-selected-model',
    routeKind: login ? 'provider-owned-login' : 'api-account',
    credentialScope: login ? 'provider-owned-login' : 'windows-credential-manager',
    route: a.route,
    startup: a.startup,
    accountLaneId: a.accountLaneId,
    accountLaneRole: a.workPackageRole,
    verifierPreset: a.verifierPreset,
    ragNodeId: a.ragNodeId,
    team: a.team,
    squad: a.squad,
    rank: a.rank,
    fallbackPolicy: a.fallbackPolicy,
    autoUpgradePolicy: a.autoUpgradePolicy,
    allowedTeams: a.allowedTeams,
  };
}

/** The producer route of a package: the first producing account, else the local runtime. */
export function producerRoute(ctx: PackageContext) {
  const producer = ctx.accounts.find((a) => a.workPackageRole === 'producer' || a.workPackageRole === 'both');
  const model = ctx.activeAccountId ? ctx.defaultModel : ctx.activeModelId || ctx.defaultModel;
  if (producer) return { route: accountRoute(producer, model), node: producer.ragNodeId || 'project:active-workspace' };
  return {
    route: {
      providerId: 'quarnex',
      providerKey: 'quarnex',
      accountId: '',
      accountLabel: 'local',
      modelId: model || 'provider-selected-model',
      modelLabel: `Quarnex / ${model}`,
      routeKind: 'local-runtime',
      credentialScope: 'local-runtime',
      route: 'local',
      startup: 'warm',
      ragNodeId: `quarnex:model:${model}`,
      rank: 20,
    },
    node: 'project:active-workspace',
  };
}

/** Up to four verifier lanes from the accounts that verify, else one independent hard check. */
export function verifierLanes(packageId: string, accounts: AccountLike[]) {
  const verifiers = accounts.filter((a) => a.workPackageRole === 'verifier' || a.workPackageRole === 'both').slice(0, 4);
  if (verifiers.length > 0) {
    return verifiers.map((a) => ({
      id: `${packageId}:${a.accountLaneId}`,
      title: `${a.accountLabel} verifier`,
      required: a.verifierRequired,
      provider: accountRoute(a, ''),
      status: 'not-started',
      artifactIds: [],
      findings: [],
      accountLaneId: a.accountLaneId,
      verifierPreset: a.verifierPreset,
      source: 'provider-account',
    }));
  }
  return [
    {
      id: `${packageId}:independent-verifier`,
      title: 'Codex / GPT app hard verifier',
      required: true,
      provider: { providerId: 'openai-codex-cli', providerKey: 'openai', modelId: 'independent-hard-check', modelLabel: 'independent-hard-check', routeKind: 'manual-provider-surface', credentialScope: 'manual-session' },
      status: 'not-started',
      artifactIds: [],
      findings: [],
      source: 'default',
    },
  ];
}

/** The work package metadata of a runbook's phase. */
export function runbookPackage(runbook: Runbook, phase: 'plan' | 'execute', ctx: PackageContext) {
  const kind = phase === 'plan' ? 'scheduled-plan' : 'scheduled-execution';
  const id = `runbook:${runbook.id}:${kind}:${ctx.now.getTime().toString(36)}`;
  const { route: provider, node: targetNode } = producerRoute(ctx);
  const steering = runbook.steeringInstructions.trim();
  const auto = runbook.steeringMode === 'auto-continue';
  const lanes = verifierLanes(id, ctx.accounts);
  const iso = ctx.now.toISOString();
  return {
    schema: 'zadoruza.work_package_metadata.v1',
    id,
    title: `${phase === 'plan' ? 'Plan' : 'Execute'} scheduled runbook: ${runbook.name}`,
    purpose: runbook.prompt || runbook.action,
    provider,
    team: { team: phase === 'plan' ? 'planning' : 'execution', squad: runbook.executionPresetId || 'scheduled', color: phase === 'plan' ? '#5da9ff' : '#59c9a5', rank: phase === 'plan' ? 20 : 30, role: 'producer' },
    ragNodes: [
      { nodeId: 'global:bottom-chat', label: 'Global center chat', role: 'source', required: true, topK: ctx.topK, readPolicy: 'read-context', writePolicy: 'rag-postflight' },
      {
        nodeId: targetNode,
        label: targetNode,
        role: 'provider',
        required: true,
        topK: ctx.topK,
        readPolicy: ctx.readScope === 'off' ? 'none' : 'read-context',
        writePolicy: ctx.writeScope === 'off' ? 'none' : 'checkpoint-evidence',
      },
    ],
    authority: {
      originNodeId: 'global:bottom-chat',
      targetNodeId: targetNode,
      permission: 'command-downstream',
      canWriteWorkspace: false,
      canChangeResources: false,
      requiresHumanApproval: !auto,
      reason: steering || 'Scheduled Work Package routing from ZadorUZA.',
    },
    checkpoint: {
      resourceChangePolicy: runbook.resourceChangePolicy,
      checkpointMode: runbook.steeringMode,
      checkpointState: auto ? 'not-required' : 'required',
      requiredBefore: 'producer-start',
      reason: steering || 'Runbook steering policy.',
    },
    verifierLanes: lanes,
    artifacts: [],
    source: { kind, refId: runbook.id },
    createdAt: iso,
    updatedAt: iso,
  };
}

export function runbookTaskRequest(runbook: Runbook, phase: 'plan' | 'execute', document: string, ctx: PackageContext) {
  const pkg = runbookPackage(runbook, phase, ctx);
  const node = pkg.ragNodes[1];
  return {
    nodeId: node.nodeId,
    targetNodeId: node.nodeId,
    originNodeId: pkg.authority.originNodeId,
    permission: pkg.authority.permission,
    team: pkg.team.team,
    squad: pkg.team.squad,
    kind: pkg.source.kind,
    rank: pkg.team.rank,
    payload: {
      schema: kRunbookTaskSchema,
      runbook,
      workspace: ctx.workspace,
      document,
      workPackage: pkg,
      ragPolicy: {
        schema: 'zadoruza.work_package_rag_policy.v1',
        nodeId: pkg.ragNodes[0].nodeId,
        label: pkg.ragNodes[0].label,
        source: `${pkg.source.kind}:${pkg.source.refId}`,
        readPolicy: pkg.ragNodes[0].readPolicy,
        writePolicy: pkg.ragNodes[0].writePolicy,
      },
      queuedAt: ctx.now.toISOString(),
    },
  };
}

/** Pre-queue rows: a saved runbook's phases that no live task carries yet. */
export function prequeueTasks(runbooks: Runbook[], tasks: FabricTask[], ctx: PackageContext): FabricTask[] {
  const rows: FabricTask[] = [];
  for (const runbook of runbooks) {
    if (runbook.status === 'completed') continue;
    const phases: ('plan' | 'execute')[] = runbook.action === 'plan-only' ? ['plan'] : runbook.action === 'execute-only' ? ['execute'] : ['plan', 'execute'];
    for (const phase of phases) {
      const kind = phase === 'plan' ? 'scheduled-plan' : 'scheduled-execution';
      const live = tasks.some((t) => {
        const wp = t.payload.workPackage as Record<string, unknown> | undefined;
        const source = wp && typeof wp === 'object' ? (wp.source as Record<string, unknown> | undefined) : undefined;
        return t.kind === kind && source?.refId === runbook.id;
      });
      if (live) continue;
      const pkg = runbookPackage(runbook, phase, ctx);
      pkg.purpose = 'Saved runbook is visible for review before it is queued into Go fabric.';
      const at = runbook.createdAt;
      rows.push({
        id: `prequeue:runbook:${runbook.id}:${phase}`,
        kind,
        status: 'prequeue',
        nodeId: pkg.ragNodes[1].nodeId,
        originNodeId: 'global:bottom-chat',
        targetNodeId: pkg.ragNodes[1].nodeId,
        team: pkg.team.team,
        squad: pkg.team.squad,
        rank: phase === 'plan' ? 20 : 30,
        workerId: '',
        payload: { schema: kRunbookTaskSchema, workPackage: pkg, runbookId: runbook.id, phase },
        result: null,
        error: '',
        createdAt: at,
        updatedAt: runbook.lastRunAt ?? at,
        completedAt: '',
      });
    }
  }
  return rows;
}
