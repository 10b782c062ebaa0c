// Terminal output into the real window: a pane's program writes 100 MB as fast as it can
// and a listener in the page counts what arrives, from "term_spawn" to "term-exit", while
// a 10 ms heartbeat in the page records its longest stall. Beside it, in the same run, the
// same program read from a pseudo-terminal directly (the ceiling).
// The clock starts once the page has finished starting (SETTLE_MS, 3 s by default), so the
// editor's own start-up is not counted as a stall. VERBOSE=1 lists the stalls over 50 ms.
//   DISPLAY=:N node bench/terminal_window_bench.mjs [build folder...]
// Several build folders (say, before and after a change) are measured side by side.
// Uses the end-to-end tests' webdriverio and harness (tests/e2e, installed by scripts/setup.sh).
import { execFileSync } from 'node:child_process';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const builds = (process.argv.length > 2 ? process.argv.slice(2) : [join(root, 'build')]).map((b) => resolve(b));
const megabytes = Number(process.env.MB ?? 100);
const command = `head -c ${megabytes * 1_000_000} /dev/zero | tr '\\0' a`;
process.env.VELTO_IDE_BINARY = join(builds[0], 'velto-ide');
const harness = await import(pathToFileURL(join(root, 'tests/e2e/harness.mjs')).href);

const directRead = `
import os, pty, sys, time
started = time.monotonic()
pid, fd = pty.fork()
if pid == 0:
    os.execvp('bash', ['bash', '-c', sys.argv[1]])
total = 0
while True:
    try:
        chunk = os.read(fd, 65536)
    except OSError:
        break
    if not chunk:
        break
    total += len(chunk)
os.waitpid(pid, 0)
print(total, time.monotonic() - started)
`;

function direct() {
  const [bytes, seconds] = execFileSync('python3', ['-c', directRead, command], { encoding: 'utf8' }).trim().split(' ').map(Number);
  return { bytes, seconds };
}

async function throughWindow(build) {
  const home = harness.privateHome();
  const { driver, browser } = await harness.openApp(home, [], join(build, 'velto-ide'));
  try {
    await browser.setTimeout({ script: 600_000 });
    // The page finishes starting (the editor, its languages) before the clock starts.
    await new Promise((r) => setTimeout(r, Number(process.env.SETTLE_MS ?? 3000)));
    return await harness.inPage(
      browser,
      (command, done) => {
        const pane = `bench-${Date.now()}`;
        const start = performance.now();
        let bytes = 0;
        let events = 0;
        let longest = 0;
        let last = start;
        let watching = true;
        const stalls = [];
        let first = 0;
        const beat = () => {
          const now = performance.now();
          longest = Math.max(longest, now - last);
          if (now - last > 50) stalls.push([Math.round(last - start), Math.round(now - last)]);
          last = now;
          if (watching) setTimeout(beat, 10);
        };
        beat();
        const api = window.__VELTO__;
        Promise.all([
          api.listen('term-output', (e) => {
            if (e.payload.paneId !== pane) return;
            if (bytes === 0) first = performance.now() - start;
            bytes += e.payload.data.length;
            events += 1;
          }),
          api.listen('term-exit', (e) => {
            if (e.payload.paneId !== pane) return;
            watching = false;
            done({ seconds: (performance.now() - start) / 1000, bytes, events, longest, stalls, first });
          }),
        ]).then(() => api.invoke('term_spawn', { paneId: pane, cli: 'bash', args: ['-c', command], env: {} }))
          .catch((error) => done({ error: String(error) }));
      },
      command,
    );
  } finally {
    await harness.closeApp({ browser, driver, home });
  }
}

const rate = (r) => `${(r.bytes / r.seconds / 1e6).toFixed(1)} MB/s`;
const raw = direct();
console.log(`${megabytes} MB through one pane (${command})`);
console.log(`direct pty read                 ${rate(raw)} (${raw.bytes} bytes in ${raw.seconds.toFixed(2)} s)`);
for (const build of builds) {
  const r = await throughWindow(build);
  if (r.error) {
    console.log(`${build}: ${r.error}`);
    continue;
  }
  if (process.env.VERBOSE) console.log('first output at', Math.round(r.first), 'ms; stalls [at ms, length ms]:', JSON.stringify(r.stalls));
  const complete = r.bytes === megabytes * 1_000_000 ? 'every byte' : `${r.bytes} bytes: LOST ${megabytes * 1_000_000 - r.bytes}`;
  console.log(
    `into the page, ${build}: ${rate(r)} (${r.seconds.toFixed(2)} s, ${r.events} events, ${complete}; longest page stall ${r.longest.toFixed(0)} ms)`,
  );
}
