// End-to-end: the window as the desktop shows it. Its icon, the images served beside the
// pages, File › Save through the save dialog, the seat and grid buttons, a console whose
// program ends at once, and the columns of each layout at two common screen sizes. The real
// velto-ide under Xvfb through WebKitWebDriver; a fake `claude` first on PATH ends at once.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { closeApp, inPage, openApp, privateHome, skipReason, waitFor } from './harness.mjs';

// What a user would call broken in the frame as it is laid out now (runs in the page): a
// control that sticks out of its row or column, a title or label cut short, a task box
// crushed to a sliver.
function layoutProblems() {
  const problems = [];
  const shown = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
  const name = (el) => `${el.tagName.toLowerCase()}.${[...el.classList].join('.')} "${el.textContent.trim().slice(0, 30)}"`;
  for (const row of document.querySelectorAll('.pane-head, .index-strip, .setup-row, .taskbar-row, .panel-head, .agent-card, .campaign-bar, .grid-nav')) {
    if (!shown(row)) continue;
    const box = row.getBoundingClientRect();
    for (const part of row.querySelectorAll('button, input, select, textarea, label, .badge, .tag, .panel-title, .pane-label, .card-name')) {
      if (!shown(part)) continue;
      const r = part.getBoundingClientRect();
      if (r.left < box.left - 1 || r.right > box.right + 1) problems.push(`${name(part)} sticks out of ${name(row)}`);
    }
  }
  // Text that must be read whole: run titles, buttons, check boxes' labels.
  for (const text of document.querySelectorAll('.panel-title, .panel-head button, .taskbar button, .index-strip button, .setup-row label, .setup-row button')) {
    if (shown(text) && text.scrollWidth > text.clientWidth + 1) problems.push(`${name(text)} is cut`);
  }
  // Names and labels on one line, not broken word by word.
  for (const line of document.querySelectorAll('.pane-label, .panel-title, .card-name, .setup-row label, .taskbar button, .index-strip button, .grid-nav > *')) {
    if (!shown(line)) continue;
    const style = getComputedStyle(line);
    const inner = line.getBoundingClientRect().height - parseFloat(style.paddingTop) - parseFloat(style.paddingBottom) - parseFloat(style.borderTopWidth) - parseFloat(style.borderBottomWidth);
    if (inner > 1.6 * parseFloat(style.fontSize)) problems.push(`${name(line)} wraps`);
  }
  const task = document.querySelector('[data-testid=task-box]');
  if (task && task.getBoundingClientRect().width < 200) problems.push(`the task box is ${Math.round(task.getBoundingClientRect().width)} px wide`);
  return problems;
}

