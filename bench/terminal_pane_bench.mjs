// A shell pane in the real window, measured through WebDriver:
//  - throughput: a command in the pane writes 200 MB; the clock runs from Enter until its end
//    mark is drawn by the pane's xterm.js terminal, against the same command in a bare
//    pseudo-terminal (script(1) to /dev/null), with the longest stall of the page's main
//    thread meanwhile, and
//  - keystroke echo: a key handed to the terminal's input (as typing does) until its echo is
//    drawn, and the core's part alone (term_input until the "term-output" event with the echo).
//   DISPLAY=:N node bench/terminal_pane_bench.mjs [build folder[,build folder...]] [megabytes]
// Several build folders, comma-separated (say, before and after a change), are measured side
// by side in the same run, a round of each in turn.
// Uses the end-to-end tests' webdriverio and harness (tests/e2e, installed by scripts/setup.sh).
import { execFileSync } from 'node:child_process';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const builds = (process.argv[2] ?? join(root, 'build')).split(',').map((b) => resolve(b));
const megabytes = Number(process.argv[3] ?? 200);
const runs = Number(process.env.RUNS ?? 3);
const echoes = Number(process.env.ECHOES ?? 60);
process.env.VELTO_IDE_BINARY = join(builds[0], 'velto-ide');
const harness = await import(pathToFileURL(join(root, 'tests/e2e/harness.mjs')).href);

// 100-byte lines, as a build log or a test runner prints them. The mark goes on a line of its
// own: the cut at a megabyte boundary leaves the last line without its end.
const command = `yes 0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789 | head -c ${megabytes}M; echo; echo END-OF-BENCH`;

function rawPtySeconds() {
  const start = process.hrtime.bigint();
  execFileSync('script', ['-qefc', command, '/dev/null'], { stdio: ['ignore', 'ignore', 'ignore'], maxBuffer: 1 });
  return Number(process.hrtime.bigint() - start) / 1e9;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor((xs.length * p) / 100))];

