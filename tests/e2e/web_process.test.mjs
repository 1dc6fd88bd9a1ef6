// The history outlives the page's process: killed (as the kernel's out-of-memory killer would),
// the page comes back by itself with every entry and its date, and capture goes on.
import assert from 'node:assert/strict';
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
