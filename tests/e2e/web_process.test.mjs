// The history outlives the page's process: killed (as the kernel's out-of-memory killer would),
// the page comes back by itself with every entry and its date, and capture goes on.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { describe, test } from 'node:test';
import { setClipboard, waitFor, appForSuite, webProcessOf } from './harness.mjs';

// The cards as the user sees them, oldest first: each one's text (or picture) and date line.
const cards = `return [...document.querySelectorAll('[role=row]')].filter((d) => d.querySelector('textarea, img.paste-image'))
  .map((d) => ({ text: d.querySelector('textarea')?.value ?? null, image: d.querySelector('img.paste-image') !== null,
    date: d.lastElementChild.textContent }))`;


describe('a page whose process died', () => {
  const suite = appForSuite();
  const { own } = suite;

  test('comes back with every entry and its date, and capture goes on', async () => {
    own(setClipboard(suite.display, 'first text'));
    await waitFor(async () => (await suite.app.eval(cards)).length === 1, { what: 'first text captured' });
    const { stdout: png } = await suite.display.exec('convert', ['-size', '8x6', 'xc:#22aa66', 'png:-'], { encoding: 'buffer' });
    own(setClipboard(suite.display, png, 'image/png'));
    await waitFor(async () => (await suite.app.eval(cards)).length === 2, { what: 'image captured' });
    own(setClipboard(suite.display, 'second text'));
    const before = await waitFor(async () => {
      const seen = await suite.app.eval(cards);
      return seen.length === 3 && seen;
    }, { what: 'second text captured' });

    const web = await webProcessOf(suite.app.child.pid);
    assert.ok(web, 'the page has a web process');
    process.kill(web, 'SIGKILL');
    let seen;
    await waitFor(async () => {
      if ((await webProcessOf(suite.app.child.pid)) === web) return false;
      seen = await suite.app.eval(cards);
      return JSON.stringify(seen) === JSON.stringify(before);
    }, { what: `the page back with its entries: ${JSON.stringify(before)}` }).catch((e) => {
      throw new Error(`${e.message}; last seen ${JSON.stringify(seen)}`);
    });

    own(setClipboard(suite.display, 'after the crash'));
    const later = await waitFor(async () => {
      const seen = await suite.app.eval(cards);
      return seen.length === 4 && seen;
    }, { what: 'a copy after the crash captured' });
    assert.equal(later[3].text, 'after the crash');
    assert.equal(suite.app.child.exitCode, null);
  });
});

describe('a copy made across a restart', () => {
  const suite = appForSuite();
  const { own } = suite;

  // The native side's entries, oldest first: each text, or an image's width.
  const journal = async () => {
    const { value: entries } = await suite.app.invoke('plugin:history|entries');
    const out = [];
    for (const [index, entry] of entries.entries()) {
      if (entry.type !== 2) {
        out.push(entry.value);
        continue;
      }
      const value = entry.value ?? (await suite.app.invoke('plugin:history|value', { index })).value;
      out.push(`${Buffer.from(value.slice(0, 32), 'base64').readUInt32BE(16)} px wide`);
    }
    return out;
  };
  const lastOf = async (what) => {
    const seen = await journal();
    return seen.at(-1) === what && seen;
  };

  test('is one card and one entry, an image the new page names without sending it back too', async () => {
    // Noise, so that each PNG is over a megabyte of Base64: the page names such a value to the
    // native side rather than send it back.
    const noise = async (size) => (await suite.display.exec('convert', ['-size', `${size}x${size}`, 'xc:', '+noise', 'Random', 'png:-'],
      { encoding: 'buffer', maxBuffer: 64 << 20 })).stdout;
    const [first, second, third] = [await noise(500), await noise(600), await noise(640)];
    own(setClipboard(suite.display, first, 'image/png'));
    await waitFor(() => lastOf('500 px wide'), { what: 'the first image captured' });

    const web = await webProcessOf(suite.app.child.pid);
    process.kill(web, 'SIGKILL');
    await waitFor(async () => {
      const now = await webProcessOf(suite.app.child.pid);
      return now && now !== web && (await suite.app.eval(cards)).length > 0;
    }, { what: 'the page back' });
    // Copied while the new page has not yet caught up with the clipboard: recorded by the native
    // side, and again named by the page's watchers.
    own(setClipboard(suite.display, 'after the restart'));
    await waitFor(() => lastOf('after the restart'), { what: 'a text after the restart' });
    own(setClipboard(suite.display, second, 'image/png'));
    await waitFor(() => lastOf('600 px wide'), { what: 'an image after the restart' });
    // The image watcher takes one answer after the other: once the next image is in, it is done
    // with this one.
    own(setClipboard(suite.display, third, 'image/png'));
    await waitFor(() => lastOf('640 px wide'), { what: 'the next image' });
    own(setClipboard(suite.display, 'last'));
    const expected = ['500 px wide', 'after the restart', '600 px wide', '640 px wide', 'last'];
    let seen;
    await waitFor(async () => {
      seen = await suite.app.eval(cards);
      return seen.at(-1)?.text === 'last';
    }, { what: 'the last copy shown' });
    assert.deepEqual(seen.map((c) => (c.image ? 'image' : c.text)), expected.map((e) => (e.endsWith('px wide') ? 'image' : e)));
    assert.deepEqual(await journal(), expected);
  });
});

