// The response drawn under the sliders: it follows every change (line protocol, API, the page's
// own drag), names its peak and dip for screen readers, says "levels" where the equalizer gives
// no dB per level (the simulated card) and "dB" where /api/info gives one; and a mouse pressed on
// a track, not only on its thumb, drags the band.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { BANDS, LineClient, api, baseUrl, eventually, launchBrowser, thumbPoint } from './lib.mjs';

let browser;
let line;

// The C++ model's numbers (EqualizerResponseDb in app/EqCorrection.cpp at 2 dB per level), to
// hold the page's own model against.
const MODEL = [
  {
    levels: [4, 0, 0, 0, 0, 0, 0, -2, 0, 0],
    db: { 20: 3.401165, 45: 3.400928, 60: 1.564793, 100: 0.464052, 1000: -0.131797, 3000: -2.310337,
      4000: -3.999752, 12000: -0.16595, 20000: -0.010821 },
  },
  {
    levels: [5, 5, 5, 5, 5, 5, 5, 5, 5, 5],
    db: { 20: 5.288925, 45: 11.446078, 60: 14.553205, 100: 13.065943, 1000: 15.045946, 3000: 11.822664,
      4000: 14.300965, 12000: 6.470627, 20000: 1.881705 },
  },
  {
    levels: [-5, 3, 0, 2, -1, 0, 4, -3, 5, 1],
    db: { 20: -3.842577, 45: -0.654718, 60: 4.093707, 100: 1.646119, 1000: 1.201127, 3000: 0.717086,
      4000: -2.799112, 12000: 3.293023, 20000: 0.442483 },
  },
];

