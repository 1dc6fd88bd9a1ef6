// What the history's length costs: the test build under Xvfb is brought to 100, then 3,000, then
// 10,000 short texts (3 to 25 words each, through the real event bus as the watcher's emits go),
// and at each length it is timed as a user meets it:
//   - a copy by another program (xclip) to the newest card painted;
//   - a typed key that starts a query to its first matches painted, and Escape to the whole list
//     painted again;
//   - the web process's growth per entry since the length before: the PSS of its anonymous memory
//     (its heaps; the shared libraries' share of it moves by up to 40 MiB as other WebKit processes
//     on the machine start and end), read once it has held steady after the last entry;
// and at 3,000 entries, how soon every entry is back in the page after the web process is killed,
// to the frame after it painted.
//
//   node bench/scale.mjs [--build DIR] [--sizes 100,3000,10000] [--runs N] [--restore N] [--out FILE]
//
// Times are taken in the page (key to the second animation frame after it, the one after the
// paint), except the copy's, which runs from the moment xclip is started to the page's own record
// of the frame after the new card was painted, both on the same clock.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fillHistory, shortText as text } from './history.mjs';
import { report } from './table.mjs';

const root = path.resolve(import.meta.dirname, '..');
const options = { build: path.join(root, 'build'), sizes: [100, 3000, 10000], runs: 5, restore: 3000, out: null };
for (let i = 2; i < process.argv.length; i++) {
  const arg = process.argv[i];
  if (arg === '--build') options.build = path.resolve(process.argv[++i]);
  else if (arg === '--sizes') options.sizes = process.argv[++i].split(',').map(Number);
  else if (arg === '--runs') options.runs = Number(process.argv[++i]);
  else if (arg === '--restore') options.restore = Number(process.argv[++i]);
  else if (arg === '--out') options.out = path.resolve(process.argv[++i]);
  else throw new Error(`unknown option ${arg}`);
}
process.env.GLEAM_BUILD_DIR = options.build;
const { startApp, startDisplay, setClipboard, sleep, waitFor, webProcessOf } = await import('../tests/e2e/harness.mjs');

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const ms = (xs) => `${median(xs).toFixed(0)} ms (${Math.min(...xs).toFixed(0)}–${Math.max(...xs).toFixed(0)})`;

// The process's PSS in all and of its anonymous memory, in KiB.
function pss(pid) {
  const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  const field = (name) => Number(text.match(new RegExp(`^${name}:\\s+(\\d+)`, 'm'))[1]);
  return { all: field('Pss'), anon: field('Pss_Anon') };
}

// The process's memory once the engine's collector and allocator have let go of what they will
// after the last entry: read every second from 10 s on, until five readings in a row lie within
// 256 KiB of each other (at most 60 s), asking the page nothing meanwhile.
async function steadyPss(pid) {
  const anon = [];
  let now;
  for (let s = 1; s <= 60; s++) {
    await sleep(1000);
    now = pss(pid);
    anon.push(now.anon);
    const last = anon.slice(-5);
    if (s >= 10 && Math.max(...last) - Math.min(...last) < 256) break;
  }
  return { ...now, after: anon.length };
}

const entries = (app) => app.eval(`return document.querySelectorAll('.container textarea').length`);

// In the page: when the next card is painted, and a key followed by two frames.
const helpers = `
  if (!window.__scale) {
    // The entries' own element where there is one, else the list that holds them.
    const list = document.querySelector('[role=grid]') ?? document.querySelector('.container');
    const s = window.__scale = { painted: null };
    s.frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    new MutationObserver((records) => {
      if (s.painted !== null || !records.some((r) => r.addedNodes.length > 0)) return;
      s.painted = 0;
      s.frames().then(() => { s.painted = performance.timeOrigin + performance.now(); });
    }).observe(list, { childList: true, subtree: true });
    s.key = async (key) => {
      const t0 = performance.now();
      (document.activeElement ?? document.body).dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
      await s.frames();
      return performance.now() - t0;
    };
    const rows = () => [...list.querySelectorAll('[role=row], :scope > [role=listitem]')];
    s.shown = () => rows().filter((e) => !e.closest('[aria-hidden]')).length;
    s.holding = (text) => rows().filter((e) => e.querySelector('textarea')?.value.includes(text)).length;
    // From t0 until \`n\` entries are shown, as painted.
    s.until = async (t0, n) => {
      while (s.shown() !== n) await new Promise((r) => requestAnimationFrame(r));
      await s.frames();
      return performance.now() - t0;
    };
  }
  return true;`;

