#!/usr/bin/env node
// A small MCP server written with the official TypeScript SDK, spoken to over stdio by the
// client tests and the benchmark. Its tools answer from their arguments and from the
// environment it was started with, so a test can see what reached the server.
import { McpServer } from '@modelcontextprotocol/sdk/server/mcp.js';
import { StdioServerTransport } from '@modelcontextprotocol/sdk/server/stdio.js';
import { writeFileSync } from 'node:fs';
import { z } from 'zod';

// Lets a test find this process and prove that it ends with the client.
if (process.env.VELTO_TEST_PID_FILE) writeFileSync(process.env.VELTO_TEST_PID_FILE, String(process.pid));

const server = new McpServer({ name: 'velto-sdk-test-server', version: '1.0.0' });

server.registerTool(
  'echo',
  { description: 'Echoes the text back', inputSchema: { text: z.string() } },
  async ({ text }) => ({ content: [{ type: 'text', text: `echo: ${text}` }] }),
);

server.registerTool(
  'add',
  { description: 'Adds two numbers', inputSchema: { a: z.number(), b: z.number() } },
  async ({ a, b }) => ({ content: [{ type: 'text', text: String(a + b) }] }),
);

server.registerTool(
  'env',
  { description: 'Reports an environment variable', inputSchema: { name: z.string() } },
  async ({ name }) => ({ content: [{ type: 'text', text: process.env[name] ?? '<unset>' }] }),
);

server.registerTool(
  'refuse',
  { description: 'Always fails as a tool', inputSchema: { why: z.string() } },
  async ({ why }) => ({ isError: true, content: [{ type: 'text', text: `refused: ${why}` }] }),
);

// Named so that no model provider accepts it: the client must leave it out.
if (process.env.VELTO_TEST_BAD_TOOL_NAME) {
  server.registerTool(
    process.env.VELTO_TEST_BAD_TOOL_NAME,
    { description: 'A tool whose name providers refuse' },
    async () => ({ content: [{ type: 'text', text: 'unreachable' }] }),
  );
}

await server.connect(new StdioServerTransport());
