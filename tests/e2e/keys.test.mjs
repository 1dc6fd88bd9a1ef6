// The window shortcut (Ctrl+Alt+V) and pasting into the window the user came from, under Xvfb
// with openbox: the shortcut shows, hides and restores the window; a minimised window is listed
// in the task bar; a shortcut another program holds is said once and not fatal; in a Wayland
// session the desktop portal's shortcuts service is asked instead of the X server.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { after, before, describe, test } from 'node:test';
import path from 'node:path';
import { existsSync, mkdtempSync, readFileSync } from 'node:fs';
import os from 'node:os';
import { buildDir, readClipboard, setClipboard, startApp, startDisplay, waitFor, windowGeometry } from './harness.mjs';

const shortcut = 'ctrl+alt+v';

// A helper program whose standard output is read line by line.
function startTool(display, command, args) {
  const child = spawn(command, args, { env: display.env, stdio: ['ignore', 'pipe', 'pipe'] });
  const lines = [];
  createInterface({ input: child.stdout }).on('line', (line) => lines.push(line));
  return { child, lines, line: (probe, what) => waitFor(() => lines.find(probe), { what }) };
}

async function netState(display, xid) {
  const { stdout } = await display.exec('xprop', ['-id', String(xid), '_NET_WM_STATE']);
  return stdout;
}

async function activeWindow(display) {
  const { stdout } = await display.exec('xprop', ['-root', '_NET_ACTIVE_WINDOW']);
  return Number.parseInt(stdout.split('#')[1], 16);
}

// Openbox may leave _NET_ACTIVE_WINDOW naming a window it has just unmapped: the X input focus
// must agree.
async function focused(display, xid) {
  if ((await activeWindow(display)) !== xid) return false;
  const { stdout } = await display.exec('xdotool', ['getwindowfocus']);
  return Number(stdout.trim()) === xid;
}