const display = await startDisplay();
let app;
const owners = [];
const rows = [];
try {
  app = await startApp(display);
  await app.invoke('__shell', { group: 'App', operation: 'getAppName' });
  let web = await webProcessOf(app.child.pid);
  let count = 0;
  let before = await steadyPss(web);
  let copyAt100;
  for (const size of options.sizes) {
    await fillHistory(app, waitFor, count, size - options.runs);
    count = size - options.runs;
    // Copies by another program: the last entries come as a user's would.
    const copies = [];
    for (let run = 0; run < options.runs; run++) {
      await app.eval(helpers);
      await app.eval(`window.__scale.painted = null; return true`);
      await sleep(1000);
      const t0 = Date.now();
      owners.push(setClipboard(display, `copied at ${size}: ${text(1000000 + size + run)}`));
      const painted = await waitFor(() => app.eval(`return window.__scale.painted || null`), { timeout: 60000, interval: 50, what: 'the new card painted' });
      copies.push(painted - t0);
      count += 1;
    }
    await waitFor(async () => (await entries(app)) >= count, { what: `${count} entries` });
    const now = await steadyPss(web);
    const grown = (now.anon - before.anon) / (size - (options.sizes[options.sizes.indexOf(size) - 1] ?? 0));
    before = now;
    const keys = [];
    const keysAll = [];
    const escapes = [];
    const escapesAll = [];
    for (let run = 0; run < options.runs; run++) {
      const t = await app.eval(`
        const s = window.__scale;
        let t0 = performance.now();
        const key = await s.key('k');
        const matches = s.shown();
        const keyAll = await s.until(t0, s.holding('k'));
        t0 = performance.now();
        const escape = await s.key('Escape');
        const escapeAll = await s.until(t0, ${count});
        return { key, matches, keyAll, escape, escapeAll, all: s.shown() };`);
      if (!(t.matches > 0 && t.matches < count)) throw new Error(`"k" showed ${t.matches} of ${count} entries`);
      if (t.all !== count) throw new Error(`${t.all} of ${count} entries shown after Escape`);
      keys.push(t.key);
      keysAll.push(t.keyAll);
      escapes.push(t.escape);
      escapesAll.push(t.escapeAll);
      await sleep(500);
    }
    if (size === options.sizes[0]) copyAt100 = median(copies);
    rows.push([`${size} entries: copy to newest card painted (median of ${options.runs})`,
      `${ms(copies)}${copyAt100 && size !== options.sizes[0] ? `, ${(median(copies) / copyAt100).toFixed(2)}x the first` : ''}`]);
    rows.push([`  a key starting a query to its first matches painted / to every match`, `${ms(keys)} / ${ms(keysAll)}`]);
    rows.push([`  Escape to the list painted / to every entry shown`, `${ms(escapes)} / ${ms(escapesAll)}`]);
    rows.push([`  web process growth per entry since the length before (anonymous PSS, steady)`,
      `${grown.toFixed(1)} KiB (${(now.anon / 1024).toFixed(0)} MiB after ${now.after} s; all PSS ${(now.all / 1024).toFixed(0)} MiB)`]);

    if (size === options.restore) {
      process.kill(web, 'SIGKILL');
      const t0 = Date.now();
      // Every entry in the page, and the frame after them painted.
      const painted = await waitFor(async () => {
        const next = await webProcessOf(app.child.pid);
        if (!next || next === web) return false;
        return app.eval(`
          if (document.querySelectorAll('.container textarea').length < ${count}) return null;
          await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
          return performance.timeOrigin + performance.now();`);
      }, { timeout: 120000, interval: 50, what: `${count} entries back` });
      rows.push([`  the web process killed: every entry back, painted, after`, `${Math.round(painted - t0)} ms`]);
      // Measured against the new process from here on.
      web = await webProcessOf(app.child.pid);
      before = await steadyPss(web);
      await app.invoke('__shell', { group: 'App', operation: 'getAppName' });
    }
  }
} finally {
  for (const owner of owners) owner.kill();
  await app?.stop();
  await display.stop();
}

report('the history at scale, bench/scale.mjs', ['figure', 'Gleamboard'], rows, options.out);
