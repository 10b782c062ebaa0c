// End-to-end: the page served over the LAN in a plain browser. The real velto-ide starts its
// LAN server; Debian's headless Chromium (through chromedriver) loads the served page; a fake
// local model runtime on 127.0.0.1 streams newline-delimited JSON, so a run of the dashboard
// streams without the desktop shell.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { remote } from 'webdriverio';
import { kLocalAnswer, startFakeLocalRuntime } from '../fakes/fake_local_runtime.mjs';
import { closeApp, freePort, generous, invoke, openApp, privateHome, skipReason, waitFor } from './harness.mjs';

const chromium = '/usr/bin/chromium';
const chromedriver = '/usr/bin/chromedriver';
const skip = skipReason || (!existsSync(chromium) || !existsSync(chromedriver) ? 'needs chromium and chromium-driver' : false);

async function startChromium() {
  const profile = mkdtempSync(join(tmpdir(), 'velto-chromium-'));
  for (let attempt = 0; attempt < 5; attempt += 1) {
    const port = await freePort();
    const driver = spawn(chromedriver, [`--port=${port}`], { stdio: ['ignore', 'ignore', 'ignore'] });
    try {
      await waitFor('chromedriver', async () => (await fetch(`http://127.0.0.1:${port}/status`)).ok);
    } catch {
      driver.kill('SIGKILL');
      continue;
    }
    const browser = await remote({
      hostname: '127.0.0.1',
      port,
      path: '/',
      logLevel: 'warn',
      connectionRetryCount: 1,
      capabilities: {
        browserName: 'chrome',
        'wdio:enforceWebDriverClassic': true,
        'goog:chromeOptions': {
          binary: chromium,
          args: [
            '--headless=new',
            '--no-sandbox',
            '--disable-gpu',
            '--disable-background-networking',
            '--disable-component-update',
            '--disable-sync',
            '--no-first-run',
            '--window-size=1500,1000',
            `--user-data-dir=${profile}`,
          ],
        },
      },
    });
    await browser.setTimeout({ script: generous, pageLoad: generous });
    return { browser, driver, profile };
  }
  throw new Error('chromedriver did not start');
}

