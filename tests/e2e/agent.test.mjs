// End-to-end: agent mode from the window. The real velto-ide runs tool-using agents against
// a fake model in each wire format (chat completions for GPT, generateContent for Gemini,
// the local runtime's native chat on its fixed port for Quarnex and for Claude, which agent
// mode hands to the local coder model). Each run reads, edits and verifies a file of a real
// git repository (in the worktree the window makes for the run), then "revert_checkpoint"
// restores it.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { editScript, startFakeAgentProvider } from '../fakes/fake_agent_provider.mjs';
import { agentRuns } from './agent_runs.mjs';
import { closeApp, freePort, invoke, openApp, privateHome, skipReason, waitFor } from './harness.mjs';

const kLocalRuntimePort = 11435; // the local runtime's base URL is fixed at 127.0.0.1:11435

describe('agent mode from the window', { skip: skipReason }, () => {
  let home;
  let driver;
  let browser;
  let cloud;
  let runtime;
  let workspace;
  let runAgent;
  let panelState;

  const $ = (selector) => browser.$(selector);
  const gitIn = (dir, ...args) => execFileSync('git', ['-C', dir, ...args], { encoding: 'utf8' }).trim();
  const git = (...args) => gitIn(workspace, ...args);
  const file = (dir, name) => readFileSync(join(dir, name), 'utf8');
  before(async () => {
    cloud = await startFakeAgentProvider();
    runtime = await startFakeAgentProvider({ port: kLocalRuntimePort }).catch((error) => {
      throw new Error(`the local runtime's fixed port ${kLocalRuntimePort} is taken: ${error.message}`);
    });
    const unreachable = await freePort();
    home = privateHome({
      ZADORUZA_OPENAI_URL: `${cloud.url}/v1/chat/completions`,
      OPENAI_API_KEY: 'sk-e2e-agent',
      ZADORUZA_GEMINI_BASE: `${cloud.url}/v1beta/models`,
      GEMINI_API_KEY: 'gem-e2e-agent',
      LOCAL_INFERENCE_URL: `http://127.0.0.1:${unreachable}`,
    });
    workspace = join(home.root, 'repo');
    mkdirSync(workspace);
    git('init', '-q');
    git('config', 'user.email', 'e2e@example.invalid');
    git('config', 'user.name', 'E2E');
    writeFileSync(join(workspace, 'greet.py'), 'print("Hello")\n');
    git('add', '-A');
    git('commit', '-q', '-m', 'init');
    ({ driver, browser } = await openApp(home));
    const runs = agentRuns(browser);
    runAgent = runs.runAgent;
    panelState = runs.panelState;
    await runs.setRunOptions(workspace, 'grep -q agent greet.py');
  });

  after(async () => {
    await closeApp({ browser, driver, home });
    if (cloud) await cloud.close();
    if (runtime) await runtime.close();
  });

  const cases = [
    { agent: 'gpt', fake: () => cloud, format: 'openai', model: 'gpt-5.1', word: 'GPT agent' },
    { agent: 'gemini', fake: () => cloud, format: 'gemini', model: 'gemini-1.5-flash', word: 'Gemini agent' },
    { agent: 'quarnex', fake: () => runtime, format: 'native', model: 'quarnex-word:latest', word: 'local agent' },
    { agent: 'claude', fake: () => runtime, format: 'native', model: 'qwen-coder-velto', word: 'coder agent' },
  ];

  for (const { agent, fake, format, model, word } of cases) {
    it(`${agent}: reads, edits and verifies a file, then the checkpoint reverts it`, async () => {
      const provider = fake();
      const seen = provider.requests.length;
      provider.play(editScript('greet.py', 'Hello', `Hello, ${word}`));
      const { iid, state } = await runAgent(agent, 'Greet the agent');
      assert.equal(state.status, 'done', state.text);
      // The run worked in a worktree of its own; the repository itself is untouched.
      assert.match(state.workspace, new RegExp(`^${workspace}/\\.zadoruza/worktrees/${agent}(-\\d+)?$`));
      assert.equal(file(state.workspace, 'greet.py'), `print("Hello, ${word}")\n`);
      assert.equal(file(workspace, 'greet.py'), 'print("Hello")\n');

      const turns = provider.requests.slice(seen).filter((r) => r.format === format);
      assert.equal(turns.length, 3, JSON.stringify(provider.requests.slice(seen).map((r) => r.url)));
      if (format === 'gemini') {
        assert.ok(turns[0].url.startsWith(`/v1beta/models/${model}:generateContent?key=gem-e2e-agent`), turns[0].url);
        assert.equal(turns[0].body.tools[0].functionDeclarations.at(-1).name, 'invoke_self');
        assert.equal(turns[1].body.contents.at(-1).parts[0].functionResponse.response.result, 'print("Hello")\n');
      } else {
        assert.equal(turns[0].body.model, model);
        assert.equal(turns[0].body.tools.length, 14);
        assert.equal(turns[1].body.messages.at(-1).content, 'print("Hello")\n');
        if (format === 'openai') assert.equal(turns[0].headers.authorization, 'Bearer sk-e2e-agent');
      }
      // The verify gate ran in the repository and passed.
      assert.match(state.text, /verify gate active: grep -q agent greet.py/);
      assert.match(state.text, /✓ clean/);

      const reverted = await invoke(browser, 'revert_checkpoint', { id: iid });
      assert.ok(reverted.ok, reverted.error);
      assert.equal(file(state.workspace, 'greet.py'), 'print("Hello")\n');
      assert.equal(gitIn(state.workspace, 'status', '--porcelain'), '');
    });
  }

  it('answers an unusable workspace with a clear error', async () => {
    await (await $('[data-testid=workspace-field]')).setValue(join(home.root, 'missing'));
    const { iid, state } = await runAgent('gpt', 'Anything');
    assert.equal(state.status, 'error', state.text);
    // The command's refusal and the run's status event travel apart, so either may show first.
    await waitFor('the workspace error in the panel', async () => (await panelState(iid)).text.includes('Set a valid workspace folder for agent mode.'));
    await (await $('[data-testid=workspace-field]')).setValue(workspace);
  });

  it('lists enclaves and runs an agent inside one', async () => {
    assert.deepEqual((await invoke(browser, 'get_enclave_status')).value, []);
    assert.ok((await invoke(browser, 'create_enclave', { enclaveId: 'lab', maxMemoryMb: 512 })).ok);
    cloud.play([{ text: 'Nothing to change.' }]);
    const spawned = await invoke(browser, 'spawn_agent_in_enclave', {
      enclaveId: 'lab',
      args: { id: 'enclave-run', name: 'Lab', model: 'gpt-test', systemPrompt: '', prompt: 'Look around', provider: 'openai', agentMode: true, workspace },
    });
    assert.ok(spawned.ok, spawned.error);
    assert.equal(spawned.value, 'Agent enclave-run spawned in enclave lab');
    assert.deepEqual((await invoke(browser, 'get_enclave_status')).value, [
      { enclave_id: 'lab', active_agents: 0, mcp_tools_shared: 0, is_healthy: true },
    ]);
  });
});
