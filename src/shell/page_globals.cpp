#include "shell/page_globals.hpp"

namespace velto::shell {

// Each call posts one message and gets one reply: {ok, value} or {ok: false, error}; a
// failure rejects with the error text itself, as the interface expects. Listeners live in
// the page: the shell delivers every event to every ready window, and the page hands it to
// the handlers of that event name.
const char* const kPageGlobalsScript = R"JS(
(() => {
  'use strict';
  if (window.__VELTO__) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.velto;
  if (!channel) return;
  const page = `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;
  // WebKit copies what a page posts on the page's own thread: megabytes at once (a full
  // artifact store pushed to the core) would hold the page for tens of milliseconds. A long
  // message goes as its JSON text in parts instead, each posted once the last was taken.
  const kPartChars = 256 * 1024;
  let nextCall = 1;
  const postInParts = (text) => {
    const call = nextCall++;
    const send = (from) => {
      let to = Math.min(from + kPartChars, text.length);
      // Each part travels as text of its own: never cut between a surrogate pair's halves.
      const code = text.charCodeAt(to - 1);
      if (to < text.length && code >= 0xd800 && code <= 0xdbff) to -= 1;
      const last = to === text.length;
      return Promise.resolve(channel.postMessage({ kind: 'part', page, call, text: text.slice(from, to), last })).then(
        (reply) => (last || !(reply && reply.ok === true) ? reply : send(to)),
      );
    };
    return send(0);
  };
  const post = (message) => {
    let text;
    try {
      text = JSON.stringify(message);
    } catch (error) {
      text = undefined; // posted as it is, for WebKit to refuse as before
    }
    const sent = text !== undefined && text.length > kPartChars ? postInParts(text) : channel.postMessage(message);
    return Promise.resolve(sent).then((reply) => {
      if (reply && reply.ok === true) return reply.value === undefined ? null : reply.value;
      throw reply && typeof reply.error === 'string' ? reply.error : 'the shell gave no answer';
    });
  };
  const listeners = new Map();
  let nextId = 1;
  // A handler that is behind (a terminal still drawing) returns a promise: the page takes
  // no more events until it settles, or for at most kHoldMs, so the core stops reading the
  // program meanwhile.
  const kHoldMs = 1000;
  let holds = [];
  const deliver = (event, payload) => {
    const forEvent = listeners.get(event);
    if (!forEvent) return;
    for (const [id, handler] of Array.from(forEvent)) {
      try {
        const result = handler({ event, id, payload });
        if (result && typeof result.then === 'function') holds.push(result);
      } catch (error) {
        console.error(error);
      }
    }
  };
  // Events: once ready, the page asks for the events waiting (the answer comes when there
  // are some), hands them out in slices of a few milliseconds, so that a flood never holds
  // the page in one long task, and asks again. The shell answers null to a document that
  // is no longer its window's page (after a reload), which then stops asking.
  const kSliceMs = 8;
  // One channel for the page's life: a port left open stays with the page, and each message
  // costs the page more for every port it holds (a new channel a slice was never closed).
  const hops = new MessageChannel();
  const afterHop = [];
  hops.port1.onmessage = () => afterHop.shift()();
  const yieldToPage = (next) => {
    afterHop.push(next);
    hops.port2.postMessage(null);
  };
  let failures = 0;
  const handOut = (records, from) => {
    const started = performance.now();
    for (let i = from; i < records.length; ) {
      const record = records[i++];
      if (Array.isArray(record)) deliver(record[0], record[1]);
      if (i < records.length && performance.now() - started >= kSliceMs) return yieldToPage(() => handOut(records, i));
    }
    if (holds.length === 0) return pull();
    const settled = Promise.allSettled(holds);
    holds = [];
    Promise.race([settled, new Promise((resolve) => setTimeout(resolve, kHoldMs))]).then(pull);
  };
  const pull = () =>
    Promise.resolve(channel.postMessage({ kind: 'events', page })).then(
      (text) => {
        failures = 0;
        if (typeof text !== 'string') return;
        let records = [];
        try {
          records = JSON.parse(text);
        } catch (error) {
          console.error(error);
        }
        handOut(Array.isArray(records) ? records : [], 0);
      },
      () => setTimeout(pull, Math.min(2000, 50 * 2 ** Math.min(failures++, 6))),
    );
  let readySent = false;
  const api = {
    invoke(name, args) {
      return post({ kind: 'invoke', cmd: String(name), args: args === undefined ? {} : args });
    },
    listen(event, handler) {
      if (typeof handler !== 'function') return Promise.reject('listen needs a handler function');
      const name = String(event);
      const id = nextId++;
      if (!listeners.has(name)) listeners.set(name, new Map());
      listeners.get(name).set(id, handler);
      const unlisten = () => {
        const forEvent = listeners.get(name);
        if (forEvent && forEvent.delete(id) && forEvent.size === 0) listeners.delete(name);
      };
      return Promise.resolve(unlisten);
    },
    emit(event, payload) {
      return post({ kind: 'emit', event: String(event), payload: payload === undefined ? null : payload }).then(
        () => undefined,
      );
    },
    ready() {
      if (readySent) return Promise.resolve();
      readySent = true;
      return post({ kind: 'ready', page }).then(() => {
        pull();
      });
    },
  };
  const fixed = { enumerable: false, configurable: false, writable: false };
  Object.defineProperty(window, '__VELTO__', { ...fixed, value: Object.freeze(api) });
  // A page that never says it is ready still gets its events once it has loaded.
  window.addEventListener('load', () => api.ready().catch(() => {}), { once: true });
})();
)JS";

}  // namespace velto::shell
