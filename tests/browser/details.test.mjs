// What a newcomer meets first, in Chromium against the Linux host: whole names (the model, a
// long preset beside "Active", the import's name field), the one rule for preset names in the
// server's words, correction files as Windows editors save them within the one size limit,
// no Phone button on a phone itself, and the PC's two columns without an empty one.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { PHONE, api, baseUrl, eventually, launchBrowser } from './lib.mjs';

const PARAMETRIC = 'Preamp: -5.2 dB\r\nFilter 1: ON LSC Fc 105 Hz Gain 5.0 dB Q 0.70\r\n' +
  'Filter 2: ON PK Fc 2900 Hz Gain -4.5 dB Q 1.30\r\n';
const LONG = 'Sennheiser HD 600 with velour pads, for late evenings (quiet)';

let phone;
let folder;

async function openOn(browser, { colorScheme = 'light' } = {}) {
  const page = await browser.newPage({ colorScheme });
  const errors = [];
  page.on('pageerror', (err) => errors.push(err.message));
  await page.goto(`${baseUrl()}/`);
  await page.locator('#conn[data-state="online"]').waitFor({ timeout: 10000 });
  return {
    page,
    async close() {
      await page.close();
      assert.deepEqual(errors, [], 'script errors');
    },
  };
}

// Whether an element shows all of its text: nothing cut off to the side or ellipsized.
const whole = (locator) => locator.evaluate((e) => e.scrollWidth <= e.clientWidth + 1 &&
  getComputedStyle(e).textOverflow !== 'ellipsis');

const toastSays = (page, text) => eventually(async () => (await page.locator('#toast').textContent()) === text,
  { what: `the toast "${text}"` });

describe('a newcomer on a phone', () => {
  before(async () => {
    phone = await launchBrowser({ viewport: PHONE, hasTouch: true, isMobile: true, deviceScaleFactor: 2 });
    folder = mkdtempSync(path.join(tmpdir(), 'orvatone-details-'));
  });
  after(async () => {
    await phone?.close();
    rmSync(folder, { recursive: true, force: true });
    for (const { name } of (await api('GET', '/api/presets')).body.presets) {
      await api('DELETE', `/api/presets/${encodeURIComponent(name)}`);
    }
  });

  it('shows whole names: the model, a long preset beside "Active"; and no Phone button', async () => {
    assert.equal((await api('PUT', `/api/presets/${encodeURIComponent(LONG)}`, { levels: new Array(10).fill(1) })).status, 200);
    assert.equal((await api('POST', `/api/presets/${encodeURIComponent(LONG)}/apply`)).status, 200);
    const { page, close } = await openOn(phone);
    try {
      // The PipeWire equalizer's name, the longest a model has: on a second line, not cut.
      await page.locator('#model').evaluate((e) => { e.textContent = 'PipeWire: Orvatone Equalizer'; });
      assert.ok(await whole(page.locator('#model')), 'the model is cut');
      const active = page.locator('#preset-list .preset.active');
      await active.waitFor({ timeout: 5000 });
      assert.equal(await active.locator('.name').textContent(), LONG);
      assert.ok(await whole(active.locator('.name')), 'the long name gives way to "Active"');
      assert.ok(await active.locator('.tag').isVisible());
      // Nothing to open the page on from the phone itself.
      assert.equal(await page.locator('#phone-button').isVisible(), false);
      const width = await page.evaluate(() => document.documentElement.scrollWidth);
      assert.ok(width <= PHONE.width, `the page is ${width} px wide`);
    } finally {
      await close();
    }
  });

  it('says the name rule in the server\'s words, refusing rather than cutting', async () => {
    const { page, close } = await openOn(phone);
    try {
      const field = page.getByLabel('Name for the current levels');
      for (const name of ['   ', 'Jazz\u202e', 'Cafe\u0301', 'a\u200b', 'x'.repeat(65)]) {
        const server = await api('PUT', `/api/presets/${encodeURIComponent(name)}`, { levels: new Array(10).fill(0) });
        assert.equal(server.status, 400, name);
        const said = server.body.error;
        await field.fill(name);
        await page.getByRole('button', { name: 'Save', exact: true }).click();
        await toastSays(page, `${said.charAt(0).toUpperCase()}${said.slice(1)}.`);
        assert.equal(await field.inputValue(), name, 'nothing cut or trimmed away');
      }
      // Trimmed where it is kept, as the server keeps it.
      await field.fill('  Evening  ');
      await page.getByRole('button', { name: 'Save', exact: true }).click();
      await eventually(async () => (await api('GET', '/api/presets')).body.presets.some((p) => p.name === 'Evening'),
        { what: 'saved trimmed' });
    } finally {
      await close();
    }
  });

  it('reads correction files as Windows editors save them, within the limit it states', async () => {
    const { page, close } = await openOn(phone);
    try {
      assert.match(await page.locator('.import-hint').first().textContent(), /up to 8 KiB, UTF-8 or UTF-16/);
      const utf16 = path.join(folder, 'Sennheiser HD 600 ParametricEQ.txt');
      writeFileSync(utf16, Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from(PARAMETRIC, 'utf16le')]));
      await page.locator('#import-file').setInputFiles(utf16);
      await page.locator('#import-result').waitFor({ state: 'visible', timeout: 5000 });
      assert.equal(await page.locator('#import-text').inputValue(), PARAMETRIC.replace(/\r\n/g, '\n'));
      // The name field shows the whole name the file gave, above Save and Apply.
      const name = page.locator('#import-name');
      assert.equal(await name.inputValue(), 'Sennheiser HD 600');
      const shown = await name.evaluate((e) => e.scrollWidth <= e.clientWidth);
      assert.ok(shown, 'the name field cuts its name');

      const latin1 = path.join(folder, 'latin1.txt');
      writeFileSync(latin1, Buffer.from('Preamp: -5 dB \xb0\n', 'latin1'));
      await page.locator('#import-file').setInputFiles(latin1);
      await toastSays(page, 'Import: latin1.txt: it is neither UTF-8 nor UTF-16 text (save it as UTF-8)');
      const large = path.join(folder, 'large.txt');
      writeFileSync(large, '#'.repeat(9000));
      await page.locator('#import-file').setInputFiles(large);
      await toastSays(page, 'Import: large.txt is larger than 8 KiB');
    } finally {
      await close();
    }
  });
});

describe('a newcomer on a PC', () => {
  it('fills the column under "Open on your phone" with the presets', async () => {
    const desktop = await launchBrowser({ viewport: { width: 1280, height: 800 } });
    try {
      const { page, close } = await openOn(desktop);
      await page.locator('#phone-qr svg').waitFor({ timeout: 5000 });
      const box = async (id) => page.locator(id).boundingBox();
      const [eq, qr, presets] = [await box('#eq'), await box('#phone'), await box('#presets-card')];
      assert.ok(presets.x >= eq.x + eq.width, 'the presets are beside the equalizer');
      assert.ok(Math.abs(presets.x - qr.x) < 2, 'the presets are in the QR card\'s column');
      assert.ok(presets.y >= qr.y + qr.height && presets.y - (qr.y + qr.height) < 40,
        `the presets start ${presets.y - (qr.y + qr.height)} px under the QR card`);
      assert.equal(await page.locator('#phone-button').isVisible(), true, 'a PC keeps its Phone button');
      await close();
    } finally {
      await desktop.close();
    }
  });
});
