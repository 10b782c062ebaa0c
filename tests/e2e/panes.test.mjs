// End-to-end: terminal panes, the command-line assistants' chat panes, Settings with provider
// keys, the file chooser and isolated run workspaces. The real velto-ide under Xvfb through
// WebKitWebDriver; fake `claude` and `agy` scripts first on PATH print session JSON lines, a
// fake OpenAI-compatible provider on 127.0.0.1 answers runs, git is the machine's own.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startFakeProvider } from '../fakes/fake_openai_provider.mjs';
import { closeApp, inPage, invoke, openApp, privateHome, skipReason, waitFor } from './harness.mjs';

const kKey = 'sk-e2e-saved-in-settings-7f3a';

// Prints what the real assistants print in stream-JSON mode; "garbage" in the prompt adds
// lines that are not JSON, a line that is not UTF-8 and a JSON fragment.
const kFakeAssistant = `#!/bin/bash
printf '%s\\n' "$@" > "$FAKE_CLI_LOG.$(basename "$0")"
if [ $# -eq 0 ]; then echo "fake $(basename "$0"): no prompt, nothing to do"; exit 0; fi
prompt="\${@: -1}"
echo '{"type":"system","subtype":"init","model":"fake-opus","apiKeySource":"none"}'
case "$prompt" in *garbage*)
  echo 'not json <b>bold</b>'
  printf '\\xff\\xfe broken\\n'
  echo '{"type":'
  ;;
esac
echo '{"type":"assistant","message":{"content":[{"type":"text","text":"Writing hello.txt for you."},{"type":"tool_use","id":"tu_1","name":"Write","input":{"file_path":"/tmp/hello.txt"}}]}}'
echo '{"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"tu_1","is_error":false}]}}'
echo "a warning on stderr" >&2
echo '{"type":"result","subtype":"success","is_error":false,"result":"Writing hello.txt for you.","num_turns":1,"duration_ms":1234,"total_cost_usd":0.0123}'
`;

function xdotool(display, ...args) {
  return execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: display }, timeout: 30_000 }).toString();
}

