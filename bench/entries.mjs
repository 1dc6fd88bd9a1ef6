// What one entry of the history costs in the web process: the test build under Xvfb captures N
// distinct small texts, then M distinct 1080p screenshots, each put on the CLIPBOARD by another
// program as a user's copy would be, and the web process's memory is read 10 s after the last
// capture of each kind, against the figure before it. A bare WebKitGTK window's web process is
// measured in the same run, for scale.
//
//   node bench/entries.mjs [--build DIR] [--texts N] [--warm N] [--images N] [--gap MS] [--out FILE]
//
// The texts' figure is given twice: over all of them, and over those after the first `warm`, once
// the engine has compiled and sized what any capture needs (what one more entry costs).
//
// Last, the same entry's elements alone are added to a fresh page, for what the engine itself
// holds for them.
//
// The page is asked nothing while the entries arrive (each question it is asked is a script of
// its own, which the web process keeps); it is asked once at the end, to check every card is there.
import { execFile, spawn } from 'node:child_process';
import { readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { report } from './table.mjs';
import { promisify } from 'node:util';

const run = promisify(execFile);
const root = path.resolve(import.meta.dirname, '..');
const options = { build: path.join(root, 'build'), texts: 1000, warm: 200, images: 200, gap: 150, imageGap: 900, out: null };
for (let i = 2; i < process.argv.length; i++) {
  const arg = process.argv[i];
  if (arg === '--build') options.build = path.resolve(process.argv[++i]);
  else if (arg === '--texts') options.texts = Number(process.argv[++i]);
  else if (arg === '--warm') options.warm = Number(process.argv[++i]);
  else if (arg === '--images') options.images = Number(process.argv[++i]);
  else if (arg === '--gap') options.gap = Number(process.argv[++i]);
  else if (arg === '--out') options.out = path.resolve(process.argv[++i]);
  else throw new Error(`unknown option ${arg}`);
}
process.env.GLEAM_BUILD_DIR = options.build;
// Imported only now: the harness takes its build folder from the environment as it loads.
const { startApp, startDisplay, setClipboard, sleep, waitFor, webProcessOf } = await import('../tests/e2e/harness.mjs');


// Resident and proportional set of one process, in KiB.
function memory(pid) {
  const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  const field = (name) => Number(text.match(new RegExp(`^${name}:\\s+(\\d+)`, 'm'))[1]);
  return { rss: field('Rss'), pss: field('Pss') };
}

const cards = (app) => app.eval(`return document.querySelectorAll('[role=row]').length`);

// Puts each value on the clipboard in turn, `gap` ms apart: each owner leaves when the next
// takes the selection.
async function copyAll(display, values, target, gap) {
  let owner;
  for (const value of values) {
    owner = setClipboard(display, value, target);
    await sleep(gap);
  }
  return owner;
}

const display = await startDisplay();
const rows = [];
let app;
let bare;
let owner;
try {
  bare = spawn(path.join(options.build, 'bench/bare_webview'), [path.join(root, 'bench/static.html')], { env: display.env, stdio: 'ignore' });
  app = await startApp(display);
  await sleep(5000);
  const web = await webProcessOf(app.child.pid);
  if (!web) throw new Error('the program has no web process');
  const bareWeb = await webProcessOf(bare.pid);
  const start = memory(web);

  const texts = Array.from({ length: options.texts }, (_, i) => `small text ${i}: ${(i * 2654435761 % 4294967296).toString(36)}`);
  const warm = Math.min(options.warm, texts.length);
  owner = await copyAll(display, texts.slice(0, warm), undefined, options.gap);
  await waitFor(async () => (await cards(app)) >= warm, { timeout: 120000, interval: 2000, what: `${warm} text cards` });
  await sleep(10000);
  const warmed = memory(web);
  owner = await copyAll(display, texts.slice(warm), undefined, options.gap);
  await waitFor(async () => (await cards(app)) >= texts.length, { timeout: 120000, interval: 2000, what: `${texts.length} text cards` });
  await sleep(10000);
  const afterTexts = memory(web);
  const shown = await cards(app);
  if (shown !== texts.length) throw new Error(`${shown} cards for ${texts.length} texts`);
  const perText = (afterTexts.pss - start.pss) / texts.length;
  rows.push([`web process, before any entry (RSS / PSS)`, `${(start.rss / 1024).toFixed(0)} / ${(start.pss / 1024).toFixed(0)} MiB`]);
  if (bareWeb) {
    const b = memory(bareWeb);
    rows.push([`  a bare WebKitGTK window's web process, for scale`, `${(b.rss / 1024).toFixed(0)} / ${(b.pss / 1024).toFixed(0)} MiB`]);
  }
  rows.push([`${texts.length} distinct small texts, 10 s after: PSS per entry (RSS)`,
    `${perText.toFixed(1)} KiB (${((afterTexts.rss - start.rss) / texts.length).toFixed(1)} KiB)`]);
  if (warm < texts.length) {
    rows.push([`  the last ${texts.length - warm} of them: PSS per entry (RSS)`,
      `${((afterTexts.pss - warmed.pss) / (texts.length - warm)).toFixed(1)} KiB (${((afterTexts.rss - warmed.rss) / (texts.length - warm)).toFixed(1)} KiB)`]);
  }

  if (options.images > 0) {
    // 1080p screenshots: the 4K fixture halved, each one marked with its number so none repeats.
    const fixture = path.join(root, '../shared/fixtures/screenshot-3840x2160.png');
    const base = path.join(os.tmpdir(), `gleamboard-entries-${process.pid}.png`);
    await run('convert', [fixture, '-resize', '1920x1080', base]);
    const images = [];
    for (let i = 0; i < options.images; i++) {
      const { stdout } = await run('convert', [base, '-fill', '#204080', '-pointsize', '40',
        '-annotate', `+${40 + (i % 20) * 60}+${80 + (i % 7) * 50}`, `shot ${i}`, 'png:-'], { encoding: 'buffer', maxBuffer: 64 << 20 });
      images.push(stdout);
    }
    rmSync(base, { force: true });
    owner?.kill();
    owner = await copyAll(display, images, 'image/png', options.imageGap);
    const expected = texts.length + images.length;
    await waitFor(async () => (await cards(app)) >= expected, { timeout: 300000, interval: 2000, what: `${images.length} image cards` });
    await sleep(10000);
    const afterImages = memory(web);
    // What the history holds of each picture: the PNG the clipboard facility made of it, as the
    // native copy of the history gives it back (Base64; the long ones asked for one by one).
    const listed = await app.invoke('plugin:history|entries');
    let pngBytes = 0;
    for (const [index, entry] of listed.value.entries()) {
      if (entry.type !== 2) continue;
      const value = typeof entry.value === 'string' ? entry.value : (await app.invoke('plugin:history|value', { index })).value;
      pngBytes += Math.floor((value.length * 3) / 4) - (value.endsWith('==') ? 2 : value.endsWith('=') ? 1 : 0);
    }
    const perImage = (afterImages.pss - afterTexts.pss) / images.length;
    const png = pngBytes / 1024 / images.length;
    rows.push([`${images.length} distinct 1080p screenshots, 10 s after: PSS per entry (RSS)`,
      `${perImage.toFixed(0)} KiB (${((afterImages.rss - afterTexts.rss) / images.length).toFixed(0)} KiB)`]);
    rows.push([`  the entry less its PNG (${png.toFixed(0)} KiB on average)`, `${(perImage - png).toFixed(0)} KiB`]);
  }
  owner?.kill();
  owner = undefined;
  await app.stop();
  app = undefined;

  if (options.texts > 0) rows.push(await markupFloor(texts.length));
} finally {
  owner?.kill();
  bare?.kill();
  await app?.stop();
  await display.stop();
}

// What the engine itself holds for an entry's elements: a fresh page of the program gets `count`
// copies of one captured entry's elements, each with a text of its own, added at the top five per
// frame as captures add them, with none of the page's code behind them. An entry of the history
// costs this much at the least while its elements stay in the page.
async function markupFloor(count) {
  const fresh = await startApp(display);
  let one;
  try {
    one = setClipboard(display, 'small text');
    await waitFor(async () => (await cards(fresh)) === 1, { timeout: 60000, what: 'one text card' });
    await sleep(5000);
    const process = await webProcessOf(fresh.child.pid);
    const before = memory(process);
    await fresh.eval(`
      const list = document.querySelector('[role=grid]');
      const model = list.querySelector('[role=row]');
      for (let i = 0; i < ${count}; i++) {
        const entry = model.cloneNode(true);
        const text = 'small text ' + i + ': ' + (i * 2654435761 % 4294967296).toString(36);
        entry.setAttribute('aria-label', text);
        entry.querySelector('textarea').value = text;
        entry.lastElementChild.textContent = String(new Date());
        list.insertBefore(entry, model.nextSibling);
        if (i % 5 === 4) await new Promise((resolve) => requestAnimationFrame(resolve));
      }
      return true;`);
    await sleep(10000);
    const after = memory(process);
    return [`the same elements alone, ${count} copies added to a fresh page: PSS per entry`, `${((after.pss - before.pss) / count).toFixed(1)} KiB`];
  } finally {
    one?.kill();
    await fresh.stop();
  }
}

report('the cost of an entry, bench/entries.mjs', ['figure', 'Gleamboard'], rows, options.out);
