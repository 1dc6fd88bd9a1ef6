// Renders the real program under Xvfb with a few sample entries, copied through the real X
// clipboard, and writes its window to docs/screenshot.png (the README's picture).
//   node scripts/screenshot.mjs [build-dir]     (or: make screenshot)
import { copyFileSync, existsSync, readFileSync, rmSync } from 'node:fs';
import path from 'node:path';

const root = path.resolve(import.meta.dirname, '..');
if (process.argv[2]) process.env.GLEAM_BUILD_DIR = path.resolve(process.argv[2]);
const { setClipboard, startApp, startDisplay, waitFor, windowGeometry } = await import('../tests/e2e/harness.mjs');

const samples = [
  { text: 'git log --oneline --graph --decorate -20' },
  { text: 'Meeting moved to Thursday, 10:30 in room 4.\nBring the printed agenda.' },
  { image: path.join(root, 'config/icons/128x128.png') },
  { text: 'https://www.debian.org/releases/bookworm/' },
];

const display = await startDisplay({ windowManager: true });
const owners = [];
let app;
try {
  app = await startApp(display);
  const count = () => app.eval(`return document.querySelectorAll('textarea, img.paste-image').length`);
  for (const [i, sample] of samples.entries()) {
    const owner = sample.text
      ? setClipboard(display, sample.text)
      : setClipboard(display, readFileSync(sample.image), 'image/png');
    owners.push(owner);
    await waitFor(async () => (await count()) === i + 1, { what: `sample ${i + 1} in the history` });
  }
  // Images decode and fonts settle before the picture is taken.
  await waitFor(() => app.eval(`return document.fonts.status === 'loaded'
    && [...document.images].every((img) => img.complete && img.naturalWidth > 0)`), { what: 'page settled' });
  await app.eval(`document.activeElement?.blur(); window.scrollTo(0, 0); return true`);

  const { xid } = await app.window();
  const g = await waitFor(async () => {
    const w = await windowGeometry(display, xid);
    return w.mapped && w;
  }, { what: 'the window mapped' });
  const out = path.join(root, 'docs/screenshot.png');
  const tmp = path.join(root, 'docs/.screenshot.tmp.png');
  // Two equal pictures in a row: the page has finished drawing.
  let previous = null;
  await waitFor(async () => {
    await display.exec('import', ['-window', 'root', '-crop', `${g.width}x${g.height}+${g.x}+${g.y}`, '+repage',
      '-strip', tmp]);
    const { stdout } = await display.exec('identify', ['-format', '%#', tmp]);
    const same = stdout === previous;
    previous = stdout;
    return same;
  }, { what: 'the window drawn', interval: 500 });
  copyFileSync(tmp, out);
  console.log(`wrote ${path.relative(root, out)} (${g.width}x${g.height})`);
} finally {
  for (const owner of owners) owner.kill('SIGKILL');
  await app?.stop();
  await display.stop();
  const tmp = path.join(root, 'docs/.screenshot.tmp.png');
  if (existsSync(tmp)) rmSync(tmp);
}
