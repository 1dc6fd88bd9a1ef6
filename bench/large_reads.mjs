// What a clipboard read past its cap costs the UI process: the time until it is refused, the rise
// of its peak resident memory, and the longest stall of its main loop meanwhile. The owners are
// tests/e2e/tools/x11_owner in its INCR mode, which sends its parts only when asked, so that a
// gigabyte on the clipboard needs no gigabyte on this machine. A 50 MB text from xclip, which is
// read whole, is the reference.
//
//   node bench/large_reads.mjs [--build DIR] [--runs N] [--out FILE]
import { spawn } from 'node:child_process';
import { appendFileSync, readFileSync, writeFileSync } from 'node:fs';
import { createInterface } from 'node:readline';
import path from 'node:path';

const root = path.resolve(import.meta.dirname, '..');
const options = { build: path.join(root, 'build'), runs: 3, out: null };
for (let i = 2; i < process.argv.length; i++) {
  const arg = process.argv[i];
  if (arg === '--build') options.build = path.resolve(process.argv[++i]);
  else if (arg === '--runs') options.runs = Number(process.argv[++i]);
  else if (arg === '--out') options.out = path.resolve(process.argv[++i]);
  else throw new Error(`unknown option ${arg}`);
}
process.env.GLEAM_BUILD_DIR = options.build;
// Imported only now: the harness takes its build folder from the environment as it loads.
const { startDisplay, startApp, setClipboard, sleep, waitFor } = await import('../tests/e2e/harness.mjs');

const MiB = 1024 * 1024;
const GB = 1_000_000_000;

function memory(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const kib = (name) => Number(status.match(new RegExp(`${name}:\\s+(\\d+) kB`))[1]);
  return { peak: kib('VmHWM') / 1024, now: kib('VmRSS') / 1024 };
}

// The UI process's main loop answers the test channel: a slow answer is a loop that stood still.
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
  return { stop: async () => ((pinging = false), await pings, stall) };
}

const cases = [
  { name: '1 GB text, announced', owner: ['incr', 'UTF8_STRING', String(GB), String(MiB), String(GB), '0'], command: 'read_text' },
  { name: '1 GB text announced as 1 byte, 1 MiB parts', owner: ['incr', 'UTF8_STRING', '1', String(MiB), String(GB), '0'], command: 'read_text' },
  { name: '2.2 GB text announced as 1 byte, 64 KiB parts', owner: ['incr', 'UTF8_STRING', '1', String(64 * 1024), String(2.2 * GB), '0'], command: 'read_text' },
  { name: '1 GB image, announced', owner: ['incr', 'image/png', String(GB), String(MiB), String(GB), '0'], command: 'read_image' },
  { name: '1 GB image announced as 1 byte, 1 MiB parts', owner: ['incr', 'image/png', '1', String(MiB), String(GB), '0'], command: 'read_image' },
  { name: '50 MB text from xclip (read whole)', xclip: 50_000_000, command: 'read_text' },
];

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const results = [];
for (const c of cases) {
  const runs = [];
  for (let run = 0; run < options.runs; run++) {
    const display = await startDisplay();
    const app = await startApp(display);
    let owner;
    try {
      await sleep(1000);
      const pid = app.child.pid;
      writeFileSync(`/proc/${pid}/clear_refs`, '5');
      // Made before the watch starts: filling it holds up this script, not the program.
      const text = c.xclip ? Buffer.alloc(c.xclip, 'x') : null;
      const base = memory(pid).now;
      const stalls = watchStalls(app);
      const started = Date.now();
      let answer;
      if (c.xclip) {
        owner = setClipboard(display, text);
        answer = await waitFor(async () => {
          const a = await app.invoke(`plugin:clipboard|${c.command}`);
          return a.ok && a;
        }, { timeout: 120000, interval: 200, what: c.name });
      } else {
        owner = spawn(path.join(options.build, 'x11_owner'), c.owner, { env: display.env, stdio: ['ignore', 'pipe', 'inherit'] });
        // Once the page's watcher has asked for the target, the next read waits behind that one.
        await new Promise((resolve) => createInterface({ input: owner.stdout }).on('line', (l) => l === `request ${c.owner[1]}` && resolve()));
        answer = await app.invoke(`plugin:clipboard|${c.command}`);
      }
      const ms = Date.now() - started;
      const stall = await stalls.stop();
      runs.push({ ms, peak: memory(pid).peak - base, stall, answer: answer.ok ? 'the text' : answer.value.slice(0, 40) });
    } finally {
      owner?.kill('SIGKILL');
      await app.stop();
      await display.stop();
    }
  }
  const row = {
    name: c.name,
    ms: median(runs.map((r) => r.ms)),
    peak: Math.max(...runs.map((r) => r.peak)),
    stall: median(runs.map((r) => r.stall)),
    worst: Math.max(...runs.map((r) => r.stall)),
    answer: runs[0].answer,
  };
  results.push(row);
  console.log(`${row.name}: answered in ${row.ms} ms (median), UI peak +${row.peak.toFixed(1)} MiB, longest main-loop stall ${row.stall} ms (median; ${row.worst} ms at worst, of ${options.runs}); ${row.answer}`);
}

if (options.out) {
  const load = readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
  const lines = [`\n## Large reads (bench/large_reads.mjs, ${options.runs} runs, load ${load}, ${new Date().toISOString()})\n`,
    '| case | answered in (median) | UI peak above before (max) | longest main-loop stall (median / max) | answer |',
    '| --- | --- | --- | --- | --- |',
    ...results.map((r) => `| ${r.name} | ${r.ms} ms | ${r.peak.toFixed(1)} MiB | ${r.stall} / ${r.worst} ms | ${r.answer} |`), ''];
  appendFileSync(options.out, lines.join('\n'));
}
