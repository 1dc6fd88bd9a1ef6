// The tray icon as a StatusNotifierItem in a real host: Xfce's panel, whose notification area
// brings the StatusNotifierWatcher, on a private session bus under openbox. Clicks go to the
// panel's icon as a user's would; the item's properties are read back over the bus. When the
// watcher goes away the XEmbed icon takes over, and it gives way again when the watcher returns.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { startApp, startDisplay, waitFor } from './harness.mjs';

describe('StatusNotifierItem tray', () => {
  let display;
  let app;
  let item;
  before(async () => {
    display = await startDisplay({ windowManager: true, panel: true });
    app = await startApp(display);
    item = await waitFor(async () => {
      const state = await app.request({ op: 'trayState' });
      return state?.hosted && state;
    }, { what: 'the item hosted by the panel' });
  });
  after(async () => {
    await app?.stop();
    await display?.stop();
  });

  const gdbus = async (dest, objectPath, method, ...args) =>
    (await display.exec('gdbus', ['call', '--session', '--dest', dest, '--object-path', objectPath, '--method', method, ...args])).stdout;
  const itemProperty = (name) => gdbus(item.busName, '/StatusNotifierItem', 'org.freedesktop.DBus.Properties.Get', 'org.kde.StatusNotifierItem', name);
  const visible = async () => (await app.window()).visible;
  const activeWindow = async () => {
    const { stdout } = await display.exec('xprop', ['-root', '_NET_ACTIVE_WINDOW']);
    return Number.parseInt(stdout.split('#')[1], 16);
  };

  // The panel runs along the top edge, 32 pixels high, one plain colour but for the icon. The
  // icon counts as placed once two looks a moment apart agree.
  async function iconCentre() {
    let previous;
    return waitFor(async () => {
      const found = await iconLook();
      const settled = found && previous && found.x === previous.x && found;
      previous = found;
      return settled;
    }, { what: 'the icon drawn in the panel', interval: 300 });
  }
  async function iconLook() {
    const { stdout } = await display.exec('import', ['-window', 'root', '-depth', '8', 'rgb:-'], { encoding: 'buffer' });
    const row = stdout.subarray(16 * 1280 * 3, 17 * 1280 * 3);
    const ground = row.subarray(1279 * 3, 1280 * 3);
    const drawn = [];
    for (let x = 0; x < 1280; x++) {
      const difference = [0, 1, 2].reduce((sum, c) => sum + Math.abs(row[x * 3 + c] - ground[c]), 0);
      if (difference > 90) drawn.push(x);
    }
    return drawn.length > 0 && drawn.length < 40 && { x: Math.round((drawn[0] + drawn.at(-1)) / 2), y: 16 };
  }

  async function clickIcon(button) {
    const { x, y } = await iconCentre();
    await display.exec('xdotool', ['mousemove', String(x), String(y), 'click', String(button)]);
  }

  test('the item is registered with its id, category, tooltip, menu and icon; no XEmbed icon beside it', async () => {
    const registered = await gdbus('org.kde.StatusNotifierWatcher', '/StatusNotifierWatcher', 'org.freedesktop.DBus.Properties.Get',
      'org.kde.StatusNotifierWatcher', 'RegisteredStatusNotifierItems');
    assert.match(registered, new RegExp(`'${item.busName}`));
    assert.match(item.busName, /^org\.kde\.StatusNotifierItem-\d+-1$/);
    assert.equal(item.xembed, false);

    assert.equal(await itemProperty('Id'), "(<'gleamboard'>,)\n");
    assert.equal(await itemProperty('Category'), "(<'ApplicationStatus'>,)\n");
    assert.equal(await itemProperty('Status'), "(<'Active'>,)\n");
    assert.equal(await itemProperty('ItemIsMenu'), '(<false>,)\n');
    assert.match(await itemProperty('ToolTip'), /'Gleamboard'/);
    assert.match(await itemProperty('Menu'), /objectpath '\/MenuBar'/);

    const layout = await gdbus(item.busName, '/MenuBar', 'com.canonical.dbusmenu.GetLayout', '--', '0', '-1', '[]');
    const labels = [...layout.matchAll(/'label': <'([^']*)'>/g)].map((m) => m[1]);
    assert.deepEqual(labels, ['Quite']);

    // ARGB32 in network byte order: alpha first. The corner is clear; the middle of the first
    // bar (columns 5-6, rows 1-29) is an opaque light glyph, its left neighbour the dark rim.
    const pixmap = await itemProperty('IconPixmap');
    const [, width, height, bytes] = pixmap.match(/\[\((\d+), (\d+), \[byte ([^\]]*)\]\)\]/);
    assert.deepEqual([Number(width), Number(height)], [32, 32]);
    const data = bytes.split(', ').map((b) => Number.parseInt(b.replace(/^byte /, ''), 16));
    assert.equal(data.length, 32 * 32 * 4);
    const pixel = (x, y) => data.slice((y * 32 + x) * 4, (y * 32 + x) * 4 + 4);
    assert.deepEqual(pixel(0, 0), [0, 0, 0, 0]);
    const [alpha, red, green, blue] = pixel(5, 15);
    assert.ok(alpha > 200 && red > 180 && red === green && green === blue, `glyph ${pixel(5, 15)}`);
    const rim = pixel(4, 15);
    assert.ok(rim[0] > 100 && rim[1] < 90, `rim ${rim}`);
  });

  test('a left click on the panel icon hides the window; the next brings it back focused', async () => {
    const { xid } = await app.window();
    assert.equal(await visible(), true);
    await clickIcon(1);
    await waitFor(async () => !(await visible()), { what: 'window hidden by the panel icon' });
    await clickIcon(1);
    await waitFor(visible, { what: 'window back' });
    await waitFor(async () => (await activeWindow()) === xid, { what: 'window focused' });
  });

  test('secondary activation and scrolling do nothing', async () => {
    await gdbus(item.busName, '/StatusNotifierItem', 'org.kde.StatusNotifierItem.SecondaryActivate', '10', '10');
    await gdbus(item.busName, '/StatusNotifierItem', 'org.kde.StatusNotifierItem.Scroll', '120', 'vertical');
    await display.exec('xdotool', ['mousemove', ...Object.values(await iconCentre()).map(String), 'click', '2', 'click', '4', 'click', '5']);
    // Nothing should happen; give a toggle time to show if one were made.
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(await visible(), true);
  });

  test('without a watcher the XEmbed icon takes over, and gives way when the watcher is back', async () => {
    await display.stopPanel();
    await waitFor(async () => {
      const state = await app.request({ op: 'trayState' });
      return !state.hosted && state.xembed;
    }, { what: 'the XEmbed icon after the watcher left' });
    await display.startTray();
    const geometry = await waitFor(() => app.request({ op: 'tray' }), { what: 'the XEmbed icon embedded in trayer' });
    await display.exec('xdotool', ['mousemove', String(geometry.x + (geometry.width >> 1)), String(geometry.y + (geometry.height >> 1)), 'click', '1']);
    await waitFor(async () => !(await visible()), { what: 'window hidden by the XEmbed icon' });
    await app.focus();
    await display.stopTray();

    await display.startPanel();
    item = await waitFor(async () => {
      const state = await app.request({ op: 'trayState' });
      return state.hosted && !state.xembed && state;
    }, { what: 'the item hosted again' });
    await iconCentre();
  });

  test('"Quite" in the panel\'s menu ends the program with status 0', async () => {
    await clickIcon(3);
    // The panel builds its menu from the item's; the first entry is the only one.
    const menu = await waitFor(async () => {
      const { stdout } = await display.exec('xdotool', ['search', '--onlyvisible', '--name', '.*']).catch(() => ({ stdout: '' }));
      for (const id of stdout.split('\n').filter(Boolean)) {
        const info = (await display.exec('xwininfo', ['-id', id])).stdout;
        if (/Override Redirect State: yes/.test(info) && /Map State: IsViewable/.test(info)) return id;
      }
      return null;
    }, { what: 'the panel menu' });
    assert.ok(menu);
    await display.exec('xdotool', ['key', 'Down', 'Return']);
    const { code, signal } = await app.exited;
    assert.equal(signal, null);
    assert.equal(code, 0);
  });
});

describe('StatusNotifierItem tray, session bus gone', () => {
  let display;
  let app;
  before(async () => {
    display = await startDisplay({ windowManager: true, panel: true });
    app = await startApp(display);
    await waitFor(async () => (await app.request({ op: 'trayState' }))?.hosted, { what: 'the item hosted by the panel' });
  });
  after(async () => {
    await app?.stop();
    await display?.stop();
  });

  test('the program goes on with the XEmbed icon when the session bus ends', async () => {
    await display.stopPanel();
    await display.stopBus();
    await display.startTray();
    await waitFor(async () => {
      const state = await app.request({ op: 'trayState' });
      return !state.hosted && state.xembedEmbedded;
    }, { what: 'the XEmbed icon embedded' });
    assert.equal(app.child.exitCode, null);
    assert.equal((await app.window()).visible, true);
  });
});
