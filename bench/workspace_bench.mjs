// The workspace in the real window, measured through WebDriver:
//  - time from the process start to an interactive editor (the editor's own mark), and
//  - once the page's start-up is over, ten concurrent runs streaming from a fake provider on
//    127.0.0.1, once as fast as the provider can send (tokens rendered per second), once at a
//    model's pace, and once more as fast as they can with the artifact store as full as
//    local storage holds (a user with a history: each run's response is saved to it as the
//    runs end), and a last time with the panels of nine Runs before it kept in the column (a
//    long session). Each time, the longest stall of the page's main thread while they stream
//    and for 3 s after (the store's save comes once the text is shown).
//   DISPLAY=:N node bench/workspace_bench.mjs [build folder[,build folder...]] [tokens per run] [paced tokens/s per run]
// Several build folders, comma-separated (say, before and after a change), are measured
// side by side in the same run, against the same fake provider, a round of each in turn.
// Uses the end-to-end tests' webdriverio and harness (tests/e2e, installed by scripts/setup.sh).
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const builds = (process.argv[2] ?? join(root, 'build')).split(',').map((b) => resolve(b));
const tokensPerRun = Number(process.argv[3] ?? 3000);
const pacedRate = Number(process.argv[4] ?? 100);
const runs = Number(process.env.RUNS ?? 3);
process.env.VELTO_IDE_BINARY = join(builds[0], 'velto-ide');
const harness = await import(pathToFileURL(join(root, 'tests/e2e/harness.mjs')).href);
const { startFakeProvider } = await import(pathToFileURL(join(root, 'tests/fakes/fake_openai_provider.mjs')).href);

const bootEpochMs = Number(readFileSync('/proc/stat', 'utf8').match(/^btime (\d+)/m)[1]) * 1000;
function processStartMs(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const start = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19]);
  return bootEpochMs + (start / 100) * 1000;
}
// The velto-ide process WebKitWebDriver started.
function hostPid(driverPid) {
  for (const pid of readdirSync('/proc').filter((e) => /^\d+$/.test(e))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === driverPid && stat.includes('(velto-ide)')) return Number(pid);
    } catch {}
  }
  return null;
}

/**
 * Waits until the page has gone a second without a task over 50 ms: a new page's start-up
 * (the editor, the views) runs for about a second after the rail shows, and a Run started in
 * it would count the start-up's long tasks as the flood's.
 */
function pageQuiet(browser) {
  return harness.inPage(browser, (done) => {
    const start = performance.now();
    let last = start;
    let quietSince = start;
    const beat = () => {
      const now = performance.now();
      if (now - last > 50) quietSince = now;
      last = now;
      if (now - quietSince >= 1000 || now - start > 15_000) done(Math.round(now - start));
      else setTimeout(beat, 10);
    };
    beat();
  });
}

/** Runs the ten picked agents on a task and watches the page until all ten are done. */
async function streamTen(browser, task, watchAfterMs = 3_000) {
  await (await browser.$('[data-testid=task-box]')).setValue(task);
  await harness.waitFor('the Run button', async () => (await browser.$('[data-testid=run-button]')).isEnabled());
  // Clicked and watched from a task of its own: a click made inside WebDriver's script waits
  // on WebDriver (tens of milliseconds here), which a user's click does not.
  const result = await harness.inPage(browser, (watchAfterMs, done) => setTimeout(() => {
    const before = new Set([...document.querySelectorAll('[data-testid=stream-panel]')].map((p) => p.dataset.iid));
    const start = performance.now();
    let longest = 0;
    let last = start;
    let watching = true;
    const stalls = [];
    const beat = () => {
      const now = performance.now();
      longest = Math.max(longest, now - last);
      if (now - last > 50) stalls.push([Math.round(last - start), Math.round(now - last)]);
      last = now;
      // As soon as the page can (nested timers run every 4 ms at most), so that a stall is
      // at most a few milliseconds longer than the task behind it.
      if (watching) setTimeout(beat, 0);
    };
    beat();
    document.querySelector('[data-testid=run-button]').click();
    const check = () => {
      const panels = [...document.querySelectorAll('[data-testid=stream-panel]')].filter((p) => !before.has(p.dataset.iid));
      const finished = panels.length === 10 && panels.every((p) => p.dataset.status === 'done' || p.dataset.status === 'error');
      if (!finished) return setTimeout(check, 50);
      const seconds = (performance.now() - start) / 1000;
      const chars = panels.reduce((sum, p) => sum + (p.querySelector('[data-testid=panel-body]')?.textContent.length ?? 0), 0);
      // Watched a while longer: what the runs leave to do (the artifact store's save) counts too.
      setTimeout(() => {
        watching = false;
        done({ seconds, chars, statuses: panels.map((p) => p.dataset.status), longest, stalls });
      }, watchAfterMs);
    };
    check();
  }, 0), watchAfterMs);
  if (process.env.VERBOSE) console.log(task, 'stalls [at ms, length ms]:', JSON.stringify(result.stalls), 'seconds', result.seconds.toFixed(2));
  if (result.statuses.some((s) => s !== 'done')) throw new Error(`runs ended as ${result.statuses.join(', ')}`);
  return result;
}