async function openPage({ colorScheme = 'light', info } = {}) {
  const page = await browser.newPage({ colorScheme });
  const errors = [];
  page.on('pageerror', (err) => errors.push(err.message));
  if (info) {
    // The PipeWire host's answer, on the simulated card's host: the page's dB path.
    await page.route('**/api/info', async (route) => {
      const real = await (await fetch(`${baseUrl()}/api/info`)).json();
      await route.fulfill({ contentType: 'application/json', body: JSON.stringify({ ...real, ...info }) });
    });
  }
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

// What the response shows: its text alternative, unit, scale, the levels it was drawn for,
// and the line's highest and lowest point in the plot's units (0 at the top, 300 at the bottom).
function readResponse(page) {
  return page.evaluate(() => {
    const r = document.getElementById('response');
    const figure = document.getElementById('response-figure');
    const path = document.getElementById('response-bands');
    const box = path ? path.getBBox() : { y: NaN, height: NaN };
    return {
      role: figure.getAttribute('role'),
      label: figure.getAttribute('aria-label'),
      unit: r.querySelector('.plot-unit').textContent,
      scale: [...r.querySelectorAll('.plot-y span')].map((s) => s.textContent),
      levels: r.dataset.levels,
      d: path ? path.getAttribute('d') : '',
      highY: box.y,
      lowY: box.y + box.height,
    };
  });
}

// Where a value falls on the fixed scale, in the plot's units.
const yOf = (v, min, max) => ((max - v) / (max - min)) * 300;

const levelsText = (changes) => BANDS.map((hz) => changes[hz] ?? 0).join(',');

before(async () => {
  browser = await launchBrowser();
  line = await LineClient.open();
  await line.command('2');
});

after(async () => {
  if (line) {
    await line.command('2');
    line.close();
  }
  if (browser) await browser.close();
});

describe('response', () => {
  it('on the card: drawn in levels, following the line protocol and the API, peak and dip named', async () => {
    const info = await api('GET', '/api/info');
    assert.ok('dbPerLevel' in info.body, 'info has dbPerLevel');
    assert.equal(info.body.dbPerLevel, null);

    const { page, close } = await openPage();
    try {
      await eventually(async () => (await readResponse(page)).levels === levelsText({}), { what: 'flat curve drawn' });
      let r = await readResponse(page);
      assert.equal(r.role, 'img');
      assert.equal(r.unit, 'levels');
      assert.equal(r.label, 'Response in levels: flat');
      // A fixed scale: −10 … +8 levels, labelled every 4.
      assert.deepEqual(r.scale, ['\u22128', '\u22124', '0', '+4', '+8']);
      assert.ok(Math.abs(r.highY - yOf(0, -10, 8)) < 1 && Math.abs(r.lowY - yOf(0, -10, 8)) < 1, `flat line at ${r.highY}..${r.lowY}`);

      await line.command('3 60 4');
      await eventually(async () => (await readResponse(page)).levels === levelsText({ 60: 4 }), { what: 'line protocol change drawn' });
      r = await readResponse(page);
      assert.equal(r.label, 'Response in levels: highest +4 levels at 60 Hz, no cut');
      assert.ok(Math.abs(r.highY - yOf(4, -10, 8)) < 1, `peak drawn at ${r.highY}`);

      assert.equal((await api('PUT', '/api/bands/4000', { level: -2 })).status, 200);
      await eventually(async () => (await readResponse(page)).levels === levelsText({ 60: 4, 4000: -2 }), { what: 'API change drawn' });
      r = await readResponse(page);
      assert.equal(r.label, 'Response in levels: highest +4 levels at 60 Hz, lowest \u22122 levels at 4 kHz');
      assert.ok(Math.abs(r.lowY - yOf(-2, -10, 8)) < 1, `dip drawn at ${r.lowY}`);
    } finally {
      await close();
      await line.command('2');
    }
  });

  it('with dB per level from /api/info: drawn in dB on its fixed scale, as the C++ model computes it, in dark too', async () => {
    const { page, close } = await openPage({ colorScheme: 'dark', info: { dbPerLevel: 2 } });
    try {
      await line.command('3 60 4');
      await eventually(async () => {
        const r = await readResponse(page);
        return r.unit === 'dB' && r.levels === levelsText({ 60: 4 });
      }, { what: 'dB curve drawn' });
      const r = await readResponse(page);
      assert.equal(r.label, 'Response: highest +8 dB at 60 Hz, no cut');
      assert.deepEqual(r.scale, ['\u221220', '\u221215', '\u221210', '\u22125', '0', '+5', '+10', '+15']);
      assert.ok(Math.abs(r.highY - yOf(8, -20, 15)) < 1, `peak drawn at ${r.highY}`);

      for (const { levels, db } of MODEL) {
        const freqs = Object.keys(db).map(Number);
        const got = await page.evaluate(([l, f]) => window.orvatoneResponse(l, 2, f), [levels, freqs]);
        freqs.forEach((hz, i) => assert.ok(Math.abs(got[i] - db[hz]) < 1e-5, `${levels} at ${hz} Hz: ${got[i]}, C++ ${db[hz]}`));
      }
      const colours = await page.evaluate(() => ({
        line: getComputedStyle(document.getElementById('response-bands')).stroke,
        accent: getComputedStyle(document.documentElement).getPropertyValue('--accent').trim(),
      }));
      assert.equal(colours.accent, '#6b9bff', 'dark scheme');
      assert.equal(colours.line, 'rgb(107, 155, 255)');
    } finally {
      await close();
      await line.command('2');
    }
  });
});

describe('mouse', () => {
  // From the middle of the track (level 0, away from the thumb) past the end, each way.
  const CASES = [
    { hz: 250, from: -3, to: 5 },
    { hz: 8000, from: 3, to: -5 },
  ];
  for (const { hz, from, to } of CASES) {
    it(`a drag from the ${hz} Hz track's middle to its ${to > 0 ? 'top' : 'bottom'} sets ${to}, the curve following`, async () => {
      const index = BANDS.indexOf(hz);
      const { page, close } = await openPage();
      try {
        await line.command(`3 ${hz} ${from}`);
        await eventually(async () => (await readResponse(page)).levels === levelsText({ [hz]: from }), { what: 'start drawn' });
        const middle = await thumbPoint(page, hz, 0);
        const beyond = await thumbPoint(page, hz, to + Math.sign(to));
        await page.mouse.move(middle.x, middle.y);
        await page.mouse.down();
        await page.mouse.move(beyond.x, beyond.y, { steps: 12 });
        // Still held: the page's own curve is already at the end level.
        await eventually(async () => (await readResponse(page)).levels === levelsText({ [hz]: to }), { what: 'curve follows the drag' });
        await page.mouse.up();
        await eventually(async () => (await line.state())[index] === to, { what: `card ${hz} Hz at ${to}` });
        await page.waitForTimeout(200);
        const levels = await line.state();
        assert.deepEqual(levels, BANDS.map((b) => (b === hz ? to : 0)), 'only that band moved');
      } finally {
        await close();
        await line.command('2');
      }
    });
  }

  it('a click on the track without moving sets the level clicked', async () => {
    const { page, close } = await openPage();
    try {
      const low = await thumbPoint(page, 1000, -4);
      await page.mouse.click(low.x, low.y);
      await eventually(async () => (await line.state())[5] === -4, { what: 'card 1 kHz at -4' });
      await page.waitForTimeout(200);
      assert.equal((await line.state())[5], -4);
    } finally {
      await close();
      await line.command('2');
    }
  });
});
