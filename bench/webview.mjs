// The program next to a bare WebKitGTK window, under Xvfb: idle CPU, memory, start to page
// painted, copy to card painted, how long the page stops painting while a large text arrives, and
// how long after the window shortcut is pressed the window is painted with the keyboard focus.
//
//   node bench/webview.mjs [--build DIR] [--runs N] [--idle SECONDS] [--no-large] [--many N] [--out FILE]
//                          [--only start,idle,copy,burst,large,many,shortcut]
//
// Figures are medians over --runs; CPU is user + system time of the whole process set (the
// program and its WebKit processes), RSS the sum over that set. Prints a table and, with --out,
// appends it to FILE.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import path from 'node:path';
import { cpuSeconds, family, settle } from './procs.mjs';
import { fmt, median, pairedRows, report } from './table.mjs';
import os from 'node:os';

const run = promisify(execFile);
const root = path.resolve(import.meta.dirname, '..');

const options = { build: path.join(root, 'build'), runs: 5, idle: 30, large: true, many: 0, out: null, only: null };
for (let i = 2; i < process.argv.length; i++) {
  const arg = process.argv[i];
  if (arg === '--build') options.build = path.resolve(process.argv[++i]);
  else if (arg === '--runs') options.runs = Number(process.argv[++i]);
  else if (arg === '--idle') options.idle = Number(process.argv[++i]);
  else if (arg === '--no-large') options.large = false;
  else if (arg === '--many') options.many = Number(process.argv[++i]);
  else if (arg === '--out') options.out = path.resolve(process.argv[++i]);
  else if (arg === '--only') options.only = new Set(process.argv[++i].split(','));
  else throw new Error(`unknown option ${arg}`);
}
process.env.GLEAM_BUILD_DIR = options.build;
// Imported only now: the harness takes its build folder from the environment as it loads.
const { startApp, setClipboard, sleep } = await import('../tests/e2e/harness.mjs');

const program = path.join(options.build, 'gleamboard');
const bare = path.join(options.build, 'bench/bare_webview');
const probe = path.join(options.build, 'bench/xprobe');
const staticPage = path.join(root, 'bench/static.html');
// The same page running the history page's two idle timer chains, and nothing else.
const timersPage = path.join(root, 'bench/timers.html');
// One empty 500 ms timer chain: the cost of waking the web process at all.
const oneTimerPage = path.join(root, 'bench/one_timer.html');
const fixture = path.resolve(root, '../shared/fixtures/screenshot-3840x2160.png');
for (const file of [program, bare, probe, fixture]) {
  if (!existsSync(file)) throw new Error(`missing ${file}; build first (make build)`);
}

const TITLE = { program: 'Gleamboard', bare: 'Bare WebKit', bareKeys: 'Bare WebKit', timers: 'Bare WebKit', oneTimer: 'Bare WebKit' };
// The program's window shortcut; the bare window binds the same one.
const SHORTCUT = { accelerator: '<Control><Alt>v', keys: 'ctrl+alt+v' };
// The page background's middle colour, at the window's centre.
const PAINTED = ['300', '600', 'a855f7', '24'];
// Where the newest card appears: under the 30-pixel drag strip.
const NEWEST = ['0', '30', '600', '200'];
// A point inside the top-left quarter of the newest card's picture, which shows a 4K screenshot
// 178 x 100 pixels from (24, 38).
const PICTURE = ['64', '63'];

const log = (...a) => console.error('bench:', ...a);
const { rows, row } = pairedRows(log);

// ---- a display of our own, on a random high number so that other programs on the machine
// (test runs pick low numbers) do not land on it; a server that ends at once lost the number to
// someone else and another is tried.

const servers = new Set();
process.on('exit', () => {
  for (const xvfb of servers) xvfb.kill('SIGKILL');
});
for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => process.exit(128 + (signal === 'SIGINT' ? 2 : 15)));

