// Keyboard access in the real window under openbox, with an XEmbed tray: the selection after a
// tray click, copy-back with Enter, type to filter, Escape, Space paging; and the view held in
// place when a copy-back adds an entry and the notice above the card under the pointer.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { readClipboard, setClipboard, startApp, startDisplay, waitFor, windowGeometry } from './harness.mjs';

// In the page: to the top of the page, whichever way the engine counts its scroll positions.
const toTop = 'window.scrollBy(0, document.body.getBoundingClientRect().top)';

describe('keys in the page', () => {
  let display;
  let app;
  const owners = [];
  before(async () => {
    display = await startDisplay({ windowManager: true, tray: true });
    app = await startApp(display);
  });
  after(async () => {
    for (const owner of owners) owner.kill('SIGKILL');
    await app?.stop();
    await display?.stop();
  });

  const xdotool = (...args) => display.exec('xdotool', args.map(String));
  const texts = () => app.eval(`return [...document.querySelectorAll('textarea')].map((t) => t.value)`);
  // The texts of the cards shown, top first.
  const shown = () => app.eval(`return [...document.querySelectorAll('textarea')]
    .filter((a) => !a.closest('[aria-hidden]')).reverse().map((a) => a.value)`);
  const ringed = () => app.eval(`return document.querySelector('[aria-selected=true] textarea')?.value ?? null`);
  const activeWindow = async () => {
    const { stdout } = await display.exec('xprop', ['-root', '_NET_ACTIVE_WINDOW']);
    return Number.parseInt(stdout.split('#')[1], 16);
  };
  async function clickIcon() {
    const g = await waitFor(() => app.request({ op: 'tray' }), { what: 'tray icon embedded' });
    await xdotool('mousemove', g.x + Math.floor(g.width / 2), g.y + Math.floor(g.height / 2), 'click', 1);
  }
  async function capture(text) {
    owners.push(setClipboard(display, text));
    await waitFor(async () => (await texts()).includes(text), { what: `"${text}" captured` });
  }

  test('after a tray click brings the window back, Down, Down, Enter copies the third newest entry back', async () => {
    for (const text of ['first', 'second', 'third', 'fourth']) await capture(text);
    const { xid } = await app.window();
    await clickIcon();
    await waitFor(async () => !(await app.window()).visible, { what: 'window hidden' });
    await clickIcon();
    await waitFor(async () => (await activeWindow()) === xid, { what: 'window focused' });
    // Openbox names the window active but leaves the input focus on a window of its own after a
    // hide and show; it is given here as the window manager would.
    await xdotool('windowfocus', '--sync', xid);
    await waitFor(async () => (await ringed()) === 'fourth', { what: 'the newest entry selected' });

    await xdotool('key', '--delay', 50, 'Down', 'Down', 'Return');
    await waitFor(async () => (await readClipboard(display)).toString() === 'second', { what: '"second" on the clipboard' });
    await waitFor(() => app.eval(`return document.querySelector('[role=alert]')?.textContent.includes('Success')`), { what: 'the notice' });
    await waitFor(async () => (await shown()).join('|') === 'second|fourth|third|second|first', { what: 'the copy captured anew' });
    assert.equal(await ringed(), 'second');
  });

  test('typing a query narrows the cards, Escape restores them, and Escape again hides the window', async () => {
    await xdotool('type', '--delay', 50, 'IRST');
    await waitFor(() => app.eval(`return document.querySelector('input')?.value === 'IRST'`), { what: 'the query typed' });
    assert.equal((await shown()).join('|'), 'first');
    await xdotool('key', 'BackSpace', 'BackSpace', 'BackSpace');
    await waitFor(async () => (await shown()).join('|') === 'third|first', { what: 'every text with an "i"' });
    await xdotool('key', 'Escape');
    await waitFor(async () => (await shown()).join('|') === 'second|fourth|third|second|first', { what: 'every entry again' });
    assert.equal(await app.eval(`return document.querySelector('input')`), null);
    await xdotool('key', 'Escape');
    await waitFor(async () => !(await app.window()).visible, { what: 'the window hidden by Escape' });
    await clickIcon();
    await waitFor(async () => (await app.window()).visible, { what: 'the window back' });
    await xdotool('windowfocus', '--sync', (await app.window()).xid);
  });

  test('scrolled down, a copy-back leaves the card under the pointer where it was on screen', async () => {
    for (let i = 0; i < 12; i++) {
      await app.invoke('__shell', { group: 'Event', operation: 'emit', event: 'text_changed', payload: { value: `filler ${i}\n`.repeat(3) } });
    }
    await waitFor(async () => (await texts()).length === 17, { what: 'the fillers' });
    // Scrolled so that "third" is in the middle of the window.
    const target = await app.eval(`
      const area = [...document.querySelectorAll('textarea')].find((t) => t.value === 'third');
      window.scrollBy(0, area.getBoundingClientRect().top - 400);
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const r = area.parentElement.querySelector('button').getBoundingClientRect();
      return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2), top: area.getBoundingClientRect().top, scrolled: -document.body.getBoundingClientRect().top };`);
    assert.ok(target.scrolled > 0, JSON.stringify(target));
    const g = await windowGeometry(display, (await app.window()).xid);
    await xdotool('mousemove', g.x + target.x, g.y + target.y, 'click', 1);
    // Measured as painted: between a change and the next frame the page has not held it yet.
    const where = `
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const area = [...document.querySelectorAll('textarea')].find((t) => t.value === 'third');
      const under = document.elementFromPoint(${target.x}, ${target.y});
      return { top: area.getBoundingClientRect().top, under: under.closest('[role=row]').querySelector('textarea').value,
        notice: !!document.querySelector('[role=alert]'), entries: document.querySelectorAll('textarea').length };`;
    // The notice arrives above the card first, then the copy captured anew as the newest entry.
    const noticed = await waitFor(async () => { const now = await app.eval(where); return now.notice && now; }, { what: 'the notice' });
    assert.deepEqual({ top: noticed.top, under: noticed.under }, { top: target.top, under: 'third' });
    const captured = await waitFor(async () => { const now = await app.eval(where); return now.entries === 18 && now; }, { what: 'the copy captured anew' });
    assert.deepEqual({ top: captured.top, under: captured.under }, { top: target.top, under: 'third' });
    assert.equal((await readClipboard(display)).toString(), 'third');
  });

  const field = () => app.eval(`return document.querySelector('input')?.value ?? null`);
  async function focusWindow() {
    const { xid } = await app.window();
    await xdotool('windowfocus', '--sync', xid);
  }

  test('a query ends with Enter, and one left open does not outlive a hide and show', async () => {
    await capture('stale query entry');
    await capture('fresh query entry');
    await app.eval(`${toTop}; return true`);
    await focusWindow();
    await xdotool('type', '--delay', 50, 'stale');
    await waitFor(async () => (await shown()).join('|') === 'stale query entry', { what: 'the stale query typed' });
    await xdotool('key', 'Return');
    await waitFor(async () => (await readClipboard(display)).toString() === 'stale query entry', { what: 'the match copied' });
    await waitFor(async () => (await field()) === null, { what: 'the query ended by Enter' });
    await xdotool('type', '--delay', 50, 'left');
    await waitFor(async () => (await field()) === 'left', { what: 'a query left open' });
    await xdotool('key', 'ctrl+alt+v');
    await waitFor(async () => !(await app.window()).visible, { what: 'the window hidden by the shortcut' });
    await xdotool('key', 'ctrl+alt+v');
    await waitFor(async () => (await app.window()).visible, { what: 'the window shown by the shortcut' });
    await focusWindow();
    await waitFor(async () => (await field()) === null, { what: 'no query after the window came back' });
    await xdotool('type', '--delay', 50, 'fresh');
    await waitFor(async () => (await field()) === 'fresh', { what: 'only the new query' });
    assert.equal((await shown()).join('|'), 'fresh query entry');
    await xdotool('key', 'Escape');
    await waitFor(async () => (await field()) === null, { what: 'the query cleared' });
  });

  test("a click into a card's text selects it, and Down and Enter then copy the next entry", async () => {
    await capture('clicked older');
    await capture('clicked newer');
    const r = await app.eval(`
      ${toTop};
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const area = [...document.querySelectorAll('textarea')].find((t) => t.value === 'clicked newer');
      const b = area.getBoundingClientRect();
      return { x: Math.round(b.x + 40), y: Math.round(b.y + b.height / 2) };`);
    const g = await windowGeometry(display, (await app.window()).xid);
    await xdotool('mousemove', g.x + r.x, g.y + r.y, 'click', 1);
    await waitFor(() => app.eval(`return document.activeElement?.value === 'clicked newer'`), { what: 'the focus in the clicked text' });
    await waitFor(async () => (await ringed()) === 'clicked newer', { what: 'the clicked card selected' });
    await xdotool('key', '--delay', 50, 'Down', 'Return');
    await waitFor(async () => (await readClipboard(display)).toString() === 'clicked older', { what: '"clicked older" on the clipboard' });
  });

  test("Tab into a card's text, then typing filters the list", async () => {
    await app.eval(`document.activeElement?.blur(); return true`);
    await focusWindow();
    // Past the notice's button, if the copy before left it there.
    const inText = () => app.eval(`return document.activeElement instanceof HTMLTextAreaElement`);
    for (let i = 0; i < 4 && !(await inText()); i++) {
      await xdotool('key', 'Tab');
      await waitFor(() => app.eval(`return document.activeElement !== document.body`), { timeout: 10000, what: 'the focus moved by Tab' }).catch(() => {});
    }
    await waitFor(inText, { what: "the focus in a card's text" });
    await xdotool('type', '--delay', 50, 'clicked ol');
    await waitFor(async () => (await field()) === 'clicked ol', { what: 'the query typed' });
    await waitFor(async () => {
      const now = await shown();
      return now.length > 0 && now.every((t) => t === 'clicked older');
    }, { what: 'only the matching entries' });
    await xdotool('key', 'Escape');
    await waitFor(async () => (await field()) === null, { what: 'the query cleared' });
  });

  test('Space pages the view down and Shift+Space back up', async () => {
    await app.eval(`document.activeElement?.blur(); ${toTop}; return true`);
    await focusWindow();
    const below = () => app.eval(`return -document.body.getBoundingClientRect().top`);
    assert.equal(await below(), 0);
    await xdotool('key', 'space');
    await waitFor(async () => (await below()) > 300, { what: 'the view a page down' });
    await xdotool('key', 'shift+space');
    await waitFor(async () => (await below()) === 0, { what: 'the view back at the top' });
  });
});
