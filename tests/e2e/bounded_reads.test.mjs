// Clipboard owners that would make a read take without end: a text of gigabytes sent in parts, a
// text target answered as something else, parts dripped forever, targets by the hundred thousand.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { describe, test } from 'node:test';
import { buildDir, memory, resetPeak, setClipboard, waitFor, appForSuite } from './harness.mjs';

const texts = `return [...document.querySelectorAll('textarea')].map((t) => t.value)`;
const tooLarge = 'The text is larger than 64 MiB, the most that Gleamboard reads or writes at once.';
const notAvailable = 'The clipboard contents were not available in the requested format or the clipboard is empty.';
const MiB = 1024 * 1024;

describe('bounded clipboard reads', () => {
  const suite = appForSuite();
  const { own } = suite;

  // Starts x11_owner and resolves once it owns the selection; `requests` lists what it was asked,
  // `parts` counts the INCR parts it sent.
  async function owner(...args) {
    const child = spawn(path.join(buildDir, 'x11_owner'), args, { env: suite.display.env, stdio: ['ignore', 'pipe', 'inherit'] });
    own(child);
    const state = { child, owned: false, requests: [], parts: 0 };
    createInterface({ input: child.stdout }).on('line', (line) => {
      if (line === 'owned') state.owned = true;
      else if (line === 'part') state.parts++;
      else if (line.startsWith('request ')) state.requests.push(line.slice(8));
    });
    await waitFor(() => state.owned, { what: `x11_owner ${args.join(' ')} owns the clipboard` });
    return state;
  }

  // Until the program has seen the new owner, a read may still answer for the one before.
  const answerOf = (command, expected, what) => waitFor(async () => {
    const answer = await suite.app.invoke(`plugin:clipboard|${command}`);
    return !answer.ok && expected.test(answer.value) && answer;
  }, { timeout: 60000, what });

  const exact = (text) => new RegExp(`^${text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`);

  async function alive() {
    assert.equal(suite.app.child.exitCode, null, 'the program ended');
    assert.equal((await suite.app.invoke('greet', { name: 'x' })).ok, true);
  }

  test('a text or image past its cap is refused when announced or once its parts pass the cap, in bounded memory', async () => {
    const pid = suite.app.child.pid;
    const part = 4 * MiB;
    const cases = [
      { what: 'a 2.2 GB text, announced', args: ['UTF8_STRING', 2_200_000_000, part, 2_200_000_000], command: 'read_text',
        answer: exact(tooLarge) },
      { what: 'a 2.2 GB text announced as one byte', args: ['UTF8_STRING', 1, part, 2_200_000_000], command: 'read_text',
        answer: exact(tooLarge) },
      { what: 'a 1 GiB image, announced', args: ['image/png', 1024 * MiB, part, 1024 * MiB], command: 'read_image',
        answer: /could not be converted/ },
    ];
    for (const c of cases) {
      const base = resetPeak(pid);
      const incr = await owner('incr', ...c.args.map(String), '0');
      await answerOf(c.command, c.answer, c.what);
      // The refused parts are taken to the end unread, which frees the owner.
      await waitFor(() => incr.parts === Math.ceil(c.args[3] / part),
        { timeout: 60000, what: `${c.what}: every part taken (${incr.parts})` });
      const peak = memory(pid).peak - base;
      assert.ok(peak < 64 + 16, `${c.what}: the peak rose by ${peak.toFixed(1)} MiB`);
      await alive();
    }
    const after = setClipboard(suite.display, 'after the large ones');
    own(after);
    await waitFor(async () => (await suite.app.eval(texts)).includes('after the large ones'), { what: 'the next copy captured' });
  });

  test('a 100 MB text sent in parts is refused, and its owner is let finish: another program then pastes it whole', async () => {
    const text = Buffer.alloc(100_000_000, 'a line of a very long text\n');
    const file = path.join(mkdtempSync(path.join(os.tmpdir(), 'gleam-incr-')), 'text');
    writeFileSync(file, text);
    own(spawn('xclip', ['-selection', 'clipboard', '-quiet', '-i', file], { env: suite.display.env, stdio: 'ignore' }));
    await answerOf('read_text', exact(tooLarge), 'the 100 MB text refused');
    // xclip serves one requestor at a time and drops requests that come while it sends parts, so
    // a paste asked while the refused transfer is still being taken to its end is asked again.
    const pasted = await waitFor(async () => (await suite.display.exec('xclip', ['-selection', 'clipboard', '-o'],
      { encoding: 'buffer', timeout: 10000 })).stdout, { timeout: 40000, what: 'the text pasted by another program' });
    assert.equal(pasted.length, text.length);
    assert.ok(pasted.equals(text), 'the pasted text differs');
    rmSync(path.dirname(file), { recursive: true, force: true });
    await alive();
  });

  test('a text target answered as INTEGER, ATOM or in 16-bit items records nothing', async () => {
    const cases = [['INTEGER', '8'], ['ATOM', '32'], ['UTF8_STRING', '16']];
    for (const [type, format] of cases) {
      const text = `typed as ${type} in ${format}-bit items`;
      await owner('typed', type, format, text);
      await answerOf('read_text', /could not be converted/, `${type}/${format} refused`);
      // The watcher has asked this owner too (the refusal holds until the next owner).
      assert.ok(!(await suite.app.eval(texts)).some((t) => t.includes(text.slice(0, 8))), `${type}/${format} was recorded`);
    }
    const plain = setClipboard(suite.display, 'a plain text');
    own(plain);
    const seen = await waitFor(async () => {
      const all = await suite.app.eval(texts);
      return all.includes('a plain text') && all;
    }, { what: 'the next copy captured' });
    assert.ok(!seen.some((t) => t.startsWith('typed')), JSON.stringify(seen));
  });

  test('a read of an owner that drips its parts forever ends, and the next copy is captured', async () => {
    // 64 KiB every 300 ms, without end.
    const drip = await owner('incr', 'UTF8_STRING', '1', String(64 * 1024), '0', '300');
    await waitFor(() => drip.parts > 2, { what: 'the owner dripping' });
    const answer = await suite.app.invoke('plugin:clipboard|read_text');
    assert.deepEqual(answer, { ok: false, value: notAvailable });
    assert.equal(drip.child.exitCode, null, 'the owner stopped dripping');
    await alive();
    const next = setClipboard(suite.display, 'after the drip');
    own(next);
    await waitFor(async () => (await suite.app.eval(texts)).includes('after the drip'), { what: 'the next copy captured' });
  });

  test('of 100,000 offered targets only the first 1,024 are looked at, and nothing reaches standard error', async () => {
    const before = suite.app.stderr.length;
    // The one text target comes after 100,000 atoms that name nothing.
    const many = await owner('targets', '100000');
    await answerOf('read_text', exact(notAvailable), 'the read of the many targets');
    await alive();
    assert.ok(!many.requests.includes('UTF8_STRING'), `asked for ${many.requests}`);
    const written = suite.app.stderr.slice(before);
    assert.doesNotMatch(written, /Gdk|atom|X Window System error/i, written.slice(0, 2000));
  });
});
