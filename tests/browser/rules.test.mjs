// The page's "Automatic presets" section in Chromium at phone size against the Linux host:
// rules made with the finger reach the API in order, a deleted preset shows its rules off, the
// switch is the tray's check mark, and the host says the rules cannot apply there.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { PHONE, api, baseUrl, eventually, launchBrowser } from './lib.mjs';

let browser;
let page;
const pageErrors = [];

async function savePreset(name, levels) {
  const res = await api('PUT', `/api/presets/${encodeURIComponent(name)}`, { levels });
  assert.equal(res.status, 200, `saving ${name}`);
}

before(async () => {
  browser = await launchBrowser();
  await api('PUT', '/api/rules', { enabled: false, rules: [], otherwise: null });
  await savePreset('Games', [3, 2, 0, 0, 0, 0, 0, 1, 2, 3]);
  await savePreset('Films', [2, 1, 0, 0, 1, 1, 0, 0, 1, 1]);
  await savePreset('Music', [0, 0, 0, 0, 0, 0, 0, 0, 0, 1]);
  page = await browser.newPage();
  page.on('pageerror', (err) => pageErrors.push(err.message));
  await page.goto(`${baseUrl()}/`);
  await page.locator('#conn[data-state="online"]').waitFor({ timeout: 10000 });
});

after(async () => {
  if (page) await page.close();
  if (browser) await browser.close();
  for (const name of ['Games', 'Films', 'Music']) await api('DELETE', `/api/presets/${encodeURIComponent(name)}`);
  await api('PUT', '/api/rules', { enabled: false, rules: [], otherwise: null });
  assert.deepEqual(pageErrors, [], 'script errors on the page');
});

describe('automatic presets', () => {
  it('says the rules cannot apply on this host in a compact card, and has none yet', async () => {
    const note = page.locator('#rules-note');
    await note.waitFor({ state: 'visible', timeout: 5000 });
    assert.match(await note.textContent(), /cannot apply here/);
    // Only the title, the note and the way to the rules: no hint, list or switch to read past.
    for (const id of ['#rule-add', '#rules-empty', '#rules-save', '#rules-enabled', '#rules-otherwise']) {
      assert.equal(await page.locator(id).isVisible(), false, `${id} is shown`);
    }
    const card = await page.locator('#rules-card').boundingBox();
    assert.ok(card.height < 220, `the card is ${card.height} px high`);
    await page.locator('#rules-expand').click();
    assert.equal(await page.locator('#rules-expand').isVisible(), false);
    assert.equal(await page.locator('#rule-list .rule').count(), 0);
    assert.equal(await page.locator('#rules-empty').isVisible(), true);
  });

  it('rules made on the page are saved in their order with the otherwise-preset', async () => {
    for (const [program, preset] of [['game.exe', 'Games'], ['vlc.exe', 'Films'], ['Spotify.exe', 'Music']]) {
      await page.locator('#rule-add').click();
      const row = page.locator('#rule-list .rule').last();
      await row.locator('.program').fill(program);
      await row.locator('select').selectOption(preset);
    }
    await page.locator('#rules-otherwise').selectOption('Music');
    assert.equal(await page.locator('#rules-dirty').isVisible(), true);
    // The third rule first.
    await page.locator('#rule-list .rule').nth(2).locator('.up').click();
    await page.locator('#rule-list .rule').nth(1).locator('.up').click();
    await page.locator('#rules-save').click();
    await eventually(async () => page.locator('#rules-dirty').isHidden(), { what: 'saved' });
    const { body } = await api('GET', '/api/rules');
    assert.deepEqual(body.rules, [
      { program: 'Spotify.exe', preset: 'Music', on: true },
      { program: 'game.exe', preset: 'Games', on: true },
      { program: 'vlc.exe', preset: 'Films', on: true },
    ]);
    assert.deepEqual(body.otherwise, { preset: 'Music', on: true });
    const width = await page.evaluate(() => document.documentElement.scrollWidth);
    assert.ok(width <= PHONE.width, `page is ${width} px wide`);
  });

  it('a rule without a program is not sent', async () => {
    await page.locator('#rule-add').click();
    await page.locator('#rules-save').click();
    await page.locator('#toast').waitFor({ state: 'visible', timeout: 2000 });
    assert.match(await page.locator('#toast').textContent(), /Rule 4: name the program/);
    await page.locator('#rule-list .rule').nth(3).locator('.delete').click();
    await page.locator('#rules-save').click();
    assert.equal((await api('GET', '/api/rules')).body.rules.length, 3);
  });

  it('a preset deleted elsewhere shows its rule off; the switch turns the rules on', async () => {
    assert.equal((await api('DELETE', '/api/presets/Films')).status, 204);
    const off = page.locator('#rule-list .rule.off');
    await off.waitFor({ timeout: 3000 });
    assert.equal(await off.locator('.program').inputValue(), 'vlc.exe');
    assert.match(await off.locator('.rule-off').textContent(), /\u201cFilms\u201d was deleted/);
    await page.locator('#rules-enabled').check();
    await eventually(async () => (await api('GET', '/api/rules')).body.enabled === true, { what: 'rules on' });
    // The rule stays off after a save, until it is pointed at another preset.
    assert.equal((await api('GET', '/api/rules')).body.rules[2].on, false);
    await off.locator('select').selectOption('Games');
    await page.locator('#rules-save').click();
    await eventually(async () => (await api('GET', '/api/rules')).body.rules[2].on === true, { what: 'rule on again' });
    assert.equal(await page.locator('#rule-list .rule.off').count(), 0);
  });
});
