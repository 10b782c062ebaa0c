// The official MCP SDK's client over its SSE transport, as another assistant would use the
// local tool server. Imported by the end-to-end tests and the benchmark, and run by the
// C++ tests as a program:
//
//   node sdk_client.mjs <sse-url> '<plan json>'
//
// The plan: {"calls": [{"name", "arguments"}...], "parallel": bool, "sessions": n}. The
// program connects `sessions` clients (1 by default), lists the tools on the first, makes
// every call through the first (one after another, or all at once when parallel) and
// prints one JSON line: {serverInfo, capabilities, tools, results: [text...], errors}.
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { SSEClientTransport } from '@modelcontextprotocol/sdk/client/sse.js';
import { pathToFileURL } from 'node:url';

/** Long enough for a permission ask that a person answers. */
export const kCallTimeoutMs = 150_000;

/** A connected SDK client; `protocolErrors` collects what the SDK reports on the side. */
export async function connectSse(url, name = 'velto-test-peer') {
  const client = new Client({ name, version: '1.0.0' });
  const protocolErrors = [];
  client.onerror = (error) => protocolErrors.push(String(error?.message ?? error));
  const transport = new SSEClientTransport(new URL(url));
  await client.connect(transport, { timeout: 30_000 });
  return { client, protocolErrors };
}

/** The text of a tool result ({content: [{type: "text", text}]}). */
export function resultText(result) {
  const first = result?.content?.[0];
  return first?.type === 'text' ? first.text : JSON.stringify(result);
}

export async function callText(client, name, args) {
  const result = await client.callTool({ name, arguments: args }, undefined, { timeout: kCallTimeoutMs });
  return resultText(result);
}

async function main(url, plan) {
  const count = Math.max(1, plan.sessions ?? 1);
  const peers = [];
  for (let i = 0; i < count; i += 1) peers.push(await connectSse(url));
  const { client } = peers[0];
  const listed = await client.listTools();
  const calls = plan.calls ?? [];
  const run = (call) => callText(client, call.name, call.arguments ?? {}).catch((error) => `CLIENT ERROR: ${error.message}`);
  const results = [];
  if (plan.parallel) {
    results.push(...(await Promise.all(calls.map(run))));
  } else {
    for (const call of calls) results.push(await run(call));
  }
  const report = {
    serverInfo: client.getServerVersion(),
    capabilities: client.getServerCapabilities(),
    tools: listed.tools,
    results,
    errors: peers.flatMap((peer) => peer.protocolErrors),
  };
  for (const peer of peers) await peer.client.close();
  process.stdout.write(`${JSON.stringify(report)}\n`);
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? '').href) {
  const [url, planText] = process.argv.slice(2);
  main(url, JSON.parse(planText ?? '{}')).then(
    () => process.exit(0),
    (error) => {
      process.stderr.write(`${error?.stack ?? error}\n`);
      process.exit(1);
    },
  );
}
