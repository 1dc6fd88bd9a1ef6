// The main window under a window manager without a compositor (openbox on Xvfb): no frame of
// the window manager, the page up to the top edge with the window's own buttons drawn over it,
// and the click that activates the window kept from the page.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { after, before, describe, test } from 'node:test';
import path from 'node:path';
import { ensureArtifacts, startApp, startDisplay, waitFor, windowGeometry } from './harness.mjs';

describe('window', () => {
  let display;
  let app;
  let xid;
  const others = [];
  before(async () => {
    display = await startDisplay({ windowManager: true });
    app = await startApp(display);
    ({ xid } = await app.window());
  });
  after(async () => {
    for (const other of others) other.kill('SIGTERM');
    await app?.stop();
    await display?.stop();
  });

  const geometry = () => windowGeometry(display, xid);
  const activeWindow = async () => {
    const { stdout } = await display.exec('xprop', ['-root', '_NET_ACTIVE_WINDOW']);
    return Number.parseInt(stdout.split('#')[1], 16);
  };
  // The screen as 8-bit RGB, one pixel at a time.
  async function screen() {
    const { stdout } = await display.exec('import', ['-window', 'root', '-depth', '8', 'rgb:-'], { encoding: 'buffer' });
    return (x, y) => [...stdout.subarray((y * 1280 + x) * 3, (y * 1280 + x) * 3 + 3)];
  }

  test('no frame: the outer size is the 600x800 content, and the title stays for task switchers', async () => {
    const g = await waitFor(async () => {
      const now = await geometry();
      return now.mapped && now;
    }, { what: 'the window mapped' });
    assert.deepEqual([g.width, g.height], [600, 800]);
    await waitFor(async () => (await display.exec('xprop', ['-id', String(xid), '_NET_FRAME_EXTENTS'])).stdout.includes('= 0, 0, 0, 0'),
      { what: 'no frame extents' });
    for (const operation of ['outerSize', 'innerSize']) {
      const reply = await app.invoke('__shell', { group: 'Window', operation });
      assert.deepEqual(reply, { ok: true, value: { width: 600, height: 800 } }, operation);
    }
    assert.deepEqual(await app.invoke('__shell', { group: 'Window', operation: 'isDecorated' }), { ok: true, value: false });
    const { stdout } = await display.exec('xprop', ['-id', String(xid), 'WM_NAME', '_NET_WM_NAME']);
    assert.match(stdout, /WM_NAME\(\w+\) = "Gleamboard"/);
  });

  test("the page's gradient reaches the top row of pixels, with the buttons over it on the right", async () => {
    const g = await geometry();
    // The background gradient runs left to right: down a column the colour stays the same.
    const pixel = await waitFor(async () => {
      const at = await screen();
      const top = at(g.x + 40, g.y);
      const lower = at(g.x + 40, g.y + 60);
      return top.every((c, i) => Math.abs(c - lower[i]) <= 6) && top[2] > 200 && top[0] < 180 && at;
    }, { what: 'the gradient in the top row' });
    const right = pixel(g.x + 599, g.y);
    assert.ok(right[0] > 180 && right[1] < 120, `top right ${right}`);
    await display.exec('import', ['-window', 'root', path.join(ensureArtifacts(), 'window-title-bar.png')]);
  });

  // The close glyph is the rightmost white in the strip's middle row.
  async function closeButton() {
    const g = await geometry();
    return waitFor(async () => {
      const at = await screen();
      for (let x = g.x + 599; x > g.x + 500; x--) {
        if (at(x, g.y + 15).every((c) => c > 235)) return { x, y: g.y + 15 };
      }
      return null;
    }, { what: 'the drawn close button' });
  }

  test('the drawn close button hides the window and the program lives on', async () => {
    const button = await closeButton();
    assert.ok(button.x > (await geometry()).x + 560, `close button at ${button.x}`);
    await display.exec('xdotool', ['mousemove', String(button.x), String(button.y), 'click', '1']);
    await waitFor(async () => !(await app.window()).visible, { what: 'window hidden by its close button' });
    assert.equal(app.child.exitCode, null);
    assert.equal(await app.eval('return 6 * 7'), 42);
    await app.focus();
    await waitFor(async () => (await app.window()).visible, { what: 'window back' });
  });

  test('the click that activates the window does not reach the page; the next one does', async () => {
    await app.eval(`window.__presses = 0; document.addEventListener('mousedown', () => window.__presses++, true); return true`);
    const other = spawn('xmessage', ['-geometry', '200x100+20+20', 'another window'], { env: display.env, stdio: 'ignore' });
    others.push(other);
    const otherId = Number(await waitFor(async () => (await display.exec('xdotool', ['search', '--sync', '--class', 'xmessage'])).stdout.trim().split('\n')[0],
      { what: 'the other window' }));
    await display.exec('xdotool', ['mousemove', '60', '60', 'click', '1']);
    await waitFor(async () => (await activeWindow()) === otherId, { what: 'the other window active' });

    const g = await geometry();
    await display.exec('xdotool', ['mousemove', String(g.x + 300), String(g.y + 400), 'click', '1']);
    await waitFor(async () => (await activeWindow()) === xid, { what: 'Gleamboard activated by the click' });
    // Give a delivered press time to show.
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(await app.eval('return window.__presses'), 0);

    await display.exec('xdotool', ['click', '1']);
    await waitFor(async () => (await app.eval('return window.__presses')) === 1, { what: 'the second press in the page' });
  });

  test('the drawn minimise button, left of close, minimises the window', async () => {
    const close = await closeButton();
    // Both are 20-pixel discs, 6 pixels apart.
    await display.exec('xdotool', ['mousemove', String(close.x - 26), String(close.y), 'click', '1']);
    await waitFor(async () => (await display.exec('xprop', ['-id', String(xid), '_NET_WM_STATE'])).stdout.includes('_NET_WM_STATE_HIDDEN'),
      { what: 'the window minimised' });
    assert.equal((await app.window()).visible, false);
    assert.equal(app.child.exitCode, null);
  });
});

