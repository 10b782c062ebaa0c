// End-to-end: the real velto-ide executable in a real window, driven through WebKitWebDriver.
// Needs DISPLAY (scripts/test.sh starts Xvfb) and VELTO_IDE_BINARY (set by ctest).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { binary, closeApp, generous, inPage, invoke, openApp, privateHome, skipReason, switchToMain, waitFor } from './harness.mjs';

describe('velto-ide desktop shell', { skip: skipReason }, () => {
  let home;
  let driver;
  let browser;

  before(async () => {
    home = privateHome();
    writeFileSync(join(home.root, 'data/com.zadoruza.velto/settings.json'), JSON.stringify({ theme: 'e2e-dark', pelkPreferRotatingProxy: false }));
    ({ driver, browser } = await openApp(home));
  });

  after(async () => {
    await closeApp({ browser, driver, home });
  });

  // From here on the page keeps each message it posts to the shell in window.__posted, until
  // window.__stopPosting() puts the channel back.
  const recordPosts = () =>
    browser.execute(() => {
      const channel = window.webkit.messageHandlers.velto;
      const post = channel.postMessage;
      window.__posted = [];
      channel.postMessage = function (message) {
        window.__posted.push(message);
        return post.call(this, message);
      };
      window.__stopPosting = () => (channel.postMessage = post);
    });

  it('opens the main window titled Velto IDE with the interface frame', async () => {
    assert.equal(await browser.getTitle(), 'Velto IDE');
    const url = await browser.getUrl();
    assert.ok(url.startsWith('velto://localhost/'), url);
    const heading = await browser.execute(() => document.querySelector('.brand')?.textContent);
    assert.match(heading, /Velto IDE$/);
  });

  it('invokes a core command through the bridge and gets its JSON', async () => {
    const reply = await invoke(browser, 'load_settings');
    assert.equal(reply.ok, true, reply.error);
    assert.equal(reply.value.theme, 'e2e-dark');
    assert.equal(reply.value.pelkPreferRotatingProxy, false);
    assert.deepEqual(reply.value.providerAccounts, []);
  });

  it('hands each reply to the page with its members in the order the core wrote them', async () => {
    const seen = await inPage(browser, (done) => {
      const names = ['get_local_boot_intent', 'lan_server_status', 'provider_status', 'health_snapshot'];
      Promise.all(names.map((name) => window.__VELTO__.invoke(name).then((value) => [name, Object.keys(value)]))).then(
        (pairs) => done(Object.fromEntries(pairs)),
        (error) => done({ error: String(error) }),
      );
    });
    assert.deepEqual(seen, {
      get_local_boot_intent: ['startup', 'open_local_chat', 'lane', 'engine', 'hello'],
      lan_server_status: ['running', 'port', 'lan_ip', 'url'],
      provider_status: ['quarnex', 'lmstudio', 'localai', 'llamacpp', 'anthropic', 'openai', 'gemini', 'xai', 'openrouter', 'mistral', 'groq'],
      health_snapshot: ['total_ram', 'available_ram', 'ram_free_pct', 'cpu_count', 'verdict'],
    });
    // Failures still reject with their text, and a text or null still arrives as itself.
    const other = await inPage(browser, (done) => {
      const bridge = window.__VELTO__;
      Promise.all([
        bridge.invoke('no_such_command').then(() => 'resolved', (error) => error),
        bridge.invoke('get_initial_workspace'),
        bridge.invoke('read_text_file', { path: '/proc/self/stat' }).then((text) => typeof text),
      ]).then(done, (error) => done({ error: String(error) }));
    });
    assert.deepEqual(other, ['Command no_such_command not found', null, 'string']);
  });

  it('carries a call of megabytes whole, in parts, and cuts no character in two', async () => {
    await recordPosts();
    const sent = await inPage(browser, (done) => {
      const parts = () => window.__posted.filter((m) => m && m.kind === 'part').map((m) => m.text);
      // Records of emoji (two UTF-16 units each), the first padded so that the first part's
      // end falls between the halves of a pair; with the values JSON writes its own way.
      const written = [];
      const recordsWith = (pad) =>
        Array.from({ length: 6 }, (_, i) => {
          const record = { id: `r${i}`, note: '東京 café', at: new Date(Date.UTC(2026, 0, i + 1)), gone: undefined, run() {} };
          const text = (i === 0 ? pad : '') + '🍮'.repeat(200_000 + i);
          Object.defineProperty(record, 'text', { enumerable: true, get: () => (written.push([i, parts().length]), text) });
          return record;
        });
      const message = (records) => ({ kind: 'invoke', cmd: 'work_package_artifact_mirrors_save', args: { records: [...records, undefined, Object.assign(Object.create(null), { bare: [1, null] })] } });
      const cutsPair = (records) => {
        const code = JSON.stringify(message(records)).charCodeAt(256 * 1024 - 1);
        return code >= 0xd800 && code <= 0xdbff;
      };
      const records = cutsPair(recordsWith('')) ? recordsWith('') : recordsWith('x');
      const expected = JSON.stringify(message(records));
      const whole = { cutsPair: cutsPair(records) };
      written.length = 0;
      window.__VELTO__
        .invoke('work_package_artifact_mirrors_save', message(records).args)
        .then(() => {
          whole.sameText = parts().join('') === expected;
          whole.sizes = parts().map((p) => p.length);
          whole.written = [...written];
          return window.__VELTO__.invoke('work_package_artifact_mirrors_load');
        })
        .then((store) => {
          // Compared member by member: a reply's objects do not keep their members' order.
          whole.same = records.every((r, i) => ['id', 'note', 'text'].every((k) => store.records[i][k] === r[k]));
          whole.at = store.records[5].at;
          done(whole);
        }, (error) => done({ error: String(error), ...whole }))
        .finally(() => window.__stopPosting());
    });
    assert.equal(sent.error, undefined);
    assert.equal(sent.cutsPair, true);
    assert.ok(sent.sizes.length >= 9, `parts: ${sent.sizes}`);
    assert.ok(Math.max(...sent.sizes) <= 256 * 1024, `parts: ${sent.sizes}`);
    assert.equal(sent.sameText, true);
    assert.equal(sent.same, true);
    assert.equal(sent.at, '2026-01-06T00:00:00.000Z');
    // Each record is written as the parts reach it, not all before the first is posted.
    assert.deepEqual(sent.written.map(([i]) => i), [0, 1, 2, 3, 4, 5]);
    assert.ok(sent.written[5][1] >= 6, `parts posted when each record was written: ${sent.written}`);
  });

  it('sends a value the page holds as JSON text as that text, alone or in parts', async () => {
    await recordPosts();
    const result = await inPage(browser, (done) => {
      const posts = () => window.__posted.filter((m) => m && (m.kind === 'part' || m.cmd === 'work_package_artifact_mirrors_save'));
      const records = (n, size) => Array.from({ length: n }, (_, i) => ({ id: `j${i}`, text: '\u{1F36E}'.repeat(size) }));
      const textOf = (list) => JSON.stringify(list, null, 2);
      // In pieces: the text's lines, some longer than a part.
      const save = (list) =>
        window.__VELTO__.invoke('work_package_artifact_mirrors_save', { records: window.__VELTO__.jsonText(textOf(list).split(/(?<=\n)/)) });
      // Compared member by member: a reply's objects do not keep their members' order.
      const same = (list) => window.__VELTO__
        .invoke('work_package_artifact_mirrors_load')
        .then((store) => store.records.length === list.length && list.every((r, i) => store.records[i].id === r.id && store.records[i].text === r.text));
      const short = records(2, 3);
      const long = records(3, 100_000);
      const out = {};
      save(short)
        .then(() => same(short))
        .then((stored) => {
          out.short = stored;
          out.shortPosts = posts().map((m) => (m.kind === 'part' ? (m.last ? 'last' : 'part') : m.kind));
          window.__posted.length = 0;
          return save(long);
        })
        .then(() => same(long))
        .then((stored) => {
          out.long = stored;
          const parts = posts().map((m) => m.text);
          out.sizes = parts.map((p) => p.length);
          out.sameText = parts.join('') === `{"kind":"invoke","cmd":"work_package_artifact_mirrors_save","args":{"records":${textOf(long)}}}`;
          out.cutsPair = parts.some((p) => p.charCodeAt(p.length - 1) >= 0xd800 && p.charCodeAt(p.length - 1) <= 0xdbff);
          done(out);
        }, (error) => done({ error: String(error), ...out }))
        .finally(() => window.__stopPosting());
    });
    assert.equal(result.error, undefined, JSON.stringify(result));
    assert.equal(result.short, true);
    // Alone, as text: the message posted as it is would carry an empty object for the list.
    assert.deepEqual(result.shortPosts, ['last']);
    assert.equal(result.long, true);
    assert.equal(result.sameText, true);
    assert.equal(result.cutsPair, false);
    assert.ok(result.sizes.length >= 3 && Math.max(...result.sizes) <= 256 * 1024, `parts: ${result.sizes}`);
    assert.ok(result.sizes.slice(0, -1).every((n) => n >= 256 * 1024 - 1), `parts: ${result.sizes}`);
  });

  it('posts a long call whose value JSON cannot write as it is, as it would a short one', async () => {
    await recordPosts();
    const result = await inPage(browser, (done) => {
      // The messages of the saves (the page's own calls may come between).
      const kinds = () =>
        window.__posted
          .filter((m) => m && (m.kind === 'part' || m.cmd === 'work_package_artifact_mirrors_save'))
          .map((m) => (m.kind === 'part' && m.last ? 'last' : m.kind));
      const big = (i) => ({ id: `b${i}`, text: 'x'.repeat(300_000) });
      const save = (records) => window.__VELTO__.invoke('work_package_artifact_mirrors_save', { records });
      const stored = () => window.__VELTO__.invoke('work_package_artifact_mirrors_load').then((store) => store.records);
      const out = {};
      save([{ id: 'short', size: 10n }])
        .then(stored)
        .then((records) => {
          out.short = records[0];
          window.__posted.length = 0;
          return save([big(0), big(1), { id: 'long', size: 10n }]);
        })
        .then(stored)
        .then((records) => {
          out.long = records[2];
          out.kinds = kinds();
          return save([big(3), big(4)]).then(stored);
        })
        .then((records) => done({ ...out, ids: records.map((r) => r.id) }), (error) => done({ error: String(error), ...out }))
        .finally(() => window.__stopPosting());
    });
    assert.equal(result.error, undefined);
    assert.deepEqual({ ...result.long, id: 'short' }, result.short, JSON.stringify(result));
    // Parts up to the value, the shell told to let go of them, then the message whole.
    assert.deepEqual(result.kinds.slice(0, 4), ['part', 'part', 'last', 'invoke'], JSON.stringify(result));
    assert.deepEqual(result.ids, ['b3', 'b4'], JSON.stringify(result));
  });

  it('rejects unknown commands, bad arguments and malformed messages with a text', async () => {
    assert.deepEqual(await invoke(browser, 'no_such_command'), { ok: false, error: 'Command no_such_command not found' });
    const badArgs = await invoke(browser, 'save_settings', { settings: 7 });
    assert.equal(badArgs.ok, false);
    assert.match(badArgs.error, /settings/);
    const raw = await inPage(browser, (done) => {
      const channel = window.webkit.messageHandlers.velto;
      Promise.all([channel.postMessage(42), channel.postMessage({ kind: 'invoke' }), channel.postMessage({ kind: 'emit', event: 'bad name!' })]).then(done, (e) => done(String(e)));
    });
    assert.equal(raw.length, 3);
    // Each answer comes as the JSON text of the reply.
    for (const text of raw) {
      assert.equal(typeof text, 'string');
      const reply = JSON.parse(text);
      assert.equal(reply.ok, false);
      assert.ok(reply.error.length > 0);
    }
    // The bridge still answers after the bad messages.
    assert.equal((await invoke(browser, 'get_local_boot_intent')).value.lane, 'local');
  });

  it('delivers an emitted event to its listener with event, id and payload', async () => {
    const received = await inPage(browser, (done) => {
      window.__VELTO__.listen('e2e-ping', (event) => done(event)).then(() => window.__VELTO__.emit('e2e-ping', { n: 1, text: 'héllo' }));
    });
    assert.equal(received.event, 'e2e-ping');
    assert.equal(typeof received.id, 'number');
    assert.deepEqual(received.payload, { n: 1, text: 'héllo' });
  });

  it('delivers an event to the handlers listening when it came, in the order they were added', async () => {
    const calls = await inPage(browser, (done) => {
      const bridge = window.__VELTO__;
      const calls = [];
      const stops = {};
      const handler = (name) => (event) => {
        calls.push(`${event.payload.n}:${name}`);
        // The first handler, at the first event, stops the second and adds a fourth: the
        // second still gets this event, the fourth only the next one.
        if (name === 'a' && event.payload.n === 1) {
          stops.b();
          bridge.listen('e2e-order', handler('d')).then((stop) => (stops.d = stop));
        }
        if (name === 'd') {
          Object.values(stops).forEach((stop) => stop());
          done(calls);
        }
      };
      Promise.all(['a', 'b', 'c'].map((name) => bridge.listen('e2e-order', handler(name))))
        .then(([a, b, c]) => Object.assign(stops, { a, b, c }))
        .then(() => bridge.emit('e2e-order', { n: 1 }))
        .then(() => bridge.emit('e2e-order', { n: 2 }));
    });
    assert.deepEqual(calls, ['1:a', '1:b', '1:c', '2:a', '2:c', '2:d']);
  });

  it('serves the main page for a missing asset path', async () => {
    const pages = await inPage(browser, (done) =>
      Promise.all([fetch('/index.html'), fetch('/no/such/file')])
        .then(async ([main, missing]) => done({ main: await main.text(), missing: await missing.text(), status: missing.status, type: missing.headers.get('content-type') }))
        .catch((e) => done({ error: String(e) })),
    );
    assert.equal(pages.error, undefined);
    assert.equal(pages.status, 200);
    assert.match(pages.type, /^text\/html/);
    assert.equal(pages.missing, pages.main);
  });

  it('sends the content security policy with pages only, listing the script hashes', async () => {
    const headers = await inPage(browser, (done) => {
      const script = document.querySelector('script[type=module]').getAttribute('src');
      Promise.all([fetch('/index.html'), fetch(script)])
        .then(async ([page, js]) => {
          const digest = await crypto.subtle.digest('SHA-256', await js.arrayBuffer());
          const hash = btoa(String.fromCharCode(...new Uint8Array(digest)));
          done({ csp: page.headers.get('content-security-policy'), scriptCsp: js.headers.get('content-security-policy'), scriptType: js.headers.get('content-type'), hash });
        })
        .catch((e) => done({ error: String(e) }));
    });
    assert.equal(headers.error, undefined);
    assert.ok(headers.csp.startsWith("default-src 'self'; script-src 'self' 'unsafe-inline' 'unsafe-eval' 'sha256-"), headers.csp);
    assert.ok(headers.csp.includes(`'sha256-${headers.hash}'`), 'the page script hash is listed');
    assert.ok(headers.csp.includes("frame-src 'none'"));
    // Hashes are base64 and may spell anything: look at the hosts only.
    assert.ok(!/cdn/i.test(headers.csp.replace(/'sha256-[^']*'/g, '')), 'no content-delivery host');
    assert.equal(headers.scriptCsp, null);
    assert.match(headers.scriptType, /^text\/javascript/);
  });

  it('serves every built script as ASCII, so the page keeps its source as 8-bit text', async () => {
    // A script with one character beyond Latin-1 is held as UTF-16, and decoding the editor's
    // again held the page for 40-90 ms at once. Checked: every built script the entry leads
    // to by name (chunks, the editor, its workers).
    const scripts = await inPage(browser, (done) => {
      const entry = new URL(document.querySelector('script[type=module]').getAttribute('src'), location.href).href;
      const queue = [entry];
      const seen = new Set(queue);
      const checked = [];
      const next = () => {
        const url = queue.shift();
        if (url === undefined) return done({ checked });
        fetch(url)
          .then(async (reply) => {
            if (!/javascript/.test(reply.headers.get('content-type') ?? '')) return next();
            const bytes = new Uint8Array(await reply.arrayBuffer());
            checked.push({ url, bytes: bytes.length, beyondAscii: bytes.findIndex((b) => b > 0x7f) });
            for (const [name] of new TextDecoder().decode(bytes).matchAll(/[\w.]+-[\w-]{8}\.js/g)) {
              const named = new URL(`/assets/${name}`, location.href).href;
              if (seen.has(named)) continue;
              seen.add(named);
              queue.push(named);
            }
            next();
          })
          .catch((e) => done({ error: String(e) }));
      };
      next();
    });
    assert.equal(scripts.error, undefined);
    assert.ok(scripts.checked.length >= 5, JSON.stringify(scripts.checked));
    for (const { url, bytes, beyondAscii } of scripts.checked) {
      assert.ok(bytes > 0, url);
      assert.equal(beyondAscii, -1, `${url} has a byte beyond ASCII at ${beyondAscii}`);
    }
  });

  it('opens a pop-out window that WebDriver sees and that can talk to the main window', async () => {
    const main = await browser.getWindowHandle();
    const ready = inPage(browser, (done) => {
      window.__VELTO__.listen('popout-ready', (event) => done(event.payload)).then(() =>
        window.__VELTO__.invoke('plugin:webview|create_webview_window', {
          options: { label: 'popout-e2e_1', url: 'popout.html?id=abc&name=Demo', title: 'ZadorUZA - Demo', width: 720, height: 820 },
        }).catch((error) => done({ error })),
      );
    });
    assert.deepEqual(await ready, { id: 'abc' });
    const handles = await waitFor('two window handles', async () => {
      const all = await browser.getWindowHandles();
      return all.length === 2 ? all : null;
    });
    const popout = handles.find((h) => h !== main);
    await browser.switchToWindow(popout);
    assert.equal(await browser.getTitle(), 'ZadorUZA - Demo');
    // The pop-out's page gets its replies the same way, members in the order they were written.
    const intent = await invoke(browser, 'get_local_boot_intent');
    assert.equal(intent.ok, true, intent.error);
    assert.deepEqual(Object.keys(intent.value), ['startup', 'open_local_chat', 'lane', 'engine', 'hello']);
    await switchToMain(browser);
    const again = await invoke(browser, 'plugin:webview|create_webview_window', { options: { label: 'popout-e2e_1', url: 'popout.html' } });
    assert.deepEqual(again, { ok: false, error: 'a window with label `popout-e2e_1` already exists' });
    const outside = await invoke(browser, 'plugin:webview|create_webview_window', { options: { label: 'popout-x', url: 'https://example.com/' } });
    assert.equal(outside.ok, false);
  });

  it('refuses commands from a window whose label is not main or popout-*', async () => {
    await switchToMain(browser);
    const before = await browser.getWindowHandles();
    const opened = await invoke(browser, 'plugin:webview|create_webview_window', { options: { label: 'helper', url: 'index.html?helper' } });
    assert.equal(opened.ok, true, opened.error);
    const handles = await waitFor('the helper window', async () => {
      const all = await browser.getWindowHandles();
      return all.length === before.length + 1 ? all : null;
    });
    await browser.switchToWindow(handles.find((h) => !before.includes(h)));
    await waitFor('the helper page', () => browser.execute(() => document.readyState === 'complete' && !!window.__VELTO__));
    assert.deepEqual(await invoke(browser, 'load_settings'), { ok: false, error: 'window `helper` is not allowed to call commands' });
    await browser.closeWindow();
    await switchToMain(browser);
  });

  it('hands an open-chat launch over to the running window and exits with 0', async () => {
    const second = spawn(binary, ['--open-local-chat'], { env: home.env, stdio: 'ignore' });
    const code = await new Promise((resolve) => {
      const timer = setTimeout(() => {
        second.kill('SIGKILL');
        resolve('still running');
      }, generous);
      second.on('exit', (c) => {
        clearTimeout(timer);
        resolve(c);
      });
    });
    assert.equal(code, 0);
    await switchToMain(browser);
    assert.equal(await browser.getTitle(), 'Velto IDE');
  });

  it('runs a shell in a terminal pane and streams its output as events', async () => {
    await switchToMain(browser);
    const result = await inPage(browser, (done) => {
      const pane = 'e2e-pane';
      let output = '';
      const stops = [];
      const finish = (value) => {
        stops.forEach((stop) => stop());
        done(value);
      };
      const timer = setTimeout(() => finish({ output, exit: null, timedOut: true }), 60000);
      Promise.all([
        window.__VELTO__.listen('term-output', (event) => {
          if (event.payload.paneId !== pane) return;
          output += event.payload.data;
          if (output.includes('sum=42') && !output.includes('exit-sent')) {
            output += 'exit-sent';
            window.__VELTO__.invoke('term_input', { paneId: pane, data: 'exit 3\n' });
          }
        }),
        window.__VELTO__.listen('term-exit', (event) => {
          if (event.payload.paneId !== pane) return;
          clearTimeout(timer);
          finish({ output, exit: event.payload, timedOut: false });
        }),
      ])
        .then((unlisten) => {
          stops.push(...unlisten);
          return window.__VELTO__.invoke('term_spawn', { paneId: pane, cli: 'bash', args: ['--norc', '--noprofile'], env: {} });
        })
        .then(() => window.__VELTO__.invoke('term_input', { paneId: pane, data: 'echo sum=$((40+2))\n' }))
        .catch((error) => finish({ output, exit: null, error: String(error) }));
    });
    assert.equal(result.error, undefined, result.error);
    assert.equal(result.timedOut, false, `no term-exit; output so far: ${result.output}`);
    assert.match(result.output, /sum=42/);
    assert.equal(result.exit.paneId, 'e2e-pane');
  });

  it('carries a flood of terminal output into the page whole, and a pane whose page went away still ends', async () => {
    await switchToMain(browser);
    const bytes = 12_000_000;
    const result = await inPage(
      browser,
      (bytes, done) => {
        const pane = 'e2e-flood';
        let received = 0;
        let foreign = 0;
        let tail = '';
        let exits = 0;
        Promise.all([
          window.__VELTO__.listen('term-output', (event) => {
            if (event.payload.paneId !== pane) return;
            const data = event.payload.data;
            received += data.length;
            for (let i = 0; i < data.length && foreign < 100; i += 1) if (data[i] !== 'a') foreign += 1;
            tail = (tail + data).slice(-8);
          }),
          window.__VELTO__.listen('term-exit', (event) => {
            if (event.payload.paneId !== pane) return;
            exits += 1;
            // Anything after the exit would be a fault too: look a moment later.
            setTimeout(() => done({ received, foreign, tail, exits }), 500);
          }),
        ])
          .then(() => window.__VELTO__.invoke('term_spawn', { paneId: pane, cli: 'bash', args: ['-c', `head -c ${bytes} /dev/zero | tr '\\0' a; printf '\\n\u6771\u4eac\u2713'`], env: {} }))
          .catch((error) => done({ error: String(error) }));
      },
      bytes,
    );
    assert.equal(result.error, undefined, result.error);
    assert.equal(result.exits, 1);
    // Every byte, in order: the letters, then the line break (CR LF in a terminal) and the CJK text.
    assert.equal(result.received, bytes + 5);
    assert.equal(result.tail, 'aaa\r\n\u6771\u4eac\u2713');
    assert.equal(result.foreign, 5, 'nothing but the tail differs from the letters');

    // A page that goes away mid-flood takes nothing in; the pane must still drain and end.
    const started = await invoke(browser, 'term_spawn', { paneId: 'e2e-orphan', cli: 'bash', args: ['-c', `head -c ${bytes} /dev/zero | tr '\\0' a`], env: {} });
    assert.equal(started.ok, true, started.error);
    await browser.refresh();
    await waitFor('the page globals', () => browser.execute(() => document.readyState === 'complete' && !!window.__VELTO__));
    await waitFor('the orphaned pane to end', async () => {
      const reply = await invoke(browser, 'term_input', { paneId: 'e2e-orphan', data: '' });
      return reply.ok === false && reply.error === 'pane e2e-orphan not found';
    });
  });

  it('after a reload, events reach the new page once each and in order; a handler that is behind holds back the next', async () => {
    await switchToMain(browser);
    await browser.refresh();
    await waitFor('the page globals', () => browser.execute(() => document.readyState === 'complete' && !!window.__VELTO__));
    const seen = await inPage(browser, (done) => {
      const got = [];
      window.__VELTO__
        .listen('e2e-seq', (event) => {
          got.push(event.payload.n);
          if (got.length === 40) setTimeout(() => done(got), 300); // and nothing twice after
        })
        .then(async () => {
          for (let n = 0; n < 40; n += 1) await window.__VELTO__.emit('e2e-seq', { n, z: 'last', a: 'first' });
        });
    });
    assert.deepEqual(seen, [...Array(40).keys()]);

    // The first handler returns a promise that settles 400 ms later: the second event, sent
    // as soon as the first arrived, waits for it.
    const gap = await inPage(browser, (done) => {
      let first = 0;
      window.__VELTO__
        .listen('e2e-hold', (event) => {
          if (event.payload.n === 1) {
            first = performance.now();
            window.__VELTO__.emit('e2e-hold', { n: 2 });
            return new Promise((resolve) => setTimeout(resolve, 400));
          }
          done(performance.now() - first);
          return undefined;
        })
        .then(() => window.__VELTO__.emit('e2e-hold', { n: 1 }));
    });
    assert.ok(gap >= 350, `the second event came ${gap} ms after the first`);
  });

  it('hands a burst of events out in slices without opening a channel for each', async () => {
    // A port left open stays with the page, and each message costs the page more for every
    // port it holds: a channel opened per slice and never closed made every later one slower.
    const burst = 200;
    const result = await inPage(browser, (burst, done) => {
      const Native = window.MessageChannel;
      let opened = 0;
      window.MessageChannel = class extends Native {
        constructor() {
          super();
          opened += 1;
        }
      };
      const got = [];
      window.__VELTO__
        .listen('e2e-burst', (event) => {
          got.push(event.payload.n);
          // A handler with work to do: the records of one answer take several slices.
          const until = performance.now() + 1;
          while (performance.now() < until);
          if (got.length === burst) {
            window.MessageChannel = Native;
            done({ got, opened });
          }
        })
        .then(() => {
          for (let n = 0; n < burst; n += 1) window.__VELTO__.emit('e2e-burst', { n });
        });
    }, burst);
    assert.deepEqual(result.got, [...Array(burst).keys()]);
    assert.equal(result.opened, 0, 'channels opened while the burst was handed out');
  });

  it('searches workspace paths and contents from the window', async () => {
    await switchToMain(browser);
    const ws = join(home.root, 'search-ws');
    mkdirSync(join(ws, 'src'), { recursive: true });
    mkdirSync(join(ws, 'node_modules'), { recursive: true });
    writeFileSync(join(ws, 'src', 'needle.ts'), 'export const x = 1;\n');
    writeFileSync(join(ws, 'notes.md'), 'first\nthe Needle is here\n');
    writeFileSync(join(ws, 'node_modules', 'needle.js'), 'needle');
    const reply = await invoke(browser, 'path_search', { root: ws, query: 'NEEDLE' });
    assert.equal(reply.ok, true, reply.error);
    assert.equal(reply.value.scanned, 2);
    assert.deepEqual(reply.value.results.map((r) => [r.relative, r.score, r.line]), [['src/needle.ts', 100, null], ['notes.md', 50, 2]]);
    assert.equal(reply.value.results[1].snippet, 'the Needle is here');
    assert.deepEqual(await invoke(browser, 'path_search', { root: join(ws, 'nope'), query: 'x' }), {
      ok: false,
      error: `search root is not a directory: ${join(ws, 'nope')}`,
    });
  });

  it('collects verification evidence and reverts only recorded checkpoints from the window', async () => {
    const repo = join(home.root, 'verify-ws');
    mkdirSync(repo, { recursive: true });
    const git = (...args) => execFileSync('git', ['-C', repo, ...args], { env: home.env });
    git('init', '-q');
    git('-c', 'user.email=e2e@example.invalid', '-c', 'user.name=e2e', 'commit', '-q', '--allow-empty', '-m', 'init');
    writeFileSync(join(repo, 'a.txt'), 'one\n');
    git('add', 'a.txt');
    git('-c', 'user.email=e2e@example.invalid', '-c', 'user.name=e2e', 'commit', '-q', '-m', 'a');
    writeFileSync(join(repo, 'a.txt'), 'two\n');
    const run = await invoke(browser, 'run_verification', { args: { workspace: repo, preset: 'e2e' } });
    assert.equal(run.ok, true, run.error);
    assert.equal(run.value.schema, 'zadoruza.verification_run.v2');
    assert.equal(run.value.status, 'needs_review');
    assert.equal(run.value.gitStatus, ' M a.txt\n');
    assert.match(run.value.gitDiffPreview, /\+two/);
    assert.deepEqual(await invoke(browser, 'run_verification', { args: { workspace: '  ' } }), {
      ok: false,
      error: 'verification requires a workspace path',
    });
    // Only the agent loop records checkpoints; a run that never had one is refused.
    assert.deepEqual(await invoke(browser, 'revert_checkpoint', { id: 'never-ran' }), {
      ok: false,
      error: 'no checkpoint recorded for this run',
    });
  });

  it('keeps the window responsive while a long synchronous command waits', async () => {
    const base = join(home.root, 'bridge');
    for (const folder of ['velto_ide_requests', 'velto_ide_responses']) mkdirSync(join(base, folder), { recursive: true });
    const started = Date.now();
    const pending = invoke(browser, 'fennix_submit', { args: { task: 'wait', baseDir: base, timeoutMs: 3000 } });
    // The page still runs script while the command thread waits for the worker's file.
    await new Promise((r) => setTimeout(r, 300));
    const answered = await browser.execute(() => 6 * 7);
    const scriptAt = Date.now() - started;
    assert.equal(answered, 42);
    const reply = await pending;
    const replyAt = Date.now() - started;
    assert.equal(reply.ok, true, reply.error);
    assert.equal(reply.value.response.code, 'timeout');
    assert.ok(scriptAt < replyAt, `script answered at ${scriptAt} ms, the command at ${replyAt} ms`);
  });

  it('refuses commands from a page outside the app', async () => {
    await switchToMain(browser);
    await browser.url('about:blank');
    const reply = await inPage(browser, (done) =>
      window.webkit.messageHandlers.velto.postMessage({ kind: 'invoke', cmd: 'load_settings', args: {} }).then(done, (e) => done(String(e))),
    );
    assert.deepEqual(JSON.parse(reply), { ok: false, error: "only the app's own pages can call commands" });
    await browser.url('velto://localhost/index.html');
    assert.equal(await browser.getTitle(), 'Velto IDE');
  });
});
