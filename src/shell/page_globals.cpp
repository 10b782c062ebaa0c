#include "shell/page_globals.hpp"

namespace velto::shell {

// Each call posts one message and gets one reply: {ok, value} or {ok: false, error}, as its
// JSON text, parsed here so that records keep their members in the order the core wrote
// them; a failure rejects with the error text itself, as the interface expects. Listeners
// live in the page: the shell delivers every event to every ready window, and the page hands
// it to the handlers of that event name.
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
  // The text is written as the parts go, not all at once: the message, its arguments and a
  // list among them are walked, and what lies below (one record of a long list) is written
  // whole, so no task writes much more than a part. A sender leaves a long message as it is
  // until the call is answered.
  const kWalkedLevels = 3;
  const walked = (value) =>
    value !== null &&
    typeof value === 'object' &&
    (Array.isArray(value) || Object.getPrototypeOf(value) === Object.prototype || Object.getPrototypeOf(value) === null);
  const throughToJson = (value, key) =>
    value !== null && (typeof value === 'object' || typeof value === 'bigint') && typeof value.toJSON === 'function'
      ? value.toJSON(key)
      : value;
  const omitted = (value) => value === undefined || typeof value === 'function' || typeof value === 'symbol';
  // Values the page already holds as JSON text (a long list it keeps in local storage as
  // text), each standing in a message for the value its pieces of text spell: sent as that
  // text, not written again. Only within the walked levels of a message.
  const jsonTexts = new WeakMap();
  const asJsonText = (pieces) => {
    const stand = Object.freeze(Object.create(null));
    jsonTexts.set(stand, Array.from(pieces, String));
    return stand;
  };
  // The pieces of JSON.stringify(value)'s text, in order; `found` is told of JSON text met.
  function* jsonPieces(value, levels, found) {
    if (jsonTexts.has(value)) {
      found();
      yield* jsonTexts.get(value);
    } else if (levels === 0 || !walked(value)) {
      yield JSON.stringify(value);
    } else if (Array.isArray(value)) {
      yield '[';
      for (let i = 0; i < value.length; i += 1) {
        if (i > 0) yield ',';
        const item = throughToJson(value[i], String(i));
        if (omitted(item)) yield 'null';
        else yield* jsonPieces(item, levels - 1, found);
      }
      yield ']';
    } else {
      let first = true;
      yield '{';
      for (const key of Object.keys(value)) {
        const member = throughToJson(value[key], key);
        if (omitted(member)) continue;
        yield `${first ? '' : ','}${JSON.stringify(key)}:`;
        first = false;
        yield* jsonPieces(member, levels - 1, found);
      }
      yield '}';
    }
  }
  // Takes pieces until a part is full: the part's text, and whether it is the last. A piece
  // longer than the room left is cut, not joined whole (a long list's text would be copied
  // just to be cut again). Never cut between a surrogate pair's halves: each part travels as
  // text of its own.
  const partsOf = (pieces) => {
    let held = '';
    let done = false;
    return () => {
      const taken = [];
      let length = 0;
      let next = held;
      held = '';
      for (;;) {
        if (next === null) {
          const piece = pieces.next();
          if (piece.done) {
            done = true;
            break;
          }
          next = piece.value;
        }
        const room = kPartChars - length;
        if (next.length <= room) {
          taken.push(next);
          length += next.length;
          next = null;
          continue;
        }
        const code = next.charCodeAt(room - 1);
        const to = room > 0 && code >= 0xd800 && code <= 0xdbff ? room - 1 : room;
        taken.push(next.slice(0, to));
        held = next.slice(to);
        break;
      }
      return { text: taken.length === 1 ? taken[0] : taken.join(''), last: done && held === '' };
    };
  };
  // A reply's text as its value; anything else (no answer) as it came.
  const parsed = (reply) => {
    if (typeof reply !== 'string') return reply;
    try {
      return JSON.parse(reply);
    } catch (error) {
      return undefined;
    }
  };
  let nextCall = 1;
  const postInParts = (message, first, nextPart) => {
    const call = nextCall++;
    const send = ({ text, last }) =>
      Promise.resolve(channel.postMessage({ kind: 'part', page, call, text, last })).then(parsed).then((reply) => {
        if (last || !(reply && reply.ok === true)) return reply;
        let part;
        try {
          part = nextPart();
        } catch (error) {
          // A value JSON cannot write (a BigInt) deep inside: the shell lets go of the parts
          // it holds, and the message goes as it is, as a short one would.
          channel.postMessage({ kind: 'part', page, call, text: '', last: true });
          return channel.postMessage(message);
        }
        return send(part);
      });
    return send(first);
  };
  const post = (message) => {
    let nextPart;
    let first;
    let holdsJsonText = false;
    try {
      nextPart = partsOf(jsonPieces(message, kWalkedLevels, () => (holdsJsonText = true)));
      first = nextPart();
    } catch (error) {
      first = undefined; // posted as it is, for WebKit to refuse as before
    }
    // A message holding JSON text goes as text even when short: posted as it is, what stands
    // for the text would arrive as an empty object.
    const inParts = first !== undefined && (!first.last || holdsJsonText);
    const sent = inParts ? postInParts(message, first, nextPart) : channel.postMessage(message);
    return Promise.resolve(sent).then(parsed).then((reply) => {
      if (reply && reply.ok === true) return reply.value === undefined ? null : reply.value;
      throw reply && typeof reply.error === 'string' ? reply.error : 'the shell gave no answer';
    });
  };
  // Each event's handlers as [id, handler] pairs, in the order they were added. A list is
  // replaced, never changed, when a handler comes or goes: a delivery walks the list it found,
  // as before, without copying it for every event (a flood delivers tens of thousands).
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
    for (let i = 0; i < forEvent.length; i += 1) {
      const entry = forEvent[i];
      try {
        const result = entry[1]({ event, id: entry[0], payload });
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
      listeners.set(name, [...(listeners.get(name) || []), [id, handler]]);
      const unlisten = () => {
        const rest = (listeners.get(name) || []).filter((entry) => entry[0] !== id);
        if (rest.length > 0) listeners.set(name, rest);
        else listeners.delete(name);
      };
      return Promise.resolve(unlisten);
    },
    jsonText: asJsonText,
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
