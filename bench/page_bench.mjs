// lrgb.html on a 100-megapixel pair (10000 x 10000, 300 MB) in headless chromium (or firefox-esr
// with BROWSER=firefox): the time to the first view and the tab's peak memory (the renderer's
// resident set, which holds the workers), then the PNG save against lrgb convert -j 1 and on all
// cores, and against canvas.toBlob("image/png").
// node bench/page_bench.mjs LRGB PAGE [WIDTH HEIGHT]   (after bash tests/web/page.sh has run npm ci)
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const require = createRequire(new URL('../tests/web/package.json', import.meta.url));
const puppeteer = require('puppeteer-core');
const [lrgb, pagePath, width = 10000, height = 10000] = process.argv.slice(2).map((v, i) => (i > 1 ? Number(v) : v));
const firefox = process.env.BROWSER === 'firefox';
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'lrgb-page-bench-'));
const downloads = path.join(work, 'downloads');
fs.mkdirSync(downloads);
const pixels = path.join(work, 'big.rgb');

// A picture that compresses as a photograph does: smooth shading with a little noise.
{
  const fd = fs.openSync(pixels, 'w');
  const row = Buffer.alloc(width * 3);
  let seed = 1;
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      seed = (seed * 1103515245 + 12345) >>> 0;
      const noise = (seed >>> 28) - 8;
      row[x * 3] = (128 + 100 * Math.sin(x / 700) * Math.cos(y / 900) + noise) & 255;
      row[x * 3 + 1] = ((x + y) / (width + height) * 255 + noise) & 255;
      row[x * 3 + 2] = (128 + 90 * Math.cos((x - y) / 500) + noise) & 255;
    }
    fs.writeSync(fd, row);
  }
  fs.closeSync(fd);
  fs.writeFileSync(path.join(work, 'big.ipr'), `${width} ${height} 0 0\n`);
}
const seconds = (start) => ((performance.now() - start) / 1000).toFixed(2);

let start = performance.now();
execFileSync(lrgb, ['convert', '-j', '1', '-o', path.join(work, 'lrgb.png'), pixels]);
const lrgbSeconds = seconds(start);
const lrgbBytes = fs.statSync(path.join(work, 'lrgb.png')).size;
start = performance.now();
execFileSync(lrgb, ['convert', '-o', path.join(work, 'lrgb-all.png'), pixels]);
const lrgbAllSeconds = seconds(start);

