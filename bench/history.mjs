// Shared by the benchmarks that bring the history to a length before they time it.

const WORDS = ['lorem', 'ipsum', 'dolor', 'sit', 'amet', 'consectetur', 'adipiscing', 'elit', 'sed', 'do', 'eiusmod',
  'tempor', 'incididunt', 'labore', 'magna', 'aliqua', 'minim', 'veniam', 'nostrud', 'ullamco', 'laboris', 'nisi'];

// A short text of 3 to 25 words; one in 20 holds "quokka", which the timed queries look for.
export function shortText(i) {
  const count = 3 + ((i * 7919) % 23);
  const words = [];
  for (let w = 0; w < count; w++) words.push(WORDS[(i * 31 + w * 17 + (w * w) % 5) % WORDS.length]);
  if (i % 20 === 0) words[count >> 1] = 'quokka';
  return `${words.join(' ')} ${i.toString(36)}`;
}

// Entries `from` up to `to` through the real event bus, as the watcher's emits go, 500 at a time,
// each batch waited for in the page.
export async function fillHistory(app, waitFor, from, to, text = shortText) {
  for (let at = from; at < to; at += 500) {
    const end = Math.min(to, at + 500);
    await app.emitTexts(Array.from({ length: end - at }, (_, k) => text(at + k)));
    await waitFor(async () => (await app.eval(`return document.querySelectorAll('[role=row]').length`)) >= end,
      { timeout: 600000, interval: 300, what: `${end} entries` });
  }
}

// The program started and its page ready, with `css` (extra style rules to try, or nothing) in
// it, then two seconds to settle.
export async function startPage({ startApp, sleep }, display, css) {
  const app = await startApp(display);
  try {
    await app.invoke('__shell', { group: 'App', operation: 'getAppName' });
    if (css) await app.eval(`const sheet = document.createElement('style'); sheet.textContent = ${JSON.stringify(css)}; document.head.append(sheet); return true`);
    await sleep(2000);
    return app;
  } catch (error) {
    await app.stop();
    throw error;
  }
}
