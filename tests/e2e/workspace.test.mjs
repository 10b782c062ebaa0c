// End-to-end: the workspace a person uses. The real velto-ide under Xvfb, driven through
// WebKitWebDriver, with a fake OpenAI-compatible provider on 127.0.0.1 streaming a scripted
// answer. Screenshots of each theme go to VELTO_E2E_SHOTS (or a temporary folder).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startFakeProvider, kScriptedAnswer } from '../fakes/fake_openai_provider.mjs';
import { closeApp, freePort, privateDisplay, generous, inPage, invoke, openApp, privateHome, skipReason, switchToMain, waitFor } from './harness.mjs';

const shots = process.env.VELTO_E2E_SHOTS || mkdtempSync(join(tmpdir(), 'velto-shots-'));

describe('the Velto IDE workspace', { skip: skipReason }, () => {
  let home;
  let driver;
  let browser;
  let provider;
  let sample;

  const $ = (selector) => browser.$(selector);
  const click = async (selector) => (await $(selector)).click();
  const panelIids = () => browser.execute(() => [...document.querySelectorAll('[data-testid=stream-panel]')].map((p) => p.dataset.iid));
  const panelState = (iid) =>
    browser.execute((iid) => {
      const panel = document.querySelector(`[data-testid=stream-panel][data-iid="${CSS.escape(iid)}"]`);
      return panel ? { status: panel.dataset.status, text: panel.querySelector('[data-testid=panel-body]')?.textContent ?? '' } : null;
    }, iid);
  const toastText = () => browser.execute(() => document.querySelector('[data-testid=toast]')?.textContent ?? '');
  const textOf = (selector) => browser.execute((s) => document.querySelector(s)?.textContent ?? null, selector);
  const shoot = (name) => browser.saveScreenshot(join(shots, `${name}.png`));

  async function pickOnly(...iids) {
    await waitFor('the agent rail', () => browser.execute(() => !!document.querySelector('[data-testid=rail]')));
    for (const card of await browser.$$('[data-testid^=agent-card-]')) {
      const id = (await card.getAttribute('data-testid')).slice('agent-card-'.length);
      const picked = (await card.getAttribute('data-picked')) === '1';
      if (picked !== iids.includes(id)) await card.click();
    }
  }

  async function typeTask(text) {
    const box = await $('[data-testid=task-box]');
    await box.setValue(text);
  }

  /** Runs the picked agents and returns the iids of the panels the run made. */
  async function run(task) {
    const before = await panelIids();
    await typeTask(task);
    await waitFor('the Run button', async () => (await $('[data-testid=run-button]')).isEnabled());
    await click('[data-testid=run-button]');
    return waitFor('new panels', async () => {
      const now = await panelIids();
      const made = now.filter((iid) => !before.includes(iid));
      return made.length > 0 ? made : null;
    });
  }

  const settled = (iid, statuses) =>
    waitFor(`panel ${iid} to reach ${statuses}`, async () => {
      const state = await panelState(iid);
      return state && statuses.includes(state.status) ? state : null;
    });

  /** Runs the picked agents, waits until the run has made `count` panels, and sees each of them done. */
  async function runToEnd(task, count) {
    const before = await panelIids();
    await run(task);
    const made = await waitFor(`${count} panels`, async () => {
      const iids = (await panelIids()).filter((iid) => !before.includes(iid));
      return iids.length === count ? iids : null;
    });
    for (const iid of made) assert.equal((await settled(iid, ['done', 'error'])).status, 'done');
    return made;
  }

  before(async () => {
    provider = await startFakeProvider();
    const unreachable = await freePort(); // nothing listens there
    home = privateHome({
      ZADORUZA_OPENAI_URL: provider.chatUrl,
      OPENAI_API_KEY: 'sk-e2e-openai',
      ZADORUZA_GROQ_URL: `http://127.0.0.1:${unreachable}/v1/chat/completions`,
      GROQ_API_KEY: 'gsk-e2e-groq',
    });
    mkdirSync(join(home.root, 'ws'));
    sample = join(home.root, 'ws', 'sample.py');
    writeFileSync(sample, 'def add(a, b):\n    return a + b\n');
    mkdirSync(shots, { recursive: true });
    ({ driver, browser } = await openApp(home));
    await waitFor('the editor', () => browser.execute(() => document.body.dataset.editorReady === '1'));
  });

  after(async () => {
    await closeApp({ browser, driver, home });
    if (provider) await provider.close();
  });

  it('shows the frame: menus, an editor with its language picker, the stream column and the status bar', async () => {
    for (const part of ['menubar', 'editor', 'stream-column', 'statusbar', 'task-box', 'index-strip']) {
      assert.ok(await (await $(`[data-testid=${part}]`)).isDisplayed(), part);
    }
    // Read as the page holds it: WebDriver reads no text from a box that cuts its overflow,
    // which the label does in a narrow column.
    assert.ok(await (await $('[data-testid=pane-label]')).isDisplayed());
    assert.equal(await textOf('[data-testid=pane-label]'), 'workspace · javascript');
    const languages = await browser.execute(() => document.querySelectorAll('[data-testid=language-picker] option').length);
    assert.ok(languages > 50, `${languages} languages`);
    assert.equal(await textOf('[data-testid=stream-title]'), 'Live agent streams (0 tabs)');
    // Commands of views not in this build answer with a clear text, and the page shows it.
    const badge = await browser.execute(() => document.querySelector('[data-testid=index-strip] .badge')?.textContent);
    assert.ok(badge && badge !== '…', badge);
    await shoot('01-start-dark-curated');
  });

  it('picks an agent, runs a task and streams the answer into its panel', async () => {
    await click('[data-testid=power-toggle]');
    await pickOnly('gpt');
    const [iid] = await run('Say hello');
    assert.match(iid, /^gpt-run-\d+$/);
    const state = await settled(iid, ['done', 'error']);
    assert.equal(state.status, 'done', state.text);
    assert.ok(state.text.includes(kScriptedAnswer.split('\n')[0]), state.text);
    assert.ok(state.text.includes(kScriptedAnswer.split('\n')[1]), `non-ASCII text arrives whole: ${state.text}`);
    assert.equal(await textOf('[data-testid=stream-title]'), 'Live agent streams (1 tab)');
    const sent = provider.requests.at(-1).body;
    assert.equal(sent.model, 'gpt-5.1');
    assert.ok(sent.messages.at(-1).content.includes('[TASK]\nSay hello'));
    assert.ok(sent.messages.at(-1).content.includes('[WORKSPACE CODE]'));
    // The run left its record, locally and in the core's durable store.
    const record = await waitFor('the artifact record', async () => {
      const local = await browser.execute(() => JSON.parse(localStorage.getItem('zadoruza.workPackageArtifactMirror.v1') || '[]'));
      return local.find((r) => r.packageId === `agent:${iid}`);
    });
    assert.equal(record.provenance.schema, 'zadoruza.fabric.provenance.v2');
    assert.equal(record.artifact.responseBytes, kScriptedAnswer.length);
    const durable = await waitFor('the durable mirror', async () => {
      const reply = await invoke(browser, 'work_package_artifact_mirrors_load');
      return reply.ok && reply.value.records.some((r) => r.id === record.id) ? reply : null;
    });
    assert.ok(durable.ok);
    await shoot('02-run-done');
  });

  it('inserts the longest code block of the answer into the editor', async () => {
    await click('[data-testid=stream-panel] .icon-btn.text');
    const lines = () => browser.execute(() => document.querySelector('[data-testid=editor] .view-lines').textContent.replace(/\u00a0/g, ' '));
    await waitFor('the inserted code', async () => (await lines()).includes('const answer = 42;'));
    assert.match(await toastText(), /^Inserted GPT's code into the editor\.$/);
  });

  it('copies, cuts and pastes with the Edit menu, and starts no clipboard write on a click or a key', async () => {
    await browser.execute(() => {
      window.__clipboardWrites = 0;
      const clipboard = navigator.clipboard;
      const write = clipboard.write;
      clipboard.write = function (...args) {
        window.__clipboardWrites += 1;
        return write.apply(this, args);
      };
    });
    const editorText = () => browser.execute(() => document.querySelector('[data-testid=editor] .view-lines').textContent.replace(/\u00a0/g, ' '));
    const edit = async (action) => {
      await click('[data-menu="Edit"]');
      await click(`[data-action="edit.${action}"]`);
    };
    const box = await $('[data-testid=task-box]');
    const pasteIntoBox = async () => {
      await box.clearValue();
      await box.click();
      await browser.keys(['Control', 'v']);
    };
    await click('[data-testid=editor] .view-lines');
    await browser.keys(['Control', 'a']);
    await edit('copy');
    await pasteIntoBox();
    await waitFor('the copied editor text', async () => (await box.getValue()).includes('const answer = 42;'));
    await click('[data-testid=editor] .view-lines');
    await browser.keys(['Control', 'a']);
    await edit('cut');
    await waitFor('the editor emptied', async () => !(await editorText()).includes('const answer = 42;'));
    await edit('paste');
    await waitFor('the cut text pasted back', async () => (await editorText()).includes('const answer = 42;'));
    await pasteIntoBox();
    await waitFor('the cut text', async () => (await box.getValue()).includes('const answer = 42;'));
    // Each such write was a synchronous round trip to the window's clipboard.
    assert.equal(await browser.execute(() => window.__clipboardWrites), 0);
    await box.clearValue();
  });

  it('opens a file in the editor through the core', async (t) => {
    const probe = await invoke(browser, 'read_text_file', { path: sample });
    if (!probe.ok && probe.error === 'command read_text_file is not available in this build') {
      t.skip('the core of this build has no read_text_file yet');
      return;
    }
    const closeDialog = () => browser.execute(() => document.querySelector('.overlay')?.click());
    const openPath = async (path) => {
      await click('[data-menu=File]');
      await click('[data-action="file.open"]');
      await (await $('[data-testid=open-path]')).setValue(path);
      await click('[data-testid=open-confirm]');
    };
    try {
      await openPath(sample);
      await waitFor('the file in the editor', async () => (await textOf('[data-testid=pane-label]')) === 'workspace · python · sample.py');
      assert.equal(await browser.execute(() => document.querySelector('[data-testid=language-picker]').value), 'python');
      // Monaco paints the new model on its next frame, after the label has changed.
      const editorText = () => browser.execute(() => document.querySelector('[data-testid=editor] .view-lines').textContent.replace(/\u00a0/g, ' '));
      await waitFor('the file text in the editor', async () => (await editorText()).includes('def add(a, b):'));
      // A file that is not there: a clear message, and the dialog stays usable.
      await openPath(join(home.root, 'ws', 'missing.txt'));
      const problem = await waitFor('the error line', () => textOf('[data-testid=open-error]'));
      assert.match(problem, /^Couldn't read missing\.txt as text: /);
    } finally {
      await closeDialog();
    }
  });

  it('shows a long streamed answer whole and in order, and keeps its panel at the end', async () => {
    const [iid] = await run('[bench:3000] a long answer');
    assert.equal((await settled(iid, ['done', 'error'])).status, 'done');
    const expected = Array.from({ length: 3000 }, (_, n) => `t${n % 10} `).join('');
    const shown = await browser.execute((iid) => {
      const panel = document.querySelector(`[data-testid=stream-panel][data-iid="${CSS.escape(iid)}"]`);
      return panel.querySelector('.turn-assistant .turn-text').textContent;
    }, iid);
    // Long text is shown as blocks that keep every character; the run reports "done" only once
    // all of it is shown. The answer follows the run's notice that the notes folder is missing.
    assert.ok(shown.endsWith(expected) && shown.length - expected.length < 200, shown.slice(0, 300));
    // The panel followed its text to the end.
    const columnAt = await browser.execute(() => document.querySelector('.panels').scrollTop);
    await browser.execute((iid) => document.querySelector(`[data-testid=stream-panel][data-iid="${CSS.escape(iid)}"]`).scrollIntoView(), iid);
    await waitFor('the panel at its end', () =>
      browser.execute((iid) => {
        const body = document.querySelector(`[data-testid=stream-panel][data-iid="${CSS.escape(iid)}"] [data-testid=panel-body]`);
        return body.scrollHeight > body.clientHeight && body.scrollTop + body.clientHeight >= body.scrollHeight - 2;
      }, iid),
    );
    // The full body keeps the height it has anyway, so what streams into it lays out nothing
    // around it; the hold is let go when the column of panels changes size.
    const bodyOf = `[data-testid=stream-panel][data-iid="${iid}"] [data-testid=panel-body]`;
    const hold = await browser.execute((selector) => {
      const body = document.querySelector(selector);
      const held = { held: body.classList.contains('held'), height: body.offsetHeight };
      const style = body.style.height;
      body.classList.remove('held');
      body.style.height = '';
      const natural = body.offsetHeight;
      body.style.height = style;
      body.classList.add('held');
      return { ...held, natural };
    }, bodyOf);
    assert.deepEqual(hold, { held: true, height: hold.natural, natural: hold.natural });
    await browser.execute(() => (document.querySelector('.panels').style.paddingRight = '40px'));
    await waitFor('the hold let go', () =>
      browser.execute((selector) => {
        const body = document.querySelector(selector);
        return !body.classList.contains('held') && body.style.height === '';
      }, bodyOf),
    );
    await browser.execute(() => (document.querySelector('.panels').style.paddingRight = ''));
    await browser.execute((top) => (document.querySelector('.panels').scrollTop = top), columnAt);
  });

  it('keeps a panel no taller than the column, following the column as it changes size', async () => {
    const [iid] = await run('[bench:800] a tall panel');
    assert.equal((await settled(iid, ['done', 'error'])).status, 'done');
    // Read once the page has drawn a frame at the new size, as a user sees it.
    const sizes = (columnHeight) =>
      inPage(
        browser,
        (iid, columnHeight, done) => {
          const column = document.querySelector('.panels');
          const panel = document.querySelector(`[data-testid=stream-panel][data-iid="${CSS.escape(iid)}"]`);
          column.style.flex = `0 0 ${columnHeight}px`;
          // The panel, the column's last, in view: one at rest far from the view has no box.
          column.scrollTop = column.scrollHeight;
          const measure = (framesLeft) =>
            requestAnimationFrame(() =>
              setTimeout(() => {
                if (panel.getClientRects().length === 0 && framesLeft > 0) return measure(framesLeft - 1);
                const padding = parseFloat(getComputedStyle(column).paddingTop) + parseFloat(getComputedStyle(column).paddingBottom);
                done({ room: column.clientHeight - padding, panel: panel.offsetHeight, limit: getComputedStyle(panel).maxHeight });
              }),
            );
          measure(30);
        },
        iid,
        columnHeight,
      );
    try {
      // The limit is the column's own height as a length: a percentage made every panel lay
      // out again with the column, and so did a size container, whatever in it changed.
      for (const columnHeight of [260, 420]) {
        const { room, panel, limit } = await sizes(columnHeight);
        assert.equal(limit, `${room}px`, `column of ${columnHeight}px`);
        assert.ok(panel <= room && panel > room - 40, `a ${panel}px panel in ${room}px of column`);
      }
    } finally {
      await browser.execute(() => (document.querySelector('.panels').style.flex = ''));
    }
  });

  it('brings a panel that streamed out of view to its end when it comes back into view', async () => {
    const [iid] = await run('[bench:1500@300] out of view');
    const panelOf = `[data-testid=stream-panel][data-iid="${iid}"]`;
    const bodyOf = `${panelOf} [data-testid=panel-body]`;
    await waitFor('the body held', () => browser.execute((selector) => document.querySelector(selector).classList.contains('held'), bodyOf));
    // The panel is pushed far below the column's view while the rest of its answer streams.
    await browser.execute((selector) => {
      document.querySelector(selector).style.marginTop = '6000px';
      document.querySelector('.panels').scrollTop = 0;
    }, panelOf);
    // Out of view, a streaming panel is still laid out (only its held body is not); once its
    // run has ended it has no box at all, and the column keeps its room.
    const layout = () =>
      browser.execute((selector) => {
        const panel = document.querySelector(selector);
        return { boxed: panel.getClientRects().length > 0, room: document.querySelector('.panels').scrollHeight };
      }, panelOf);
    const streaming = await layout();
    assert.equal(streaming.boxed, true);
    assert.equal((await settled(iid, ['done', 'error'])).status, 'done');
    const resting = await waitFor('the panel at rest shelved', async () => {
      const now = await layout();
      return now.boxed ? null : now;
    });
    assert.ok(Math.abs(resting.room - streaming.room) <= 1, `${resting.room}px of column, ${streaming.room}px before`);
    // Scrolled to, it is shown again and brought to its end.
    await browser.execute(() => {
      const column = document.querySelector('.panels');
      column.scrollTop = column.scrollHeight;
    });
    await waitFor('the panel shown at its end', () =>
      browser.execute((selector) => {
        const body = document.querySelector(selector);
        return body.getClientRects().length > 0 && body.scrollHeight > body.clientHeight && body.scrollTop + body.clientHeight >= body.scrollHeight - 2;
      }, bodyOf),
    );
    await browser.execute((selector) => (document.querySelector(selector).style.marginTop = ''), panelOf);
    const expected = Array.from({ length: 1500 }, (_, n) => `t${n % 10} `).join('');
    const shown = await browser.execute((selector) => document.querySelector(selector).textContent, `${panelOf} .turn-assistant .turn-text`);
    assert.ok(shown.endsWith(expected), shown.slice(-300));
  });

  it('shows no streamed text until a Run has drawn all its panels, then all its tabs at once', async () => {
    // A Run draws its panels one a frame, then its tabs together; text laid out in those
    // frames, or a tab added with each panel, made them hold the page.
    const gpt = await $('[data-testid=agent-card-gpt]');
    for (let n = 0; n < 4; n += 1) await (await gpt.$('button[title="Add a copy"]')).click();
    await browser.execute(() => {
      const before = new Set([...document.querySelectorAll('[data-testid=stream-panel]')].map((p) => p.dataset.iid));
      const tabsBefore = new Set([...document.querySelectorAll('[data-testid=stream-tab]')].map((t) => t.dataset.iid));
      const seen = (window.__runSeen = { panelsWhenTextShown: null, tabsWhenTextShown: null, tabSteps: [], panelsAtFirstTab: null });
      const observer = new MutationObserver(() => {
        const made = [...document.querySelectorAll('[data-testid=stream-panel]')].filter((p) => !before.has(p.dataset.iid));
        const tabs = [...document.querySelectorAll('[data-testid=stream-tab]')].filter((t) => !tabsBefore.has(t.dataset.iid)).length;
        if (tabs !== (seen.tabSteps.at(-1) ?? 0)) {
          if (seen.tabSteps.length === 0) seen.panelsAtFirstTab = made.length;
          seen.tabSteps.push(tabs);
        }
        if (!made.some((p) => p.querySelector('.turn-assistant .turn-text')?.textContent)) return;
        seen.panelsWhenTextShown = made.length;
        seen.tabsWhenTextShown = tabs;
        observer.disconnect();
      });
      observer.observe(document.querySelector('.stream-column'), { subtree: true, childList: true, characterData: true });
    });
    const made = await runToEnd('[bench:400] five at once', 5);
    const seen = await browser.execute(() => window.__runSeen);
    assert.deepEqual(seen, { panelsWhenTextShown: 5, tabsWhenTextShown: 5, tabSteps: [5], panelsAtFirstTab: 5 });
    const active = await browser.execute(() => document.querySelector('[data-testid=stream-tab].active')?.dataset.iid);
    assert.equal(active, made.at(-1), 'the Run\'s last tab is the active one');
    await pickOnly('gpt');
  });

  it('keeps panels at rest far from the view out of the page, and scrolls as if they were there', async () => {
    const gpt = await $('[data-testid=agent-card-gpt]');
    for (let n = 0; n < 4; n += 1) await (await gpt.$('button[title="Add a copy"]')).click();
    for (const tokens of [900, 1200]) await runToEnd(`[bench:${tokens}] tall answers`, 5);
    await pickOnly('gpt');
    // Scrolled through from top to end and back, a frame at each step: whatever is in view has
    // a box, panels more than two screens away have none, the column's length never changes,
    // and each panel is always where it is with every panel laid out.
    const walk = await inPage(browser, (done) => {
      const column = document.querySelector('.panels');
      const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const origin = () => column.getBoundingClientRect().top + column.clientTop - column.scrollTop;
      const places = () => {
        const o = origin();
        const out = {};
        for (const p of column.querySelectorAll('[data-testid=stream-panel]')) {
          const r = p.getBoundingClientRect();
          out[p.dataset.iid] = p.getClientRects().length ? { top: r.top - o, bottom: r.bottom - o } : null;
        }
        return out;
      };
      (async () => {
        const faults = [];
        const seen = {};
        const lengths = new Set();
        let farAway = 0;
        const view = column.clientHeight;
        const ends = [0, column.scrollHeight - view];
        const steps = [];
        for (let y = 0; y < ends[1]; y += view * 0.7) steps.push(y);
        for (const y of [...steps, ends[1], ...steps.reverse()]) {
          column.scrollTop = y;
          await frames();
          lengths.add(column.scrollHeight);
          const at = column.scrollTop;
          for (const [iid, place] of Object.entries(places())) {
            if (!place) continue;
            if (place.bottom < at - 2 * view || place.top > at + 3 * view) faults.push(`${iid} boxed far from the view at ${at}`);
            if (iid in seen && Math.abs(seen[iid] - place.top) > 1) faults.push(`${iid} at ${place.top}, before at ${seen[iid]}`);
            seen[iid] = place.top;
          }
          const shelved = column.querySelectorAll('[data-testid=stream-panel][data-shelved]');
          farAway = Math.max(farAway, shelved.length);
          for (const p of column.querySelectorAll('[data-testid=stream-panel]')) {
            const r = p.getBoundingClientRect();
            const inView = p.getClientRects().length && r.bottom > column.getBoundingClientRect().top && r.top < column.getBoundingClientRect().bottom;
            if (p.hasAttribute('data-shelved') && inView) faults.push(`${p.dataset.iid} shelved in view`);
          }
        }
        // Every panel laid out, as without shelving.
        const shelvedLength = column.scrollHeight;
        for (const el of column.children) {
          el.removeAttribute('data-shelved');
          el.style.removeProperty('--shelved-above');
        }
        const natural = places();
        for (const [iid, top] of Object.entries(seen)) if (Math.abs(natural[iid].top - top) > 1) faults.push(`${iid} at ${top}, laid out at ${natural[iid].top}`);
        done({ faults, lengths: [...lengths], natural: column.scrollHeight, shelvedLength, farAway, panels: Object.keys(natural).length, seen: Object.keys(seen).length });
      })();
    });
    assert.deepEqual(walk.faults, []);
    assert.equal(walk.lengths.length, 1, `column lengths ${walk.lengths}`);
    assert.ok(Math.abs(walk.shelvedLength - walk.natural) <= 1, `${walk.shelvedLength}px shelved, ${walk.natural}px laid out`);
    assert.ok(walk.farAway >= 4, `${walk.farAway} panels shelved at most`);
    assert.equal(walk.seen, walk.panels);
    // A tab whose panel is shelved brings it into view, whole.
    const far = await waitFor('a shelved panel', () =>
      browser.execute(() => {
        const column = document.querySelector('.panels');
        column.scrollTop = column.scrollHeight;
        return document.querySelector('[data-testid=stream-panel][data-shelved]')?.dataset.iid ?? null;
      }),
    );
    await browser.execute((iid) => document.querySelector(`[data-testid=stream-tab][data-iid="${CSS.escape(iid)}"]`).click(), far);
    await waitFor('the panel in view', () =>
      browser.execute((iid) => {
        const column = document.querySelector('.panels').getBoundingClientRect();
        const panel = document.querySelector(`[data-testid=stream-panel][data-iid="${CSS.escape(iid)}"]`).getBoundingClientRect();
        return panel.height > 0 && panel.top >= column.top - 1 && panel.bottom <= column.bottom + 1;
      }, far),
    );
    // The panel losing the active tab keeps its shelf when it is far from the view: only its
    // border changes, so it is not given a box, not even for a frame.
    const handOver = await inPage(
      browser,
      (iid, done) => {
        const column = document.querySelector('.panels');
        const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        const old = document.querySelector(`[data-testid=stream-panel][data-iid="${CSS.escape(iid)}"]`);
        (async () => {
          const place = old.getBoundingClientRect().top - column.getBoundingClientRect().top + column.scrollTop;
          column.scrollTop = place > column.scrollHeight / 2 ? 0 : column.scrollHeight;
          for (let n = 0; n < 30 && !old.hasAttribute('data-shelved'); n += 1) await frames();
          // The shelved panel farthest from it, so that it stays far from the view.
          const all = [...column.querySelectorAll('[data-testid=stream-panel]')];
          const apart = (p) => Math.abs(all.indexOf(p) - all.indexOf(old));
          const next = all.filter((p) => p !== old && p.hasAttribute('data-shelved')).sort((a, b) => apart(b) - apart(a))[0];
          let boxed = 0;
          new MutationObserver(() => old.hasAttribute('data-shelved') || (boxed += 1)).observe(old, { attributeFilter: ['data-shelved'] });
          document.querySelector(`[data-testid=stream-tab][data-iid="${CSS.escape(next.dataset.iid)}"]`).click();
          await frames();
          await frames();
          done({ next: next.dataset.iid, boxed, shelved: old.hasAttribute('data-shelved'), old: old.className, nextShown: next.getClientRects().length > 0 && next.classList.contains('active') });
        })();
      },
      far,
    );
    const { next, ...seen } = handOver;
    assert.deepEqual(seen, { boxed: 0, shelved: true, old: 'stream-panel resting', nextShown: true });
    // A panel holding the focus (a reply being typed) keeps its box, however far the column
    // scrolls from it.
    const focused = await inPage(
      browser,
      (iid, done) => {
        const column = document.querySelector('.panels');
        const panel = document.querySelector(`[data-testid=stream-panel][data-iid="${CSS.escape(iid)}"]`);
        const reply = panel.querySelector('textarea');
        const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        (async () => {
          reply.focus();
          await frames(); // focusing brings the box into view first
          const top = column.scrollTop;
          column.scrollTop = top > column.scrollHeight / 2 ? 0 : column.scrollHeight;
          await frames();
          const seen = { boxed: panel.getClientRects().length > 0, focused: document.activeElement === reply, screens: Math.abs(column.scrollTop - top) / column.clientHeight };
          reply.blur();
          done(seen);
        })();
      },
      next,
    );
    assert.ok(focused.boxed && focused.focused && focused.screens > 2, JSON.stringify(focused));
    // Narrower, panels are taller than when they were shelved: scrolled up from the end, those
    // shown again above the view leave what is in view where it was.
    const moves = await inPage(browser, (done) => {
      const column = document.querySelector('.panels');
      const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      (async () => {
        column.style.paddingRight = `${column.clientWidth / 2}px`;
        await frames();
        column.scrollTop = column.scrollHeight;
        await frames();
        const found = [];
        while (column.scrollTop > 0) {
          column.scrollTop -= column.clientHeight * 0.7;
          const viewTop = column.getBoundingClientRect().top;
          const anchor = [...column.querySelectorAll('[data-testid=stream-panel]')].find((p) => p.getClientRects().length && p.getBoundingClientRect().bottom > viewTop + 10);
          const before = anchor.getBoundingClientRect().top;
          await frames();
          const after = anchor.getBoundingClientRect().top;
          if (Math.abs(after - before) > 1) found.push(`${anchor.dataset.iid} moved ${before} → ${after}`);
        }
        column.style.paddingRight = '';
        done(found);
      })();
    });
    assert.deepEqual(moves, []);
  });

  it('stops a second run mid-stream and marks it aborted', async () => {
    const [iid] = await run('[slow] count for me');
    await waitFor('tokens in the slow panel', async () => ((await panelState(iid))?.text ?? '').includes('tick 2'));
    await click(`[data-testid=stream-panel][data-iid="${iid}"] [data-testid=panel-stop]`);
    const state = await settled(iid, ['aborted', 'done', 'error']);
    assert.equal(state.status, 'aborted');
    await shoot('03-aborted');
  });

  it('pops a stream out and the seed arrives in the new window, which runs on its own', async () => {
    await switchToMain(browser);
    const [first] = await panelIids();
    const main = await browser.getWindowHandle();
    const before = await browser.getWindowHandles();
    // The first panel is at rest far up the column: it is drawn once the column comes near it,
    // as for a user who scrolls there.
    const popout = `[data-testid=stream-panel][data-iid="${first}"] [data-testid=panel-popout]`;
    await browser.execute(() => (document.querySelector('.panels').scrollTop = 0));
    await waitFor('the first panel drawn', () => browser.execute((selector) => document.querySelector(selector).checkVisibility(), popout));
    await browser.execute((selector) => document.querySelector(selector).scrollIntoView({ block: 'nearest' }), popout);
    await click(popout);
    const handles = await waitFor('the pop-out window', async () => {
      const all = await browser.getWindowHandles();
      return all.length > before.length ? all : null;
    });
    await browser.switchToWindow(handles.find((h) => !before.includes(h)));
    await waitFor('the seed', async () => (await browser.execute(() => document.querySelector('[data-testid=popout-body]')?.textContent ?? '')).includes('Hello from the fake provider'));
    assert.match(await browser.getTitle(), /^ZadorUZA - GPT \(Run /);
    const reply = await $('[data-testid=popout-reply]');
    assert.equal(await reply.isEnabled(), true);
    await reply.setValue('Once more');
    await browser.keys('Enter');
    await waitFor('the pop-out run', async () => /^done/.test(await textOf('[data-testid=popout-status]')));
    const sent = provider.requests.at(-1).body;
    assert.equal(sent.messages.at(-1).content, 'Once more');
    assert.ok(sent.messages.some((m) => m.role === 'assistant' && m.content.includes('Hello from the fake provider')), 'history carried over');
    await shoot('04-popout');
    await browser.closeWindow();
    await browser.switchToWindow(main);
  });

  it('opens a detached pop-out when its panel no longer exists', async () => {
    await switchToMain(browser);
    const before = await browser.getWindowHandles();
    const opened = await invoke(browser, 'plugin:webview|create_webview_window', {
      options: { label: 'popout-ghost-run-1-1', url: 'popout.html?id=ghost-run-1&name=Ghost', title: 'ZadorUZA - Ghost', width: 720, height: 820 },
    });
    assert.equal(opened.ok, true, opened.error);
    const handles = await waitFor('the ghost window', async () => {
      const all = await browser.getWindowHandles();
      return all.length > before.length ? all : null;
    });
    await browser.switchToWindow(handles.find((h) => !before.includes(h)));
    const reply = await $('[data-testid=popout-reply]');
    await waitFor('the detached note', async () => (await reply.getAttribute('placeholder')) === 'Stream detached — re-run this agent to chat again.');
    assert.equal(await reply.isEnabled(), false);
    await browser.closeWindow();
    await switchToMain(browser);
  });

  it('shows a failing run and an unreachable provider as errors, and keeps working', async () => {
    const [failed] = await run('[fail] please');
    const state = await settled(failed, ['error', 'done']);
    assert.equal(state.status, 'error');
    assert.match(state.text, /⚠ .*scripted failure/);
    await pickOnly('groq');
    const [unreachable] = await run('hello groq');
    const down = await settled(unreachable, ['error', 'done']);
    assert.equal(down.status, 'error');
    assert.match(down.text, /⚠ Cannot reach Groq/);
    await pickOnly('gpt');
    const [again] = await run('Say hello again');
    assert.equal((await settled(again, ['done', 'error'])).status, 'done');
    await shoot('05-errors');
  });

  // Tabs and panels are drawn again only when their own tab changes, so each change must
  // reach the one it belongs to and no other.
  it('selects, collapses and pins one tab and its panel, leaving the others as they were', async () => {
    await switchToMain(browser);
    const [first, second] = await browser.execute(() => [...document.querySelectorAll('[data-testid=stream-tab]')].map((t) => t.dataset.iid));
    assert.ok(second, 'two runs have tabs by now');
    const tab = (iid) => `[data-testid=stream-tab][data-iid="${iid}"]`;
    const looks = () =>
      browser.execute(
        (ids) =>
          ids.map((iid) => {
            const t = document.querySelector(`[data-testid=stream-tab][data-iid="${CSS.escape(iid)}"]`);
            const p = document.querySelector(`[data-testid=stream-panel][data-iid="${CSS.escape(iid)}"]`);
            return [t.classList.contains('active'), p.classList.contains('active'), !!p.querySelector('[data-testid=panel-body]'), t.classList.contains('pinned'), t.querySelector('.tab-btn').title];
          }),
        [first, second],
      );
    // In the page: the tab row may be scrolled so that a tab is out of the pointer's reach.
    const press = (selector, type = 'click') =>
      browser.execute((s, t) => document.querySelector(s).dispatchEvent(new MouseEvent(t, { bubbles: true, cancelable: true, clientX: 20, clientY: 20 })), selector, type);
    const fromMenu = async (iid, label) => {
      await press(tab(iid), 'contextmenu');
      await browser.execute((l) => [...document.querySelectorAll('.context-menu .menu-item')].find((b) => b.textContent === l).click(), label);
    };
    const expectLooks = async (expected) => {
      let seen;
      const same = async () => ((seen = await looks()), JSON.stringify(seen) === JSON.stringify(expected));
      await waitFor('the tabs and panels to show the change', same).catch(() => assert.deepEqual(seen, expected));
    };
    await press(tab(second));
    await expectLooks([
      [false, false, true, false, 'Pin'],
      [true, true, true, false, 'Pin'],
    ]);
    await press(tab(first));
    await fromMenu(first, 'Collapse Tab');
    await press(`${tab(first)} .tab-btn[title=Pin]`);
    await expectLooks([
      [true, true, false, true, 'Unpin'],
      [false, false, true, false, 'Pin'],
    ]);
    await fromMenu(first, 'Expand Tab');
    await fromMenu(first, 'Unpin Tab');
    await expectLooks([
      [true, true, true, false, 'Pin'],
      [false, false, true, false, 'Pin'],
    ]);
  });

  it('shows each tab whole in a row one tab high, wherever the row is scrolled, pinned or not', async () => {
    await switchToMain(browser);
    // Every tab brought into view in turn: no part of it or of its buttons is cut off (beyond
    // the part of a pixel a whole-pixel scroll leaves), and the row never scrolls up and down.
    const cutOff = () =>
      browser.execute(() => {
        const row = document.querySelector('.tab-row');
        const cut = [];
        if (row.scrollHeight > row.clientHeight) cut.push(`row scrolls: ${row.scrollHeight} > ${row.clientHeight}`);
        for (const tab of row.querySelectorAll('[data-testid=stream-tab]')) {
          tab.scrollIntoView({ block: 'nearest', inline: 'nearest' });
          const r = row.getBoundingClientRect();
          const view = { top: r.top + row.clientTop, left: r.left + row.clientLeft };
          Object.assign(view, { bottom: view.top + row.clientHeight, right: view.left + row.clientWidth });
          for (const part of [tab, ...tab.children]) {
            const b = part.getBoundingClientRect();
            const inside = b.width > 0 && b.height > 0 && b.top >= view.top && b.bottom <= view.bottom && b.left > view.left - 1 && b.right < view.right + 1;
            if (!inside) cut.push(`${tab.dataset.iid} ${part.className}: ${[b.left, b.top, b.right, b.bottom].map(Math.round)}`);
          }
        }
        return { cut, overflows: row.scrollWidth > row.clientWidth };
      });
    const pin = (title) =>
      browser.execute((t) => {
        document.querySelector(`[data-testid=stream-tab]:first-child .tab-btn[title=${t}]`).click();
      }, title);
    const pinned = (yes) =>
      waitFor('the first tab to change', () => browser.execute((y) => document.querySelector('[data-testid=stream-tab]').classList.contains('pinned') === y, yes));
    assert.deepEqual(await cutOff(), { cut: [], overflows: true });
    await pin('Pin');
    await pinned(true);
    assert.deepEqual(await cutOff(), { cut: [], overflows: true });
    await pin('Unpin');
    await pinned(false);
  });

  it('finds tabs, layout, view and theme as they were after a reload', async () => {
    await switchToMain(browser);
    // Drag the right splitter far to the left: the stream column stops at 800 pixels.
    const splitter = await $('[data-testid=splitter-right]');
    await browser
      .action('pointer')
      .move({ origin: splitter })
      .down()
      .move({ origin: 'viewport', x: 2, y: 300, duration: 50 })
      .up()
      .perform();
    await click('[data-menu=File]');
    await click('[data-action="file.settings"]');
    await click('[data-tab=appearance]');
    await click('[data-theme-id=nord]');
    await browser.keys('Escape');
    await browser.execute(() => document.querySelector('.overlay')?.click());
    const tabsBefore = await browser.execute(() => [...document.querySelectorAll('[data-testid=stream-tab]')].map((t) => t.dataset.iid));
    const stored = await browser.execute(() => localStorage.getItem('zadoruza.layout.dashboard'));
    assert.equal(stored, '800');
    await browser.refresh();
    await waitFor('the page again', () => browser.execute(() => document.body.dataset.editorReady === '1'));
    const tabsAfter = await browser.execute(() => [...document.querySelectorAll('[data-testid=stream-tab]')].map((t) => t.dataset.iid));
    assert.deepEqual(tabsAfter, tabsBefore);
    const restored = await browser.execute(() => ({
      columns: document.querySelector('[data-testid=grid]').style.gridTemplateColumns,
      rail: !!document.querySelector('[data-testid=rail]'),
      theme: document.documentElement.dataset.theme,
      panel: document.querySelector('[data-testid=stream-panel]')?.dataset.status,
    }));
    assert.ok(restored.columns.endsWith('800px'), restored.columns);
    assert.equal(restored.rail, true);
    assert.equal(restored.theme, 'nord');
    assert.equal(restored.panel, 'idle', 'a restored tab comes back with an empty panel');
  });

  it('looks finished in every theme', async () => {
    await browser.execute(() => document.querySelector('[data-testid=stream-tab]').click());
    for (const theme of ['dark', 'light', 'high-contrast', 'midnight-blue', 'nord']) {
      await click('[data-menu=File]');
      await click('[data-action="file.settings"]');
      await click('[data-tab=appearance]');
      await click(`[data-theme-id=${theme}]`);
      await browser.execute(() => document.querySelector('.overlay')?.click());
      await browser.pause(300);
      assert.equal(await browser.execute(() => document.documentElement.dataset.theme), theme);
      await shoot(`10-theme-${theme}`);
    }
  });

  it('reports a corrupted stored value and starts clean', async () => {
    await browser.execute(() => {
      localStorage.setItem('zadoruza.tabs', '[{"iid": 7');
      localStorage.setItem('zadoruza.theme.v1', '{"baseId":"nope"}');
      localStorage.setItem('zadoruza.layout.sidebar', 'wide');
    });
    // The warning shows for a few seconds from the moment the page starts, which on a busy
    // machine can end before the editor is ready: look for it at once.
    await browser.execute(() => setTimeout(() => location.reload(), 0));
    const message = await waitFor('the warning', async () => {
      const text = await toastText();
      return /unreadable and were reset/.test(text) && text;
    });
    assert.match(message, /unreadable and were reset: .*zadoruza\.tabs/);
    await waitFor('the page again', () => browser.execute(() => document.body.dataset.editorReady === '1'));
    assert.equal(await textOf('[data-testid=stream-title]'), 'Live agent streams (0 tabs)');
    assert.equal(await browser.execute(() => document.documentElement.dataset.theme), 'dark');
    await pickOnly('gpt');
    const [iid] = await run('Say hello');
    assert.equal((await settled(iid, ['done', 'error'])).status, 'done');
  });
});

describe('a launch that opens the local chat', { skip: skipReason }, () => {
  let app;

  before(async () => {
    const screen = await privateDisplay();
    const home = privateHome({ DISPLAY: screen.display });
    app = { home, screen, ...(await openApp(home, ['--open-local-chat'])) };
  });

  after(async () => {
    await closeApp(app);
    app?.screen.stop();
  });

  it('greets in a Quarnex panel with the agents-focus layout', async () => {
    const { browser } = app;
    const panel = await waitFor('the greeting panel', () =>
      browser.execute(() => {
        const p = document.querySelector('[data-testid=stream-panel]');
        return p ? { iid: p.dataset.iid, status: p.dataset.status, text: p.querySelector('[data-testid=panel-body]').textContent } : null;
      }),
    );
    assert.match(panel.iid, /^quarnex-hello-\d+$/);
    assert.equal(panel.status, 'ready');
    assert.match(panel.text, /Hello — Quarnex local is online\. \(Air-gap lane; not Antigravity\.\)/);
    const stored = await browser.execute(() => [localStorage.getItem('zadoruza.activeModelId'), localStorage.getItem('zadoruza.lane'), localStorage.getItem('zadoruza.layout.sidebar')]);
    assert.deepEqual(stored, ['quarnex-word:latest', 'local', '200']);
  });
});
