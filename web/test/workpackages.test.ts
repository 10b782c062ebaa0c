// Work packages: packages built from fabric tasks, verifier lanes, status precedence,
// progress, validation, routing hints and the automatic verification picks.
import { describe, expect, it } from 'vitest';
import type { FabricTask } from '../src/fabric/fabricCommands';
import { autoVerifyPicks, hintFor, hintLine, readHint, readPolicy, verifierQueueRefusal, verifierTaskRequest } from '../src/workpackages/board';
import { fabricTaskArtifacts } from '../src/workpackages/fabricArtifacts';
import { attachVerifier, laneSummary, packageFromTask, packageProgress, packageStatus, sortRows, WorkPackage } from '../src/workpackages/packages';
import { errorCount, validatePackage } from '../src/workpackages/validation';

const meta = (over: Record<string, unknown> = {}) => ({
  schema: 'zadoruza.work_package_metadata.v1',
  id: 'wp-1',
  title: 'Fix the parser',
  purpose: 'Fix it',
  provider: { providerId: 'quarnex', modelId: 'qwen', routeKind: 'local-runtime', credentialScope: 'local-runtime' },
  team: { team: 'planning', squad: 'general', color: '#5da9ff', rank: 20, role: 'producer' },
  ragNodes: [{ nodeId: 'global:bottom-chat', required: true, topK: 8, readPolicy: 'read-context', writePolicy: 'rag-postflight' }],
  authority: { originNodeId: 'global:bottom-chat', targetNodeId: 'project:active-workspace', permission: 'command-downstream', reason: 'scheduled' },
  checkpoint: { checkpointState: 'not-required', requiredBefore: 'producer-start', reason: 'policy' },
  source: { kind: 'scheduled-plan', refId: 'rb-1' },
  createdAt: '2026-01-01T00:00:00Z',
  ...over,
});

const task = (over: Partial<FabricTask> = {}): FabricTask => ({
  id: 't-1',
  kind: 'scheduled-plan',
  status: 'completed',
  nodeId: 'project:active-workspace',
  originNodeId: 'global:bottom-chat',
  targetNodeId: 'project:active-workspace',
  team: 'planning',
  squad: 'general',
  rank: 20,
  workerId: 'w',
  payload: { workPackage: meta() },
  result: { response: 'done' },
  error: '',
  createdAt: '2026-01-01T00:00:00Z',
  updatedAt: '2026-01-01T00:01:00Z',
  completedAt: '',
  ...over,
});

const pkgOf = (t: FabricTask) => packageFromTask(t) as WorkPackage;
const statusOf = (p: WorkPackage) => packageStatus(p, errorCount(validatePackage(p)));
const withLane = (p: WorkPackage, status: string, extra: Record<string, unknown> = {}): WorkPackage => ({
  ...p,
  verifierLanes: [{ ...p.verifierLanes[0], status: status as never, ...extra }],
});

describe('a package from its producer task', () => {
  it('needs valid metadata', () => {
    expect(packageFromTask(task({ payload: { workPackage: { ...meta(), ragNodes: 'x' } } }))).toBeNull();
    expect(packageFromTask(task({ payload: {} }))).toBeNull();
  });

  it.each([
    ['prequeue', 0, 'Producer is saved for review but not queued in Go fabric yet.'],
    ['pending', 5, 'Producer is queued.'],
    ['paused', 5, 'Producer is queued.'],
    ['running', 45, 'Producer is running.'],
    ['completed', 70, 'Producer finished; independent verification remains required.'],
    ['failed', 100, 'Producer failed.'],
    ['queued', 0, 'Producer is queued.'],
  ])('producer %s: %i %%, "%s"', (status, percent, action) => {
    const p = pkgOf(task({ status }));
    expect(p.producer.progressPercent).toBe(percent);
    expect(p.producer.currentAction).toBe(action);
  });

  it('turns errors and the first five warnings into blockers and adds its artifacts', () => {
    const p = pkgOf(task({ error: 'boom', result: { warnings: ['a', 'b', 'c', 'd', 'e', 'f'], diffCount: 3 }, payload: { workPackage: meta({ source: { kind: 'resource-change-checkpoint', refId: 'ev' } }) } }));
    expect(p.blockers.map((b) => [b.id, b.severity])).toEqual([
      ['t-1:producer-error', 'blocking'],
      ...[1, 2, 3, 4, 5].map((n) => [`t-1:warning:${n}`, 'warning']),
    ]);
    expect(p.producer.diffCount).toBe(3);
    expect(p.producer.riskCount).toBe(6);
    expect(p.artifacts.map((a) => a.id)).toEqual(['t-1:fabric-packet', 't-1:result-log', 't-1:resource-change-decision']);
    expect(p.backgroundTasks).toEqual([{ taskId: 't-1', role: 'resource-change', requiredForCompletion: true }]);
    expect(p.checkpoint.checkpointTaskId).toBe('t-1');
    expect(p.verifierLanes[0]).toMatchObject({ id: 'wp-1:independent-verifier', title: 'Independent verifier', required: true, status: 'not-started' });
  });
});

