// Shared pieces of the end-to-end tests: a private X display, the real program (test build) with
// its stdin/stdout channel, the X clipboard through xclip, and polling with generous deadlines.
import { spawn, execFile } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createInterface } from 'node:readline';
import { after, before } from 'node:test';
import { promisify } from 'node:util';
import os from 'node:os';
import path from 'node:path';

const execFileAsync = promisify(execFile);
// Every helper program gets a deadline, so a hung one shows as a failure rather than a hang.
const run = (cmd, args, options = {}) => execFileAsync(cmd, args, { timeout: 60000, ...options });
const root = path.resolve(import.meta.dirname, '../..');
export const buildDir = process.env.GLEAM_BUILD_DIR ?? path.join(root, 'build');
export const artifacts = path.join(root, 'tests/e2e/artifacts');

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls `probe` until it returns a truthy value; the deadline is generous because the machines
// are shared and noisy.
export async function waitFor(probe, { timeout = 30000, interval = 100, what = 'condition' } = {}) {
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await probe();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what} (last: ${last})`);
    await sleep(interval);
  }
}

// Several test runs may share the machine: start at a random number, and take a display only
// once our own Xvfb is the one answering on it.
function freeDisplay() {
  const start = 120 + Math.floor(Math.random() * 200);
  for (let i = 0; i < 280; i++) {
    const n = 120 + ((start - 120 + i) % 280);
    if (!existsSync(`/tmp/.X11-unix/X${n}`) && !existsSync(`/tmp/.X${n}-lock`)) return `:${n}`;
  }
  throw new Error('no free X display number');
}

async function startXvfb(children, screen) {
  for (let attempt = 0; ; attempt++) {
    const display = freeDisplay();
    // Only X here: a Wayland session the tests run from must not hand the program its clipboard.
    const env = { ...process.env, DISPLAY: display };
    delete env.WAYLAND_DISPLAY;
    const xvfb = spawn('Xvfb', [display, '-screen', '0', screen, '-nolisten', 'tcp'], { stdio: 'ignore' });
    const ended = new Promise((resolve) => xvfb.once('exit', () => resolve(true)));
    const up = await Promise.race([ended.then(() => false),
      waitFor(async () => (await run('xdpyinfo', [], { env, timeout: 5000 }), true), { what: 'Xvfb' })]);
    await sleep(200);
    if (up && xvfb.exitCode === null && xvfb.signalCode === null) {
      children.push(xvfb);
      return { display, env };
    }
    xvfb.kill('SIGTERM');
    if (attempt >= 4) throw new Error('Xvfb would not start');
  }
}

// One Xfce panel, 32 pixels high along the top edge, holding only its notification area, which
// hosts StatusNotifierItems (it brings the StatusNotifierWatcher) and XEmbed icons alike.
const panelConfig = `<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="plugin-ids" type="array"><value type="int" value="1"/></property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray">
      <property name="square-icons" type="bool" value="true"/>
    </property>
  </property>