describe('the interface in a plain browser, served by the LAN server', { skip }, () => {
  let home;
  let app;
  let chrome;
  let runtime;
  let pageUrl;

  const $ = (selector) => chrome.browser.$(selector);
  // The newest run's panel is the last one.
  const statusOf = () => chrome.browser.execute(() => [...document.querySelectorAll('[data-testid=stream-panel]')].at(-1)?.dataset.status ?? null);
  const panelText = () => chrome.browser.execute(() => [...document.querySelectorAll('[data-testid=stream-panel]')].at(-1)?.querySelector('[data-testid=panel-body]')?.textContent ?? '');
  const panelCount = () => chrome.browser.execute(() => document.querySelectorAll('[data-testid=stream-panel]').length);

  async function load(settings = {}) {
    await chrome.browser.url(pageUrl);
    await chrome.browser.execute((settings) => {
      localStorage.clear();
      for (const [k, v] of Object.entries(settings)) localStorage.setItem(k, v);
    }, settings);
    await chrome.browser.url(pageUrl);
    await waitFor('the served page', () => chrome.browser.execute(() => document.body.dataset.editorReady === '1'));
  }

  async function run(task) {
    const before = await panelCount();
    await (await $('[data-testid=task-box]')).setValue(task);
    await waitFor('the Run button', async () => (await $('[data-testid=run-button]')).isEnabled());
    await (await $('[data-testid=run-button]')).click();
    await waitFor('a new panel', async () => (await panelCount()) > before);
  }

  const settled = () => waitFor('the run to end', async () => {
    const s = await statusOf();
    return s === 'done' || s === 'error' || s === 'aborted' ? s : null;
  });

  before(async () => {
    runtime = await startFakeLocalRuntime();
    home = privateHome();
    app = { home, ...(await openApp(home)) };
    const port = await freePort();
    const started = await invoke(app.browser, 'start_lan_server', { port });
    assert.equal(started.ok, true, started.error);
    assert.equal(started.value.port, port);
    pageUrl = `http://127.0.0.1:${port}/`;
    runtime.allowOrigin(`http://127.0.0.1:${port}`);
    chrome = await startChromium();
  });

  after(async () => {
    if (chrome) {
      await chrome.browser.deleteSession().catch(() => {});
      chrome.driver.kill('SIGTERM');
      rmSync(chrome.profile, { recursive: true, force: true });
    }
    if (app) {
      await invoke(app.browser, 'stop_lan_server').catch(() => {});
      await closeApp(app);
    }
    if (runtime) await runtime.close();
  });

  it('loads the editor with its languages and workers', async () => {
    await load();
    const langs = await chrome.browser.execute(() => document.querySelectorAll('[data-testid=language-picker] option').length);
    assert.ok(langs > 50, `${langs} languages`);
    const badge = await chrome.browser.execute(() => [...document.querySelectorAll('.badge')].map((b) => b.textContent).find((t) => / langs$/.test(t)));
    assert.equal(badge, `${langs} langs`);
    // The editor's background worker is fetched from the served assets.
    await waitFor('the editor worker', () =>
      chrome.browser.execute(() => performance.getEntriesByType('resource').some((e) => /\/assets\/editor\.worker-[^/]+\.js$/.test(e.name))),
    );
    const lines = await chrome.browser.execute(() => document.querySelector('[data-testid=editor] .view-lines')?.textContent ?? '');
    assert.ok(lines.length > 20, lines);
  });

  it('ends a run at once in the default sandboxed mode, naming full-local mode', async () => {
    await run('Say hi');
    assert.equal(await settled(), 'error');
    assert.match(await panelText(), /full-local mode is off; enable it to reach the local Ollama fleet/);
    assert.equal(runtime.requests.length, 0);
  });

  it('streams a run from the local runtime in full-local mode', async () => {
    await load({ 'velto.webExecMode': 'full-local', velto_ollama_base: runtime.base });
    await run('Say hi from the browser');
    assert.equal(await settled(), 'done', await panelText());
    assert.ok((await panelText()).includes(kLocalAnswer), await panelText());
    const sent = runtime.requests.at(-1);
    assert.equal(sent.body.stream, true);
    assert.equal(sent.body.model, 'quarnex-word:latest');
    assert.ok(sent.body.messages.at(-1).content.includes('[TASK]\nSay hi from the browser'));
    assert.ok(sent.body.messages.at(-1).content.includes('[WORKSPACE CODE]'), 'the editor text went with the prompt');
    // The page keeps its record of the run, as in the desktop window; records of a burst of
    // runs are saved together a moment later.
    const record = await waitFor('the run\'s record', () =>
      chrome.browser.execute(() => JSON.parse(localStorage.getItem('zadoruza.workPackageArtifactMirror.v1') || '[]')[0] ?? null),
    );
    assert.equal(record?.artifact?.responsePreview, kLocalAnswer);
  });

  it('skips garbage lines and stops a run with an aborted receipt', async () => {
    await run('[garbage] answer');
    assert.equal(await settled(), 'done');
    assert.ok((await panelText()).includes('only this'));
    await run('[slow] count');
    await waitFor('tokens', async () => (await panelText()).includes('tick 2'));
    await chrome.browser.execute(() => [...document.querySelectorAll('[data-testid=panel-stop]')].at(-1).click());
    assert.equal(await settled(), 'aborted');
  });

  it('says clearly when the local runtime is down', async () => {
    const closed = await new Promise((resolve) => {
      const s = createServer();
      s.listen(0, '127.0.0.1', () => {
        const { port } = s.address();
        s.close(() => resolve(port));
      });
    });
    await load({ 'velto.webExecMode': 'full-local', velto_ollama_base: `http://127.0.0.1:${closed}` });
    await run('Say hi');
    assert.equal(await settled(), 'error');
    assert.match(await panelText(), new RegExp(`Cannot reach Ollama at http://127\\.0\\.0\\.1:${closed}\\. Make sure Ollama is running`));
  });
});
