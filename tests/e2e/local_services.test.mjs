// End-to-end: the local services of the real executable. Another assistant (the official MCP
// SDK's client) uses the tool server on 127.0.0.1:8765 under each fire-line mode, a guarded
// call is allowed and refused from the window, forged requests and escapes are refused, and
// the authorisation broker answers a client of this user while the window hears of it.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { connect } from 'node:net';
import { join } from 'node:path';
import { callText, connectSse } from '../mcp_peers/sdk_client.mjs';
import { closeApp, inPage, openApp, privateHome, skipReason, waitFor } from './harness.mjs';

// This run's own path id (the "fennixPathId" setting), so a reply can only come from this
// run's executable.
const pathId = 'E2eFennix42';
const base = `/mcp/fennixlocal-${pathId}`;
const sseUrl = `http://127.0.0.1:8765${base}/sse`;

/** One raw exchange with a local socket: the bytes sent back until the server closes. */
function exchange(options, request) {
  return new Promise((resolve, reject) => {
    const socket = connect(options);
    let answer = '';
    socket.setTimeout(30_000, () => socket.destroy(new Error('no close within 30 s')));
    socket.on('connect', () => socket.write(request));
    socket.on('data', (chunk) => (answer += chunk));
    socket.on('end', () => resolve(answer));
    socket.on('error', (error) => (error.code === 'ECONNRESET' ? resolve(answer) : reject(error)));
  });
}

