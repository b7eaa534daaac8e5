// Drives lrgb.html from file:// in a headless browser: a table of pairs opened through the
// page's file picker, their verdicts against lrgb info --json, the canvas at 1:1 against the
// pixels, PNG/BMP/PPM saved from the page against lrgb convert, PNGs of several segments on one
// and several deflaters, and pairs made from a PNG and a JPEG against lrgb pack.
// node page_test.mjs LRGB PAGE [chromium|firefox]
import { execFileSync, spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

const [lrgb, pagePath, browserName = 'chromium'] = process.argv.slice(2);
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'lrgb-page-'));
const pairs = path.join(work, 'pairs'), downloads = path.join(work, 'downloads'), expected = path.join(work, 'expected');
for (const d of [pairs, downloads, expected]) fs.mkdirSync(d);
let passes = 0, failures = 0;
const shown = (v) => (typeof v === 'string' ? v : JSON.stringify(v));
function expectEq(what, saw, wanted) {
  if (shown(saw) === shown(wanted)) { passes++; return true; }
  console.log(`FAILED: ${what}\n  saw:      ${shown(saw)}\n  expected: ${shown(wanted)}`);
  failures++;
  return false;
}

// The table: each pair's files as written; the names tell what each case is.
const bytes = (n, seed) => Buffer.from(Array.from({ length: n }, (_, i) => (i * 37 + seed * 11 + (i >> 5)) & 255));
const cases = [
  ['odd.rgb', bytes(7 * 5 * 3, 1), 'odd.ipr', '7 5 0 0\n'],
  ['one.rgb', bytes(3, 2), 'one.ipr', '1 1'],
  ['wide.rgb', bytes(333 * 2 * 3, 3), 'wide.ipr', '333 2 0 0\n'],
  ['tall.rgb', bytes(2 * 301 * 3, 4), 'tall.ipr', '2\t301\n'],
  ['short.rgb', bytes(10 * 10 * 3 - 50, 5), 'short.ipr', '10 10 0 0\n'],
  ['long.rgb', bytes(4 * 4 * 3 + 7, 6), 'long.ipr', '4 4 0 0\n'],
  ['empty.rgb', Buffer.alloc(0), 'empty.ipr', '3 3 0 0\n'],
  ['widest.rgb', bytes(12, 16), 'widest.ipr', '715827882 1\n'],
  ['words.rgb', bytes(12, 7), 'words.ipr', 'width 2 height 2\n'],
  ['huge.rgb', bytes(12, 8), 'huge.ipr', '99999999999 2\n'],
  ['negative.rgb', bytes(12, 9), 'negative.ipr', '-2 2\n'],
  ['zero.rgb', bytes(12, 10), 'zero.ipr', '0 2\n'],
  ['blank.rgb', bytes(12, 11), 'blank.ipr', ''],
  ['bom.rgb', bytes(12, 12), 'bom.ipr', '\uFEFF2 2 0 0\n'],
  ['UPPER.RGB', bytes(3 * 2 * 3, 13), 'UPPER.IPR', '3 2 0 0\n'],
  ['mixed.rgb', bytes(2 * 3 * 3, 14), 'mixed.IPR', '2 3 0 0\n'],
  ['lonely.rgb', bytes(12, 15), null, null],
  [null, null, 'ghost.ipr', '2 2 0 0\n'],
  ['notes.txt', Buffer.from('not a picture\n'), null, null],
];
for (const [pixels, data, header, text] of cases) {
  if (pixels) fs.writeFileSync(path.join(pairs, pixels), data);
  if (header) fs.writeFileSync(path.join(pairs, header), text);
}
fs.copyFileSync(path.join(path.dirname(pagePath), '../../samples/rose.rgb'), path.join(pairs, 'rose.rgb'));
fs.copyFileSync(path.join(path.dirname(pagePath), '../../samples/rose.ipr'), path.join(pairs, 'rose.ipr'));

// lrgb info's status is non-zero for a bad pair; its line is what counts.
const lrgbInfo = (file) => JSON.parse(spawnSync(lrgb, ['info', '--json', file], { encoding: 'utf8' }).stdout.trim().split('\n')[0]);
// Paths differ (the page sees its own mount): compare file names, and messages with the folder taken out.
const comparable = (info, folder) => ({
  ...info, path: path.basename(info.path), header: info.header && path.basename(info.header),
  message: info.message.split(folder).join(''),
});
const convert = (file, to) => execFileSync('/usr/bin/convert', [file, '-depth', '8', to], { maxBuffer: 1 << 30 });
const decoded = (file) => convert(file, 'rgb:-');

