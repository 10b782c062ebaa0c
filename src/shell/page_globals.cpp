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
  const post = (message) =>
    Promise.resolve(channel.postMessage(message)).then((reply) => {
      if (reply && reply.ok === true) return reply.value === undefined ? null : reply.value;
      throw reply && typeof reply.error === 'string' ? reply.error : 'the shell gave no answer';
    });
  const listeners = new Map();
  let nextId = 1;
  const deliver = (event, payload) => {
    const forEvent = listeners.get(event);
    if (!forEvent) return;
    for (const [id, handler] of Array.from(forEvent)) {
      try {
        handler({ event, id, payload });
      } catch (error) {
        console.error(error);
      }
    }
  };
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
      return post({ kind: 'ready' }).then(() => undefined);
    },
  };
  const fixed = { enumerable: false, configurable: false, writable: false };
  Object.defineProperty(window, '__VELTO__', { ...fixed, value: Object.freeze(api) });
  Object.defineProperty(window, '__VELTO_DELIVER__', { ...fixed, value: deliver });
  // A page that never says it is ready still gets its events once it has loaded.
  window.addEventListener('load', () => api.ready().catch(() => {}), { once: true });
})();
)JS";

}  // namespace velto::shell
