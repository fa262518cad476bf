// "Open on your phone" in Chromium against the Linux host: on a large screen the page shows
// a QR code that zbarimg decodes to the first URL of /api/info with a one-time pairing link
// (#pair=…, see pairing.test.mjs); at phone size no QR until the Phone button asks for one.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { PHONE, api, baseUrl, launchBrowser } from './lib.mjs';

const DESKTOP = { width: 1280, height: 800 };

let browser;
let info;
let shots;

// What zbarimg reads in a picture: the decoded texts, one per code.
function decode(file) {
  const out = execFileSync('zbarimg', ['--quiet', '--raw', file], { encoding: 'utf8' });
  return out.split('\n').filter((line) => line.length > 0);
}

// A page URL as the PC shows it: the address, then (where devices must pair) the pairing
// link, which is fresh each time.
let pairing = true;
function bare(url) {
  if (pairing) assert.match(url, /#pair=[0-9a-f]{32}$/);
  return url.replace(/#pair=[0-9a-f]+$/, '');
}

async function openPage(viewport, { colorScheme = 'light', hash = '' } = {}) {
  const page = await browser.newPage({ colorScheme });
  await page.setViewportSize(viewport);
  const errors = [];
  page.on('pageerror', (err) => errors.push(err.message));
  await page.goto(`${baseUrl()}/${hash}`);
  await page.locator('#conn[data-state="online"]').waitFor({ timeout: 10000 });
  return { page, errors };
}

describe('open on your phone', () => {
  before(async () => {
    browser = await launchBrowser();
    shots = mkdtempSync(path.join(tmpdir(), 'orvatone-qr-'));
    const res = await api('GET', '/api/info');
    assert.equal(res.status, 200);
    info = res.body;
    pairing = (await api('GET', '/api/pair')).body.access === 'paired';
    assert.ok(info.urls.length > 0, `no URLs in /api/info: ${JSON.stringify(info)}`);
  });
  after(async () => {
    await browser?.close();
    rmSync(shots, { recursive: true, force: true });
  });

  for (const colorScheme of ['light', 'dark']) {
    it(`shows a QR code of the first URL on a large screen (${colorScheme})`, async () => {
      const { page, errors } = await openPage(DESKTOP, { colorScheme });
      const qr = page.locator('#phone-qr svg');
      await qr.waitFor({ state: 'visible', timeout: 5000 });
      assert.equal(await page.locator('#phone-title').textContent(), 'Open on your phone');
      assert.equal(bare(await page.locator('#phone-url').textContent()), info.urls[0]);
      // The whole view, as a camera would see the screen.
      const file = path.join(shots, `desktop-${colorScheme}.png`);
      await page.locator('#phone').screenshot({ path: file });
      const decoded = decode(file);
      assert.equal(decoded.length, 1);
      assert.equal(bare(decoded[0]), info.urls[0]);
      // The code to type, beside it, where devices must pair.
      if (pairing) assert.match(await page.locator('#phone-code-value').textContent(), /^\d{3} \d{3}$/);
      assert.equal(await page.locator('#phone-code').isVisible(), pairing);
      // The other URLs to pick from, and the generator's credit with its licence.
      const picks = await page.locator('#phone-others .phone-pick').allTextContents();
      if (info.urls.length > 1) assert.deepEqual(picks.map(bare), info.urls);
      const credit = page.locator('.phone-credit a');
      assert.equal(await credit.getAttribute('href'), 'qrcode-license.txt');
      assert.deepEqual(errors, []);
      await page.close();
    });
  }

  it('draws another URL when one is picked', { skip: false }, async (t) => {
    if (info.urls.length < 2) return t.skip('only one URL on this machine');
    const { page } = await openPage(DESKTOP);
    await page.locator('#phone-qr svg').waitFor({ timeout: 5000 });
    const last = info.urls[info.urls.length - 1];
    await page.locator('#phone-others .phone-pick', { hasText: last }).click();
    const shown = await page.locator('#phone-url').textContent();
    assert.equal(bare(shown), last);
    const file = path.join(shots, 'picked.png');
    await page.locator('#phone-qr').screenshot({ path: file });
    assert.deepEqual(decode(file), [shown]);
    await page.close();
  });

  it('shows no QR code at phone size until asked', async () => {
    const { page, errors } = await openPage(PHONE);
    assert.equal(await page.locator('#phone').isVisible(), false);
    assert.equal(await page.locator('#phone-qr svg').count(), 0);
    const button = page.locator('#phone-button');
    assert.equal(await button.getAttribute('aria-expanded'), 'false');
    await button.click();
    await page.locator('#phone-qr svg').waitFor({ state: 'visible', timeout: 5000 });
    assert.equal(await button.getAttribute('aria-expanded'), 'true');
    const file = path.join(shots, 'phone.png');
    await page.locator('#phone-qr').screenshot({ path: file });
    assert.deepEqual(decode(file).map(bare), [info.urls[0]]);
    await page.locator('#phone-close').click();
    assert.equal(await page.locator('#phone').isVisible(), false);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('opens on the view from the tray (#phone) at any size', async () => {
    const { page } = await openPage(PHONE, { hash: '#phone' });
    await page.locator('#phone-qr svg').waitFor({ state: 'visible', timeout: 5000 });
    await page.close();
  });

  it('links a web app manifest and a home-screen icon', async () => {
    const { page } = await openPage(PHONE);
    const manifestHref = await page.locator('link[rel="manifest"]').getAttribute('href');
    const manifest = await api('GET', `/${manifestHref}`);
    assert.equal(manifest.status, 200);
    assert.equal(manifest.body.display, 'standalone');
    assert.deepEqual(manifest.body.icons.map((i) => i.sizes), ['192x192', '512x512']);
    for (const icon of manifest.body.icons) {
      const res = await fetch(`${baseUrl()}/${icon.src}`);
      assert.equal(res.status, 200);
      assert.equal(res.headers.get('content-type'), 'image/png');
    }
    const touch = await page.locator('link[rel="apple-touch-icon"]').getAttribute('href');
    assert.equal((await fetch(`${baseUrl()}/${touch}`)).status, 200);
    await page.close();
  });
});
