// A long day in minutes: what the UI process keeps per delivered message, and whether the program
// holds what it captured while its page's process is killed again and again.
//
//   node bench/soak.mjs [--build DIR] [--minutes N] [--text-every MS] [--image-every MS]
//                       [--image-hold MS] [--kill-every S] [--replies N] [--out FILE]
//
// First, replies: a 500 KB text on the clipboard, the page asks `read_text` N times (each answered
// inline); the UI process's growth per reply is what a delivered message leaves behind.
//
// Then the soak: a distinct text every `text-every` ms, a distinct 1080p screenshot every
// `image-every` ms (held `image-hold` ms, 1500 unless told, the texts waiting meanwhile, as an image is read only
// while its owner keeps the clipboard), the page's web process killed every `kill-every` s.
// Reported per minute: UI and web process resident size, and what was put on the clipboard.
// At the end the UI process's growth is taken, then the history the native side keeps is read:
// the growth beside the bytes it captured, how many texts and images were recorded, images lost
// (each is held long enough to be read; a text is not), doubles and entries out of order. Meanwhile
// the UI process's main loop is asked every 100 ms over the test channel: an answer that takes
// longer than a quarter of a second is a pause of the loop, which reads the clipboard.
import { execFile } from 'node:child_process';
import { readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { cpuSeconds } from './procs.mjs';
import { report } from './table.mjs';
import { promisify } from 'node:util';

const run = promisify(execFile);
const root = path.resolve(import.meta.dirname, '..');
const options = { build: path.join(root, 'build'), minutes: 10, textEvery: 100, imageEvery: 2000, imageHold: 1500, killEvery: 180,
  replies: 100, out: null };
for (let i = 2; i < process.argv.length; i++) {
  const arg = process.argv[i];
  const next = () => process.argv[++i];
  if (arg === '--build') options.build = path.resolve(next());
  else if (arg === '--minutes') options.minutes = Number(next());
  else if (arg === '--text-every') options.textEvery = Number(next());
  else if (arg === '--image-every') options.imageEvery = Number(next());
  else if (arg === '--image-hold') options.imageHold = Number(next());
  else if (arg === '--kill-every') options.killEvery = Number(next());
  else if (arg === '--replies') options.replies = Number(next());
  else if (arg === '--out') options.out = path.resolve(next());
  else throw new Error(`unknown option ${arg}`);
}
process.env.GLEAM_BUILD_DIR = options.build;
const { startApp, startDisplay, setClipboard, sleep, waitFor, webProcessOf } = await import('../tests/e2e/harness.mjs');

const rssKiB = (pid) => {
  try {
    return Number(readFileSync(`/proc/${pid}/status`, 'utf8').match(/^VmRSS:\s+(\d+)/m)[1]);
  } catch {
    return null;
  }
};
const mib = (kib) => (kib === null ? '-' : `${(kib / 1024).toFixed(0)}`);

// `count` calls of `cmd`, one after the other, from one script: every script the page is given
// stays in its process, so the calls must not each be one.
const askMany = (cmd, count) => `
  const one = (id) => new Promise((resolve) => {
    const previous = window.__gleamboardReceive;
    window.__gleamboardReceive = (m) => {
      if (m && m.reply === id) { window.__gleamboardReceive = previous; resolve(m); return; }
      return previous?.(m);
    };
    window.webkit.messageHandlers.gleamboard.postMessage(JSON.stringify({ id, cmd: ${JSON.stringify(cmd)}, args: {} }));
  });
  let bytes = 0;
  for (let i = 0; i < ${count}; i++) {
    const m = await one(5000000 + i);
    if (!m.ok || typeof m.value !== 'string') throw new Error('reply ' + i + ': ' + JSON.stringify(m).slice(0, 200));
    bytes += m.value.length;
  }
  return bytes;`;

const display = await startDisplay();
const rows = [];
let app;
let owner;
const base = path.join(os.tmpdir(), `gleamboard-soak-${process.pid}.png`);
try {
  app = await startApp(display);

  if (options.replies > 0) {
    const text = Array.from({ length: 500 * 1024 / 64 }, (_, i) => `${String(i).padStart(8, '0')} ${'x'.repeat(54)}\n`).join('');
    owner = setClipboard(display, text);
    await waitFor(async () => (await app.invoke('plugin:history|entries')).value.length === 1, { what: 'the 500 KB text captured' });
    await app.eval(askMany('plugin:clipboard|read_text', 5));
    await sleep(3000);
    const before = rssKiB(app.child.pid);
    const bytes = await app.eval(askMany('plugin:clipboard|read_text', options.replies));
    if (bytes !== text.length * options.replies) throw new Error(`the replies held ${bytes} characters`);
    await sleep(3000);
    const after = rssKiB(app.child.pid);
    rows.push([`UI process growth per read_text reply of a 500 KB text (${options.replies} replies)`,
      `${((after - before) / options.replies).toFixed(1)} KiB (${mib(before)} -> ${mib(after)} MiB)`]);
    owner.kill();
    owner = undefined;
  }

  if (options.minutes > 0) {
    // 1080p screenshots: the 4K fixture halved, each marked with its number so none repeats.
    const fixture = path.join(root, '../shared/fixtures/screenshot-3840x2160.png');
    await run('convert', [fixture, '-resize', '1920x1080', base]);
    // Made before the clock starts, and taken in turn: each differs from the one before it.
    const pool = [];
    for (let i = 0; i < 12; i++) {
      pool.push((await run('convert', [base, '-fill', '#204080', '-pointsize', '40', '-annotate',
        `+${40 + (i % 20) * 60}+${80 + (i % 7) * 50}`, `soak ${i}`, 'png:-'], { encoding: 'buffer', maxBuffer: 64 << 20 })).stdout);
    }

    const start = Date.now();
    const end = start + options.minutes * 60000;
    const uiStart = rssKiB(app.child.pid);
    // Each image is told apart by the texts around it: the number of the text before it.
    const sent = { texts: [], images: 0, bytes: 0, imagesAfter: [], imageTimes: [] };
    const killTimes = [];
    const minutes = [];
    let nextImage = start + options.imageEvery;
    let nextKill = start + options.killEvery * 1000;
    let nextSample = start + 60000;
    let kills = 0;
    const pauses = [];
    let pinging = true;
    const pings = (async () => {
      while (pinging) {
        const t = Date.now();
        await app.window().catch(() => {});
        if (Date.now() - t >= 250) pauses.push(Date.now() - t);
        await sleep(100);
      }
    })();
    while (Date.now() < end) {
      const now = Date.now();
      if (now >= nextSample) {
        const web = await webProcessOf(app.child.pid);
        minutes.push({ minute: minutes.length + 1, ui: rssKiB(app.child.pid), web: web ? rssKiB(web) : null, sent: sent.bytes });
        nextSample += 60000;
      }
      if (now >= nextKill) {
        const web = await webProcessOf(app.child.pid);
        if (web) {
          process.kill(web, 'SIGKILL');
          kills++;
          killTimes.push(Date.now());
        }
        nextKill += options.killEvery * 1000;
      }
      if (now >= nextImage) {
        const png = pool[sent.images % pool.length];
        owner?.kill();
        owner = setClipboard(display, png, 'image/png');
        sent.images++;
        sent.bytes += png.length;
        sent.imagesAfter.push(sent.texts.length - 1);
        sent.imageTimes.push(Date.now());
        await sleep(options.imageHold);
        nextImage += options.imageEvery;
        continue;
      }
      const text = `soak text ${sent.texts.length} ${'·'.repeat(200)} ${Math.random().toString(36).slice(2)}`;
      owner?.kill();
      owner = setClipboard(display, text);
      sent.texts.push(text);
      sent.bytes += Buffer.byteLength(text);
      await sleep(options.textEvery);
    }
    pinging = false;
    await pings;
    // The last value held a while, and the page back from its last kill: at load, a page that
    // gets hundreds of images back may still be at it a minute after the kill; the program is
    // weighed once both processes have been idle for 2 s.
    await sleep(5000);
    const settled = Date.now();
    for (let quiet = 0, before = cpuSeconds(app.child.pid); quiet < 2 && Date.now() - settled < 180000;) {
      await sleep(1000);
      const now = cpuSeconds(app.child.pid);
      quiet = now - before < 0.1 ? quiet + 1 : 0;
      before = now;
    }
    const settleSeconds = (Date.now() - settled) / 1000;
    // What the day left, before the history is read back here: that reading is the bench's own.
    const uiEnd = rssKiB(app.child.pid);
    const entries = await waitFor(async () => {
      const answer = await app.invoke('plugin:history|entries');
      return answer.ok && answer.value;
    }, { timeout: 120000, what: 'the history' });
    let textBytes = 0;
    let pngBytes = 0;
    let images = 0;
    let lastText = -1;
    let outOfOrder = 0;
    let doubled = 0;
    let imagesDoubled = 0;
    let lastImage;
    const seen = new Set();
    const imagesFound = [];
    for (const [index, entry] of entries.entries()) {
      if (entry.type === 2) {
        images++;
        imagesFound.push(lastText);
        const value = typeof entry.value === 'string' ? entry.value : (await app.invoke('plugin:history|value', { index })).value;
        pngBytes += Math.floor((value.length * 3) / 4);
        // Each image put on the clipboard differs from the one before it.
        if (value === lastImage) imagesDoubled++;
        lastImage = value;
        continue;
      }
      textBytes += Buffer.byteLength(entry.value ?? '');
      const number = Number(/^soak text (\d+) /.exec(entry.value ?? '')?.[1] ?? NaN);
      if (Number.isNaN(number)) continue;
      if (seen.has(number)) doubled++;
      seen.add(number);
      if (number < lastText) outOfOrder++;
      lastText = Math.max(lastText, number);
    }
    // Each image recorded stands for the first one sent after the last text recorded before it.
    const matched = new Set();
    for (const after of imagesFound) {
      const i = sent.imagesAfter.findIndex((a, n) => !matched.has(n) && a >= after);
      if (i >= 0) matched.add(i);
    }
    const lost = sent.imageTimes.filter((_, n) => !matched.has(n));
    const nearKill = lost.filter((t) => killTimes.some((k) => t >= k && t - k < 30000)).length;
    if (app.child.exitCode !== null || app.child.signalCode !== null) throw new Error(`the program ended: ${app.stderr}`);
    const captured = (textBytes + pngBytes) / 1024;
    rows.push([`soak: ${options.minutes} min, a text every ${options.textEvery} ms, a 1080p image every ${options.imageEvery} ms, `
      + `the web process killed every ${options.killEvery} s`, `${kills} kills`]);
    for (const m of minutes)
      rows.push([`  minute ${m.minute}: UI / web RSS, put on the clipboard so far`, `${mib(m.ui)} / ${mib(m.web)} MiB, ${mib(m.sent / 1024)} MiB`]);
    rows.push([`  UI growth, idle ${(5 + settleSeconds).toFixed(0)} s after the end, before the history is read back / bytes captured (texts + PNGs as kept)`, `${mib(uiEnd - uiStart)} / ${mib(captured)} MiB `
      + `(${(((uiEnd - uiStart) / captured) * 100).toFixed(0)} %), ${mib((uiEnd - uiStart) / options.minutes)} MiB a minute`]);
    // A text is held less than the text watcher's interval: one not seen in time is not counted
    // lost. An image is held the image watcher's interval and half a second more (by default), and
    // is read by the native side as soon as its owner changes: each one not recorded is lost.
    rows.push([`  texts recorded / put on the clipboard (each held ${options.textEvery} ms, not all can be seen)`, `${seen.size} / ${sent.texts.length}`]);
    rows.push([`  images recorded / put on the clipboard, each held ${options.imageHold} ms (lost, of them within 30 s after a kill)`,
      `${images} / ${sent.images} (${lost.length}, ${nearKill})`]);
    if (lost.length)
      rows.push(['  lost images: seconds since the start (since the kill before)', lost.map((t) => {
        const kill = killTimes.filter((k) => k <= t).pop();
        return `${((t - start) / 1000).toFixed(0)}${kill === undefined ? '' : ` (${((t - kill) / 1000).toFixed(1)})`}`;
      }).join(', ')]);
    rows.push(['  texts doubled / out of order; images recorded twice in a row', `${doubled} / ${outOfOrder}; ${imagesDoubled}`]);
    rows.push(['  UI main loop paused 250 ms or more: times, longest, in all', `${pauses.length}, ${Math.max(0, ...pauses)} ms, `
      + `${(pauses.reduce((a, b) => a + b, 0) / 1000).toFixed(1)} s`]);
  }
} finally {
  owner?.kill();
  rmSync(base, { force: true });
  await app?.stop();
  await display.stop();
}

report('deliveries and a long day, bench/soak.mjs', ['figure', 'Gleamboard'], rows, options.out);
