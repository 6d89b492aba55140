// Drag regions of a frameless window. The engine ignores the CSS property -webkit-app-region
// (and app-region), so this script reads it from the page's own style text: <style> elements,
// same-origin style sheets, style attributes, and the attribute data-app-region for pages that
// prefer markup. A primary-button press on a "drag" element that then moves moves the window;
// a double-click on one toggles maximise. "no-drag" and everything inside it stay page
// content. It runs in the bridge relay's world, top document only, so pages cannot reach it.
(() => {
  'use strict';
  const handler = window.webkit.messageHandlers.bridge;
  const REGION = /(?:^|[;{\s])(?:-webkit-)?app-region\s*:\s*(drag|no-drag)\b/i;
  const DRAG_DISTANCE = 4;
  const linked = new Map(); // style sheet address -> its text, once fetched
  let nextId = 1;

  function send(cmd, args) {
    const message = JSON.stringify([nextId++, cmd]) + '\n' + JSON.stringify(args);
    handler.postMessage({ url: location.href, top: true, message }).catch(() => {});
  }

  function stripComments(text) {
    return text.replace(/\/\*[\s\S]*?\*\//g, '');
  }

  // Rules {selector, region, media} with an app-region declaration, in document order.
  function rulesOf(text, media, out) {
    let i = 0;
    while (i < text.length) {
      const open = text.indexOf('{', i);
      if (open < 0) return;
      const prelude = text.slice(i, open).trim();
      let depth = 1;
      let j = open + 1;
      for (; j < text.length && depth > 0; ++j) {
        if (text[j] === '{') ++depth;
        else if (text[j] === '}') --depth;
      }
      const body = text.slice(open + 1, j - 1);
      if (prelude.startsWith('@')) {
        const at = /^@(media|supports)\s*(.*)$/i.exec(prelude);
        if (at) rulesOf(body, at[1].toLowerCase() === 'media' ? at[2] : media, out);
      } else {
        const found = REGION.exec(body);
        if (found) {
          for (const selector of prelude.split(',')) {
            const s = selector.trim();
            if (s) out.push({ selector: s, region: found[1].toLowerCase(), media });
          }
        }
      }
      i = j;
    }
  }

  function specificity(selector) {
    const ids = (selector.match(/#[\w-]+/g) || []).length;
    const classes = (selector.match(/\.[\w-]+|\[[^\]]*\]|:(?!:)[\w-]+/g) || []).length;
    const types = (selector.replace(/"[^"]*"|'[^']*'/g, '').match(/(^|[\s>+~(])[a-zA-Z][\w-]*/g) || []).length;
    return ids * 10000 + classes * 100 + types;
  }

  function currentRules() {
    const rules = [];
    for (const node of document.querySelectorAll('style, link[rel~="stylesheet"]')) {
      if (node.tagName === 'STYLE') {
        rulesOf(stripComments(node.textContent || ''), null, rules);
      } else if (linked.has(node.href)) {
        rulesOf(linked.get(node.href), node.media || null, rules);
      } else if (node.href) {
        linked.set(node.href, '');
        fetch(node.href, { credentials: 'same-origin' })
          .then((response) => (response.ok ? response.text() : ''))
          .then((text) => linked.set(node.href, stripComments(text)))
          .catch(() => {});
      }
    }
    return rules;
  }

  function regionOfElement(element, rules) {
    const marked = element.getAttribute('data-app-region');
    if (marked !== null) return marked.toLowerCase() === 'no-drag' ? 'no-drag' : 'drag';
    const inline = REGION.exec(';' + (element.getAttribute('style') || ''));
    if (inline) return inline[1].toLowerCase();
    let best = null;
    rules.forEach((rule, order) => {
      try {
        if (rule.media && !window.matchMedia(rule.media).matches) return;
        if (!element.matches(rule.selector)) return;
      } catch (_) {
        return;
      }
      const rank = specificity(rule.selector);
      if (!best || rank > best.rank || (rank === best.rank && order > best.order)) {
        best = { rank, order, region: rule.region };
      }
    });
    return best ? best.region : null;
  }

  function inDragRegion(target) {
    const rules = currentRules();
    for (let node = target; node && node.nodeType === Node.ELEMENT_NODE; node = node.parentElement) {
      const region = regionOfElement(node, rules);
      if (region) return region === 'drag';
    }
    return false;
  }

  let press = null;
  const plainPrimary = (event) =>
    event.button === 0 && !event.ctrlKey && !event.shiftKey && !event.altKey && !event.metaKey;

  document.addEventListener('mousedown', (event) => {
    press = null;
    if (!plainPrimary(event) || !inDragRegion(event.target)) return;
    // A title bar selects no text and takes no focus.
    event.preventDefault();
    press = { x: event.screenX, y: event.screenY };
  }, true);

  document.addEventListener('mousemove', (event) => {
    if (!press) return;
    if ((event.buttons & 1) === 0) {
      press = null;
      return;
    }
    if (Math.hypot(event.screenX - press.x, event.screenY - press.y) < DRAG_DISTANCE) return;
    send('plugin:window|start_dragging', { x: press.x, y: press.y });
    press = null;
  }, true);

  document.addEventListener('mouseup', () => {
    press = null;
  }, true);

  document.addEventListener('dblclick', (event) => {
    if (event.button !== 0 || !inDragRegion(event.target)) return;
    send('plugin:window|internal_toggle_maximize', {});
  }, true);

  // Linked style sheets are fetched ahead of the first press.
  document.addEventListener('DOMContentLoaded', () => currentRules());
})();
