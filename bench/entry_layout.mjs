// What one more entry costs the engine's style and layout, measured in the page without waiting
// for frames (a frame's time is counted in whole frames, too coarse to show a few milliseconds):
// the test build under Xvfb is brought to each length with short texts through the real event
// bus, and a copy of the newest entry's element is appended to its group, 20 times, each followed
// by a forced style (getComputedStyle) and then a forced layout (offsetHeight).
//
//   node bench/entry_layout.mjs [--build DIR] [--sizes 100,3000] [--css TEXT] [--step JS] [--out FILE]
//
// `--css` adds a style sheet before the first entry, to try a rule without a rebuild; `--step`
// runs after each append, before the timed style and layout (`copy` is the element appended, `i`
// its number), to time what a change made with each new entry costs, a move of the list say.
import path from 'node:path';
import { fillHistory, startPage } from './history.mjs';
import { report } from './table.mjs';

const root = path.resolve(import.meta.dirname, '..');
const options = { build: path.join(root, 'build'), sizes: [100, 3000], css: '', step: '', out: null };
for (let i = 2; i < process.argv.length; i++) {
  const arg = process.argv[i];
  if (arg === '--build') options.build = path.resolve(process.argv[++i]);
  else if (arg === '--sizes') options.sizes = process.argv[++i].split(',').map(Number);
  else if (arg === '--css') options.css = process.argv[++i];
  else if (arg === '--step') options.step = process.argv[++i];
  else if (arg === '--out') options.out = path.resolve(process.argv[++i]);
  else throw new Error(`unknown option ${arg}`);
}
process.env.GLEAM_BUILD_DIR = options.build;
const { startApp, startDisplay, sleep, waitFor } = await import('../tests/e2e/harness.mjs');

// The copies are taken out again, so the next length starts from the history alone.
const probe = `
  const rows = document.querySelectorAll('[role=row]');
  const newest = rows[rows.length - 1];
  const copies = [];
  let style = 0;
  let layout = 0;
  for (let i = 0; i < 20; i++) {
    const copy = newest.cloneNode(true);
    copy.removeAttribute('id');
    newest.parentElement.append(copy);
    copies.push(copy);
    ${options.step}
    const t0 = performance.now();
    getComputedStyle(copy).color;
    const t1 = performance.now();
    document.body.offsetHeight;
    layout += performance.now() - t1;
    style += t1 - t0;
  }
  for (const copy of copies) copy.remove();
  document.body.offsetHeight;
  return { style: style / 20, layout: layout / 20 };`;

const display = await startDisplay();
let app;
const rows = [];
try {
  app = await startPage({ startApp, sleep }, display, options.css);
  let count = 0;
  for (const size of options.sizes) {
    await fillHistory(app, waitFor, count, size, (i) => `lorem ipsum dolor sit amet ${i} consectetur adipiscing`);
    count = size;
    await sleep(3000);
    const t = await app.eval(probe);
    rows.push([`${size} entries: one more entry's style / layout (mean of 20)`, `${t.style.toFixed(2)} / ${t.layout.toFixed(2)} ms`]);
  }
} finally {
  await app?.stop();
  await display.stop();
}
report(`one more entry's style and layout, bench/entry_layout.mjs${options.css ? ` with ${options.css}` : ''}${options.step ? `, each after ${options.step}` : ''}`, ['figure', 'Gleamboard'], rows, options.out);
