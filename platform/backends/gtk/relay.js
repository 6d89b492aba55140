// The relay between the page's bridge object and the native side. It runs in an isolated
// script world, injected at document start into every frame: the page shares the DOM with it
// but none of its objects, so what it reports of its own frame (the document's real address
// and whether it is the top document) is not the page's to forge. The page's call arrives as
// the text of a DOM event and goes out unread beside those two; the reply comes back the same
// way.
(() => {
  'use strict';
  const CALL_EVENT = '__bridge:call';
  const REPLY_EVENT = '__bridge:reply';
  // The bridge object sends nothing longer; a page that sends such a text itself gets nothing.
  const MAX_MESSAGE_LENGTH = 16 * 1024 * 1024;
  const handler = window.webkit.messageHandlers.bridge;
  const top = window.top === window;
  const target = document;

  target.addEventListener(CALL_EVENT, (event) => {
    const message = event.detail;
    if (typeof message !== 'string' || message.length > MAX_MESSAGE_LENGTH) return;
    handler.postMessage({ url: location.href, top, message }).then(
      (reply) => {
        if (typeof reply !== 'string') return;
        target.dispatchEvent(new CustomEvent(REPLY_EVENT, { detail: reply }));
      },
      () => {},
    );
  });
})();
