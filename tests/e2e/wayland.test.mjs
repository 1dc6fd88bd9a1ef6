// The clipboard of a wlroots desktop (headless sway), watched and written through the
// data-control protocol while a native Wayland window has the keyboard focus: then nothing of
// what Wayland clients copy reaches X, and only the compositor's own protocol sees it.
import assert from 'node:assert/strict';
import { openSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { after, before, describe, test } from 'node:test';
import { buildDir, memory, resetPeak, startApp, waitFor } from './harness.mjs';
import { startSway, swayUnavailable } from './sway.mjs';

const unavailable = await swayUnavailable();
if (unavailable) console.log(`# skipped: sway cannot start here (${unavailable})`);

const MiB = 1024 * 1024;
const tooLarge = 'The text is larger than 64 MiB, the most that Gleamboard reads or writes at once.';

// The cards as the user sees them, oldest first.
const cards = `return [...document.querySelectorAll('textarea, img.paste-image')]
  .map((e) => e.tagName === 'TEXTAREA' ? { text: e.value } : { image: true })`;

describe('the clipboard of a Wayland desktop with data-control', { skip: unavailable ?? false }, () => {
  let session;
  let app;
  let scratch;

  before(async () => {
    session = await startSway();
    scratch = session.env.HOME;
    app = await startApp(session);
    // The program's window takes the focus as it opens; the user then works in a native app.
    await session.focusNativeWindow();
  });
  after(async () => {
    await app?.stop();
    await session?.stop();
  });

  // Copies as a native client does, and stays the owner until another takes over.
  function wlCopy(data, type) {
    const file = path.join(scratch, `copy-${Date.now()}-${Math.random()}`);
    writeFileSync(file, data);
    const args = ['--foreground'];
    if (type) args.push('--type', type);
    return session.spawn('wl-copy', args, { stdio: [openSync(file, 'r'), 'ignore', 'ignore'] });
  }

  const wlPasteArgs = async (args) => (await session.exec('wl-paste', ['--no-newline', ...args], { encoding: 'buffer', timeout: 20000 })).stdout;
  const wlPaste = (type) => wlPasteArgs(type ? ['--type', type] : []);

  const seen = () => app.eval(cards);

  test('three texts and a PNG copied in a native app become four cards, in order', async () => {
    const { stdout: png } = await session.exec('convert', ['-size', '7x5', 'xc:#3366cc', 'png:-'], { encoding: 'buffer' });
    const copies = [['first native text'], ['second native text, with ünïcödé'], ['third\nnative text'], [png, 'image/png']];
    for (const [index, [data, type]] of copies.entries()) {
      wlCopy(data, type);
      await waitFor(async () => (await seen()).length === index + 1, { what: `copy ${index + 1} captured` });
    }
    assert.deepEqual(await seen(), [...copies.slice(0, 3).map(([text]) => ({ text })), { image: true }]);
    const image = await app.invoke('plugin:clipboard|read_image');
    assert.ok(image.ok && image.value.length > 0, JSON.stringify(image).slice(0, 200));
    assert.equal((await session.focused()).app_id, 'org.freedesktop.weston.wayland-terminal', 'the native window kept the focus');
  });

  test('a copy-back is read by wl-paste byte for byte, text and image', async () => {
    const copyBack = (selector) => app.eval(`[...document.querySelectorAll('textarea, img.paste-image')].find(${selector})
      .parentElement.querySelector('button').click(); return true`);

    await copyBack(`(e) => e.value === 'second native text, with ünïcödé'`);
    await waitFor(async () => (await wlPaste()).toString('utf8') === 'second native text, with ünïcödé', { what: 'text copied back' });
    const types = (await session.exec('wl-paste', ['--list-types'])).stdout.split('\n');
    for (const type of ['text/plain;charset=utf-8', 'UTF8_STRING', 'text/plain', 'STRING']) assert.ok(types.includes(type), types.join(','));

    await copyBack(`(e) => e.tagName === 'IMG'`);
    // The entry's own PNG, as the page holds it.
    const entry = await waitFor(async () => {
      const answer = await app.invoke('plugin:clipboard|read_image');
      return answer.ok && answer.value;
    }, { what: 'the image entry read back' });
    const bytes = Buffer.from(entry, 'base64');
    await waitFor(async () => (await wlPaste('image/png')).equals(bytes), { what: 'image copied back' });
    assert.equal((await session.exec('wl-paste', ['--list-types'])).stdout.split('\n')[0], 'image/png');
  });

  test('an html copied beside its text is kept and given back with it', async () => {
    const text = path.join(scratch, 'rich-text');
    const html = path.join(scratch, 'rich-html');
    writeFileSync(text, 'rich on Wayland');
    writeFileSync(html, '<b>rich</b> on <i>Wayland</i>');
    const owner = session.spawn(path.join(buildDir, 'wl_owner'), [`text/plain;charset=utf-8=${text}`, `text/html=${html}`],
      { stdio: ['ignore', 'pipe', 'inherit'] });
    const sent = [];
    createInterface({ input: owner.stdout }).on('line', (line) => line.startsWith('sent ') && sent.push(line.slice(5)));
    await waitFor(async () => (await seen()).some((c) => c.text === 'rich on Wayland'), { what: 'the rich text captured' });
    await waitFor(() => sent.includes('text/html'), { what: 'the html read' });
    wlCopy('plain on Wayland');
    await waitFor(async () => (await seen()).some((c) => c.text === 'plain on Wayland'), { what: 'the next copy captured' });

    await app.eval(`[...document.querySelectorAll('textarea')].find((e) => e.value === 'rich on Wayland')
      .parentElement.querySelector('button').click(); return true`);
    await waitFor(async () => (await wlPaste()).toString('utf8') === 'rich on Wayland', { what: 'the text copied back' });
    const types = (await session.exec('wl-paste', ['--list-types'])).stdout.split('\n');
    assert.ok(types.includes('text/html') && types.includes('text/plain;charset=utf-8'), types.join(','));
    assert.equal((await wlPaste('text/html')).toString('utf8'), '<b>rich</b> on <i>Wayland</i>');
  });

  test('an offer marked secret by a password manager is never read or recorded', async () => {
    const secret = path.join(scratch, 'secret-text');
    const hint = path.join(scratch, 'secret-hint');
    writeFileSync(secret, 'hunter2');
    writeFileSync(hint, 'secret');
    const owner = session.spawn(path.join(buildDir, 'wl_owner'), [`text/plain;charset=utf-8=${secret}`, `x-kde-passwordManagerHint=${hint}`],
      { stdio: ['ignore', 'pipe', 'inherit'] });
    const requests = [];
    createInterface({ input: owner.stdout }).on('line', (line) => line.startsWith('request ') && requests.push(line.slice(8)));
    await waitFor(() => requests.includes('x-kde-passwordManagerHint'), { what: 'the hint read' });
    wlCopy('not a secret');
    const all = await waitFor(async () => {
      const now = await seen();
      return now.some((c) => c.text === 'not a secret') && now;
    }, { what: 'the next copy captured' });
    assert.ok(!all.some((c) => c.text === 'hunter2'), JSON.stringify(all));
    assert.deepEqual([...new Set(requests)], ['x-kde-passwordManagerHint']);
  });

  test('a cleared clipboard records nothing', async () => {
    const before = await seen();
    await session.exec('wl-copy', ['--clear']);
    await waitFor(async () => {
      const answer = await app.invoke('plugin:clipboard|read_text');
      return !answer.ok && answer;
    }, { what: 'no text once cleared' });
    wlCopy('copied after a clear');
    const now = await waitFor(async () => {
      const all = await seen();
      return all.some((c) => c.text === 'copied after a clear') && all;
    }, { what: 'the next copy captured' });
    assert.deepEqual(now, [...before, { text: 'copied after a clear' }]);
  });

  test('the primary selection is never watched', async () => {
    session.spawn('wl-copy', ['--foreground', '--primary', 'selected, never copied']);
    await waitFor(async () => (await wlPasteArgs(['--primary'])).toString() === 'selected, never copied', { what: 'the primary selection set' });
    wlCopy('copied after a selection');
    const all = await waitFor(async () => {
      const now = await seen();
      return now.some((c) => c.text === 'copied after a selection') && now;
    }, { what: 'the next copy captured' });
    assert.ok(!all.some((c) => c.text === 'selected, never copied'), JSON.stringify(all));
  });

  test('an owner that never answers, or names its text past the first 1,024 types, records nothing and holds nothing up', async () => {
    const text = path.join(scratch, 'late-text');
    writeFileSync(text, 'named too late');
    const cases = [
      { what: 'a silent owner', args: ['text/plain;charset=utf-8=-'] },
      { what: 'a text named after 1,100 other types', args: ['--junk', '1100', `text/plain;charset=utf-8=${text}`] },
    ];
    for (const c of cases) {
      const owner = session.spawn(path.join(buildDir, 'wl_owner'), c.args, { stdio: ['ignore', 'pipe', 'inherit'] });
      await new Promise((resolve) => createInterface({ input: owner.stdout }).on('line', (line) => line === 'owned' && resolve()));
      // A read of this owner is answered, within the read's 5 s, with nothing.
      await waitFor(async () => {
        const answer = await app.invoke('plugin:clipboard|read_text');
        return !answer.ok && answer;
      }, { what: `${c.what}: no text` });
      wlCopy(`after ${c.what}`);
      const all = await waitFor(async () => {
        const now = await seen();
        return now.some((card) => card.text === `after ${c.what}`) && now;
      }, { what: `${c.what}: the next copy captured` });
      assert.ok(!all.some((card) => card.text === 'named too late'), c.what);
    }
  });

  test('a 100 MiB text is refused in bounded memory, and the program runs on', async () => {
    const pid = app.child.pid;
    const base = resetPeak(pid);
    wlCopy(Buffer.alloc(100 * MiB, 'x'));
    await waitFor(async () => {
      const answer = await app.invoke('plugin:clipboard|read_text');
      return !answer.ok && answer.value === tooLarge;
    }, { what: 'the oversize text refused', timeout: 60000 });
    const peak = memory(pid).peak - base;
    assert.ok(peak < 64 + 16, `the peak rose by ${peak.toFixed(1)} MiB`);
    assert.equal(app.child.exitCode, null, 'the program ended');
    wlCopy('after the oversize text');
    await waitFor(async () => (await seen()).some((c) => c.text === 'after the oversize text'), { what: 'the next copy captured' });
  });
});
