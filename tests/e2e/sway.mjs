// A headless sway session for the end-to-end tests: a Wayland compositor with XWayland, a
// virtual keyboard on its seat, and the program's window on XWayland beside native clients.
// sway refuses to run as root, so under root it runs as an unprivileged user with a runtime folder
// of its own; root's clients reach its Wayland socket by path and its X display through xhost.
import { spawn, execFile } from 'node:child_process';
import { chmodSync, chownSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createInterface } from 'node:readline';
import { promisify } from 'node:util';
import os from 'node:os';
import path from 'node:path';
import { waitFor } from './harness.mjs';

const execFileAsync = promisify(execFile);
const run = (cmd, args, options = {}) => execFileAsync(cmd, args, { timeout: 60000, ...options });
const user = 65534;
const terminal = 'org.freedesktop.weston.wayland-terminal';

// Why sway cannot run on this machine, or null when it can.
export async function swayUnavailable() {
  for (const tool of ['sway', 'Xwayland', 'setpriv', 'xhost', 'wl-copy', 'wl-paste', 'weston-terminal', 'wtype']) {
    try {
      await run('sh', ['-c', `command -v ${tool}`]);
    } catch {
      return `${tool} is not installed`;
    }
  }
  return null;
}

// Starts sway and resolves with a handle shaped like harness.mjs's display: `env` for the
// program (its X display is XWayland's), `exec` for X and Wayland tools alike.
export async function startSway() {
  const home = mkdtempSync(path.join(os.tmpdir(), 'gleam-sway-'));
  chmodSync(home, 0o755);
  const runtime = path.join(home, 'runtime');
  mkdirSync(runtime, { mode: 0o700 });
  // sway refuses root; any other user runs it as itself.
  const root = process.getuid() === 0;
  if (root) chownSync(runtime, user, user);
  const config = path.join(home, 'config');
  writeFileSync(config, 'xwayland force\noutput HEADLESS-1 resolution 1280x800\n');
  chmodSync(config, 0o644);

  const children = [];
  const swayEnv = { PATH: process.env.PATH, HOME: home, XDG_RUNTIME_DIR: runtime, WLR_BACKENDS: 'headless',
    WLR_RENDERER: 'pixman', WLR_LIBINPUT_NO_DEVICES: '1' };
  let log = '';
  const command = root ? ['setpriv', [`--reuid=${user}`, `--regid=${user}`, '--clear-groups', 'sway', '-c', config]] : ['sway', ['-c', config]];
  const sway = spawn(...command, { env: swayEnv, stdio: ['ignore', 'ignore', 'pipe'] });
  sway.stderr.on('data', (d) => { log = (log + d).slice(-20000); });
  children.push(sway);
  const stop = async () => {
    for (const child of children.reverse()) child.kill('SIGTERM');
    await new Promise((resolve) => (sway.exitCode !== null || sway.signalCode !== null ? resolve() : sway.once('exit', resolve)));
    try {
      rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    } catch {
      // A leftover temporary folder does no harm.
    }
  };
  try {
    const names = () => (existsSync(runtime) ? readdirSync(runtime) : []);
    await waitFor(() => {
      if (sway.exitCode !== null) throw new Error(`sway ended: ${log}`);
      return names().some((n) => n.startsWith('sway-ipc.')) && names().some((n) => /^wayland-\d+$/.test(n));
    }, { what: 'sway\'s sockets' });
    const swaysock = path.join(runtime, names().find((n) => n.startsWith('sway-ipc.')));
    const wayland = path.join(runtime, names().find((n) => /^wayland-\d+$/.test(n)));
    const swaymsg = (...args) => run('swaymsg', ['-s', swaysock, ...args]);
    // What sway runs gets its X display; as sway's user, it lets root's clients in.
    const marker = path.join(runtime, 'display');
    await swaymsg('exec', `${root ? 'xhost +SI:localuser:root >/dev/null && ' : ''}echo "$DISPLAY" > ${marker}`);
    const display = await waitFor(() => existsSync(marker) && readFileSync(marker, 'utf8').trim(), { what: 'XWayland\'s display' });

    const env = { PATH: process.env.PATH, HOME: home, DISPLAY: display, WAYLAND_DISPLAY: wayland, NO_AT_BRIDGE: '1',
      XDG_CONFIG_HOME: path.join(home, 'xdg-config'), XDG_CACHE_HOME: path.join(home, 'cache'), XDG_DATA_HOME: path.join(home, 'data'),
      XDG_RUNTIME_DIR: path.join(home, 'root-runtime') };
    mkdirSync(env.XDG_RUNTIME_DIR, { mode: 0o700 });
    await waitFor(async () => (await run('xdpyinfo', [], { env, timeout: 5000 }), true), { what: 'XWayland' });
    const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { env, stdio: ['ignore', 'pipe', 'ignore'] });
    children.push(bus);
    env.DBUS_SESSION_BUS_ADDRESS = await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('no address from dbus-daemon')), 30000);
      createInterface({ input: bus.stdout }).once('line', (line) => (clearTimeout(timer), resolve(line)));
      bus.once('exit', () => (clearTimeout(timer), reject(new Error('dbus-daemon ended'))));
    });
    // A keyboard on the seat, so that windows take the keyboard focus.
    children.push(spawn('wtype', ['-s', '3600000'], { env, stdio: 'ignore' }));

    const tree = async () => JSON.parse((await swaymsg('-t', 'get_tree', '-r')).stdout);
    const focused = async () => {
      const find = (node) => (node.focused ? node : [...(node.nodes ?? []), ...(node.floating_nodes ?? [])].map(find).find(Boolean));
      return find(await tree());
    };
    return {
      display,
      env,
      wayland,
      swaymsg,
      focused,
      get log() { return log; },
      async exec(cmd, args, options = {}) {
        return run(cmd, args, { env, encoding: options.encoding ?? 'utf8', maxBuffer: 256 * 1024 * 1024, ...options });
      },
      // Starts a client of the session; it ends with the session.
      spawn(cmd, args, options = {}) {
        const child = spawn(cmd, args, { env, stdio: 'ignore', ...options });
        children.push(child);
        return child;
      },
      // A native Wayland window with the keyboard focus, as when the user copies in a Wayland app.
      async focusNativeWindow() {
        if (!(await tree().then((t) => JSON.stringify(t).includes(`"app_id":"${terminal}"`))))
          this.spawn('weston-terminal', [], { env: { ...env, SHELL: '/bin/sh' } });
        await waitFor(async () => {
          await swaymsg(`[app_id="${terminal}"] focus`).catch(() => {});
          return (await focused())?.app_id === terminal;
        }, { what: 'weston-terminal focused' });
      },
      stop,
    };
  } catch (error) {
    await stop();
    throw error;
  }
}
