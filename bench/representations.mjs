// What keeping an owner's other representations costs a copy: the test build under Xvfb, copies
// of x11_owner offering a text alone and the same text with an html beside it, taken in turn in
// one run. For each: copy to card painted (the html is read only after the text's card is
// pushed), copy to the html taken in, and idle CPU after the copies.
//   node bench/representations.mjs [--build DIR] [--runs N] [--html-kib N] [--idle SECONDS] [--out FILE]
import { spawn } from 'node:child_process';
import { mkdtempSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { cpuSeconds, settle } from './procs.mjs';
import { watchCards } from './cards.mjs';
import { median, pairedRows, report } from './table.mjs';

const root = path.resolve(import.meta.dirname, '..');
const options = { build: path.join(root, 'build'), runs: 7, htmlKib: 512, idle: 20, out: null };
for (let i = 2; i < process.argv.length; i++) {
  const arg = process.argv[i];
  if (arg === '--build') options.build = path.resolve(process.argv[++i]);
  else if (arg === '--runs') options.runs = Number(process.argv[++i]);
  else if (arg === '--html-kib') options.htmlKib = Number(process.argv[++i]);
  else if (arg === '--idle') options.idle = Number(process.argv[++i]);
  else if (arg === '--out') options.out = path.resolve(process.argv[++i]);
  else throw new Error(`unknown option ${arg}`);
}
process.env.GLEAM_BUILD_DIR = options.build;
// Imported only now: the harness takes its build folder from the environment as it loads.
const { startApp, startDisplay, sleep, waitFor } = await import('../tests/e2e/harness.mjs');

const log = (...a) => console.error('bench:', ...a);
const { rows, row } = pairedRows(log);

const dir = mkdtempSync(path.join(os.tmpdir(), 'gleam-bench-representations-'));
const html = path.join(dir, 'page.html');
writeFileSync(html, '<meta charset="utf-8"><p>' + '<b>bold</b> and <i>italic</i> '.repeat(Math.ceil((options.htmlKib * 1024) / 31)) + '</p>');

const display = await startDisplay();
const children = [];

// One copy: when its card was painted and when the html was taken in, in ms after the copy.
async function copy(app, n, withHtml) {
  const text = path.join(dir, `text-${n}-${withHtml}`);
  writeFileSync(text, `copy ${n}${withHtml ? ' with html' : ''}`);
  const before = await app.eval('return window.__cardTimes.length');
  const t0 = performance.timeOrigin + performance.now();
  const child = spawn(path.join(options.build, 'x11_owner'), ['offer', 'UTF8_STRING', text, ...(withHtml ? ['text/html', html] : [])],
    { env: display.env, stdio: ['ignore', 'pipe', 'inherit'] });
  children.push(child);
  let taken = NaN;
  createInterface({ input: child.stdout }).on('line', (line) => {
    if (line === 'taken text/html') taken = performance.timeOrigin + performance.now() - t0;
  });
  const painted = await waitFor(async () => {
    const times = await app.eval('return window.__cardTimes');
    return times.length > before && times[before];
  }, { interval: 20, what: 'the card painted' });
  if (withHtml) await waitFor(() => Number.isFinite(taken), { what: 'the html taken in' });
  await settle(app.child.pid);
  return { card: painted - t0, taken };
}

try {
  const app = await startApp(display);
  await app.eval(watchCards);
  const times = { plain: [], rich: [], taken: [] };
  // Run 0 warms up (the first card of a page costs more) and is not counted.
  for (let n = 0; n <= options.runs; n++) {
    const plain = await copy(app, n, false);
    const rich = await copy(app, n, true);
    log(`run ${n}: text alone ${plain.card.toFixed(0)} ms, with html ${rich.card.toFixed(0)} ms (html taken in at ${rich.taken.toFixed(0)} ms)`);
    if (n === 0) continue;
    times.plain.push(plain.card);
    times.rich.push(rich.card);
    times.taken.push(rich.taken);
  }
  row(`copy to card painted (median of ${options.runs}): a short text alone, against the same with a ${options.htmlKib} KiB html`,
    median(times.plain), median(times.rich), 'ms');
  // The html is asked for once the text is pushed, so it is taken in while the page paints the card.
  row(`with the html: copy to card painted, against copy to the html taken in (median)`, median(times.rich), median(times.taken), 'ms');

  // Idle after each kind of copy: nothing is read until the clipboard changes again.
  const idle = [];
  for (const withHtml of [false, true]) {
    await copy(app, options.runs + 1, withHtml);
    await settle(app.child.pid);
    const start = cpuSeconds(app.child.pid);
    await sleep(options.idle * 1000);
    idle.push(cpuSeconds(app.child.pid) - start);
  }
  row(`idle CPU over ${options.idle} s after the copy: the text alone, against the text with its html kept`, idle[0], idle[1], 's');
  await app.stop();
} finally {
  for (const child of children) child.kill('SIGKILL');
  await display.stop();
}
report('representations beside a text (bench/representations.mjs, Xvfb)', ['figure', 'text alone', 'with html', 'ratio'], rows, options.out);
