// End-to-end: the task-fabric commands from the real window, against a fake daemon on
// 127.0.0.1 (an ephemeral port handed over in ZADORUZA_FABRIC_PORT) and a real workspace.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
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
