// Work packages: packages built from fabric tasks, verifier lanes, status precedence,
// progress, validation, routing hints and the automatic verification picks.
import { describe, expect, it } from 'vitest';
import { acceptVerification } from '../src/engines/verificationRecord';
import type { FabricTask } from '../src/fabric/fabricCommands';
import { kMirrorSchema, MirrorRecord } from '../src/provenance/mirrors';
import { buildProvenance, buildUiActionProvenance } from '../src/provenance/provenance';
import { artifactBody } from '../src/provenance/body';
import {
  attachedImage,
  kindCounts,
  kRecentLists,
  operationalCounts,
  providerResponseDetails,
  recentOf,
  recordBody,
  runtimeSmokeDetails,
  runtimeSmokePayload,
} from '../src/workpackages/artifactDetails';
import { auditLine, autoVerifyPicks, hintFor, hintLine, readHint, readPolicy, verifierQueueRefusal, verifierTaskRequest, withStoredVerification } from '../src/workpackages/board';
import { fabricTaskArtifacts, mirrorPackageId } from '../src/workpackages/fabricArtifacts';
import { attachVerifier, laneSummary, packageFromTask, packageProgress, packageStatus, sortRows, WorkPackage } from '../src/workpackages/packages';
import { errorCount, findingsByRow, validatePackage } from '../src/workpackages/validation';

/** The page's own reading of a verification record. */
const read = (r: unknown) => acceptVerification(r) as Record<string, unknown> | null;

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

/** A verification record as the core's "run_verification" returns it. */
function verificationRecord(over: Record<string, unknown> = {}) {
  const provenance = buildProvenance({
    registryIdentityId: 'zadoruza:verification:deterministic-git-evidence',
    planeId: 'zadoruza-verification',
    rootHandle: 'verification-workspace',
    surfaceId: 'velto-core-runtime',
    routeHandle: 'zadoruza-deterministic-git',
    endpointClass: 'local-runtime',
    command: 'git status + git diff',
    runId: 'verify-1',
  });
  const lane = {
    routeHandle: 'zadoruza-deterministic-git',
    verifiedProviderId: null,
    verifiedModel: null,
    identityVerificationStatus: 'unverified',
    identityVerificationReason: 'deterministic-tool-route-not-provider-or-model-attestation',
    status: 'needs_review',
    verdict: 'Workspace has uncommitted changes requiring review.',
    responsePreview: 'Collected git status, diff stat, and bounded diff preview. No tests were executed by this command.',
    error: null,
    elapsedMs: 0,
    provenance,
  };
  return {
    schema: 'zadoruza.verification_run.v2',
    runId: 'verify-1',
    preset: 'independent-model-review',
    status: 'needs_review',
    workspace: '/w',
    createdAt: '2026-01-01T00:00:00+00:00',
    gitStatus: ' M src/a.ts\nR  old.ts -> new.ts\n?? notes.md\n',
    gitDiffStat: ' src/a.ts | 2 +-\n 1 file changed\n',
    gitDiffPreview: 'diff --git a/src/a.ts b/src/a.ts\n',
    provenance,
    lanes: [lane],
    warnings: ['This verifier collected git/file evidence only; it did not execute tests or mutate the workspace.'],
    ...over,
  };
}

