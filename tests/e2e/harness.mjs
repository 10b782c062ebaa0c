// What every end-to-end test needs: a private home, WebKitWebDriver on a free port, a
// session on the real velto-ide, and a way to run code in the page and get JSON back.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { remote } from 'webdriverio';

export const binary = process.env.VELTO_IDE_BINARY;
export const generous = 60_000;
export const skipReason = !process.env.DISPLAY || !binary ? 'needs DISPLAY and VELTO_IDE_BINARY' : false;

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

export async function waitFor(what, probe, timeout = generous) {
  const deadline = Date.now() + timeout;
  let last;
  while (Date.now() < deadline) {
    try {
      const value = await probe();
      if (value) return value;
    } catch (error) {
      last = error;
    }
    await new Promise((r) => setTimeout(r, 200));
  }
  throw new Error(`timed out waiting for ${what}${last ? `: ${last}` : ''}`);
}

// A private home: settings, web storage and the greeting live in temporary folders.
export function privateHome(extraEnv = {}) {
  const root = mkdtempSync(join(tmpdir(), 'velto-e2e-'));
  const env = {
    ...process.env,
    HOME: root,
    XDG_DATA_HOME: join(root, 'data'),
    XDG_CONFIG_HOME: join(root, 'config'),
    XDG_CACHE_HOME: join(root, 'cache'),
    TMPDIR: join(root, 'tmp'),
    VELTO_SERVICES_PORT: '1', // nothing listens there; the companion service is not started
    ...extraEnv,
  };
  for (const folder of ['data/com.zadoruza.velto', 'config', 'cache', 'tmp']) mkdirSync(join(root, folder), { recursive: true });
  return { root, env };
}

export async function startDriver(env) {
  for (let attempt = 0; attempt < 5; attempt += 1) {
    const port = await freePort();
    const driver = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: ['ignore', 'ignore', 'pipe'] });
    let exited = false;
    driver.on('exit', () => (exited = true));
    try {
      await waitFor('WebKitWebDriver', async () => {
        if (exited) throw new Error('driver exited');
        const res = await fetch(`http://127.0.0.1:${port}/status`);
        return res.ok;
      }, 15_000);
      return { driver, port };
    } catch {
      driver.kill('SIGKILL');
    }
  }
  throw new Error('WebKitWebDriver did not start');
}

/** A WebDriver session on the real executable (another build's, for a benchmark) in the given home. */
export async function openApp(home, extraArgs = [], executable = binary) {
  const { driver, port } = await startDriver(home.env);
  const browser = await remote({
    hostname: '127.0.0.1',
    port,
    path: '/',
    logLevel: 'warn',
    connectionRetryTimeout: 120_000,
    connectionRetryCount: 1,
    capabilities: {
      'wdio:enforceWebDriverClassic': true,
      'webkitgtk:browserOptions': { binary: executable, args: ['--automation', ...extraArgs] },
    },
  });
  await browser.setTimeout({ script: generous, pageLoad: generous });
  await waitFor('the page globals', () => browser.execute(() => document.readyState === 'complete' && !!window.__VELTO__));
  return { driver, browser };
}

// Runs `body` in the page with a callback. The page's answer travels as JSON text, because
// webdriverio takes any returned object with an "error" member for a driver error.
export async function inPage(browser, body, ...args) {
  const text = await browser.executeAsync(
    (source, args, done) => {
      const finish = (value) => done(JSON.stringify(value === undefined ? null : value));
      new Function('args', 'done', `return (${source})(...args, done);`)(args, finish);
    },
    body.toString(),
    args,
  );
  return JSON.parse(text);
}

// Handles are not a reliable way back to the main window after others opened and closed:
// look for the main page itself.
export async function switchToMain(browser) {
  for (const handle of await browser.getWindowHandles()) {
    await browser.switchToWindow(handle);
    if (await browser.execute(() => location.pathname === '/index.html' && location.search === '')) return handle;
  }
  throw new Error('the main window is gone');
}

// A command through the page's bridge: {ok: true, value} or {ok: false, error: <text>}.
export function invoke(browser, cmd, args = {}) {
  return inPage(
    browser,
    (cmd, args, done) =>
      window.__VELTO__.invoke(cmd, args).then(
        (value) => done({ ok: true, value }),
        (error) => done({ ok: false, error: typeof error === 'string' ? error : String(error) }),
      ),
    cmd,
    args,
  );
}

/** Ends the session and the driver, then removes the private home. */
export async function closeApp({ browser, driver, home }) {
  if (browser) await browser.deleteSession().catch(() => {});
  if (driver && driver.exitCode === null) {
    const exited = new Promise((resolve) => driver.once('exit', resolve));
    driver.kill('SIGTERM');
    await Promise.race([exited, new Promise((r) => setTimeout(r, 5000))]);
  }
  // The web view's helper processes may still be writing caches for a moment.
  for (let attempt = 0; home && attempt < 20; attempt += 1) {
    try {
      rmSync(home.root, { recursive: true, force: true });
      return;
    } catch {
      await new Promise((r) => setTimeout(r, 250));
    }
  }
}

/**
 * A display of its own, for a test whose window must be the only "Velto IDE" window (a
 * launch that hands over to a running window looks for one by its title).
 */
export function privateDisplay() {
  return new Promise((resolve, reject) => {
    const server = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1100x24', '-nolisten', 'tcp'], {
      stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
    });
    let text = '';
    server.on('error', reject);
    server.on('exit', (code) => reject(new Error(`Xvfb ended with ${code}`)));
    server.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve({ display: `:${text.trim()}`, stop: () => server.kill('SIGTERM') });
    });
  });
}
