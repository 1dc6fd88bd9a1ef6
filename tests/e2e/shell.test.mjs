// The real program under Xvfb: its window, its page on the private origin, the close veto, the
// command bridge and the event bus.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import path from 'node:path';
import { buildDir, startApp, startDisplay, waitFor, windowGeometry } from './harness.mjs';

describe('shell', () => {
  let display;
  let app;
  before(async () => {
    display = await startDisplay();
    app = await startApp(display);
  });
  after(async () => {
    await app?.stop();
    await display?.stop();
  });

  test('the main window is 600x800, titled, fixed in size and centred', async () => {
    const info = await app.window();
    assert.equal(info.title, 'Gleamboard');
    assert.equal(info.resizable, false);
    const geometry = await waitFor(async () => {
      const g = await windowGeometry(display, info.xid);
      return g.mapped && g.width === 600 && g.height === 800 && g;
    }, { what: 'a mapped 600x800 window' });
    assert.deepEqual([geometry.x, geometry.y], [(1280 - 600) / 2, (1024 - 800) / 2]);
    const { stdout } = await display.exec('xprop', ['-id', String(info.xid), 'WM_NORMAL_HINTS', 'WM_NAME']);
    assert.match(stdout, /program specified minimum size: 600 by 800/);
    assert.match(stdout, /program specified maximum size: 600 by 800/);
    assert.match(stdout, /WM_NAME\(\w+\) = "Gleamboard"/);
    const inner = await app.eval('return [innerWidth, innerHeight]');
    assert.deepEqual(inner, [600, 800]);
  });

  test('the page comes from the private origin, quietly', async () => {
    const page = await app.eval(`return { href: location.href, title: document.title, secure: isSecureContext,
      scripts: [...document.scripts].map((s) => s.src), styles: getComputedStyle(document.body).backgroundImage }`);
    assert.equal(page.href, 'gleam://localhost/');
    assert.equal(page.title, 'BoardGleam');
    assert.equal(page.secure, true);
    assert.match(page.scripts[0], /^gleam:\/\/localhost\/assets\/index-[\w-]+\.js$/);
    assert.match(page.styles, /linear-gradient/);
    assert.doesNotMatch(app.stderr, /Asset `/);
  });

  test('greet and the rejection texts reach the page byte for byte', async () => {
    const cases = [
      ['greet', { name: 'Ada' }, true, /^Hello, Ada! .+!$/],
      ['greet', {}, false, 'invalid args `name` for command `greet`: command greet missing required key name'],
      ['greet', { name: 5 }, false, 'invalid args `name` for command `greet`: invalid type: integer `5`, expected a borrowed string'],
      ['hello', {}, false, 'command hello not found'],
      ['__shell', { group: 'Window', operation: 'center' }, false, /^'window > center' not in the allowlist \(.+\)$/],
      ['__shell', { group: 'Fs', operation: 'readFile' }, false, 'The `Fs` module is not enabled. You must enable one of its APIs in the allowlist.'],
      ['__shell', { group: 'Shell', operation: 'open', path: 'ftp://example.com' }, false, 'Scoped command argument at position 0 was found, but failed regex validation ^https?://'],
      ['__shell', { group: 'App', operation: 'getAppName' }, true, 'gleamboard'],
      ['__shell', { group: 'App', operation: 'getAppVersion' }, true, '1.0.0'],
      ['__shell', { group: 'Window', operation: 'isResizable' }, true, false],
    ];
    for (const [cmd, args, ok, expected] of cases) {
      const reply = await app.invoke(cmd, args);
      assert.equal(reply.ok, ok, `${cmd} ${JSON.stringify(args)}: ${JSON.stringify(reply)}`);
      if (expected instanceof RegExp) assert.match(reply.value, expected);
      else assert.deepEqual(reply.value, expected);
    }
  });

  test('an event the page emits comes back to its own listener', async () => {
    const received = await app.eval(`
      const handler = 424242;
      const got = new Promise((resolve) => {
        const previous = window.__gleamboardReceive;
        window.__gleamboardReceive = (m) => {
          if (m && m.event === handler) { window.__gleamboardReceive = previous; resolve(m.data); return; }
          return previous?.(m);
        };
      });
      const send = (id, args) => window.webkit.messageHandlers.gleamboard.postMessage(
        JSON.stringify({ id, cmd: '__shell', args: { group: 'Event', ...args } }));
      send(2000001, { operation: 'listen', event: 'e2e_ping', handler });
      await new Promise((r) => setTimeout(r, 200));
      send(2000002, { operation: 'emit', event: 'e2e_ping', payload: { value: 'x\\ny' } });
      return await got;`);
    assert.equal(received.event, 'e2e_ping');
    assert.deepEqual(received.payload, { value: 'x\ny' });
    assert.equal(received.windowLabel, 'main');
  });

  test('a call posted as an object of the wrong shape gets one rejection saying what is wrong', async () => {
    const write = (id) => JSON.stringify({ id, cmd: 'plugin:clipboard|write_text', args: {} });
    const answers = await app.eval(`
      const got = {};
      const previous = window.__gleamboardReceive;
      window.__gleamboardReceive = (m) => {
        if (m && typeof m.reply === 'number' && m.reply >= 3000000) { (got[m.reply] ??= []).push(m); return; }
        return previous?.(m);
      };
      const post = (m) => window.webkit.messageHandlers.gleamboard.postMessage(m);
      post({ call: ${JSON.stringify(write(3000001))}, strings: 'text' });
      post({ call: ${JSON.stringify(write(3000002))}, strings: 5 });
      post({ call: ${JSON.stringify(write(3000003))}, strings: null });
      post({ call: ${JSON.stringify(write(3000004))} });
      post({ call: { id: 3000005, cmd: 'greet', args: {} }, strings: {} });
      post({ call: ${JSON.stringify(write(3000006))}, strings: { text: 'a\\ud800b' } });
      post({ call: ${JSON.stringify(write(3000007))}, strings: { text: 7 } });
      post({ call: 3000008, strings: {} });
      post({ call: ${JSON.stringify(write(3000010))}, strings: { ['te\\ud800xt']: 'a' } });
      // A Proxy is read through its properties, as a plain object would be, wherever it stands.
      post(new Proxy({ id: 3000011, cmd: 'greet', args: { name: 'proxy' } }, {}));
      post(new Proxy({ call: ${JSON.stringify(write(3000012))}, strings: 5 }, {}));
      post({ call: JSON.stringify({ id: 3000013, cmd: 'greet', args: {} }), strings: new Proxy({ name: 'inner proxy' }, {}) });
      // Messages are answered in turn: once the last one is, every one before it has been.
      post({ call: JSON.stringify({ id: 3000009, cmd: 'greet', args: {} }), strings: { name: 'beside' } });
      for (let i = 0; i < 600 && !got[3000009]; i++) await new Promise((r) => setTimeout(r, 50));
      window.__gleamboardReceive = previous;
      return got;`);
    const rejection = (id) => answers[id]?.length === 1 && answers[id][0].ok === false ? answers[id][0].value : answers[id];
    assert.equal(rejection(3000001), 'invalid message: `strings`: invalid type: string, expected an object');
    assert.equal(rejection(3000002), 'invalid message: `strings`: invalid type: number, expected an object');
    assert.equal(rejection(3000003), 'invalid message: `strings`: invalid type: null, expected an object');
    assert.equal(rejection(3000004), 'invalid message: missing field `strings`');
    assert.equal(rejection(3000005), 'invalid message: `call`: invalid type: map, expected a string');
    assert.equal(rejection(3000006), 'invalid message: `strings.text`: a string holds an unpaired UTF-16 surrogate');
    assert.equal(rejection(3000007), 'invalid message: `strings.text`: invalid type: number, expected a string');
    assert.equal(answers[3000008], undefined);
    assert.equal(rejection(3000010), 'invalid message: `strings`: a name holds an unpaired UTF-16 surrogate');
    assert.deepEqual(answers[3000011], [{ reply: 3000011, ok: true, value: "Hello, proxy! You've been greeted from the native side!" }]);
    assert.equal(rejection(3000012), 'invalid message: `strings`: invalid type: number, expected an object');
    assert.deepEqual(answers[3000013], [{ reply: 3000013, ok: true, value: "Hello, inner proxy! You've been greeted from the native side!" }]);
    assert.deepEqual(answers[3000009], [{ reply: 3000009, ok: true, value: "Hello, beside! You've been greeted from the native side!" }]);
  });

  test('under /.bridge/ only the next piece of a waiting body is served, each once; the rest is 404 in silence', async () => {
    const stderrBefore = app.stderr.length;
    const name = 'n'.repeat(1536 * 1024);
    const seen = await app.eval(`
      const previous = window.__gleamboardReceive;
      const reply = new Promise((resolve) => {
        window.__gleamboardReceive = (m) => {
          if (m && m.reply === 3100001) { window.__gleamboardReceive = previous; resolve(m); return; }
          return previous?.(m);
        };
      });
      window.webkit.messageHandlers.gleamboard.postMessage(JSON.stringify({ id: 3100001, cmd: 'greet', args: { name: 'n'.repeat(${name.length}) } }));
      const m = await reply;
      const get = async (path) => {
        const r = await fetch(path);
        return [path.replace(m.body, 'BODY'), r.status, (await r.arrayBuffer()).byteLength];
      };
      const out = [];
      for (const path of ['/.bridge/', '/.bridge', '/.bridge/0123456789abcdef0123456789abcdef?from=0', '/%2Ebridge/x?from=0',
          m.body, m.body + '?from=1', m.body + '?from=-1', m.body + '?from=abc', m.body + '?from=0x10', m.body + '?from=18446744073709551615',
          m.body + '?from=0', m.body + '?from=0', m.body + '?from=1048576', m.body + '?from=0'])
        out.push(await get(path));
      return { size: m.size, body: m.body, out };`);
    const greeting = `Hello, ${name}! You've been greeted from the native side!`;
    assert.equal(seen.size, greeting.length);
    assert.match(seen.body, /^\/\.bridge\/[0-9a-f]{32}$/);
    assert.deepEqual(seen.out, [
      ['/.bridge/', 404, 0], ['/.bridge', 404, 0], ['/.bridge/0123456789abcdef0123456789abcdef?from=0', 404, 0], ['/%2Ebridge/x?from=0', 404, 0],
      ['BODY', 404, 0], ['BODY?from=1', 404, 0], ['BODY?from=-1', 404, 0], ['BODY?from=abc', 404, 0], ['BODY?from=0x10', 404, 0],
      ['BODY?from=18446744073709551615', 404, 0],
      ['BODY?from=0', 200, 1048576], ['BODY?from=0', 404, 0], ['BODY?from=1048576', 200, greeting.length - 1048576], ['BODY?from=0', 404, 0],
    ]);
    assert.equal(app.stderr.slice(stderrBefore), '');
  });

  test('the page cannot be navigated away', async () => {
    await app.eval(`location.href = 'https://example.com/'; window.open('https://example.com/'); return true`);
    // Give a refused navigation time to show if it were not refused.
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(await app.eval('return location.href'), 'gleam://localhost/');
  });

  test('closing the window hides it and the program goes on, every time', async () => {
    const { xid } = await app.window();
    const close = path.join(buildDir, 'x11_close');
    for (let i = 0; i < 2; i++) {
      await display.exec(close, [String(xid)]);
      await waitFor(async () => !(await app.window()).visible, { what: 'window hidden' });
      assert.equal(app.child.exitCode, null);
      // The page keeps running while hidden.
      assert.equal(await app.eval('return 1 + 1'), 2);
      // Bring it back the way the tray does.
      await app.focus();
      await waitFor(async () => (await app.window()).visible, { what: 'window shown again' });
    }
  });
});

describe('the X server going away', () => {
  test('ends the program with one line on standard error saying why', async () => {
    const display = await startDisplay();
    const app = await startApp(display);
    try {
      await display.stop();
      const { code } = await app.exited;
      assert.equal(code, 1);
      const lines = app.stderr.split('\n').filter((l) => /X server|display/i.test(l));
      assert.equal(lines.length, 1, app.stderr);
      assert.match(lines[0], /^gleamboard: lost the connection to the X server :\d+/);
    } finally {
      await app.stop();
    }
  });
});
