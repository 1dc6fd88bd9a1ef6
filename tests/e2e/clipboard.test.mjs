// The real program and the real CLIPBOARD selection: what xclip puts there shows up in the
// history once, and what the page writes is what other programs read back.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { describe, test } from 'node:test';
import { readClipboard, setClipboard, waitFor, appForSuite } from './harness.mjs';

const history = `return {
  texts: [...document.querySelectorAll('textarea')].map((t) => t.value),
  images: [...document.querySelectorAll('img.paste-image')].map((i) => i.getAttribute('src')),
}`;

describe('clipboard', () => {
  const suite = appForSuite();
  const { own } = suite;

  async function png(width, height, colour) {
    const { stdout } = await suite.display.exec('convert', ['-size', `${width}x${height}`, `xc:${colour}`, 'png:-'], { encoding: 'buffer' });
    return stdout;
  }
  // Raw 8-bit RGBA pixels of a PNG, for comparing images by their pixels alone.
  function rgba(pngBytes) {
    return new Promise((resolve, reject) => {
      const child = spawn('convert', ['png:-', '-depth', '8', 'rgba:-'], { stdio: ['pipe', 'pipe', 'inherit'] });
      const chunks = [];
      child.stdout.on('data', (c) => chunks.push(c));
      child.on('error', reject);
      child.on('close', (code) => (code === 0 ? resolve(Buffer.concat(chunks)) : reject(new Error(`convert exited ${code}`))));
      child.stdin.end(pngBytes);
    });
  }

  test('texts and images from another program each appear once', async () => {
    own(setClipboard(suite.display, 'first <b>text</b>\tend'));
    await waitFor(async () => (await suite.app.eval(history)).texts.length === 1, { what: 'first text captured' });

    own(setClipboard(suite.display, await png(12, 7, '#336699'), 'image/png'));
    await waitFor(async () => (await suite.app.eval(history)).images.length === 1, { what: 'image captured' });

    // The same text again, then a new one: the repeat must not be captured in between.
    own(setClipboard(suite.display, 'first <b>text</b>\tend'));
    await waitFor(async () => (await suite.app.eval(`return document.querySelectorAll('textarea').length`)) >= 1);
    own(setClipboard(suite.display, 'second'));
    const seen = await waitFor(async () => {
      const h = await suite.app.eval(history);
      return h.texts.includes('second') && h;
    }, { what: 'second text captured' });
    assert.deepEqual(seen.texts, ['first <b>text</b>\tend', 'second']);
    assert.equal(seen.images.length, 1);
    assert.match(seen.images[0], /^data:image\/png;base64,[A-Za-z0-9+/]+$/);
  });

  test('write_text and write_image leave exactly that content on the clipboard', async () => {
    const text = 'written by the page: ünïcödé ✓';
    const wrote = await suite.app.invoke('plugin:clipboard|write_text', { text });
    assert.deepEqual(wrote, { ok: true, value: null });
    await waitFor(async () => (await readClipboard(suite.display)).toString('utf8') === text, { what: 'text on the clipboard' });

    const source = await png(9, 5, '#ff8800');
    const base64Image = source.toString('base64').replace(/=+$/, '');
    assert.equal((await suite.app.invoke('plugin:clipboard|write_image', { base64Image })).ok, true);
    const served = await waitFor(async () => {
      const bytes = await readClipboard(suite.display, 'image/png');
      return bytes.subarray(1, 4).toString() === 'PNG' && bytes;
    }, { what: 'image on the clipboard' });
    assert.deepEqual(await rgba(served), await rgba(source));

    const refused = await suite.app.invoke('plugin:clipboard|write_image', { base64Image: 'not base64!' });
    assert.deepEqual(refused, { ok: false, value: 'Invalid byte 32, offset 3.' });
    // A refused write leaves the clipboard as it was.
    assert.deepEqual(await rgba(await readClipboard(suite.display, 'image/png')), await rgba(source));
  });

  test("an image's copy button puts back the very PNG bytes it was captured as", async () => {
    own(setClipboard(suite.display, await png(6, 4, '#20a040'), 'image/png'));
    const entry = await waitFor(async () => (await suite.app.eval(history)).images.at(-1), { what: 'image captured' });
    own(setClipboard(suite.display, 'something else since'));
    await waitFor(async () => (await suite.app.eval(history)).texts.includes('something else since'), { what: 'text captured' });

    await suite.app.eval(`document.querySelector('img.paste-image[src="${entry}"]').parentElement.querySelector('button').click(); return true`);
    const captured = Buffer.from(entry.slice('data:image/png;base64,'.length), 'base64');
    await waitFor(async () => (await readClipboard(suite.display, 'image/png').catch(() => Buffer.alloc(0))).equals(captured),
      { what: 'the captured PNG on the clipboard' });
    await waitFor(() => suite.app.eval(`return document.querySelector('[role=alert]')?.textContent`), { what: 'notice banner' });
  });

  test('a frozen clipboard owner does not freeze the window', async () => {
    const owner = own(setClipboard(suite.display, 'frozen owner'));
    await waitFor(async () => (await suite.app.eval(history)).texts.includes('frozen owner'), { what: 'owner text captured' });
    const frozen = own(setClipboard(suite.display, 'never read'));
    await waitFor(async () => (await suite.display.exec('xclip', ['-selection', 'clipboard', '-o'], { timeout: 5000 })).stdout === 'never read');
    frozen.kill('SIGSTOP');
    try {
      // The watchers are now stuck waiting on the owner; the page and the shell still answer.
      for (let i = 0; i < 5; i++) {
        const reply = await suite.app.invoke('greet', { name: 'still here' });
        assert.equal(reply.ok, true);
        await new Promise((r) => setTimeout(r, 300));
      }
      assert.equal((await suite.app.window()).visible, true);
    } finally {
      frozen.kill('SIGCONT');
      owner.kill('SIGKILL');
    }
  });
});
