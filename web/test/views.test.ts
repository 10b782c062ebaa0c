// The retrieval topology and fabric controls, verification records, and the pure parts of
// the tool panes (path search, LAN dialog, grid, escalation, skills, fennix, files, campaigns).
import { beforeEach, describe, expect, it } from 'vitest';
import { activityLine, campaignLabel, readCampaigns } from '../src/campaign/campaign';
import { acceptVerification, kMaxElapsedMs } from '../src/engines/verificationRecord';
import { addToFeed, escalationItem } from '../src/escalation/escalation';
import { blackboardEntries, buildTopology, meshPlan, PacketPolicy, workerArgs } from '../src/fabric/topology';
import { kProviderCards } from '../src/fabric/providerCards';
import { readViewSettings } from '../src/fabric/settingsSnapshot';
import { readTask } from '../src/fabric/fabricCommands';
import { proxyMatrixRows } from '../src/fabric/proxyMatrix';
import { preferredLlamaModel, preferredSmallModel, preferredStrongModel, PresetContext, workerPresets } from '../src/fabric/workerPresets';
import { engineById, engineState, enginesOfStages, kEngineCatalog, kReviewStages } from '../src/engines/catalog';
import { normaliseAccount, ProviderAccountRecord } from '../src/providers/accounts';
import { maskedRequest, parseArgs, statusMeta, submitMeta, withGroundedPrompt } from '../src/fennix/fennix';
import { childPath, parentPath, readEntries } from '../src/filebrowser/entries';
import { qrImageSource, readPort } from '../src/lan/lan';
import { deletePage, deviceRect, emptyPage, layoutNames, loadPages, readPages } from '../src/multigrid/grid';
import { metaLine, readAnswer, scoutTask, searchRuns } from '../src/pathsearch/pathSearch';
import { activate, activateAll, contextOf, loadPacket, scanStatus } from '../src/plugins/skills';
import { buildProvenance } from '../src/provenance/provenance';
import { useStore } from '../src/storage/local';
import { MemoryStore } from './memoryStore';

const cards18 = kProviderCards.slice(0, 18);
const topo = (over: Partial<{ autoCreateNodes: boolean; nodeBudget: number; crossoverMode: string }> = {}) =>
  buildTopology(cards18, { persistenceMode: 'project', autoCreateNodes: true, crossoverMode: 'curated', nodeBudget: 64, ...over }, 'now');

const policy = (over: Partial<PacketPolicy> = {}): PacketPolicy => ({
  verbosity: 'terse',
  speedProfile: 'quality-heavy',
  requireStructuredPackets: true,
  maxSummaryTokens: 180,
  maxEvidenceRefs: 6,
  maxOpenQuestions: 3,
  preferredEncoding: 'jsonl',
  preferredTransport: 'stdio',
  ...over,
});

