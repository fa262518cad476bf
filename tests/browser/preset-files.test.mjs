// The presets as a careless user leaves them, in Chromium against the Linux host: an entry
// the host cannot take, written into presets.json while it runs, is said on the page (and
// kept in the file); saving over a taken name asks first, creates only where the name is
// free (If-None-Match), and offers Undo.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync, existsSync } from 'node:fs';
import path from 'node:path';
import { api, baseUrl, eventually, launchBrowser } from './lib.mjs';

let browser;
let page;
const pageErrors = [];
const presetsFile = () => path.join(process.env.APPDATA, 'OrvatoneServer', 'presets.json');
let before_ = null;

before(async () => {
  before_ = existsSync(presetsFile()) ? readFileSync(presetsFile()) : null;
  browser = await launchBrowser();
  page = await browser.newPage();
  page.on('pageerror', (err) => pageErrors.push(err.message));
});

after(async () => {
  if (page) await page.close();
  if (browser) await browser.close();
  writeFileSync(presetsFile(), before_ ?? '{"presets": []}\n');
  await api('GET', '/api/presets');  // read again by the host
  assert.deepEqual(pageErrors, [], 'script errors on the page');
});

describe('the presets file', () => {
  it('says which entries it keeps unused, and keeps them through a save', async () => {
    const odd = '{"name":"Float","levels":[1.0,0,0,0,0,0,0,0,0,0]}';
    writeFileSync(presetsFile(), `{"presets": [\n  {"name":"Kept","levels":[1,0,0,0,0,0,0,0,0,0]},\n  ${odd}\n]}\n`);
    await page.goto(`${baseUrl()}/`);
    await page.locator('#conn[data-state="online"]').waitFor({ timeout: 10000 });
    const banner = page.locator('#presets-problems');
    await banner.waitFor({ state: 'visible', timeout: 5000 });
    assert.match(await banner.textContent(), /presets\.json: entry 2 \("Float"\): its levels/);
    await page.locator('#preset-list .preset', { hasText: 'Kept' }).waitFor({ timeout: 2000 });

    await page.getByLabel('Name for the current levels').fill('Fresh');
    await page.locator('#save').click();
    await page.locator('#preset-list .preset', { hasText: 'Fresh' }).waitFor({ timeout: 2000 });
    assert.ok(readFileSync(presetsFile(), 'utf8').includes(odd), 'the entry kept byte for byte');
    assert.ok(await banner.isVisible());

    // Mended outside: the next list has no problem left.
    writeFileSync(presetsFile(), '{"presets": []}\n');
    await page.reload();
    await page.locator('#conn[data-state="online"]').waitFor({ timeout: 10000 });
    await eventually(async () => (await page.locator('#presets-problems').isHidden()), { what: 'banner gone' });
  });

  it('asks before replacing a preset, and Undo puts the old one back', async () => {
    const old = [0, 0, 0, 0, 2, 3, 2, 0, 0, 0];
    assert.equal((await api('PUT', '/api/presets/Voice', { levels: old })).status, 200);
    await page.reload();
    await page.locator('#conn[data-state="online"]').waitFor({ timeout: 10000 });
    await page.locator('#preset-list .preset', { hasText: 'Voice' }).waitFor({ timeout: 2000 });
    const voice = async () => (await api('GET', '/api/presets')).body.presets.find((p) => p.name === 'Voice').levels;

    await page.getByLabel('Name for the current levels').fill('Voice');
    await page.locator('#save').click();
    await page.locator('#replace-confirm').waitFor({ state: 'visible', timeout: 2000 });
    assert.match(await page.locator('#replace-text').textContent(), /\u201cVoice\u201d exists/);
    await page.locator('#replace-no').click();
    await page.locator('#replace-confirm').waitFor({ state: 'hidden', timeout: 2000 });
    assert.deepEqual(await voice(), old);

    await page.locator('#save').click();
    await page.locator('#replace-yes').click();
    await eventually(async () => (await voice()).every((v) => v === 0), { what: 'Voice replaced by the flat levels' });
    await page.locator('#undo').waitFor({ state: 'visible', timeout: 2000 });
    assert.match(await page.locator('#undo-text').textContent(), /Replaced \u201cVoice\u201d/);
    await page.locator('#undo-button').click();
    await eventually(async () => JSON.stringify(await voice()) === JSON.stringify(old), { what: 'the old Voice back' });

    // A new name is sent as create-only; one saved by another device meanwhile is asked about.
    const sent = [];
    page.on('request', (r) => { if (r.method() === 'PUT') sent.push(r.headers()['if-none-match'] ?? null); });
    await page.getByLabel('Name for the current levels').fill('Brand new');
    await page.locator('#save').click();
    await page.locator('#preset-list .preset', { hasText: 'Brand new' }).waitFor({ timeout: 2000 });
    assert.deepEqual(sent, ['*']);
    assert.equal((await api('PUT', '/api/presets/Late', { levels: old })).status, 200);
    // The push may or may not have reached the page yet: either way it must ask.
    await page.getByLabel('Name for the current levels').fill('Late');
    await page.locator('#save').click();
    await page.locator('#replace-confirm').waitFor({ state: 'visible', timeout: 2000 });
    await page.locator('#replace-no').click();
    assert.deepEqual((await api('GET', '/api/presets')).body.presets.find((p) => p.name === 'Late').levels, old);
    for (const name of ['Voice', 'Brand new', 'Late', 'Fresh']) await api('DELETE', `/api/presets/${encodeURIComponent(name)}`);
  });
});
