// The history page in the real window under openbox: copy-back with a real click, and the top
// strip that drags the window.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import path from 'node:path';
import { ensureArtifacts, readClipboard, setClipboard, sleep, startApp, startDisplay, waitFor, windowGeometry } from './harness.mjs';

describe('page', () => {
  let display;
  let app;
  const owners = [];
  before(async () => {
    display = await startDisplay({ windowManager: true });
    app = await startApp(display);
  });
  after(async () => {
    for (const owner of owners) owner.kill('SIGKILL');
    await app?.stop();
    await display?.stop();
  });

  const geometry = async () => windowGeometry(display, (await app.window()).xid);
  const xdotool = (...args) => display.exec('xdotool', args.map(String));

  test("pressing A's copy button puts A back on the clipboard and shows the notice", async () => {
    owners.push(setClipboard(display, 'text A'));
    await waitFor(async () => (await app.eval(`return [...document.querySelectorAll('textarea')].map((t) => t.value)`)).includes('text A'));
    owners.push(setClipboard(display, 'text B'));
    await waitFor(async () => (await app.eval(`return [...document.querySelectorAll('textarea')].map((t) => t.value)`)).includes('text B'));

    const button = await app.eval(`
      const area = [...document.querySelectorAll('textarea')].find((t) => t.value === 'text A');
      const r = area.parentElement.querySelector('button').getBoundingClientRect();
      return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) };`);
    const g = await geometry();
    await xdotool('mousemove', g.x + button.x, g.y + button.y, 'click', 1);

    await waitFor(async () => (await readClipboard(display)).toString() === 'text A', { what: 'A on the clipboard' });
    const banner = await waitFor(() => app.eval(`return document.querySelector('[role=alert]')?.textContent`), { what: 'notice banner' });
    assert.match(banner, /Notice\s*Success/);
    // The older entry, now on the clipboard again, is captured anew as the newest entry.
    await waitFor(async () => (await app.eval(`return [...document.querySelectorAll('textarea')].map((t) => t.value).join('|')`)) === 'text A|text B|text A',
      { what: 'A captured again' });
    await display.exec('import', ['-window', 'root', path.join(ensureArtifacts(), 'page-after-copy.png')]);
  });

  test("in a large text's card, Ctrl+End reaches the last line and select-all with Ctrl+C copies every byte", async () => {
    const large = 'three megabytes to reach into\n' + 'r'.repeat(99).concat('\n').repeat(3 * 1024 * 1024 / 100) + 'the last line';
    const owner = setClipboard(display, large);
    owners.push(owner);
    const newest = `const area = [...document.querySelectorAll('textarea')].pop();`;
    await waitFor(async () => (await app.eval(`${newest} return area.value.startsWith('three megabytes')`)), { what: 'the large card', timeout: 90000 });
    // With its owner gone the clipboard is empty, so whatever shows up there comes from the page.
    owner.kill('SIGKILL');
    await waitFor(async () => (await readClipboard(display).then((b) => b.length, () => 0)) === 0, { what: 'the clipboard emptied' });

    const centre = await app.eval(`${newest} const r = area.getBoundingClientRect();
      return { x: Math.round(r.x + r.width / 3), y: Math.round(r.y + r.height / 2) };`);
    const g = await geometry();
    await xdotool('mousemove', g.x + centre.x, g.y + centre.y, 'click', 1);
    await xdotool('key', 'ctrl+End');
    let seen;
    await waitFor(async () => {
      seen = await app.eval(`${newest}
        return { end: area.value.slice(-14), length: area.value.length, bottom: area.scrollTop + area.clientHeight >= area.scrollHeight - 1 }`);
      return seen.end === '\nthe last line' && seen.length < large.length / 4 && seen.bottom;
    }, { what: 'the last line in view' }).catch((e) => assert.fail(`${e.message}: ${JSON.stringify(seen)}`));

    await xdotool('key', 'ctrl+a', 'ctrl+c');
    const copied = await waitFor(async () => {
      const bytes = await readClipboard(display).catch(() => Buffer.alloc(0));
      return bytes.length === Buffer.byteLength(large) && bytes;
    }, { what: 'the whole text copied', timeout: 60000 });
    assert.equal(copied.toString('utf8'), large);
  });

  test('dragging the top strip moves the window; a double click there does nothing', async () => {
    const start = await geometry();
    const x = start.x + 300;
    const y = start.y + 15;
    await xdotool('mousemove', x, y, 'mousedown', 1);
    try {
      // The move starts once the page's press reaches the shell; keep moving until it shows.
      let step = 0;
      await waitFor(async () => {
        step = Math.min(step + 10, 120);
        await xdotool('mousemove', x + step, y + step / 2);
        const now = await geometry();
        return now.x !== start.x && now.y !== start.y;
      }, { what: 'the window following the pointer' });
    } finally {
      await xdotool('mouseup', 1);
    }
    const moved = await geometry();
    assert.deepEqual([moved.width, moved.height], [600, 800]);

    await xdotool('mousemove', moved.x + 300, moved.y + 15, 'click', '--repeat', 2, '--delay', 80, 1);
    // Nothing is expected to happen; give a maximise or a stray drag time to show.
    await sleep(1000);
    const after = await geometry();
    assert.deepEqual(after, moved);
  });
});
