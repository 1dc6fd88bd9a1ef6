// The program on the desktops people run: windows passing over it, with and without a
// compositing manager, and Wayland sessions.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { artifacts, buildDir, ensureArtifacts, startApp, startDisplay, waitFor, windowGeometry } from './harness.mjs';

// The window's area as it is on screen (the root window holds what the compositor drew, too).
async function shot(display, g) {
  const { stdout } = await display.exec('import', ['-window', 'root', '-crop', `${g.width}x${g.height}+${g.x}+${g.y}`,
    '+repage', 'png:-'], { encoding: 'buffer' });
  return stdout;
}

// How many pixels differ between two PNG images; both are kept under a name for a failure's
// inspection.
async function differingPixels(display, a, b, name) {
  const fa = path.join(artifacts, `${name}-before.png`);
  const fb = path.join(artifacts, `${name}-after.png`);
  writeFileSync(fa, a);
  writeFileSync(fb, b);
  const result = await display.exec('compare', ['-metric', 'AE', fa, fb, 'null:']).catch((error) => error);
  return Number.parseFloat(result.stderr);
}

// The page's gradient starts with indigo at its left edge, down to the window's bottom; before
// the first frame, or where a frame left the window unpainted, it is grey or white.
async function pageDrawn(display, file) {
  const { stdout } = await display.exec('convert', [file, '-format', '%[fx:int(255*p{4,700}.r)] %[fx:int(255*p{4,700}.b)]', 'info:']);
  const [r, b] = stdout.trim().split(' ').map(Number);
  return r < 140 && b > 200;
}

describe('desktop', () => {
  // One display for every case: displays started back to back can race with the last one's exit.
  let display;
  before(async () => {
    ensureArtifacts();
    display = await startDisplay({ windowManager: true });
  });
  after(async () => {
    await display?.stop();
  });

  for (const compositor of [false, true]) {
    test(`a window shown over the page and closed leaves the page as it was (${compositor ? 'with' : 'without'} a compositor)`, async () => {
      const children = [];
      let app;
      try {
        if (compositor) {
          children.push(spawn('xcompmgr', [], { env: display.env, stdio: 'ignore' }));
          await waitFor(() => display.exec(path.join(buildDir, 'x11_selection_owner'), ['_NET_WM_CM_S0']).then(() => true, () => false),
            { what: 'xcompmgr managing the screen' });
        }
        app = await startApp(display);
        const { xid, acceleration } = await app.window();
        // A compositor keeps WebKit's own choice; without one the page is drawn unaccelerated.
        if (compositor) assert.notEqual(acceleration, 'never');
        else assert.equal(acceleration, 'never');
        const g = await waitFor(async () => {
          const w = await windowGeometry(display, xid);
          return w.mapped && w.width === 600 && w.height === 800 && w;
        }, { what: 'a mapped 600x800 window' });

        // The page is drawn and still: two shots in a row agree.
        const name = `repaint-${compositor ? 'composited' : 'plain'}`;
        let reference = await shot(display, g);
        await waitFor(async () => {
          const next = await shot(display, g);
          const still = (await differingPixels(display, reference, next, name)) === 0;
          reference = next;
          return still && (await pageDrawn(display, path.join(artifacts, `${name}-after.png`)));
        }, { what: 'the page drawn and still', interval: 500 });

        const clock = spawn('xclock', ['-geometry', `300x300+${g.x + 150}+${g.y + 250}`], { env: display.env, stdio: 'ignore' });
        children.push(clock);
        await waitFor(async () => (await differingPixels(display, reference, await shot(display, g), name)) > 10000,
          { what: 'xclock over the window' });
        const gone = new Promise((resolve) => clock.on('exit', resolve));
        clock.kill('SIGTERM');
        await gone;

        let last;
        try {
          await waitFor(async () => (last = await differingPixels(display, reference, await shot(display, g), name)) === 0,
            { what: 'the uncovered part repainted', timeout: 10000 });
        } catch {
          assert.fail(`${last} pixels still differ after the window went away`);
        }
      } finally {
        await app?.stop();
        for (const child of children) {
          const gone = new Promise((resolve) => (child.exitCode === null && child.signalCode === null ? child.on('exit', resolve) : resolve()));
          child.kill('SIGKILL');
          await gone;
        }
      }
    });
  }

  test('in a Wayland session the program still comes up on the X display', async () => {
    let app;
    try {
      // No Wayland compositor answers there: a program that followed the environment could not start.
      const env = { ...display.env, WAYLAND_DISPLAY: 'wayland-gleamboard-test', GDK_BACKEND: 'wayland', XDG_SESSION_TYPE: 'wayland' };
      app = await startApp({ ...display, env });
      const { xid } = await app.window();
      assert.ok(xid, 'an X window');
      await waitFor(async () => (await windowGeometry(display, xid)).mapped, { what: 'the window mapped on the X display' });
      assert.equal(await app.eval('return location.href'), 'gleam://localhost/');
    } finally {
      await app?.stop();
    }
  });
});
