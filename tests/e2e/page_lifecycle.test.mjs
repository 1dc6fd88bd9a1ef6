// The page's life in the real program: a reload gives a fresh page that sees nothing of the old
// one, and the window offers no browser menu.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { setClipboard, waitFor, windowGeometry, appForSuite } from './harness.mjs';

const texts = `return [...document.querySelectorAll('textarea')].map((t) => t.value)`;

describe('page lifecycle', () => {
  const suite = appForSuite();
  const { own } = suite;

  async function reload() {
    await suite.app.eval(`window.__beforeReload = true; return true`);
    await suite.app.request({ op: 'reload' });
    await waitFor(async () => (await suite.app.eval(`return !window.__beforeReload && document.querySelector('#app')?.children.length > 0`)),
      { what: 'the reloaded page mounted' });
  }

  // After `reloads` reloads, the fresh page holds the clipboard's content once and a new copy once.
  for (const reloads of [1, 2]) {
    test(`after ${reloads} reload(s) every copy is captured once`, async () => {
      const before = `before ${reloads} reload(s)`;
      const after = `after ${reloads} reload(s)`;
      own(setClipboard(suite.display, before));
      await waitFor(async () => (await suite.app.eval(texts)).includes(before), { what: 'text before the reload' });
      for (let i = 0; i < reloads; i++) await reload();
      await waitFor(async () => (await suite.app.eval(texts)).includes(before), { what: 'the fresh page captures the content' });

      own(setClipboard(suite.display, after));
      await waitFor(async () => (await suite.app.eval(texts)).includes(after), { what: 'text after the reload' });
      // Each delivery is its own script run; one more round trip lets any second copy land first.
      await suite.app.eval('return true');
      assert.deepEqual(await suite.app.eval(texts), [before, after]);
    });
  }

  test('a right click opens no browser menu; a card text keeps only Copy and Select All', async () => {
    const { xid } = await suite.app.window();
    const frame = await waitFor(async () => {
      const g = await windowGeometry(suite.display, xid);
      return g.mapped && g;
    }, { what: 'the window on screen' });
    await suite.app.eval(`window.__rightClicks = 0; addEventListener('contextmenu', () => window.__rightClicks++); return true`);

    const background = { x: 300, y: frame.height - 20 };
    assert.equal(await suite.app.eval(`return document.elementFromPoint(${background.x}, ${background.y})?.tagName ?? null`) !== 'TEXTAREA', true);
    await suite.display.exec('xdotool', ['mousemove', String(frame.x + background.x), String(frame.y + background.y), 'click', '3']);
    await waitFor(async () => (await suite.app.eval('return window.__rightClicks')) === 1, { what: 'the page saw the right click' });

    // A card's text, selected, right-clicked: its menu is the only one on screen, so the click on
    // the background before it opened none.
    const card = await suite.app.eval(`const t = document.querySelector('textarea'); t.focus(); t.select();
      const r = t.getBoundingClientRect(); return { x: Math.round(r.left + 20), y: Math.round(r.top + 10) }`);
    await suite.display.exec('xdotool', ['mousemove', String(frame.x + card.x), String(frame.y + card.y), 'click', '3']);
    const menus = await waitFor(async () => {
      const open = await suite.app.request({ op: 'menus' });
      return open.length > 0 && open;
    }, { what: 'the text menu' });
    assert.equal(menus.length, 1);
    const labels = menus[0].map((label) => label.replaceAll('_', ''));
    assert.ok(labels.length > 0);
    for (const label of labels) assert.match(label, /^(Copy|Select All)$/);
    await suite.display.exec('xdotool', ['key', 'Escape']);
    await waitFor(async () => (await suite.app.request({ op: 'menus' })).length === 0, { what: 'the menu closed' });
  });

  test('the keyboard does not reload the page', async () => {
    const { xid } = await suite.app.window();
    await suite.app.eval(`window.__keys = 0; addEventListener('keydown', () => window.__keys++); window.__same = true; return true`);
    await suite.display.exec('xdotool', ['windowfocus', '--sync', String(xid)]).catch(() => {});
    for (const key of ['F5', 'ctrl+r', 'ctrl+shift+r', 'alt+Left']) {
      const before = await suite.app.eval('return window.__keys');
      await suite.display.exec('xdotool', ['key', '--window', String(xid), key]);
      await waitFor(async () => (await suite.app.eval('return window.__keys ?? -1')) !== before, { what: `the page saw ${key}` });
    }
    await suite.app.eval('return true');
    assert.equal(await suite.app.eval('return window.__same === true'), true);
  });
});