const browser = await puppeteer.launch({
  browser: browserName === 'firefox' ? 'firefox' : 'chrome',
  executablePath: browserName === 'firefox' ? '/usr/bin/firefox-esr' : '/usr/bin/chromium',
  headless: true,
  // As root (CI) chromium runs only without its sandbox.
  args: browserName === 'firefox' ? [] : ['--no-sandbox', '--allow-file-access-from-files', '--window-size=1280,900'],
  defaultViewport: { width: 1280, height: 900 },
  extraPrefsFirefox: { 'browser.download.dir': downloads, 'browser.download.folderList': 2, 'browser.download.useDownloadDir': true,
    'browser.helperApps.neverAsk.saveToDisk': 'image/png,image/bmp,image/x-portable-pixmap,application/zip,application/octet-stream' },
});
try {
  const page = await browser.newPage();
  const pageErrors = [];
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  if (browserName !== 'firefox') {
    const session = await browser.target().createCDPSession();
    await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
  }
  await page.goto('file://' + path.resolve(pagePath));
  await page.waitForSelector('body[data-ready="true"]');
  const names = fs.readdirSync(pairs).sort();
  const input = await page.$('#pick-files');
  await input.uploadFile(...names.map((n) => path.join(pairs, n)));
  await page.waitForFunction(() => document.querySelectorAll('#pairs tbody tr').length > 0, { timeout: 20000 });
  await new Promise((r) => setTimeout(r, 300));

  // Verdicts: every pair once, as lrgb info gives it.
  const listed = await page.$$eval('#pairs tbody tr', (rows) => rows.map((r) => ({ name: r.dataset.name, info: JSON.parse(r.dataset.json) })));
  const pictures = await page.$$eval('#pictures tbody tr', (rows) => rows.map((r) => r.dataset.name));
  const wantedPairs = cases.filter(([p, , h]) => (p || h) && p !== 'notes.txt').map(([p, , h]) => p || h.replace(/\.ipr$/, '.rgb'));
  wantedPairs.push('rose.rgb', 'notes.txt');
  expectEq('the pairs listed, each once', listed.map((l) => l.name).sort(), [...wantedPairs].sort());
  expectEq('no picture among them', pictures, []);
  for (const { name, info } of listed) {
    const wanted = lrgbInfo(path.join(pairs, fs.existsSync(path.join(pairs, name)) ? name : name.replace(/\.rgb$/, '.ipr')));
    const mount = info.path.slice(0, info.path.lastIndexOf('/') + 1);
    expectEq(`verdict of ${name}`, comparable(info, mount), comparable(wanted, pairs + '/'));
    // The page's own mount is its business: the words name files as they were picked.
    expectEq(`the verdict of ${name} names no path of the page's own`, info.message.includes(mount), false);
  }

  // The canvas at 1:1 shows exactly the pair's pixels, short files padded with black.
  const viewable = listed.filter(({ info }) => ['ok', 'short', 'long'].includes(info.status) && info.actual_bytes > 0);
  for (const { name, info } of viewable) {
    await page.$$eval('#pairs tbody tr', (rows, n) => rows.find((r) => r.dataset.name === n).click(), name);
    await page.click('#actual');
    await page.waitForFunction((n) => {
      const { view, pair } = document.getElementById('view').dataset;
      return pair === n && view && JSON.parse(view).scale === 1;
    }, {}, name);
    const seen = await page.evaluate((w, h) => {
      const canvas = document.getElementById('view');
      const view = JSON.parse(canvas.dataset.view);
      const x = -view.x0, y = -view.y0;
      const data = canvas.getContext('2d').getImageData(x, y, Math.min(w, canvas.width - x), Math.min(h, canvas.height - y));
      const rgb = [];
      for (let i = 0; i < data.data.length; i += 4) rgb.push(data.data[i], data.data[i + 1], data.data[i + 2]);
      return { rgb, width: data.width, height: data.height };
    }, info.width, info.height);
    const file = fs.readFileSync(path.join(pairs, name));
    const want = Buffer.alloc(seen.width * seen.height * 3);
    for (let r = 0; r < seen.height; r++) {
      const from = r * info.width * 3;
      file.subarray(from, Math.min(from + seen.width * 3, file.length, (r + 1) * info.width * 3)).copy(want, r * seen.width * 3);
    }
    expectEq(`canvas at 1:1 of ${name} (${seen.width} x ${seen.height} shown)`, crypto.createHash('sha1').update(Buffer.from(seen.rgb)).digest('hex'),
      crypto.createHash('sha1').update(want).digest('hex'));
  }

  // Fitted, zoomed by the wheel and moved by the keys, the canvas shows the image pixel under
  // each canvas pixel's centre, and the pointer's readout names that pixel.
  const rose = fs.readFileSync(path.join(pairs, 'rose.rgb'));
  const roseSize = { width: 70, height: 46 };
  const drawnAfter = async (act) => {
    const before = await page.$eval('#view', (c) => Number(c.dataset.draws || 0));
    await act();
    await page.waitForFunction((n) => Number(document.getElementById('view').dataset.draws) > n, {}, before);
    await new Promise((r) => setTimeout(r, 100));
    await page.waitForFunction(() => !document.getElementById('view').dataset.busy);
  };
  const canvasMatchesView = async (what) => {
    const { view, rgba, width, height } = await page.$eval('#view', (c) => ({
      view: JSON.parse(c.dataset.view), width: c.width, height: c.height,
      rgba: Array.from(c.getContext('2d').getImageData(0, 0, c.width, c.height).data),
    }));
    let wrong = null;
    for (let j = 0; j < height && !wrong; j++) {
      for (let i = 0; i < width; i++) {
        const x = Math.floor(view.x0 + (i + 0.5) * view.scale), y = Math.floor(view.y0 + (j + 0.5) * view.scale);
        const inside = x >= 0 && x < roseSize.width && y >= 0 && y < roseSize.height;
        const want = inside ? [...rose.subarray((y * roseSize.width + x) * 3, (y * roseSize.width + x) * 3 + 3), 255] : [0, 0, 0, 0];
        const got = rgba.slice((j * width + i) * 4, (j * width + i) * 4 + 4);
        if (shown(got) !== shown(want)) { wrong = { i, j, got, want }; break; }
      }
    }
    expectEq(`${what}: every canvas pixel shows the image pixel under it`, wrong, null);
    return view;
  };
  await page.$$eval('#pairs tbody tr', (rows) => rows.find((r) => r.dataset.name === 'rose.rgb').click());
  await drawnAfter(() => page.click('#fit'));
  let view = await canvasMatchesView('rose.rgb fitted');
  const box = await (await page.$('#view')).boundingBox();
  {
    // A pointer position well inside one image pixel, so rounding cannot move it.
    const x = 33, y = 21;
    const at = { i: (x + 0.5 - view.x0) / view.scale, j: (y + 0.5 - view.y0) / view.scale };
    await page.mouse.move(box.x + at.i, box.y + at.j);
    const p = rose.subarray((y * 70 + x) * 3, (y * 70 + x) * 3 + 3);
    await page.waitForFunction(() => document.getElementById('under-pointer').textContent, { timeout: 5000 }).catch(() => {});
    expectEq('the readout under the pointer', await page.$eval('#under-pointer', (e) => e.textContent), `x ${x}, y ${y}: R ${p[0]} G ${p[1]} B ${p[2]}`);
  }
  const fitted = view.scale;
  await drawnAfter(() => page.mouse.wheel({ deltaY: -300 }));
  view = await canvasMatchesView('rose.rgb after the wheel');
  expectEq('the wheel up zooms in', view.scale < fitted, true);
  await page.focus('#view');
  await drawnAfter(() => page.keyboard.press('ArrowRight'));
  await canvasMatchesView('rose.rgb moved by the arrow key');
  await page.mouse.move(0, 0);

  // Saved files decode to what lrgb convert's files decode to.
  const waitForDownload = async (name) => {
    const file = path.join(downloads, name);
    for (let i = 0; i < 200 && !(fs.existsSync(file) && !fs.existsSync(file + '.crdownload') && !fs.existsSync(file + '.part')); i++) {
      await new Promise((r) => setTimeout(r, 50));
    }
    await new Promise((r) => setTimeout(r, 100));
    return file;
  };
  for (const format of ['png', 'bmp', 'ppm']) {
    await page.select('#format', format);
    for (const { name } of viewable) {
      await page.$$eval('#pairs tbody tr', (rows, n) => rows.find((r) => r.dataset.name === n).click(), name);
      await page.click('#save-one');
      if (name === 'widest.rgb') {
        // Rows of 2 GiB: refused in words, nothing downloaded.
        await page.waitForFunction(() => /not saved/.test(document.getElementById('save-status').textContent), { timeout: 10000 }).catch(() => {});
        expectEq(`${format} of widest.rgb refused`, await page.$eval('#save-status', (e) => e.textContent),
          'widest.rgb was not saved: its rows are too wide for the page (over 64 MB each); lrgb convert saves it');
        continue;
      }
      const saved = await waitForDownload(name.replace(/\.[^.]*$/, '.' + format));
      const theirs = path.join(expected, name.replace(/\.[^.]*$/, '.' + format));
      try { execFileSync(lrgb, ['convert', '--to', format, '-o', theirs, path.join(pairs, name)], { stdio: 'ignore' }); } catch { /* short pairs warn */ }
      if (!expectEq(`${format} of ${name} saved`, fs.existsSync(saved), true)) continue;
      expectEq(`${format} of ${name} decodes as lrgb convert's`, decoded(saved).equals(decoded(theirs)), true);
      if (format === 'png') expectEq(`${name}.png passes pngcheck`, (() => { try { execFileSync('pngcheck', ['-q', saved]); return 'ok'; } catch (e) { return String(e.stdout); } })(), 'ok');
      // The colour space as lrgb convert says it: sRGB, perceptual, before the image data.
      if (format === 'png') expectEq(`${name}.png says sRGB`, (String(execFileSync('pngcheck', ['-v', saved])).match(/chunk (sRGB|IDAT)|rendering intent = \w+/g) || []).slice(0, 3).join(', '), 'chunk sRGB, rendering intent = perceptual, chunk IDAT');
      fs.rmSync(saved);
    }
  }
  // Every pair at once: a zip holding each one.
  await page.select('#format', 'png');
  await page.click('#save-all');
  const archive = await waitForDownload('pairs-png.zip');
  const members = execFileSync('unzip', ['-Z1', archive], { encoding: 'utf8' }).trim().split('\n').sort();
  expectEq('the zip of every pair but the one too wide', members,
    viewable.filter(({ name }) => name !== 'widest.rgb').map(({ name }) => name.replace(/\.[^.]*$/, '.png')).sort());
  expectEq('the pair left out says why, beside it', await page.$$eval('#pairs tbody tr', (rows) => rows.find((r) => r.dataset.name === 'widest.rgb').querySelector('.error')?.textContent),
    'not saved: its rows are too wide for the page (over 64 MB each); lrgb convert saves it');
  execFileSync('unzip', ['-tq', archive]);  // CRCs and structure
  passes++;
  const roseInZip = path.join(work, 'rose-from-zip.png');
  fs.writeFileSync(roseInZip, execFileSync('unzip', ['-p', archive, 'rose.png'], { maxBuffer: 1 << 26 }));
  expectEq('rose.png from the zip decodes as the sample', decoded(roseInZip).equals(fs.readFileSync(path.join(pairs, 'rose.rgb'))), true);

  // A PNG of several segments (about 1 MiB of rows each) is the same file on one deflater as on
  // several or on the machine's own number, and not the browser's own deflate, which the page
  // falls back on (data-deflaters="0" asks for it); each decodes to the pair's pixels.
  const segmented = path.join(work, 'segmented');
  fs.mkdirSync(segmented);
  const segmentCases = [
    // name, width, height, bytes of the pixel file
    ['segments', 1000, 1100, 1000 * 1100 * 3],  // four segments, the last a short one
    ['rows-wider-than-a-segment', 400000, 3, 400000 * 3 * 3],  // a row each
    ['short-across-segments', 1000, 1100, 1500000],  // black from the middle of the second on
  ];
  for (const [name, width, height, size] of segmentCases) {
    const data = Buffer.alloc(size);
    let seed = 7;
    for (let i = 0; i < size; i++) {
      seed = (seed * 1103515245 + 12345) >>> 0;
      const x = (i / 3) % width, y = Math.floor(i / 3 / width);
      data[i] = (x + 2 * y + (i % 3) * 85 + (seed >>> 29)) & 255;
    }
    fs.writeFileSync(path.join(segmented, name + '.rgb'), data);
    fs.writeFileSync(path.join(segmented, name + '.ipr'), `${width} ${height} 0 0\n`);
  }
  await input.uploadFile(...fs.readdirSync(segmented).map((n) => path.join(segmented, n)));
  await page.waitForFunction((n) => document.querySelectorAll('#pairs tbody tr').length === n, { timeout: 20000 }, listed.length + segmentCases.length)
    .catch(() => {});
  const sha1 = (bytes) => crypto.createHash('sha1').update(bytes).digest('hex');
  const pngcheck = (file) => { try { execFileSync('pngcheck', ['-q', file]); return 'ok'; } catch (e) { return String(e.stdout); } };
  // The SHA-1 of the decoded pixels, or why they did not decode; by Pillow, as ImageMagick
  // takes no picture over 16384 pixels wide.
  const pixelsOf = (png) => {
    try {
      return sha1(execFileSync('/usr/bin/python3', ['-c', `import sys
from PIL import Image
sys.stdout.buffer.write(Image.open(sys.argv[1]).convert("RGB").tobytes())`, png], { maxBuffer: 1 << 26, stdio: ['ignore', 'pipe', 'pipe'] }));
    } catch (e) {
      return 'not decoded: ' + String(e.stderr).trim().split('\n').pop();
    }
  };
  for (const [name, width, height] of segmentCases) {
    // The pair's pixels, a short file padded with black.
    const wanted = Buffer.alloc(width * height * 3);
    fs.readFileSync(path.join(segmented, name + '.rgb')).copy(wanted);
    const digests = {};
    for (const deflaters of ['1', '3', 'unset', '0']) {
      await page.evaluate((n) => { if (n === 'unset') delete document.body.dataset.deflaters; else document.body.dataset.deflaters = n; }, deflaters);
      await page.$$eval('#pairs tbody tr', (rows, n) => rows.find((r) => r.dataset.name === n).click(), name + '.rgb');
      await page.click('#save-one');
      const saved = await waitForDownload(name + '.png');
      if (!expectEq(`${name}.png saved on ${deflaters} deflaters`, fs.existsSync(saved), true)) continue;
      expectEq(`${name}.png on ${deflaters} deflaters decodes to the pair's pixels`, pixelsOf(saved), sha1(wanted));
      expectEq(`${name}.png on ${deflaters} deflaters passes pngcheck`, pngcheck(saved), 'ok');
      digests[deflaters] = sha1(fs.readFileSync(saved));
      fs.rmSync(saved);
    }
    await page.evaluate(() => { delete document.body.dataset.deflaters; });
    expectEq(`${name}.png: the same file on 3 deflaters as on 1`, digests['3'], digests['1']);
    expectEq(`${name}.png: the same file on the machine's number of deflaters as on 1`, digests.unset, digests['1']);
    expectEq(`${name}.png on the deflaters is not the browser's own deflate's (${digests['0']})`,
      digests['1'] === digests['0'] ? digests['1'] : 'another file', 'another file');
  }

  // A folder chosen whole: its pairs are listed under its name, matched in either case.
  // (WebDriver BiDi hands a file input no folder, so this runs in chromium only.)
  if (browserName !== 'firefox') {
    const folder = path.join(work, 'scans');
    fs.mkdirSync(folder);
    fs.copyFileSync(path.join(pairs, 'rose.rgb'), path.join(folder, 'Rose.RGB'));
    fs.copyFileSync(path.join(pairs, 'rose.ipr'), path.join(folder, 'Rose.IPR'));
    await (await page.$('#pick-folder')).uploadFile(folder);
    await page.waitForFunction(() => [...document.querySelectorAll('#pairs tbody tr')].some((r) => r.dataset.name === 'scans/Rose.RGB'), { timeout: 10000 })
      .catch(() => {});
    expectEq('the folder\'s pair, listed under the folder', await page.$$eval('#pairs tbody tr', (rows) =>
      rows.filter((r) => r.dataset.name.startsWith('scans/')).map((r) => `${r.dataset.name} ${r.dataset.status} ${JSON.parse(r.dataset.json).header.split('/').pop()}`)),
    ['scans/Rose.RGB ok Rose.IPR']);
  }

  // Pairs made from pictures: an opaque PNG, a PNG with alpha, and a JPEG (lrgb pack reads no
  // JPEG: its pixels are compared with ImageMagick's decode of it, packed by lrgb).
  const made = path.join(work, 'made');
  fs.mkdirSync(made);
  execFileSync('/usr/bin/convert', ['-size', '70x46', '-depth', '8', 'rgb:' + path.join(pairs, 'rose.rgb'), path.join(made, 'opaque.png')]);
  execFileSync('/usr/bin/convert', ['-size', '5x4', 'gradient:red-blue', '-alpha', 'set', '-channel', 'A', '-fx', '(i+j*5)/19', '-depth', '8', 'PNG32:' + path.join(made, 'alpha.png')]);
  execFileSync('/usr/bin/convert', [path.join(made, 'opaque.png'), '-quality', '90', '-sampling-factor', '1x1', path.join(made, 'photo.jpg')]);
  await input.uploadFile(...['opaque.png', 'alpha.png', 'photo.jpg'].map((n) => path.join(made, n)));
  await page.waitForFunction(() => document.querySelectorAll('#pictures tbody tr').length === 3, { timeout: 20000 });
  for (const picture of ['opaque.png', 'alpha.png', 'photo.jpg']) {
    await page.$$eval('#pictures tbody tr', (rows, n) => rows.find((r) => r.dataset.name === n).querySelector('button').click(), picture);
    const base = picture.replace(/\.[^.]*$/, '');
    const rgb = await waitForDownload(base + '.rgb'), ipr = await waitForDownload(base + '.ipr');
    const source = path.join(made, picture);
    const packFrom = picture.endsWith('.jpg') ? path.join(expected, base + '-decoded.png') : source;
    if (picture.endsWith('.jpg')) convert(source, packFrom);
    execFileSync(lrgb, ['pack', '-o', path.join(expected, base + '.rgb'), packFrom], { stdio: 'ignore' });
    expectEq(`${base}.ipr made from ${picture}`, fs.readFileSync(ipr, 'latin1'), fs.readFileSync(path.join(expected, base + '.ipr'), 'latin1'));
    const ours = fs.readFileSync(rgb), theirs = fs.readFileSync(path.join(expected, base + '.rgb'));
    if (browserName === 'firefox' && picture === 'alpha.png') {
      // Firefox hands a decoded picture over premultiplied whatever it is asked, so a
      // translucent colour comes back off by one at most.
      const most = ours.length === theirs.length ? Math.max(...ours.map((v, i) => Math.abs(v - theirs[i]))) : Infinity;
      expectEq(`${base}.rgb made from ${picture}, within 1 of lrgb pack's`, most <= 1, true);
    } else {
      expectEq(`${base}.rgb made from ${picture}`, ours.equals(theirs), true);
    }
  }
  // A file that starts as a PNG but is damaged: listed as a picture, and its failure told beside it.
  fs.writeFileSync(path.join(made, 'broken.png'), Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), Buffer.alloc(40, 7)]));
  await input.uploadFile(path.join(made, 'broken.png'));
  await page.waitForFunction(() => document.querySelectorAll('#pictures tbody tr').length === 4, { timeout: 20000 });
  await page.$$eval('#pictures tbody tr', (rows) => rows.find((r) => r.dataset.name === 'broken.png').querySelector('button').click());
  await page.waitForFunction(() => [...document.querySelectorAll('#pictures tbody tr')].find((r) => r.dataset.name === 'broken.png').querySelector('.error'), { timeout: 10000 })
    .catch(() => {});
  expectEq('a damaged picture is told in words, beside it', await page.$$eval('#pictures tbody tr', (rows) =>
    rows.find((r) => r.dataset.name === 'broken.png').querySelector('.error')?.textContent.replace(/\(.*\)/, '(...)')),
  'broken.png could not be decoded as a picture (...)');
  expectEq('nothing downloaded for it', fs.existsSync(path.join(downloads, 'broken.rgb')) || fs.existsSync(path.join(downloads, 'broken.ipr')), false);
  // A photograph beside a header file of its name (as lrgb pack leaves it) is a picture, never a pair.
  fs.copyFileSync(path.join(made, 'photo.jpg'), path.join(made, 'beside.jpg'));
  fs.writeFileSync(path.join(made, 'beside.ipr'), '70 46 0 0\n');
  await input.uploadFile(path.join(made, 'beside.jpg'), path.join(made, 'beside.ipr'));
  await page.waitForFunction(() => document.querySelectorAll('#pictures tbody tr').length === 5, { timeout: 20000 }).catch(() => {});
  expectEq('a picture beside a header is listed as a picture', await page.$$eval('#pictures tbody tr', (rows) =>
    rows.filter((r) => r.dataset.name === 'beside.jpg').length), 1);
  expectEq('and not as a pair', await page.$$eval('#pairs tbody tr', (rows) =>
    rows.filter((r) => r.dataset.name === 'beside.jpg' && r.dataset.status !== 'picture').map((r) => r.dataset.status)), []);
  expectEq('no script error on the page', pageErrors, []);
} finally {
  await browser.close();
  if (!failures) fs.rmSync(work, { recursive: true, force: true }); else console.log(`kept ${work}`);
}
console.log(`${browserName} page: ${passes} passed, ${failures} failed`);
process.exit(failures ? 1 : 0);
