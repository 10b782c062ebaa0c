// End-to-end: MCP servers configured for the real velto-ide are connected at start-up, their
// tools are listed to the window, and they end with the application.
// Needs DISPLAY, VELTO_IDE_BINARY and the packages of tests/protocol_servers.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { closeApp, invoke, openApp, privateHome, skipReason, waitFor } from './harness.mjs';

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

  before(async () => {
    home = privateHome();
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

  it('ends the servers with the application', async () => {
    const pid = Number(readFileSync(join(home.root, 'sdk.pid'), 'utf8'));
    assert.equal(ended(pid), false);
    await closeApp({ ...app });
    app = {};
    await waitFor('the MCP server to end', () => ended(pid));
  });
});
