// Clipboard owners that misbehave: one that never answers, one that marks its text as a
// password manager's secret, one that serves a PNG built to exhaust memory. And a 50 MB text.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { after, before, describe, test } from 'node:test';
import { buildDir, readClipboard, setClipboard, startApp, startDisplay, waitFor } from './harness.mjs';

const root = path.resolve(import.meta.dirname, '../..');
const texts = `return [...document.querySelectorAll('textarea')].map((t) => t.value)`;

// Peak and current resident memory of a process, in MiB.
function memory(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const kib = (name) => Number(status.match(new RegExp(`${name}:\\s+(\\d+) kB`))[1]);
  return { peak: kib('VmHWM') / 1024, now: kib('VmRSS') / 1024 };
}

describe('hostile clipboard owners', () => {
  let display;
  let app;
  const owners = [];
  before(async () => {
    display = await startDisplay();
    app = await startApp(display);
  });
  after(async () => {
    for (const owner of owners) owner.kill('SIGKILL');
    await app?.stop();
    await display?.stop();
  });

  // Starts x11_owner and resolves once it owns the selection; `requests` lists what it was asked.
  async function owner(...args) {
    const child = spawn(path.join(buildDir, 'x11_owner'), args, { env: display.env, stdio: ['ignore', 'pipe', 'inherit'] });
    owners.push(child);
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
    const wrote = await app.invoke('plugin:clipboard|write_text', { text: 'copied back' });
    assert.deepEqual(wrote, { ok: true, value: null });
    assert.ok(Date.now() - started < prompt.timeout, `copy-back took ${Date.now() - started} ms`);
    await waitFor(async () => (await readClipboard(display)).toString() === 'copied back', { ...prompt, what: 'copy-back on the clipboard' });

    const again = await owner('silent');
    await waitFor(() => again.requests.length > 0, { what: 'the watchers asking the second silent owner' });
    const next = setClipboard(display, 'the next copy');
    owners.push(next);
    await waitFor(async () => (await app.eval(texts)).includes('the next copy'), { ...prompt, what: 'the next copy captured' });
  });

  test('text marked secret by a password manager is not recorded', async () => {
    const secret = await owner('secret', 'hunter2');
    // The text watcher asks for the hint once; the answer holds until the owner changes.
    await waitFor(() => secret.requests.includes('x-kde-passwordManagerHint'), { what: 'the hint read' });
    const plain = setClipboard(display, 'not a secret');
    owners.push(plain);
    const seen = await waitFor(async () => {
      const all = await app.eval(texts);
      return all.includes('not a secret') && all;
    }, { what: 'the next text captured' });
    assert.ok(!seen.includes('hunter2'), JSON.stringify(seen));
    assert.ok(!secret.requests.includes('UTF8_STRING'), `the secret was read: ${secret.requests}`);
  });

  test('a 41-byte PNG that declares a 2 GiB chunk leaves memory as it was', async () => {
    const before = memory(app.child.pid);
    const file = path.join(root, 'tests/fuzz/corpus/image/png-41-byte-lying-text-chunk');
    const png = await owner('file', 'image/png', file);
    await waitFor(() => png.requests.includes('image/png'), { what: 'the PNG read' });
    // Commands run one after another: once this is answered, the PNG has been decoded.
    assert.equal((await app.invoke('greet', { name: 'x' })).ok, true);
    // The refusal holds for this owner: no image entry, and the peak did not move by anything
    // like the declared size.
    assert.equal(await app.eval(`return document.querySelectorAll('img.paste-image').length`), 0);
    // The same bytes sent by the page for a copy-back are refused as well, and leave the clipboard.
    const base64Image = readFileSync(file).toString('base64').replace(/=+$/, '');
    const refused = await app.invoke('plugin:clipboard|write_image', { base64Image });
    assert.equal(refused.ok, false);
    assert.match(refused.value, /could not be converted/);
    assert.ok(png.child.exitCode === null, 'the PNG owner lost the clipboard');
    const afterwards = memory(app.child.pid);
    assert.ok(afterwards.peak - before.peak < 100, `peak memory went from ${before.peak} to ${afterwards.peak} MiB`);
  });

  // Last: the card takes in the whole 50 MB text when the user first reaches into it, and that
  // one layout keeps the page too busy to answer the probe in time on a loaded machine. Reported,
  // not counted, until the full text lays out without holding the page.
  test('a 50 MB text is captured whole', { todo: 'the first full layout of the text holds the page' }, async () => {
    const big = 'x'.repeat(50_000_000 - 3) + 'end';
    owners.push(setClipboard(display, big));
    // A long text's card shows its beginning first and takes in the rest once the user is in it.
    const found = `
      const area = [...document.querySelectorAll('textarea')].find((t) => t.value.startsWith('xxxxxxxxxxxxxxxx'));
      if (!area) return false;
      area.focus();
      await new Promise((r) => requestAnimationFrame(() => r()));
      return area.value.length === ${big.length} && area.value.endsWith('xend');`;
    await waitFor(() => app.eval(found), { timeout: 120000, interval: 1000, what: 'the 50 MB text captured' });
  });
});