describe('status and progress', () => {
  const base = pkgOf(task());
  it.each<[string, WorkPackage, string, string]>([
    ['complete with a risk-accepted lane and an approved checkpoint', withLane({ ...base, checkpoint: { ...base.checkpoint, checkpointState: 'approved', humanDecisionBy: 'me' } }, 'risk-accepted', { riskAcceptedBy: 'me' }), 'complete', 'producer succeeded and required verifier lanes passed or risk was accepted'],
    ['verifying while the lane is open', base, 'verifying', '1 required verifier lane(s) still open'],
    ['needs attention with a blocked lane', withLane(base, 'blocked'), 'needs-attention', 'required verifier lane failed or blocked'],
    ['needs attention for an unknown producer status', pkgOf(task({ status: 'queued' })), 'needs-attention', 'unknown fabric task status queued'],
    ['blocked by the producer error', pkgOf(task({ status: 'failed', error: 'x' })), 'blocked', '1 open blocker(s)'],
    ['failed without error text', pkgOf(task({ status: 'cancelled' })), 'failed', 'producer fabric task failed'],
    ['blocked by a rejected checkpoint', { ...base, checkpoint: { ...base.checkpoint, checkpointState: 'rejected', humanDecisionBy: 'me' } }, 'blocked', 'checkpoint rejected'],
    ['waiting for a checkpoint before the producer starts', pkgOf(task({ status: 'pending', payload: { workPackage: meta({ checkpoint: { checkpointState: 'required', requiredBefore: 'producer-start', reason: 'r' } }) } })), 'checkpoint-required', 'checkpoint required'],
    ['pending while queued', pkgOf(task({ status: 'pending' })), 'pending', 'producer queued'],
    ['running', pkgOf(task({ status: 'running' })), 'running', 'Producer is running.'],
    ['invalid without a title', pkgOf(task({ payload: { workPackage: meta({ title: '' }) } })), 'invalid', '1 validation error(s)'],
  ])('%s', (_name, pkg, status, reason) => expect(statusOf(pkg)).toEqual({ status, reason }));

  it.each<[string, WorkPackage, number]>([
    ['complete is 100', withLane({ ...base, checkpoint: { ...base.checkpoint, checkpointState: 'approved' } }, 'risk-accepted'), 100],
    ['producer done, lane open: 0.7 × 70', base, 49],
    ['producer done, lane passed but checkpoint required', withLane({ ...base, checkpoint: { ...base.checkpoint, checkpointState: 'required' } }, 'passed'), 79],
    ['running producer', pkgOf(task({ status: 'running' })), 45],
  ])('%s', (_name, pkg, percent) => expect(packageProgress(pkg)).toBe(percent));
});

