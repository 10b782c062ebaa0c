// The MCP SDK's own client making the call that BM_McpToolCallRoundTrip makes through ours:
// "echo" on tests/protocol_servers/sdk_test_server.mjs over stdio, timed per round trip.
//   node bench/mcp_sdk_client_bench.mjs [seconds]
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const peers = join(dirname(fileURLToPath(import.meta.url)), '..', 'tests', 'protocol_servers');
const require = createRequire(join(peers, 'package.json'));
const { Client } = await import(require.resolve('@modelcontextprotocol/sdk/client/index.js'));
const { StdioClientTransport } = await import(require.resolve('@modelcontextprotocol/sdk/client/stdio.js'));

const seconds = Number(process.argv[2] ?? 3);
const client = new Client({ name: 'velto-bench', version: '1.0.0' });
await client.connect(new StdioClientTransport({ command: process.execPath, args: [join(peers, 'sdk_test_server.mjs')] }));

const call = () => client.callTool({ name: 'echo', arguments: { text: 'round trip' } });
for (let i = 0; i < 200; i++) await call();  // warm-up, as Google Benchmark's first runs are
const times = [];
const end = performance.now() + seconds * 1000;
while (performance.now() < end) {
  const start = performance.now();
  await call();
  times.push(performance.now() - start);
}
await client.close();
times.sort((a, b) => a - b);
const mean = times.reduce((a, b) => a + b, 0) / times.length;
const us = (ms) => `${(ms * 1000).toFixed(1)} us`;
console.log(`SDK client echo round trip: ${times.length} calls, mean ${us(mean)}, median ${us(times[times.length >> 1])}, p99 ${us(times[Math.floor(times.length * 0.99)])}`);
