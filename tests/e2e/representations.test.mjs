// What an owner offers beside its text (rich text, file lists) is kept with the entry and offered
// again, byte for byte, when the entry is copied back with its button or with Enter; never read
// from an owner that marks its content secret; left out, with the text kept, past its budget.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { after, before, describe, test } from 'node:test';
import { buildDir, readClipboard, setClipboard, startApp, startDisplay, waitFor, windowGeometry } from './harness.mjs';

const texts = `return [...document.querySelectorAll('textarea')].map((t) => t.value)`;

describe('representations kept beside a text', () => {
  let display;
  let app;
  const children = [];
  const dir = mkdtempSync(path.join(os.tmpdir(), 'gleam-representations-'));
  before(async () => {
    display = await startDisplay({ windowManager: true });
    app = await startApp(display);
  });
  after(async () => {
    for (const child of children) child.kill('SIGKILL');
    await app?.stop();
    await display?.stop();
  });

  // Starts x11_owner offering each [target, bytes] at once; `requests` lists what it was asked,
  // `taken` the answers a requestor has taken in.
  async function owner(offers) {
    const args = ['offer'];
    offers.forEach(([target, bytes], i) => {
      const file = path.join(dir, `${children.length}-${i}`);
      writeFileSync(file, bytes);
      args.push(target, file);
    });
    const child = spawn(path.join(buildDir, 'x11_owner'), args, { env: display.env, stdio: ['ignore', 'pipe', 'inherit'] });
    children.push(child);
    const state = { owned: false, requests: [], taken: [] };
    createInterface({ input: child.stdout }).on('line', (line) => {
      if (line === 'owned') state.owned = true;
      else if (line.startsWith('request ')) state.requests.push(line.slice(8));
      else if (line.startsWith('taken ')) state.taken.push(line.slice(6));
    });
    await waitFor(() => state.owned, { what: 'x11_owner owns the clipboard' });
    return state;
  }

  const captured = (text) => waitFor(async () => (await app.eval(texts)).includes(text), { what: `"${text}" captured` });
  const offered = async () => (await readClipboard(display, 'TARGETS')).toString().split('\n').filter(Boolean);

  // Clicks the card of `text`: its copy button, or its text.
  async function click(text, button) {
    const at = await app.eval(`
      const area = [...document.querySelectorAll('textarea')].find((t) => t.value === ${JSON.stringify(text)});
      area.scrollIntoView({ block: 'center' });
      const r = (${button} ? area.parentElement.querySelector('button') : area).getBoundingClientRect();
      return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) };`);
    const g = await windowGeometry(display, (await app.window()).xid);
    await display.exec('xdotool', ['mousemove', g.x + at.x, g.y + at.y, 'click', '1'].map(String));
  }

  const copyBackWithButton = (text) => click(text, true);

  async function copyBackWithEnter(text) {
    const { xid } = await app.window();
    await display.exec('xdotool', ['windowfocus', '--sync', String(xid)]);
    // The focus in a card, not on a button, which would take Enter for itself.
    await click(text, false);
    const ringed = () => app.eval(`return document.querySelector('[aria-selected=true] textarea')?.value ?? null`);
    await display.exec('xdotool', ['key', 'Home']);
    await waitFor(async () => {
      if ((await ringed()) === text) return true;
      await display.exec('xdotool', ['key', 'Down']);
      return false;
    }, { interval: 300, what: `"${text}" selected` });
    await display.exec('xdotool', ['key', 'Return']);
  }

  async function assertOffers(text, kept) {
    await waitFor(async () => (await readClipboard(display)).toString() === text, { what: `"${text}" on the clipboard` });
    const targets = await offered();
    for (const [type] of kept) assert.ok(targets.includes(type), `${type} offered among ${targets.join(' ')}`);
    for (const [type, bytes] of kept) assert.deepEqual(await readClipboard(display, type), Buffer.from(bytes), `${type} byte for byte`);
    // A text-only reader gets what it got before.
    assert.equal((await readClipboard(display, 'UTF8_STRING')).toString(), text);
  }

  // Over a megabyte: served back in parts (INCR), as a long text is.
  const html = [['text/html', '<meta charset="utf-8"><b>Bold</b> and <i>italic</i> ünï' + '<p>lorem ipsum</p>\n'.repeat(80000)]];
  const files = [
    ['text/uri-list', 'file:///tmp/one%20file.txt\r\nfile:///tmp/two.txt\r\n'],
    ['x-special/gnome-copied-files', 'copy\nfile:///tmp/one%20file.txt\nfile:///tmp/two.txt'],
  ];

  test('rich text and a file list come back with their text, by the copy button and by Enter', async () => {
    const rich = await owner([['UTF8_STRING', 'Bold and italic ünï'], ...html]);
    await captured('Bold and italic ünï');
    await waitFor(() => rich.taken.includes('text/html'), { what: 'the html taken in' });
    const listed = await owner([['UTF8_STRING', '/tmp/one file.txt\n/tmp/two.txt'], ...files]);
    await captured('/tmp/one file.txt\n/tmp/two.txt');
    await waitFor(() => listed.taken.includes('x-special/gnome-copied-files'), { what: 'the file list taken in' });
    children.push(setClipboard(display, 'something else'));
    await captured('something else');

    await copyBackWithButton('Bold and italic ünï');
    await assertOffers('Bold and italic ünï', html);

    await copyBackWithEnter('/tmp/one file.txt\n/tmp/two.txt');
    await assertOffers('/tmp/one file.txt\n/tmp/two.txt', files);
    // The copy-back is an entry of its own that keeps them too.
    children.push(setClipboard(display, 'and something else'));
    await captured('and something else');
    await copyBackWithButton('Bold and italic ünï');
    await assertOffers('Bold and italic ünï', html);
  });

  test("a secret owner's other types are never asked for", async () => {
    const secret = await owner([['UTF8_STRING', 'a password'], ['x-kde-passwordManagerHint', 'secret'], ...html]);
    await waitFor(() => secret.requests.includes('x-kde-passwordManagerHint'), { what: 'the hint read' });
    // The next owner's html is read only after every read of the secret owner has ended.
    const next = await owner([['UTF8_STRING', 'after the secret'], ...html]);
    await captured('after the secret');
    await waitFor(() => next.taken.includes('text/html'), { what: "the next owner's html taken in" });
    assert.deepEqual(secret.requests.filter((name) => name !== 'TARGETS' && name !== 'x-kde-passwordManagerHint'), []);
    assert.ok(!(await app.eval(texts)).includes('a password'));
  });

  test('an html past the budget is left out and its text kept', async () => {
    const large = '<p>' + 'x'.repeat(5 * 1024 * 1024) + '</p>';
    const big = await owner([['UTF8_STRING', 'text of a large page'], ['text/html', large]]);
    await captured('text of a large page');
    await waitFor(() => big.requests.includes('text/html'), { what: 'the html asked for' });
    children.push(setClipboard(display, 'once more something else'));
    await captured('once more something else');
    await copyBackWithButton('text of a large page');
    await waitFor(async () => (await readClipboard(display)).toString() === 'text of a large page', { what: 'the text copied back' });
    assert.ok(!(await offered()).includes('text/html'));
  });
});
