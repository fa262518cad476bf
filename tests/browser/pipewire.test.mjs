// The page against the Linux host's PipeWire equalizer (run.sh starts a private PipeWire with two
// null sinks, "Headphones" the default, and the host with --equalizer pipewire): the preamp the
// equalizer runs is in the response, drawn and read.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { api, baseUrl, eventually, launchBrowser } from './lib.mjs';

let browser;
let info;

const MINUS = '\u2212';
const shown = (v) => {
  const r = Math.round(v * 10) / 10;
  return `${r > 0 ? '+' : r < 0 ? MINUS : ''}${Math.abs(r).toFixed(1)} dB`;
};

async function openPage(colorScheme = 'light') {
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

before(async () => {
  browser = await launchBrowser();
  info = (await api('GET', '/api/info')).body;
});

after(async () => {
  await api('POST', '/api/reset');
  if (browser) await browser.close();
});

describe('on the PipeWire equalizer', () => {
  it('the preamp in use is in the response: +4 levels at 60 Hz under −8.7 dB are drawn and read below 0', async () => {
    assert.equal(info.preamp, true, 'the PipeWire equalizer has a preamp');
    assert.ok(info.dbPerLevel > 0, 'and says its dB per level');
    const levels = [0, 4, 0, 0, 0, 0, 0, 0, 0, 0];
    const { page, close } = await openPage();
    try {
      const set = await api('PUT', '/api/bands', { levels, preamp: -8.7 });
      assert.equal(set.status, 200);
      assert.equal(set.body.preamp, -8.7);
      await eventually(async () => (await page.locator('#response').getAttribute('data-preamp')) === '-8.7' &&
        (await page.locator('#response').getAttribute('data-levels')) === levels.join(','), { what: 'drawn with the preamp' });
      const got = await page.evaluate(([l, perLevel]) => {
        const freqs = Array.from({ length: 2001 }, (_, i) => 20 * 1000 ** (i / 2000));
        return {
          peak: Math.max(...window.orvatoneResponse(l, perLevel, freqs)),
          atLow: window.orvatoneResponse(l, perLevel, [20])[0],
          top: document.getElementById('response-bands').getBBox().y,
          label: document.getElementById('response-figure').getAttribute('aria-label'),
        };
      }, [levels, info.dbPerLevel]);
      const highest = got.peak - 8.7;
      // On −20 … +15 dB over a plot 300 high.
      const y = ((15 - highest) / 35) * 300;
      assert.ok(Math.abs(got.top - y) < 1, `highest point drawn at ${got.top}, ${highest.toFixed(2)} dB is at ${y}`);
      assert.ok(highest < 0, `the highest point, ${highest} dB, is below 0`);
      assert.match(got.label, /^Response: no boost, lowest/);
      await page.locator('#response .plot-touch').focus();
      await page.keyboard.press('Home');
      const valuetext = await page.locator('#response .plot-touch').getAttribute('aria-valuetext');
      assert.equal(valuetext, `20.0 Hz: ${shown(got.atLow - 8.7)}`);
    } finally {
      await close();
      await api('POST', '/api/reset');
    }
  });
});