describe('terminal and chat panes, Settings, choosers and run workspaces', { skip: skipReason }, () => {
  let home;
  let app = {};
  let provider;
  let repo;
  let bin;
  const browser = () => app.browser;
  const $ = (selector) => browser().$(selector);
  const click = async (selector) => (await $(selector)).click();
  const exec = (fn, ...args) => browser().execute(fn, ...args);

  async function menu(title, action) {
    await click(`[data-menu="${title}"]`);
    await click(`[data-action="${action}"]`);
  }

  const paneText = (kind) =>
    exec((kind) => {
      const panes = [...document.querySelectorAll(`[data-testid=tool-pane][data-pane-kind=${kind}]`)];
      return panes.map((p) => (p.querySelector('.xterm-rows') ?? p).textContent.replace(/\u00a0/g, ' '));
    }, kind);

  const mirrorsFor = (paneId) =>
    exec((id) => JSON.parse(localStorage.getItem('zadoruza.workPackageArtifactMirror.v1') || '[]').filter((r) => r.taskId === id).length, paneId);

  async function typeInTerminal(kind, text) {
    await (await $(`[data-testid=tool-pane][data-pane-kind=${kind}] .xterm-helper-textarea`)).addValue(`${text}\n`);
  }

  // Waits for the pane's text to pass `test`; a timeout names what the pane showed.
  async function paneShows(kind, what, test) {
    let last = '';
    try {
      return await waitFor(what, async () => {
        last = (await paneText(kind))[0] ?? '';
        return test(last) ? last : null;
      });
    } catch (error) {
      throw new Error(`${error.message}; the pane shows: ${JSON.stringify(last)}`);
    }
  }

  before(async () => {
    provider = await startFakeProvider();
    home = privateHome();
    bin = join(home.root, 'bin');
    mkdirSync(bin);
    for (const name of ['claude', 'agy']) {
      writeFileSync(join(bin, name), kFakeAssistant);
      chmodSync(join(bin, name), 0o755);
    }
    Object.assign(home.env, {
      PATH: `${bin}:${process.env.PATH}`,
      FAKE_CLI_LOG: join(home.root, 'cli-args'),
      ZADORUZA_OPENAI_URL: provider.chatUrl,
    });
    delete home.env.OPENAI_API_KEY;
    repo = join(home.root, 'repo');
    mkdirSync(repo);
    const git = (...args) => execFileSync('git', ['-C', repo, ...args], { env: { ...process.env, HOME: home.root } });
    git('init', '-q');
    writeFileSync(join(repo, 'main.py'), 'print("hi")\n');
    git('add', '-A');
    git('-c', 'user.name=T', '-c', 'user.email=t@example.invalid', 'commit', '-q', '-m', 'first');
    app = await openApp(home);
  });

  after(async () => {
    await closeApp({ ...app, home });
    if (provider) await provider.close();
  });

  it('runs bash in a pane: typed commands echo in the xterm, the log is kept once', async () => {
    await menu('CLI', 'cli.shell');
    await paneShows('pane-shell', 'the shell prompt', (t) => /[$#]$/.test(t.trimEnd()));
    await typeInTerminal('pane-shell', 'echo sum=$((40+2))');
    await paneShows('pane-shell', 'the command output', (t) => /sum=42/.test(t));
    const paneId = await exec(() => document.querySelector('[data-pane-kind=pane-shell] .term-host').dataset.paneId);
    await typeInTerminal('pane-shell', 'exit');
    await paneShows('pane-shell', 'the exit line', (t) => t.includes('[process exited]'));
    await waitFor('the terminal log', async () => (await mirrorsFor(paneId)) === 1);
    await click('[data-pane-kind=pane-shell] [data-testid=pane-close]');
    await new Promise((r) => setTimeout(r, 600));
    assert.equal(await mirrorsFor(paneId), 1);
    const record = await exec((id) => JSON.parse(localStorage.getItem('zadoruza.workPackageArtifactMirror.v1')).find((r) => r.taskId === id), paneId);
    assert.equal(record.taskKind, 'manual-shell-terminal-log');
    assert.match(record.artifact.outputPreview, /sum=42/);
  });

  it('shows a character cut between two writes whole, and a byte that is not UTF-8 as U+FFFD', async () => {
    await menu('CLI', 'cli.shell');
    await paneShows('pane-shell', 'the shell prompt', (t) => /[$#]$/.test(t.trimEnd()));
    await typeInTerminal('pane-shell', "printf 'A\\xe2\\x82'; sleep 0.3; printf '\\xacB\\xffC\\n'");
    const text = await paneShows('pane-shell', 'the printed bytes', (t) => /A.*B\uFFFDC/.test(t));
    assert.match(text, /A€B\uFFFDC/);
    await click('[data-pane-kind=pane-shell] [data-testid=pane-close]');
  });

  it('runs a grid of four to ten shells, and says so when a program cannot start or ends at once', async () => {
    await menu('CLI', 'cli.shellGrid');
    const cells = () => exec(() => document.querySelectorAll('[data-testid=grid-cell]').length);
    await waitFor('four shells', async () => (await cells()) === 4);
    for (let i = 0; i < 8; i += 1) {
      const add = await $('[data-testid=grid-add]');
      if (await add.isEnabled()) await add.click();
    }
    assert.equal(await cells(), 10);
    assert.equal(await (await $('[data-testid=grid-add]')).isEnabled(), false);
    const ids = await exec(() => [...document.querySelectorAll('[data-testid=grid-cell] .term-host')].map((h) => h.dataset.paneId));
    await waitFor('every grid shell running', async () => {
      for (const paneId of ids) if (!(await invoke(browser(), 'term_resize', { paneId, rows: 10, cols: 40 })).ok) return false;
      return true;
    });
    await click('[data-testid=grid-close]');
    await waitFor('every grid shell ended', async () => {
      for (const paneId of ids) if ((await invoke(browser(), 'term_resize', { paneId, rows: 10, cols: 40 })).ok) return false;
      return true;
    });

    await menu('CLI', 'cli.codex');
    await waitFor('the start failure', async () => /\[could not start Codex CLI: could not start codex: .*\(installed \+ on PATH\?\)\]/.test((await paneText('pane-assistant'))[0] ?? ''));
    await click('[data-pane-kind=pane-assistant] [data-testid=pane-close]');
    await menu('CLI', 'cli.claude');
    const shown = await waitFor('the program that ends at once', async () => {
      const t = (await paneText('pane-assistant'))[0] ?? '';
      return t.includes('[process exited]') ? t : null;
    });
    assert.match(shown, /fake claude: no prompt, nothing to do/);
    await click('[data-pane-kind=pane-assistant] [data-testid=pane-close]');
  });

  it('shows a claude session as chat turns and deliverables, and garbage lines as text', async () => {
    await menu('CLI', 'cli.claudeChat');
    const box = await $('[data-pane-kind=pane-chat] [data-testid=chat-input]');
    await box.setValue('please make a file, with some garbage');
    await click('[data-pane-kind=pane-chat] [data-testid=chat-send]');
    const meta = () => exec(() => document.querySelector('[data-pane-kind=pane-chat] [data-testid=chat-meta]').textContent);
    await waitFor('the session end', async () => (await meta()) === 'session ended');
    const view = await exec(() => {
      const pane = document.querySelector('[data-pane-kind=pane-chat]');
      return {
        turns: [...pane.querySelectorAll('.chat-turn')].map((t) => [t.dataset.role, t.textContent]),
        deliverables: [...pane.querySelectorAll('.deliverable')].map((d) => [d.dataset.tool, d.dataset.status, d.textContent]),
        bold: pane.querySelectorAll('.chat-body b').length,
      };
    });
    const roles = (role) => view.turns.filter(([r]) => r === role).map(([, t]) => t);
    assert.deepEqual(roles('user'), ['please make a file, with some garbage']);
    assert.deepEqual(roles('assistant'), ['Writing hello.txt for you.']);
    assert.ok(roles('notice').includes('not json <b>bold</b>'), JSON.stringify(view.turns));
    assert.ok(roles('notice').includes('{"type":'), JSON.stringify(view.turns));
    assert.ok(roles('error').includes('a warning on stderr'), JSON.stringify(view.turns));
    assert.equal(view.bold, 0);
    assert.deepEqual(view.deliverables.map(([tool, status]) => [tool, status]), [['Write', 'done']]);
    const args = readFileSync(join(home.root, 'cli-args.claude'), 'utf8').split('\n');
    assert.deepEqual(args.slice(0, 4), ['--print', '--output-format', 'stream-json', '--verbose']);
    assert.match(args[4], /please make a file, with some garbage/);
    await click('[data-pane-kind=pane-chat] [data-testid=pane-close]');
  });

  async function openSettings(tab) {
    await menu('File', 'file.settings');
    await waitFor('the Settings dialog', () => exec(() => !!document.querySelector('[data-testid=settings]')));
    if (tab) await click(`[data-tab=${tab}]`);
  }

  async function setField(selector, value) {
    const input = await $(selector);
    await input.setValue(value);
  }

  async function chooseFolder(path) {
    await exec(() => document.querySelector('[data-browse=defaultWorkspace]').click());
    const display = process.env.DISPLAY;
    const [win] = xdotool(display, 'search', '--sync', '--onlyvisible', '--name', '^Select Folder$').trim().split('\n');
    await new Promise((r) => setTimeout(r, 500));
    xdotool(display, 'windowfocus', '--sync', win);
    if (path === null) {
      xdotool(display, 'key', '--clearmodifiers', 'Escape');
    } else {
      // "/" opens the location entry; keys typed before it is up would be lost.
      xdotool(display, 'type', '/');
      await new Promise((r) => setTimeout(r, 1000));
      xdotool(display, 'type', '--delay', '40', path.slice(1));
      await new Promise((r) => setTimeout(r, 500));
      // Drops an inline completion the entry may have added (a lone subfolder).
      xdotool(display, 'key', '--clearmodifiers', 'Delete');
      xdotool(display, 'key', '--clearmodifiers', 'Return');
    }
    // The chooser is gone before the next step.
    await waitFor('the chooser to close', async () => {
      try {
        xdotool(display, 'search', '--onlyvisible', '--name', '^Select Folder$');
        return false;
      } catch {
        return true;
      }
    });
  }

  it('keeps every setting through a restart, saves keys in the secrets store only, and the next run uses the key', async () => {
    await openSettings();
    const tabs = await exec(() => [...document.querySelectorAll('.modal-tab')].map((t) => t.textContent));
    assert.deepEqual(tabs, ['Providers', 'RAG Fabric', 'Work Packages', 'Verification', 'Capacity Tiers', 'CLI Tools', 'General', 'Appearance', 'Keybindings', 'Cost Engine', 'Plugins']);
    await setField('[data-key-field=openaiKey]', kKey);
    await click('[data-tab=ragFabric]');
    await setField('[data-setting=ragNodeBudget]', '1000');
    await setField('[data-setting=ragDefaultTopK]', 'abc');
    await click('[data-tab=general]');
    // A chooser closed without a choice changes nothing; then one with a choice fills the field.
    await chooseFolder(null);
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(await (await $('[data-setting=defaultWorkspace]')).getValue(), '');
    await chooseFolder(`${repo}/`);
    await waitFor('the chosen folder', async () => (await (await $('[data-setting=defaultWorkspace]')).getValue()) === repo);
    await click('[data-tab=capacityTiers]');
    await (await $('[data-setting=claudeTier]')).selectByAttribute('value', 'max-200');
    await click('[data-testid=settings-save]');
    await waitFor('the dialog to close', () => exec(() => !document.querySelector('[data-testid=settings]')));

    const folder = join(home.root, 'data', 'com.zadoruza.velto');
    const settingsText = readFileSync(join(folder, 'settings.json'), 'utf8');
    const saved = JSON.parse(settingsText);
    assert.equal(saved.ragNodeBudget, 512);
    assert.equal(saved.ragDefaultTopK, 8);
    assert.equal(saved.defaultWorkspace, repo);
    assert.equal(saved.claudeTier, 'max-200');
    assert.equal(saved.openaiKey, '');
    assert.equal(saved.settingsSchemaVersion, 2);
    assert.ok(!settingsText.includes(kKey));
    const secrets = JSON.parse(readFileSync(join(folder, 'provider_secrets.json'), 'utf8'));
    assert.equal(secrets['openai:default'], kKey);
    for (const file of ['settings.json', 'provider_secrets.json']) assert.equal(statSync(join(folder, file)).mode & 0o777, 0o600, file);
    const stored = await exec(() => Object.keys(localStorage).map((k) => localStorage.getItem(k)).join('\n'));
    assert.ok(!stored.includes(kKey));

    // The next run without a key of its own uses the saved one.
    const reply = await inPage(
      browser(),
      (done) =>
        window.__VELTO__
          .invoke('run_agent', { args: { id: 'key-probe', name: 'probe', model: 'gpt-5.1', provider: 'openai', runId: 'key-probe-run', systemPrompt: '', prompt: 'hello', apiKeys: { openai: '' } } })
          .then(() => done({ ok: true }), (e) => done({ ok: false, error: String(e) })),
    );
    assert.equal(reply.ok, true, reply.error);
    assert.equal(provider.requests.at(-1).headers.authorization, `Bearer ${kKey}`);

    // Another tool's member, a snake_case spelling and a wrong type in the file.
    const { ragNodeMemoryTopK, ...rest } = saved;
    assert.equal(ragNodeMemoryTopK, 8);
    writeFileSync(join(folder, 'settings.json'), JSON.stringify({ ...rest, rag_node_memory_top_k: 20, meshMaxEvidenceRefs: 'many', editorFont: 'Fira' }));
    await app.browser.deleteSession().catch(() => {});
    app.driver.kill('SIGTERM');
    await new Promise((r) => app.driver.once('exit', r));
    app = await openApp(home);
    await openSettings('ragFabric');
    assert.equal(await (await $('[data-setting=ragNodeBudget]')).getValue(), '512');
    assert.equal(await (await $('[data-setting=ragNodeMemoryTopK]')).getValue(), '20');
    assert.match(await (await $('[data-testid=settings-corrected]')).getText(), /meshMaxEvidenceRefs/);
    await waitFor('the key status', async () => (await exec(() => document.querySelector('[data-key-status=openai]')?.textContent)) === 'Saved in the private key store', 20_000).catch(async () => {
      await click('[data-tab=providers]');
      await waitFor('the key status', async () => (await exec(() => document.querySelector('[data-key-status=openai]')?.textContent)) === 'Saved in the private key store');
    });
    await click('[data-testid=settings-save]');
    await waitFor('the dialog to close', () => exec(() => !document.querySelector('[data-testid=settings]')));
    const again = JSON.parse(readFileSync(join(folder, 'settings.json'), 'utf8'));
    assert.equal(again.editorFont, 'Fira');
    assert.equal(again.ragNodeMemoryTopK, 20);
    assert.equal(again.meshMaxEvidenceRefs, 6);
    assert.equal(again.claudeTier, 'max-200');
    assert.ok(!('rag_node_memory_top_k' in again));
  });

  it('isolates a run in a git worktree and keeps its work on the branch when the tab closes', async () => {
    await exec(() => document.querySelector('.overlay')?.click());
    // The default workspace saved above filled the workspace field at start.
    await click('[data-testid=power-toggle]');
    for (const card of await browser().$$('[data-testid^=agent-card-]')) {
      const id = (await card.getAttribute('data-testid')).slice('agent-card-'.length);
      if (((await card.getAttribute('data-picked')) === '1') !== (id === 'gpt')) await card.click();
    }
    await (await $('[data-testid=task-box]')).setValue('Say hello');
    await click('[data-testid=run-button]');
    const panel = await waitFor('the run panel', () =>
      exec(() => {
        const p = document.querySelector('[data-testid=stream-panel]');
        const field = p?.querySelector('input.field');
        return p && p.dataset.status === 'done' ? { iid: p.dataset.iid, workspace: field?.value ?? '' } : null;
      }),
    );
    assert.match(panel.workspace, new RegExp(`^${repo}/\\.zadoruza/worktrees/gpt(-\\d+)?$`));
    assert.ok(existsSync(join(panel.workspace, 'main.py')));
    writeFileSync(join(panel.workspace, 'left.txt'), 'work the run left\n');
    await click('[data-testid=tab-close]');
    await waitFor('the worktree removed', async () => !existsSync(panel.workspace));
    const branch = panel.workspace.split('/').at(-1);
    assert.equal(execFileSync('git', ['-C', repo, 'show', `zadoruza/${branch}:left.txt`]).toString(), 'work the run left\n');

    const refused = await invoke(browser(), 'cleanup_workspace', { dir: repo });
    assert.equal(refused.ok, false);
    assert.match(refused.error, /^not a workspace made for an agent run: /);
    assert.ok(existsSync(join(repo, 'main.py')));
    const kinds = await invoke(browser(), 'read_dir_contents', { path: repo, withKinds: true });
    assert.deepEqual(kinds.value.filter((e) => !e.name.startsWith('.')).map((e) => [e.name, e.is_dir]), [['main.py', false]]);
  });
});