/** One round in a new window of this build: a transfer through a shell pane, then the echo. */
async function measureRound({ build, transfers, raw, drawn, core }) {
  const home = harness.privateHome();
  const { driver, browser } = await harness.openApp(home, [], join(build, 'velto-ide'));
  await browser.setTimeout({ script: 1_800_000 });
  try {
    await (await browser.$('[data-menu="CLI"]')).click();
    await (await browser.$('[data-action="cli.shell"]')).click();
    const rows = () => browser.execute(() => document.querySelector('[data-pane-kind=pane-shell] .xterm-rows')?.textContent ?? '');
    await harness.waitFor('the shell prompt', async () => /[$#] *$/.test((await rows()).trimEnd()));
    await (await browser.$('[data-pane-kind=pane-shell] .xterm')).click();
    const paneId = await browser.execute(() => document.querySelector('[data-pane-kind=pane-shell] .term-host').dataset.paneId);
    await browser.keys(['clear', 'Enter']);
    await harness.waitFor('a cleared pane', async () => !(await rows()).includes('END-OF-BENCH'));
    // Started here and polled: a long transfer outlasts one WebDriver request.
    await browser.execute((paneId, command) => {
      window.__bench = null;
      const rowsOf = () => document.querySelector('[data-pane-kind=pane-shell] .xterm-rows');
      const started = performance.now();
      // The page's stalls while the pane draws: gaps between timer beats, which run as soon
      // as the page can (nested timers every 4 ms at most).
      let last = started;
      let longest = 0;
      let over50 = 0;
      let watching = true;
      const beat = () => {
        const now = performance.now();
        longest = Math.max(longest, now - last);
        if (now - last > 50) over50 += 1;
        last = now;
        if (watching) setTimeout(beat, 0);
      };
      beat();
      // Drawn when the mark is on screen by itself (not in the echoed command line).
      const observer = new MutationObserver(() => {
        const lines = [...rowsOf().children].map((r) => r.textContent.trim());
        if (lines.includes('END-OF-BENCH')) {
          observer.disconnect();
          watching = false;
          window.__bench = { seconds: (performance.now() - started) / 1000, longest, over50 };
        }
      });
      observer.observe(rowsOf(), { childList: true, subtree: true, characterData: true });
      window.__VELTO__.invoke('term_input', { paneId, data: `${command}\r` });
    }, paneId, command);
    transfers.push(await harness.waitFor('the end mark', () => browser.execute(() => window.__bench), 1_800_000));
    raw.push(rawPtySeconds());

    await browser.keys(['clear', 'Enter']);
    await new Promise((r) => setTimeout(r, 500));
    const echo = await harness.inPage(
      browser,
      (paneId, count, done) => {
        const rowsEl = document.querySelector('[data-pane-kind=pane-shell] .xterm-rows');
        const input = document.querySelector('[data-pane-kind=pane-shell] .xterm-helper-textarea');
        const drawn = [];
        const core = [];
        let stop = () => {};
        const letters = 'abcdefghijklmnopqrstuvwxyz';
        const textNow = () => rowsEl.textContent;
        const typeOne = (i) =>
          new Promise((resolve) => {
            const ch = letters[i % 26];
            const before = (textNow().match(new RegExp(ch, 'g')) ?? []).length;
            const t0 = performance.now();
            const observer = new MutationObserver(() => {
              if ((textNow().match(new RegExp(ch, 'g')) ?? []).length > before) {
                observer.disconnect();
                drawn.push(performance.now() - t0);
                resolve();
              }
            });
            observer.observe(rowsEl, { childList: true, subtree: true, characterData: true });
            input.focus();
            input.dispatchEvent(new KeyboardEvent('keydown', { key: ch, code: `Key${ch.toUpperCase()}`, keyCode: ch.toUpperCase().charCodeAt(0), bubbles: true }));
            input.dispatchEvent(new KeyboardEvent('keypress', { key: ch, charCode: ch.charCodeAt(0), keyCode: ch.charCodeAt(0), bubbles: true }));
          });
        const coreOne = () =>
          new Promise((resolve) => {
            const t0 = performance.now();
            let heard = '';
            window.__VELTO__
              .listen('term-output', (e) => {
                if (e.payload.paneId !== paneId) return;
                heard += e.payload.data;
                if (heard.includes('Z')) {
                  core.push(performance.now() - t0);
                  stop();
                  resolve();
                }
              })
              .then((unlisten) => {
                stop = unlisten;
                return window.__VELTO__.invoke('term_input', { paneId, data: 'Z' });
              });
          });
        (async () => {
          for (let i = 0; i < count; i += 1) await typeOne(i);
          for (let i = 0; i < count; i += 1) await coreOne();
          done({ drawn, core });
        })();
      },
      paneId,
      echoes,
    );
    drawn.push(...echo.drawn);
    core.push(...echo.core);
  } finally {
    await harness.closeApp({ browser, driver, home });
  }
}

// Rounds alternate between the builds, so that a spell of a busy machine falls on all of them.
const results = builds.map((build) => ({ build, transfers: [], raw: [], drawn: [], core: [] }));
for (let round = 0; round < runs; round += 1) {
  for (const figures of results) await measureRound(figures);
}

const mb = (megabytes * 1024 * 1024) / 1e6;
for (const { build, transfers, raw, drawn, core } of results) {
  const pane = transfers.map((t) => t.seconds);
  console.log(build);
  console.log(`  throughput, ${megabytes} MiB of 100-byte lines, median of ${runs}:`);
  console.log(`    pane into xterm.js (real window): ${median(pane).toFixed(2)} s = ${(mb / median(pane)).toFixed(1)} MB/s   runs ${pane.map((s) => s.toFixed(2)).join(' ')}`);
  console.log(`    bare pseudo-terminal (script):     ${median(raw).toFixed(2)} s = ${(mb / median(raw)).toFixed(1)} MB/s   runs ${raw.map((s) => s.toFixed(2)).join(' ')}`);
  console.log(`    longest main-thread stall meanwhile: ${Math.max(...transfers.map((t) => t.longest)).toFixed(0)} ms (worst of ${runs}; stalls over 50 ms: ${transfers.map((t) => t.over50).join(', ')})`);
  console.log(`  keystroke echo over ${drawn.length} keys (ms): typed to drawn median ${median(drawn).toFixed(1)}, p95 ${pct(drawn, 95).toFixed(1)}; core round trip median ${median(core).toFixed(1)}, p95 ${pct(core, 95).toFixed(1)}`);
}
