// Type to filter in the test build under Xvfb: how soon the filtered list is painted after a key
// press among 1,000 entries of 1 KB, and, with a 50 MiB text among them, the longest gap between
// two frames and how soon the result is complete (the large text holds the query at its very end,
// so the search has to go through all of it).
//
//   node bench/filter.mjs [--build DIR] [--entries N] [--runs N] [--mib N] [--one-line] [--out FILE]
//
// Times are taken in the page: from the key's event to the second animation frame after it, the
// one that follows the paint of the filtered list.
import path from 'node:path';
import { median, report } from './table.mjs';

const root = path.resolve(import.meta.dirname, '..');
const options = { build: path.join(root, 'build'), entries: 1000, runs: 9, mib: 50, oneLine: false, out: null };
for (let i = 2; i < process.argv.length; i++) {
  const arg = process.argv[i];
  if (arg === '--build') options.build = path.resolve(process.argv[++i]);
  else if (arg === '--entries') options.entries = Number(process.argv[++i]);
  else if (arg === '--runs') options.runs = Number(process.argv[++i]);
  else if (arg === '--mib') options.mib = Number(process.argv[++i]);
  else if (arg === '--one-line') options.oneLine = true;
  else if (arg === '--out') options.out = path.resolve(process.argv[++i]);
  else throw new Error(`unknown option ${arg}`);
}
process.env.GLEAM_BUILD_DIR = options.build;
// Imported only now: the harness takes its build folder from the environment as it loads.
const { startApp, startDisplay, setClipboard, sleep, waitFor } = await import('../tests/e2e/harness.mjs');

const range = (xs) => `${Math.min(...xs).toFixed(0)}–${Math.max(...xs).toFixed(0)} ms (median ${median(xs).toFixed(0)})`;

// In the page: the frame gap watcher, and a key or a new query followed by two frames.
const helpers = `
  if (!window.__bench) {
    window.__bench = { gap: 0, last: performance.now() };
    const frame = (t) => { window.__bench.gap = Math.max(window.__bench.gap, t - window.__bench.last); window.__bench.last = t; requestAnimationFrame(frame); };
    requestAnimationFrame(frame);
    window.__bench.painted = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    window.__bench.key = async (key) => {
      const t0 = performance.now();
      (document.activeElement ?? document.body).dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
      await window.__bench.painted();
      return performance.now() - t0;
    };
    window.__bench.query = async (text) => {
      const t0 = performance.now();
      const input = document.querySelector('input');
      input.value = text;
      input.dispatchEvent(new Event('input', { bubbles: true }));
      await window.__bench.painted();
      return performance.now() - t0;
    };
    // An entry left out is marked hidden, itself or with its whole group (whose entries keep their height).
    window.__bench.shown = () => [...document.querySelectorAll('[role=row]')].filter((e) => !e.closest('[aria-hidden]')).length;
    // The entries shown once the filter is done: it brings the entries out of sight in line over
    // the frames after the first, so the count is taken when two frames agree.
    window.__bench.settled = async () => {
      let count = -1;
      for (let k = 0; k < 600; k++) {
        const now = window.__bench.shown();
        if (now === count) break;
        count = now;
        await window.__bench.painted();
      }
      return count;
    };
  }
  return true;`;

// 1 KB of words; entry i holds the tag "tag<i mod 50>", so a tag's query matches one entry in 50.
function entry(i) {
  const words = ['lorem', 'ipsum', 'dolor', 'sit', 'amet', 'consectetur', 'adipiscing', 'elit', 'sed', 'do', 'eiusmod', 'tempor'];
  let text = `entry ${i} tag${i % 50} `;
  for (let w = i; text.length < 1024; w = (w * 7 + 3) % 9973) text += words[w % words.length] + (w % 11 === 0 ? '\n' : ' ');
  return text.slice(0, 1024);
}

