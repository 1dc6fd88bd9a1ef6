// What assistive technology hears of the page, through AT-SPI on an accessibility bus of the test
// session: the history as a table of rows named by their first words, the selected one marked
// selected and focused, each text area named like its entry, each copy button by what it copies,
// and the title bar's buttons by what they do.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { setClipboard, startApp, startDisplay, waitFor } from './harness.mjs';

const dump = path.join(import.meta.dirname, 'tools/atspi_tree.py');

describe('names for assistive technology', () => {
  let display;
  let app;
  let launcher;
  const owners = [];
  before(async () => {
    display = await startDisplay({ windowManager: true });
    delete display.env.NO_AT_BRIDGE;
    // In a process group of its own, with the bus and the registry it starts, to end them together.
    launcher = spawn('/usr/libexec/at-spi-bus-launcher', ['--launch-immediately'], { env: display.env, stdio: 'ignore', detached: true });
    await waitFor(async () => (await display.exec('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path',
      '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.NameHasOwner', 'org.a11y.Bus'])).stdout.includes('true'),
    { what: 'the accessibility bus' });
    app = await startApp(display);
  });
  after(async () => {
    for (const owner of owners) owner.kill('SIGKILL');
    await app?.stop();
    if (launcher?.pid) {
      try {
        process.kill(-launcher.pid, 'SIGTERM');
      } catch {
        // Gone already.
      }
    }
    await display?.stop();
  });

  test('the entries, the selected one, their texts and their copy buttons are named', async () => {
    owners.push(setClipboard(display, 'alpha beta gamma delta\nsecond line'));
    await waitFor(() => app.eval(`return document.querySelectorAll('[role=row]').length === 1`), { what: 'the text captured' });
    const { stdout: png } = await display.exec('convert', ['-size', '320x200', 'xc:#22aa66', 'png:-'], { encoding: 'buffer' });
    owners.push(setClipboard(display, png, 'image/png'));
    await waitFor(() => app.eval(`return document.querySelectorAll('[role=row]').length === 2`), { what: 'the image captured' });
    await app.focus();
    await display.exec('xdotool', ['windowfocus', '--sync', String((await app.window()).xid)]);
    // The window had the focus before the entries came: Home selects the newest.
    await display.exec('xdotool', ['key', 'Home']);
    await waitFor(() => app.eval(`return document.querySelector('[aria-selected=true] img') !== null`), { what: 'the newest entry selected' });

    const text = 'alpha beta gamma delta second line';
    const image = 'image, 320 by 200 pixels';
    let tree = [];
    const has = (role, name, selected, focused) => tree.some((n) => n.role === role && n.name === name
      && (selected === undefined || n.selected === selected) && (focused === undefined || n.focused === focused));
    await waitFor(async () => {
      tree = JSON.parse((await display.exec('/usr/bin/python3', [dump, 'gleamboard-test'])).stdout);
      return has('table', 'Clipboard history') && has('table row', text, false, false) && has('table row', image, true, true)
        && has('entry', text) && has('push button', `Copy: ${text}`) && has('push button', `Copy: ${image}`)
        && has('push button', 'Minimise') && has('push button', 'Close');
    }, { what: "the named entries over AT-SPI" }).catch(async (e) => {
      throw new Error(`${e.message}: ${JSON.stringify(tree.filter((n) => n.name || n.selected))} ${JSON.stringify(await app.eval(`return [...document.querySelectorAll('[role=row]')].map((r) => r.getAttribute('aria-selected'))`))}`);
    });
    assert.equal(tree.filter((n) => n.selected).length, 1);

    // The selection moves, and the focus with it.
    await display.exec('xdotool', ['key', 'Down']);
    await waitFor(async () => {
      tree = JSON.parse((await display.exec('/usr/bin/python3', [dump, 'gleamboard-test'])).stdout);
      return has('table row', text, true, true) && has('table row', image, false, false);
    }, { what: 'the next entry selected and focused over AT-SPI' }).catch((e) => {
      throw new Error(`${e.message}: ${JSON.stringify(tree.filter((n) => n.focused || n.selected))}`);
    });
  });
});