async function startDisplay({ windowManager = false } = {}) {
  for (let attempt = 0; attempt < 20; attempt++) {
    const number = 1000 + Math.floor(Math.random() * 8000);
    if (existsSync(`/tmp/.X${number}-lock`) || existsSync(`/tmp/.X11-unix/X${number}`)) continue;
    const xvfb = spawn('Xvfb', [`:${number}`, '-screen', '0', '1280x1024x24', '-nolisten', 'tcp'], { stdio: 'ignore' });
    const ended = new Promise((r) => xvfb.on('exit', () => r(true)));
    const env = { ...process.env, DISPLAY: `:${number}` };
    let up = false;
    for (let i = 0; i < 100 && !up; i++) {
      if (await Promise.race([ended, sleep(100).then(() => false)])) break;
      up = await run('xdpyinfo', [], { env }).then(() => true, () => false);
    }
    // Ours only if our server is still the one running.
    if (!up || xvfb.exitCode !== null) {
      xvfb.kill('SIGKILL');
      continue;
    }
    servers.add(xvfb);
    xvfb.on('exit', () => servers.delete(xvfb));
    // Focus is the window manager's to give.
    let openbox;
    if (windowManager) {
      openbox = spawn('openbox', [], { env, stdio: 'ignore' });
      for (let i = 0; i < 300; i++) {
        const { stdout } = await run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env }).catch(() => ({ stdout: '' }));
        if (stdout.includes('window id')) break;
        await sleep(100);
      }
    }
    return {
      display: env.DISPLAY,
      env,
      async stop() {
        openbox?.kill('SIGTERM');
        xvfb.kill('SIGTERM');
        await ended;
      },
    };
  }
  throw new Error('no free X display number');
}

function rssMiB(pid) {
  let kib = 0;
  for (const p of family(pid)) {
    try {
      const m = readFileSync(`/proc/${p.pid}/status`, 'utf8').match(/VmRSS:\s+(\d+)/);
      if (m) kib += Number(m[1]);
    } catch {
      // gone meanwhile
    }
  }
  return kib / 1024;
}

// ---- the X probe