/** A mirror record as the store keeps it. */
const mirrorOf = (over: Partial<MirrorRecord> & { artifact: Record<string, unknown> }): MirrorRecord => ({
  schema: kMirrorSchema,
  id: 'r-1',
  packageId: 'wp-1',
  taskId: 'r-1',
  kind: 'execution-log',
  label: 'record',
  payloadSchema: 'zadoruza.test.v1',
  taskKind: 'test',
  createdAt: '2026-01-01T00:00:00Z',
  provenance: buildUiActionProvenance('test'),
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
  const valid = read;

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
    const p = attachVerifier(pkgOf(task()), verifier('completed', { status: 'passed_by_configured_verifiers', warnings: ['w1'] }), () => null);
    expect(p.verifierLanes[0].findings).toEqual([
      'Verifier fabric task v-1 is completed with passed_by_configured_verifiers.',
      'Verifier identity/provenance is missing or invalid; no content-pass authority was granted.',
      'warning: w1',
    ]);
  });

  it('grants no content authority that a verifier result claims for itself', () => {
    const claimed = { ...verificationRecord({ status: 'passed_by_configured_verifiers' }), contentAuthority: { status: 'verified', receiptId: 'receipt-1', verifier: 'self' } };
    const lane = attachVerifier(pkgOf(task()), verifier('completed', claimed), read).verifierLanes[0];
    expect(lane.status).toBe('blocked');
    expect(lane.findings).toContain('Verifier result is structurally attributed but has no authenticated runtime receipt; no content-pass authority was granted.');
  });

  it('shows the audited reports: the run record count and the id lists of the first two', () => {
    const audited = (id: string, runRecords: unknown[]) =>
      verifier('completed', { status: 'blocked', auditLadder: { available: true, success: false, finalStatus: 'held', runRecords } }, { id });
    let p = pkgOf(task());
    expect(auditLine(p)).toBeNull();
    p = attachVerifier(p, verifier('completed', { status: 'blocked' }, { id: 'v-0' }), read);
    expect(auditLine(p)).toBeNull();
    for (const [id, records] of [['v-1', [{ id: 'r1' }, { obj_id: 'r2' }, 'r3']], ['v-2', []], ['v-3', ['r9']]] as const) p = attachVerifier(p, audited(id, [...records]), read);
    expect(auditLine(p)).toBe('audit RunRecords: 4 · r1, r2, r3 · no ids');
    expect(p.artifacts.find((a) => a.id === 'v-1:verification-report')?.metadata).toEqual({
      status: 'blocked',
      available: true,
      success: false,
      finalStatus: 'held',
      runRecordCount: 3,
      runRecordIds: ['r1', 'r2', 'r3'],
    });
  });

  it('ignores a verifier of another package', () => {
    const p = pkgOf(task());
    expect(attachVerifier(p, verifier('running', null, { payload: { schema: 'zadoruza.work_package_verifier_task.v1', packageId: 'other' } }), valid)).toBe(p);
  });
});

