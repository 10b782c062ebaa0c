// Scheduled runbooks, the resource-change policy and the preset catalog.
import { describe, expect, it } from 'vitest';
import type { FabricTask } from '../src/fabric/fabricCommands';
import { applyInputs, groupOrder, missingInputs, parsePresets, splitWords } from '../src/orchestrations/presets';
import { classify, eventPolicy, knownResources, readEvents, rebalancePlan, Resource, resourceEvent } from '../src/orchestrations/resourcePolicy';
import { checkpointTaskRequest, resourcePrequeueTasks } from '../src/orchestrations/resourceCheckpoint';
import { executionPresetOptions, fire, kMaxTimerMs, localDateTime, normaliseRunbook, parseLocalDateTime, planDocument, prequeueTasks, readRunbooks, Runbook, runbookPackage, timerDelay } from '../src/orchestrations/runbooks';
import { runtimeContextLine } from '../src/orchestrations/runtimeContext';
import { isBoardTask } from '../src/workpackages/board';
import { packageFromTask, packageStatus } from '../src/workpackages/packages';
import { errorCount, validatePackage } from '../src/workpackages/validation';

const now = new Date(2026, 0, 10, 12, 0, 0);
const rb = (over: Partial<Runbook> = {}): Runbook => ({ ...normaliseRunbook({ id: 'rb-1', name: 'Nightly', prompt: 'Do it' }, now), ...over });

const ctx = { workspace: '/w', accounts: [], activeAccountId: '', activeModelId: 'qwen', defaultModel: 'quarnex-word:latest', topK: 8, readScope: 'active-node', writeScope: 'off', now };

