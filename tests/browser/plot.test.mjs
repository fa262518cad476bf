// The response plot (web/page/plot.js): a fixed scale whose labels do not move, curves beyond it
// clipped to the edge and marked with their furthest value; the readout under the mouse, a
// finger and the arrow keys, its numbers the C++ model's (EqualizerResponseDb); a finger moving
// up or down over the plot still scrolls the page; and the preamp in the curve, so a correction's
// cut is drawn as a cut.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { LineClient, api, baseUrl, eventually, launchBrowser } from './lib.mjs';

let browser;
let line;

// The C++ model's numbers (EqualizerResponseDb in app/EqCorrection.cpp at 2 dB per level).
const LEVELS = [-5, 3, 0, 2, -1, 0, 4, -3, 5, 1];
const MODEL_DB = { 20: -3.842577, 1000: 1.201127, 20000: 0.442483 };
const MINUS = '\u2212';
// As the readout writes a value: one decimal, a real minus sign.
const shown = (v) => {
  const r = Math.round(v * 10) / 10;
  return `${r > 0 ? '+' : r < 0 ? MINUS : ''}${Math.abs(r).toFixed(1)} dB`;
};

// The page with /api/info answered as an equalizer with dB per level (and a preamp) answers
// it, and, with `preamp`, every pushed state carrying that preamp: the simulated card has none.
async function openPage({ info, preamp, context = browser, colorScheme = 'light' } = {}) {
  const page = await context.newPage({ colorScheme });
  const errors = [];
  page.on('pageerror', (err) => errors.push(err.message));
  if (info) {
    await page.route('**/api/info', async (route) => {
      const real = await (await fetch(`${baseUrl()}/api/info`)).json();
      await route.fulfill({ contentType: 'application/json', body: JSON.stringify({ ...real, ...info }) });
    });
  }
  if (preamp !== undefined) {
    await page.routeWebSocket(/\/api\/events$/, (ws) => {
      const server = ws.connectToServer();
      server.onMessage((message) => {
        const msg = JSON.parse(message);
        if (msg.type === 'state') msg.preamp = preamp;
        ws.send(JSON.stringify(msg));
      });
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

const drawnFor = (page, levels) => eventually(async () =>
  (await page.locator('#response').getAttribute('data-levels')) === levels.join(','), { what: `curve drawn for ${levels}` });

function readout(page) {
  return page.evaluate(() => {
    const r = document.getElementById('response-readout');
    const touch = document.querySelector('#response .plot-touch');
    return {
      shown: !r.hidden,
      hz: Number(r.dataset.hz),
      text: r.textContent,
      valuenow: touch.getAttribute('aria-valuenow'),
      valuetext: touch.getAttribute('aria-valuetext'),
    };
  });
}

// The page's x for a frequency on the log axis, over the plot's reading surface.
async function xOf(page, hz) {
  const box = await page.locator('#response .plot-touch').boundingBox();
  return { x: box.x + (box.width * Math.log(hz / 20)) / Math.log(1000), y: box.y + box.height / 2 };
}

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

describe('response plot', () => {
  it('beyond the fixed scale a curve is clipped to the edge and marked with its furthest value, above and below', async () => {
    // 4 dB a level: three neighbouring bands at +5 reach past +15 dB, three at −5 past −20.
    const levels = [0, 0, 0, 5, 5, 5, 0, -5, -5, -5];
    const { page, close } = await openPage({ info: { dbPerLevel: 4 } });
    try {
      assert.equal((await api('PUT', '/api/bands', { levels })).status, 200);
      await drawnFor(page, levels);
      const got = await page.evaluate((l) => {
        const freqs = Array.from({ length: 2001 }, (_, i) => 20 * 1000 ** (i / 2000));
        const values = window.orvatoneResponse(l, 4, freqs);
        const path = document.getElementById('response-bands').getBBox();
        const marks = [...document.querySelectorAll('#response .plot-clip')].map((m) => ({
          side: m.classList.contains('above') ? 'above' : 'below',
          hz: Number(m.dataset.hz),
          value: Number(m.dataset.value),
          text: m.textContent,
        }));
        return {
          max: Math.max(...values),
          min: Math.min(...values),
          top: path.y,
          bottom: path.y + path.height,
          marks,
          edges: document.querySelectorAll('#response .plot-clipped').length,
          clipped: document.getElementById('response').dataset.clipped,
          label: document.getElementById('response-figure').getAttribute('aria-label'),
          scale: [...document.querySelectorAll('#response .plot-y span')].map((s) => s.textContent),
        };
      }, levels);
      assert.ok(got.max > 15 && got.min < -20, `the fixture goes beyond the scale: ${got.min}..${got.max}`);
      // The scale stays where it is; the line stays inside the plot.
      assert.equal(got.scale[0], `${MINUS}20`);
      assert.equal(got.scale[got.scale.length - 1], '+15');
      assert.ok(got.top >= -0.01 && got.bottom <= 300.01, `line inside the plot: ${got.top}..${got.bottom}`);
      assert.equal(got.clipped, 'bands');
      assert.equal(got.edges, 1, 'the stretches along the edges drawn');
      const above = got.marks.filter((m) => m.side === 'above');
      const below = got.marks.filter((m) => m.side === 'below');
      assert.equal(above.length, 1, `one mark above: ${JSON.stringify(got.marks)}`);
      assert.equal(below.length, 1, `one mark below: ${JSON.stringify(got.marks)}`);
      assert.ok(Math.abs(above[0].value - got.max) < 0.05, `marked ${above[0].value}, highest ${got.max}`);
      assert.ok(above[0].hz > 250 && above[0].hz < 1000, `highest between the bands at +5: ${above[0].hz} Hz`);
      assert.ok(Math.abs(below[0].value - got.min) < 0.05, `marked ${below[0].value}, lowest ${got.min}`);
      assert.equal(above[0].text, `+${Math.round(got.max * 10) / 10}`);
      assert.match(got.label, /off the scale/);
      // Read there, the true value with the side it leaves the scale by.
      await page.locator('#response .plot-touch').focus();
      for (const key of ['ArrowRight', 'ArrowLeft', 'PageDown']) await page.keyboard.press(key);
      const r = await readout(page);
      assert.match(r.valuetext, /^500 Hz: \+\d+\.\d dB \(off the scale\)$/);
      assert.match(r.text, /\+\d+\.\d dB \u25B2/);
    } finally {
      await close();
      await line.command('2');
    }
  });

  it('the arrow keys read the curve at exact frequencies, as the C++ model computes it; the mouse reads where it points', async () => {
    const { page, close } = await openPage({ info: { dbPerLevel: 2 } });
    try {
      assert.equal((await api('PUT', '/api/bands', { levels: LEVELS })).status, 200);
      await drawnFor(page, LEVELS);
      const touch = page.locator('#response .plot-touch');
      assert.equal(await touch.getAttribute('role'), 'slider');
      await touch.focus();
      // From 1 kHz a twelfth of an octave up and back.
      await page.keyboard.press('ArrowRight');
      await page.keyboard.press('ArrowLeft');
      let r = await readout(page);
      assert.equal(r.shown, true);
      assert.equal(r.valuenow, '1000');
      assert.equal(r.valuetext, `1.00 kHz: ${shown(MODEL_DB[1000])}`);
      assert.match(r.text, new RegExp(`1\\.00 kHz.*${shown(MODEL_DB[1000]).replace('+', '\\+')}`));
      await page.keyboard.press('Home');
      r = await readout(page);
      assert.equal(r.valuetext, `20.0 Hz: ${shown(MODEL_DB[20])}`);
      await page.keyboard.press('End');
      r = await readout(page);
      assert.equal(r.valuetext, `20.0 kHz: ${shown(MODEL_DB[20000])}`);
      await touch.blur();
      assert.equal((await readout(page)).shown, false, 'gone with the focus');

      // The mouse: the readout at the pointer's frequency, the value the model's there.
      const at = await xOf(page, 4000);
      await page.mouse.move(at.x, at.y);
      r = await eventually(async () => {
        const got = await readout(page);
        return got.shown ? got : null;
      }, { what: 'readout under the mouse' });
      assert.ok(Math.abs(r.hz / 4000 - 1) < 0.02, `read at ${r.hz} Hz, pointed at 4 kHz`);
      const model = await page.evaluate(([l, hz]) => window.orvatoneResponse(l, 2, [hz])[0], [LEVELS, r.hz]);
      assert.ok(r.text.includes(shown(model)), `readout ${r.text}, model ${shown(model)} at ${r.hz} Hz`);
      const cursor = await page.locator('#response .plot-cursor').boundingBox();
      assert.ok(Math.abs(cursor.x - at.x) < 1.5, `cursor at ${cursor.x}, pointer at ${at.x}`);
      await page.mouse.move(at.x, at.y - 400);
      assert.equal((await readout(page)).shown, false, 'gone when the pointer leaves');
    } finally {
      await close();
      await line.command('2');
    }
  });

  it('the preamp is in the curve: +8 dB of bands under a −8.7 dB preamp is drawn and read as −0.7 dB', async () => {
    const { page, close } = await openPage({ info: { dbPerLevel: 2, preamp: true }, preamp: -8.7 });
    try {
      await line.command('3 60 4');
      await drawnFor(page, [0, 4, 0, 0, 0, 0, 0, 0, 0, 0]);
      await eventually(async () => (await page.locator('#response').getAttribute('data-preamp')) === '-8.7', { what: 'preamp drawn' });
      const got = await page.evaluate(() => ({
        top: document.getElementById('response-bands').getBBox().y,
        label: document.getElementById('response-figure').getAttribute('aria-label'),
        preamp: document.getElementById('preamp-value').textContent,
      }));
      assert.equal(got.preamp, `${MINUS}8.7 dB`);
      // +8 dB at 60 Hz less 8.7: the highest point is 0.7 dB below 0 on −20 … +15.
      const y = ((15 - (8 - 8.7)) / 35) * 300;
      assert.ok(Math.abs(got.top - y) < 1, `highest point at ${got.top}, −0.7 dB is at ${y}`);
      assert.match(got.label, /^Response: no boost, lowest −8\.7 dB/);
      await page.locator('#response .plot-touch').focus();
      await page.keyboard.press('Home');
      const model = await page.evaluate(() => window.orvatoneResponse([0, 4, 0, 0, 0, 0, 0, 0, 0, 0], 2, [20])[0]);
      assert.equal((await readout(page)).valuetext, `20.0 Hz: ${shown(model - 8.7)}`);
    } finally {
      await close();
      await line.command('2');
    }
  });

  it('on a phone a tap reads the curve, a tap elsewhere puts the readout away, and a swipe over the plot scrolls', async () => {
    const phone = await launchBrowser({ hasTouch: true, isMobile: true, deviceScaleFactor: 2 });
    const { page, close } = await openPage({ context: phone });
    try {
      await line.command('3 1000 3');
      await drawnFor(page, [0, 0, 0, 0, 0, 3, 0, 0, 0, 0]);
      await page.locator('#response').scrollIntoViewIfNeeded();
      const at = await xOf(page, 1000);
      await page.touchscreen.tap(at.x, at.y);
      const r = await eventually(async () => {
        const got = await readout(page);
        return got.shown ? got : null;
      }, { what: 'readout after a tap' });
      assert.ok(Math.abs(r.hz / 1000 - 1) < 0.02, `read at ${r.hz} Hz, tapped at 1 kHz`);
      assert.match(r.text, /\+3\.0 levels/);
      const head = await page.locator('#sound-title').boundingBox();
      await page.touchscreen.tap(head.x + 5, head.y + 5);
      await eventually(async () => !(await readout(page)).shown, { what: 'readout gone after a tap elsewhere' });

      // Upward over the plot: the page scrolls by about as much, the readout is not left behind.
      const before = await page.evaluate(() => window.scrollY);
      const cdp = await page.context().newCDPSession(page);
      const from = await xOf(page, 1000);
      await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x: from.x, y: from.y }] });
      for (let i = 1; i <= 10; i++) {
        await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: [{ x: from.x, y: from.y - 15 * i }] });
        await page.waitForTimeout(16);
      }
      await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
      await cdp.detach();
      const after = await eventually(async () => {
        const y = await page.evaluate(() => window.scrollY);
        return y - before > 60 ? y : null;
      }, { what: 'page scrolled by the swipe' });
      assert.ok(after > before);
      assert.equal((await readout(page)).shown, false);
    } finally {
      await close();
      await phone.close();
      await line.command('2');
    }
  });
});