// CPU seconds the process has used so far.
function cpuSeconds(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) / 100;
}
const oomScore = (pid) => readFileSync(`/proc/${pid}/oom_score_adj`, 'utf8').trim();

// Puts a value on the clipboard through xclip, and resolves with its owner once the value has
// been read from it (xclip counts the reads of its value, not of its list of targets).
async function offerUntilRead(display, data, target) {
  const args = ['-selection', 'clipboard', '-verbose', '-i'];
  if (target) args.push('-t', target);
  const child = spawn('xclip', args, { env: display.env, stdio: ['pipe', 'pipe', 'pipe'] });
  let said = '';
  child.stdout.on('data', (d) => { said += d; });
  child.stderr.on('data', (d) => { said += d; });
  child.stdin.end(data);
  await waitFor(() => said.includes('request number 2'), { what: `${target ?? 'the text'} read` });
  return child;
}

describe('a page that dies as soon as it is back', () => {
  const suite = appForSuite();
  const { own } = suite;

  test('the program runs on with little CPU, and keeps every entry and what was copied meanwhile, in order', async () => {
    own(setClipboard(suite.display, 'before the crashes'));
    await waitFor(async () => (await suite.app.eval(cards)).length === 1, { what: 'a text captured' });
    const before = await suite.app.eval(cards);
    const ui = suite.app.child.pid;
    let web = await webProcessOf(ui);
    // The kernel's out-of-memory killer takes the page's process first.
    assert.equal(oomScore(web), '1000');
    assert.ok(Number(oomScore(ui)) < 1000);

    const started = Date.now();
    const cpuBefore = cpuSeconds(ui);
    process.kill(web, 'SIGKILL');
    for (let restart = 1; restart <= 5; restart++) {
      const killed = web;
      // Killed as soon as its page runs in it.
      web = await waitFor(async () => {
        const next = await webProcessOf(ui);
        return next && next !== killed && oomScore(next) === '1000' && next;
      }, { timeout: 60000, what: `restart ${restart}` });
      process.kill(web, 'SIGKILL');
    }
    // Copied while no page runs: each read before the next is offered.
    const { stdout: png } = await suite.display.exec('convert', ['-size', '8x6', 'xc:#aa2266', 'png:-'], { encoding: 'buffer' });
    own(await offerUntilRead(suite.display, 'while away 1'));
    own(await offerUntilRead(suite.display, png, 'image/png'));
    own(await offerUntilRead(suite.display, 'while away 2'));

    let seen;
    const expected = [...before.map((c) => c.text), 'while away 1', null, 'while away 2'];
    await waitFor(async () => {
      seen = await suite.app.eval(cards);
      return JSON.stringify(seen.map((c) => c.text)) === JSON.stringify(expected);
    }, { timeout: 90000, what: 'the page back with every entry' }).catch((e) => {
      throw new Error(`${e.message}; last seen ${JSON.stringify(seen)}`);
    });
    assert.deepEqual(seen.slice(0, before.length), before);
    assert.equal(seen[before.length + 1].image, true);
    assert.equal(suite.app.child.exitCode, null);
    assert.equal(suite.app.child.signalCode, null);
    // A crash loop costs a fraction of a core, however long it goes on.
    const share = (cpuSeconds(ui) - cpuBefore) / ((Date.now() - started) / 1000);
    assert.ok(share < 0.5, `the UI process used ${(share * 100).toFixed(0)} % of a core`);
    // Capture goes on, once each.
    own(setClipboard(suite.display, 'after the crashes'));
    await waitFor(async () => (await suite.app.eval(cards)).length === expected.length + 1, { what: 'a copy after the crashes' });
    assert.equal((await suite.app.eval(cards)).at(-1).text, 'after the crashes');
  });
});
