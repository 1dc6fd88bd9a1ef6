// The shell's own script, run in every page of the program before the page's scripts: drag
// regions and external links. It talks to the native side like the page does,
// with negative call ids.
(() => {
  const marker = 'data-gleamboard-drag-region';
  let nextId = -1;
  const call = (args) => {
    try {
      window.webkit.messageHandlers.gleamboard.postMessage(
        JSON.stringify({ id: nextId--, cmd: '__shell', args }));
    } catch (_) {
      // Not inside the shell: nothing to ask.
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
