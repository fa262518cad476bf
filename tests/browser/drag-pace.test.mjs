// How often a dragged slider sends: once per animation frame where the equalizer says a change
// is cheap (/api/info's cheapChanges: the PipeWire host, answered here on the simulated card's
// host as real_sound.py pins it), at most every 50 ms on the card, whose change is a drive.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { api, baseUrl, eventually, launchBrowser, LineClient, thumbPoint } from './lib.mjs';

let browser;
let line;

before(async () => {
  browser = await launchBrowser();
  line = await LineClient.open();
});

after(async () => {
  if (line) line.close();
  if (browser) await browser.close();
});

// Opens the page (with /api/info's answer merged with `info`), counts the band PUTs it sends the
// host, and drags the 1 kHz slider up and down a level a frame: for half a second, and at
// least `frames` frames where the machine draws fewer.
async function dragAndCount(info, frames) {
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (err) => errors.push(err.message));
  await page.route('**/api/info', async (route) => {
    const real = await (await fetch(`${baseUrl()}/api/info`)).json();
    await route.fulfill({ contentType: 'application/json', body: JSON.stringify({ ...real, ...info }) });
  });
  // Seen as they leave (no interception, which would slow each down); each is answered by the host.
  const puts = [];
  page.on('request', (request) => {
    if (request.method() === 'PUT' && request.url().endsWith('/api/bands/1000')) {
      puts.push({ at: Date.now(), body: request.postDataJSON() });
    }
  });
  try {
    await page.goto(`${baseUrl()}/`);
    await page.locator('#conn[data-state="online"]').waitFor({ timeout: 10000 });
    const at = {};
    for (let level = -5; level <= 5; level++) at[level] = await thumbPoint(page, 1000, level);
    // Up and down the track, many moves a frame, for half a second and at least `frames` frames
    // (the page counts them) where the machine draws fewer.
    await page.mouse.move(at[0].x, at[0].y);
    await page.mouse.down();
    await page.evaluate(() => {
      window.__frames = 0;
      const count = () => {
        window.__frames++;
        requestAnimationFrame(count);
      };
      requestAnimationFrame(count);
    });
    const started = Date.now();
    let last = 0;
    for (let up = true; Date.now() - started < 500 || (await page.evaluate(() => window.__frames)) < frames; up = !up) {
      last = up ? 5 : -5;
      await page.mouse.move(at[last].x, at[last].y, { steps: 12 });
    }
    const moves = await page.evaluate(() => window.__frames);
    const lasted = Date.now() - started;
    await page.mouse.up();
    await eventually(async () => (await line.state())[5] === last, { what: `the card at ${last}` });
    assert.deepEqual(puts.at(-1).body, { level: last }, 'the last level is sent');
    assert.deepEqual(errors, [], 'script errors');
    console.log(`# ${JSON.stringify(info)}: ${puts.length} updates, ${moves} frames, ${lasted} ms`);
    return { puts, moves, lasted };
  } finally {
    await page.close();
    await api('POST', '/api/reset');
  }
}

describe('a dragged slider', () => {
  it('sends once per animation frame where a change is cheap (the PipeWire host)', async () => {
    const { puts, moves, lasted } = await dragAndCount({ cheapChanges: true }, 30);
    assert.ok(puts.length >= 20, `${puts.length} updates in ${lasted} ms of ${moves} frames`);
  });

  it('keeps its 50 ms throttle on the card', async () => {
    const { puts, lasted } = await dragAndCount({ cheapChanges: false }, 30);
    // The page's clock sent them 50 ms apart or more; here they are seen a little later or
    // earlier each, so a few ms are allowed.
    for (let i = 1; i < puts.length; i++) {
      assert.ok(puts[i].at - puts[i - 1].at >= 40, `updates ${i - 1} and ${i} ${puts[i].at - puts[i - 1].at} ms apart`);
    }
    assert.ok(puts.length <= Math.floor(lasted / 50) + 2, `${puts.length} updates in ${lasted} ms`);
  });
});
