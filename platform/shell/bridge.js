// The page side of the command bridge: the one object pages call native commands through.
// It runs in the page's own world at document start, in every frame. Calls leave as the text
// of a DOM event that the backend's relay (in a world the page cannot reach) picks up; replies
// come back the same way. Only texts cross between the worlds. A call's text is a header,
// [id, key], a line break, and the arguments' JSON text: the native side answers under the id
// whatever is wrong with the arguments, and reads them once.
(() => {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__bridge')) return;

  const CALL_EVENT = '__bridge:call';
  const REPLY_EVENT = '__bridge:reply';
  // The native side's limit, in bytes of UTF-8; a text of more UTF-16 units is surely over it,
  // and the native side refuses the rest with the same text.
  const MAX_MESSAGE_LENGTH = 16 * 1024 * 1024;

  // Taken before any page script runs, so a page that replaces them breaks only its own calls.
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const listen = EventTarget.prototype.addEventListener;
  const BridgeEvent = CustomEvent;
  const random = crypto.getRandomValues.bind(crypto);
  const exec = RegExp.prototype.exec;
  // stringify writes half of a UTF-16 surrogate pair (what slicing a text inside an emoji
  // leaves) as a \ud800-\udfff escape, which JSON cannot carry to the native side.
  const LONE_SURROGATE = /(?:^|[^\\])(?:\\\\)*\\ud[89a-f]/;
  const target = document;
  const isView = ArrayBuffer.isView;
  const bufferLength = Object.getOwnPropertyDescriptor(ArrayBuffer.prototype, 'byteLength').get;
  const Bytes = Uint8Array;
  const toBase64 = Uint8Array.prototype.toBase64;
  const fromBase64 = Uint8Array.fromBase64;
  const isArray = Array.isArray;
  const tagOf = Object.prototype.toString;

  // Bytes cross as base64 text: an ArrayBuffer or a view of one anywhere in a call's arguments
  // leaves as that text, and the texts a reply lists under "bytes" arrive as Uint8Arrays.
  function isArrayBuffer(value) {
    if (tagOf.call(value) !== '[object ArrayBuffer]') return false;
    try {
      bufferLength.call(value);
      return true;
    } catch (_) {
      return false;
    }
  }

  function encodeBytes(bytes) {
    return toBase64.call(bytes);
  }

  function decodeBytes(text) {
    return typeof text === 'string' ? fromBase64.call(Bytes, text) : text;
  }

  function bytesAsText(key, value) {
    if (value !== null && typeof value === 'object') {
      if (isView(value)) {
        return encodeBytes(new Bytes(value.buffer, value.byteOffset, value.byteLength));
      }
      if (isArrayBuffer(value)) return encodeBytes(new Bytes(value));
    }
    return value;
  }

  function withBytes(value, ways) {
    if (!isArray(ways)) return value;
    for (const way of ways) {
      if (!isArray(way)) continue;
      if (way.length === 0) {
        value = decodeBytes(value);
        continue;
      }
      let holder = value;
      for (let i = 0; i < way.length - 1 && holder !== null && typeof holder === 'object'; i++) {
        holder = holder[way[i]];
      }
      const last = way[way.length - 1];
      if (holder !== null && typeof holder === 'object') holder[last] = decodeBytes(holder[last]);
    }
    return value;
  }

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
    if (reply.ok === true) {
      try {
        call.resolve(withBytes(reply.value, reply.bytes));
      } catch (error) {
        call.reject('the reply cannot be read: ' + error);
      }
    } else {
      call.reject(typeof reply.error === 'string' ? reply.error : 'command failed');
    }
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
        // undefined, as for a function, is no arguments at all.
        text = stringify(args === undefined ? {} : args, bytesAsText);
        text = stringify([id, cmd]) + '\n' + (text === undefined ? 'null' : text);
      } catch (error) {
        reject('the arguments of ' + cmd + ' cannot be sent: ' + error);
        return;
      }
      if (exec.call(LONE_SURROGATE, text) !== null) {
        reject('the arguments of ' + cmd + ' hold half of a UTF-16 surrogate pair');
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