describe('the retrieval topology', () => {
  it('holds exactly the four roots with node creation off', () => {
    expect(topo({ autoCreateNodes: false }).map((n) => n.id)).toEqual(['global:bottom-chat', 'global:promoted-popout', 'secondvelto:global', 'project:active-workspace']);
  });

  it('stops at a budget of 10 with 6 provider nodes and no crossovers', () => {
    const nodes = topo({ nodeBudget: 10 });
    expect(nodes).toHaveLength(10);
    expect(nodes.filter((n) => n.kind === 'crossover')).toHaveLength(0);
    expect(nodes[4]).toMatchObject({ id: 'local:quarnex', kind: 'local', rank: 30, attachment: 'active-mesh', indexPolicy: 'local-runtime-private' });
  });

  it('names nodes by kind and adds curated crossovers up to the budget', () => {
    const nodes = topo();
    expect(nodes.length).toBe(64);
    expect(nodes.find((n) => n.id === 'account:claude-code')).toMatchObject({ rank: 15, indexPolicy: 'vendor-private' });
    expect(nodes.find((n) => n.id === 'provider:langgraph')?.indexPolicy).toBe('crossover-rag-only');
    const cross = nodes.find((n) => n.kind === 'crossover')!;
    expect(cross).toMatchObject({ id: 'crossover:quarnex+anthropic', label: 'Quarnex Native + Anthropic Claude', rank: 25, indexIsolationKey: 'crossover:quarnex:local-runtime-private+anthropic:velto-rag-only' });
    expect(nodes.some((n) => n.id.includes('langgraph+'))).toBe(false);
  });

  it.each([
    ['latency-first', 'file', 'json', 'stdio', 'jsonl'],
    ['quality-heavy', 'file', 'json', 'file', 'json'],
    ['balanced', 'tcp', 'msgpack', 'tcp', 'msgpack'],
  ])('plans transport for %s: %s/%s → %s/%s', (speedProfile, preferredTransport, preferredEncoding, transport, encoding) => {
    const plan = meshPlan(topo({ autoCreateNodes: false }), policy({ speedProfile, preferredTransport, preferredEncoding }));
    expect(plan.transport).toMatchObject({ transport, encoding, fallbackEncoding: 'json', format: 'zadoruza.fabric.packet.v2' });
  });

  it('bridges the roots and the mesh and warns when a profile is exceeded', () => {
    const nodes = topo();
    const plan = meshPlan([...nodes, nodes[5]], policy({ speedProfile: 'latency-first', verbosity: 'normal' }));
    expect(plan.warnings[0]).toBe(`duplicate node ignored: ${nodes[5].id}`);
    expect(plan.bridges.filter((b) => b.kind === 'root-attachment')).toHaveLength(3);
    expect(plan.warnings).toContain('mesh budget: active mesh nodes 60 exceed 24 for latency-first');
    expect(plan.warnings).toContain('mesh budget: large meshes should keep inter-agent packets terse and structured');
    expect(plan.warnings.at(-1)).toBe('runtime: mesh exceeds performance budget - throttling will be enforced');
    expect(plan.throttle.packetsPerSecond).toBe(1000);
  });

  const fields = { poolId: '', workerId: '', provider: '', account: '', model: '', team: 'teamwork', squad: '', nodeId: 'n1', maxRank: '', workspace: '/w', topK: 8, pollIntervalMs: '100' };
  it.each([
    [{}, { poolId: 'settings-worker-pool', workerId: 'settings-worker-pool-worker', provider: 'ollama', model: 'quarnex-word:latest', teams: ['teamwork'], squads: [], nodeIds: ['n1'], maxRank: null, pollIntervalMs: 1000, pollMs: 1000, team: 'teamwork', nodeId: 'n1' }],
    [{ pollIntervalMs: '999999', maxRank: '25' }, { pollIntervalMs: 60000, maxRank: 25 }],
    [{ pollIntervalMs: 'x', maxRank: '-3' }, { pollIntervalMs: 4000, maxRank: null }],
  ])('sends worker arguments %j', (over, expected) => expect(workerArgs({ ...fields, ...over }, 'quarnex-word:latest')).toMatchObject(expected));

  it('turns a node’s tasks into blackboard entries', () => {
    const t = (status: string, extra = {}) => ({ id: 'i', kind: 'k', status, team: '', squad: '', updatedAt: 'u', createdAt: 'c', result: null, payload: {}, ...extra }) as never;
    const entries = blackboardEntries([t('pending'), t('cancelled'), t('completed', { result: { ok: 1 } }), t('failed'), t('RUNNING'), t('done')], 'n');
    expect(entries.map((e) => e.entryType)).toEqual(['CLAIM', 'BLOCKED', 'DONE', 'ESCALATE', 'PROPOSE', 'PROPOSE']);
    expect(entries[2]).toMatchObject({ body: '{"ok":1}', agent: 'fabric', subject: 'k', ts: 'u', workPackageStatus: 'pending' });
    expect(entries[5].workPackageStatus).toBe('done');
    const queued = readTask({ id: 'q', status: 'pending', enqueuedAt: '2026-01-02T00:00:00Z' })!;
    expect(blackboardEntries([queued], 'n')[0].ts).toBe('2026-01-02T00:00:00Z');
  });

  it('reads settings in either spelling and refuses zero numbers', () => {
    expect(readViewSettings({ rag_node_budget: 10, ragDefaultTopK: 0, mesh_speed_profile: 'balanced' })).toMatchObject({ ragNodeBudget: 10, ragDefaultTopK: 8, meshSpeedProfile: 'balanced' });
  });
});

