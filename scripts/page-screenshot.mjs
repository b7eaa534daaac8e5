// docs/page.png: lrgb.html in headless chromium with the sample pair open and the pointer over
// it. node scripts/page-screenshot.mjs   (after bash tests/web/page.sh, which builds the page
// and installs puppeteer-core)
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const require = createRequire(path.join(root, 'tests/web/package.json'));
const puppeteer = require('puppeteer-core');
const browser = await puppeteer.launch({
  browser: 'chrome', executablePath: '/usr/bin/chromium', headless: true,
  args: ['--no-sandbox', '--window-size=1100,560'], defaultViewport: { width: 1100, height: 560 },
});
try {
  const page = await browser.newPage();
  await page.goto('file://' + path.join(root, 'build/web/lrgb.html'));
  await page.waitForSelector('body[data-ready="true"]');
  const input = await page.$('#pick-files');
  await input.uploadFile(path.join(root, 'samples/rose.rgb'), path.join(root, 'samples/rose.ipr'));
  await page.waitForFunction(() => document.getElementById('view').dataset.draws);
  const box = await (await page.$('#view')).boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.waitForFunction(() => document.getElementById('under-pointer').textContent);
  await page.screenshot({ path: path.join(root, 'docs/page.png') });
} finally {
  await browser.close();
}
