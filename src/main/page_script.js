// The native side's own script, run in every page of the program before the page's scripts: drag
// regions and external links. It talks to the native side like the page does,
// with negative call ids.
(() => {
  // The engine drops a Proxy that the page posts (the message itself, its `call` or its `strings`)
  // without a word, and the call would wait for good: an object is read through its properties
  // here and posted as a plain one, as the native side reads any other.
  try {
    const handler = window.webkit.messageHandlers.gleamboard;
    const post = handler.postMessage;
    const isObject = (v) => typeof v === 'object' && v !== null;
    const shape = (v) => (isObject(v) ? (Array.isArray(v) ? [] : {}) : v);
    const plain = (message) => {
      if (!isObject(message)) return message;
      if (!('call' in message) && !('strings' in message)) {
        try {
          return JSON.stringify(message);
        } catch (_) {
          return message;
        }
      }
      const out = {};
      if ('call' in message) {
        const call = message.call;
        try {
          out.call = isObject(call) ? JSON.parse(JSON.stringify(call)) : call;
        } catch (_) {
          out.call = shape(call);
        }
      }
      if ('strings' in message) {
        const strings = message.strings;
        if (isObject(strings) && !Array.isArray(strings)) {
          out.strings = {};
          for (const name of Object.keys(strings)) out.strings[name] = shape(strings[name]);
        } else {
          out.strings = shape(strings);
        }
      }
      return out;
    };
    Object.getPrototypeOf(handler).postMessage = function (message) {
      return post.call(this, plain(message));
    };
  } catch (_) {
    // Not inside the program's window.
  }
  const marker = 'data-gleamboard-drag-region';
  let nextId = -1;
  const call = (args) => {
    try {
      window.webkit.messageHandlers.gleamboard.postMessage(
        JSON.stringify({ id: nextId--, cmd: '__shell', args }));
    } catch (_) {
      // Not inside the program's window: nothing to ask.
    }
  };
  // A press with exactly the primary button, on an element that itself carries the marker.
  document.addEventListener('mousedown', (event) => {
    if (event.button !== 0 || event.buttons !== 1) return;
    const target = event.target;
    if (!(target instanceof Element) || !target.hasAttribute(marker)) return;
    event.preventDefault();
    // The window keeps its size: the second press of a double click does nothing.
    if (event.detail !== 2) call({ group: 'Window', operation: 'startDragging' });
  }, true);
  // Links meant for a new window open in the desktop's browser instead of replacing the page.
  document.addEventListener('click', (event) => {
    const target = event.target instanceof Element ? event.target.closest('a') : null;
    if (!target || target.target !== '_blank' || !/^https?:\/\//i.test(target.href)) return;
    event.preventDefault();
    call({ group: 'Shell', operation: 'open', path: target.href });
  }, true);
})();