describe('verifier tasks', () => {
  const verifier = (status: string, result: unknown, over: Partial<FabricTask> = {}) =>
    task({ id: 'v-1', kind: 'work-package-verifier', status, result, payload: { schema: 'zadoruza.work_package_verifier_task.v1', packageId: 'wp-1' }, ...over });
  const valid = () => true;

  it.each([
    ['pending', null, 'queued'],
    ['running', null, 'running'],
    ['failed', null, 'blocked'],
    ['completed', { status: 'passed_by_configured_verifiers' }, 'blocked'],
    ['completed', { status: 'needs_changes' }, 'failed'],
    ['completed', { status: 'blocked' }, 'blocked'],
    ['completed', { status: 'something' }, 'queued'],
  ])('a %s verifier (%j) leaves its lane %s', (status, result, lane) => {
    const p = attachVerifier(pkgOf(task()), verifier(status, result), valid);
    expect(p.verifierLanes[0].status).toBe(lane);
    expect(p.backgroundTasks.at(-1)).toEqual({ taskId: 'v-1', role: 'verifier', laneId: 'wp-1:independent-verifier', requiredForCompletion: true });
    expect(p.artifacts.at(-1)?.id).toBe('v-1:verification-report');
  });

  it('explains why a completed verifier grants no content authority', () => {
    const p = attachVerifier(pkgOf(task()), verifier('completed', { status: 'passed_by_configured_verifiers', warnings: ['w1'] }), () => false);
    expect(p.verifierLanes[0].findings).toEqual([
      'Verifier fabric task v-1 is completed with passed_by_configured_verifiers.',
      'Verifier identity/provenance is missing or invalid; no content-pass authority was granted.',
      'warning: w1',
    ]);
  });

  it('ignores a verifier of another package', () => {
    const p = pkgOf(task());
    expect(attachVerifier(p, verifier('running', null, { payload: { schema: 'zadoruza.work_package_verifier_task.v1', packageId: 'other' } }), valid)).toBe(p);
  });
});

describe('validation', () => {
  it.each([
    [{ provider: { providerId: 'openai', modelId: 'gpt', routeKind: 'api-account' } }, 'account id is required for account-backed provider routes'],
    [{ provider: { providerId: 'q', modelId: 'm', routeKind: 'local-runtime', credentialScope: 'manual-session' } }, 'local runtime routes must use local-runtime credential scope'],
    [{ ragNodes: [] }, 'at least one RAG node binding is required'],
    [{ ragNodes: [{ nodeId: 'n', topK: 1.5 }] }, 'topK must be a non-negative integer'],
    [{ authority: { originNodeId: 'a', targetNodeId: 'b', reason: 'r', canWriteWorkspace: true, permission: 'read-context' } }, 'workspace writes require command-downstream authority'],
    [{ team: { team: 't', squad: 's', color: '', rank: 1 } }, 'team color is required'],
  ])('finds %j', (over, message) => {
    expect(validatePackage(pkgOf(task({ payload: { workPackage: meta(over) } }))).map((f) => f.message)).toContain(message);
  });

  it('warns about a required node without policies but does not count it as an error', () => {
    const p = pkgOf(task({ payload: { workPackage: meta({ ragNodes: [{ nodeId: 'n', required: true, readPolicy: 'none', writePolicy: 'none' }] }) } }));
    const findings = validatePackage(p);
    expect(findings.find((f) => f.message === 'required RAG nodes should have a read or write policy')?.severity).toBe('warning');
    expect(errorCount(findings)).toBe(0);
  });
});