describe('local tool server and authorisation broker', { skip: skipReason }, () => {
  let home;
  let driver;
  let browser;
  let root;
  let runtime;
  let policy;

  const setPolicy = (text) => {
    if (text === null) rmSync(policy, { force: true });
    else writeFileSync(policy, text);
  };

  before(async () => {
    home = privateHome();
    root = join(home.root, 'tools');
    runtime = join(home.root, 'runtime');
    mkdirSync(root, { recursive: true });
    mkdirSync(runtime, { mode: 0o700 });
    mkdirSync(join(home.root, '.config'), { recursive: true });
    policy = join(home.root, '.config', 'registry-roots.env');
    Object.assign(home.env, { FENNIX_EXEC_ROOT: root, XDG_RUNTIME_DIR: runtime });
    for (const name of ['FIRE_LINE_MODE', 'KILL_SWITCH']) delete home.env[name];
    writeFileSync(
      join(home.root, 'data/com.zadoruza.velto/settings.json'),
      JSON.stringify({ pelkPreferRotatingProxy: false, fennixPathId: pathId }),
    );
    ({ driver, browser } = await openApp(home));
    await waitFor('the tool server', async () => (await fetch(sseUrl, { method: 'HEAD' })).status === 200);
  });

  after(async () => {
    await closeApp({ browser, driver, home });
  });

  it('serves the three tools to the SDK client under each mode', async () => {
    const { client } = await connectSse(sseUrl);
    try {
      assert.deepEqual(client.getServerVersion(), { name: 'fennix-exec-velto', version: '2.0.0' });
      const { tools } = await client.listTools();
      assert.deepEqual(
        tools.map((t) => t.name),
        ['run', 'read_file', 'write_file'],
      );

      setPolicy('FIRE_LINE_MODE=full\n');
      assert.equal(await callText(client, 'run', { command: 'echo e2e; pwd -P', cwd: '.' }), `exit=0\n--- stdout ---\ne2e\n${root}\n\n--- stderr ---\n`);
      assert.equal(await callText(client, 'write_file', { path: 'notes/a.txt', content: 'één' }), 'Wrote 5 bytes to notes/a.txt');
      assert.equal(await callText(client, 'read_file', { path: 'notes/../notes/a.txt' }), 'één');

      setPolicy('FIRE_LINE_MODE=readonly\n');
      assert.equal(await callText(client, 'run', { command: 'echo no' }), 'BLOCKED: FIRE_LINE_MODE=readonly (exec denied)');
      assert.equal(await callText(client, 'write_file', { path: 'notes/a.txt', content: 'x' }), 'BLOCKED: FIRE_LINE_MODE=readonly (mutation denied)');
      assert.equal(await callText(client, 'read_file', { path: 'notes/a.txt' }), 'één');

      setPolicy('FIRE_LINE_MODE=full\nKILL_SWITCH=on\n');
      assert.equal(await callText(client, 'run', { command: 'echo no' }), 'BLOCKED: KILL_SWITCH=on');
      setPolicy('FIRE_LINE_MODE=full\n');
      assert.equal(await callText(client, 'run', { command: 'rm -rf notes' }), 'BLOCKED: destructive command denied by fire-line');
      assert.ok(existsSync(join(root, 'notes', 'a.txt')));
    } finally {
      await client.close();
    }
  });

  it('asks in the window before a guarded call: Allow runs it, Deny refuses it', async () => {
    setPolicy(null); // nothing configured: guarded
    const { client } = await connectSse(sseUrl);
    const shownAsk = () =>
      waitFor('the permission ask', () =>
        browser.execute(() => {
          const headline = document.querySelector('[data-testid=fennix-ask-headline]');
          const args = document.querySelector('[data-testid=fennix-ask-args]');
          if (!headline || !args) return null;
          return { headline: headline.textContent, args: args.textContent, markup: args.querySelector('b') !== null };
        }),
      );
    try {
      // read_file is never asked about.
      writeFileSync(join(root, 'plain.txt'), 'plain');
      assert.equal(await callText(client, 'read_file', { path: 'plain.txt' }), 'plain');

      const running = callText(client, 'run', { command: 'echo "<b>allowed</b>"' });
      const ask = await shownAsk();
      assert.equal(ask.headline, 'Fennix Exec wants to run `run` (guarded fire-line):');
      assert.equal(ask.args, '{\n  "command": "echo \\"<b>allowed</b>\\""\n}');
      assert.equal(ask.markup, false); // shown as text, not markup
      await browser.$('[data-testid=fennix-ask-allow]').click();
      assert.equal(await running, 'exit=0\n--- stdout ---\n<b>allowed</b>\n\n--- stderr ---\n');

      await waitFor('the dialog to close', () => browser.execute(() => !document.querySelector('[data-testid=fennix-ask]')));
      const writing = callText(client, 'write_file', { path: 'denied.txt', content: 'x' });
      assert.equal((await shownAsk()).headline, 'Fennix Exec wants to run `write_file` (guarded fire-line):');
      await browser.$('[data-testid=fennix-ask-deny]').click();
      assert.equal(await writing, 'BLOCKED: operator denied `write_file` (guarded fire-line)');
      assert.equal(existsSync(join(root, 'denied.txt')), false);
    } finally {
      await client.close();
    }
  });

  it('refuses escapes from the root and forged requests', async () => {
    setPolicy('FIRE_LINE_MODE=full\n');
    writeFileSync(join(home.root, 'secret.txt'), 'secret');
    const { client } = await connectSse(sseUrl);
    try {
      assert.equal(await callText(client, 'read_file', { path: '../secret.txt' }), `path escapes ROOT (${root}): ../secret.txt`);
      assert.equal(await callText(client, 'run', { command: 'ls', cwd: '..' }), `BLOCKED: path escapes ROOT (${root}): ..`);
    } finally {
      await client.close();
    }
    const forged = async (headers) => {
      const answer = await exchange({ host: '127.0.0.1', port: 8765 }, `GET ${base}/sse HTTP/1.1\r\n${headers}Connection: close\r\n\r\n`);
      return Number(answer.slice(9, 12));
    };
    assert.equal(await forged('Host: attacker.example:8765\r\n'), 403);
    assert.equal(await forged('Host: 127.0.0.1:8765\r\nOrigin: http://attacker.example\r\n'), 403);
    assert.equal((await fetch(`http://127.0.0.1:8765/mcp/fennixlocal-Guessed0000/sse`)).status, 404);
    const wrongType = await fetch(`http://127.0.0.1:8765${base}/messages?sessionId=x`, { method: 'POST', body: '{}', headers: { 'content-type': 'text/plain' } });
    assert.equal(wrongType.status, 415);
    assert.equal(await wrongType.text(), 'Expected request with `Content-Type: application/json`');
  });

  it('answers a broker client of this user and tells the window', async () => {
    await inPage(browser, (done) => {
      window.__alerts = [];
      window.__VELTO__.listen('quarnex-alert', (event) => window.__alerts.push(event.payload)).then(() => done(true));
    });
    const socketPath = join(runtime, 'quarnex_auth_broker');
    assert.equal(await exchange({ path: socketPath }, '{"action":"open <b>x</b>","target":"t","pid":1}'), '{"status":"ALLOW","reason":null}');
    assert.equal(await exchange({ path: socketPath }, '{"action":"open","target":"t"}'), '');
    assert.equal(await exchange({ path: socketPath }, 'garbage'), '');
    const alerts = await waitFor('the alert', () => browser.execute(() => (window.__alerts.length ? window.__alerts : null)));
    assert.deepEqual(alerts, [{ action: 'open <b>x</b>', status: 'Granted', type: 'auth_event' }]);
  });
});
