// The page on the screens people hold: phones in portrait (with real touch), a phone on its
// side, the narrowest phones and a desktop, in light and dark; and axe-core's accessibility
// rules (WCAG 2.2 AA) with presets present and Delete hovered.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { BANDS, LineClient, api, baseUrl, eventually, launchBrowser, readSliders, slider, thumbPoint } from './lib.mjs';

const require = createRequire(import.meta.url);
const AXE_SOURCE = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

const TOUCH = { hasTouch: true, isMobile: true, deviceScaleFactor: 2 };
const DEVICES = [
  { name: 'phone 375x667', viewport: { width: 375, height: 667 }, ...TOUCH },
  { name: 'phone 390x844', viewport: { width: 390, height: 844 }, ...TOUCH },
  { name: 'landscape 844x390', viewport: { width: 844, height: 390 }, ...TOUCH },
  { name: 'narrow 320x568', viewport: { width: 320, height: 568 }, ...TOUCH },
  { name: 'desktop 1280x800', viewport: { width: 1280, height: 800 } },
];
const LONG_NAME = 'Late night jazz from the balcony, windows open and the city asleep'.slice(0, 64);
const PRESETS = {
  [LONG_NAME]: [-2, -1, 0, 0, 1, 2, 2, 1, 0, -1],
  Movies: [4, 3, 1, 0, -1, 0, 1, 2, 3, 2],
  Voice: [-3, -2, -1, 0, 2, 3, 3, 1, 0, -1],
  'Bulk 9': [0, 0, 0, 0, 0, 0, 0, 0, 0, 1],
  'Bulk 89': [0, 0, 0, 0, 0, 0, 0, 0, 1, 0],
  banana: [1, 0, 0, 0, 0, 0, 0, 0, 0, 0],
  Zulu: [0, 1, 0, 0, 0, 0, 0, 0, 0, 0],
};

let line;

async function openOn(device, colorScheme) {
  const { name, ...options } = device;
  const browser = await launchBrowser(options);
  const page = await browser.newPage({ colorScheme });
  const errors = [];
  page.on('pageerror', (err) => errors.push(err.message));
  await page.goto(`${baseUrl()}/`);
  await page.locator('#conn[data-state="online"]').waitFor({ timeout: 10000 });
  await page.locator('#preset-list .preset').first().waitFor({ timeout: 5000 });
  return {
    page,
    async close() {
      await browser.close();
      assert.deepEqual(errors, [], `script errors on ${name}`);
    },
  };
}

// Boxes of what must be in view, in the page's CSS pixels, scrolled to the top.
function layout(page) {
  return page.evaluate(() => {
    window.scrollTo(0, 0);
    const box = (el) => {
      const r = el.getBoundingClientRect();
      return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: r.width };
    };
    return {
      innerWidth: window.innerWidth,
      innerHeight: window.innerHeight,
      scrollWidth: document.documentElement.scrollWidth,
      header: box(document.querySelector('header.top')),
      cards: [...document.querySelectorAll('.card')].map(box),
      reset: box(document.getElementById('reset')),
      response: box(document.getElementById('response')),
      plotHeight: document.querySelector('#response .plot-area').getBoundingClientRect().height,
      bands: [...document.querySelectorAll('#bands .band')].map((band) => ({
        input: box(band.querySelector('input')),
        level: box(band.querySelector('.level')),
        freq: box(band.querySelector('.freq')),
      })),
      longName: [...document.querySelectorAll('#preset-list .preset')]
        .filter((li) => li.dataset.name.length === 64 && li.querySelector('.name'))
        .map((li) => ({
          cut: li.querySelector('.name').scrollWidth > li.querySelector('.name').clientWidth,
          title: li.querySelector('.apply').title,
          text: li.querySelector('.name').textContent,
        }))[0],
    };
  });
}

// One finger through the DevTools protocol: page.touchscreen only taps.
async function swipe(page, from, to, steps = 10) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x: from.x, y: from.y }] });
  for (let i = 1; i <= steps; i++) {
    await cdp.send('Input.dispatchTouchEvent', {
      type: 'touchMove',
      touchPoints: [{ x: from.x + ((to.x - from.x) * i) / steps, y: from.y + ((to.y - from.y) * i) / steps }],
    });
    await page.waitForTimeout(16);
  }
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
  await cdp.detach();
}

