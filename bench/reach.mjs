// How long the page stops painting when the user reaches into the card of a large text: the test
// build under Xvfb with one text put on the clipboard, then its text area focused, Ctrl+End,
// Ctrl+Home, and the scroll bar dragged to the bottom again and again. For each step: the wall
// time until the page painted after it, and the longest gap between two frames meanwhile.
//
//   node bench/reach.mjs [--build DIR] [--mib N] [--one-line] [--moves N] [--timeout SECONDS]
import path from 'node:path';

const root = path.resolve(import.meta.dirname, '..');
const options = { build: path.join(root, 'build'), mib: 50, oneLine: false, moves: 20, timeout: 600 };
for (let i = 2; i < process.argv.length; i++) {
  const arg = process.argv[i];
  if (arg === '--build') options.build = path.resolve(process.argv[++i]);
  else if (arg === '--mib') options.mib = Number(process.argv[++i]);
  else if (arg === '--one-line') options.oneLine = true;
  else if (arg === '--moves') options.moves = Number(process.argv[++i]);
  else if (arg === '--timeout') options.timeout = Number(process.argv[++i]);
  else throw new Error(`unknown option ${arg}`);
}
process.env.GLEAM_BUILD_DIR = options.build;
// Imported only now: the harness takes its build folder from the environment as it loads.
const { startApp, startDisplay, setClipboard, sleep, waitFor } = await import('../tests/e2e/harness.mjs');

const head = 'reach into me\n';
const tail = '\nthe last line';
const bytes = options.mib << 20;
const body = options.oneLine ? 'y'.repeat(bytes) : ('x'.repeat(1023) + '\n').repeat(Math.ceil(bytes / 1024)).slice(0, bytes);
const text = head + body + tail;

const frame = 'await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));';
// The newest card's text area, the one of the text once it has arrived.
const area = `const area = [...document.querySelectorAll('textarea')].pop();`;
const key = (name) => `area.dispatchEvent(new KeyboardEvent('keydown', { key: '${name}', ctrlKey: true, bubbles: true, cancelable: true }));`;
const steps = [
  ['focus the text area', `area.focus();`],
  ['Ctrl+End', key('End')],
  ['Ctrl+Home', key('Home')],
  [`scroll bar dragged to the bottom, ${options.moves} times`,
    `for (let i = 0; i < ${options.moves}; i++) { area.scrollTop = area.scrollHeight; ${frame} }`],
];

const display = await startDisplay();
let app;
let owner;
try {
  app = await startApp(display);
  await app.eval(`
    window.__gap = { last: performance.now(), max: 0 };
    const frame = (t) => { window.__gap.max = Math.max(window.__gap.max, t - window.__gap.last); window.__gap.last = t; requestAnimationFrame(frame); };
    requestAnimationFrame(frame);
    return true;`);
  owner = setClipboard(display, text);
  await waitFor(() => app.request({ op: 'eval', js: `${area} return !!area?.value.startsWith(${JSON.stringify(head)});` }, 60000), { timeout: 300000, interval: 500, what: 'the card' });
  await sleep(2000);
  console.log(`${options.mib} MiB ${options.oneLine ? 'on one line' : 'in 1 KiB lines'}, build ${options.build}`);
  console.log('| step | until painted | longest frame gap | laid out at the end |');
  console.log('| --- | --- | --- | --- |');
  for (const [name, js] of steps) {
    await app.eval('window.__gap.max = 0; window.__gap.last = performance.now(); return true');
    const start = Date.now();
    let shown;
    try {
      shown = await app.request({ op: 'eval', js: `${area} ${js} ${frame} return { length: area.value.length, end: area.value.endsWith(${JSON.stringify(tail)}) };` },
        options.timeout * 1000);
    } catch (error) {
      console.log(`| ${name} | ${error.message.slice(0, 200)} after ${Date.now() - start} ms | – | – |`);
      break;
    }
    const wall = Date.now() - start;
    const gap = await app.eval('return window.__gap.max');
    console.log(`| ${name} | ${wall} ms | ${gap.toFixed(0)} ms | ${shown.length} units${shown.end ? ', the last line' : ''} |`);
  }
} finally {
  owner?.kill();
  await app?.stop();
  await display.stop();
}
