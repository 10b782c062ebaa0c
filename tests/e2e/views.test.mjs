// End-to-end: the views of the menus in the real window (WebKitWebDriver under Xvfb). Each is
// opened from its menu, used, and found again after a reload; the LAN dialog's QR image is
// decoded with zbarimg; commands the core of this build lacks show its error text.
import { after, before, beforeEach, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { dirname, join } from 'node:path';
import { closeApp, freePort, invoke, openApp, privateHome, skipReason, waitFor } from './harness.mjs';

let zbar = true;
try {
  execFileSync('zbarimg', ['--version'], { stdio: 'ignore' });
} catch {
  zbar = false;
}

describe('the views of the menus', { skip: skipReason }, () => {
  let home;
  let driver;
  let browser;
  let ws;

  const $ = (selector) => browser.$(selector);
  const click = async (selector) => (await $(selector)).click();
  const textOf = (selector) => browser.execute((s) => document.querySelector(s)?.textContent ?? null, selector);
  const toastText = () => textOf('[data-testid=toast]');
  const menu = async (name, action) => {
    await click(`[data-menu="${name}"]`);
    await click(`[data-action="${action}"]`);
  };
  const reload = async () => {
    await browser.refresh();
    await waitFor('the page again', () => browser.execute(() => document.body.dataset.editorReady === '1'));
  };
  const shots = process.env.VELTO_E2E_SHOTS;
  const shoot = async (name) => {
    if (!shots) return;
    mkdirSync(shots, { recursive: true });
    await browser.saveScreenshot(join(shots, `views-${name}.png`));
  };
  const closeOverlays = () => browser.execute(() => document.querySelectorAll('.overlay').forEach((o) => o.click()));

  beforeEach(async () => {
    if (browser) await closeOverlays();
  });

  before(async () => {
    home = privateHome();
    ws = join(home.root, 'ws');
    mkdirSync(join(ws, 'src'), { recursive: true });
    writeFileSync(join(ws, 'src', 'needle_module.py'), 'def needle():\n    return 42\n');
    writeFileSync(join(ws, 'README.md'), '# sample\n');
    ({ driver, browser } = await openApp(home));
    await waitFor('the editor', () => browser.execute(() => document.body.dataset.editorReady === '1'));
    // The default workspace of the settings is what the views start from.
    const saved = await invoke(browser, 'save_settings', { settings: { defaultWorkspace: ws } });
    assert.equal(saved.ok, true, saved.error);
    await reload();
  });

  after(async () => {
    await invoke(browser, 'stop_lan_server').catch(() => {});
    await closeApp({ browser, driver, home });
  });

  it('has no greyed-out menu entry', async () => {
    const disabled = [];
    for (const name of await browser.execute(() => [...document.querySelectorAll('[data-menu]')].map((m) => m.dataset.menu))) {
      await click(`[data-menu="${name}"]`);
      disabled.push(...(await browser.execute(() => [...document.querySelectorAll('.menu-item[disabled]')].map((b) => b.dataset.action))));
      await click(`[data-menu="${name}"]`);
    }
    // Terminal and chat panes come with the panes' own work; every other entry is live.
    assert.deepEqual(
      disabled.filter((id) => !/^cli\.(claude|agy|antigravity|codex|claudeChat|agyChat|antigravityChat|shell|shellGrid)$/.test(id)),
      [],
    );
  });

  it('searches paths from the path search pane and opens a hit at its line', async () => {
    await menu('Edit', 'edit.pathSearch');
    await (await $('[data-testid=ps-root]')).setValue(ws);
    await (await $('[data-testid=ps-query]')).setValue('needle');
    await click('[data-testid=ps-search]');
    const meta = await waitFor('the search meta line', async () => {
      const t = await textOf('[data-testid=ps-meta]');
      return t && t !== 'Querying Python service index...' && t !== 'Python deterministic search' ? t : null;
    });
    assert.match(meta, /^\d+ All files result\(s\) - /);
    const hits = await browser.execute(() => [...document.querySelectorAll('[data-testid=ps-hit]')].map((h) => h.textContent));
    assert.ok(hits.some((h) => h.includes('needle_module.py')), JSON.stringify(hits));
    // An empty query over all files sends nothing. Emptied by keys, as a user does: WebDriver's
    // clear fires no input event, so the pane would still hold the old query. Any search sent
    // shows its "Querying" line, which the page records however fast the answer comes.
    await click('[data-testid=ps-query]');
    await browser.keys(['Control', 'a']);
    await browser.keys('Backspace');
    await browser.execute(() => {
      const line = document.querySelector('[data-testid=ps-meta]');
      window.__psMetaSeen = [];
      new MutationObserver(() => window.__psMetaSeen.push(line.textContent)).observe(line, { childList: true, characterData: true, subtree: true });
    });
    await click('[data-testid=ps-search]');
    assert.equal(await textOf('[data-testid=ps-meta]'), meta);
    assert.deepEqual(await browser.execute(() => window.__psMetaSeen), []);
    await click('[data-testid=ps-results]');
    await browser.keys('Enter');
    await waitFor('the file in the editor', async () => (await textOf('[data-testid=pane-label]')) === 'workspace · python · needle_module.py');
    await shoot('path-search');
  });

  it('browses folders in the file browser', async () => {
    await menu('View', 'view.filebrowser');
    await waitFor('the workspace listing', async () => (await browser.execute(() => [...document.querySelectorAll('[data-testid=fb-entry]')].map((e) => e.dataset.name))).includes('src'));
    assert.equal(await textOf('[data-testid=fb-path]'), ws);
    await click('[data-testid=fb-entry][data-name="src"]');
    await waitFor('the src folder', async () => (await textOf('[data-testid=fb-path]')) === join(ws, 'src'));
    await waitFor('the src listing', async () => (await textOf('[data-testid=file-browser]')).includes('needle_module.py'));
    await click('[data-testid=fb-up]');
    await waitFor('back up', async () => (await textOf('[data-testid=fb-path]')) === ws);
  });

  it('serves the interface from the LAN dialog with a QR code of its address, and refuses a busy port', async () => {
    await menu('View', 'view.lanServer');
    const busy = createServer();
    await new Promise((r) => busy.listen(0, '0.0.0.0', r));
    try {
      await (await $('[data-testid=lan-port]')).setValue(String(busy.address().port));
      await click('[data-testid=lan-start]');
      const error = await waitFor('the bind error', async () => {
        const t = await textOf('[data-testid=lan-state]');
        return t?.startsWith('● Error') ? t : null;
      });
      assert.match(error, /^● Error: bind 0\.0\.0\.0:\d+ failed: /);
    } finally {
      busy.close();
    }
    await (await $('[data-testid=lan-port]')).setValue('80');
    await click('[data-testid=lan-start]');
    assert.equal(await textOf('[data-testid=lan-state]'), '● Error: Invalid port number (must be 1024–65535).');
    const port = await freePort();
    await (await $('[data-testid=lan-port]')).setValue(String(port));
    await click('[data-testid=lan-start]');
    const state = await waitFor('the running state', async () => {
      const t = await textOf('[data-testid=lan-state]');
      return t?.startsWith('● Running') ? t : null;
    });
    const url = state.replace('● Running — open on Chromebook: ', '');
    assert.match(url, new RegExp(`^http://[0-9.]+:${port}$`));
    const served = await fetch(`http://127.0.0.1:${port}/`);
    assert.equal(served.status, 200);
    assert.ok((await served.text()).includes('<div id="app">'));
    const src = await browser.execute(() => document.querySelector('[data-testid=lan-qr]')?.getAttribute('src'));
    assert.match(src, /^data:image\/svg\+xml;base64,/);
    if (zbar) {
      const shot = join(process.env.VELTO_E2E_SHOTS || home.root, 'views-lan-qr.png');
      mkdirSync(dirname(shot), { recursive: true });
      // The image as the page decoded it, drawn at its own size.
      const png = await browser.execute(() => {
        const img = document.querySelector('[data-testid=lan-qr]');
        const canvas = document.createElement('canvas');
        canvas.width = img.naturalWidth + 32;
        canvas.height = img.naturalHeight + 32;
        const g = canvas.getContext('2d');
        g.fillStyle = '#fff';
        g.fillRect(0, 0, canvas.width, canvas.height);
        g.drawImage(img, 16, 16);
        return canvas.toDataURL('image/png').split(',')[1];
      });
      writeFileSync(shot, Buffer.from(png, 'base64'));
      const decoded = execFileSync('zbarimg', ['--quiet', '--raw', shot], { encoding: 'utf8' }).trim();
      assert.equal(decoded, url);
    }
    await shoot('lan-dialog');
    await closeOverlays();
    await reload();
    await menu('View', 'view.lanServer');
    await waitFor('the status after a reload', async () => (await textOf('[data-testid=lan-state]')) === state);
    assert.equal(await browser.execute(() => document.querySelector('[data-testid=lan-port]').value), String(port));
    await click('[data-testid=lan-stop]');
    // The server stops when the core answers, which may take a moment on a busy machine.
    await waitFor('the stopped status', async () => (await textOf('[data-testid=lan-state]')) === '● Stopped');
    await closeOverlays();
  });

  it('keeps saved runbooks across a reload and shows the fabric error on the board', async () => {
    await menu('View', 'view.workPackages');
    await (await $('[data-testid=rb-name]')).setValue('Nightly review');
    await (await $('[data-testid=rb-prompt]')).setValue('Review the diff');
    await click('[data-testid=rb-save]');
    assert.equal(await toastText(), 'Saved scheduled orchestration runbook.');
    const rows = () => browser.execute(() => [...document.querySelectorAll('[data-testid=wp-row]')].map((r) => ({ id: r.dataset.package, status: r.dataset.status })));
    await waitFor('the pre-queue rows', async () => (await rows()).length === 2);
    // A saved runbook waits for its checkpoint before the producer starts.
    assert.deepEqual((await rows()).map((r) => r.status), ['checkpoint-required', 'checkpoint-required']);
    const problem = await waitFor('the fabric error', () => textOf('[data-testid=wp-fabric-error]'));
    assert.match(problem, /^Task fabric: /);
    await shoot('work-packages');
    await closeOverlays();
    await reload();
    await menu('View', 'view.workPackages');
    await waitFor('the runbook after a reload', async () => (await textOf('[data-testid=rb-list]')).includes('Nightly review'));
    await waitFor('the rows after a reload', async () => (await rows()).length === 2);
    await closeOverlays();
  });

  it('reports a corrupt stored runbook list and keeps working', async () => {
    await browser.execute(() => localStorage.setItem('zadoruza.scheduledOrchestrations.v1', '{"not": "a list"'));
    await reload();
    await waitFor('the warning', async () => /unreadable and were reset: .*zadoruza\.scheduledOrchestrations\.v1/.test((await toastText()) ?? ''));
    await menu('View', 'view.workPackages');
    await waitFor('the empty list', async () => (await textOf('[data-testid=rb-list]')) === 'No scheduled orchestration runbooks saved.');
    await closeOverlays();
  });

  it('pages the multi-chat grid and finds its pages after a reload', async () => {
    // Off, the button enables the grid at once; on, it opens the grid's settings.
    const settingsShown = () => browser.execute(() => !!document.querySelector('[data-testid=grid-settings]'));
    assert.match(await browser.execute(() => document.querySelector('[data-testid=grid-button]').title), /\(OFF\) — click to enable$/);
    await click('[data-testid=grid-button]');
    await waitFor('the grid', async () => (await textOf('[data-testid=grid-page]')) === 'Page 1 of 1');
    assert.equal(await settingsShown(), false);
    assert.match(await browser.execute(() => document.querySelector('[data-testid=grid-button]').title), /\(ON\) — click to configure$/);
    await click('[data-testid=grid-button]');
    await waitFor('the grid settings', settingsShown);
    await click('[data-testid=grid-apply]');
    assert.equal(await browser.execute(() => document.querySelectorAll('[data-testid=grid-cell]').length), 9);
    assert.equal(await browser.execute(() => document.querySelector('[data-testid=grid-delete-page]').disabled), true);
    await shoot('grid');
    await click('[data-testid=grid-add-page]');
    await waitFor('two pages', async () => (await textOf('[data-testid=grid-page]')) === 'Page 2 of 2');
    await reload();
    await waitFor('the grid after a reload', async () => /^Page \d of 2$/.test((await textOf('[data-testid=grid-page]')) ?? ''));
    await click('[data-testid=grid-button]');
    await click('[data-testid=grid-disable]');
    await waitFor('the grid gone', async () => (await textOf('[data-testid=grid-page]')) === null);
  });

  it('opens the adapters view, the fennix worker and the campaign commands', async () => {
    await menu('View', 'view.adapters');
    assert.ok(await (await $('[data-testid=adapters-view]')).isDisplayed());
    await menu('View', 'view.adapters');
    await menu('CLI', 'cli.fennix');
    await (await $('[data-testid=fennix-args]')).setValue('[1, 2]');
    await click('[data-testid=fennix-send]');
    assert.equal(await textOf('[data-testid=fennix-meta]'), 'Args must be a JSON object.');
    await click('[data-testid=fennix-refresh]');
    await waitFor('the bridge status', async () => ((await textOf('[data-testid=fennix-meta]')) ?? '') !== 'Args must be a JSON object.');
    await menu('Swarm', 'swarm.run');
    await waitFor('a campaign answer', async () => ((await toastText()) ?? '') !== '');
  });

  it('shows the fabric controls and the plugins in Settings, with the core’s answers', async () => {
    await menu('File', 'file.settings');
    await click('[data-tab="ragFabric"]');
    await waitFor('the topology', async () => (await browser.execute(() => document.querySelectorAll('[data-testid=rag-node]').length)) >= 4);
    const roots = await browser.execute(() => [...document.querySelectorAll('[data-testid=rag-node]')].slice(0, 4).map((n) => n.dataset.node));
    assert.deepEqual(roots, ['global:bottom-chat', 'global:promoted-popout', 'secondvelto:global', 'project:active-workspace']);
    await click('[data-testid=fabric-status]');
    const answer = await waitFor('the status answer', () => textOf('[data-testid=fabric-status-out]'));
    assert.ok(answer.length > 0);
    await shoot('rag-fabric');
    await click('[data-tab="plugins"]');
    await waitFor('the plugins tab', async () => !!(await textOf('[data-testid=plugins-tab]')));
    await closeOverlays();
  });
});
