// End-to-end: the task-fabric commands from the real window, against a fake daemon on
// 127.0.0.1 (an ephemeral port handed over in ZADORUZA_FABRIC_PORT) and a real workspace.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { closeApp, invoke, openApp, privateHome, skipReason, waitFor } from './harness.mjs';

/** A daemon that answers from a table of routes and records every request body. */
function startFakeDaemon() {
  const routes = new Map();
  const requests = [];
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (chunk) => (body += chunk));
    req.on('end', () => {
      requests.push({ method: req.method, path: req.url, body });
      const route = routes.get(`${req.method} ${req.url}`) ?? { status: 404, body: 'no route' };
      res.writeHead(route.status, { 'Content-Type': 'application/json' });
      res.end(route.body);
    });
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () =>
      resolve({
        port: server.address().port,
        requests,
        answer: (method, path, value, status = 200) =>
          routes.set(`${method} ${path}`, { status, body: typeof value === 'string' ? value : JSON.stringify(value) }),
        bodies: (path) => requests.filter((r) => r.path === path).map((r) => JSON.parse(r.body)),
        close: () => new Promise((r) => server.close(r)),
      }),
    );
  });
}

describe('the task-fabric commands', { skip: skipReason }, () => {
  let daemon;
  let session;
  let workspace;

  before(async () => {
    daemon = await startFakeDaemon();
    // The same fake answers as the local runtime's model list, for the resource-change watcher.
    daemon.answer('GET', '/v1/models', { data: [{ id: 'qwen2.5:0.5b' }] });
    const home = privateHome({ ZADORUZA_FABRIC_PORT: String(daemon.port), LOCAL_INFERENCE_URL: `http://127.0.0.1:${daemon.port}` });
    workspace = join(home.root, 'ws');
    mkdirSync(join(workspace, 'src'), { recursive: true });
    writeFileSync(join(workspace, 'src', 'fabric.go'), 'package fabric\n// the needle\n');
    writeFileSync(join(home.root, 'data', 'com.zadoruza.velto', 'settings.json'), JSON.stringify({ defaultWorkspace: workspace }));
    // The preset catalog of the control-plane folder, read at start.
    const presets = join(home.root, 'Desktop', 'holmvane', 'system', 'presets');
    mkdirSync(presets, { recursive: true });
    writeFileSync(
      join(presets, 'PRESETS.yaml'),
      ['- id: smoke_check', '    label: Smoke check', '    group: STATUS', '    tier: opus', '    command: echo full-run', '    quick_smoke: echo smoke-ok', '    working_dir: .', '- id: price_pull', '    label: Price pull', '    group: PRICE-DATA', '    command: echo pull --dry-run', '    quick_smoke: echo pull-smoke', ''].join('\n'),
    );
    session = { home, ...(await openApp(home)) };
  });

  after(async () => {
    if (session) await closeApp(session);
    if (daemon) await daemon.close();
  });

  it('reports the daemon status', async () => {
    daemon.answer('GET', '/health', { queueDepth: 2, schema: 'weftd.health.v1' });
    const reply = await invoke(session.browser, 'go_fabric_status');
    assert.ok(reply.ok, reply.error);
    assert.deepEqual(reply.value, {
      error: null,
      queueDepth: 2,
      reachable: true,
      schema: 'weftd.health.v1',
      started: false,
      url: `http://127.0.0.1:${daemon.port}`,
    });
    daemon.answer('GET', '/health', 'down for maintenance', 503);
    const failing = await invoke(session.browser, 'go_fabric_status');
    assert.equal(failing.value.reachable, false);
    assert.equal(failing.value.error, `http://127.0.0.1:${daemon.port}/health returned 503 Service Unavailable: down for maintenance`);
    assert.equal(failing.value.queueDepth, null);
  });

  it('lists the tasks, all and per node', async () => {
    const tasks = [
      { id: 'a', nodeId: 'n1', status: 'running' },
      { id: 'b', nodeId: 'n2', targetNodeId: 'n1' },
      { id: 'c', nodeId: 'n2' },
    ];
    daemon.answer('GET', '/tasks', { tasks });
    const all = await invoke(session.browser, 'go_fabric_tasks');
    assert.ok(all.ok, all.error);
    assert.deepEqual(all.value, { nodeId: '', schema: 'zadoruza.go_fabric_tasks.v1', tasks, total: 3, url: `http://127.0.0.1:${daemon.port}` });
    const node = await invoke(session.browser, 'go_fabric_tasks_for_node', { nodeId: 'n1' });
    assert.deepEqual(node.value.tasks.map((t) => t.id), ['a', 'b']);
    const board = await invoke(session.browser, 'go_fabric_node_blackboard', { nodeId: 'n1' });
    assert.deepEqual(board.value.entries.map((e) => e.entryType), ['CLAIM', 'PROPOSE']);
  });

  it('works one task: claims, searches the workspace and completes', async () => {
    daemon.answer('POST', '/claim', {
      task: { id: 't1', kind: 'local-search-scout', payload: { root: workspace, query: 'needle' } },
    });
    daemon.answer('POST', '/complete', { ok: true });
    const reply = await invoke(session.browser, 'go_fabric_work_once', { args: { workerId: 'ui-worker', nodeId: 'n1', model: 'm' } });
    assert.ok(reply.ok, reply.error);
    assert.equal(reply.value.error, null);
    assert.deepEqual(reply.value.completed, { ok: true });
    assert.equal(reply.value.model, 'm');
    assert.deepEqual(daemon.bodies('/claim').at(-1), { maxRank: null, nodeIds: ['n1'], squads: [], teams: [], workerId: 'ui-worker' });
    const done = daemon.bodies('/complete').at(-1);
    assert.equal(done.success, true);
    assert.equal(done.taskId, 't1');
    assert.deepEqual(done.result.results.map((r) => [r.relative, r.line]), [['src/fabric.go', 2]]);
    assert.equal(done.result.ragPostflight.recorded, true);
    const journal = readFileSync(join(session.home.root, 'data', 'com.zadoruza.velto', 'fabric_worker_postflight.jsonl'), 'utf8');
    assert.equal(journal.trim().split('\n').length, 1);

    // A root outside the workspaces the user gave is completed as a failure, not searched.
    daemon.answer('POST', '/claim', { task: { id: 't2', kind: 'local-search-scout', payload: { root: '/etc', query: 'root' } } });
    const refused = await invoke(session.browser, 'go_fabric_work_once', { args: {} });
    assert.ok(refused.ok, refused.error);
    assert.equal(refused.value.error, 'fabric task root is outside the allowed workspaces: /etc');
    assert.equal(daemon.bodies('/complete').at(-1).success, false);

    const rejected = await invoke(session.browser, 'go_fabric_work_once', { args: { workerId: 7 } });
    assert.equal(rejected.ok, false);
    assert.equal(rejected.error, 'invalid args `args` for command `go_fabric_work_once`: invalid type: integer `7`, expected a string');
  });

  it('answers the views: status and one pass from Settings, the task list on the board', async () => {
    const browser = session.browser;
    const click = async (selector) => (await browser.$(selector)).click();
    const textOf = (selector) => browser.execute((s) => document.querySelector(s)?.textContent ?? null, selector);
    const closeOverlays = () => browser.execute(() => document.querySelectorAll('.overlay').forEach((o) => o.click()));
    const menu = async (name, action) => {
      await click(`[data-menu="${name}"]`);
      await click(`[data-action="${action}"]`);
    };
    await waitFor('the editor', () => browser.execute(() => document.body.dataset.editorReady === '1'));

    daemon.answer('GET', '/health', { queueDepth: 41, schema: 'weftd.health.v1' });
    await menu('File', 'file.settings');
    await click('[data-tab="ragFabric"]');
    await click('[data-testid=fabric-status]');
    const status = await waitFor('the status answer', async () => {
      const out = await textOf('[data-testid=fabric-status-out]');
      return out && out.includes('queueDepth') ? JSON.parse(out) : null;
    });
    assert.equal(status.queueDepth, 41);
    assert.equal(status.reachable, true);

    const claims = daemon.bodies('/claim').length;
    daemon.answer('POST', '/claim', { task: { id: 'ui-1', kind: 'workspace-skill-detect', payload: { root: workspace } } });
    daemon.answer('POST', '/complete', { accepted: 'ui-1' });
    await click('[data-testid=fabric-work-once]');
    const pass = await waitFor('the pass', async () => {
      const out = await textOf('[data-testid=fabric-worker-out]');
      return out && out.includes('ui-1') ? JSON.parse(out) : null;
    });
    assert.equal(pass.workerId, 'zadoruza-settings-worker');
    assert.deepEqual(pass.completed, { accepted: 'ui-1' });
    assert.equal(pass.error, null);
    assert.equal(daemon.bodies('/claim').length, claims + 1);
    assert.equal(daemon.bodies('/complete').at(-1).taskId, 'ui-1');
    await closeOverlays();

    // The board shows the daemon's refusal, and clears it once the list comes.
    daemon.answer('GET', '/tasks', 'store locked', 500);
    await menu('View', 'view.workPackages');
    await click('[data-testid=wp-refresh]');
    const problem = await waitFor('the fabric error', () => textOf('[data-testid=wp-fabric-error]'));
    assert.equal(problem, `Task fabric: http://127.0.0.1:${daemon.port}/tasks returned 500 Internal Server Error: store locked`);
    daemon.answer('GET', '/tasks', { tasks: [{ id: 'a', nodeId: 'n1', status: 'running' }] });
    await click('[data-testid=wp-refresh]');
    await waitFor('the error to clear', async () => (await textOf('[data-testid=wp-fabric-error]')) === null);
    await closeOverlays();
  });
  it('shows the work packages with their audit records, each kind of artifact, and what Verify mirrors', async () => {
    const browser = session.browser;
    const click = async (selector) => (await browser.$(selector)).click();
    const textOf = (selector) => browser.execute((s) => document.querySelector(s)?.textContent ?? null, selector);
    const toastText = () => textOf('[data-testid=toast]');
    const closeOverlays = () => browser.execute(() => document.querySelectorAll('.overlay').forEach((o) => o.click()));
    // Clicks the button of that text in the scope; says which buttons there are when none is.
    const clickText = async (scope, label) => {
      const found = await browser.execute(
        (s, l) => {
          const buttons = [...document.querySelectorAll(`${s} button`)];
          const button = buttons.find((b) => b.textContent.trim() === l);
          button?.click();
          return button ? null : buttons.map((b) => b.textContent.trim());
        },
        scope,
        label,
      );
      assert.equal(found, null, `no button "${label}" in ${scope}`);
    };
    const stored = () => browser.execute(() => JSON.parse(localStorage.getItem('zadoruza.workPackageArtifactMirror.v1') ?? '[]'));
    const details = (list) =>
      browser.execute(
        (l) => [...document.querySelectorAll(`[data-testid=wp-recent][data-list=${l}] [data-testid=wp-recent-record]`)].map((r) => ({ label: r.querySelector('b').textContent, details: r.querySelector('[data-testid=wp-recent-details]').textContent, image: r.querySelector('img')?.naturalWidth ?? 0 })),
        list,
      );

    // A repository with a change, for the verification runs.
    const repo = join(session.home.root, 'wp-repo');
    mkdirSync(repo);
    const git = (...args) => execFileSync('git', ['-C', repo, '-c', 'user.name=t', '-c', 'user.email=t@example.com', ...args]);
    git('init', '-q');
    writeFileSync(join(repo, 'main.go'), 'package main\n');
    git('add', '.');
    git('commit', '-q', '-m', 'start');
    writeFileSync(join(repo, 'main.go'), 'package main\n\nfunc main() {}\n');
    writeFileSync(join(repo, 'notes.txt'), 'todo\n');

    // A provider response and a screenshot kept by the core's store come back with the page.
    const unverified = { verifiedProviderId: null, verificationStatus: 'unverified', verificationReason: 'authenticated-provider-transport-attestation-unavailable' };
    const provenance = {
      schema: 'zadoruza.fabric.provenance.v2',
      registryIdentityId: 'zadoruza:agent:coder',
      locationPlane: { planeId: 'zadoruza-agent-runtime', rootHandle: 'agent-workspace' },
      authorSurface: { surfaceId: 'zadoruza-agent-panel', sessionId: 's-1' },
      provider: { routeHandle: 'ollama', declaredProviderId: 'ollama', ...unverified, endpointClass: 'local-runtime' },
      model: { declaredModel: 'qwen', verifiedModel: null, verificationStatus: 'unverified', verificationReason: unverified.verificationReason },
      runtimeBinary: { command: 'zadoruza:run_agent', verificationStatus: 'unverified' },
      runId: 'run-e2e',
    };
    const kept = (id, kind, label, artifact) => ({
      schema: 'zadoruza.work_package_artifact_mirror.v1',
      id,
      packageId: 'agent:coder',
      taskId: 'run-e2e',
      kind,
      label,
      payloadSchema: 'zadoruza.agent_response.v1',
      taskKind: 'agent-response',
      createdAt: new Date().toISOString(),
      provenance,
      artifact,
    });
    const pixel = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
    const saved = await invoke(browser, 'work_package_artifact_mirrors_save', {
      records: [
        kept('response:run-e2e', 'provider-response', 'Coder provider response', { routeHandle: 'ollama', declaredProviderId: 'ollama', selfReportedProviderId: 'qwen-host', verifiedProviderId: null, captureMode: 'stream', responseBytes: 640 }),
        kept('shot:run-e2e', 'screenshot', 'Coder screenshot', { screenshot: pixel, regions: [1, 2, 3] }),
      ],
    });
    assert.ok(saved.ok, saved.error);
    // The repository is the workspace the page starts from.
    const settings = await invoke(browser, 'load_settings');
    assert.ok(settings.ok, settings.error);
    assert.ok((await invoke(browser, 'save_settings', { settings: { ...settings.value, defaultWorkspace: repo } })).ok);
    await browser.refresh();
    await waitFor('the page again', () => browser.execute(() => document.body.dataset.editorReady === '1'));

    // A runtime smoke run after one applied intake card.
    daemon.answer('GET', '/health', { queueDepth: 7, schema: 'weftd.health.v1' });
    await clickText('[data-testid=model-matrix]', 'DL Intake');
    await clickText('[data-testid=matrix-dl] .matrix-provider:first-child', 'Apply');
    await waitFor('the applied card', async () => /^Applied data-lake metadata for /.test((await toastText()) ?? ''));
    await click('[data-testid=matrix-ai-button]');
    await clickText('[data-testid=matrix-ai]', 'Run smoke');
    await waitFor('the smoke record', async () => (await toastText()) === 'Runtime smoke artifact mirrored.');
    await browser.execute(() => document.body.click());

    // A producer that finished with file changes and a test run, and an audited verifier of
    // it whose result carries the core's own verification record.
    const record = await invoke(browser, 'run_verification', { args: { workspace: repo } });
    assert.ok(record.ok, record.error);
    const now = new Date().toISOString();
    const common = { nodeId: 'project:active-workspace', originNodeId: 'global:bottom-chat', targetNodeId: 'project:active-workspace', team: 'execution', squad: 'general', rank: 10, workerId: 'w', error: null, createdAt: now, updatedAt: now, completedAt: now };
    const workPackage = {
      schema: 'zadoruza.work_package_metadata.v1',
      id: 'wp-e2e',
      title: 'E2E package',
      purpose: 'Check the board',
      provider: { providerId: 'quarnex', modelId: 'qwen', routeKind: 'local-runtime', credentialScope: 'local-runtime' },
      team: { team: 'execution', squad: 'general', color: '#59c9a5', rank: 10, role: 'producer' },
      ragNodes: [{ nodeId: 'global:bottom-chat', required: true, topK: 8, readPolicy: 'read-context', writePolicy: 'rag-postflight' }],
      authority: { originNodeId: 'global:bottom-chat', targetNodeId: 'project:active-workspace', permission: 'command-downstream', reason: 'e2e' },
      checkpoint: { checkpointState: 'not-required', requiredBefore: 'producer-start', reason: 'e2e' },
      source: { kind: 'scheduled-execution', refId: 'rb-e2e' },
      createdAt: now,
    };
    daemon.answer('GET', '/tasks', {
      tasks: [
        { ...common, id: 'p-1', kind: 'scheduled-execution', status: 'completed', payload: { workPackage }, result: { response: 'done', changedFiles: ['main.go'], testCommand: 'go test ./...', exitCode: 0 } },
        {
          ...common,
          id: 'v-1',
          kind: 'work-package-verifier',
          status: 'completed',
          payload: { schema: 'zadoruza.work_package_verifier_task.v1', packageId: 'wp-e2e', verifierLaneId: 'wp-e2e:independent-verifier', workPackage },
          result: { status: 'blocked', response: 'checked', verification: record.value, auditLadder: { available: true, success: false, finalStatus: 'held', runRecords: [{ id: 'rr-1' }, { id: 'rr-2' }] } },
        },
      ],
    });
    await click('[data-menu="View"]');
    await click('[data-action="view.workPackages"]');
    await waitFor('the package row', () => browser.execute(() => document.querySelector('[data-testid=wp-row][data-package=wp-e2e]')?.dataset.status));
    assert.equal(await textOf('[data-testid=wp-row][data-package=wp-e2e] [data-testid=wp-audit]'), 'audit RunRecords: 2 · rr-1, rr-2');

    // Each list shows its kind's details.
    const smoke = await waitFor('the smoke details', async () => (await details('runtime-smoke'))[0]);
    assert.match(smoke.details, /^(passed|\d+ warnings?: .*) · provider routes 0 \(0 missing credentials\) · fabric reachable, queue 7 · intake rows [1-9]\d* \(1 card\) · skills 0 active \(0 RAG nodes\)$/);
    assert.deepEqual((await details('provider-response')).map((r) => r.details), ['route ollama · declared ollama · self-reported qwen-host · verified none · capture stream · size 640 chars']);
    const shot = await waitFor('the screenshot', async () => (await details('operational')).find((r) => r.label === 'Coder screenshot' && r.image > 0));
    assert.deepEqual(shot, { label: 'Coder screenshot', details: 'screenshot · regions 3', image: 1 });

    // The verifier's records belong to the package it checks, with its record's evidence.
    const runId = record.value.runId;
    const verifierRecords = await waitFor('the verifier records', async () => {
      const mine = (await stored()).filter((r) => r.taskId === 'v-1');
      return mine.length === 3 ? mine : null;
    });
    assert.deepEqual(verifierRecords.map((r) => [r.packageId, r.kind, r.id]).sort(), [
      ['wp-e2e', 'execution-log', 'wp-e2e:result-log:v-1'],
      ['wp-e2e', 'file-change', `wp-e2e:file-change:${runId}`],
      ['wp-e2e', 'test-output', `wp-e2e:test-output:${runId}`],
    ]);

    // Verify now keeps the run with its file changes and its lanes' output.
    await clickText('[data-testid=wp-row][data-package=wp-e2e]', 'Verify now');
    await waitFor('the verifier toast', async () => (await toastText()) === 'Work Package verifier returned needs_review without authenticated content-pass authority for E2E package.');
    const verified = await browser.execute(() => JSON.parse(localStorage.getItem('zadoruza.lastVerificationArtifact')).runId);
    assert.notEqual(verified, runId);
    const mirrored = await waitFor('the verification records', async () => {
      const mine = (await stored()).filter((r) => r.taskId === verified);
      return mine.length === 3 ? mine.map((r) => [r.packageId, r.kind, r.id]) : null;
    });
    assert.deepEqual(mirrored.sort(), [
      ['wp-e2e', 'file-change', `wp-e2e:file-change:${verified}`],
      ['wp-e2e', 'test-output', `wp-e2e:test-output:${verified}`],
      ['wp-e2e', 'verification-run', `wp-e2e:verification-run:${verified}`],
    ]);
    const operational = await waitFor('the verification evidence in the list', async () => {
      const list = await details('operational');
      return list.some((r) => r.label === `File changes ${verified}`) ? list : null;
    });
    assert.match(operational.find((r) => r.label === `File changes ${verified}`).details, /^file-change · gitStatus 2 lines · diffStat 2 lines · diffPreview \d+ lines · changedFiles 2$/);
    assert.match(operational.find((r) => r.label === `Verifier output ${verified}`).details, /^test-output · lanes 1 · warnings \d+$/);
    const lanes = await browser.execute(() => document.querySelector('[data-testid=wp-row][data-package=wp-e2e] [data-testid=wp-lanes]').title);
    assert.ok(lanes.includes(`Verification artifact wp-e2e:verification-run:${verified} returned needs_review; identity provenance structured; authenticated content authority absent.`), lanes);
    const shots = process.env.VELTO_E2E_SHOTS;
    if (shots) {
      mkdirSync(shots, { recursive: true });
      await browser.saveScreenshot(join(shots, 'fabric-work-package-artifacts.png'));
    }
    await closeOverlays();
  });

  describe('in the real window', () => {
    const browser = () => session.browser;
    const click = async (selector) => (await browser().$(selector)).click();
    const textOf = (selector) => browser().execute((s) => document.querySelector(s)?.textContent ?? null, selector);
    const texts = (selector) => browser().execute((s) => [...document.querySelectorAll(s)].map((e) => e.textContent), selector);
    const closeOverlays = () => browser().execute(() => document.querySelectorAll('.overlay').forEach((o) => o.click()));
    const menu = async (name, action) => {
      await click(`[data-menu="${name}"]`);
      await click(`[data-action="${action}"]`);
    };
    const reload = async () => {
      await browser().refresh();
      await waitFor('the page again', () => browser().execute(() => document.body.dataset.editorReady === '1'));
    };
    const ragFabricTab = async () => {
      await closeOverlays();
      await menu('File', 'file.settings');
      await click('[data-tab="ragFabric"]');
      await waitFor('the fabric controls', () => browser().$('[data-testid=fabric-controls]').isExisting());
    };
    const fieldValue = (key) => browser().execute((k) => document.querySelector(`[data-worker-field="${k}"]`)?.value ?? null, key);
    const presetButton = (name, start) => `[data-testid=worker-preset][data-preset="${name}"] ${start ? '[data-testid=worker-preset-start]' : '.chip'}`;

    it('shows the preset catalog as chips of the model matrix; a chip runs the smoke command', async () => {
      await waitFor('the editor', () => browser().execute(() => document.body.dataset.editorReady === '1'));
      await closeOverlays();
      await click('[data-testid=matrix-ai-button]');
      const chips = await waitFor('the preset chips', async () => {
        const found = await texts('[data-testid=preset-chip]');
        return found.length > 0 ? found : null;
      });
      assert.deepEqual(chips, ['Smoke check STATUS / opus', 'Price pull PRICE-DATA / script']);
      assert.equal(await textOf('[data-testid=matrix-presets] .muted'), 'STATUS / opus');
      await click('[data-testid=preset-chip]');
      await waitFor('the smoke output', async () => (await texts('[data-testid=console-output]')).some((t) => t.includes('smoke-ok')));
    });

    it('puts a new model on the board as a resource change with Queue checkpoint now', async () => {
      const known = () => browser().execute(() => localStorage.getItem('zadoruza.scheduledOrchestrations.models.v1'));
      await waitFor('the first resource check', async () => (await known())?.includes('ollama:model:qwen2.5:0.5b'));
      daemon.answer('GET', '/v1/models', { data: [{ id: 'qwen2.5:0.5b' }, { id: 'qwen2.5-coder:7b' }] });
      daemon.answer('GET', '/tasks', { tasks: [] });
      daemon.answer('POST', '/enqueue', { task: { id: 'cp-1', status: 'pending' } });
      // The watcher looks again when the page starts.
      await reload();
      await waitFor('the resource-change event', async () =>
        (await browser().execute(() => localStorage.getItem('zadoruza.resourceChangeEvents.v1')))?.includes('Ollama / qwen2.5-coder:7b'),
      );
      await menu('View', 'view.workPackages');
      // With the preset catalog loaded, the new runbook's execution preset still shows.
      const preset = await browser().execute(() => {
        const select = document.querySelector('[data-testid=rb-preset]');
        return { value: select.value, shown: select.selectedOptions[0]?.textContent ?? null, offered: [...select.options].map((o) => o.value) };
      });
      assert.deepEqual(preset, { value: 'quarnexPrimary', shown: 'quarnexPrimary', offered: ['quarnexPrimary', 'smoke_check', 'price_pull'] });
      const row = '[data-testid=wp-row][data-package^="resource-change:"]';
      await waitFor('the pre-queue row', async () => (await textOf(row))?.includes('Resource change pending: Ollama / qwen2.5-coder:7b'));
      assert.equal(await textOf(`${row} [data-testid=wp-prequeue-action]`), 'Queue checkpoint now');
      const queued = daemon.bodies('/enqueue').length;
      await click(`${row} [data-testid=wp-prequeue-action]`);
      const request = await waitFor('the checkpoint task', () => daemon.bodies('/enqueue')[queued]);
      assert.equal(request.kind, 'resource-change-checkpoint');
      assert.equal(request.team, 'resource-change');
      assert.equal(request.rank, 15);
      assert.equal(request.payload.schema, 'zadoruza.resource_change_checkpoint_task.v1');
      assert.deepEqual(request.payload.resourceChangeEvent.addedModels, ['Ollama / qwen2.5-coder:7b']);
      // Once the daemon lists the task, the row is the live checkpoint's.
      daemon.answer('GET', '/tasks', { tasks: [{ ...request, id: 'cp-1', status: 'pending', createdAt: '2026-01-01T00:00:00Z', updatedAt: '2026-01-01T00:00:00Z' }] });
      await click('[data-testid=wp-refresh]');
      await waitFor('the live checkpoint row', async () => {
        const titles = await texts('[data-testid=wp-row] .wp-row-head b');
        return titles.some((t) => t.startsWith('Resource-change checkpoint: ')) && !titles.some((t) => t.startsWith('Resource change pending: '));
      });
      await closeOverlays();
    });

    it('fills the worker fields from a preset and starts its pool at once; the active account fills them too', async () => {
      await ragFabricTab();
      assert.equal(await textOf('[data-testid=fabric-active-account]'), 'No active account selected in the Model Matrix.');
      assert.equal(await browser().$(presetButton('Active Account Worker', true)).isEnabled(), false);
      await click(presetButton('Small Local Orchestrator', true));
      const out = await waitFor('the pool answer', async () => {
        const t = await textOf('[data-testid=fabric-worker-out]');
        return t && t.includes('pool') ? t : null;
      });
      assert.equal(out, "persistent worker pools are not wired yet for pool 'local-small-orchestrator'; use Work One Task for a real bounded claim/complete pass");
      assert.equal(await fieldValue('model'), 'qwen2.5:0.5b');
      assert.equal(await fieldValue('squad'), 'orchestrator');

      // An account made active in the model matrix fills the fields.
      await closeOverlays();
      const saved = await invoke(browser(), 'save_settings', {
        settings: { defaultWorkspace: workspace, providerAccounts: [{ providerId: 'groq', accountLabel: 'Client Seat #2', accountId: 'client-seat-2', route: 'api-key', rank: 40 }] },
      });
      assert.ok(saved.ok, saved.error);
      await reload();
      await click('[data-testid=matrix-ai-button]');
      await click('[data-account-chip="groq:client-seat-2"]');
      await ragFabricTab();
      await waitFor('the account label', async () => (await textOf('[data-testid=fabric-active-account]')) === 'Active account: groq / Client Seat #2 (rag:provider:groq:client-seat-2)');
      assert.deepEqual(
        await Promise.all(['provider', 'account', 'poolId', 'maxRank', 'nodeId'].map(fieldValue)),
        ['groq', 'client-seat-2', 'settings-groq-client-seat-2', '40', 'rag:provider:groq:client-seat-2'],
      );
      await click(presetButton('Frontier Verifier', true));
      await waitFor('the verifier pool answer', async () => (await textOf('[data-testid=fabric-worker-out]'))?.includes("pool 'frontier-verifier'"));
      assert.equal(await fieldValue('provider'), 'groq');
      await closeOverlays();
    });

    it('gives every node a blackboard and a console button, and the tab keeps to its dialog at 1280x800', async () => {
      await browser().setWindowSize(1280, 800);
      daemon.answer('GET', '/health', { queueDepth: 0, schema: 'weftd.health.v1' });
      daemon.answer('GET', '/tasks', {
        tasks: [
          { id: 'b1', nodeId: 'global:bottom-chat', status: 'completed', kind: 'scout', team: 'teamwork', result: { ok: true }, updatedAt: '2026-01-01T00:00:00Z' },
          { id: 'b2', nodeId: 'project:active-workspace', status: 'running', kind: 'build' },
        ],
      });
      await ragFabricTab();
      const fits = await browser().execute(() => {
        const body = document.querySelector('.settings-body');
        return { scroll: body.scrollWidth, client: body.clientWidth };
      });
      assert.ok(fits.scroll <= fits.client, `the tab is ${fits.scroll} px wide in a ${fits.client} px dialog`);

      // The proxy matrix: the roots first, and the daemon's engines follow its status.
      await waitFor('the daemon engine ready', async () => (await browser().execute(() => document.querySelector('[data-testid=proxy-row][data-engine="go-fabric-daemon"]')?.dataset.state)) === 'ready');
      assert.deepEqual(await texts('[data-testid=proxy-row] td:first-child b'), ['Global orchestrator chat', 'Promoted pop-out mirror', 'SecondVelto note index', 'Project code index']);

      const board = (node) => `[data-testid=node-board][data-node="${node}"]`;
      await click(`${board('global:bottom-chat')} summary`);
      await click(`${board('global:bottom-chat')} [data-testid=node-board-refresh]`);
      await waitFor('the node entries', async () => (await texts(`${board('global:bottom-chat')} [data-testid=board-entry]`)).length === 1);
      assert.match((await texts(`${board('global:bottom-chat')} [data-testid=board-entry]`))[0], /^DONE scout · teamwork · 2026-01-01T00:00:00Z/);
      assert.equal(await textOf(`${board('project:active-workspace')} [data-testid=node-board-note]`), 'Click Refresh to load entries.');

      const button = '[data-testid=board-console-button][data-node="global:bottom-chat"]';
      await click(button);
      const output = await waitFor('the board console', async () => (await texts('[data-testid=board-consoles] [data-testid=console-output]')).find((t) => t.includes('Task address')));
      // A terminal ends its lines with CR LF.
      assert.deepEqual(output.trim().split(/\r?\n/), ['RAG board console for node global:bottom-chat', `Task address: http://127.0.0.1:${daemon.port}/tasks?nodeId=global%3Abottom-chat`]);
      assert.ok((await textOf(button)).startsWith('● '));
      await click(button);
      await waitFor('the console to close', async () => (await texts('[data-testid=board-consoles] [data-testid=console]')).length === 0);
      await closeOverlays();
    });
  });
});
