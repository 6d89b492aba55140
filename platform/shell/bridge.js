// The page side of the command bridge: the one object pages call native commands through.
// It runs in the page's own world at document start, in every frame. Calls leave as the text
// of a DOM event that the backend's relay (in a world the page cannot reach) picks up; replies
// come back the same way. Only texts cross between the worlds.
(() => {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__bridge')) return;

  const CALL_EVENT = '__bridge:call';
  const REPLY_EVENT = '__bridge:reply';
  // Below what the native side accepts, so a call the page lets through is never cut short.
  const MAX_MESSAGE_LENGTH = 4 * 1024 * 1024;

  // Taken before any page script runs, so a page that replaces them breaks only its own calls.
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const listen = EventTarget.prototype.addEventListener;
  const BridgeEvent = CustomEvent;
  const random = crypto.getRandomValues.bind(crypto);
  const target = document;

  const pending = new Map();
  const callbacks = new Map();
  let nextId = 1;

  listen.call(target, REPLY_EVENT, (event) => {
    if (typeof event.detail !== 'string') return;
    let reply;
    try {
      reply = parse(event.detail);
    } catch (_) {
      return;
    }
    if (!reply || typeof reply !== 'object') return;
    const call = pending.get(reply.id);
    if (!call) return;
    pending.delete(reply.id);
    if (reply.ok === true) call.resolve(reply.value);
    else call.reject(typeof reply.error === 'string' ? reply.error : 'command failed');
  });

  function invoke(cmd, args) {
    return new Promise((resolve, reject) => {
      if (typeof cmd !== 'string') {
        reject('the command key must be a text');
        return;
      }
      const id = nextId++;
      let text;
      try {
        text = stringify({ id, cmd, args: args === undefined ? {} : args });
      } catch (error) {
        reject('the arguments of ' + cmd + ' cannot be sent: ' + error);
        return;
      }
      if (text.length > MAX_MESSAGE_LENGTH) {
        reject('the arguments of ' + cmd + ' are too large');
        return;
      }
      pending.set(id, { resolve, reject });
      dispatch.call(target, new BridgeEvent(CALL_EVENT, { detail: text }));
    });
  }

  // Random ids: a listener left over from an earlier document can never name this one's.
  function transformCallback(callback, once) {
    let id;
    do {
      id = random(new Uint32Array(1))[0];
    } while (id === 0 || callbacks.has(id));
    callbacks.set(id, { callback, once: once === true });
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  function deliver(event, listeners, payload) {
    for (const [handler, eventId] of listeners) {
      const entry = callbacks.get(handler);
      if (!entry) continue;
      if (entry.once) callbacks.delete(handler);
      try {
        entry.callback({ event, id: eventId, payload });
      } catch (error) {
        console.error(error);
      }
    }
  }

  Object.defineProperty(window, '__bridge', {
    value: Object.freeze({ invoke, transformCallback, unregisterCallback, deliver }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
