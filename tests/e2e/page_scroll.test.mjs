// The view held in place among 3,000 entries in the real engine, whose page scrolls from its
// bottom: entries arriving at the top, a query's matches and Escape's whole list, each followed
// by the filter's later steps out of sight below, which move everything above them on the page.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { startApp, startDisplay, waitFor } from './harness.mjs';

const COUNT = 3000;

describe('the view held in place among 3,000 entries', () => {
  let display;
  let app;
  before(async () => {
    display = await startDisplay();
    app = await startApp(display);
    await app.invoke('__shell', { group: 'App', operation: 'getAppName' });
    await emit(Array.from({ length: COUNT }, (_, i) => `entry ${i}${i % 100 === 0 ? ' zebra' : ''}`));
  });
  after(async () => {
    await app?.stop();
    await display?.stop();
  });

  const count = () => app.eval(`return document.querySelectorAll('textarea').length`);
  const shown = () => app.eval(`return [...document.querySelectorAll('textarea')].filter((a) => !a.closest('[aria-hidden]')).length`);

  // Through the real event bus, as the watchers' emits go, all at once.
  async function emit(values) {
    const before = await count();
    await app.emitTexts(values);
    await waitFor(async () => (await count()) === before + values.length, { timeout: 120000, interval: 250, what: `${before + values.length} entries` });
  }

  // In the page: the top of a card's text on screen, and how far the view is below the page's top.
  const helpers = `
    const topOf = (text) => [...document.querySelectorAll('textarea')].find((a) => a.value === text).getBoundingClientRect().top;
    const below = () => -document.body.getBoundingClientRect().top;
    // After the next frame's paint: a frame's own callbacks change the list before it is held.
    const painted = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));`;

  // Where a card stood after every frame of `frames`, once `act` (page script) is done.
  const framesAfter = (act, text, frames = 60) => app.eval(`${helpers}
    ${act};
    const tops = [];
    for (let i = 0; i < ${frames}; i++) {
      await painted();
      tops.push(topOf(${JSON.stringify(text)}));
    }
    return tops;`);

  const key = (name) => `document.dispatchEvent(new KeyboardEvent('keydown', { key: '${name}', bubbles: true, cancelable: true }))`;

  test('at the top, a new entry shows at the top', async () => {
    const before = await app.eval(`${helpers} await painted(); return { top: topOf('entry ${COUNT - 1}'), below: below() }`);
    assert.equal(before.below, 0);
    await emit(['newer still']);
    const now = await app.eval(`${helpers} await painted(); await painted(); return { top: topOf('newer still'), below: below() }`);
    assert.deepEqual(now, before);
  });

  test('scrolled halfway down, the cards in view stay where they are as entries arrive', async () => {
    const target = await app.eval(`${helpers}
      window.scrollBy(0, document.documentElement.scrollHeight / 2);
      await painted();
      return [...document.querySelectorAll('textarea')].find((a) => Math.abs(a.getBoundingClientRect().top - 400) < 160).value;`);
    const before = await app.eval(`${helpers} await painted(); return topOf(${JSON.stringify(target)})`);
    for (let i = 0; i < 3; i++) {
      await emit([`arrived ${i}`]);
      assert.equal(await app.eval(`${helpers} await painted(); await painted(); return topOf(${JSON.stringify(target)})`), before);
    }
  });

  test("a query's first match and then Escape's selection stay where they are while the rest of the list follows", async () => {
    await app.eval(`${helpers} window.scrollBy(0, -below()); await painted(); return true`);
    const newestMatch = `entry ${Math.floor((COUNT - 1) / 100) * 100} zebra`;
    const typed = await framesAfter(`${key('z')}; ${key('e')}; ${key('b')}`, newestMatch);
    assert.ok(typed.every((top) => top === typed[0]), `the first match moved: ${typed.join(' ')}`);
    await waitFor(async () => (await shown()) === COUNT / 100, { what: 'only the matches shown' });
    // The first match stays selected, brought into view with the whole list around it.
    const back = await framesAfter(key('Escape'), newestMatch);
    assert.ok(back.every((top) => top === back[0]), `the selection moved: ${back.join(' ')}`);
    await waitFor(async () => (await shown()) === (await count()), { what: 'every entry shown' });
  });
});