describe('runbooks', () => {
  it('normalises an entry with defaults and clamps', () => {
    const r = normaliseRunbook({ name: '  ', repeatMinutes: 99999, executeDelaySeconds: 1, action: 'nope', status: 'weird', scheduleAt: '2026-13-40T99:00' }, now);
    expect(r).toMatchObject({ name: 'Scheduled orchestration', repeatMinutes: 10080, executeDelaySeconds: 5, action: 'plan-then-execute', status: 'scheduled', planningProvider: 'ollama', planningModel: 'qwen2.5:3b', executionPresetId: 'teamwork-blitz', scheduleAt: '2026-01-10T12:15' });
    expect(r.id).toMatch(/^[0-9a-f-]{36}$/);
  });

  it.each([
    ['not json', { runbooks: [], changed: true, unreadable: true }],
    ['{"a":1}', { runbooks: [], changed: true, unreadable: true }],
    [null, { runbooks: [], changed: false, unreadable: false }],
  ])('reads stored %j', (text, expected) => expect(readRunbooks(text as string | null, now)).toEqual(expected));

  it('rewrites a stored list that normalising changed', () => {
    const read = readRunbooks(JSON.stringify([{ id: 'x', name: 'n', repeatMinutes: 5.4 }]), now);
    expect(read.changed).toBe(true);
    expect(read.runbooks[0].repeatMinutes).toBe(5);
  });

  it.each([
    ['2026-01-10T12:30', 30 * 60_000],
    ['2026-01-10T11:00', 0],
    ['2099-01-01T00:00', kMaxTimerMs],
  ])('arms %s after %i ms (a timer never overflows)', (at, delay) => expect(timerDelay(rb({ scheduleAt: at }), now)).toBe(delay));

  it('arms nothing for paused or unparsable runbooks', () => {
    expect(timerDelay(rb({ status: 'paused' }), now)).toBeNull();
    expect(timerDelay(rb({ scheduleAt: 'tomorrow' }), now)).toBeNull();
    expect(parseLocalDateTime('2026-02-30T10:00')).toBeNull();
  });

  it('executes plan-then-execute at least 5 s after planning', () => {
    expect(fire(rb({ executeDelaySeconds: 2 }), now).phases).toEqual([
      { phase: 'plan', delayMs: 0 },
      { phase: 'execute', delayMs: 5000 },
    ]);
  });

  it.each([
    [0, 'completed', '2026-01-10T12:15'],
    [30, 'scheduled', '2026-01-10T12:30'],
  ])('after firing, repeat %i stores %s', (repeat, status, next) => {
    const { next: after } = fire(rb({ repeatMinutes: repeat, scheduleAt: localDateTime(new Date(now.getTime() + 15 * 60_000)) }), now);
    expect(after.status).toBe(status);
    expect(after.scheduleAt).toBe(repeat ? next : after.scheduleAt);
    expect(after.lastRunAt).toBe(now.toISOString());
  });

  it('writes the plan document', () => {
    expect(planDocument(rb({ prompt: '' }), 'execute').split('\n')).toEqual([
      '# Scheduled Runbook Execution',
      '',
      'Runbook: Nightly',
      'Action: plan-then-execute',
      'Planning: ollama / qwen2.5:3b',
      'Execution preset: teamwork-blitz',
      'Resource policy: ask',
      'Steering: checkpoint-before-execute',
      '',
      '## Objective',
      '(empty prompt)',
      '',
      '## Steering Instructions',
      '(none)',
    ]);
  });

  it('builds the package metadata of a phase on the local route without accounts', () => {
    const pkg = runbookPackage(rb({ steeringMode: 'auto-continue' }), 'plan', ctx);
    expect(pkg.id).toBe(`runbook:rb-1:scheduled-plan:${now.getTime().toString(36)}`);
    expect(pkg.provider).toMatchObject({ providerId: 'quarnex', routeKind: 'local-runtime', credentialScope: 'local-runtime', modelId: 'qwen', ragNodeId: 'quarnex:model:qwen' });
    expect(pkg.team).toEqual({ team: 'planning', squad: 'teamwork-blitz', color: '#5da9ff', rank: 20, role: 'producer' });
    expect(pkg.ragNodes[1]).toMatchObject({ nodeId: 'project:active-workspace', readPolicy: 'read-context', writePolicy: 'none' });
    expect(pkg.checkpoint.checkpointState).toBe('not-required');
    expect(pkg.authority.requiresHumanApproval).toBe(false);
    expect(pkg.verifierLanes).toHaveLength(1);
    expect(pkg.verifierLanes[0]).toMatchObject({ title: 'Codex / GPT app hard verifier' });
  });

  it('shows saved runbooks as pre-queue rows until a live task carries them', () => {
    const rows = prequeueTasks([rb(), rb({ id: 'done', status: 'completed' })], [], ctx);
    expect(rows.map((r) => [r.id, r.status, r.rank])).toEqual([
      ['prequeue:runbook:rb-1:plan', 'prequeue', 20],
      ['prequeue:runbook:rb-1:execute', 'prequeue', 30],
    ]);
    const live = { ...rows[0], id: 'live', status: 'pending', payload: { workPackage: { source: { kind: 'scheduled-plan', refId: 'rb-1' } } } } as FabricTask;
    expect(prequeueTasks([rb()], [live], ctx).map((r) => r.id)).toEqual(['prequeue:runbook:rb-1:execute']);
  });
});

const resource = (id: string, over: Partial<Resource> = {}): Resource => ({ id, label: id, kind: 'local-model', ragNodeId: `rag:${id}`, autoUpgradePolicy: 'ask', available: true, ...over });
const fabricTask = (id: string, status: string, rank = 20): FabricTask =>
  ({ id, status, rank, kind: 'k', nodeId: 'n', originNodeId: '', targetNodeId: '', team: 't', squad: 's', workerId: '', payload: {}, result: null, error: '', createdAt: '', updatedAt: '', completedAt: '' }) as FabricTask;

