// The program on a wlroots desktop (headless sway with XWayland): copy to card painted for a
// native Wayland copy read through data-control, against an X11 copy read through XWayland by the
// X11 clipboard, in the same session; and idle CPU against a bare WebKitGTK window showing the
// static page in the same session.
//   node bench/wayland.mjs [--build DIR] [--runs N] [--idle SECONDS] [--out FILE]
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { cpuSeconds, settle } from './procs.mjs';
import { watchCards } from './cards.mjs';
import { median, pairedRows, report } from './table.mjs';

const root = path.resolve(import.meta.dirname, '..');
const options = { build: path.join(root, 'build'), runs: 5, idle: 30, out: null };
for (let i = 2; i < process.argv.length; i++) {
  const arg = process.argv[i];
  if (arg === '--build') options.build = path.resolve(process.argv[++i]);
  else if (arg === '--runs') options.runs = Number(process.argv[++i]);
  else if (arg === '--idle') options.idle = Number(process.argv[++i]);
  else if (arg === '--out') options.out = path.resolve(process.argv[++i]);
  else throw new Error(`unknown option ${arg}`);
}
process.env.GLEAM_BUILD_DIR = options.build;
// Imported only now: the harness takes its build folder from the environment as it loads.
const { startApp, sleep, waitFor } = await import('../tests/e2e/harness.mjs');
const { startSway, swayUnavailable } = await import('../tests/e2e/sway.mjs');

const bare = path.join(options.build, 'bench/bare_webview');
const staticPage = path.join(root, 'bench/static.html');
const log = (...a) => console.error('bench:', ...a);
const { rows, row } = pairedRows(log);

const unavailable = await swayUnavailable();
if (unavailable || !existsSync(bare)) {
  log(`skipped: ${unavailable ?? `no ${bare}; build first`}`);
  process.exit(0);
}

// Copy to card painted, in ms: `copy` starts the copy; the page says when the card was painted.
async function copyToCard(app, copy) {
  const before = await app.eval('return window.__cardTimes.length');
  const t0 = performance.timeOrigin + performance.now();
  copy();
  const painted = await waitFor(async () => {
    const times = await app.eval('return window.__cardTimes');
    return times.length > before && times[before];
  }, { interval: 20, what: 'the card painted' });
  await settle(app.child.pid);
  return painted - t0;
}

const session = await startSway();
const children = [];
try {
  // The Wayland clipboard, with a native window focused, as the user copies in a native app.
  const wayland = await startApp(session);
  await session.focusNativeWindow();
  await wayland.eval(watchCards);
  // The X11 clipboard in the same session: the program without the Wayland display, its own
  // window focused so that sway lets it read.
  const xEnv = { ...session.env };
  delete xEnv.WAYLAND_DISPLAY;
  const x11 = await startApp({ ...session, env: xEnv });
  await x11.eval(watchCards);

  const times = { wayland: [], x11: [] };
  // Run 0 warms both up (the first card of a page costs more) and is not counted.
  for (let n = 0; n <= options.runs; n++) {
    await session.focusNativeWindow();
    times.wayland.push(await copyToCard(wayland, () => children.push(session.spawn('wl-copy', ['--foreground', '--type', 'text/plain;charset=utf-8', `native copy ${n}`]))));
    await session.swaymsg(`[pid=${x11.child.pid}] focus`);
    const xclip = () => {
      const child = session.spawn('xclip', ['-selection', 'clipboard', '-quiet', '-i'], { stdio: ['pipe', 'ignore', 'ignore'] });
      child.stdin.end(`X11 copy ${n}`);
      children.push(child);
    };
    times.x11.push(await copyToCard(x11, xclip));
    log(`run ${n}: Wayland ${times.wayland.at(-1).toFixed(0)} ms, X11 ${times.x11.at(-1).toFixed(0)} ms`);
    if (n === 0) (times.wayland.length = 0), (times.x11.length = 0);
  }
  row(`copy to card painted, 1 line of text (median of ${options.runs}): xclip read as X11's, against wl-copy read through data-control`,
    median(times.x11), median(times.wayland), 'ms');
  await x11.stop();

  // Idle: the program with a text captured, against the static page, both in this session.
  const bareChild = session.spawn(bare, [staticPage]);
  await sleep(3000);
  await session.focusNativeWindow();
  await sleep(2000);
  const pids = [bareChild.pid, wayland.child.pid];
  await Promise.all(pids.map((pid) => settle(pid)));
  const start = pids.map(cpuSeconds);
  await sleep(options.idle * 1000);
  const used = pids.map((pid, i) => cpuSeconds(pid) - start[i]);
  row(`idle CPU over ${options.idle} s in sway, a short text captured, against the static page`, used[0], used[1], 's');
  await wayland.stop();
} finally {
  for (const child of children) child.kill('SIGKILL');
  await session.stop();
}
report('wayland (bench/wayland.mjs, headless sway 1.7)', ['figure', 'base', 'Gleamboard', 'ratio'], rows, options.out);