describe('the window', { skip: skipReason }, () => {
  let home;
  let driver;
  let browser;
  let answerFile;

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
    await browser.saveScreenshot(join(shots, `window-${name}.png`));
  };

  before(async () => {
    home = privateHome();
    answerFile = join(home.root, 'save-answer');
    const fakes = join(home.root, 'bin');
    mkdirSync(fakes);
    writeFileSync(join(fakes, 'claude'), '#!/bin/sh\necho "fake claude: nothing to do"\n');
    chmodSync(join(fakes, 'claude'), 0o755);
    Object.assign(home.env, { PATH: `${fakes}:${process.env.PATH}`, VELTO_TEST_SAVE_ANSWER_FILE: answerFile });
    ({ driver, browser } = await openApp(home));
    await waitFor('the editor', () => browser.execute(() => document.body.dataset.editorReady === '1'));
    // Every panel shown: the agents' rail and the setup strip are part of what is looked at.
    await browser.execute(() => localStorage.setItem('zadoruza.powerUserMode', '1'));
    await reload();
  });

  after(async () => {
    await closeApp({ browser, driver, home });
  });

  it('carries the app mark as its icon, at a small and a large size', async () => {
    const display = process.env.DISPLAY;
    const ids = execFileSync('xdotool', ['search', '--name', '^Velto IDE$'], { env: { ...process.env, DISPLAY: display } }).toString().trim().split('\n');
    const sizes = new Set();
    for (const id of ids) {
      const icon = execFileSync('xprop', ['-id', id, '-notype', '_NET_WM_ICON'], { env: { ...process.env, DISPLAY: display }, maxBuffer: 64 * 1024 * 1024 }).toString();
      for (const [, w, h] of icon.matchAll(/Icon \((\d+) x (\d+)\)/g)) sizes.add(`${w}x${h}`);
    }
    // GTK hands the window manager the sizes up to 128 pixels.
    assert.ok(sizes.has('32x32') && sizes.has('128x128'), JSON.stringify([...sizes]));
  });

  it('serves the favicon and the images under their names, each with its own type', async () => {
    const kImages = {
      '/favicon.ico': 'image/x-icon',
      '/velto-ide-logo.gif': 'image/gif',
      '/velto-ide-demo.gif': 'image/gif',
      '/velto-ide-shell.gif': 'image/gif',
      '/quarnex-coin-16.png': 'image/png',
      '/quarnex-coin-32.png': 'image/png',
      '/quarnex-coin-128.png': 'image/png',
      '/quarnex-coin-1024.png': 'image/png',
    };
    const served = await inPage(
      browser,
      (paths, done) =>
        Promise.all(
          paths.map((path) =>
            fetch(path).then(async (reply) => ({ path, status: reply.status, type: reply.headers.get('content-type'), bytes: [...new Uint8Array(await reply.arrayBuffer())] })),
          ),
        ).then(done, (e) => done({ error: String(e) })),
      Object.keys(kImages),
    );
    assert.equal(served.error, undefined);
    const byPath = Object.fromEntries(served.map((s) => [s.path, s]));
    for (const [path, type] of Object.entries(kImages)) {
      assert.equal(byPath[path].status, 200, path);
      assert.equal(byPath[path].type, type, path);
    }
    // An icon file a browser reads: its directory lists the 16 and 32 pixel pictures.
    const ico = Buffer.from(byPath['/favicon.ico'].bytes);
    assert.deepEqual([...ico.subarray(0, 4)], [0, 0, 1, 0]);
    const widths = Array.from({ length: ico.readUInt16LE(4) }, (_, i) => ico[6 + 16 * i] || 256);
    assert.ok(widths.includes(16) && widths.includes(32), JSON.stringify(widths));
    const png = (path) => Buffer.from(byPath[path].bytes);
    for (const size of [16, 32, 128, 1024]) {
      const file = png(`/quarnex-coin-${size}.png`);
      assert.deepEqual([file.readUInt32BE(16), file.readUInt32BE(20)], [size, size], `coin ${size}`);
    }
    assert.deepEqual(byPath['/velto-ide-demo.gif'].bytes, byPath['/velto-ide-logo.gif'].bytes);
  });

  it('saves the editor text where the save dialog says, and writes nothing when it is cancelled', async () => {
    const sample = join(home.root, 'sample.py');
    writeFileSync(sample, 'def saved():\n    return "é ✓"\n');
    await menu('File', 'file.open');
    await (await $('[data-testid=open-path]')).setValue(sample);
    await click('[data-testid=open-confirm]');
    await waitFor('the file in the editor', async () => (await textOf('[data-testid=pane-label]')) === 'workspace · python · sample.py');

    writeFileSync(answerFile, 'cancel');
    await menu('File', 'file.save');
    await waitFor('the cancel notice', async () => (await toastText()) === 'Not saved: workspace.py was not written.');
    for (const folder of [home.root, join(home.root, 'Downloads')]) assert.equal(existsSync(join(folder, 'workspace.py')), false, folder);

    const target = join(home.root, 'out', 'kept.py');
    mkdirSync(join(home.root, 'out'));
    writeFileSync(target, 'old text\n');
    writeFileSync(answerFile, target);
    await menu('File', 'file.save');
    await waitFor('the saved notice', async () => (await toastText()) === `Saved to ${target}`);
    assert.equal(readFileSync(target, 'utf8'), 'def saved():\n    return "é ✓"\n');

    // Without an answer the user is asked: GTK's save dialog, modal on the main window, with
    // the page's file name filled in, in the home folder (this home has no download folder).
    rmSync(answerFile);
    await menu('File', 'file.save');
    const x = (...args) => execFileSync('xdotool', args, { env: process.env, timeout: 30_000 }).toString().trim();
    const [dialog] = x('search', '--sync', '--onlyvisible', '--name', '^Save File$').split('\n');
    const [main] = x('search', '--name', '^Velto IDE$').split('\n');
    const props = execFileSync('xprop', ['-id', dialog, 'WM_TRANSIENT_FOR', '_NET_WM_STATE'], { env: process.env }).toString();
    assert.equal(Number(props.match(/WM_TRANSIENT_FOR\(WINDOW\): window id # (0x[0-9a-f]+)/)?.[1]), Number(main), props);
    assert.match(props, /_NET_WM_STATE_MODAL/);
    // A user takes a while to choose: the page's data must still be there when they do.
    await browser.pause(3000);
    x('windowfocus', '--sync', dialog);
    x('key', '--clearmodifiers', 'Return');
    const chosen = join(home.root, 'workspace.py');
    await waitFor('the saved notice', async () => (await toastText()) === `Saved to ${chosen}`);
    assert.equal(readFileSync(chosen, 'utf8'), 'def saved():\n    return "é ✓"\n');
  });

  it('opens the fennix worker pane from its card, as the antigravity card opens its chat', async () => {
    await click('[data-testid=agent-card-fennix]');
    await waitFor('the fennix pane', async () => (await browser.execute(() => [...document.querySelectorAll('.tool-pane-title')].map((t) => t.textContent))).includes('Fennix Worker'));
    await waitFor('the warning', async () => (await toastText()) === 'Fennix works in its own pane.');
    assert.equal(await browser.execute(() => document.querySelector('[data-testid=toast]').classList.contains('toast-warn')), true);
    assert.equal(await (await $('[data-testid=agent-card-fennix]')).getAttribute('data-picked'), '0');
    assert.ok(await (await $('[data-testid=fennix-send]')).isDisplayed());
    await browser.execute(() => document.querySelectorAll('[data-testid=pane-close]').forEach((b) => b.click()));
  });

  it('lays out every layout at 1280x800 and 1920x1080 without cut titles or broken rows', async () => {
    const now = Date.now();
    await browser.execute((now) => {
      const tabs = [
        { iid: `quarnex-run-${now}`, label: 'Quarnex Local (Run 16:40:12)', collapsed: false, pinned: false },
        { iid: `claude-run-${now}`, label: 'Claude (Run 16:40:12)', collapsed: false, pinned: false },
      ];
      localStorage.setItem('zadoruza.tabs', JSON.stringify(tabs));
      localStorage.setItem('zadoruza.tabs.active', tabs[0].iid);
    }, now);
    await reload();
    await browser.execute((iid) => document.querySelector(`[data-testid=stream-tab][data-iid="${iid}"]`).click(), `claude-run-${now}`);
    await menu('Edit', 'edit.pathSearch');
    const problems = [];
    for (const [width, height] of [[1280, 800], [1920, 1080]]) {
      await browser.setWindowSize(width, height);
      await waitFor(`a ${width} pixel page`, async () => (await browser.execute(() => window.innerWidth)) === width);
      for (const name of ['reset', 'agentsFocus', 'splitEqual', 'editorFocus']) {
        await menu('Layout', `layout.${name}`);
        // Laid out once the grid has taken the layout's widths.
        await waitFor('the layout', () => browser.execute(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true))))));
        await shoot(`${width}x${height}-${name}`);
        for (const problem of await browser.execute(layoutProblems)) problems.push(`${width}x${height} ${name}: ${problem}`);
      }
    }
    await menu('Layout', 'layout.reset');
    assert.deepEqual(problems, []);
  });

  it('shows a grid console whose program ends at once as exited, with its output', async () => {
    // One page: a claude terminal in cell A, the rest empty.
    await browser.execute(() => {
      const cells = 'ABCDEFGHI'.split('').map((l) => ({ kind: 'empty', label: `Cell ${l}`, provider: 'claude', cwd: '' }));
      cells[0] = { kind: 'provider', label: 'Quick exit', provider: 'claude', cwd: '' };
      localStorage.setItem('zadoruza.multiGrid.pages.default', JSON.stringify([cells]));
      localStorage.setItem('zadoruza.multiGrid.enabled', '1');
    });
    await reload();
    const console = await waitFor('the console to end', () =>
      browser.execute(() => {
        const c = document.querySelector('[data-testid=grid-cell] [data-testid=console]');
        return c && c.dataset.state !== 'starting' && c.dataset.state !== 'running' ? { state: c.dataset.state, output: c.querySelector('[data-testid=console-output]').textContent } : null;
      }),
    );
    assert.equal(console.state, 'exited');
    assert.match(console.output, /fake claude: nothing to do/);
    // The grid's page bar in the 420 pixel column keeps each control on one line.
    assert.deepEqual(await browser.execute(layoutProblems), []);
    await click('[data-testid=grid-button]');
    await click('[data-testid=grid-disable]');
  });
});