describe('a stored verification run of a package', () => {
  const stored = (artifact: Record<string, unknown>, packageId = 'wp-1') => mirrorOf({ id: `${packageId}:verification-run:verify-1`, packageId, kind: 'verification-run', artifact });
  it.each<[string, MirrorRecord[], string, string | null]>([
    [
      'a record with its provenance',
      [stored(verificationRecord())],
      'queued',
      'Verification artifact wp-1:verification-run:verify-1 returned needs_review; identity provenance structured; authenticated content authority absent.',
    ],
    [
      'a legacy record without provenance',
      [stored({ ...verificationRecord({ status: 'needs_changes' }), provenance: null })],
      'failed',
      'Verification artifact wp-1:verification-run:verify-1 returned needs_changes; identity provenance missing/legacy-unattributed; authenticated content authority absent.',
    ],
    ['a record claiming its own authority', [stored({ ...verificationRecord({ status: 'passed_by_configured_verifiers' }), contentAuthority: { status: 'verified', receiptId: 'x' } })], 'blocked', null],
    ['only the newest record', [stored(verificationRecord({ status: 'failed' })), stored(verificationRecord({ status: 'blocked' }))], 'failed', null],
    ['a record of another package', [stored(verificationRecord({ status: 'failed' }), 'wp-2')], 'not-started', null],
  ])('sets the first required lane from %s', (_name, records, status, finding) => {
    const base = pkgOf(task());
    const p = { ...base, verifierLanes: [{ ...base.verifierLanes[0], id: 'optional', required: false }, base.verifierLanes[0]] };
    const lane = withStoredVerification(p, records, read).verifierLanes[1];
    expect(lane.status).toBe(status);
    if (finding) expect(lane.findings).toEqual([finding]);
    expect(withStoredVerification(p, records, read).verifierLanes[0]).toEqual(p.verifierLanes[0]);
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

  it('finds a repeated package id on the board and makes that row invalid', () => {
    const rows = [pkgOf(task({ id: 't-1' })), pkgOf(task({ id: 't-2' })), pkgOf(task({ id: 't-3', payload: { workPackage: meta({ id: 'wp-3' }) } }))];
    const byRow = findingsByRow(rows, (p) => p.producer.fabricTask.id, 'now');
    expect(byRow.get('t-2')?.map((f) => [f.field, f.message])).toEqual([['packages.1.id', 'duplicate package id wp-1']]);
    expect([...byRow.values()].map((f) => packageStatus(rows[0], errorCount(f)).status)).toEqual(['verifying', 'invalid', 'verifying']);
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
    const p = attachVerifier(pkgOf(task()), task({ id: 'v-9', kind: 'work-package-verifier', status: 'pending', payload: { packageId: 'wp-1' } }), read);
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

  it('mirrors the git evidence and lane outcome of a verification record the result carries', () => {
    const artifacts = fabricTaskArtifacts(task({ id: 'v-1', result: { response: 'ok', verification: verificationRecord() } }), 'wp-1');
    const change = artifacts.find((a) => a.payloadSchema === 'zadoruza.verification_file_change_bundle.v1');
    const output = artifacts.find((a) => a.payloadSchema === 'zadoruza.verification_test_output.v1');
    expect([change?.id, change?.kind, change?.taskId, output?.id, output?.kind]).toEqual(['wp-1:file-change:verify-1', 'file-change', 'v-1', 'wp-1:test-output:verify-1', 'test-output']);
    expect(change?.payload).toMatchObject({ runId: 'verify-1', changedFiles: ['src/a.ts', 'new.ts', 'notes.md'], diffStat: ' src/a.ts | 2 +-\n 1 file changed\n' });
    expect(output?.payload).toMatchObject({ status: 'needs_review', lanes: [{ routeHandle: 'zadoruza-deterministic-git', status: 'needs_review', verdict: 'Workspace has uncommitted changes requiring review.', elapsedMs: 0 }] });
    // A record without its provenance is not evidence.
    const unattributed = fabricTaskArtifacts(task({ result: { verification: { ...verificationRecord(), provenance: null } } }), 'wp-1');
    expect(unattributed.map((a) => a.kind)).toEqual(['execution-log']);
  });

  it.each<[string, Partial<FabricTask>, string]>([
    ['a verifier by its package id', { kind: 'work-package-verifier', payload: { packageId: 'wp-9', workPackage: meta() } }, 'wp-9'],
    ['a verifier by its package metadata', { kind: 'x', payload: { schema: 'zadoruza.work_package_verifier_task.v1', workPackage: meta() } }, 'wp-1'],
    ['a producer by its metadata', {}, 'wp-1'],
    ['a producer with broken metadata', { payload: { workPackage: { id: 'wp-1' } } }, 'fabric:t-1'],
    ['any other task', { payload: {} }, 'fabric:t-1'],
  ])('files the records of %s', (_name, over, packageId) => expect(mirrorPackageId(task(over))).toBe(packageId));
});

describe('the recent artifact lists', () => {
  const report = (over: Record<string, unknown> = {}) => ({
    schema: 'zadoruza.runtime_smoke.v1',
    goFabric: { reachable: true, queueDepth: 3, error: null },
    holmvaneControlPlane: { warnings: [] },
    skillRag: { schema: 'zadoruza.skill_rag_smoke.v1', activeSkillContexts: 'frontend localStorage' },
    ...over,
  });
  const skills = [
    { skill: 'react', node: 'skill:react' },
    { skill: 'jsx', node: 'skill:react' },
  ];
  it.each<[string, Record<string, unknown>, string[]]>([
    [
      'a passing smoke run',
      runtimeSmokePayload(report(), { skills, accounts: 4, missingCredentials: 1, appliedIntake: [{ appliedRows: 3 }, { proposedRows: 2 }, 'junk'] }),
      ['passed', 'provider routes 4 (1 missing credentials)', 'fabric reachable, queue 3', 'intake rows 5 (2 cards)', 'skills 2 active (1 RAG node)'],
    ],
    [
      'an older run with the fabric down and control-plane warnings',
      { result: report({ goFabric: { reachable: false, error: 'connection refused', queueDepth: null }, holmvaneControlPlane: { warnings: ['model cards file missing: /m', 'RunRecords file missing: /r'] } }), skills: [] },
      [
        '3 warnings: Go fabric unreachable: connection refused; model cards file missing: /m; RunRecords file missing: /r',
        'provider routes not recorded',
        'fabric unreachable',
        'intake rows not recorded',
        'skills 0 active (0 RAG nodes)',
      ],
    ],
    ['a control plane that failed to read', { result: report({ holmvaneControlPlane: { error: 'no folder' } }) }, ['1 warning: control plane: no folder', 'provider routes not recorded', 'fabric reachable, queue 3', 'intake rows not recorded', 'skills 0 active (0 RAG nodes)']],
  ])('details %s', (_name, artifact, details) => expect(runtimeSmokeDetails(artifact)).toEqual(details));

  it('details a provider response from its artifact, else its provenance, and never as verified', () => {
    const provenance = buildProvenance({ registryIdentityId: 'i', planeId: 'p', rootHandle: 'r', surfaceId: 's', routeHandle: 'ollama', declaredProviderId: 'ollama', endpointClass: 'local-runtime', command: 'c' });
    const full = mirrorOf({ kind: 'provider-response', provenance, artifact: { routeHandle: 'api', declaredProviderId: 'openai', selfReportedProviderId: 'openai', verifiedProviderId: 'openai', captureMode: 'stream', responseBytes: 512 } });
    expect(providerResponseDetails(full)).toEqual(['route api', 'declared openai', 'self-reported openai', 'verified none', 'capture stream', 'size 512 chars']);
    const bare = mirrorOf({ kind: 'provider-response', provenance, artifact: { response: 'x'.repeat(30) } });
    expect(providerResponseDetails(bare)).toEqual(['route ollama', 'declared ollama', 'self-reported none', 'verified none', 'capture captured', `size ${recordBody(bare).bytes} chars`]);
  });

  it('counts what an operational record carries', () => {
    const artifact = { schema: 's', changedFiles: ['a', 'b'], gitStatus: ' M a\n M b\n?? c\n', label: 'one line\n', exitCode: 1, outputBytes: 10, rank: 4, body: { keys: [] } };
    expect(operationalCounts(artifact)).toEqual(['changedFiles 2', 'gitStatus 3 lines', 'exitCode 1', 'outputBytes 10']);
  });

  it.each([
    ['data:image/png;base64,iVBORw0KGgo=', true],
    ['data:image/svg+xml;base64,PHN2Zz4=', true],
    ['https://example.com/shot.png', false],
    ['data:text/html;base64,PGI+', false],
    ['data:image/png;base64,"><script>', false],
  ])('shows an attached image %s: %s', (src, shown) => expect(attachedImage({ label: 'x', screenshot: src })).toBe(shown ? src : null));

  it('summarises a record kept without a body over its artifact', () => {
    const wrapped = mirrorOf({ artifact: { a: 1, body: artifactBody('zadoruza.x.v1', { b: 2 }) } });
    expect(recordBody(wrapped).keys).toEqual(['b']);
    const bare = mirrorOf({ payloadSchema: 'zadoruza.runtime_smoke.v1', artifact: { schema: 'zadoruza.runtime_smoke.v1', result: {}, skills: [] } });
    expect(recordBody(bare)).toMatchObject({ source: 'zadoruza.runtime_smoke.v1', keys: ['schema', 'result', 'skills'], truncated: false });
  });

  it('keeps the newest records of each list and counts the kinds', () => {
    const records = [
      mirrorOf({ id: 'smoke', kind: 'runtime-smoke', artifact: {} }),
      ...Array.from({ length: 12 }, (_, i) => mirrorOf({ id: `op-${i}`, kind: i % 3 === 0 ? 'file-change' : 'execution-log', artifact: {} })),
      mirrorOf({ id: 'queued', kind: 'queued-task', artifact: {} }),
    ];
    const operational = recentOf(records, kRecentLists[2]);
    expect(operational.map((r) => r.id)).toEqual(Array.from({ length: 10 }, (_, i) => `op-${i}`));
    expect(kindCounts(operational)).toEqual(['file-change 4', 'execution-log 6']);
    expect(recentOf(records, kRecentLists[0]).map((r) => r.id)).toEqual(['smoke']);
  });
});