describe('the resource-change policy', () => {
  it('knows the local models and the accounts, once each, in id order', () => {
    const account = { id: 'groq:seat', providerId: 'groq', accountId: 'seat', accountLabel: 'Seat', route: 'api-key', rank: 40, ragNodeId: 'rag:provider:groq:seat', workPackageRole: 'verifier', verifierPreset: 'settings-default', verifierRequired: true, accountLaneId: 'account:groq:seat', team: 'code', squad: 'fast', startup: 'warm', fallbackPolicy: 'none', autoUpgradePolicy: 'duplicate-verify', allowedTeams: ['code'] };
    const known = knownResources(['qwen', 'llama', 'qwen'], [account, account]);
    expect(known.map((r) => r.id)).toEqual(['groq:seat', 'ollama:model:llama', 'ollama:model:qwen']);
    expect(known[2]).toMatchObject({ label: 'Ollama / qwen', kind: 'local-model', startup: 'warm', autoUpgradePolicy: 'ask', modelId: 'qwen' });
    expect(known[0]).toMatchObject({ kind: 'provider-account', label: 'groq / Seat', team: 'code', squad: 'fast', rank: 40, route: 'api-key', accountLaneRole: 'verifier', autoUpgradePolicy: 'duplicate-verify' });
  });

  it('raises nothing on the first check', () => expect(resourceEvent(null, [resource('a')], [], [], now)).toBeNull());
  it('raises nothing when nothing is new', () => expect(resourceEvent(['a'], [resource('a')], [], [], now)).toBeNull());

  it.each([
    ['hold-current', false, 'continue'],
    ['ask', false, 'onboard-only'],
    ['duplicate-next-stage', true, 'duplicate'],
    ['migrate-pending', true, 'continue'],
    ['migrate-pending', false, 'migrate'],
    ['escalate-future', false, 'escalate'],
  ] as const)('classifies %s (running %s) as %s', (policy, running, expected) => expect(classify(policy, running)).toBe(expected));

  it('takes the policy of the first scheduled runbook, else of the new resources', () => {
    expect(eventPolicy([rb({ resourceChangePolicy: 'hold-current' }), rb({ resourceChangePolicy: 'migrate-pending' })], [])).toBe('migrate-pending');
    expect(eventPolicy([], [resource('a', { autoUpgradePolicy: 'duplicate-verify' })])).toBe('duplicate-next-stage');
    expect(eventPolicy([], [resource('a', { autoUpgradePolicy: 'continue-current' })])).toBe('hold-current');
  });

  it('decides each lane and skips a migrate of running work', () => {
    const runbook = rb({ resourceChangePolicy: 'migrate-pending', steeringMode: 'auto-continue', spawnOnboardingRag: true });
    const tasks = [fabricTask('run', 'running'), fabricTask('wait', 'pending', 30)];
    const event = resourceEvent(['old'], [resource('old'), resource('new model', { autoUpgradePolicy: 'checkpoint-migrate' })], [runbook], tasks, now)!;
    expect(event.addedModels).toEqual(['new model']);
    expect(event.onboardingRagNodes).toEqual(['onboarding:new_model']);
    expect(event.steeringRequired).toBe(false);
    const lanes = Object.fromEntries(event.laneDecisions.map((d) => [d.laneId, d.classification]));
    expect(lanes).toMatchObject({ 'fabric-task:run:new model': 'continue', 'fabric-task:wait:new model': 'migrate', 'runbook:rb-1:new model': 'migrate' });
    const plan = rebalancePlan(event.laneDecisions, tasks, (c) => `Automatic resource-change ${c} from X`);
    expect(plan.applied).toEqual([{ taskId: 'wait', action: 'reassign', reason: expect.stringContaining('Automatic resource-change migrate from X: new model appeared while policy=migrate-pending'), nodeId: 'rag:new model', rank: 30 }]);
  });

  it('escalation lowers the rank by 5, never below 0, and running work is skipped', () => {
    const d = (id: string) => ({ laneId: id, laneType: 'fabric-task' as const, targetId: id, status: '', policy: 'escalate-future' as const, classification: 'escalate' as const, checkpointRequired: true, suggestedAction: '', reason: 'r', sourceRagNodeId: '', targetRagNodeId: '', resourceId: 'x' });
    const plan = rebalancePlan([d('a'), d('b')], [fabricTask('a', 'paused', 3), fabricTask('b', 'running')], () => 'h');
    expect(plan.applied.map((a) => [a.taskId, a.rank])).toEqual([['a', 0]]);
    expect(plan.skipped).toEqual([{ taskId: 'b', reason: 'target status running; running work is never reassigned automatically' }]);
  });

  it('drops stored events without models and without a checkpoint id', () => {
    expect(readEvents([{ addedModels: [], checkpointId: '' }, { addedModels: ['m'] }, 'x']).map((e) => e.addedModels)).toEqual([['m']]);
    expect(readEvents('garbage')).toEqual([]);
  });
});

