// The Debian package: made by CPack from the build, clean for lintian and desktop-file-validate,
// installed on this machine with apt-get, and the installed program starts.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { after, before, describe, test } from 'node:test';
import { buildDir, startDisplay, waitFor, windowGeometry } from './harness.mjs';

const run = promisify(execFile);
const root = process.getuid?.() === 0;
const aptEnv = { ...process.env, DEBIAN_FRONTEND: 'noninteractive' };

async function installed() {
  const { stdout } = await run('dpkg-query', ['-W', '-f=${Status}', 'gleamboard']).catch(() => ({ stdout: '' }));
  return stdout.includes('install ok installed');
}

describe('package', { skip: !root && 'installing a package needs root' }, () => {
  const dir = mkdtempSync(path.join(tmpdir(), 'gleamboard-package-'));
  let deb;
  let wasInstalled = false;
  before(async () => {
    await run('cpack', ['-G', 'DEB', '-B', dir, '--config', path.join(buildDir, 'CPackConfig.cmake')], { cwd: buildDir });
    deb = path.join(dir, readdirSync(dir).find((f) => f.endsWith('.deb')));
    wasInstalled = await installed();
  });
  after(async () => {
    if (!wasInstalled && (await installed())) await run('apt-get', ['purge', '-y', '-q', 'gleamboard'], { env: aptEnv });
    rmSync(dir, { recursive: true, force: true });
  });

  test('holds the program, its entries, icons and copyright, with computed dependencies', async () => {
    const { stdout: list } = await run('dpkg-deb', ['-c', deb]);
    for (const file of ['./usr/bin/gleamboard', './usr/share/applications/gleamboard.desktop',
      './etc/xdg/autostart/gleamboard.desktop', './usr/share/doc/gleamboard/copyright',
      ...[32, 128, 256].map((n) => `./usr/share/icons/hicolor/${n}x${n}/apps/gleamboard.png`)]) {
      assert.match(list, new RegExp(` ${file.replaceAll('.', '\\.')}\\n`), file);
    }
    const { stdout: depends } = await run('dpkg-deb', ['-f', deb, 'Depends']);
    assert.match(depends, /libwebkit2gtk-4\.1-0/);
    assert.match(depends, /libgtk-3-0 \(>= /);

    const tree = path.join(dir, 'tree');
    await run('dpkg-deb', ['-x', deb, tree]);
    for (const entry of ['usr/share/applications/gleamboard.desktop', 'etc/xdg/autostart/gleamboard.desktop']) {
      const { stdout, stderr } = await run('desktop-file-validate', [path.join(tree, entry)]);
      assert.equal(stdout + stderr, '', entry);
    }
    for (const n of [32, 128, 256]) {
      const { stdout } = await run('file', [path.join(tree, `usr/share/icons/hicolor/${n}x${n}/apps/gleamboard.png`)]);
      assert.match(stdout, new RegExp(`PNG image data, ${n} x ${n}`));
    }
  });

  test('lintian finds no errors', async () => {
    const result = await run('lintian', ['--no-tag-display-limit', deb]).catch((error) => error);
    const errors = `${result.stdout}`.split('\n').filter((line) => line.startsWith('E:'));
    assert.deepEqual(errors, []);
  });

  test('installs with apt-get and the installed program starts', async () => {
    await run('apt-get', ['install', '-y', '-q', '--no-install-recommends', '-o', 'DPkg::Lock::Timeout=300', deb],
      { env: aptEnv, maxBuffer: 16 * 1024 * 1024 });
    assert.ok(await installed());

    const display = await startDisplay({ windowManager: true });
    const program = spawn('/usr/bin/gleamboard', [], { env: display.env, stdio: 'ignore' });
    try {
      const xid = await waitFor(async () => {
        const { stdout } = await display.exec('xdotool', ['search', '--onlyvisible', '--name', '^Gleamboard$']);
        return stdout.trim().split('\n')[0];
      }, { what: 'the installed program’s window' });
      const g = await waitFor(async () => {
        const w = await windowGeometry(display, xid);
        return w.mapped && w.width === 600 && w.height === 800 && w;
      }, { what: 'a mapped 600x800 window' });
      // The page is drawn: its gradient starts with indigo at the left edge.
      await waitFor(async () => {
        const { stdout } = await display.exec('import', ['-window', 'root', '-crop', `1x1+${g.x + 4}+${g.y + 400}`, '+repage',
          '-format', '%[fx:int(255*r)] %[fx:int(255*b)]', 'info:']);
        const [r, b] = stdout.trim().split(' ').map(Number);
        return r < 140 && b > 200;
      }, { what: 'the page drawn' });
      assert.equal(program.exitCode, null);
    } finally {
      program.kill('SIGKILL');
      await display.stop();
    }
  });
});