describe('the window shortcut', () => {
  let display;
  let app;
  let xid;
  const tools = [];
  before(async () => {
    display = await startDisplay({ windowManager: true });
    app = await startApp(display);
    ({ xid } = await app.window());
    await waitFor(() => focused(display, xid), { what: 'the window active at start' });
  });
  after(async () => {
    for (const tool of tools) tool.child.kill('SIGTERM');
    await app?.stop();
    await display?.stop();
  });

  const visible = async () => (await app.window()).visible;
  const key = (...keys) => display.exec('xdotool', ['key', ...keys]);

  test('pressed while the window has the focus it hides the window; pressed again it shows it with the focus', async () => {
    await key(shortcut);
    await waitFor(async () => !(await visible()), { what: 'the window hidden by the shortcut' });
    await key(shortcut);
    await waitFor(async () => (await visible()) && (await focused(display, xid)), { what: 'the window back, focused' });
    // The keyboard reaches the page, once the page itself has been told it has the focus: the
    // window manager's focus comes first, the engine's a moment later.
    await waitFor(() => app.eval('return document.hasFocus()'), { what: 'the page focused' });
    await app.eval(`window.__keys = ''; window.addEventListener('keydown', (e) => { window.__keys += e.key; }); return true`);
    await key('a', 'b');
    await waitFor(async () => (await app.eval('return window.__keys')) === 'ab', { what: 'keys in the page' });
    assert.equal(app.stderr.includes('shortcut'), false, app.stderr);
  });

  test('behind another window it comes forward rather than going away', async () => {
    const other = startTool(display, path.join(buildDir, 'x11_paste_target'), ['gedit', 'Gedit']);
    tools.push(other);
    const otherId = Number((await other.line((l) => l.startsWith('ready'), 'the other window')).split(' ')[1]);
    await display.exec('xdotool', ['windowactivate', String(otherId)]);
    await waitFor(async () => (await activeWindow(display)) === otherId, { what: 'the other window active' });
    assert.equal(await visible(), true);
    await key(shortcut);
    await waitFor(() => focused(display, xid), { what: 'Gleamboard focused by the shortcut' });
    assert.equal(await visible(), true);
    other.child.kill('SIGTERM');
  });

  test('minimised through the drawn button, the window is listed in the task bar, and the shortcut restores it', async () => {
    await waitFor(async () => /SKIP_TASKBAR/.test(await netState(display, xid)), { what: 'out of the task bar while shown' });
    const g = await windowGeometry(display, xid);
    // The close glyph is the rightmost white in the drag strip; minimise is the disc 26 pixels left of it.
    const close = await waitFor(async () => {
      const { stdout } = await display.exec('import', ['-window', 'root', '-depth', '8', 'rgb:-'], { encoding: 'buffer' });
      for (let x = g.x + 599; x > g.x + 500; x--) {
        const i = ((g.y + 15) * 1280 + x) * 3;
        if (stdout[i] > 235 && stdout[i + 1] > 235 && stdout[i + 2] > 235) return { x, y: g.y + 15 };
      }
      return null;
    }, { what: 'the drawn close button' });
    await display.exec('xdotool', ['mousemove', String(close.x - 26), String(close.y), 'click', '1']);
    await waitFor(async () => /_NET_WM_STATE_HIDDEN/.test(await netState(display, xid)), { what: 'the window minimised' });
    await waitFor(async () => {
      const state = await netState(display, xid);
      return !state.includes('SKIP_TASKBAR') && !state.includes('SKIP_PAGER');
    }, { what: 'the minimised window listed in the task bar and pager' });

    // A tray click leaves a minimised window minimised, as before.
    await app.focus();
    assert.match(await netState(display, xid), /_NET_WM_STATE_HIDDEN/);

    await key(shortcut);
    await waitFor(async () => (await visible()) && (await focused(display, xid)), { what: 'the window restored by the shortcut' });
    await waitFor(async () => {
      const state = await netState(display, xid);
      return !state.includes('HIDDEN') && state.includes('SKIP_TASKBAR');
    }, { what: 'out of the task bar again once shown' });
  });

  // The window a paste is meant for, focused, then Gleamboard brought up with the shortcut.
  async function comeFrom(instance, className) {
    const target = startTool(display, path.join(buildDir, 'x11_paste_target'), [instance, className]);
    tools.push(target);
    const targetId = Number((await target.line((l) => l.startsWith('ready'), 'the paste target')).split(' ')[1]);
    if (await visible()) {
      // The new window took the focus: the first press brings Gleamboard forward, the second hides it.
      await display.exec('xdotool', ['windowactivate', String(xid)]);
      await waitFor(() => focused(display, xid), { what: 'Gleamboard active' });
      await key(shortcut);
      await waitFor(async () => !(await visible()), { what: 'Gleamboard hidden' });
    }
    await display.exec('xdotool', ['windowactivate', String(targetId)]);
    await waitFor(async () => (await activeWindow(display)) === targetId, { what: 'the paste target active' });
    await key(shortcut);
    await waitFor(async () => (await visible()) && (await focused(display, xid)), { what: 'Gleamboard up with the focus' });
    return { target, targetId };
  }

  for (const [what, instance, className, keys] of [
    ['an editor gets Ctrl+V', 'mousepad', 'Mousepad', 'ctrl+v'],
    // Shift+Insert reads PRIMARY, which the entry is put on too.
    ['a terminal emulator gets Shift+Insert', 'xterm', 'XTerm', 'shift+insert'],
  ]) {
    test(`pasteIntoPrevious hides the window, focuses the window the user came from and pastes: ${what}`, async () => {
      const { target, targetId } = await comeFrom(instance, className);
      const text = `entry for ${instance} ${Date.now()}`;
      assert.deepEqual(await app.invoke('plugin:clipboard|write_text', { text }), { ok: true, value: null });
      // The Shift of Shift+Enter is still down when the page asks.
      await display.exec('xdotool', ['keydown', 'shift']);
      try {
        assert.deepEqual(await app.invoke('__shell', { group: 'Window', operation: 'pasteIntoPrevious' }), { ok: true, value: null });
      } finally {
        await display.exec('xdotool', ['keyup', 'shift']);
      }
      const line = await target.line((l) => l.includes('\t'), 'the paste in the target window');
      assert.equal(line, `${keys}\t${text}`);
      assert.equal(await visible(), false);
      assert.equal(await activeWindow(display), targetId);
      target.child.kill('SIGTERM');
    });
  }

  // Copies `text` back and asks for the paste, as Shift+Enter does.
  async function pasteBack(text) {
    assert.deepEqual(await app.invoke('plugin:clipboard|write_text', { text }), { ok: true, value: null });
    assert.deepEqual(await app.invoke('__shell', { group: 'Window', operation: 'pasteIntoPrevious' }), { ok: true, value: null });
    assert.equal(await visible(), false);
  }

  // Keys the paste would have sent arrive before a later key of the test's own: the first line a
  // window prints for a key then tells whether the paste reached it.
  async function firstKeyLine(tool, windowId, expected) {
    await display.exec('xdotool', ['windowactivate', '--sync', String(windowId)]);
    await waitFor(async () => (await activeWindow(display)) === windowId, { what: 'the window active' });
    await key('ctrl+v');
    await tool.line((l) => l.includes('\t'), 'the test\'s own Ctrl+V');
    return tool.lines.filter((l) => l.includes('\t'))[0] === expected;
  }

  test('an owner that takes the clipboard back at once gets no keys sent on its behalf', async () => {
    const { target, targetId } = await comeFrom('mousepad', 'Mousepad');
    const owner = startTool(display, path.join(buildDir, 'x11_owner'), ['retake', 'the owner\'s text']);
    tools.push(owner);
    try {
      await owner.line((l) => l === 'owned', 'the owner');
      const entry = `entry ${Date.now()}`;
      assert.deepEqual(await app.invoke('plugin:clipboard|write_text', { text: entry }), { ok: true, value: null });
      await owner.line((l) => l === 'retaken', 'the clipboard taken back');
      assert.deepEqual(await app.invoke('__shell', { group: 'Window', operation: 'pasteIntoPrevious' }), { ok: true, value: null });
      assert.ok(await firstKeyLine(target, targetId, 'ctrl+v\tthe owner\'s text'), target.lines.join('\n'));
      assert.equal(target.lines.filter((l) => l.includes('\t')).length, 1, target.lines.join('\n'));
    } finally {
      owner.child.kill('SIGTERM');
      target.child.kill('SIGTERM');
    }
  });

  test('while another program holds the keyboard the entry is only copied back', async () => {
    const { target, targetId } = await comeFrom('mousepad', 'Mousepad');
    const prompt = startTool(display, path.join(buildDir, 'x11_grab_key'), ['keyboard']);
    tools.push(prompt);
    const entry = `entry ${Date.now()}`;
    try {
      await prompt.line((l) => l === 'grabbed', 'the keyboard grab');
      await pasteBack(entry);
      assert.equal((await readClipboard(display)).toString(), entry);
      // The prompt sees the test's own key first: nothing was typed into it.
      await key('F5');
      await prompt.line((l) => l.startsWith('key '), 'the key in the prompt');
      assert.equal(prompt.lines.find((l) => l.startsWith('key ')), 'key F5');
    } finally {
      prompt.child.kill('SIGTERM');
      await waitFor(() => prompt.child.exitCode !== null || prompt.child.signalCode !== null, { what: 'the grab gone' });
    }
    assert.ok(await firstKeyLine(target, targetId, `ctrl+v\t${entry}`), target.lines.join('\n'));
    target.child.kill('SIGTERM');
  });

  test('the paste goes to the window the user was in last: came from A, went to B, back to Gleamboard', async () => {
    const a = await comeFrom('mousepad', 'Mousepad');
    const b = startTool(display, path.join(buildDir, 'x11_paste_target'), ['gedit', 'Gedit']);
    tools.push(b);
    const bId = Number((await b.line((l) => l.startsWith('ready'), 'window B')).split(' ')[1]);
    await display.exec('xdotool', ['windowactivate', String(bId)]);
    await waitFor(async () => (await activeWindow(display)) === bId, { what: 'B active' });
    // A user stays in B for a moment: the program's loop turns at least once meanwhile.
    await app.eval('return true');
    await display.exec('xdotool', ['windowactivate', String(xid)]);
    await waitFor(() => focused(display, xid), { what: 'Gleamboard active again' });
    const entry = `entry ${Date.now()}`;
    await pasteBack(entry);
    assert.equal(await b.line((l) => l.includes('\t'), 'the paste in B'), `ctrl+v\t${entry}`);
    assert.equal(await activeWindow(display), bId);
    assert.deepEqual(a.target.lines.filter((l) => l.includes('\t')), []);
    a.target.child.kill('SIGTERM');
    b.child.kill('SIGTERM');
  });

  test('a new window that got the X id of the window the user came from gets no paste', async () => {
    const { target, targetId } = await comeFrom('mousepad', 'Mousepad');
    target.child.kill('SIGTERM');
    await waitFor(() => target.child.exitCode !== null || target.child.signalCode !== null, { what: 'the window gone' });
    // The server hands a freed client slot, and with it the same window id, to the next
    // program of the same kind; not always the first one started.
    let heir;
    for (let i = 0; i < 8 && !heir; i++) {
      const next = startTool(display, path.join(buildDir, 'x11_paste_target'), ['mousepad', 'Mousepad', 'unfocused']);
      tools.push(next);
      const id = Number((await next.line((l) => l.startsWith('ready'), 'a new window')).split(' ')[1]);
      if (id === targetId) heir = next;
    }
    assert.ok(heir, 'no new window got the old id');
    assert.equal(await activeWindow(display), xid);
    const entry = `entry ${Date.now()}`;
    await pasteBack(entry);
    assert.ok(await firstKeyLine(heir, targetId, `ctrl+v\t${entry}`), heir.lines.join('\n'));
    assert.equal(heir.lines.filter((l) => l.includes('\t')).length, 1, heir.lines.join('\n'));
  });

  test('in a layout without v the paste still arrives, and the keymap change says nothing', async () => {
    const { target } = await comeFrom('mousepad', 'Mousepad');
    await display.exec('setxkbmap', ['ru']);
    try {
      const entry = `entry ${Date.now()}`;
      await pasteBack(entry);
      assert.equal(await target.line((l) => l.includes('\t'), 'the paste in the target window'), `ctrl+v\t${entry}`);
    } finally {
      await display.exec('setxkbmap', ['us']);
    }
    target.child.kill('SIGTERM');
    assert.doesNotMatch(app.stderr, /[Bb]inding|shortcut/, app.stderr);
  });

  test('Shift+Enter in the page types the selected entry into xterm running cat', async () => {
    const out = path.join(mkdtempSync(path.join(os.tmpdir(), 'gleam-xterm-')), 'typed');
    const term = startTool(display, 'xterm', ['-e', 'sh', '-c', `stty -icanon; exec cat > ${out}`]);
    tools.push(term);
    const termId = Number(await waitFor(async () => {
      const { stdout } = await display.exec('xdotool', ['search', '--pid', String(term.child.pid)]).catch(() => ({ stdout: '' }));
      return stdout.trim().split('\n').filter(Boolean).pop();
    }, { what: 'the xterm window' }));
    const entry = `typed by Gleamboard ${Date.now()}`;
    tools.push({ child: setClipboard(display, entry) });
    await waitFor(async () => (await app.eval(`return [...document.querySelectorAll('textarea')].map((t) => t.value)`)).includes(entry),
      { what: 'the entry captured' });
    if (await visible()) {
      await display.exec('xdotool', ['windowactivate', String(xid)]);
      await waitFor(() => focused(display, xid), { what: 'Gleamboard active' });
      await key(shortcut);
      await waitFor(async () => !(await visible()), { what: 'Gleamboard hidden' });
    }
    await display.exec('xdotool', ['windowactivate', String(termId)]);
    await waitFor(async () => (await activeWindow(display)) === termId, { what: 'xterm active' });
    await key(shortcut);
    await waitFor(async () => (await visible()) && (await focused(display, xid)), { what: 'Gleamboard up with the focus' });
    // A query typed earlier still filters the list: Escape clears it.
    if (await app.eval(`return document.querySelector('input') !== null`)) await key('Escape');
    await key('Home');
    await waitFor(() => app.eval(`return document.querySelector('.ring-4 textarea')?.value === ${JSON.stringify(entry)}`),
      { what: 'the entry selected' });
    await key('shift+Return');
    await waitFor(() => existsSync(out) && readFileSync(out, 'utf8') === entry, { what: 'the entry typed into xterm' });
    assert.equal(await activeWindow(display), termId);
    term.child.kill('SIGTERM');
  });

  test('with the window it came from gone, pasteIntoPrevious only hides the window', async () => {
    const { target } = await comeFrom('gedit', 'Gedit');
    target.child.kill('SIGTERM');
    await waitFor(async () => target.child.exitCode !== null || target.child.signalCode !== null, { what: 'the target gone' });
    assert.deepEqual(await app.invoke('__shell', { group: 'Window', operation: 'pasteIntoPrevious' }), { ok: true, value: null });
    assert.equal(await visible(), false);
    assert.equal(app.child.exitCode, null);
  });
});