describe('the engine catalog and the proxy matrix', () => {
  it('lists each engine once, and the review only its stages', () => {
    expect(new Set(kEngineCatalog.map((e) => e.id)).size).toBe(kEngineCatalog.length);
    const review = enginesOfStages(kReviewStages);
    expect(review.map((e) => e.id)).toContain('local-search-scout');
    expect(review.some((e) => e.stage === 'rag-transport')).toBe(false);
  });

  const entry = (id: string) => engineById(id)!;
  it.each([
    ['go-fabric-daemon', { fabric: 'unchecked' }, 'unchecked'],
    ['go-fabric-daemon', { fabric: 'offline', card: { id: 'go-fabric-daemon', made_status: 'built' } }, 'offline'],
    ['go-fabric-worker', { fabric: 'reachable' }, 'ready'],
    ['provider-account-routes', { activeAccount: false, card: { id: 'provider-account-routes', made_status: 'built' } }, 'waiting'],
    ['provider-account-routes', { activeAccount: true }, 'ready'],
    ['pelk-rotating-proxy', {}, 'standby'],
    ['local-search-scout', { card: { id: 'local-search-scout', made_status: 'built' } }, 'ready'],
    ['runbook-scheduler', {}, 'ready'],
  ] as const)('%s with %j is %s', (id, over, state) => expect(engineState(entry(id), { fabric: 'unchecked', activeAccount: false, ...over })).toBe(state));

  it('puts the four roots first, then the routing engines with their counts and the proxy route', () => {
    const rows = proxyMatrixRows({
      cards: [{ id: 'runbook-scheduler', made_status: 'built', telemetry: { used_count: 5, failure_count: 2 } }],
      fabric: 'offline',
      activeAccount: false,
      pelkPreferred: false,
      pelkAutoStart: true,
    });
    expect(rows.slice(0, 4).map((r) => [r.id, r.root])).toEqual([
      ['global:bottom-chat', true],
      ['global:promoted-popout', true],
      ['secondvelto:global', true],
      ['project:active-workspace', true],
    ]);
    expect(rows.slice(4).every((r) => ['provider-routing', 'rag-transport', 'conversation-steering', 'schedule-runbook', 'model-onboarding'].includes(r.stage))).toBe(true);
    expect(rows.find((r) => r.id === 'runbook-scheduler')).toMatchObject({ state: 'ready', used: 5, failed: 2 });
    expect(rows.find((r) => r.id === 'go-fabric-daemon')?.state).toBe('offline');
    expect(rows.find((r) => r.id === 'pelk-rotating-proxy')?.route).toBe('standby · auto start');
    expect(rows.some((r) => r.id === 'local-search-scout')).toBe(false);
  });
});

describe('worker presets', () => {
  it.each([
    [['llama3:8b', 'qwen2.5-coder:7b', 'phi3:mini'], 'phi3:mini', 'qwen2.5-coder:7b'],
    [['mistral:7b'], 'mistral:7b', 'mistral:7b'],
    [[], 'quarnex-word:latest', 'quarnex-word:latest'],
  ])('prefers small and strong models among %j', (models, small, strong) => {
    expect(preferredSmallModel(models, 'quarnex-word:latest')).toBe(small);
    expect(preferredStrongModel(models, 'quarnex-word:latest')).toBe(strong);
  });

  it('prefers what the llama.cpp server serves', () => {
    expect(preferredLlamaModel({ reachable: true, serverModels: ['gguf-a'], profileLabels: ['p'] }, 'x')).toBe('gguf-a');
    expect(preferredLlamaModel({ reachable: false, serverModels: [], profileLabels: ['p'] }, 'x')).toBe('p');
    expect(preferredLlamaModel(null, 'x')).toBe('x');
  });

  const account = (providerId: string, label: string, rank: number, extra = {}) => normaliseAccount({ providerId, accountLabel: label, rank, route: 'api-key', ...extra }) as ProviderAccountRecord;
  const ctx = (over: Partial<PresetContext> = {}): PresetContext => ({
    localBackend: 'auto',
    installedModels: ['qwen2.5:0.5b', 'qwen2.5-coder:14b'],
    defaultModel: 'quarnex-word:latest',
    llama: null,
    accounts: [],
    activeAccountId: '',
    activeModelId: '',
    activeNodeId: '',
    ...over,
  });
  const preset = (c: PresetContext, name: string) => workerPresets(c).find((p) => p.name === name)!;

  it('fills local workers with a provider and a model', () => {
    expect(preset(ctx(), 'Small Local Orchestrator').fields).toMatchObject({ provider: 'ollama', model: 'qwen2.5:0.5b', nodeId: 'global:bottom-chat', maxRank: '25', poolId: 'local-small-orchestrator', pollIntervalMs: '2500' });
    expect(preset(ctx({ localBackend: 'llamacpp' }), 'Small Local Orchestrator').fields).toMatchObject({ provider: 'llamacpp', model: 'qwen2.5-coder:14b' });
    expect(preset(ctx(), 'Strong Local Executor').fields).toMatchObject({ provider: 'ollama', model: 'qwen2.5-coder:14b', nodeId: 'rag:local:executor' });
    expect(preset(ctx({ llama: { reachable: true, serverModels: ['served.gguf'], profileLabels: [] } }), 'Strong Local Executor').fields).toMatchObject({ provider: 'llamacpp', model: 'served.gguf' });
  });

  it('verifies on the active account unless it is local, else on the best-ranked other one', () => {
    const accounts = [account('ollama', 'home', 5), account('groq', 'Client Seat #2', 40, { squad: 'fast' }), account('anthropic', 'work', 20)];
    expect(preset(ctx({ accounts, activeAccountId: 'ollama:home' }), 'Frontier Verifier').fields).toMatchObject({ provider: 'anthropic', account: 'work', squad: 'frontier', nodeId: 'rag:provider:anthropic:work', maxRank: '35', poolId: 'frontier-verifier' });
    expect(preset(ctx({ accounts, activeAccountId: 'groq:client-seat-2', activeModelId: 'llama-3.3' }), 'Frontier Verifier').fields).toMatchObject({ provider: 'groq', squad: 'fast', model: 'llama-3.3' });
    expect(preset(ctx({ accounts: [accounts[0]] }), 'Frontier Verifier').fields).toBeNull();
  });

  it('mirrors the active account, and waits for one', () => {
    const groq = account('groq', 'Client Seat #2', 40);
    expect(preset(ctx({ accounts: [groq], activeAccountId: groq.id, activeNodeId: '' }), 'Active Account Worker').fields).toEqual({
      provider: 'groq',
      account: 'client-seat-2',
      model: 'quarnex-word:latest',
      team: 'teamwork',
      squad: 'general',
      nodeId: 'rag:provider:groq:client-seat-2',
      maxRank: '40',
      poolId: 'settings-groq-client-seat-2',
      pollIntervalMs: '4000',
    });
    expect(preset(ctx({ accounts: [groq] }), 'Active Account Worker')).toMatchObject({ fields: null, missing: 'No active account selected in the Model Matrix.' });
  });
});