async function cardLevels() {
  return line.state();
}

before(async () => {
  line = await LineClient.open();
  await line.command('2');
  const existing = await api('GET', '/api/presets');
  for (const p of existing.body.presets) await api('DELETE', `/api/presets/${encodeURIComponent(p.name)}`);
  for (const [name, levels] of Object.entries(PRESETS)) {
    const res = await api('PUT', `/api/presets/${encodeURIComponent(name)}`, { levels });
    assert.equal(res.status, 200, `saving ${name}`);
  }
});

after(async () => {
  const existing = await api('GET', '/api/presets');
  for (const p of existing.body.presets) await api('DELETE', `/api/presets/${encodeURIComponent(p.name)}`);
  if (line) {
    await line.command('2');
    line.close();
  }
});

describe('every screen, light and dark', () => {
  for (const device of DEVICES) {
    for (const scheme of ['light', 'dark']) {
      it(`${device.name} ${scheme}: nothing wider than the screen, all ten bands in view, long names whole`, async () => {
        const { page, close } = await openOn(device, scheme);
        try {
          const l = await layout(page);
          assert.ok(l.scrollWidth <= l.innerWidth, `page is ${l.scrollWidth} px wide on ${l.innerWidth}`);
          for (const card of l.cards) {
            assert.ok(card.left >= 0 && card.right <= l.innerWidth, `a card spans ${card.left}..${card.right}`);
            assert.ok(card.right <= l.header.right + 0.5, `a card reaches ${card.right}, the header ${l.header.right}`);
          }
          assert.ok(l.reset.right <= l.innerWidth && l.reset.bottom <= l.innerHeight, 'Reset in view');
          // The response plot is in view with the sliders, under them upright and beside them on
          // the side; on the shortest phones (568 px) it starts on the first screen.
          const r = l.response;
          assert.ok(r.left >= 0 && r.right <= l.innerWidth && r.width >= 200,
            `response at ${JSON.stringify(r)} outside ${l.innerWidth}x${l.innerHeight}`);
          if (l.innerHeight >= 600) {
            assert.ok(r.bottom <= l.innerHeight, `response at ${JSON.stringify(r)} below ${l.innerHeight}`);
          } else {
            assert.ok(r.top < l.innerHeight - 60, `response at ${JSON.stringify(r)} below ${l.innerHeight}`);
          }
          // Tall enough to read: 110 px and more of plot.
          assert.ok(l.plotHeight >= 110, `the plot is ${l.plotHeight} px high`);
          for (const [i, band] of l.bands.entries()) {
            for (const part of ['input', 'level', 'freq']) {
              const b = band[part];
              assert.ok(b.left >= 0 && b.right <= l.innerWidth && b.top >= 0 && b.bottom <= l.innerHeight,
                `${BANDS[i]} Hz ${part} at ${JSON.stringify(b)} outside ${l.innerWidth}x${l.innerHeight}`);
            }
            assert.ok(band.input.bottom - band.input.top >= 90, `${BANDS[i]} Hz slider is only ${band.input.bottom - band.input.top} px`);
          }
          assert.ok(l.longName, 'the long name is listed');
          // Whole, on the lines it needs: a long name does not give way to the "Active" tag.
          assert.ok(!l.longName.cut, 'the long name is cut');
          assert.equal(l.longName.text, LONG_NAME);
          assert.equal(l.longName.title, LONG_NAME);
          // Sorted as people expect: banana before Bulk 9 before Bulk 89 before Late…, Zulu last.
          const order = await page.locator('#preset-list .preset').evaluateAll((lis) => lis.map((li) => li.dataset.name));
          assert.deepEqual(order, ['banana', 'Bulk 9', 'Bulk 89', LONG_NAME, 'Movies', 'Voice', 'Zulu']);
          // The delete confirmation shows the whole name.
          await page.getByRole('button', { name: `Delete preset ${LONG_NAME}`, exact: true }).click();
          const question = page.locator('#preset-list .preset.confirming .question');
          assert.equal(await question.textContent(), `Delete \u201c${LONG_NAME}\u201d?`);
          assert.ok(await question.evaluate((q) => q.scrollWidth <= q.clientWidth), 'the question is not cut');
          const after = await layout(page);
          assert.ok(after.scrollWidth <= after.innerWidth, `page is ${after.scrollWidth} px wide while confirming`);
        } finally {
          await close();
        }
      });
    }
  }
});

