// The headphone correction's card: each output's correction named, the one in use marked, "Exact"
// or "Fitted" with its error; on and off in one tap, Clear for an output, a file applied to the
// output in use (a broken one's line named, nothing changed); the response drawing the correction,
// the ten bands and their sum; hidden where the equalizer runs no correction (the card); axe-core
// clean in light and dark.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { LineClient, baseUrl, eventually, launchBrowser } from './lib.mjs';

const require = createRequire(import.meta.url);
const AXE_SOURCE = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

let browser;
let line;
let folder;

const PARAMETRIC = [
  'Preamp: -6.2 dB',
  'Filter 1: ON LSC Fc 105 Hz Gain 5.5 dB Q 0.70',
  'Filter 2: ON PK Fc 2900 Hz Gain -3.9 dB Q 1.40',
  'Filter 3: ON HSC Fc 10000 Hz Gain -2.4 dB Q 0.70',
].join('\n');
const FILTERS = [
  { type: 'lowshelf', hz: 105, gain: 5.5, q: 0.7 },
  { type: 'peaking', hz: 2900, gain: -3.9, q: 1.4 },
  { type: 'highshelf', hz: 10000, gain: -2.4, q: 0.7 },
];

// The correction API as docs/web-api.md writes it, kept in the test: the simulated card runs no
// correction of its own, so the page is shown the PipeWire host's answers.
function fakeCorrection({ mode = 'exact', exact = true, errorDb = 0 } = {}) {
  const kept = new Map([['Speakers', { name: 'Living room', filters: [{ type: 'peaking', hz: 80, gain: -3, q: 1 }], preamp: -1 }]]);
  const state = { on: true, output: 'Headphones', requests: [] };
  const answer = () => {
    const a = kept.get(state.output);
    return {
      mode,
      on: state.on,
      output: state.output,
      active: a ? { ...a, output: state.output, graphic: [], exact, errorDb } : null,
      outputs: [...kept].map(([output, c]) => ({ output, name: c.name })),
    };
  };
  return {
    state,
    kept,
    answer,
    async handle(route) {
      const req = route.request();
      const url = new URL(req.url());
      state.requests.push(`${req.method()} ${url.pathname}${req.postData() ? ` ${req.postData()}` : ''}`);
      const json = (status, body) => route.fulfill({ status, contentType: 'application/json', body: JSON.stringify(body) });
      if (req.method() === 'POST' && url.pathname.endsWith('/on')) state.on = true;
      else if (req.method() === 'POST' && url.pathname.endsWith('/off')) state.on = false;
      else if (req.method() === 'DELETE') kept.delete(req.postData() ? JSON.parse(req.postData()).output : state.output);
      else if (req.method() === 'PUT') {
        const body = JSON.parse(req.postData());
        if (!body.text.startsWith('Preamp')) return json(400, { error: 'line 1: unknown line', line: 1 });
        kept.set(state.output, { name: body.name || 'Correction', filters: FILTERS, preamp: -6.2 });
      }
      return json(200, answer());
    },
  };
}