// ---- verification records

function record() {
  const provenance = buildProvenance({ registryIdentityId: 'v', planeId: 'p', rootHandle: 'r', surfaceId: 's', routeHandle: 'git', endpointClass: 'local-runtime', command: 'git', runId: 'run-1' });
  const lane = {
    routeHandle: 'git',
    identityVerificationStatus: 'unverified',
    identityVerificationReason: 'deterministic',
    status: 'passed',
    verifiedProviderId: null,
    verifiedModel: null,
    responsePreview: 'ok',
    elapsedMs: 12,
    verdict: null,
    provenance,
  };
  return { schema: 'zadoruza.verification_run.v2', runId: 'run-1', status: 'passed', preset: 'x', lanes: [lane], warnings: [], provenance };
}

describe('verification records', () => {
  it('keeps a valid record with an unverified content authority', () => {
    const kept = acceptVerification(record());
    expect(kept?.contentAuthority).toEqual({ status: 'unverified', reason: 'authenticated-verification-runtime-receipt-unavailable', receiptId: null, verifier: null });
  });

  it('caps the elapsed time of a lane', () => {
    const r = record();
    r.lanes[0].elapsedMs = 20_000_000;
    expect(acceptVerification(r)?.lanes[0].elapsedMs).toBe(kMaxElapsedMs);
  });

  it.each([
    ['a lane declaring a provider its provenance lacks', (r: ReturnType<typeof record>) => Object.assign(r.lanes[0], { declaredProviderId: 'openai' })],
    ['a blank runId', (r: ReturnType<typeof record>) => (r.runId = ' ')],
    ['no lanes', (r: ReturnType<typeof record>) => (r.lanes = [])],
    ['a verified model', (r: ReturnType<typeof record>) => Object.assign(r.lanes[0], { verifiedModel: 'x' })],
    ['a negative time', (r: ReturnType<typeof record>) => Object.assign(r.lanes[0], { elapsedMs: -1 })],
    ['a warning that is not text', (r: ReturnType<typeof record>) => (r.warnings = [1 as never])],
    ['provenance of another run', (r: ReturnType<typeof record>) => (r.runId = 'run-2')],
  ])('rejects %s as a whole', (_name, spoil) => {
    const r = record();
    spoil(r);
    expect(acceptVerification(r)).toBeNull();
  });
});

