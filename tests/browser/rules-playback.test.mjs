// The page's "Automatic presets" section as a PipeWire host shows it: rules by what plays
// and by the output, picked from what was seen, the Windows program's rules kept and shown
// as not applying, and why the last preset was applied. The host under test is the
// simulated card, so /api/rules answers here as the PipeWire host answers (its fields are
// pinned by the unit tests and the real-sound test); the presets are the host's own.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { api, baseUrl, launchBrowser } from './lib.mjs';

let browser;
let page;
const pageErrors = [];
const saved = [];

const state = {
  enabled: true,
  rules: [
    { program: 'game.exe', preset: 'Games', on: true },
    { when: 'playing', program: 'steam', preset: 'Games', on: true },
  ],
  otherwise: null,
  canApply: true,
  front: null,
  source: 'playing',
  playing: [{ binary: 'steam', name: 'Steam' }],
  // A card's sink with its port in use.
  output: { name: 'alsa_output.pci', description: 'Built-in Audio', route: 'Headphones', routeName: 'analog-output-headphones' },
  why: 'Games: steam is playing',
  seenPrograms: [{ binary: 'steam', name: 'Steam' }, { binary: 'spotify', name: 'Spotify' }],
  seenOutputs: [
    { name: 'speakers', description: 'Speakers', route: '', routeName: '' },
    { name: 'alsa_output.pci', description: 'Built-in Audio', route: 'Headphones', routeName: 'analog-output-headphones' },
  ],
};

before(async () => {
  browser = await launchBrowser();
  for (const name of ['Games', 'Music']) {
    const res = await api('PUT', `/api/presets/${name}`, { levels: [0, 0, 0, 0, 0, 1, 0, 0, 0, 0] });
    assert.equal(res.status, 200, `saving ${name}`);
  }
  page = await browser.newPage();
  page.on('pageerror', (err) => pageErrors.push(err.message));
  await page.route(`${baseUrl()}/api/rules`, async (route) => {
    const request = route.request();
    let body = state;
    if (request.method() === 'PUT') {
      const sent = request.postDataJSON();
      saved.push(sent);
      body = { ...state, ...sent };
    }
    await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(body) });
  });
  await page.goto(`${baseUrl()}/`);
  await page.locator('#conn[data-state="online"]').waitFor({ timeout: 10000 });
  await page.locator('#rule-list .rule').nth(1).waitFor({ timeout: 5000 });
});

after(async () => {
  if (page) await page.close();
  if (browser) await browser.close();
  for (const name of ['Games', 'Music']) await api('DELETE', `/api/presets/${name}`);
  assert.deepEqual(pageErrors, [], 'script errors on the page');
});

describe('automatic presets on a PipeWire host', () => {
  it('says what plays and why, and that the Windows rule does not apply here', async () => {
    const note = await page.locator('#rules-note').textContent();
    assert.doesNotMatch(note, /cannot apply/);
    assert.match(note, /Playing now: steam, on Built-in Audio \(Headphones\)\./);
    assert.match(note, /Applied: Games: steam is playing\./);
    const [windows, steam] = [0, 1].map((i) => page.locator('#rule-list .rule').nth(i));
    assert.match(await windows.locator('.rule-off').textContent(), /program in front, where the Windows program runs/);
    assert.equal(await steam.locator('select.when').inputValue(), 'playing');
    assert.equal(await steam.locator('.rule-off').count(), 0);
    assert.match(await page.locator('.rules-hint').textContent(), /plays through the equalizer/);
    // On the phone the name and the preset stay wide enough to read beside the rule's kind.
    for (const row of [windows, steam]) {
      for (const field of [row.locator('.program'), row.locator('select.preset-pick')]) {
        const box = await field.boundingBox();
        assert.ok(box.width >= 120, `a rule's field is ${box.width} px wide on the phone`);
      }
    }
  });

  it('a new rule goes by what plays, offers what was seen, and can name the output', async () => {
    await page.locator('#rule-add').click();
    const row = page.locator('#rule-list .rule').last();
    assert.equal(await row.locator('select.when').inputValue(), 'playing');
    const offered = await page.locator(`#${await row.locator('.program').getAttribute('list')} option`)
      .evaluateAll((options) => options.map((o) => o.value));
    assert.deepEqual(offered, ['steam', 'Steam', 'spotify', 'Spotify']);
    await row.locator('select.when').selectOption('output');
    const output = page.locator('#rule-list .rule').last();
    assert.equal(await output.locator('.program').getAttribute('list'), 'rules-seen-outputs');
    const outputs = await page.locator('#rules-seen-outputs option').evaluateAll((options) => options.map((o) => o.value));
    assert.deepEqual(outputs, ['Speakers', 'speakers', 'Built-in Audio', 'Headphones', 'analog-output-headphones',
      'alsa_output.pci']);
    await output.locator('.program').fill('Headphones');
    await output.locator('select.preset-pick').selectOption('Music');
    await page.locator('#rules-save').click();
    await page.locator('#rules-dirty').waitFor({ state: 'hidden', timeout: 3000 });
    assert.deepEqual(saved.at(-1).rules, [
      { program: 'game.exe', preset: 'Games', on: true },
      { when: 'playing', program: 'steam', preset: 'Games', on: true },
      { when: 'output', output: 'Headphones', preset: 'Music', on: true },
    ]);
  });
});
