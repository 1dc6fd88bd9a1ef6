// The tray icon in a real XEmbed tray (trayer) under openbox: left clicks toggle the window,
// the menu opens on a right click, and "Quite" ends the program with status 0.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { setClipboard, startApp, startDisplay, waitFor } from './harness.mjs';

describe('tray', () => {
  let display;
  let app;
  let owner;
  before(async () => {
    display = await startDisplay({ windowManager: true, tray: true });
    owner = setClipboard(display, 'kept while hidden');
    app = await startApp(display);
  });
  after(async () => {
    owner?.kill('SIGKILL');
    await app?.stop();
    await display?.stop();
  });

  const texts = () => app.eval(`return [...document.querySelectorAll('textarea')].map((t) => t.value)`);
  const activeWindow = async () => {
    const { stdout } = await display.exec('xprop', ['-root', '_NET_ACTIVE_WINDOW']);
    return Number.parseInt(stdout.split('#')[1], 16);
  };
  async function clickIcon(button, extra = []) {
    const g = await waitFor(() => app.request({ op: 'tray' }), { what: 'tray icon embedded' });
    const x = g.x + Math.floor(g.width / 2);
    const y = g.y + Math.floor(g.height / 2);
    await display.exec('xdotool', ['mousemove', String(x), String(y), ...extra, 'click', String(button)]);
  }
  async function findMenu() {
    return waitFor(async () => {
      const { stdout } = await display.exec('xdotool', ['search', '--onlyvisible', '--class', 'gleamboard']).catch(() => ({ stdout: '' }));
      for (const id of stdout.split('\n').filter(Boolean)) {
        const info = (await display.exec('xwininfo', ['-id', id])).stdout;
        if (/Override Redirect State: yes/.test(info)) {
          const num = (label) => Number(info.match(new RegExp(`${label}:\\s+(-?\\d+)`))[1]);
          return { x: num('Absolute upper-left X'), y: num('Absolute upper-left Y'), width: num('Width'), height: num('Height') };
        }
      }
      return null;
    }, { what: 'the tray menu' });
  }

  test('runs as an accessory: out of task bars and pagers', async () => {
    const { xid, activationPolicy } = await app.window();
    assert.equal(activationPolicy, 1);
    await waitFor(async () => {
      const { stdout } = await display.exec('xprop', ['-id', String(xid), '_NET_WM_STATE']);
      return stdout.includes('_NET_WM_STATE_SKIP_TASKBAR') && stdout.includes('_NET_WM_STATE_SKIP_PAGER');
    }, { what: 'skip-taskbar and skip-pager states' });
  });

  test('left clicks hide the window and bring it back focused, history intact', async () => {
    await waitFor(async () => (await texts()).includes('kept while hidden'), { what: 'history entry' });
    const { xid } = await app.window();
    assert.equal((await app.window()).visible, true);

    await clickIcon(1);
    await waitFor(async () => !(await app.window()).visible, { what: 'window hidden by a left click' });

    await clickIcon(1);
    await waitFor(async () => (await app.window()).visible, { what: 'window back after a second left click' });
    await waitFor(async () => (await activeWindow()) === xid, { what: 'window focused' });
    assert.deepEqual(await texts(), ['kept while hidden']);
  });

  test('a right click opens the menu and leaves the window as it was', async () => {
    assert.equal((await app.window()).visible, true);
    await clickIcon(3);
    await findMenu();
    assert.equal((await app.window()).visible, true);
    await display.exec('xdotool', ['key', 'Escape']);
  });

  test('picking "Quite" ends the program with status 0', async () => {
    await clickIcon(3);
    const menu = await findMenu();
    await display.exec('xdotool', ['mousemove', String(menu.x + Math.floor(menu.width / 2)), String(menu.y + Math.floor(menu.height / 2)), 'click', '1']);
    const { code, signal } = await app.exited;
    assert.equal(signal, null);
    assert.equal(code, 0);
  });
});
