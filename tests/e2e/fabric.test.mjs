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
    const home = privateHome({ ZADORUZA_FABRIC_PORT: String(daemon.port) });
    workspace = join(home.root, 'ws');
    mkdirSync(join(workspace, 'src'), { recursive: true });
    writeFileSync(join(workspace, 'src', 'fabric.go'), 'package fabric\n// the needle\n');
    writeFileSync(join(home.root, 'data', 'com.zadoruza.velto', 'settings.json'), JSON.stringify({ defaultWorkspace: workspace }));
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
});
