// Side by side in one run: velto-ide against a minimal WebKitGTK host loading the same built
// page. Start-up to the page's first paint, idle memory (PSS of the host and its WebKit
// processes) and the bridge's round trip for sequential calls.
//   DISPLAY=:N node bench/shell_bench.mjs [build folder] [calls]
// Uses the end-to-end tests' webdriverio (tests/e2e, installed by scripts/setup.sh).
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const build = resolve(process.argv[2] ?? join(root, 'build'));
const calls = Number(process.argv[3] ?? 10000);
const runs = Number(process.env.RUNS ?? 5);
const requireE2e = createRequire(join(root, 'tests/e2e/package.json'));
const { remote } = await import(pathToFileURL(requireE2e.resolve('webdriverio')).href);

const ticksPerSecond = 100; // USER_HZ on Linux
const bootEpochMs = (() => {
  const btime = readFileSync('/proc/stat', 'utf8').match(/^btime (\d+)/m)[1];
  return Number(btime) * 1000;
})();

function freePort() {
  return new Promise((done) => {
    const server = createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => done(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function processTable() {
  const table = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      table.push({ pid: Number(entry), ppid: Number(fields[1]), start: Number(fields[19]), comm: stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')) });
    } catch {}
  }
  return table;
}

function descendants(pid, table) {
  const out = [];
  const stack = [pid];
  while (stack.length) {
    const p = stack.pop();
    for (const child of table.filter((t) => t.ppid === p)) {
      out.push(child);
      stack.push(child.pid);
    }
  }
  return out;
}

function pssKb(pid) {
  try {
    return Number(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+)/m)[1]);
  } catch {
    return 0;
  }
}

async function measure(name, binary, args) {
  const home = mkdtempSync(join(tmpdir(), 'velto-bench-'));
  const env = { ...process.env, HOME: home, XDG_DATA_HOME: join(home, 'data'), XDG_CACHE_HOME: join(home, 'cache'), XDG_CONFIG_HOME: join(home, 'config'), VELTO_SERVICES_PORT: '1' };
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: 'ignore' });
  try {
    for (let i = 0; i < 100; i += 1) {
      try {
        if ((await fetch(`http://127.0.0.1:${port}/status`)).ok) break;
      } catch {}
      await sleep(100);
    }
    const browser = await remote({ hostname: '127.0.0.1', port, path: '/', logLevel: 'error', capabilities: { 'wdio:enforceWebDriverClassic': true, 'webkitgtk:browserOptions': { binary, args } } });
    await browser.setTimeout({ script: 600_000 });
    const paint = await browser.executeAsync((done) => {
      const check = () => {
        const entry = performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint') ?? performance.getEntriesByType('paint')[0];
        if (entry) done(performance.timeOrigin + entry.startTime);
        else setTimeout(check, 20);
      };
      check();
    });
    const table = processTable();
    const host = table.find((t) => t.ppid === driver.pid);
    const startEpochMs = bootEpochMs + (host.start / ticksPerSecond) * 1000;
    await sleep(3000); // idle
    const family = [host, ...descendants(host.pid, processTable())];
    const memory = family.map((p) => ({ comm: p.comm, pss: pssKb(p.pid) }));
    let bridge = null;
    if (name === 'velto-ide') {
      bridge = await browser.executeAsync(async (count, done) => {
        // The page's clock is coarse (WebKit rounds performance.now()), so the mean over
        // the whole run is reported beside the per-call median and p99.
        const times = [];
        const start = performance.now();
        for (let i = 0; i < count; i += 1) {
          const t0 = performance.now();
          await window.__VELTO__.invoke('get_local_boot_intent', {});
          times.push(performance.now() - t0);
        }
        const mean = (performance.now() - start) / count;
        const steps = times.filter((t) => t > 0);
        times.sort((a, b) => a - b);
        done({ median: times[Math.floor(times.length / 2)], p99: times[Math.floor(times.length * 0.99)], mean, resolution: steps.length ? Math.min(...steps) : 0 });
      }, calls);
    }
    await browser.deleteSession().catch(() => {});
    return { name, firstPaintMs: paint - startEpochMs, memory, bridge };
  } finally {
    driver.kill('SIGTERM');
    await sleep(300);
    rmSync(home, { recursive: true, force: true });
  }
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const results = { 'velto-ide': [], minimal: [] };
for (let run = 0; run < runs; run += 1) {
  results['velto-ide'].push(await measure('velto-ide', join(build, 'velto-ide'), ['--automation']));
  results.minimal.push(await measure('minimal', join(build, 'bench/minimal_webkit_host'), [join(build, 'dist')]));
}
for (const [name, list] of Object.entries(results)) {
  const paint = median(list.map((r) => r.firstPaintMs));
  const total = median(list.map((r) => r.memory.reduce((s, m) => s + m.pss, 0)));
  const parts = list[list.length - 1].memory.map((m) => `${m.comm} ${(m.pss / 1024).toFixed(1)} MiB`).join(', ');
  console.log(`${name.padEnd(10)} first paint ${paint.toFixed(0)} ms (median of ${list.length}); idle PSS ${(total / 1024).toFixed(1)} MiB (${parts})`);
}
const bridge = results['velto-ide'].map((r) => r.bridge);
console.log(
  `bridge     ${calls} sequential invokes: median ${median(bridge.map((b) => b.median)).toFixed(3)} ms, p99 ${median(bridge.map((b) => b.p99)).toFixed(3)} ms, ` +
    `mean ${median(bridge.map((b) => b.mean)).toFixed(3)} ms (medians over ${bridge.length} runs; page clock step ${bridge[0].resolution.toFixed(3)} ms)`,
);
