#!/usr/bin/env node
// A scriptable MCP server on stdio for the client's misbehaviour tests:
//   node fake_mcp_server.mjs MODE
// Every mode speaks line-delimited JSON-RPC 2.0 as MCP servers do, and misbehaves where
// its name says. FAKE_MCP_LOG, when set, receives every line the client sent.
import { appendFileSync, writeFileSync } from 'node:fs';
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';

// A process of the server's own, to prove that stopping the server ends it too.
function startGrandchild() {
  const child = spawn('sleep', ['300'], { stdio: 'ignore' });
  if (process.env.FAKE_GRANDCHILD_PID_FILE) writeFileSync(process.env.FAKE_GRANDCHILD_PID_FILE, String(child.pid));
}

const mode = process.argv[2] ?? 'ok';
const log = process.env.FAKE_MCP_LOG;

const out = (text) => process.stdout.write(text + '\n');
const send = (message) => out(JSON.stringify(message));
const answer = (id, result) => send({ jsonrpc: '2.0', id, result });

const tools = [
  { name: 'echo', description: 'Echoes its arguments', inputSchema: { type: 'object', properties: { text: { type: 'string' } } } },
  { name: 'no_schema', description: 'Has no input schema' },
  { name: 'null_schema', inputSchema: null },
  { name: 'mixed_content' },
  { name: 'empty_content' },
  { name: 'is_error' },
  { name: 'sub__tool' },
  { name: 'bad_byte' },
  { name: '' },
];

function toolResult(name, args) {
  switch (name) {
    case 'echo': return { content: [{ type: 'text', text: JSON.stringify(args) }] };
    case 'mixed_content':
      return { content: [{ type: 'text', text: 'first' }, { type: 'image', data: 'AAAA' }, { type: 'text', text: 'second' }] };
    case 'empty_content': return { content: [], structured: true };
    case 'is_error': return { isError: true, content: [{ type: 'text', text: 'tool failed' }] };
    default: return { content: [{ type: 'text', text: `called ${name}` }] };
  }
}

// Noise a real server may print before its answer: logs, notifications, garbage, near misses.
function noise(id) {
  out('');
  out('starting up, please wait');
  send({ jsonrpc: '2.0', method: 'notifications/message', params: { level: 'info', data: 'hello' } });
  out(`{"jsonrpc":"2.0","id":"${id}","result":{"wrong":"string id"}}`);
  out(`{"jsonrpc":"2.0","id":${id}.0,"result":{"wrong":"float id"}}`);
  out(`{"jsonrpc":"2.0","id":${id + 1000},"result":{"wrong":"other id"}}`);
  send({ jsonrpc: '2.0', id, method: 'roots/list', params: {} });
  out('['.repeat(5000) + ']'.repeat(5000));
  process.stdout.write(Buffer.concat([Buffer.from('{"broken": "'), Buffer.from([0xff, 0xfe]), Buffer.from('"\n')]));
}

function handle(message) {
  const { id, method, params } = message;
  if (id === undefined) return;  // notifications need no answer
  if (mode === 'silent') return;
  if (mode === 'exit-at-initialize') process.exit(3);
  if (mode === 'string-id') return out(`{"jsonrpc":"2.0","id":"${id}","result":{}}`);
  if (mode === 'float-id') return out(`{"jsonrpc":"2.0","id":${id}.0,"result":{}}`);
  if (mode === 'flood') {
    for (let i = 0; i < 10000; i++) out(`{"jsonrpc":"2.0","method":"notifications/progress","params":{"n":${i}}}`);
    return answer(id, {});
  }
  if (mode === 'error-message' && method === 'initialize') {
    return send({ jsonrpc: '2.0', id, error: { code: -32000, message: 'not today' } });
  }
  if (mode === 'error-object' && method === 'initialize') {
    return send({ jsonrpc: '2.0', id, error: { code: -32000, data: { why: 'no message' } } });
  }
  switch (method) {
    case 'initialize':
      if (mode === 'grandchild') startGrandchild();
      noise(id);
      return answer(id, { protocolVersion: '2024-11-05', capabilities: { tools: {} }, serverInfo: { name: 'fake', version: '1' } });
    case 'tools/list':
      if (mode === 'no-tools') return answer(id, { other: [] });
      if (mode === 'paged') {
        const page = params?.cursor === 'page2' ? tools.slice(1, 2) : tools.slice(0, 1);
        return answer(id, params?.cursor === 'page2' ? { tools: page } : { tools: page, nextCursor: 'page2' });
      }
      if (mode === 'bad-names') {
        return answer(id, {
          tools: [
            { name: 'files.read' }, { name: 'ok_tool' }, { name: 'ok_tool' }, { name: 'x'.repeat(60) }, { name: 'fine-too' },
          ],
        });
      }
      noise(id);
      return answer(id, { tools });
    case 'tools/call':
      if (mode === 'exit-on-call') process.exit(4);
      if (mode === 'silent-on-call') return;
      noise(id);
      if (params?.name === 'bad_byte') {
        const head = `{"jsonrpc":"2.0","id":${id},"result":{"content":[{"type":"text","text":"caf`;
        return process.stdout.write(Buffer.concat([Buffer.from(head), Buffer.from([0xff]), Buffer.from('"}]}}\n')]));
      }
      return answer(id, toolResult(params?.name, params?.arguments));
    default:
      return send({ jsonrpc: '2.0', id, error: { code: -32601, message: `no method ${method}` } });
  }
}

if (mode === 'exit-at-start') process.exit(2);

const lines = createInterface({ input: process.stdin });
lines.on('line', (line) => {
  if (log) appendFileSync(log, line + '\n');
  let message;
  try {
    message = JSON.parse(line);
  } catch {
    return;
  }
  handle(message);
});
lines.on('close', () => process.exit(0));