/** Fills the artifact store with copies of the records in it, as many as local storage holds. */
function fillArtifactStore() {
  const key = 'zadoruza.workPackageArtifactMirror.v1';
  const stored = JSON.parse(localStorage.getItem(key) ?? '[]');
  if (stored.length === 0) throw new Error('no artifact records to copy');
  const copies = Array.from({ length: 300 }, (_, i) => ({ ...stored[i % stored.length], id: `${stored[i % stored.length].id}:copy-${i}` }));
  for (let n = copies.length; n > 0; n = Math.floor(n * 0.95)) {
    try {
      localStorage.setItem(key, JSON.stringify(copies.slice(0, n), null, 2));
      return n;
    } catch {
      // Too much for local storage: fewer.
    }
  }
  return 0;
}

const withRate = (flood) => ({ ...flood, tokensPerSecond: (10 * tokensPerRun) / flood.seconds });
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const provider = await startFakeProvider();

/** One round of every case in a new window of this build, its figures added to the build's. */
async function measureRound({ build, editorTimes, streams, paced, withHistory, longSession }) {
  const home = harness.privateHome({ ZADORUZA_OPENAI_URL: provider.chatUrl, OPENAI_API_KEY: 'sk-bench' });
  const { driver, browser } = await harness.openApp(home, [], join(build, 'velto-ide'));
  try {
    const pid = hostPid(driver.pid);
    const interactive = await harness.waitFor('the editor', () =>
      browser.execute(() => {
        const mark = performance.getEntriesByName('velto-editor-interactive')[0];
        return mark ? performance.timeOrigin + mark.startTime : null;
      }),
    );
    editorTimes.push(interactive - processStartMs(pid));

    // Ten copies of the GPT agent, picked; everything else not.
    await browser.execute(() => localStorage.setItem('zadoruza.powerUserMode', '1'));
    await browser.refresh();
    await harness.waitFor('the rail', () => browser.execute(() => !!document.querySelector('[data-testid=rail]')));
    for (const card of await browser.$$('[data-testid^=agent-card-]')) {
      if ((await card.getAttribute('data-picked')) === '1') await card.click();
    }
    const gpt = await browser.$('[data-testid=agent-card-gpt]');
    await gpt.click();
    for (let n = 0; n < 9; n += 1) await (await gpt.$('button[title="Add a copy"]')).click();
    await pageQuiet(browser);
    streams.push(withRate(await streamTen(browser, `[bench:${tokensPerRun}] stream`)));
    paced.push(await streamTen(browser, `[bench:${pacedRate * 5}@${pacedRate}] stream`));
    await new Promise((settle) => setTimeout(settle, 500));
    await browser.execute(fillArtifactStore);
    withHistory.push(await streamTen(browser, `[bench:${tokensPerRun}] stream`));
    // A long session: the panels of earlier Runs stay in the column.
    for (let kept = 30; kept < 90; kept += 10) await streamTen(browser, `[bench:${tokensPerRun}] stream`, 0);
    longSession.push(withRate(await streamTen(browser, `[bench:${tokensPerRun}] stream`)));
  } finally {
    await harness.closeApp({ browser, driver, home });
  }
}

// Rounds alternate between the builds, so that a spell of a busy machine falls on all of them.
const results = builds.map((build) => ({ build, editorTimes: [], streams: [], paced: [], withHistory: [], longSession: [] }));
for (let round = 0; round < runs; round += 1) {
  for (const figures of results) await measureRound(figures);
}
await provider.close();

const stallLine = (what, list) =>
  `  longest main-thread stall, ${what}: ${Math.max(...list.map((s) => s.longest)).toFixed(0)} ms ` +
  `(worst of ${list.length}; stalls over 50 ms: ${list.map((s) => s.stalls.length).join(', ')})`;

for (const { build, editorTimes, streams, paced, withHistory, longSession } of results) {
  console.log(build);
  console.log(`  editor interactive   ${median(editorTimes).toFixed(0)} ms after process start (median of ${editorTimes.length}: ${editorTimes.map((t) => t.toFixed(0)).join(', ')})`);
  console.log(
    `  10 concurrent runs   ${median(streams.map((s) => s.tokensPerSecond)).toFixed(0)} tokens/s rendered ` +
      `(${10 * tokensPerRun} tokens, ${median(streams.map((s) => s.chars / s.seconds)).toFixed(0)} chars/s, median of ${streams.length})`,
  );
  console.log(stallLine('flood', streams));
  console.log(stallLine(`10 runs at ${pacedRate} tokens/s each`, paced));
  console.log(stallLine('flood, artifact store full', withHistory));
  console.log(stallLine('flood, 90 panels kept', longSession));
  console.log(`  with 90 panels kept  ${median(longSession.map((s) => s.tokensPerSecond)).toFixed(0)} tokens/s rendered (median of ${longSession.length})`);
}