const browser = await puppeteer.launch({
  browser: firefox ? 'firefox' : 'chrome', executablePath: firefox ? '/usr/bin/firefox-esr' : '/usr/bin/chromium', headless: true,
  args: firefox ? [] : ['--no-sandbox', '--window-size=1280,900'], defaultViewport: { width: 1280, height: 900 },
  extraPrefsFirefox: { 'browser.download.dir': downloads, 'browser.download.folderList': 2, 'browser.download.useDownloadDir': true,
    'browser.helperApps.neverAsk.saveToDisk': 'image/png,image/x-portable-pixmap' },
});
// A download is done when the browser's partial file is gone (firefox puts an empty file in
// its place first).
const downloaded = async (file) => {
  while (!fs.existsSync(file) || !fs.statSync(file).size || fs.existsSync(file + '.crdownload') || fs.existsSync(file + '.part')) {
    await new Promise((r) => setTimeout(r, 20));
  }
};
// The resident memory of this browser's renderers (the page's, which runs its worker too),
// sampled every 20 ms.
const parentOf = (pid) => Number(fs.readFileSync(`/proc/${pid}/status`, 'latin1').match(/PPid:\s+(\d+)/)[1]);
const rendererRss = () => {
  let total = 0;
  for (const pid of fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      if (!fs.readFileSync(`/proc/${pid}/cmdline`, 'latin1').includes(firefox ? '-contentproc' : '--type=renderer')) continue;
      let up = Number(pid);
      while (up > 1 && up !== browser.process().pid) up = parentOf(up);
      if (up !== browser.process().pid) continue;
      total += Number(fs.readFileSync(`/proc/${pid}/status`, 'latin1').match(/VmRSS:\s+(\d+)/)[1]) * 1024;
    } catch { /* gone meanwhile */ }
  }
  return total;
};
let peak = 0;
const sampler = setInterval(() => { peak = Math.max(peak, rendererRss()); }, 20);
try {
  const page = await browser.newPage();
  if (!firefox) {
    const session = await browser.target().createCDPSession();
    await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
  }
  await page.goto('file://' + path.resolve(pagePath));
  await page.waitForSelector('body[data-ready="true"]');
  const before = rendererRss();
  const input = await page.$('#pick-files');
  start = performance.now();
  await input.uploadFile(pixels, path.join(work, 'big.ipr'));
  await page.waitForFunction(() => document.getElementById('view').dataset.draws === '1', { timeout: 60000, polling: 10 });
  const firstView = seconds(start);
  peak = Math.max(peak, rendererRss());
  const viewPeak = peak;
  start = performance.now();
  await page.click('#save-one');
  const saved = path.join(downloads, 'big.png');
  await downloaded(saved);
  const pageSeconds = seconds(start);
  const pageBytes = fs.statSync(saved).size;
  const savePeak = peak;
  // The same pixels with no deflate: what reading and handing the rows over cost.
  await page.select('#format', 'ppm');
  start = performance.now();
  await page.click('#save-one');
  const savedPpm = path.join(downloads, 'big.ppm');
  await downloaded(savedPpm);
  const ppmSeconds = seconds(start);
  fs.rmSync(savedPpm);

  // The browser's own encoder on the same picture, drawn into a canvas from the file.
  const handle = await page.evaluateHandle(() => { const i = document.createElement('input'); i.type = 'file'; document.body.append(i); return i; });
  await handle.uploadFile(pixels);
  const blob = await page.evaluate(async (w, h) => {
    const file = document.querySelector('body > input[type=file]').files[0];
    const canvas = document.createElement('canvas');
    canvas.width = w; canvas.height = h;
    const context = canvas.getContext('2d');
    const rows = 200;
    for (let y = 0; y < h; y += rows) {
      const n = Math.min(rows, h - y);
      const rgb = new Uint8Array(await file.slice(y * w * 3, (y + n) * w * 3).arrayBuffer());
      const rgba = new Uint8ClampedArray(w * n * 4);
      for (let i = 0, o = 0; i < rgb.length; i += 3, o += 4) { rgba[o] = rgb[i]; rgba[o + 1] = rgb[i + 1]; rgba[o + 2] = rgb[i + 2]; rgba[o + 3] = 255; }
      context.putImageData(new ImageData(rgba, w, n), 0, y);
    }
    const t = performance.now();
    const png = await new Promise((ok) => canvas.toBlob(ok, 'image/png'));
    return { seconds: ((performance.now() - t) / 1000).toFixed(2), bytes: png ? png.size : null };
  }, width, height);

  const mb = (n) => (n / 1e6).toFixed(0) + ' MB';
  console.log(`pair: ${width} x ${height}, ${mb(width * height * 3)}`);
  console.log(`first view: ${firstView} s; tab memory: ${mb(before)} before, ${mb(viewPeak)} peak to the first view, ${mb(savePeak)} peak through the PNG save`);
  console.log(`PNG: page ${pageSeconds} s, ${mb(pageBytes)}; lrgb convert -j 1 ${lrgbSeconds} s, ${mb(lrgbBytes)}; on all cores ${lrgbAllSeconds} s; canvas.toBlob ${blob.seconds} s (encoding alone), ${blob.bytes === null ? 'failed' : mb(blob.bytes)}`);
  console.log(`PPM from the page (no deflate): ${ppmSeconds} s`);
  const same = execFileSync('/usr/bin/python3', ['-c', `import sys
from PIL import Image
Image.MAX_IMAGE_PIXELS = None
a, b = (Image.open(f) for f in sys.argv[1:])
print("alike" if a.mode == b.mode and a.tobytes() == b.tobytes() else "DIFFERENT")`, saved, path.join(work, 'lrgb.png')], { encoding: 'utf8' }).trim();
  console.log(`the page's PNG and lrgb convert's decode: ${same}`);
} finally {
  clearInterval(sampler);
  await browser.close();
  fs.rmSync(work, { recursive: true, force: true });
}
