// Clipboard owners that misbehave: one that never answers, one that marks its text as a
// password manager's secret, one that serves a PNG built to exhaust memory. And a 50 MB text.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { describe, test } from 'node:test';
import { buildDir, memory, readClipboard, setClipboard, waitFor, appForSuite } from './harness.mjs';

const root = path.resolve(import.meta.dirname, '../..');
const texts = `return [...document.querySelectorAll('textarea')].map((t) => t.value)`;

describe('hostile clipboard owners', () => {
  const suite = appForSuite();
  const { own } = suite;

  // Starts x11_owner and resolves once it owns the selection; `requests` lists what it was asked.
  async function owner(...args) {
    const child = spawn(path.join(buildDir, 'x11_owner'), args, { env: suite.display.env, stdio: ['ignore', 'pipe', 'inherit'] });
    own(child);
    const state = { child, owned: false, requests: [] };
    createInterface({ input: child.stdout }).on('line', (line) => {
      if (line === 'owned') state.owned = true;
      else if (line.startsWith('request ')) state.requests.push(line.slice(8));
    });
    await waitFor(() => state.owned, { what: `x11_owner ${args[0]} owns the clipboard` });
    return state;
  }

  // GTK alone waits about 30 s for a silent owner; these deadlines are generous but far shorter.
  const prompt = { timeout: 10000 };

  test('a silent owner delays neither a copy-back nor the next copy', async () => {
    const silent = await owner('silent');
    await waitFor(() => silent.requests.length > 0, { what: 'the watchers asking the silent owner' });

    const started = Date.now();
    const wrote = await suite.app.invoke('plugin:clipboard|write_text', { text: 'copied back' });
    assert.deepEqual(wrote, { ok: true, value: null });
    assert.ok(Date.now() - started < prompt.timeout, `copy-back took ${Date.now() - started} ms`);
    await waitFor(async () => (await readClipboard(suite.display)).toString() === 'copied back', { ...prompt, what: 'copy-back on the clipboard' });

    const again = await owner('silent');
    await waitFor(() => again.requests.length > 0, { what: 'the watchers asking the second silent owner' });
    const next = setClipboard(suite.display, 'the next copy');
    own(next);
    await waitFor(async () => (await suite.app.eval(texts)).includes('the next copy'), { ...prompt, what: 'the next copy captured' });
  });

  test('text marked secret by a password manager is not recorded', async () => {
    const secret = await owner('secret', 'hunter2');
    // The text watcher asks for the hint once; the answer holds until the owner changes.
    await waitFor(() => secret.requests.includes('x-kde-passwordManagerHint'), { what: 'the hint read' });
    const plain = setClipboard(suite.display, 'not a secret');
    own(plain);
    const seen = await waitFor(async () => {
      const all = await suite.app.eval(texts);
      return all.includes('not a secret') && all;
    }, { what: 'the next text captured' });
    assert.ok(!seen.includes('hunter2'), JSON.stringify(seen));
    assert.ok(!secret.requests.includes('UTF8_STRING'), `the secret was read: ${secret.requests}`);
  });

  test('a 41-byte PNG that declares a 2 GiB chunk leaves memory as it was', async () => {
    const before = memory(suite.app.child.pid);
    const file = path.join(root, 'tests/fuzz/corpus/image/png-41-byte-lying-text-chunk');
    const png = await owner('file', 'image/png', file);
    await waitFor(() => png.requests.includes('image/png'), { what: 'the PNG read' });
    // Commands run one after another: once this is answered, the PNG has been decoded.
    assert.equal((await suite.app.invoke('greet', { name: 'x' })).ok, true);
    // The refusal holds for this owner: no image entry, and the peak did not move by anything
    // like the declared size.
    assert.equal(await suite.app.eval(`return document.querySelectorAll('img.paste-image').length`), 0);
    // The same bytes sent by the page for a copy-back are refused as well, and leave the clipboard.
    const base64Image = readFileSync(file).toString('base64').replace(/=+$/, '');
    const refused = await suite.app.invoke('plugin:clipboard|write_image', { base64Image });
    assert.equal(refused.ok, false);
    assert.match(refused.value, /could not be converted/);
    assert.ok(png.child.exitCode === null, 'the PNG owner lost the clipboard');
    const afterwards = memory(suite.app.child.pid);
    assert.ok(afterwards.peak - before.peak < 100, `peak memory went from ${before.peak} to ${afterwards.peak} MiB`);
  });

  // Last, being the heaviest: a text of 50 MB in 1 KiB lines, with characters of every UTF-8 length
  // and a NUL inside.
  test('a 50 MB text becomes one card while the page keeps painting, and is copied back whole', async () => {
    const head = 'fifty megabytes: \u00fc \u20ac \u{1F600}\n';
    const line = 'x'.repeat(1023) + '\n';
    const body = line.repeat(Math.ceil(50_000_000 / 1024)).slice(0, 50_000_000 - Buffer.byteLength(head));
    const big = Buffer.from(head + body.slice(0, 5000) + '\0' + body.slice(5001));
    assert.equal(big.length, 50_000_000);
    const digest = (bytes) => createHash('sha256').update(bytes).digest('hex');

    const cards = `return document.querySelectorAll('textarea').length`;
    const before = await suite.app.eval(cards);
    await suite.app.eval(`
      window.__frames = 0;
      const frame = () => { window.__frames++; requestAnimationFrame(frame); };
      requestAnimationFrame(frame);
      return true;`);
    const owner = setClipboard(suite.display, big);
    own(owner);
    // Each probe must be answered, and frames must keep coming, while the text arrives.
    let frames = 0;
    let stalls = 0;
    await waitFor(async () => {
      const state = await suite.app.request({ op: 'eval', js: `
        const areas = [...document.querySelectorAll('textarea')];
        return { frames: window.__frames, cards: areas.length, newest: areas.at(-1)?.value.slice(0, ${head.length}) };` }, 30000);
      stalls = state.frames > frames ? 0 : stalls + 1;
      assert.ok(stalls < 10, 'the page stopped painting');
      frames = state.frames;
      return state.cards > before && state;
    }, { timeout: 120000, interval: 500, what: 'the 50 MB text captured' });
    await waitFor(async () => (await suite.app.eval(`return window.__frames`)) > frames + 5, { what: 'frames after the capture' });
    const shown = await suite.app.eval(`
      const areas = [...document.querySelectorAll('textarea')];
      return { cards: areas.length, newest: areas.at(-1).value.slice(0, ${head.length}), length: areas.at(-1).value.length };`);
    assert.equal(shown.cards, before + 1);
    assert.equal(shown.newest, head);

    // With its owner gone the clipboard is empty; what the copy button puts there is the card's text.
    owner.kill('SIGKILL');
    await waitFor(async () => (await readClipboard(suite.display).then((b) => b.length, () => 0)) === 0, { what: 'the clipboard emptied' });
    await suite.app.eval(`document.querySelectorAll('textarea')[${before}].parentElement.querySelector('button').click(); return true`);
    const copied = await waitFor(async () => {
      const { stdout } = await suite.display.exec('sh', ['-c', 'xclip -selection clipboard -o | sha256sum; xclip -selection clipboard -o | wc -c'],
        { timeout: 120000 });
      const [sum, count] = stdout.trim().split('\n');
      return Number(count) === big.length && sum.split(' ')[0];
    }, { timeout: 120000, interval: 1000, what: 'the 50 MB text copied back' });
    assert.equal(copied, digest(big));
  });
});