</channel>
`;

const trayerArgs = ['--edge', 'top', '--align', 'right', '--widthtype', 'pixel', '--width', '120',
  '--heighttype', 'pixel', '--height', '40', '--transparent', 'false', '--tint', '0x404040', '--expand', 'false',
  '--SetDockType', 'false', '--SetPartialStrut', 'false'];

// Starts Xvfb (and optionally openbox, trayer and the Xfce panel) on a display of its own, with a
// private D-Bus session bus and private XDG folders, so nothing of the desktop the tests run
// from (its StatusNotifierWatcher, its settings) leaks in.
// `gtkSettings` is the text of a GTK 3 settings.ini for the programs on the display; `screen` is
// Xvfb's WIDTHxHEIGHTxDEPTH.
export async function startDisplay({ windowManager = false, tray = false, panel = false, gtkSettings, screen = '1280x1024x24' } = {}) {
  const children = [];
  const { display, env } = await startXvfb(children, screen);
  // No accessibility bus: it would outlive the private session bus.
  env.NO_AT_BRIDGE = '1';
  let panelChild;
  let trayChild;
  const home = mkdtempSync(path.join(os.tmpdir(), 'gleam-e2e-'));
  const xfconf = path.join(home, 'config/xfce4/xfconf/xfce-perchannel-xml');
  mkdirSync(xfconf, { recursive: true });
  writeFileSync(path.join(xfconf, 'xfce4-panel.xml'), panelConfig);
  if (gtkSettings) {
    mkdirSync(path.join(home, 'config/gtk-3.0'));
    writeFileSync(path.join(home, 'config/gtk-3.0/settings.ini'), gtkSettings);
  }
  Object.assign(env, { XDG_CONFIG_HOME: path.join(home, 'config'), XDG_CACHE_HOME: path.join(home, 'cache'),
    XDG_DATA_HOME: path.join(home, 'data') });
  const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { env, stdio: ['ignore', 'pipe', 'ignore'] });
  env.DBUS_SESSION_BUS_ADDRESS = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('no address from dbus-daemon')), 30000);
    createInterface({ input: bus.stdout }).once('line', (line) => (clearTimeout(timer), resolve(line)));
    bus.once('exit', () => (clearTimeout(timer), reject(new Error('dbus-daemon ended'))));
  });
  if (windowManager) {
    children.push(spawn('openbox', [], { env, stdio: 'ignore' }));
    await waitFor(async () => (await run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env })).stdout.includes('window id'), { what: 'openbox' });
  }
  const hasOwner = (name) => run('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
    '--method', 'org.freedesktop.DBus.NameHasOwner', name], { env }).then(({ stdout }) => stdout.includes('true'), () => false);
  const handle = {
    display,
    env,
    async exec(cmd, args, options = {}) {
      return run(cmd, args, { env, encoding: options.encoding ?? 'utf8', maxBuffer: 256 * 1024 * 1024, ...options });
    },
    async startTray() {
      trayChild = spawn('trayer', trayerArgs, { env, stdio: 'ignore' });
      await waitFor(() => run('xdotool', ['search', '--class', 'trayer'], { env }).then(() => true, () => false), { what: 'trayer' });
    },
    async stopTray() {
      trayChild?.kill('SIGTERM');
      await waitFor(() => run('xdotool', ['search', '--class', 'trayer'], { env }).then(() => false, () => true), { what: 'trayer gone' });
      trayChild = undefined;
    },
    // The panel is up once its notification area has put the watcher on the bus.
    async startPanel() {
      panelChild = spawn('xfce4-panel', [], { env, stdio: 'ignore' });
      await waitFor(() => hasOwner('org.kde.StatusNotifierWatcher'), { what: 'the panel\'s StatusNotifierWatcher' });
    },
    async stopPanel() {
      panelChild?.kill('SIGTERM');
      await waitFor(async () => !(await hasOwner('org.kde.StatusNotifierWatcher')), { what: 'the watcher gone' });
      panelChild = undefined;
    },
    async stopBus() {
      bus.kill('SIGTERM');
      await new Promise((resolve) => (bus.exitCode !== null || bus.signalCode !== null ? resolve() : bus.once('exit', resolve)));
    },
    async stop() {
      panelChild?.kill('SIGTERM');
      trayChild?.kill('SIGTERM');
      for (const child of children.reverse()) child.kill('SIGTERM');
      bus?.kill('SIGTERM');
      // The web process may still be writing its caches as it goes.
      try {
        rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
      } catch {
        // A leftover temporary folder does no harm.
      }
    },
  };
  if (tray) await handle.startTray();
  if (panel) await handle.startPanel();
  return handle;
}

// The test build of the program, driven over its stdin/stdout channel.
export async function startApp(display, { binary = 'gleamboard-test' } = {}) {
  const child = spawn(path.join(buildDir, binary), [], { env: display.env, stdio: ['pipe', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const pending = new Map();
  let nextId = 1;
  createInterface({ input: child.stdout }).on('line', (line) => {
    let message;
    try { message = JSON.parse(line); } catch { return; }
    const waiter = pending.get(message.id);
    if (!waiter) return;
    pending.delete(message.id);
    message.ok ? waiter.resolve(message.value) : waiter.reject(new Error(message.error));
  });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  // Every request gets an answer or fails after a generous deadline, so a hang shows as a failure.
  const request = (body, timeout = 60000) => new Promise((resolve, reject) => {
    const id = nextId++;
    const timer = setTimeout(() => {
      pending.delete(id);
      reject(new Error(`no answer to ${JSON.stringify(body).slice(0, 200)}`));
    }, timeout);
    pending.set(id, {
      resolve: (v) => { clearTimeout(timer); resolve(v); },
      reject: (e) => { clearTimeout(timer); reject(e); },
    });
    child.stdin.write(JSON.stringify({ id, ...body }) + '\n');
  });
  const app = {
    child,
    exited,
    get stderr() { return stderr; },
    // Runs `js` as the body of an async function in the page; resolves with its JSON result.
    request,
    eval: (js) => request({ op: 'eval', js }),
    window: () => request({ op: 'window' }),
    // Focuses the main window through the shell, as a tray click does.
    focus: () => request({ op: 'focus' }),
    // Sends one command over the page's bridge, as page script would, and resolves with
    // {ok, value}: the reply exactly as the page receives it.
    async invoke(cmd, args = {}) {
      return app.eval(`
        if (!window.__e2e) {
          const waiting = new Map();
          const previous = window.__gleamboardReceive;
          window.__e2e = { waiting, next: 1000000 };
          window.__gleamboardReceive = (m) => {
            if (m && 'reply' in m && waiting.has(m.reply)) {
              const done = waiting.get(m.reply);
              waiting.delete(m.reply);
              // A long text answer waits at a one-time address of the private origin, served a
              // piece at a time, each once and in order.
              if (typeof m.body === 'string') {
                (async () => {
                  const pieces = [];
                  for (let from = 0; from < m.size;) {
                    const r = await fetch(m.body + '?from=' + from);
                    if (!r.ok) throw new Error('status ' + r.status);
                    const piece = new Uint8Array(await r.arrayBuffer());
                    if (piece.length === 0) throw new Error('an empty piece at ' + from);
                    pieces.push(piece);
                    from += piece.length;
                  }
                  return new TextDecoder('utf-8', { ignoreBOM: true }).decode(await new Blob(pieces).arrayBuffer());
                })().then((value) => done({ ok: m.ok, value }), (e) => done({ ok: false, value: String(e) }));
                return;
              }
              done({ ok: m.ok, value: m.value });
              return;
            }
            return previous?.(m);
          };
        }
        const id = ++window.__e2e.next;
        return await new Promise((resolve) => {
          window.__e2e.waiting.set(id, resolve);
          window.webkit.messageHandlers.gleamboard.postMessage(
            JSON.stringify({ id, cmd: ${JSON.stringify(cmd)}, args: ${JSON.stringify(args)} }));
        });`);
    },
    // Sends each text through the real event bus, all at once, as the text watcher's emits go;
    // resolves once every emit is answered. Needs the reply channel `invoke` installs.
    emitTexts: (values) => app.eval(`
      await Promise.all(${JSON.stringify(values)}.map((value) => new Promise((resolve) => {
        const id = ++window.__e2e.next;
        window.__e2e.waiting.set(id, resolve);
        window.webkit.messageHandlers.gleamboard.postMessage(JSON.stringify({ id, cmd: '__shell', args: { group: 'Event', operation: 'emit', event: 'text_changed', payload: { value } } }));
      })));
      return true;`),
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
      await exited;
    },
  };
  // The page is up once the view has mounted into #app.
  await waitFor(() => app.eval(`return document.querySelector('#app')?.children.length > 0`), { what: 'page mounted' });
  return app;
}

// A display and the program for the tests of one describe block, started before them; after them
// every clipboard owner handed to `own` is killed and the program and display are stopped.
export function appForSuite() {
  const suite = { display: undefined, app: undefined, owners: [] };
  suite.own = (child) => (suite.owners.push(child), child);
  before(async () => {
    suite.display = await startDisplay();
    suite.app = await startApp(suite.display);
  });
  after(async () => {
    for (const owner of suite.owners) owner.kill('SIGKILL');
    await suite.app?.stop();
    await suite.display?.stop();
  });
  return suite;
}

// Peak and current resident memory of a process, in MiB.
export function memory(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const kib = (name) => Number(status.match(new RegExp(`${name}:\\s+(\\d+) kB`))[1]);
  return { peak: kib('VmHWM') / 1024, now: kib('VmRSS') / 1024 };
}

// Sets the process's peak back to its present size, so that what follows shows alone.
export function resetPeak(pid) {
  writeFileSync(`/proc/${pid}/clear_refs`, '5');
  return memory(pid).now;
}

// The web process serving the program whose process is `pid`, or null while it has none.
export async function webProcessOf(pid) {
  const { stdout } = await run('ps', ['-e', '-o', 'pid=,ppid=,comm=']);
  const rows = stdout.trim().split('\n').map((l) => l.trim().split(/\s+/));
  const family = new Set([String(pid)]);
  for (let grew = true; grew; ) {
    grew = false;
    for (const [p, parent] of rows) if (family.has(parent) && !family.has(p)) (family.add(p), (grew = true));
  }
  const web = rows.find(([p, , comm]) => family.has(p) && comm.startsWith('WebKitWebProces'));
  return web ? Number(web[0]) : null;
}

export async function windowGeometry(display, xid) {
  const { stdout } = await display.exec('xwininfo', ['-id', String(xid)]);
  const num = (label) => Number(stdout.match(new RegExp(`${label}:\\s+(-?\\d+)`))[1]);
  return { x: num('Absolute upper-left X'), y: num('Absolute upper-left Y'), width: num('Width'), height: num('Height'),
    mapped: /Map State: IsViewable/.test(stdout) };
}

// Puts a text (or bytes with a target) on the CLIPBOARD through xclip, which stays the owner
// until someone else takes the selection or it is killed.
export function setClipboard(display, data, target) {
  const args = ['-selection', 'clipboard', '-quiet', '-i'];
  if (target) args.push('-t', target);
  const child = spawn('xclip', args, { env: display.env, stdio: ['pipe', 'ignore', 'ignore'] });
  child.stdin.end(data);
  return child;
}

export async function readClipboard(display, target) {
  const args = ['-selection', 'clipboard', '-o'];
  if (target) args.push('-t', target);
  const { stdout } = await display.exec('xclip', args, { encoding: 'buffer', timeout: 10000 });
  return stdout;
}

export function ensureArtifacts() {
  mkdirSync(artifacts, { recursive: true });
  return artifacts;
}
