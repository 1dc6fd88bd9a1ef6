// Captures of every size through the real program: each change becomes exactly one card, also
// while the window is hidden, and the page's kept clipboard answers start afresh with the page.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { buildDir, readClipboard, setClipboard, sleep, waitFor, appForSuite } from './harness.mjs';

const fixture = path.resolve(import.meta.dirname, '../../../shared/fixtures/screenshot-3840x2160.png');

const cards = `return {
  texts: [...document.querySelectorAll('textarea')].map((t) => t.value.slice(0, 64)),
  images: document.querySelectorAll('img.paste-image').length,
}`;

describe('capture', () => {
  const suite = appForSuite();
  const { own } = suite;

  // Several ticks of both watchers, for a second card to show up if one were going to.
  const ticks = () => sleep(2500);

  test('a change is captured while the window is hidden', async () => {
    const { xid } = await suite.app.window();
    await suite.display.exec(path.join(buildDir, 'x11_close'), [String(xid)]);
    await waitFor(async () => !(await suite.app.window()).visible, { what: 'window hidden' });
    own(setClipboard(suite.display, 'copied while hidden'));
    await waitFor(async () => (await suite.app.eval(cards)).texts.includes('copied while hidden'), { what: 'capture while hidden' });
    assert.equal((await suite.app.window()).visible, false);
    await suite.app.focus();
    await waitFor(async () => (await suite.app.window()).visible, { what: 'window shown again' });
  });

  test('1 KB, 3 MB and a 4K screenshot each appear as one card, whole', async () => {
    const small = 'one kilobyte\n' + 'k'.repeat(1024 - 13);
    const large = 'three megabytes\n' + 'm'.repeat(99).concat('\n').repeat(3 * 1024 * 1024 / 100) + 'the last line';
    const before = await suite.app.eval(cards);

    own(setClipboard(suite.display, small));
    await waitFor(async () => (await suite.app.eval(cards)).texts.length === before.texts.length + 1, { what: '1 KB captured' });
    own(setClipboard(suite.display, large));
    await waitFor(async () => (await suite.app.eval(cards)).texts.length === before.texts.length + 2, { what: '3 MB captured', timeout: 90000 });
    own(setClipboard(suite.display, readFileSync(fixture), 'image/png'));
    await waitFor(async () => (await suite.app.eval(cards)).images === before.images + 1, { what: 'screenshot captured', timeout: 60000 });
    await ticks();

    const now = await suite.app.eval(cards);
    assert.deepEqual(now.texts.slice(before.texts.length), [small.slice(0, 64), large.slice(0, 64)]);
    assert.equal(now.images, before.images + 1);

    // The large card's text area reaches the last character once the user is in it, laying out
    // only a part of the text at a time.
    const tail = await suite.app.eval(`
      const area = [...document.querySelectorAll('textarea')].pop();
      area.focus();
      area.dispatchEvent(new KeyboardEvent('keydown', { key: 'End', ctrlKey: true, bubbles: true, cancelable: true }));
      await new Promise((r) => requestAnimationFrame(() => r()));
      const shown = { short: area.value.length < ${large.length} / 4, end: area.value.slice(-13) };
      area.dispatchEvent(new KeyboardEvent('keydown', { key: 'Home', ctrlKey: true, bubbles: true, cancelable: true }));
      await new Promise((r) => requestAnimationFrame(() => r()));
      return { ...shown, start: area.value.slice(0, 15) };`);
    assert.deepEqual(tail, { short: true, end: 'the last line', start: 'three megabytes' });

    // Copy-back of the large entry puts every byte back on the clipboard.
    await suite.app.eval(`[...document.querySelectorAll('textarea')].find((t) => t.value.startsWith('three megabytes'))
      .nextElementSibling.click(); return true`);
    const copied = await waitFor(async () => {
      const bytes = await readClipboard(suite.display);
      return bytes.length === Buffer.byteLength(large) && bytes;
    }, { what: 'large text copied back', timeout: 60000 });
    assert.equal(copied.toString('utf8'), large);
  });

  test('after a reload the page reads the clipboard afresh', async () => {
    own(setClipboard(suite.display, 'kept across a reload'));
    await waitFor(async () => (await suite.app.eval(cards)).texts.includes('kept across a reload'), { what: 'captured before the reload' });
    await suite.app.eval('location.reload(); return true').catch(() => {});
    let seen;
    await waitFor(async () => {
      seen = await suite.app.eval(cards);
      return seen.texts.length === 1 && seen.texts[0] === 'kept across a reload';
    }, { what: `captured again after the reload (${JSON.stringify(seen)})` });
    await ticks();
    assert.deepEqual((await suite.app.eval(cards)).texts, ['kept across a reload']);
  });
});
