#!/usr/bin/env node
// A scriptable language server on stdio (Content-Length framing) for the client's error
// paths: node fake_lsp_server.mjs, with FAKE_LSP_MODE choosing how it behaves and
// FAKE_LSP_LOG (when set) receiving every message body the client sent, one per line.
import { appendFileSync, writeFileSync } from 'node:fs';
import { spawn } from 'node:child_process';

// A process of the server's own, to prove that stopping the server ends it too.
function startGrandchild() {
  const child = spawn('sleep', ['300'], { stdio: 'ignore' });
  if (process.env.FAKE_GRANDCHILD_PID_FILE) writeFileSync(process.env.FAKE_GRANDCHILD_PID_FILE, String(child.pid));
}

const mode = process.env.FAKE_LSP_MODE ?? 'ok';
const log = process.env.FAKE_LSP_LOG;

const writeRaw = (text) => process.stdout.write(text);
const frame = (body) => `Content-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`;
const send = (message) => writeRaw(frame(JSON.stringify(message)));

const answers = {
  'textDocument/definition': [
    { uri: 'file:///ws/src/my%20util.ts', range: { start: { line: 9, character: 4 }, end: { line: 9, character: 8 } } },
    { targetUri: 'file:///ws/src/other.ts', targetRange: { start: { line: 2, character: 0 } }, targetSelectionRange: { start: { line: 3, character: 7 } } },
    { uri: 42, range: {} },
    { uri: 'file:///ws/no-range.ts' },
    { uri: 'untitled:Untitled-1', range: { start: { line: -1, character: 'x' } } },
  ],
  'textDocument/references': { uri: 'file:///ws/single.ts', range: { start: { line: 0, character: 0 } } },
  'textDocument/documentSymbol': [
    { name: 'Foo', range: { start: { line: 2 } }, selectionRange: { start: { line: 2 } },
      children: [{ name: 'bar', range: { start: { line: 3 } } }, { name: 7, location: { range: { start: { line: 5 } } } }] },
    { name: 'loose' },
  ],
};

function handle(message) {
  const { id, method } = message;
  if (id === undefined || method === undefined) return;  // notifications and our own replies
  if (method === 'initialize') {
    if (mode === 'grandchild') startGrandchild();
    return send({ jsonrpc: '2.0', id, result: { capabilities: {} } });
  }
  if (method === 'shutdown') return send({ jsonrpc: '2.0', id, result: null });
  switch (mode) {
    case 'silent': return;
    case 'crash': process.exit(5);
    case 'error': return send({ jsonrpc: '2.0', id, error: { message: 'x', code: -32601 } });
    case 'bad-length': return writeRaw('Content-Length: lots\r\n\r\n{}');
    case 'no-body': return writeRaw('Content-Type: application/json\r\nContent-Length: 0\r\n\r\n');
    case 'no-length': return writeRaw('Content-Type: application/json\r\n\r\n');
    case 'bad-json': return writeRaw(frame('{"jsonrpc": oops'));
    case 'deep-json': return writeRaw(frame('['.repeat(100000) + ']'.repeat(100000)));
    case 'huge-length': return writeRaw('Content-Length: 99999999999\r\n\r\n{}');
    case 'empty': return send({ jsonrpc: '2.0', id, result: [] });
    case 'null': return send({ jsonrpc: '2.0', id, result: null });
    case 'noise':
    case 'noise-just-enough': {
      // Progress and log traffic, then the answer as message 2,001 (or 2,000).
      const count = mode === 'noise' ? 2000 : 1999;
      for (let i = 0; i < count; i++) send({ jsonrpc: '2.0', method: 'window/logMessage', params: { type: 4, message: `m${i}` } });
      break;
    }
    case 'server-request':
      // A request of the server's own under the very number the client is waiting on.
      send({ jsonrpc: '2.0', id, method: 'workspace/configuration', params: { items: [] } });
      break;
    default: break;
  }
  send({ jsonrpc: '2.0', id, result: answers[method] ?? null });
}

let buffer = Buffer.alloc(0);
process.stdin.on('data', (chunk) => {
  buffer = Buffer.concat([buffer, chunk]);
  for (;;) {
    const end = buffer.indexOf('\r\n\r\n');
    if (end < 0) return;
    const header = buffer.subarray(0, end).toString();
    const length = Number(/Content-Length: *(\d+)/i.exec(header)?.[1] ?? 0);
    if (buffer.length < end + 4 + length) return;
    const body = buffer.subarray(end + 4, end + 4 + length).toString();
    buffer = buffer.subarray(end + 4 + length);
    if (log) appendFileSync(log, body + '\n');
    handle(JSON.parse(body));
  }
});
process.stdin.on('end', () => process.exit(0));