// ---- panes

describe('path search', () => {
  it.each([
    ['', 'x', 'all', false],
    ['/w', '', 'all', false],
    ['/w', '', 'docs', true],
    ['/w', 'main', 'all', true],
  ])('root %j query %j kind %s runs: %s', (root, query, kind, runs) => expect(searchRuns(root, query, kind)).toBe(runs));

  it('writes the meta line', () => {
    const answer = readAnswer({ results: [{ path: '/w/a.py', relative: 'a.py', line: 3, snippet: 's', score: 1 }, { nope: 1 }], indexed: 10, scanned: 12 });
    expect(metaLine(answer, 'code')).toBe('1 Code result(s) - 10 files indexed - 12 files scanned - Python deterministic search');
    expect(metaLine(readAnswer({ results: [], warning: 'capped', scanned: 5 }), 'all')).toBe('0 All files result(s) - limited coverage - capped - 5 files scanned - Python deterministic search');
    expect(metaLine(readAnswer({ error: 'root missing' }), 'all')).toBe('root missing');
  });

  it('queues a scout with a default prompt', () => {
    expect(scoutTask('/w', '', 'scripts', false, 'at').payload.prompt).toBe('List scripts files under the workspace and identify likely entry points.');
  });
});

describe('the LAN dialog', () => {
  it.each([
    ['7420', 7420],
    ['1024', 1024],
    ['65535', 65535],
    ['1023', null],
    ['65536', null],
    ['80a', null],
    ['', null],
  ])('reads port %j as %j', (text, port) => expect(readPort(text)).toBe(port));

  it.each([
    ['PHN2ZyB4bWxucz0i', 'data:image/svg+xml;base64,PHN2ZyB4bWxucz0i'],
    ['iVBORw0KGgo', 'data:image/png;base64,iVBORw0KGgo'],
    ['iVBORsvg', 'data:image/svg+xml;base64,iVBORsvg'],
    ['', ''],
  ])('shows QR answer %j as %s', (b64, src) => expect(qrImageSource(b64)).toBe(src));
});

describe('the multi-chat grid', () => {
  beforeEach(() => useStore(new MemoryStore()));

  it.each([[[]], ['x'], [null], [{}]])('reads stored pages %j as one empty page', (v) => expect(readPages(v)).toEqual([emptyPage()]));

  it('never deletes the last page', () => {
    const two = [emptyPage(), emptyPage()];
    expect(deletePage(two, 0)).toHaveLength(1);
    expect(deletePage([emptyPage()], 0)).toHaveLength(1);
  });

  it('reads the older one-page layout and repairs bad cells', () => {
    const store = new MemoryStore();
    store.setItem('zadoruza.multiGrid.layout.old', JSON.stringify([{ kind: 'chat', label: 'Mine', provider: 'bogus' }, 7]));
    useStore(store);
    const [page] = loadPages('old');
    expect(page[0]).toEqual({ kind: 'chat', label: 'Mine', provider: 'claude', cwd: '' });
    expect(page[1]).toEqual({ kind: 'empty', label: 'Cell B', provider: 'claude', cwd: '' });
    expect(layoutNames(['zadoruza.multiGrid.pages.work', 'zadoruza.multiGrid.layout.old', 'other'])).toEqual(['default', 'old', 'work']);
  });

  it('gives a cell rectangle in device pixels', () => expect(deviceRect({ left: 10.4, top: 2, width: 100.5, height: 50 }, 2)).toEqual({ x: 21, y: 4, width: 201, height: 100 }));
});

describe('the escalation feed', () => {
  it('takes the esc- id and reason of a handoff and adds it once', () => {
    const item = escalationItem('# Handoff\n- **reason**: tests fail on main\nid esc-0a1f9 later esc-ffff', '/h/E.md', new Date(5))!;
    expect(item).toMatchObject({ id: 'esc-0a1f9', reason: 'tests fail on main', tier: 4, source: 'handoff_poll' });
    const once = addToFeed([], item);
    expect(once.added).toBe(true);
    expect(addToFeed(once.feed, { ...item }).added).toBe(false);
    expect(escalationItem('no id here', 'p', new Date(7))).toMatchObject({ id: 'esc-poll-7', reason: 'see handoff' });
    expect(escalationItem('  ', 'p', new Date())).toBeNull();
  });
});

