// Headphone correction on the page: a correction pasted or picked as a file is fitted by the
// server, the file's curve, the fit and their difference are drawn with a text alternative,
// the fit is saved as a preset and applied (one request, with Undo); a file that cannot be read
// is named by its line. The card has no preamp and the page says so; where /api/info tells of a
// preamp, the fit's preamp goes with its levels and the state's preamp is shown. axe-core checks
// the card with a fit shown, light and dark.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { LineClient, api, baseUrl, eventually, launchBrowser } from './lib.mjs';

const require = createRequire(import.meta.url);
const AXE_SOURCE = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

// Made up, in AutoEQ's formats.
const PARAMETRIC = `Preamp: -5.2 dB
Filter 1: ON LSC Fc 105 Hz Gain 5.0 dB Q 0.70
Filter 2: ON PK Fc 2900 Hz Gain -4.5 dB Q 1.30
Filter 3: ON HSC Fc 10000 Hz Gain -2.0 dB Q 0.70
`;
const GRAPHIC = 'GraphicEQ: 20 4.0; 60 3.5; 150 0.5; 400 -0.5; 1000 0; 2500 -3.0; 4000 -2.0; 8000 1.5; 16000 -3.0\n';

let browser;
let line;
let folder;

async function openPage(colorScheme = 'light', info = null) {
  const page = await browser.newPage({ colorScheme });
  const errors = [];
  page.on('pageerror', (err) => errors.push(err.message));
  if (info) {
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

// What the fit shows: its curves' paths, the text alternative and the summary.
function readFit(page) {
  return page.evaluate(() => ({
    shown: !document.getElementById('import-result').hidden,
    target: document.getElementById('import-target')?.getAttribute('d') ?? '',
    fitted: document.getElementById('import-fitted')?.getAttribute('d') ?? '',
    error: document.getElementById('import-error')?.getAttribute('d') ?? '',
    label: document.getElementById('import-figure').getAttribute('aria-label'),
    shaded: !document.querySelector('#import-plot .plot-shade').hidden,
    legend: document.querySelector('#import-plot .plot-legend').textContent,
    summary: document.getElementById('import-summary').textContent,
    name: document.getElementById('import-name').value,
  }));
}

const pointsOf = (d) => (d.match(/[ML]/g) || []).length;

before(async () => {
  browser = await launchBrowser();
  line = await LineClient.open();
  await line.command('2');
  folder = mkdtempSync(path.join(tmpdir(), 'orvatone-import-'));
});

after(async () => {
  for (const name of ['Phone', 'Made-up']) await api('DELETE', `/api/presets/${encodeURIComponent(name)}`);
  await line.command('2');
  line.close();
  await browser.close();
  rmSync(folder, { recursive: true, force: true });
});

describe('headphone correction', () => {
  it('a pasted correction is fitted and drawn, saved as a preset, applied in one request and undone', async () => {
    const { page, close } = await openPage();
    try {
      assert.equal(await page.locator('#import-fit').isDisabled(), true, 'nothing to fit yet');
      await page.locator('#import-text').fill(PARAMETRIC);
      await page.locator('#import-fit').click();
      const fit = await eventually(async () => {
        const f = await readFit(page);
        return f.shown && f.fitted ? f : null;
      }, { what: 'the fit drawn' });
      // The server's own fit, to hold the page against.
      const server = (await api('POST', '/api/import', { text: PARAMETRIC })).body;
      assert.equal(pointsOf(fit.target), server.curve.hz.length);
      assert.equal(pointsOf(fit.fitted), server.curve.hz.length);
      assert.equal(pointsOf(fit.error), server.curve.hz.length);
      // The error said one way everywhere: "0.8 dB RMS".
      assert.match(fit.label, /^Correction: the file's curve and the ten levels' curve differ by \d+\.\d dB RMS/);
      assert.match(fit.summary, /^Off by \d+\.\d dB RMS \(rounding each band: \d+\.\d dB RMS\)/);
      // Drawn by the response's plot code: above 16 kHz shaded and said why.
      assert.equal(fit.shaded, true);
      assert.match(fit.legend, /Above 16 kHz AutoEQ fits only an average/);
      assert.match(fit.summary, /does not tell its own/, 'the simulated card gives no dB per level');
      assert.deepEqual(await line.command('1'), [0, 0, 0, 0, 0, 0, 0, 0, 0, 0], 'a fit alone changes nothing');
      // The simulated card has no preamp: the card says the file's is ignored, and none is shown.
      assert.equal(await page.locator('#import-no-preamp').isVisible(), true);
      assert.doesNotMatch(fit.summary, /Preamp/);
      assert.equal(await page.locator('#preamp').isHidden(), true);

      await page.locator('#import-name').fill('Phone');
      await page.locator('#import-save-button').click();
      await page.locator('#preset-list li[data-name="Phone"]').waitFor({ timeout: 5000 });
      const saved = (await api('GET', '/api/presets')).body.presets.find((p) => p.name === 'Phone');
      assert.deepEqual(saved.levels, server.levels);

      const requests = [];
      page.on('request', (r) => {
        if (r.url().includes('/api/')) requests.push(`${r.method()} ${new URL(r.url()).pathname} ${r.postData() || ''}`);
      });
      await page.locator('#import-apply').click();
      await eventually(async () => JSON.stringify(await line.command('1')) === JSON.stringify(server.levels),
        { what: 'the card on the fit' });
      assert.deepEqual(requests, [`PUT /api/bands ${JSON.stringify({ levels: server.levels })}`],
        'applied in one request, without a preamp the card does not have');
      await page.locator('#undo-button').click();
      await eventually(async () => (await line.command('1')).every((level) => level === 0), { what: 'undone' });
    } finally {
      await close();
      await line.command('2');
    }
  });

  it('a picked file is fitted at once and names the preset; a broken one is named by its line', async () => {
    const { page, close } = await openPage();
    try {
      const file = path.join(folder, 'Made-up GraphicEQ.txt');
      writeFileSync(file, GRAPHIC);
      await page.locator('#import-file').setInputFiles(file);
      const fit = await eventually(async () => {
        const f = await readFit(page);
        return f.shown && f.fitted ? f : null;
      }, { what: 'the picked file fitted' });
      assert.equal(fit.name, 'Made-up');
      assert.equal(await page.locator('#import-text').inputValue(), GRAPHIC);

      await page.locator('#import-text').fill('Preamp: -2 dB\nFilter 1: ON PK Fc 1000 Hz Gain 2 dB\n');
      await page.locator('#import-fit').click();
      await page.locator('#toast').waitFor({ state: 'visible', timeout: 5000 });
      assert.equal(await page.locator('#toast').textContent(), 'Import: line 2: missing Q');
      assert.equal(await page.locator('#import-result').isHidden(), true, 'no fit shown for a broken file');
    } finally {
      await close();
    }
  });

  it('where the equalizer has a preamp, Save and Apply carry the fit\'s and the page shows the one in use', async () => {
    const { page, close } = await openPage('light', { preamp: true });
    try {
      // The state as an equalizer with a preamp answers it (the simulated card has none).
      const bodies = [];
      await page.route('**/api/bands', async (route) => {
        const body = JSON.parse(route.request().postData());
        bodies.push(body);
        const bands = body.levels.map((level, i) => ({ hz: [30, 60, 120, 250, 500, 1000, 2000, 4000, 8000, 16000][i], level }));
        await route.fulfill({ contentType: 'application/json', body: JSON.stringify({ model: 'PipeWire: test', bands, preamp: body.preamp }) });
      });
      await page.locator('#import-text').fill(PARAMETRIC);
      await page.locator('#import-fit').click();
      await page.locator('#import-result').waitFor({ state: 'visible', timeout: 5000 });
      const server = (await api('POST', '/api/import', { text: PARAMETRIC })).body;
      assert.equal(await page.locator('#import-no-preamp').isHidden(), true);
      // The simulated card fits without a preamp; the page says the one its answer gives.
      assert.match((await readFit(page)).summary, /Preamp: (\u2212)?\d+\.\d dB\./);
      await page.locator('#import-apply').click();
      await page.locator('#preamp:not([hidden])').waitFor({ timeout: 5000 });
      assert.deepEqual(bodies, [{ levels: server.levels, preamp: server.preamp }]);
      assert.equal(await page.locator('#preamp-value').textContent(), `${server.preamp < 0 ? '\u2212' : ''}${Math.abs(server.preamp).toFixed(1)} dB`);
    } finally {
      await close();
      await line.command('2');
    }
  });

  for (const scheme of ['light', 'dark']) {
    it(`${scheme}: the card with a fit shown passes axe-core and fits a phone's width`, async () => {
      const { page, close } = await openPage(scheme);
      try {
        // No transitions: axe measures the colours as they stand, and a button fading back from
        // its busy look (0.15 s) would be measured half-way.
        await page.emulateMedia({ colorScheme: scheme, reducedMotion: 'reduce' });
        await page.locator('#import-text').fill(PARAMETRIC);
        await page.locator('#import-fit').click();
        await page.locator('#import-result').waitFor({ state: 'visible', timeout: 5000 });
        const overflow = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
        assert.equal(overflow, 0, 'nothing wider than the screen');
        await page.evaluate(AXE_SOURCE);
        const result = await page.evaluate(() => window.axe.run(document.getElementById('import-card'), {
          runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa', 'best-practice'] },
          rules: { 'label-content-name-mismatch': { enabled: true } },
        }));
        const bad = result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical');
        assert.deepEqual(bad.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join('; ')}`), []);
        assert.ok(result.passes.some((p) => p.id === 'color-contrast'), 'contrast was checked');
      } finally {
        await close();
      }
    });
  }
});