describe('window, buttons on the left', () => {
  let display;
  let app;
  before(async () => {
    display = await startDisplay({ windowManager: true, gtkSettings: '[Settings]\ngtk-decoration-layout=close,minimize:menu\n' });
    app = await startApp(display);
  });
  after(async () => {
    await app?.stop();
    await display?.stop();
  });

  test("the desktop's button layout puts close first on the left, and nothing on the right", async () => {
    const { xid } = await app.window();
    const g = await waitFor(async () => {
      const now = await windowGeometry(display, xid);
      return now.mapped && now;
    }, { what: 'the window mapped' });
    const whites = await waitFor(async () => {
      const { stdout } = await display.exec('import', ['-window', 'root', '-depth', '8', 'rgb:-'], { encoding: 'buffer' });
      const found = [];
      for (let x = g.x; x < g.x + 600; x++) {
        const i = ((g.y + 15) * 1280 + x) * 3;
        if (stdout[i] > 235 && stdout[i + 1] > 235 && stdout[i + 2] > 235) found.push(x - g.x);
      }
      // Only once the page is drawn: the window's own grey would count as white.
      const middle = ((g.y + 15) * 1280 + g.x + 300) * 3;
      return stdout[middle + 2] > 200 && stdout[middle] < 200 && found.length > 0 && found;
    }, { what: 'the drawn buttons' });
    assert.ok(whites.every((x) => x < 60), `white in the strip at ${whites}`);
    // The close glyph's centre is the first white from the left.
    await display.exec('xdotool', ['mousemove', String(g.x + whites[0]), String(g.y + 15), 'click', '1']);
    await waitFor(async () => !(await app.window()).visible, { what: 'window hidden by its close button on the left' });
    assert.equal(app.child.exitCode, null);
  });
});
