// A stand-in for a local model runtime's streamed chat on 127.0.0.1 (ephemeral port): POST
// /api/chat answers newline-delimited JSON, cut into pieces that split lines and characters,
// as a runtime on this device would answer a page served to a plain browser. Cross-origin
// requests are allowed for the one origin the test names. Scripted by the last user message:
//   [garbage]  lines that are not JSON around one good line
//   [slow]     a line every 150 ms until the client goes away
//   otherwise  kLocalAnswer
import { createServer } from 'node:http';

export const kLocalAnswer = 'Hello from the local runtime — ünïcode ✓.';

const line = (content, done = false) => `${JSON.stringify({ model: 'tiny', message: { role: 'assistant', content }, done })}\n`;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function startFakeLocalRuntime() {
  const requests = [];
  let allowedOrigin = '';
  const cors = (req) => {
    const origin = req.headers.origin ?? '';
    if (!origin || origin !== allowedOrigin) return {};
    return {
      'access-control-allow-origin': origin,
      'access-control-allow-headers': 'content-type',
      'access-control-allow-methods': 'POST, OPTIONS',
      'access-control-allow-private-network': 'true',
      vary: 'origin',
    };
  };
  const server = createServer((req, res) => {
    if (req.method === 'OPTIONS') {
      res.writeHead(204, cors(req)).end();
      return;
    }
    let body = '';
    req.setEncoding('utf8');
    req.on('data', (chunk) => (body += chunk));
    req.on('end', async () => {
      let parsed = {};
      try {
        parsed = JSON.parse(body);
      } catch {}
      requests.push({ url: req.url, origin: req.headers.origin, body: parsed });
      if (req.method !== 'POST' || req.url !== '/api/chat') {
        res.writeHead(404, { 'content-type': 'application/json', ...cors(req) }).end('{"error":"not found"}');
        return;
      }
      const messages = Array.isArray(parsed.messages) ? parsed.messages : [];
      const prompt = String([...messages].reverse().find((m) => m.role === 'user')?.content ?? '');
      res.writeHead(200, { 'content-type': 'application/x-ndjson', ...cors(req) });
      let closed = false;
      res.on('close', () => (closed = true));
      if (prompt.includes('[slow]')) {
        for (let n = 1; !closed && n <= 2000; n += 1) {
          res.write(line(`tick ${n} `));
          await sleep(150);
        }
        res.end();
        return;
      }
      const text = prompt.includes('[garbage]')
        ? `<html>oops</html>\n${line('only this')}{"message":\n${line('', true)}`
        : kLocalAnswer.match(/.{1,5}/gsu).map((p) => line(p)).join('') + line('', true);
      // Pieces of 9 bytes: lines and multi-byte characters are cut in the middle.
      const bytes = Buffer.from(text, 'utf8');
      for (let at = 0; at < bytes.length && !closed; at += 9) {
        res.write(bytes.subarray(at, at + 9));
        await sleep(2);
      }
      res.end();
    });
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({
        base: `http://127.0.0.1:${port}`,
        requests,
        allowOrigin: (origin) => (allowedOrigin = origin),
        close: () => new Promise((r) => server.close(r)),
      });
    });
  });
}
