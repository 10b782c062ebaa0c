// A stand-in for an OpenAI-compatible chat provider on 127.0.0.1 (ephemeral port): it
// answers POST /v1/chat/completions with a server-sent event stream, scripted by markers in
// the last user message:
//   [fail]     HTTP 500 with an error body
//   [slow]     tokens every 150 ms until the client goes away (for stop tests)
//   [bench:N]  N short tokens as fast as the socket takes them
//   [bench:N@R] N short tokens at R tokens per second
//   otherwise  kScriptedAnswer in small pieces
import { createServer } from 'node:http';

// Its second line has CJK, accented and emoji text, which the interface's fonts must draw.
export const kScriptedAnswer =
  'Hello from the fake provider.\nTokyo is \u6771\u4eac; a caf\u00e9 serves cr\u00e8me br\u00fbl\u00e9e \u{1F36E} \u2713\n```js\nconst answer = 42;\n```\nDone.';

// Pieces of whole characters: a surrogate pair is never cut.
function pieces(text, size = 6) {
  const characters = Array.from(text);
  const out = [];
  for (let at = 0; at < characters.length; at += size) out.push(characters.slice(at, at + size).join(''));
  return out;
}

const event = (content) => `data: ${JSON.stringify({ id: 'chatcmpl-fake', object: 'chat.completion.chunk', choices: [{ index: 0, delta: { content }, finish_reason: null }] })}\n\n`;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function startFakeProvider() {
  const requests = [];
  const server = createServer((req, res) => {
    let body = '';
    req.setEncoding('utf8');
    req.on('data', (chunk) => (body += chunk));
    req.on('end', async () => {
      let parsed = {};
      try {
        parsed = JSON.parse(body);
      } catch {}
      requests.push({ url: req.url, headers: req.headers, body: parsed });
      if (req.method !== 'POST' || !req.url.endsWith('/chat/completions')) {
        res.writeHead(404, { 'content-type': 'application/json' }).end('{"error":{"message":"no such route"}}');
        return;
      }
      const messages = Array.isArray(parsed.messages) ? parsed.messages : [];
      const last = [...messages].reverse().find((m) => m.role === 'user');
      const prompt = typeof last?.content === 'string' ? last.content : JSON.stringify(last?.content ?? '');
      if (prompt.includes('[fail]')) {
        res.writeHead(500, { 'content-type': 'application/json' }).end('{"error":{"message":"scripted failure"}}');
        return;
      }
      res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache', connection: 'keep-alive' });
      let closed = false;
      res.on('close', () => (closed = true));
      const bench = prompt.match(/\[bench:(\d+)(?:@(\d+))?\]/);
      if (prompt.includes('[slow]')) {
        for (let n = 1; !closed && n <= 2000; n += 1) {
          res.write(event(`tick ${n} `));
          await sleep(150);
        }
      } else if (bench) {
        const count = Number(bench[1]);
        const rate = Number(bench[2] ?? 0);
        const begun = Date.now();
        for (let n = 0; n < count && !closed; n += 1) {
          if (!res.write(event(`t${n % 10} `))) await new Promise((r) => res.once('drain', r));
          if (rate > 0) {
            const due = begun + ((n + 1) * 1000) / rate;
            if (due > Date.now()) await sleep(due - Date.now());
          } else if (n % 50 === 49) {
            await sleep(1);
          }
        }
      } else {
        for (const piece of pieces(kScriptedAnswer)) {
          if (closed) break;
          res.write(event(piece));
          await sleep(25);
        }
      }
      if (!closed) res.end('data: [DONE]\n\n');
    });
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({
        port,
        chatUrl: `http://127.0.0.1:${port}/v1/chat/completions`,
        requests,
        close: () => new Promise((done) => {
          server.closeAllConnections?.();
          server.close(() => done());
        }),
      });
    });
  });
}