describe('touch', () => {
  for (const device of DEVICES.slice(0, 2)) {
    it(`${device.name}: a swipe on a track scrolls and moves no band; a drag on the thumb moves it; a tap jumps there`, async () => {
      await line.command('2');
      const { page, close } = await openOn(device, 'light');
      try {
        const height = await page.evaluate(() => document.documentElement.scrollHeight - window.innerHeight);
        assert.ok(height >= 150, `the page can scroll ${height} px`);
        // 150 px up, starting on the 500 Hz track well below its thumb (which sits at 0).
        const start = await thumbPoint(page, 500, -4);
        await swipe(page, start, { x: start.x, y: start.y - 150 });
        await eventually(() => page.evaluate(() => window.scrollY > 100), { what: 'page scrolled' });
        await page.waitForTimeout(300);
        assert.deepEqual(await cardLevels(), new Array(10).fill(0));
        assert.equal((await readSliders(page))[4].value, 0);

        await page.evaluate(() => window.scrollTo(0, 0));
        await page.waitForTimeout(100);
        // The thumb follows the finger and the page stays where it is.
        const thumb = await thumbPoint(page, 500, 0);
        const three = await thumbPoint(page, 500, 3);
        await swipe(page, thumb, three);
        await eventually(async () => (await cardLevels())[4] === 3, { what: 'card at +3' });
        assert.equal(await page.evaluate(() => window.scrollY), 0);

        // A tap on the track below the thumb: the band jumps to the level tapped, as phones' sliders do.
        const low = await thumbPoint(page, 2000, -4);
        await page.touchscreen.tap(low.x, low.y);
        await eventually(async () => (await cardLevels())[6] === -4, { what: 'card 2 kHz at -4' });
        await page.waitForTimeout(200);
        assert.equal((await cardLevels())[6], -4);
      } finally {
        await close();
        await line.command('2');
      }
    });
  }
});

describe('accessibility (axe-core, WCAG 2.2 AA)', () => {
  for (const scheme of ['light', 'dark']) {
    it(`${scheme}: no serious or critical finding with presets, one active, Delete hovered`, async () => {
      await api('POST', `/api/presets/Movies/apply`);
      const { page, close } = await openOn(DEVICES[1], scheme);
      try {
        await page.locator('#preset-list .preset.active').waitFor({ timeout: 5000 });
        // The active preset's button says so to a screen reader too.
        const active = await page.locator('#preset-list .preset.active .apply').evaluate((b) => b.textContent);
        assert.match(active, /Apply preset Movies\s*Active/);
        assert.equal(await slider(page, 30).getAttribute('aria-valuetext'), 'plus 4');
        await page.getByRole('button', { name: 'Delete preset Voice', exact: true }).click();
        const really = page.getByRole('button', { name: 'Delete preset Voice for good' });
        await really.hover();
        await page.waitForTimeout(250);  // past the hover transition
        const colours = await really.evaluate((b) => {
          const s = getComputedStyle(b);
          return { bg: s.backgroundColor, fg: s.color };
        });
        await page.evaluate(AXE_SOURCE);
        const result = await page.evaluate(() => window.axe.run(document, {
          runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa', 'best-practice'] },
          rules: { 'label-content-name-mismatch': { enabled: true } },
        }));
        const bad = result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical');
        assert.deepEqual(bad.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ') + ' ' + n.failureSummary).join('; ')}`), [],
          `hovered Delete is ${JSON.stringify(colours)}`);
        assert.ok(result.passes.some((p) => p.id === 'color-contrast'), 'contrast was checked');
        assert.ok(result.passes.some((p) => p.id === 'label-content-name-mismatch'), 'labels were checked against content');
      } finally {
        await close();
        await line.command('2');
      }
    });
  }
});