describe('resource-change events on the board', () => {
  const event = (n: number, labels: string[]) => ({
    ...resourceEvent(['old'], [resource('old'), ...labels.map((l) => resource(l))], [rb({ resourceChangePolicy: 'migrate-pending' })], [fabricTask('wait', 'pending')], new Date(now.getTime() + n * 1000))!,
    checkpointId: `resource-checkpoint-${n}`,
  });

  it('shows the 12 newest events without a checkpoint task as pre-queue rows', () => {
    const events = Array.from({ length: 14 }, (_, i) => event(14 - i, [`m${i}`]));
    events[0] = event(14, ['Ollama / a', 'Ollama / b', 'Ollama / c', 'Ollama / d']);
    const queued = { ...fabricTask('cp', 'pending'), payload: checkpointTaskRequest(events[1], ctx).payload } as FabricTask;
    const rows = resourcePrequeueTasks(events, [queued], ctx);
    expect(rows.map((r) => r.id)).toEqual(events.filter((_, i) => i !== 1).slice(0, 12).map((e) => `prequeue:resource:${e.checkpointId}`));
    const pkg = packageFromTask(rows[0])!;
    expect(pkg).toMatchObject({ title: 'Resource change pending: Ollama / a, Ollama / b, Ollama / c', prequeue: true, team: { team: 'resource-change', rank: 15 }, authority: { permission: 'ask-upstream' } });
    expect(rows[0]).toMatchObject({ status: 'prequeue', rank: 15, team: 'resource-change' });
    expect(isBoardTask(rows[0])).toBe(true);
    expect(errorCount(validatePackage(pkg))).toBe(0);
    expect(packageStatus(pkg, 0).status).toBe('checkpoint-required');
  });

  it('queues a checkpoint task that carries its event for the policy apply', () => {
    const e = event(1, ['Ollama / new']);
    const request = checkpointTaskRequest(e, ctx);
    expect(request).toMatchObject({ kind: 'resource-change-checkpoint', team: 'resource-change', rank: 15, permission: 'ask-upstream', originNodeId: 'global:bottom-chat' });
    expect(request.payload).toMatchObject({ schema: 'zadoruza.resource_change_checkpoint_task.v1', eventKey: 'resource-checkpoint-1', resourceChangeEvent: e });
    // The live task is a package of its own on the board, with its decision artifact.
    const live = packageFromTask({ ...fabricTask('cp', 'pending'), createdAt: 'c', updatedAt: 'u', payload: request.payload } as FabricTask)!;
    expect(live.source).toEqual({ kind: 'resource-change-checkpoint', refId: 'resource-checkpoint-1' });
    expect(live.artifacts.map((a) => a.kind)).toContain('resource-change-decision');
    expect(errorCount(validatePackage(live))).toBe(0);
  });
});