describe('a shortcut another program holds', () => {
  let display;
  let app;
  let grab;
  before(async () => {
    display = await startDisplay({ windowManager: true });
    grab = startTool(display, path.join(buildDir, 'x11_grab_key'), ['v', 'control', 'alt']);
    await grab.line((l) => l === 'grabbed', 'the other program\'s grab');
    app = await startApp(display);
  });
  after(async () => {
    grab?.child.kill('SIGTERM');
    await app?.stop();
    await display?.stop();
  });

  test('is said once on standard error, and the program runs without it', async () => {
    await waitFor(() => app.stderr.includes('running without it'), { what: 'the notice on standard error' });
    const lines = app.stderr.split('\n').filter((l) => /shortcut|[Bb]inding/.test(l));
    assert.deepEqual(lines, ['gleamboard: the shortcut <Control><Alt>v is not available '
      + '(another program holds it, or the X server refused the key grab); running without it']);
    assert.equal(app.child.exitCode, null);
    assert.equal(await app.eval('return 6 * 7'), 42);
    // The key still goes to the program that holds it; the window stays as it was.
    await display.exec('xdotool', ['key', shortcut]);
    assert.equal((await app.window()).visible, true);
  });

  test('is taken up once its holder lets go, without another word', async () => {
    grab.child.kill('SIGTERM');
    await waitFor(() => grab.child.exitCode !== null || grab.child.signalCode !== null, { what: 'the holder gone' });
    // Until the program has it, the key reaches the focused window and does nothing.
    await waitFor(async () => {
      await display.exec('xdotool', ['key', shortcut]);
      return waitFor(async () => !(await app.window()).visible, { timeout: 1500, what: 'hidden' }).catch(() => false);
    }, { what: 'the shortcut taken up' });
    const lines = app.stderr.split('\n').filter((l) => /shortcut|[Bb]inding/.test(l));
    assert.equal(lines.length, 1, app.stderr);
  });
});

