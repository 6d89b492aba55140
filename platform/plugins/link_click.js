// Sends links that would open a new browsing context to the system opener instead.
(function () {
  'use strict';
  var protocols = ['http:', 'https:', 'mailto:', 'tel:'];

  function firstAnchor(event) {
    var path = event.composedPath();
    for (var i = 0; i < path.length; i++) {
      var node = path[i];
      if (node instanceof HTMLAnchorElement) return node;
    }
    return null;
  }

  // Bubble phase on the window, so any handler of the page has had its say first.
  window.addEventListener('click', function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    var anchor = firstAnchor(event);
    if (!anchor || !anchor.href) return;
    if (!(anchor.target === '_blank' || event.ctrlKey || event.shiftKey)) return;
    var url;
    try {
      url = new URL(anchor.href);
    } catch (error) {
      return;
    }
    if (protocols.indexOf(url.protocol) < 0) return;
    var bridge = window.__bridge;
    if (!bridge || typeof bridge.invoke !== 'function') return;
    event.preventDefault();
    // A refusal by the access table has nothing to show; the click is taken either way.
    Promise.resolve(bridge.invoke('plugin:opener|open_url', { url: url.href })).catch(
      function () {});
  });
})();
