// The local tool server through the official MCP SDK client (its SSE transport), against a
// minimal SSE echo server written here with Node's http module: the same transport, tool
// calls answered with a fixed text and no work. In one run:
//   - tool calls per second (read_file of a 1 KiB file) with 1 session and with 16
//     sessions calling at once;
//   - the latency of one read_file call (median and 95th percentile, sequential calls).
//   node bench/tool_server_bench.mjs [build folder] [calls]
// Uses the MCP peers' packages (tests/mcp_peers, installed by scripts/setup.sh).
import { spawn } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { performance } from 'node:perf_hooks';
import { fileURLToPath } from 'node:url';
import { connectSse } from '../tests/mcp_peers/sdk_client.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const build = resolve(process.argv[2] ?? join(root, 'build'));
const calls = Number(process.argv[3] ?? 4000);
const rounds = Number(process.env.RUNS ?? 3);
const readCall = { name: 'read_file', arguments: { path: 'one-kib.txt' } };

/** A minimal MCP server over SSE: the endpoint event, "Accepted", one reply event per post. */
function startEchoServer() {
  const streams = new Map();
  const answer = (message) => {
    if (message.method === 'initialize') {
      return { capabilities: { tools: {} }, protocolVersion: '2024-11-05', serverInfo: { name: 'echo', version: '1.0.0' } };
    }
    if (message.method === 'tools/list') return { tools: [] };
    if (message.method === 'tools/call') return { content: [{ text: 'echo', type: 'text' }] };
    return {};
  };
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    if (req.method === 'GET' && url.pathname === '/echo/sse') {
      const id = randomUUID();
      res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' });
      res.write(`event: endpoint\ndata: /echo/messages?sessionId=${id}\n\n`);
      streams.set(id, res);
      req.on('close', () => streams.delete(id));
      return;
    }
    if (req.method === 'POST' && url.pathname === '/echo/messages') {
      let body = '';
      req.on('data', (chunk) => (body += chunk));
      req.on('end', () => {
        const message = JSON.parse(body);
        res.writeHead(200, { 'content-type': 'application/json' }).end('"Accepted"');
        const reply = JSON.stringify({ jsonrpc: '2.0', id: message.id ?? null, result: answer(message) });
        streams.get(url.searchParams.get('sessionId'))?.write(`event: message\ndata: ${reply}\n\n`);
      });
      return;
    }
    res.writeHead(404).end();
  });
  return new Promise((done) => {
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      done({ url: `http://127.0.0.1:${port}/echo/sse`, stop: () => server.close() });
    });
  });
}

/** The tool server in its host program, in a private home with the policy set to full. */
function startToolServer() {
  const home = mkdtempSync(join(tmpdir(), 'velto-tool-bench-'));
  const tools = join(home, 'tools');
  mkdirSync(join(home, '.config'), { recursive: true });
  mkdirSync(tools);
  writeFileSync(join(home, '.config', 'registry-roots.env'), 'FIRE_LINE_MODE=full\n');
  writeFileSync(join(tools, 'one-kib.txt'), 'x'.repeat(1024));
  const host = spawn(join(build, 'bench', 'tool_server_host'), [], {
    env: { ...process.env, HOME: home, FENNIX_EXEC_ROOT: tools },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  return new Promise((done, fail) => {
    let text = '';
    host.on('error', fail);
    host.stdout.on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) {
        done({
          url: text.trim(),
          stop: () => {
            host.stdin.end();
            rmSync(home, { recursive: true, force: true });
          },
        });
      }
    });
  });
}

async function callsPerSecond(url, sessions) {
  const peers = await Promise.all(Array.from({ length: sessions }, () => connectSse(url)));
  const each = Math.ceil(calls / sessions);
  const work = (client, n) => (async () => {
    for (let i = 0; i < n; i += 1) await client.callTool(readCall);
  })();
  await Promise.all(peers.map(({ client }) => work(client, 20))); // warm-up
  const start = performance.now();
  await Promise.all(peers.map(({ client }) => work(client, each)));
  const seconds = (performance.now() - start) / 1000;
  await Promise.all(peers.map(({ client }) => client.close()));
  return (each * sessions) / seconds;
}

async function readLatency(url) {
  const { client } = await connectSse(url);
  const samples = [];
  for (let i = 0; i < 50; i += 1) await client.callTool(readCall);
  for (let i = 0; i < Math.min(calls, 2000); i += 1) {
    const start = performance.now();
    await client.callTool(readCall);
    samples.push(performance.now() - start);
  }
  await client.close();
  samples.sort((a, b) => a - b);
  return { median: samples[Math.floor(samples.length / 2)], p95: samples[Math.floor(samples.length * 0.95)] };
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const servers = { 'tool server': await startToolServer(), 'echo server': await startEchoServer() };
const results = {};
for (const [name, server] of Object.entries(servers)) {
  const one = [];
  const sixteen = [];
  const latency = [];
  for (let round = 0; round < rounds; round += 1) {
    one.push(await callsPerSecond(server.url, 1));
    sixteen.push(await callsPerSecond(server.url, 16));
    latency.push(await readLatency(server.url));
  }
  results[name] = {
    'calls/s, 1 session': Math.round(median(one)),
    'calls/s, 16 sessions': Math.round(median(sixteen)),
    'read_file median ms': Number(median(latency.map((l) => l.median)).toFixed(3)),
    'read_file p95 ms': Number(median(latency.map((l) => l.p95)).toFixed(3)),
  };
}
for (const server of Object.values(servers)) server.stop();
console.log(`${calls} calls per measurement, median of ${rounds} rounds`);
console.table(results);
process.exit(0);
