// End-to-end: MCP servers configured for the real velto-ide are connected at start-up, their
// tools are listed to the window, an agent-mode run calls one of them and asks the real
// TypeScript language server for a definition, and the servers end with the application.
// Needs DISPLAY, VELTO_IDE_BINARY and the packages of tests/protocol_servers.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, realpathSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startFakeAgentProvider } from '../fakes/fake_agent_provider.mjs';
import { agentRuns } from './agent_runs.mjs';
import { closeApp, freePort, invoke, openApp, privateHome, skipReason, waitFor } from './harness.mjs';

const peers = join(dirname(fileURLToPath(import.meta.url)), '..', 'protocol_servers');
const installed = existsSync(join(peers, 'node_modules', '.velto-installed-lock'));
const skip = skipReason || (!installed && 'tests/protocol_servers is not installed (scripts/setup.sh installs it)');

function ended(pid) {
  try {
    process.kill(pid, 0);
  } catch {
    return true;
  }
  // A zombie waiting for a reaper has ended too.
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  return stat.slice(stat.lastIndexOf(')') + 2).startsWith('Z');
}

describe('MCP servers from the window', { skip }, () => {
  let home;
  let app = {};
  let model;
  let workspace;

  // A git repository holding a small TypeScript project: a function defined in one file and
  // used in another.
  function makeWorkspace() {
    workspace = join(home.root, 'shop');
    mkdirSync(join(workspace, 'src'), { recursive: true });
    writeFileSync(join(workspace, 'tsconfig.json'), JSON.stringify({ compilerOptions: { strict: true, target: 'ES2020', module: 'ES2020', moduleResolution: 'node' }, include: ['src'] }));
    writeFileSync(join(workspace, 'src', 'prices.ts'), '// Prices in cents.\nexport function totalPrice(items: number[]): number {\n  return items.reduce((a, b) => a + b, 0);\n}\n');
    writeFileSync(join(workspace, 'src', 'cart.ts'), 'import { totalPrice } from "./prices";\n\nconsole.log(totalPrice([250, 199]));\n');
    const git = (...args) => execFileSync('git', ['-C', workspace, ...args]);
    git('init', '-q');
    git('config', 'user.email', 'e2e@example.invalid');
    git('config', 'user.name', 'E2E');
    git('add', '-A');
    git('commit', '-q', '-m', 'init');
  }

  before(async () => {
    model = await startFakeAgentProvider();
    home = privateHome({
      ZADORUZA_OPENAI_URL: `${model.url}/v1/chat/completions`,
      OPENAI_API_KEY: 'sk-e2e-protocol',
      LOCAL_INFERENCE_URL: `http://127.0.0.1:${await freePort()}`,
      // The language server is found on the search path, as a user's install would be.
      PATH: `${join(peers, 'node_modules', '.bin')}:${process.env.PATH}`,
    });
    makeWorkspace();
    // What only the memory server can answer: an entity it reads from its own file.
    writeFileSync(join(home.root, 'memory.jsonl'), [
      { type: 'entity', name: 'Checkout', entityType: 'module', observations: ['rounds totals half-up to the cent'] },
      { type: 'entity', name: 'Inventory', entityType: 'module', observations: ['counts stock nightly'] },
    ].map((line) => `${JSON.stringify(line)}\n`).join(''));
    const config = join(home.root, 'mcp_servers.json');
    writeFileSync(config, JSON.stringify({
      mcpServers: {
        sdk: {
          command: process.execPath,
          args: [join(peers, 'sdk_test_server.mjs')],
          env: { VELTO_TEST_PID_FILE: join(home.root, 'sdk.pid') },
        },
        memory: {
          command: join(peers, 'node_modules', '.bin', 'mcp-server-memory'),
          env: { MEMORY_FILE_PATH: join(home.root, 'memory.jsonl') },
        },
      },
    }));
    home.env.ZADORUZA_MCP_CONFIG = config;
    app = await openApp(home);
  });

  after(async () => {
    await closeApp({ ...app, home });
    if (model) await model.close();
  });

  it('lists the configured servers\' tools after start-up', async () => {
    const names = await waitFor('the MCP tools', async () => {
      const reply = await invoke(app.browser, 'mcp_tools');
      assert.equal(reply.ok, true, reply.error);
      return reply.value.length > 0 ? reply.value : null;
    });
    for (const name of ['mcp__memory__create_entities', 'mcp__memory__read_graph', 'mcp__sdk__echo', 'mcp__sdk__add']) {
      assert.ok(names.includes(name), `${name} missing from ${JSON.stringify(names)}`);
    }
    assert.ok(names.indexOf('mcp__memory__read_graph') < names.indexOf('mcp__sdk__echo'), 'servers keep the table order');
  });

  it('an agent run calls an MCP tool and asks the language server, and the model gets both real answers', async () => {
    model.play([
      { calls: [{ name: 'mcp__memory__search_nodes', arguments: { query: 'Checkout' } }] },
      { text: 'Where is it defined?', calls: [{ name: 'definition', arguments: { path: 'src/cart.ts', symbol: 'totalPrice' } }] },
      { text: 'Found both.' },
    ]);
    const runs = agentRuns(app.browser);
    await runs.setRunOptions(workspace, 'true');
    const { state } = await runs.runAgent('gpt', 'Find where the cart total comes from');
    assert.equal(state.status, 'done', state.text);

    const turns = model.requests.filter((r) => r.format === 'openai');
    assert.equal(turns.length, 3, JSON.stringify(turns.map((t) => t.body.messages?.at(-1))));
    const offered = turns[0].body.tools.map((t) => t.function.name);
    assert.ok(offered.includes('mcp__memory__search_nodes'), JSON.stringify(offered));
    assert.ok(offered.includes('definition'), JSON.stringify(offered));

    // The memory server's own answer, read from its file: only the matching entity.
    const mcpAnswer = turns[1].body.messages.at(-1);
    assert.equal(mcpAnswer.role, 'tool');
    assert.match(mcpAnswer.content, /rounds totals half-up to the cent/);
    assert.doesNotMatch(mcpAnswer.content, /Inventory/);
    const audit = readFileSync(join(home.env.XDG_DATA_HOME, 'com.zadoruza.velto', 'mcp_audit.jsonl'), 'utf8').trim().split('\n').map((line) => JSON.parse(line));
    assert.deepEqual(audit.map(({ server, tool, ok }) => ({ server, tool, ok })), [{ server: 'memory', tool: 'search_nodes', ok: true }]);

    // The language server followed the import to the defining file: line 2, after "export function ".
    const lspAnswer = turns[2].body.messages.at(-1);
    assert.equal(lspAnswer.role, 'tool');
    assert.equal(lspAnswer.content, `${realpathSync(state.workspace)}/src/prices.ts:2:17`);
  });

  it('ends the servers with the application', async () => {
    const pid = Number(readFileSync(join(home.root, 'sdk.pid'), 'utf8'));
    assert.equal(ended(pid), false);
    await closeApp({ ...app });
    app = {};
    await waitFor('the MCP server to end', () => ended(pid));
  });
});