describe('the runbook form', () => {
  const catalog = [
    { id: 'refresh', label: 'Refresh prices' },
    { id: 'status', label: '' },
  ];
  it.each([
    ['the built-in preset with no catalog', [], 'teamwork-blitz', [['teamwork-blitz', 'Teamwork blitz']]],
    ['a chosen preset the catalog lacks, kept in front', catalog, 'teamwork-blitz', [['teamwork-blitz', 'teamwork-blitz'], ['refresh', 'Refresh prices'], ['status', 'status']]],
    ['a catalog preset', catalog, 'status', [['refresh', 'Refresh prices'], ['status', 'status']]],
  ])('offers %s', (_, list, chosen, expected) => expect(executionPresetOptions(list, chosen)).toEqual(expected));

  const base = { account: null, liveRoutes: 2, missingKeys: 1, fabric: { reachable: true, queueDepth: 3, runningTasks: 1 }, activeSkills: [], detectedSkills: 4 };
  it.each([
    [base, 'No active provider account · providers: 2 live route(s), 1 missing key(s) · task fabric: 3 queued, 1 running · no active skills (4 detected)'],
    [
      { ...base, account: { providerId: 'groq', accountLabel: 'Seat 2', team: 'code', squad: '', rank: 30 }, fabric: { reachable: false, queueDepth: null, runningTasks: null }, activeSkills: ['rust', 'go'] },
      'Active account: groq / Seat 2 · code / general / r30 · providers: 2 live route(s), 1 missing key(s) · task fabric: offline · skills: rust, go (4 detected)',
    ],
  ])('writes the runtime line %#', (ctx, line) => expect(runtimeContextLine(ctx)).toBe(line));
});

describe('the preset catalog', () => {
  const yaml = [
    '\uFEFF# presets',
    '- id: refresh',
    '    label: "Refresh prices"',
    '    group: PRICE-DATA',
    '    tier: opus',
    '    what_it_does: >',
    '      Pulls the prices',
    '      and scales them.',
    '    command: python3 refresh.py --dry-run --region "us east"',
    '    quick_smoke: python3 refresh.py --help',
    '    inputs:',
    '      - name: --region',
    '        optional: false',
    '        description: Region',
    '- id: status',
    '    label: Status',
    '    group: STATUS',
    '    command: ./status.sh',
    '    inputs: []',
    '- id: refresh',
    '    label: dup',
    '- label: orphan',
  ].join('\r\n');

  it('parses presets, folded values, inputs and warnings', () => {
    const { presets, warnings } = parsePresets(yaml);
    expect(presets.map((p) => p.id)).toEqual(['refresh', 'status']);
    expect(presets[0]).toMatchObject({ label: 'Refresh prices', tier: 'opus', whatItDoes: 'Pulls the prices and scales them.', inputs: [{ name: '--region', optional: false, description: 'Region' }] });
    expect(warnings).toEqual(['Skipped a preset without an id.', 'status: missing quick_smoke.', 'refresh: duplicate preset id.']);
  });

  it.each([
    ['a b  c', ['a', 'b', 'c']],
    [`run "two words" 'single q' x`, ['run', 'two words', 'single q', 'x']],
    ['say "a \\"q\\" b"', ['say', 'a "q" b']],
    ['empty "" end', ['empty', '', 'end']],
  ])('splits %s', (command, words) => expect(splitWords(command)).toEqual(words));

  it.each([
    [['run', '--region', 'x'], { '--region': 'eu' }, ['run', '--region', 'eu']],
    [['run', '--region', '--fast'], { '--region': 'eu' }, ['run', '--region', 'eu', '--fast']],
    [['run', '--region'], { '--region': 'eu' }, ['run', '--region', 'eu']],
    [['run'], { '--region': 'eu' }, ['run', '--region', 'eu']],
    [['run'], { '--region': ' ' }, ['run']],
  ])('applies inputs to %j', (words, values, expected) => expect(applyInputs(words, [{ name: '--region', optional: true, description: '' }], values)).toEqual(expected));

  it('names the missing required inputs', () => expect(missingInputs(parsePresets(yaml).presets[0], {})).toEqual(['--region']));

  it('orders the groups', () => expect(groupOrder(['ZED', 'STATUS', 'ALPHA', 'PRICE-DATA', 'STATUS'])).toEqual(['PRICE-DATA', 'STATUS', 'ALPHA', 'ZED']));
});
