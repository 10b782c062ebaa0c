// A stand-in for the local inference runtime's embeddings interfaces on 127.0.0.1
// (ephemeral port): POST /v1/embeddings and POST /api/embed. A text's vector depends only on
// which keywords it holds, so a test knows which notes a query finds; every embedded text
// is recorded.
import { createServer } from 'node:http';

export const kKeywords = ['apple', 'pear', 'rust'];

export function keywordVector(text) {
  const lower = String(text).toLowerCase();
  const v = kKeywords.map((k) => (lower.includes(k) ? 1 : 0));
  v.push(v.some((x) => x) ? 0 : 1); // texts without a keyword point elsewhere
  return v;
}

export function startFakeRuntime() {
  const embedded = [];
  const server = createServer((req, res) => {
    let body = '';
    req.setEncoding('utf8');
    req.on('data', (chunk) => (body += chunk));
    req.on('end', () => {
      let input = null;
      try {
        input = JSON.parse(body).input;
      } catch {}
      const ollama = req.url === '/api/embed';
      if (req.method !== 'POST' || !(ollama || req.url === '/v1/embeddings') || !Array.isArray(input)) {
        res.writeHead(404, { 'content-type': 'application/json' }).end('{"error":"no such route"}');
        return;
      }
      embedded.push(...input);
      const vectors = input.map(keywordVector);
      const reply = ollama ? { model: 'm', embeddings: vectors } : { object: 'list', data: vectors.map((embedding, index) => ({ object: 'embedding', index, embedding })) };
      res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify(reply));
    });
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({
        url: `http://127.0.0.1:${port}`,
        embedded,
        close: () =>
          new Promise((done) => {
            server.closeAllConnections?.();
            server.close(() => done());
          }),
      });
    });
  });
}