async function openPage({ colorScheme = 'light', fake, info = { dbPerLevel: 2, preamp: true, correction: 'exact' } } = {}) {
  const page = await browser.newPage({ colorScheme });
  const errors = [];
  page.on('pageerror', (err) => errors.push(err.message));
  if (info) {
    await page.route('**/api/info', async (route) => {
      const real = await (await fetch(`${baseUrl()}/api/info`)).json();
      await route.fulfill({ contentType: 'application/json', body: JSON.stringify({ ...real, ...info }) });
    });
  }
  if (fake) await page.route(/\/api\/correction(\/|\?|$)/, (route) => fake.handle(route));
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

function readCard(page) {
  return page.evaluate(() => ({
    hidden: document.getElementById('correction-card').hidden,
    on: document.getElementById('correction-on').checked,
    onDisabled: document.getElementById('correction-on').disabled,
    rows: [...document.querySelectorAll('#correction-outputs .correction-output')].map((li) => ({
      output: li.dataset.output,
      inUse: li.classList.contains('in-use'),
      text: li.querySelector('.correction-text').innerText.replace(/\s+/g, ' ').trim(),
      clear: !!li.querySelector('button'),
    })),
    status: document.getElementById('correction-status').textContent,
    plot: document.getElementById('response').dataset.correction,
  }));
}

before(async () => {
  browser = await launchBrowser();
  line = await LineClient.open();
  await line.command('2');
  folder = mkdtempSync(path.join(tmpdir(), 'orvatone-correction-'));
});

after(async () => {
  if (line) {
    await line.command('2');
    line.close();
  }
  if (browser) await browser.close();
  rmSync(folder, { recursive: true, force: true });
});

describe('correction card', () => {
  it('on the simulated card, which fits a correction into its ten bands, the card says "Fitted" with its error', async () => {
    const { page, close } = await openPage({ info: null });
    try {
      const put = await fetch(`${baseUrl()}/api/correction`, {
        method: 'PUT',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ text: PARAMETRIC, name: 'Fitted one' }),
      });
      assert.equal(put.status, 200, await put.text());
      await eventually(async () => {
        const card = await readCard(page);
        return !card.hidden && card.rows.some((row) => /Fitted one Fitted, [0-9.]+ dB RMS/.test(row.text));
      }, { what: 'the fitted correction on the card' });
      assert.equal(await page.locator('#import-title').textContent(), 'Headphone correction');
    } finally {
      await fetch(`${baseUrl()}/api/correction`, { method: 'DELETE' });
      await line.command('2');
      await close();
    }
  });

  it('names each output\'s correction; a file applies to the output in use, on and off are one tap each, Clear forgets one', async () => {
    const fake = fakeCorrection();
    const { page, close } = await openPage({ fake });
    try {
      let card = await eventually(async () => {
        const c = await readCard(page);
        return !c.hidden && c.rows.length ? c : null;
      }, { what: 'the card shown' });
      // Headphones in use, none kept for them yet; the speakers' listed under it.
      assert.deepEqual(card.rows.map((r) => [r.output, r.inUse, r.text, r.clear]), [
        ['Headphones', true, 'Headphones In use No correction', false],
        ['Speakers', false, 'Speakers Living room', true],
      ]);
      assert.equal(card.onDisabled, true, 'nothing to switch on or off');
      assert.equal(card.plot, 'none');

      // A broken file: its line named, nothing changed.
      const broken = path.join(folder, 'Broken ParametricEQ.txt');
      writeFileSync(broken, 'Gain: 3 dB\n');
      await page.locator('#correction-file').setInputFiles(broken);
      await page.locator('#toast:not([hidden])').waitFor({ timeout: 5000 });
      assert.match(await page.locator('#toast').textContent(), /^Correction: line 1: /);
      assert.equal(fake.kept.has('Headphones'), false);

      const file = path.join(folder, 'Made-up HD 600 ParametricEQ.txt');
      writeFileSync(file, PARAMETRIC);
      fake.state.requests.length = 0;
      await page.locator('#correction-file').setInputFiles(file);
      card = await eventually(async () => {
        const c = await readCard(page);
        return c.rows[0].clear ? c : null;
      }, { what: 'the correction applied' });
      assert.deepEqual(fake.state.requests, [`PUT /api/correction ${JSON.stringify({ text: PARAMETRIC, name: 'Made-up HD 600' })}`]);
      assert.equal(card.rows[0].text, 'Headphones In use Made-up HD 600 Exact');
      assert.equal(card.on, true);
      assert.equal(card.status, `Its preamp: \u22126.2 dB`);
      // The response: the correction, the ten bands and their sum, the band above 16 kHz hatched.
      await eventually(async () => (await readCard(page)).plot === 'on', { what: 'the sum drawn' });
      const legend = await page.locator('#response .plot-legend').textContent();
      assert.match(legend, /Sum.*Correction.*Ten bands.*Above 16 kHz/);
      assert.equal(await page.locator('#response .plot-shade').isVisible(), true);

      // Off in one tap: the bands play alone, the correction drawn faint; on again in one tap.
      fake.state.requests.length = 0;
      await page.locator('#correction-on').click();
      card = await eventually(async () => {
        const c = await readCard(page);
        return !c.on && c.plot === 'off' ? c : null;
      }, { what: 'switched off' });
      assert.deepEqual(fake.state.requests, ['POST /api/correction/off']);
      assert.equal(card.rows[0].text, 'Headphones In use Made-up HD 600 Exact, off');
      assert.equal(card.status, 'Off: the ten bands play alone.');
      await page.locator('#correction-on').click();
      await eventually(async () => (await readCard(page)).plot === 'on', { what: 'switched on again' });
      assert.deepEqual(fake.state.requests, ['POST /api/correction/off', 'POST /api/correction/on']);

      fake.state.requests.length = 0;
      await page.getByRole('button', { name: 'Clear the correction of Speakers' }).click();
      card = await eventually(async () => {
        const c = await readCard(page);
        return c.rows.length === 1 ? c : null;
      }, { what: 'the speakers\' correction cleared' });
      assert.deepEqual(fake.state.requests, [`DELETE /api/correction ${JSON.stringify({ output: 'Speakers' })}`]);
      assert.equal(card.rows[0].output, 'Headphones');
    } finally {
      await close();
    }
  });

  it('where a correction runs on its own, the import\'s Apply plays the fitted file as the output\'s correction, the bands untouched', async () => {
    const fake = fakeCorrection();
    const { page, close } = await openPage({ fake });
    try {
      await page.locator('#correction-card:not([hidden])').waitFor({ timeout: 5000 });
      assert.equal(await page.locator('#import-title').textContent(), 'Correction file');
      assert.equal(await page.locator('#import-as-correction').isVisible(), true);
      await page.locator('#import-text').fill(PARAMETRIC);
      await page.locator('#import-fit').click();
      await page.locator('#import-result').waitFor({ state: 'visible', timeout: 5000 });
      await page.locator('#import-name').fill('Phone HD 600');
      const bands = [];
      page.on('request', (r) => {
        if (new URL(r.url()).pathname.startsWith('/api/bands')) bands.push(r.url());
      });
      fake.state.requests.length = 0;
      await page.locator('#import-apply').click();
      await eventually(async () => (await readCard(page)).rows[0].clear, { what: 'the correction applied' });
      assert.deepEqual(fake.state.requests, [`PUT /api/correction ${JSON.stringify({ text: PARAMETRIC, name: 'Phone HD 600' })}`]);
      assert.deepEqual(bands, [], 'the ten bands are the taste: left as they are');
      assert.deepEqual(await line.command('1'), [0, 0, 0, 0, 0, 0, 0, 0, 0, 0]);
      assert.match(await page.locator('#import-summary').textContent(), /Playing as the headphone correction\.$/);
    } finally {
      await close();
    }
  });

  it('the correction is drawn as the C++ model computes it (CorrectionResponseDb): shelves, peaking filters, preamp, GraphicEQ points', async () => {
    const { page, close } = await openPage({ info: null });
    try {
      const CASES = [
        {
          active: {
            preamp: -6.2,
            filters: [
              { type: 'lowshelf', hz: 105, gain: 5.5, q: 0.7 }, { type: 'peaking', hz: 2900, gain: -3.9, q: 1.4 },
              { type: 'highshelf', hz: 10000, gain: -2.4, q: 2 }, { type: 'peaking', hz: 40, gain: 2, q: 0.5 },
            ],
            graphic: [],
          },
          db: { 20: 0.566938, 105: -2.566617, 1000: -6.452834, 2900: -9.961198, 10000: -7.541038, 20000: -8.696839 },
        },
        {
          active: { preamp: 0, filters: [], graphic: [[20, -3.1], [100, 2], [1000, 0], [10000, -4.5]] },
          db: { 10: -3.1, 50: -0.19645, 316: 1.000626, 5000: -3.145365, 20000: -4.5 },
        },
      ];
      for (const { active, db } of CASES) {
        const freqs = Object.keys(db).map(Number);
        const got = await page.evaluate(([a, f]) => window.orvatoneCorrection(a, f), [active, freqs]);
        freqs.forEach((hz, i) => assert.ok(Math.abs(got[i] - db[hz]) < 1e-5, `at ${hz} Hz: ${got[i]}, C++ ${db[hz]}`));
      }
    } finally {
      await close();
    }
  });

  it('a correction the equalizer cannot run exactly says "Fitted" with its error in dB RMS', async () => {
    const fake = fakeCorrection({ exact: false, errorDb: 0.84 });
    fake.state.output = 'Speakers';
    const { page, close } = await openPage({ fake });
    try {
      const card = await eventually(async () => {
        const c = await readCard(page);
        return c.rows.length ? c : null;
      }, { what: 'the card shown' });
      assert.equal(card.rows[0].text, 'Speakers In use Living room Fitted, 0.8 dB RMS');
    } finally {
      await close();
    }
  });

  for (const colorScheme of ['light', 'dark']) {
    it(`${colorScheme}: the card passes axe-core, its controls 44 px and more`, async () => {
      const fake = fakeCorrection();
      fake.state.output = 'Speakers';
      const { page, close } = await openPage({ colorScheme, fake });
      try {
        await page.locator('#correction-outputs .correction-output').first().waitFor({ timeout: 5000 });
        await page.waitForTimeout(250);
        for (const selector of ['#correction-card .switch', '#correction-pick', '#correction-outputs button']) {
          const box = await page.locator(selector).first().boundingBox();
          assert.ok(box.height >= 44, `${selector} is ${box.height} px high`);
        }
        await page.evaluate(AXE_SOURCE);
        const result = await page.evaluate(() => window.axe.run(document.getElementById('correction-card'), {
          runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa', 'best-practice'] },
          rules: { 'label-content-name-mismatch': { enabled: true } },
        }));
        const bad = result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical');
        assert.deepEqual(bad.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join('; ')}`), []);
        assert.ok(result.passes.some((p) => p.id === 'color-contrast'), 'contrast was checked');
        const width = await page.evaluate(() => document.documentElement.scrollWidth);
        assert.ok(width <= 390, `the page is ${width} px wide`);
      } finally {
        await close();
      }
    });
  }
});