describe('the board', () => {
  it('sorts rows by rank, title, id', () => {
    const a = pkgOf(task({ payload: { workPackage: meta({ id: 'b', title: 'B', team: { ...meta().team, rank: 5 } }) } }));
    const b = pkgOf(task({ payload: { workPackage: meta({ id: 'a', title: 'A', team: { ...meta().team, rank: 5 } }) } }));
    const c = pkgOf(task({ payload: { workPackage: meta({ id: 'c', title: 'A', team: { ...meta().team, rank: 1 } }) } }));
    expect(sortRows([a, b, c]).map((p) => p.id)).toEqual(['c', 'a', 'b']);
  });

  const hints = [{ modelId: 'Qwen2.5-Coder:7B', label: 'coder', score: 0.91234 }, { modelId: 'gpt', label: 'short' }].map(readHint).filter((h) => h !== null);
  it.each([
    ['qwen2.5-coder-7b', 'Qwen2.5-Coder:7B'],
    ['qwen25coder', 'Qwen2.5-Coder:7B'],
    ['gpt-5', null],
    ['', null],
  ])('joins %s to hint %s', (model, expected) => expect(hintFor(model, hints)?.modelId ?? null).toBe(expected));

  it('writes the hint line with three decimals and n/a', () => {
    expect(hintLine(hints[0])).toBe('model-card: Qwen2.5-Coder:7B / coder · score 0.912 · rel n/a · cap n/a · verified 0');
    expect(hintLine(null)).toBe('model-card: no cached hint');
    expect(readHint({ modelId: 'x', verifiedRuns: 1e9, recentTotal: -3 })).toMatchObject({ verifiedRuns: 100000, recentTotal: 0 });
  });

  it.each([
    [{ workspace: '' }, undefined, 'Queueing a Work Package verifier needs an active workspace path.'],
    [{ workspace: '/w' }, 'missing', 'Artifact not found for verifier queue: missing.'],
    [{ workspace: '/w' }, undefined, null],
  ])('refuses a verifier queue %j %s', (ctx, artifact, message) => expect(verifierQueueRefusal(pkgOf(task()), 'Fix the parser', ctx, artifact, artifact)).toBe(message));

  it('refuses a second verifier while one is queued', () => {
    const p = attachVerifier(pkgOf(task()), task({ id: 'v-9', kind: 'work-package-verifier', status: 'pending', payload: { packageId: 'wp-1' } }), () => true);
    expect(verifierQueueRefusal(p, 'T', { workspace: '/w' })).toBe('Verifier task already queued for T: v-9.');
  });

  it('builds the verifier task for an artifact', () => {
    const p = pkgOf(task({ payload: { workPackage: meta({ id: 'wp 1/x' }) } }));
    const r = verifierTaskRequest(p, { workspace: '/w', preset: 'p', now: 'now', rowStatus: 'verifying' }, 't-1:result-log');
    expect(r).toMatchObject({ nodeId: 'verifier:wp_1_x:t-1:result-log', team: 'planning', squad: 'general-verifier', kind: 'work-package-verifier', rank: 21, permission: 'read-context' });
    expect(r.payload.prompt.split('\n')[0]).toBe('Queue-backed Work Package artifact verifier.');
  });

  it('picks at most two packages for automatic verification, skipping verified artifacts', () => {
    const pkgs = ['a', 'b', 'c'].map((id) => ({ ...pkgOf(task({ id: `t-${id}`, payload: { workPackage: meta({ id }) } })), artifacts: [{ id: `${id}:smoke`, kind: 'runtime-smoke', label: 's' }] }));
    expect(autoVerifyPicks(pkgs, [], new Set(['a:smoke']), 'auto-critical', '/w').map((p) => p.artifactId)).toEqual(['b:smoke', 'c:smoke']);
    expect(autoVerifyPicks(pkgs, [], new Set(), 'manual-only', '/w')).toEqual([]);
    expect(autoVerifyPicks(pkgs, [], new Set(), 'auto-all', '')).toEqual([]);
  });

  it.each([
    ['auto-all', 'auto-all'],
    [{ policy: 'auto-critical' }, 'auto-critical'],
    ['bogus', 'manual-only'],
  ])('reads the stored policy %j', (v, expected) => expect(readPolicy(v, 'manual-only')).toBe(expected));

  it('counts required lanes', () => {
    const p = { ...pkgOf(task()), verifierLanes: [1, 2, 3].map((n) => ({ id: `l${n}`, title: 't', required: n < 3, provider: {}, status: n === 1 ? 'passed' : 'failed', artifactIds: [], findings: [] })) } as WorkPackage;
    expect(laneSummary(p.verifierLanes)).toMatchObject({ required: 2, passed: 1, failed: 1, optionalFailed: 1 });
  });
});

describe('records of completed fabric tasks', () => {
  it('mirrors the result log, the file changes and the test output, cutting long previews', () => {
    const artifacts = fabricTaskArtifacts(task({ result: { response: 'x'.repeat(13_000), git_status: ' M a', diff_preview: 'd'.repeat(12_010), exit_code: 1 } }), 'wp-1');
    expect(artifacts.map((a) => a.payloadSchema)).toEqual(['zadoruza.fabric_task_result_log.v1', 'zadoruza.fabric_task_file_change_bundle.v1', 'zadoruza.fabric_task_test_output.v1']);
    expect(artifacts[0].payload.responseLength).toBe(13_000);
    expect(String(artifacts[1].payload.diffPreview).endsWith('...[truncated 10 chars]')).toBe(true);
    expect(fabricTaskArtifacts(task({ status: 'running' }), 'wp-1')).toEqual([]);
  });
});