describe('workspace skills', () => {
  const signal = (id: string, confidence: number) => ({ id, label: id, confidence, recommended_skill: `skill-${id}`, rag_node_id: `rag:${id}` });
  it('activates confident signals first, then other roots, at most 24', () => {
    const detected = [signal('a', 0.9), signal('b', 0.5), signal('c', 0.82)].map((s) => contextOf(s, '/w', 't'));
    const others = Array.from({ length: 30 }, (_, i) => ({ ...contextOf(signal(`o${i}`, 1), '/other', 't'), state: 'active' as const }));
    const active = activate(detected, others, '/w');
    expect(active.slice(0, 2).map((c) => c.signalId)).toEqual(['a', 'c']);
    expect(active).toHaveLength(24);
    expect(active[0]).toMatchObject({ recommendedSkill: 'skill-a', ragNodeId: 'rag:a', permissions: ['read-context'], state: 'active' });
    expect(loadPacket(detected[1], active)[0].signalId).toBe('b');
    expect(loadPacket(detected[1], active)).toHaveLength(16);
    expect(scanStatus(40, true, 2)).toBe('40 files scanned (capped); 2 active / auto >= 82%');
  });

  it('keeps every signal of a matrix scan active, replacing the same root’s', () => {
    const previous = [signal('old', 0.9), signal('kept', 0.9)].map((s, i) => ({ ...contextOf(s, i === 0 ? '/w' : '/other', 't'), state: 'active' as const }));
    const active = activateAll([signal('low', 0.1)].map((s) => contextOf(s, '/w', 't')), previous, '/w');
    expect(active.map((c) => [c.signalId, c.state])).toEqual([
      ['low', 'active'],
      ['kept', 'active'],
    ]);
  });
});

describe('the fennix worker pane', () => {
  it.each([['{}', {}], ['', {}], ['[1]', null], ['{bad', null], ['"x"', null]])('reads args %j', (text, value) => expect(parseArgs(text)).toEqual(value));

  it.each([
    [{ query: 'q', task: 't' }, { query: 'G', task: 't' }],
    [{ task: 't' }, { task: 'G' }],
    [{ other: 1 }, { other: 1, prompt: 'G' }],
  ])('grounds %j', (args, out) => expect(withGroundedPrompt(args, 'G')).toEqual(out));

  it('masks the password in the log and reads the answers', () => {
    expect(maskedRequest({ args: { task: 't', password: 'hunter2' } })).not.toContain('hunter2');
    expect(submitMeta({ txId: 'tx1', response: { ok: true } })).toBe('tx1 · ok');
    expect(submitMeta({ txId: 'tx1', response: { code: 'E_DENIED' } })).toBe('tx1 · E_DENIED');
    expect(submitMeta({ txId: 'tx1' })).toBe('tx1 · done');
    expect(statusMeta({ configured: true, baseDir: '/b', tasks: ['a', 2, 'b'] })).toEqual({ meta: '2 tasks · /b', tasks: ['a', 'b'] });
    expect(statusMeta({ configured: false, message: 'missing' }).meta).toBe('missing');
  });
});

describe('the file browser', () => {
  it('reads names alone as entries of unknown kind', () => {
    expect(readEntries(['a', { name: 'b', is_dir: true }, { name: 'c', is_dir: false }, 4, null])).toEqual([
      { name: 'a', isDir: null },
      { name: 'b', isDir: true },
      { name: 'c', isDir: false },
    ]);
    expect(readEntries(null)).toEqual([]);
  });

  it.each([
    ['/home/u/ws', '/home/u'],
    ['/home', '/'],
    ['/', '/'],
    ['C:\\Users\\u', 'C:/Users'],
    ['C:/Users', 'C:/'],
  ])('goes up from %s to %s', (path, up) => expect(parentPath(path)).toBe(up));

  it('joins a child', () => expect([childPath('/', 'etc'), childPath('/home', 'u')]).toEqual(['/etc', '/home/u']));
});

describe('the campaign bar', () => {
  it('labels campaigns and activity lines', () => {
    const [c] = readCampaigns([{ name: 'Spring', offer: 'A very long offer text that goes on and on', file: 'spring.json' }, { name: 'x' }]);
    expect(campaignLabel(c)).toBe('Spring — A very long offer text that goes on …');
    expect(activityLine('plain text')).toBe('plain text');
    const line = activityLine(JSON.stringify({ ts: '2026-01-01T10:11:12', event: 'sent', campaign: 'Spring', platform: 'mail', reason: 'ok' }));
    expect(line).toBe('10:11:12  sent  Spring · mail · ok');
  });
});
