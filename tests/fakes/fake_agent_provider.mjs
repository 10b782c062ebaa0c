// A stand-in for the models of agent-mode runs on 127.0.0.1, speaking three wire formats:
//   POST .../chat/completions          chat completions (OpenAI-compatible), one JSON answer
//   POST .../<model>:generateContent   Gemini
//   POST /api/chat                     the local runtime's native chat, streamed lines
// Every format plays the same script: the answer to a request is the script's step for the
// number of model turns the conversation already holds, so a run reads, edits and then
// finishes. Every request is recorded with its format, URL, headers and parsed body.
import { createServer } from 'node:http';

// The steps of a run that changes `oldText` to `newText` in `file`: read it, edit it, then
// answer with a summary.
export function editScript(file, oldText, newText) {
  return [
    { calls: [{ name: 'read_file', arguments: { path: file } }] },
    { text: 'Editing now.', calls: [{ name: 'edit', arguments: { path: file, old_str: oldText, new_str: newText } }] },
    { text: `Changed ${file}.` },
  ];
}

function modelTurns(format, body) {
  if (format === 'gemini') return (body.contents ?? []).filter((c) => c.role === 'model').length;
  return (body.messages ?? []).filter((m) => m.role === 'assistant').length;
}

function openaiAnswer(step) {
  const message = { role: 'assistant', content: step.text ?? '' };
  if (step.calls?.length) {
    message.tool_calls = step.calls.map((call, i) => ({
      id: `call_${i}`,
      type: 'function',
      function: { name: call.name, arguments: JSON.stringify(call.arguments) },
    }));
  }
  return { id: 'chatcmpl-fake', object: 'chat.completion', choices: [{ index: 0, message, finish_reason: 'stop' }] };
}

function geminiAnswer(step) {
  const parts = [];
  if (step.text) parts.push({ text: step.text });
  for (const call of step.calls ?? []) parts.push({ functionCall: { name: call.name, args: call.arguments } });
  return { candidates: [{ content: { role: 'model', parts } }] };
}

function nativeLines(step) {
  const lines = [];
  for (const word of (step.text ?? '').split(/(?<= )/)) {
    if (word) lines.push({ message: { role: 'assistant', content: word }, done: false });
  }
  if (step.calls?.length) {
    lines.push({ message: { role: 'assistant', content: '', tool_calls: step.calls.map((c) => ({ function: c })) }, done: false });
  }
  lines.push({ message: { role: 'assistant', content: '' }, done: true });
  return lines.map((line) => `${JSON.stringify(line)}\n`);
}

function formatOf(method, url) {
  if (method !== 'POST') return null;
  if (url.endsWith('/chat/completions')) return 'openai';
  if (url.split('?')[0].endsWith(':generateContent')) return 'gemini';
  if (url === '/api/chat') return 'native';
  return null;
}

/** Starts the fake; `port` 0 takes a free one. `script` is a list of steps {text, calls}. */
export function startFakeAgentProvider({ port = 0, script = [] } = {}) {
  const requests = [];
  let steps = script;
  const server = createServer((req, res) => {
    let raw = '';
    req.setEncoding('utf8');
    req.on('data', (chunk) => (raw += chunk));
    req.on('end', () => {
      let body = {};
      try {
        body = JSON.parse(raw);
      } catch {}
      const format = formatOf(req.method, req.url);
      requests.push({ format, url: req.url, headers: req.headers, body });
      if (!format) {
        res.writeHead(404, { 'content-type': 'application/json' }).end('{"error":"no such route"}');
        return;
      }
      const step = steps[Math.min(modelTurns(format, body), steps.length - 1)] ?? { text: 'Nothing scripted.' };
      if (format === 'native') {
        res.writeHead(200, { 'content-type': 'application/x-ndjson' });
        for (const line of nativeLines(step)) res.write(line);
        res.end();
        return;
      }
      const answer = format === 'gemini' ? geminiAnswer(step) : openaiAnswer(step);
      res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify(answer));
    });
  });
  return new Promise((resolve, reject) => {
    server.on('error', reject);
    server.listen(port, '127.0.0.1', () => {
      const bound = server.address().port;
      resolve({
        port: bound,
        url: `http://127.0.0.1:${bound}`,
        requests,
        play: (next) => {
          steps = next;
        },
        close: () =>
          new Promise((done) => {
            server.closeAllConnections?.();
            server.close(() => done());
          }),
      });
    });
  });
}
