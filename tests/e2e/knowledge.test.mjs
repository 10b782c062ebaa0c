// End-to-end: workspace knowledge through the real window. The real velto-ide under Xvfb,
// driven through WebKitWebDriver, with a fake local runtime answering embeddings and a fake
// OpenAI-compatible provider streaming answers, both on 127.0.0.1.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startFakeProvider, kScriptedAnswer } from '../fakes/fake_openai_provider.mjs';
import { startFakeRuntime } from '../fakes/fake_embedding_runtime.mjs';
import { closeApp, inPage, invoke, openApp, privateHome, skipReason, waitFor } from './harness.mjs';

describe('workspace knowledge in the window', { skip: skipReason }, () => {
  let home;
  let driver;
  let browser;
  let provider;
  let runtime;
  let notes;
  let workspace;

  const $ = (selector) => browser.$(selector);
  const click = async (selector) => (await $(selector)).click();
  const textOf = (selector) => browser.execute((s) => document.querySelector(s)?.textContent ?? null, selector);

  // Collects the named event in the page, so the test sees what the window received.
  const collect = (event) =>
    inPage(
      browser,
      (event, done) => {
        window.__collected = window.__collected || {};
        window.__collected[event] = [];
        window.__VELTO__.listen(event, (e) => window.__collected[event].push(e.payload)).then(() => done(true));
      },
      event,
    );
  // The power-user view holds the agent rail and the setup strip with the workspace field.
  async function powerView() {
    const hasRail = () => browser.execute(() => !!document.querySelector('[data-testid=rail]'));
    if (!(await hasRail())) await click('[data-testid=power-toggle]');
    await waitFor('the agent rail', hasRail);
    if (!(await browser.execute(() => !!document.querySelector('[data-testid=workspace-field]')))) await click('.strip-toggle');
    await waitFor('the workspace field', () => browser.execute(() => !!document.querySelector('[data-testid=workspace-field]')));
  }
  const collected = (event) => browser.execute((event) => (window.__collected?.[event] ?? []).map((p) => JSON.stringify(p)), event).then((list) => list.map((p) => JSON.parse(p)));

  before(async () => {
    provider = await startFakeProvider();
    runtime = await startFakeRuntime();
    home = privateHome({
      ZADORUZA_OPENAI_URL: provider.chatUrl,
      OPENAI_API_KEY: 'sk-e2e-openai',
      LOCAL_INFERENCE_URL: runtime.url,
      TRELLOC_RAG_OFF: '1',
    });
    notes = join(home.root, 'notes');
    workspace = join(home.root, 'ws');
    mkdirSync(join(notes, 'fruit'), { recursive: true });
    writeFileSync(join(notes, 'fruit', 'apple.md'), '# Apples\nAn apple a day keeps the doctor away.\n');
    writeFileSync(join(notes, 'bread.md'), '# Bread\nFlour, water, salt.\n');
    mkdirSync(join(workspace, 'src'), { recursive: true });
    mkdirSync(join(workspace, 'node_modules', 'dep'), { recursive: true });
    writeFileSync(join(workspace, 'src', 'orchard.rs'), 'pub fn pick_apple() -> u32 { 1 }\n');
    writeFileSync(join(workspace, 'src', 'pantry.py'), 'def bake_bread():\n    return "loaf"\n');
    writeFileSync(join(workspace, 'README.md'), '# Orchard\nCounts pears.\n');
    writeFileSync(join(workspace, 'node_modules', 'dep', 'index.js'), 'module.exports = "apple";\n');
    home.env.HOLMVANE_SECONDVELTO_ROOT = notes;
    ({ driver, browser } = await openApp(home));
    await waitFor('the editor', () => browser.execute(() => document.body.dataset.editorReady === '1'));
  });

  after(async () => {
    await closeApp({ browser, driver, home });
    if (provider) await provider.close();
    if (runtime) await runtime.close();
  });

  it('indexes the notes at start-up and says so in the strip', async () => {
    const badge = await waitFor('the index badge', async () => {
      const text = await textOf('[data-testid=index-strip] .badge');
      return text === '2 chunks' ? text : null;
    });
    assert.equal(badge, '2 chunks');
    const status = await invoke(browser, 'secondvelto_status');
    assert.deepEqual(status.value, { indexed: true, chunks: 2, root: notes });
  });

  it('indexes the workspace from the strip, with its progress, and then retrieves its code', async () => {
    await collect('index-progress');
    await powerView();
    await (await $('[data-testid=workspace-field]')).setValue(workspace);
    const indexButton = await waitFor('the Index button', async () => {
      for (const button of await browser.$$('[data-testid=index-strip] button')) {
        if ((await button.getText()).includes('Index')) return button;
      }
      return null;
    });
    await indexButton.click();
    const result = await waitFor('the index result', async () => {
      const text = await browser.execute(() => document.querySelector('[data-testid=index-strip]')?.textContent ?? '');
      return text.includes('Workspace Indexed') || text.includes('⚠') ? text : null;
    });
    assert.match(result, /2 files · 2 chunks \(0 new, 2 cached\) \+ Workspace Indexed/);

    const progress = await collected('index-progress');
    // The note build, then the workspace build: every file before it is handled, then "done".
    const workspaceEvents = progress.filter((p) => p.message.startsWith(workspace) || (p.message === 'done' && p.total === 3));
    assert.deepEqual(
      workspaceEvents.map((p) => [p.done, p.total]),
      [
        [0, 3],
        [1, 3],
        [2, 3],
        [3, 3],
      ],
    );
    assert.deepEqual(Object.keys(progress[0]), ['done', 'total', 'message']);
    const files = workspaceEvents.slice(0, 3).map((p) => p.message.slice(workspace.length + 1)).sort();
    assert.deepEqual(files, ['README.md', 'src/orchard.rs', 'src/pantry.py']);

    const hits = await invoke(browser, 'retrieve_code', { query: 'which apple?', topK: 1, workspace });
    assert.ok(hits.ok, hits.error);
    assert.equal(hits.value.length, 1);
    assert.equal(hits.value[0].path, join(workspace, 'src', 'orchard.rs'));
    assert.equal(hits.value[0].score, 1);
    const refused = await invoke(browser, 'index_workspace', { path: '  ' });
    assert.deepEqual(refused, { ok: false, error: 'Not a folder: ' });
  });

  it('runs a chat that announces its notes with agent-context and sends them to the model', async () => {
    await collect('agent-context');
    await powerView();
    for (const card of await browser.$$('[data-testid^=agent-card-]')) {
      const id = (await card.getAttribute('data-testid')).slice('agent-card-'.length);
      const picked = (await card.getAttribute('data-picked')) === '1';
      if (picked !== (id === 'gpt')) await card.click();
    }
    await (await $('[data-testid=task-box]')).setValue('Which apple should I pick?');
    await waitFor('the Run button', async () => (await $('[data-testid=run-button]')).isEnabled());
    await click('[data-testid=run-button]');
    const iid = await waitFor('the run panel', () => browser.execute(() => document.querySelector('[data-testid=stream-panel]')?.dataset.iid ?? null));
    const state = await waitFor('the run to end', () =>
      browser.execute((iid) => {
        const panel = document.querySelector(`[data-testid=stream-panel][data-iid="${CSS.escape(iid)}"]`);
        const status = panel?.dataset.status;
        return status === 'done' || status === 'error' ? { status, text: panel.textContent } : null;
      }, iid),
    );
    assert.equal(state.status, 'done', state.text);
    assert.ok(state.text.includes(kScriptedAnswer.split('\n')[0]));

    const context = await collected('agent-context');
    assert.equal(context.length, 1);
    assert.equal(context[0].id, iid);
    // The interface's prompt around the task may hold other keywords: the apple note leads.
    const [best] = context[0].notes;
    assert.equal(best.path, join(notes, 'fruit', 'apple.md'));
    assert.equal(best.text, '# Apples\nAn apple a day keeps the doctor away.');
    assert.ok(best.score > 0.5, String(best.score));
    const strip = await waitFor('the notes strip', () => textOf(`[data-testid=stream-panel][data-iid="${iid}"] .strip-notes summary`));
    assert.match(strip, /SecondVelto notes attached/);

    const sent = provider.requests.at(-1).body.messages.at(-1).content;
    assert.ok(sent.startsWith('# Relevant SecondVelto Knowledge\n'), sent.slice(0, 200));
    assert.match(sent, /\[SecondVelto: fruit\/apple\.md\]  \(relevance \d\.\d\d\)\n# Apples/);
    assert.ok(sent.includes('\n# Task\n'));
    assert.ok(runtime.embedded.some((text) => text.includes('Which apple should I pick?')));
  });
});
