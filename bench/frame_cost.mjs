// What a frame costs the web process, by what the frame does, at each length of the history: the
// test build under Xvfb is brought to each length with short texts through the real event bus,
// and the web process's CPU time (every thread's, from /proc) is read around
//   - frames that only scroll the page (by 150 px, down and up again, at the top of the list);
//   - frames that repaint a strip at the top (the newest card's selection ring toggled), and the
//     whole window (the body's colour under its gradient changed);
//   - a text sent through the event bus to the frame after its card was painted;
//   - a key starting a query, and Escape, each to the frame after the list was painted, and on to
//     every entry shown.
// CPU time, unlike a frame's time in the page, is not counted in whole frames.
//
//   node bench/frame_cost.mjs [--build DIR] [--sizes 100,3000] [--rounds N] [--css TEXT] [--out FILE]
//
// `--css` adds a style sheet before the first entry, to try a rule without a rebuild.
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { fillHistory, shortText as text, startPage } from './history.mjs';
import { median, report } from './table.mjs';

const root = path.resolve(import.meta.dirname, '..');
const options = { build: path.join(root, 'build'), sizes: [100, 3000], rounds: 3, css: '', out: null };
for (let i = 2; i < process.argv.length; i++) {
  const arg = process.argv[i];
  if (arg === '--build') options.build = path.resolve(process.argv[++i]);
  else if (arg === '--sizes') options.sizes = process.argv[++i].split(',').map(Number);
  else if (arg === '--rounds') options.rounds = Number(process.argv[++i]);
  else if (arg === '--css') options.css = process.argv[++i];
  else if (arg === '--out') options.out = path.resolve(process.argv[++i]);
  else throw new Error(`unknown option ${arg}`);
}
process.env.GLEAM_BUILD_DIR = options.build;
const { startApp, startDisplay, sleep, waitFor, webProcessOf } = await import('../tests/e2e/harness.mjs');

const ms = (xs) => `${median(xs).toFixed(1)} ms (${Math.min(...xs).toFixed(1)}–${Math.max(...xs).toFixed(1)})`;

// The process's CPU time so far, in ms, over all its threads.
function cpu(pid) {
  let ns = 0;
  for (const task of readdirSync(`/proc/${pid}/task`)) {
    try {
      ns += Number(readFileSync(`/proc/${pid}/task/${task}/schedstat`, 'utf8').split(' ')[0]);
    } catch {
      // A thread that ended meanwhile.
    }
  }
  return ns / 1e6;
}

const helpers = `
  if (!window.__frames) {
    const f = window.__frames = {};
    f.frame = () => new Promise((r) => requestAnimationFrame(r));
    f.frames = async (n) => { for (let i = 0; i < n; i++) await f.frame(); };
    const rows = () => [...document.querySelectorAll('[role=row]')];
    f.shown = () => rows().filter((e) => !e.closest('[aria-hidden]')).length;
    f.key = async (key) => {
      const t0 = performance.now();
      (document.activeElement ?? document.body).dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
      await f.frames(2);
      return performance.now() - t0;
    };
  }
  return true;`;

const display = await startDisplay();
let app;
const rows = [];
try {
  app = await startPage({ startApp, sleep }, display, options.css);
  const web = await webProcessOf(app.child.pid);
  let count = 0;
  for (const size of options.sizes) {
    await fillHistory(app, waitFor, count, size);
    count = size;
    await app.eval(helpers);
    await sleep(3000);
    const scroll = [];
    const strip = [];
    const full = [];
    const copy = [];
    const key = [];
    const keyCpu = [];
    const keyAll = [];
    const escape = [];
    const escapeCpu = [];
    const escapeAll = [];
    for (let round = 0; round < options.rounds; round++) {
      await app.eval(`await window.__frames.frames(5); return true`);
      let c0 = cpu(web);
      await app.eval(`for (let i = 0; i < 30; i++) { window.scrollBy(0, i % 2 ? -150 : 150); await window.__frames.frame(); } await window.__frames.frames(2); return true`);
      scroll.push((cpu(web) - c0) / 32);
      await app.eval(`await window.__frames.frames(5); return true`);
      c0 = cpu(web);
      await app.eval(`
        const rows = document.querySelectorAll('[role=row]');
        const card = rows[rows.length - 1].firstElementChild;
        for (let i = 0; i < 30; i++) { card.classList.toggle('ring-indigo-300'); await window.__frames.frame(); }
        await window.__frames.frames(2);
        return true`);
      strip.push((cpu(web) - c0) / 32);
      await app.eval(`await window.__frames.frames(5); return true`);
      c0 = cpu(web);
      await app.eval(`for (let i = 0; i < 30; i++) { document.body.style.backgroundColor = i % 2 ? '#fff' : '#000'; await window.__frames.frame(); } document.body.style.backgroundColor = ''; await window.__frames.frames(2); return true`);
      full.push((cpu(web) - c0) / 32);
      for (let i = 0; i < 5; i++) {
        await sleep(300);
        c0 = cpu(web);
        await app.emitTexts([`copied ${round} ${i}: ${text(1000000 + count)}`]);
        count += 1;
        await app.eval(`while (document.querySelectorAll('[role=row]').length < ${count}) await window.__frames.frame(); await window.__frames.frames(2); return true`);
        copy.push(cpu(web) - c0);
      }
      await sleep(500);
      c0 = cpu(web);
      const k = await app.eval(`return window.__frames.key('k')`);
      keyCpu.push(cpu(web) - c0);
      key.push(k);
      await app.eval(`let n = -1; while (n !== window.__frames.shown()) { n = window.__frames.shown(); await window.__frames.frames(3); } return true`);
      keyAll.push(cpu(web) - c0);
      await sleep(300);
      c0 = cpu(web);
      escape.push(await app.eval(`return window.__frames.key('Escape')`));
      escapeCpu.push(cpu(web) - c0);
      await app.eval(`while (window.__frames.shown() !== ${count}) await window.__frames.frame(); await window.__frames.frames(2); return true`);
      escapeAll.push(cpu(web) - c0);
    }
    rows.push([`${size} entries: CPU of a frame that scrolls / repaints a strip at the top / repaints the window`, `${ms(scroll)} / ${ms(strip)} / ${ms(full)}`]);
    rows.push([`  CPU of a text sent to its card painted`, ms(copy)]);
    rows.push([`  a key starting a query: time, CPU to first matches painted / CPU to every match`, `${ms(key)}, ${ms(keyCpu)} / ${ms(keyAll)}`]);
    rows.push([`  Escape: time, CPU to the list painted / CPU to every entry shown`, `${ms(escape)}, ${ms(escapeCpu)} / ${ms(escapeAll)}`]);
  }
} finally {
  await app?.stop();
  await display.stop();
}
report(`what a frame costs the web process, bench/frame_cost.mjs${options.css ? ` with ${options.css}` : ''}`, ['figure', 'Gleamboard'], rows, options.out);