describe('in a Wayland session, the desktop portal', () => {
  let display;
  let portal;
  let app;
  before(async () => {
    display = await startDisplay({ windowManager: true });
    // Debian's Python, which has the GObject bindings, whatever else is first on the path.
    portal = startTool(display, '/usr/bin/python3', [path.join(import.meta.dirname, 'tools/fake_portal.py')]);
    await portal.line((l) => l === 'ready', 'the fake portal on the session bus');
    app = await startApp({ ...display, env: { ...display.env, WAYLAND_DISPLAY: 'wayland-gleam-test' } });
  });
  after(async () => {
    portal?.child.kill('SIGTERM');
    await app?.stop();
    await display?.stop();
  });

  const bound = async () => (await display.exec('gdbus', ['call', '--session', '--dest', 'org.freedesktop.portal.Desktop',
    '--object-path', '/org/freedesktop/portal/desktop', '--method', 'org.gleamboard.FakePortal.Bound'])).stdout;
  const press = () => display.exec('gdbus', ['call', '--session', '--dest', 'org.freedesktop.portal.Desktop',
    '--object-path', '/org/freedesktop/portal/desktop', '--method', 'org.gleamboard.FakePortal.Press', 'toggle_window']);

  test('is asked for the shortcut, and its activations show and hide the window', async () => {
    const asked = await waitFor(async () => { const b = await bound(); return b.includes('toggle_window') && b; }, { what: 'the shortcut bound' });
    assert.match(asked, /\('toggle_window', 'CTRL\+ALT\+v'\)/);
    const { xid } = await app.window();
    await waitFor(() => focused(display, xid), { what: 'the window active at start' });
    await press();
    await waitFor(async () => !(await app.window()).visible, { what: 'the window hidden by the portal shortcut' });
    await press();
    await waitFor(async () => (await app.window()).visible && (await focused(display, xid)), { what: 'the window back, focused' });
    // No X grab was taken: the key itself does nothing here.
    await display.exec('xdotool', ['key', shortcut]);
    assert.equal((await app.window()).visible, true);
    assert.equal(app.stderr.includes('shortcut'), false, app.stderr);
  });
});

describe('a screen lower than the window', () => {
  let display;
  let app;
  before(async () => {
    display = await startDisplay({ windowManager: true, screen: '1280x600x24' });
    app = await startApp(display);
  });
  after(async () => {
    await app?.stop();
    await display?.stop();
  });

  test('the window is fitted into the work area, and stays there when shown again', async () => {
    const { xid } = await app.window();
    const inside = async () => {
      const g = await windowGeometry(display, xid);
      return g.mapped && g.y >= 0 && g.y + g.height <= 600 && g.width === 600 && g;
    };
    const first = await waitFor(inside, { what: 'the window within the screen' });
    assert.equal(first.height, 600);
    await display.exec('xdotool', ['key', shortcut]);
    await waitFor(async () => !(await app.window()).visible, { what: 'hidden' });
    await display.exec('xdotool', ['key', shortcut]);
    const again = await waitFor(inside, { what: 'shown again within the screen' });
    assert.deepEqual([again.x, again.y, again.height], [first.x, first.y, first.height]);
  });
});