function probeOnce(display, args) {
  return new Promise((resolve, reject) => {
    const child = spawn(probe, args, { env: display.env, stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    child.stdout.on('data', (d) => { out += d; });
    child.on('exit', (code) => {
      if (code === 0 && out.trim()) resolve({ fields: out.trim().split('\n').pop().split(' ') });
      else reject(new Error(`xprobe ${args.join(' ')} exited ${code}`));
    });
  });
}

// Starts `change` and resolves once it holds its baseline; `.done` resolves with the change time.
async function watchNewest(display, title, timeoutMs) {
  const child = spawn(probe, ['change', title, ...NEWEST, String(timeoutMs)], { env: display.env, stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  const done = new Promise((resolve, reject) => {
    child.on('exit', (code) => {
      const last = out.trim().split('\n').pop();
      if (code === 0 && last !== 'ready') resolve(BigInt(last));
      else reject(new Error(`no change within ${timeoutMs} ms`));
    });
  });
  await new Promise((resolve, reject) => {
    child.stdout.on('data', (d) => {
      out += d;
      if (out.includes('ready\n')) resolve();
    });
    child.on('exit', () => reject(new Error('xprobe change ended before it was ready')));
  });
  return { done, kill: () => child.kill() };
}

// ---- starting programs

function startProgram(display, kind) {
  const args = { bare: [staticPage], bareKeys: [staticPage, SHORTCUT.accelerator], timers: [timersPage], oneTimer: [oneTimerPage] }[kind] ?? [];
  const child = spawn(kind === 'program' ? program : bare, args, { env: display.env, stdio: ['ignore', 'ignore', 'pipe'] });
  child.stderrText = '';
  child.stderr.on('data', (d) => { child.stderrText += d; });
  child.on('exit', (code, signal) => {
    if (!child.stopping) log(`${kind} ended early (${code ?? signal}): ${child.stderrText.trim()}`);
  });
  return child;
}

async function stopProgram(child) {
  child.stopping = true;
  if (child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((r) => child.on('exit', r));
  for (const p of family(child.pid).reverse()) {
    try { process.kill(p.pid, 'SIGKILL'); } catch { /* gone */ }
  }
  await exited;
}

// Start to page painted, in ms.
async function startToPainted(display, kind) {
  const probeDone = probeOnce(display, ['painted', TITLE[kind], ...PAINTED, '20000']);
  await sleep(50);
  const t0 = process.hrtime.bigint();
  const child = startProgram(display, kind);
  try {
    const { fields } = await probeDone;
    return { ms: Number(BigInt(fields[0]) - t0) / 1e6, child };
  } catch (e) {
    await stopProgram(child);
    throw e;
  }
}

// Now and then a start never paints on a loaded machine; one more try tells that from a fault.
async function startPainted(display, kind) {
  try {
    return (await startToPainted(display, kind)).child;
  } catch (e) {
    log(`${kind}: ${e.message}; once more`);
    return (await startToPainted(display, kind)).child;
  }
}

// ---- contents

const cacheDir = path.join(os.tmpdir(), 'gleamboard-bench');
mkdirSync(cacheDir, { recursive: true });

function text(bytes, tag, lineLength = 100) {
  const head = `${tag} `;
  const line = 'x'.repeat(Math.max(1, lineLength - 1)) + '\n';
  let body = head;
  const chunk = line.repeat(Math.ceil(Math.min(bytes, 1 << 20) / line.length));
  while (body.length < bytes) body += chunk;
  return body.slice(0, bytes);
}

function oneLine(bytes, tag) {
  return (`${tag} ` + 'y'.repeat(bytes)).slice(0, bytes);
}

// Distinct screenshots: the fixture with its top-left quarter filled with a colour of its own.
const colourOf = (n) => ((n * 2654435761) >>> 8).toString(16).padStart(6, '0').slice(0, 6);
async function screenshot(n) {
  const file = path.join(cacheDir, `screenshot-${n}.png`);
  if (!existsSync(file)) {
    await run('convert', [fixture, '-fill', `#${colourOf(n)}`, '-draw', 'rectangle 0,0 1919,1079', file]);
  }
  return file;
}

function putFile(display, file, target) {
  const child = spawn('xclip', ['-selection', 'clipboard', '-quiet', '-t', target, '-i', file], { env: display.env, stdio: 'ignore' });
  return child;
}

// Copy to card painted, in ms. With `picture`, the colour of a screenshot's top-left quarter,
// also copy to that picture drawn in the newest card, as { card, picture }.
async function copyToCard(display, pid, put, timeoutMs = 60000, picture = null) {
  const watcher = await watchNewest(display, TITLE.program, timeoutMs);
  const drawn = picture ? probeOnce(display, ['painted', TITLE.program, ...PICTURE, picture, '24', String(timeoutMs)]) : null;
  if (drawn) await sleep(50);
  const t0 = process.hrtime.bigint();
  put();
  try {
    const t1 = await watcher.done;
    const card = Number(t1 - t0) / 1e6;
    if (!drawn) return card;
    const pictureMs = await drawn.then(({ fields }) => Number(BigInt(fields[0]) - t0) / 1e6, () => NaN);
    return { card, picture: pictureMs };
  } finally {
    watcher.kill();
    await settle(pid);
  }
}

// ---- the figures

async function startFigures() {
  const display = await startDisplay();
  try {
    const times = { bare: [], program: [] };
    for (let i = 0; i < options.runs; i++) {
      for (const kind of ['bare', 'program']) {
        const { ms, child } = await startToPainted(display, kind).catch((e) => {
          log(`${kind}: ${e.message}; once more`);
          return startToPainted(display, kind);
        });
        times[kind].push(ms);
        await stopProgram(child);
        await sleep(300);
      }
    }
    row(`start to page painted (median of ${options.runs})`, median(times.bare), median(times.program), 'ms');
  } finally {
    await display.stop();
  }
}

async function idleFigures() {
  // One after another: servers started together can pick the same free number.
  const displays = [];
  for (let i = 0; i < 5; i++) displays.push(await startDisplay());
  const [dBare, dText, dImage, dTimers, dOneTimer] = displays;
  const owners = [];
  const children = [];
  try {
    const bareChild = await startPainted(dBare, 'bare');
    const textChild = await startPainted(dText, 'program');
    const imageChild = await startPainted(dImage, 'program');
    const timersChild = await startPainted(dTimers, 'timers');
    const oneTimerChild = await startPainted(dOneTimer, 'oneTimer');
    children.push(bareChild, textChild, imageChild, timersChild, oneTimerChild);
    await copyToCard(dText, textChild.pid, () => owners.push(setClipboard(dText, 'a short text on the clipboard')));
    await copyToCard(dImage, imageChild.pid, () => owners.push(putFile(dImage, fixture, 'image/png')));
    await Promise.all(children.map((c) => settle(c.pid, 10000)));
    const before = children.map((c) => cpuSeconds(c.pid));
    await sleep(options.idle * 1000);
    const used = children.map((c, i) => cpuSeconds(c.pid) - before[i]);
    const rss = children.map((c) => rssMiB(c.pid));
    row(`idle CPU over ${options.idle} s, a short text on the clipboard`, used[0], used[1], 's');
    row(`idle CPU over ${options.idle} s, a 4K screenshot on the clipboard`, used[0], used[2], 's');
    row('RSS of the process set, a short text captured', rss[0], rss[1], 'MiB');
    row('RSS of the process set, one 4K screenshot captured', rss[0], rss[2], 'MiB');
    rows.push(['RSS, one 4K screenshot above the text-only figure', '', fmt(rss[2] - rss[1], 'MiB'), '']);
    // The bare window whose page runs only the watchers' two timer chains, in the bare column.
    row(`idle CPU over ${options.idle} s, a short text, against a bare page running only two timer chains (500, 1000 ms)`, used[3], used[1], 's');
    row(`idle CPU over ${options.idle} s, a 4K screenshot, against the same`, used[3], used[2], 's');
    // The floor any page with a 500 ms timer has, against the static page.
    row(`idle CPU over ${options.idle} s, a bare page running one empty 500 ms timer chain, against the static page`, used[0], used[4], 's');
  } finally {
    for (const o of owners) o.kill();
    for (const c of children) await stopProgram(c);
    for (const d of displays) await d.stop();
  }
}

async function copyFigures() {
  const display = await startDisplay();
  const owners = [];
  let child;
  try {
    child = await startPainted(display, 'program');
    await settle(child.pid);
    const cases = [
      ['1 KB text', (n) => () => owners.push(setClipboard(display, text(1024, `run ${n} of 1 KB`)))],
      ['3 MB text', (n) => () => owners.push(setClipboard(display, text(3 << 20, `run ${n} of 3 MB`)))],
      ['4K screenshot', (n) => async () => owners.push(putFile(display, await screenshot(n), 'image/png'))],
    ];
    for (let n = 1; n <= options.runs; n++) await screenshot(n);
    const times = Object.fromEntries(cases.map(([name]) => [name, []]));
    const pictures = [];
    for (let n = 1; n <= options.runs; n++) {
      for (const [name, make] of cases) {
        const image = name === '4K screenshot';
        const got = await copyToCard(display, child.pid, make(n), 60000, image ? colourOf(n) : null);
        const ms = image ? got.card : got;
        times[name].push(ms);
        if (image) pictures.push(got.picture);
        log(`copy to card, ${name}, run ${n}: ${ms.toFixed(0)} ms${image ? `, picture drawn at ${got.picture.toFixed(0)} ms` : ''}`);
      }
    }
    for (const [name] of cases) row(`copy to card painted, ${name} (median of ${options.runs})`, NaN, median(times[name]), 'ms');
    row(`copy to the screenshot's picture drawn in its card (median of ${options.runs})`, NaN, median(pictures), 'ms');
  } finally {
    for (const o of owners) o.kill();
    if (child) await stopProgram(child);
    await display.stop();
  }
}

// The test build, so that the page can report its longest frame gap while the text arrives.
async function largeFigures() {
  const cases = [
    ['50 MiB text in 1 KiB lines', () => text(50 << 20, 'large in lines', 1024)],
    ['50 MiB text on one line', () => oneLine(50 << 20, 'large on one line')],
  ];
  for (const [name, make] of cases) {
    const display = await startDisplay();
    let app;
    const owners = [];
    try {
      app = await startApp(display);
      await settle(app.child.pid);
      await app.eval(`
        window.__gap = { last: performance.now(), max: 0 };
        const frame = (t) => { window.__gap.max = Math.max(window.__gap.max, t - window.__gap.last); window.__gap.last = t; requestAnimationFrame(frame); };
        requestAnimationFrame(frame);
        return true;`);
      await sleep(300);
      await app.eval('window.__gap.max = 0; return true');
      const data = make();
      let ms = Infinity;
      const stalls = watchStalls(app);
      try {
        ms = await copyToCard(display, app.child.pid, () => owners.push(setClipboard(display, data)), 120000);
      } catch (e) {
        log(name, e.message);
      }
      const stall = await stalls.stop();
      // A page still busy with the text does not answer at all.
      const gap = await app.request({ op: 'eval', js: 'return window.__gap.max' }, 30000).catch(() => NaN);
      row(`copy to card painted, ${name}`, NaN, ms, 'ms');
      row(`  longest frame gap meanwhile`, NaN, gap, 'ms');
      row(`  longest stall of the UI process's main loop meanwhile`, NaN, stall, 'ms');
      if (Number.isFinite(ms)) {
        const back = await copyBack(app);
        row(`  copy button to "Success" shown`, NaN, back.ms, 'ms');
        row(`  longest frame gap meanwhile`, NaN, back.gap, 'ms');
        row(`  longest stall of the UI process's main loop meanwhile`, NaN, back.stall, 'ms');
      }
      if (Number.isFinite(ms)) row(`  idle CPU over ${options.idle} s afterwards`, NaN, await idleOf(app.child.pid), 's');
    } finally {
      for (const o of owners) o.kill();
      if (app) await stopProgram(app.child);
      await display.stop();
    }
  }
}

// The UI process's main loop answers the test channel: a slow answer is a loop that stood still.
// Asks every 20 ms until stopped; `stop` resolves with the longest wait.
function watchStalls(app) {
  let pinging = true;
  let stall = 0;
  const pings = (async () => {
    while (pinging) {
      const t = Date.now();
      await app.window().catch(() => {});
      stall = Math.max(stall, Date.now() - t);
      await sleep(20);
    }
  })();
  return {
    async stop() {
      pinging = false;
      await pings;
      return stall;
    },
  };
}

// The newest card's copy button clicked: until the page shows its notice, with the page's frame
// gaps and the UI process's stalls meanwhile.
async function copyBack(app) {
  await app.eval('window.__gap.max = 0; return true');
  const stalls = watchStalls(app);
  const t0 = Date.now();
  let ms = NaN;
  let stall = NaN;
  try {
    await app.eval(`document.querySelector('textarea').parentElement.querySelector('button').click(); return true`);
    const deadline = Date.now() + 60000;
    while (Date.now() < deadline) {
      const shown = await app.request({ op: 'eval', js: 'return document.body.innerText.includes("Success")' }, 30000).catch(() => false);
      if (shown) {
        ms = Date.now() - t0;
        break;
      }
      await sleep(20);
    }
  } finally {
    stall = await stalls.stop();
  }
  const gap = await app.request({ op: 'eval', js: 'return window.__gap.max' }, 30000).catch(() => NaN);
  return { ms, gap, stall };
}

// Ten distinct texts set 150 ms apart, faster than a person copies: each must become one card, in
// the order they were copied. The test build, so that the page's cards can be read.
async function burstFigures() {
  const display = await startDisplay();
  const owners = [];
  let app;
  try {
    app = await startApp(display);
    await settle(app.child.pid);
    const texts = Array.from({ length: 10 }, (_, i) => `burst ${i + 1} of 10, ${Date.now()}`);
    const t0 = Date.now();
    for (const t of texts) {
      owners.push(setClipboard(display, t));
      await sleep(150);
    }
    const cards = `return [...document.querySelectorAll('textarea')].map((t) => t.value)`;
    let seen = [];
    while (Date.now() - t0 < 15000) {
      seen = (await app.eval(cards)).filter((t) => t.startsWith('burst '));
      if (seen.length >= texts.length) break;
      await sleep(100);
    }
    const inOrder = seen.length === texts.length && seen.every((t, i) => t === texts[i]);
    log(`burst: ${seen.length} cards${inOrder ? ', in order' : `: ${JSON.stringify(seen)}`}`);
    rows.push([`ten distinct texts set 150 ms apart: cards, in copy order`, '', `${seen.length} of 10${inOrder ? ', in order' : ', NOT in order'}`, '']);
  } finally {
    for (const o of owners) o.kill();
    if (app) await app.stop?.();
    await display.stop();
  }
}

async function idleOf(pid) {
  // After a large text the web process goes on collecting for a while; that is not idle yet.
  await settle(pid, 40000);
  const before = cpuSeconds(pid);
  await sleep(options.idle * 1000);
  return cpuSeconds(pid) - before;
}

// Many distinct screenshots: memory 10 s after the last capture, above the figure with only a
// short text captured.
async function manyFigures() {
  const display = await startDisplay();
  const owners = [];
  let child;
  try {
    child = await startPainted(display, 'program');
    await settle(child.pid);
    // The base is the text-only figure: a short text captured first.
    await copyToCard(display, child.pid, () => owners.push(setClipboard(display, 'a short text on the clipboard')));
    await sleep(5000);
    const base = rssMiB(child.pid);
    for (let n = 1; n <= options.many; n++) {
      await copyToCard(display, child.pid, async () => owners.push(putFile(display, await screenshot(100 + n), 'image/png')));
    }
    await sleep(10000);
    row(`RSS 10 s after the ${options.many}th distinct 4K screenshot, above the text-only figure`, NaN, rssMiB(child.pid) - base, 'MiB');
  } finally {
    for (const o of owners) o.kill();
    if (child) await stopProgram(child);
    await display.stop();
  }
}

// Shortcut pressed to window painted with the keyboard focus: each window is hidden by its own
// shortcut, then the press that shows it again is timed until its page's colour is on screen
// and the X input focus is in it. The bare window does no more than show itself.
async function shortcutFigures() {
  const display = await startDisplay({ windowManager: true });
  const press = () => run('xdotool', ['key', SHORTCUT.keys], { env: display.env });
  const visible = (title) => run('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`], { env: display.env }).then(() => true, () => false);
  try {
    const times = { bareKeys: [], program: [] };
    for (let i = 0; i < options.runs; i++) {
      for (const kind of ['bareKeys', 'program']) {
        const child = await startPainted(display, kind);
        try {
          await settle(child.pid);
          // A window that does not have the focus yet comes forward on the first press.
          for (let tries = 0; tries < 3 && (await visible(TITLE[kind])); tries++) {
            await press();
            for (let j = 0; j < 30 && (await visible(TITLE[kind])); j++) await sleep(100);
          }
          if (await visible(TITLE[kind])) throw new Error(`${kind}: the shortcut does not hide the window`);
          await settle(child.pid);
          const shown = probeOnce(display, ['shown', TITLE[kind], ...PAINTED, '20000']);
          await sleep(50);
          const t0 = process.hrtime.bigint();
          await press();
          const { fields } = await shown;
          times[kind].push(Number(BigInt(fields[0]) - t0) / 1e6);
        } finally {
          await stopProgram(child);
        }
        await sleep(300);
      }
    }
    log('shortcut times', JSON.stringify(times));
    row(`shortcut pressed to window painted with the focus (median of ${options.runs})`, median(times.bareKeys), median(times.program), 'ms');
  } finally {
    await display.stop();
  }
}

const started = Date.now();
const wanted = (part) => !options.only || options.only.has(part);
// A part that fails is reported and the others still run.
async function part(name, figures) {
  if (!wanted(name)) return;
  try {
    await figures();
  } catch (e) {
    log(`${name} failed: ${e.stack ?? e}`);
    rows.push([`${name}: failed (${e.message})`, '', '', '']);
  }
}
await part('start', startFigures);
await part('idle', idleFigures);
await part('copy', copyFigures);
await part('burst', burstFigures);
if (options.large) await part('large', largeFigures);
if (options.many > 0) await part('many', manyFigures);
await part('shortcut', shortcutFigures);

const header = ['figure', 'bare WebKit window', 'Gleamboard', 'ratio'];
let commit = '';
try {
  commit = (await run('git', ['-C', root, 'rev-parse', '--short', 'HEAD'])).stdout.trim();
} catch {
  // not a checkout
}
report(`${commit} (${Math.round((Date.now() - started) / 1000)} s)`, header, rows, options.out);