const display = await startDisplay();
let app;
let owner;
const rows = [];
try {
  app = await startApp(display);
  // Installs the test channel's way of waiting for replies.
  await app.invoke('__shell', { group: 'App', operation: 'getAppName' });
  // Every entry through the real event bus, as the watcher's emits go.
  await app.emitTexts(Array.from({ length: options.entries }, (_, i) => entry(i)));
  await waitFor(() => app.eval(`return document.querySelectorAll('textarea').length === ${options.entries}`), { timeout: 300000, interval: 500, what: 'the entries' });
  await app.eval(helpers);
  await sleep(2000);

  // The first key folds every entry; later ones only search.
  const first = [];
  const later = [];
  const narrowing = [];
  const closing = [];
  for (let run = 0; run < options.runs; run++) {
    const tag = `tag${(run * 7) % 50}`;
    const times = await app.eval(`
      const first = await window.__bench.key('t');
      const narrowing = [];
      for (const q of ['ta', 'tag', ${JSON.stringify(tag)}]) narrowing.push(await window.__bench.query(q));
      const shown = await window.__bench.settled();
      const closing = await window.__bench.key('Escape');
      return { first, narrowing, shown, closing, all: await window.__bench.settled() };`);
    if (times.shown !== Math.ceil((options.entries - ((run * 7) % 50)) / 50)) throw new Error(`query ${tag} shows ${times.shown} entries`);
    if (times.all !== options.entries) throw new Error(`${times.all} entries shown after Escape`);
    (run === 0 ? first : later).push(times.first);
    narrowing.push(...times.narrowing);
    closing.push(times.closing);
    await sleep(300);
  }
  rows.push([`${options.entries} entries of 1 KB: first key ever (folds every entry), key to painted`, `${first[0].toFixed(0)} ms`]);
  rows.push([`  a first key later, key to painted, ${later.length} runs`, range(later)]);
  rows.push([`  each further character, to painted`, range(narrowing)]);
  rows.push([`  Escape, every entry shown again, to painted`, range(closing)]);

  // A large text, with the query at its very end.
  const tail = ' zebraquokka';
  const bytes = options.mib << 20;
  const body = options.oneLine ? 'y'.repeat(bytes) : ('x'.repeat(1023) + '\n').repeat(Math.ceil(bytes / 1024)).slice(0, bytes);
  owner = setClipboard(display, 'a large text\n' + body + tail);
  await waitFor(() => app.request({ op: 'eval', js: `return document.querySelectorAll('textarea').length === ${options.entries + 1}` }, 60000),
    { timeout: 300000, interval: 500, what: 'the large card' });
  await sleep(3000);
  for (const round of ['first search (folds the large text)', 'second search (folded already)']) {
    const result = await app.request({ op: 'eval', js: `
      window.__bench.gap = 0; window.__bench.last = performance.now();
      await new Promise((r) => setTimeout(r, 1000));
      const idleGap = window.__bench.gap;
      window.__bench.gap = 0;
      const t0 = performance.now();
      const opened = await window.__bench.key('z');
      const openGap = window.__bench.gap;
      const painted = await window.__bench.query('zebraquokka');
      const keyGap = window.__bench.gap;
      window.__bench.gap = 0;
      const large = document.querySelectorAll('[role=row]')[${options.entries}];
      const matched = () => !large.closest('[aria-hidden]');
      while (!matched() && performance.now() - t0 < 60000) await new Promise((r) => requestAnimationFrame(r));
      const complete = performance.now() - t0;
      const gap = window.__bench.gap;
      await window.__bench.key('Escape');
      return { idleGap, opened, openGap, painted, complete, gap, keyGap, found: matched() };` }, 120000);
    if (!result.found) throw new Error('the large text was not found');
    console.error('bench:', JSON.stringify(result));
    rows.push([`with a ${options.mib} MiB text ${options.oneLine ? 'on one line' : 'in 1 KiB lines'}, ${round}: query to painted`, `${result.painted.toFixed(0)} ms`]);
    rows.push([`  until the large text is shown as a match`, `${result.complete.toFixed(0)} ms`]);
    rows.push([`  longest frame gap from the key to the list painted / from then until the match`, `${result.keyGap.toFixed(0)} / ${result.gap.toFixed(0)} ms`]);
    await sleep(1000);
  }
} finally {
  owner?.kill();
  await app?.stop();
  await display.stop();
}

report('type to filter, bench/filter.mjs', ['figure', 'Gleamboard'], rows, options.out);
