// The web remote's page in Chromium at phone size against the Linux host: what the finger
// does reaches the card (checked over the line protocol), and what others do reaches the page.
import { after, afterEach, before, beforeEach, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import {
  BANDS, LineClient, PHONE, api, baseUrl, eventually, host, launchBrowser, readSliders, slider, thumbPoint,
} from './lib.mjs';

const LABELS = ['30', '60', '120', '250', '500', '1k', '2k', '4k', '8k', '16k'];
const SPOKEN = ['30 Hz', '60 Hz', '120 Hz', '250 Hz', '500 Hz', '1 kHz', '2 kHz', '4 kHz', '8 kHz', '16 kHz'];
const shown = (n) => (n > 0 ? `+${n}` : n < 0 ? `\u2212${-n}` : '0');
const spoken = (n) => (n > 0 ? `plus ${n}` : n < 0 ? `minus ${-n}` : '0');

let browser;
let line;
let page;
let pageErrors;
let foreignRequests;

// The page's PUT /api/bands calls with their times in the page's clock.
function recordBandRequests() {
  window.__bandPuts = [];
  const original = window.fetch;
  window.fetch = function (input, init) {
    const url = String(input);
    if (init && init.method === 'PUT' && url.includes('/api/bands/')) {
      window.__bandPuts.push({ at: performance.now(), url, body: init.body });
    }
    return original.apply(this, arguments);
  };
}

async function openPage(options) {
  const p = await browser.newPage(options);
  pageErrors = [];
  foreignRequests = [];
  p.on('pageerror', (err) => pageErrors.push(err.message));
  // The page loads nothing from anywhere but its own server.
  p.on('request', (req) => {
    const url = req.url();
    if (!url.startsWith(`${baseUrl()}/`) && !url.startsWith('data:')) foreignRequests.push(url);
  });
  p.on('websocket', (ws) => {
    if (ws.url() !== `ws://127.0.0.1:${new URL(baseUrl()).port}/api/events`) foreignRequests.push(ws.url());
  });
  await p.addInitScript(recordBandRequests);
  await p.goto(`${baseUrl()}/`);
  await p.locator('#conn[data-state="online"]').waitFor({ timeout: 10000 });
  return p;
}

async function pageLevels(p = page) {
  return (await readSliders(p)).map((s) => s.value);
}

// Waits until the page shows `levels` on every slider, in value and readout.
async function pageShows(levels, timeoutMs = 1000, p = page) {
  await eventually(async () => {
    const sliders = await readSliders(p);
    return sliders.every((s, i) => s.value === levels[i] && s.readout === shown(levels[i])) && sliders;
  }, { timeoutMs, what: `page showing ${levels}` });
}

async function cardShows(levels, timeoutMs = 3000) {
  let last;
  await eventually(async () => {
    last = await line.state();
    return last.every((v, i) => v === levels[i]);
  }, { timeoutMs, what: `card at ${levels}` }).catch((err) => {
    throw new Error(`${err.message}; card is at ${last}`);
  });
}

before(async () => {
  browser = await launchBrowser();
  line = await LineClient.open();
});

after(async () => {
  if (line) line.close();
  if (browser) await browser.close();
});

beforeEach(async () => {
  await line.command('2');
  page = await openPage();
});

afterEach(async () => {
  await page.close();
  assert.deepEqual(pageErrors, [], 'script errors on the page');
  assert.deepEqual(foreignRequests, [], 'requests to other places');
});

describe('phone layout', () => {
  it('fits ten labelled vertical sliders into 390 px with the model name and live state', async () => {
    assert.equal(await page.locator('#model').textContent(), (await api('GET', '/api/state')).body.model);
    const sliders = await readSliders(page);
    assert.deepEqual(sliders.map((s) => s.hz), BANDS);
    assert.deepEqual(await page.locator('#bands .freq').allTextContents(), LABELS);
    for (const [i, hz] of BANDS.entries()) {
      const input = slider(page, hz);
      assert.equal(await input.getAttribute('aria-label'), `${SPOKEN[i]} level`);
      assert.equal(await input.getAttribute('min'), '-5');
      assert.equal(await input.getAttribute('max'), '5');
      const box = await input.boundingBox();
      assert.ok(box.x >= 0 && box.x + box.width <= PHONE.width, `${hz} Hz slider inside the screen`);
      assert.ok(box.width >= 30 && box.height >= 180, `${hz} Hz slider is ${box.width}x${box.height}`);
    }
    const width = await page.evaluate(() => document.documentElement.scrollWidth);
    assert.ok(width <= PHONE.width, `page is ${width} px wide`);
    // Sliders stand upright: +5 at the top.
    await line.command('3 30 5');
    await pageShows([5, 0, 0, 0, 0, 0, 0, 0, 0, 0]);
    const top = await thumbPoint(page, 30, 5);
    assert.equal(await page.evaluate(({ x, y }) => {
      const hit = document.elementFromPoint(x, y);
      return hit && hit.closest('.band').querySelector('input').dataset.hz;
    }, top), '30');
    assert.equal((await page.locator('#conn').textContent()).trim(), 'Connected');
  });
});

describe('sliders', () => {
  it('a mouse drag sets the band on the card while dragging, throttled, final value on release', async () => {
    // One mouse move per level: the value changes faster than the page may send.
    const at = {};
    for (let level = -5; level <= 5; level++) at[level] = await thumbPoint(page, 1000, level);
    await page.mouse.move(at[0].x, at[0].y);
    await page.mouse.down();
    for (let level = 1; level <= 5; level++) await page.mouse.move(at[level].x, at[level].y);
    // Still held: the card has followed already.
    await cardShows([0, 0, 0, 0, 0, 5, 0, 0, 0, 0]);
    assert.equal((await readSliders(page))[5].readout, '+5');
    assert.equal(await slider(page, 1000).getAttribute('aria-valuetext'), spoken(5));
    for (let level = 4; level >= -3; level--) await page.mouse.move(at[level].x, at[level].y);
    await page.mouse.up();
    await cardShows([0, 0, 0, 0, 0, -3, 0, 0, 0, 0]);
    await pageShows([0, 0, 0, 0, 0, -3, 0, 0, 0, 0]);

    const puts = await page.evaluate(() => window.__bandPuts);
    // How many depends on the machine's speed; how close together never does.
    assert.ok(puts.length >= 2, `${puts.length} PUTs`);
    assert.ok(puts.every((p) => p.url.endsWith('/api/bands/1000')));
    for (let i = 1; i < puts.length; i++) {
      assert.ok(puts[i].at - puts[i - 1].at >= 49, `PUTs ${i - 1} and ${i} ${puts[i].at - puts[i - 1].at} ms apart`);
    }
    assert.deepEqual(JSON.parse(puts.at(-1).body), { level: -3 });
  });

  it('follows a change made over the line protocol within 1 s', async () => {
    await line.command('3 1000 4');
    await pageShows([0, 0, 0, 0, 0, 4, 0, 0, 0, 0], 1000);
    await line.command('4 30');
    await line.command('5 16000');
    await pageShows([-1, 0, 0, 0, 0, 4, 0, 0, 0, 1], 1000);
    assert.equal(await slider(page, 30).getAttribute('aria-valuetext'), spoken(-1));
  });

  it('keeps a held slider where the finger is and snaps to the card once let go', async () => {
    const start = await thumbPoint(page, 250, 0);
    const two = await thumbPoint(page, 250, 2);
    await page.mouse.move(start.x, start.y);
    await page.mouse.down();
    await page.mouse.move(two.x, two.y, { steps: 10 });
    await cardShows([0, 0, 0, 2, 0, 0, 0, 0, 0, 0]);
    await line.command('3 250 -4');
    await line.command('3 60 3');
    // Others follow at once; the held one stays.
    await pageShows([0, 3, 0, 2, 0, 0, 0, 0, 0, 0], 1000);
    await new Promise((r) => setTimeout(r, 300));
    assert.equal((await pageLevels())[3], 2);
    await page.mouse.up();
    await pageShows([0, 3, 0, -4, 0, 0, 0, 0, 0, 0], 1000);
    assert.deepEqual(await line.state(), [0, 3, 0, -4, 0, 0, 0, 0, 0, 0]);
  });

  it('Reset sets every band to 0', async () => {
    await line.command('3 30 3');
    await line.command('3 8000 -5');
    await pageShows([3, 0, 0, 0, 0, 0, 0, 0, -5, 0]);
    await page.getByRole('button', { name: 'Reset', exact: true }).click();
    await cardShows(new Array(10).fill(0));
    await pageShows(new Array(10).fill(0));
  });

  it('a click on the track sets the level clicked; Undo after Reset puts the curve back', async () => {
    const below = await thumbPoint(page, 120, -4);
    await page.mouse.click(below.x, below.y);
    await cardShows([0, 0, -4, 0, 0, 0, 0, 0, 0, 0]);
    await pageShows([0, 0, -4, 0, 0, 0, 0, 0, 0, 0]);
    const curve = [3, 0, -1, 0, 0, 2, 0, 0, -5, 5];
    for (const [i, hz] of BANDS.entries()) await line.command(`3 ${hz} ${curve[i]}`);
    await pageShows(curve);
    await page.getByRole('button', { name: 'Reset', exact: true }).click();
    await cardShows(new Array(10).fill(0));
    const undo = page.getByRole('button', { name: 'Undo' });
    await undo.waitFor({ timeout: 2000 });
    assert.match(await page.locator('#undo').textContent(), /0/);
    // The whole curve in one request: no other client's change can land between its bands.
    const sent = [];
    const onRequest = (req) => {
      const url = new URL(req.url());
      if (url.pathname.startsWith('/api/')) sent.push(`${req.method()} ${url.pathname} ${req.postData() ?? ''}`);
    };
    page.on('request', onRequest);
    await undo.click();
    await cardShows(curve);
    await pageShows(curve);
    page.off('request', onRequest);
    assert.deepEqual(sent, [`PUT /api/bands ${JSON.stringify({ levels: curve })}`]);
    await page.locator('#undo').waitFor({ state: 'hidden', timeout: 2000 });
  });

  it('shows the server\'s error briefly and keeps the card\'s level', async () => {
    // A level the page would never send, to get the server's own refusal.
    await page.route('**/api/bands/120', (route) => route.continue({ postData: '{"level":9}' }));
    await slider(page, 120).focus();
    await page.keyboard.press('ArrowUp');
    const toast = page.locator('#toast');
    await toast.waitFor({ state: 'visible', timeout: 3000 });
    const text = await toast.textContent();
    assert.match(text, /^120 Hz: \S/, text);
    assert.ok(!/answered/.test(text), `the server's own message: ${text}`);
    await pageShows(new Array(10).fill(0), 2000);
    assert.deepEqual(await line.state(), new Array(10).fill(0));
    // The message goes away by itself and never blocks the sliders.
    await slider(page, 30).focus();
    await page.unroute('**/api/bands/120');
    await page.keyboard.press('ArrowUp');
    await cardShows([1, 0, 0, 0, 0, 0, 0, 0, 0, 0]);
    await toast.waitFor({ state: 'hidden', timeout: 8000 });
  });
});

describe('presets', () => {
  const name = 'Late night \u263e & more';
  const levels = [2, 1, 0, -1, -2, 0, 1, 3, -5, 5];

  before(async () => {
    const existing = await api('GET', '/api/presets');
    for (const p of existing.body.presets) await api('DELETE', `/api/presets/${encodeURIComponent(p.name)}`);
  });

  it('saves the current levels under a name, applies them and deletes after confirming', async () => {
    for (const [i, hz] of BANDS.entries()) await line.command(`3 ${hz} ${levels[i]}`);
    await pageShows(levels);
    await page.getByLabel('Name for the current levels').fill(name);
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    const row = page.locator('#preset-list .preset', { hasText: name });
    await row.waitFor({ timeout: 3000 });
    const stored = await api('GET', '/api/presets');
    assert.deepEqual(stored.body.presets, [{ name, levels }]);
    assert.equal(await page.getByLabel('Name for the current levels').inputValue(), '');
    assert.ok(await row.evaluate((li) => li.classList.contains('active')), 'saved preset marked active');

    await line.command('2');
    await pageShows(new Array(10).fill(0));
    assert.ok(!(await row.evaluate((li) => li.classList.contains('active'))));
    await page.getByRole('button', { name: `Apply preset ${name}` }).click();
    await cardShows(levels, 5000);
    await pageShows(levels, 2000);
    await eventually(() => row.evaluate((li) => li.classList.contains('active')), { what: 'active mark' });

    // Delete asks first; Cancel keeps it.
    await page.getByRole('button', { name: `Delete preset ${name}`, exact: true }).click();
    await page.getByRole('button', { name: 'Cancel' }).click();
    assert.equal((await api('GET', '/api/presets')).body.presets.length, 1);
    await page.getByRole('button', { name: `Delete preset ${name}`, exact: true }).click();
    await page.getByRole('button', { name: `Delete preset ${name} for good` }).click();
    await row.waitFor({ state: 'detached', timeout: 3000 });
    assert.deepEqual((await api('GET', '/api/presets')).body.presets, []);
    assert.ok(await page.locator('#preset-empty').isVisible());
  });

  it('shows presets saved elsewhere and refuses a name with "/" before sending', async () => {
    const other = await openPage({ colorScheme: 'dark' });
    try {
      const put = await api('PUT', `/api/presets/${encodeURIComponent('Voice')}`, { levels: [0, 0, 0, 0, 2, 3, 2, 0, 0, 0] });
      assert.equal(put.status, 200);
      for (const p of [page, other]) {
        await p.locator('#preset-list .preset', { hasText: 'Voice' }).waitFor({ timeout: 2000 });
      }
      await page.getByLabel('Name for the current levels').fill('a/b');
      await page.getByRole('button', { name: 'Save', exact: true }).click();
      await page.locator('#toast').waitFor({ state: 'visible', timeout: 2000 });
      assert.match(await page.locator('#toast').textContent(), /\//);
      assert.deepEqual((await api('GET', '/api/presets')).body.presets.map((p) => p.name), ['Voice']);
      // Saving under a taken name replaces it, once asked (tests/browser/preset-files.test.mjs).
      await page.getByLabel('Name for the current levels').fill('Voice');
      await page.locator('#save').click();
      await page.locator('#replace-yes').click();
      await eventually(async () => {
        const list = (await api('GET', '/api/presets')).body.presets;
        return list.length === 1 && list[0].levels.every((v) => v === 0);
      }, { what: 'Voice replaced by the current (flat) levels' });
    } finally {
      await other.close();
    }
  });

  it('keeps a list pushed while its own request for the list was on the way', async () => {
    // The page asks for the presets once connected; the answer can come after a newer list pushed
    // over the event socket, and must not put the older list back.
    const p = await browser.newPage();
    let fetched;
    let release;
    const staleFetched = new Promise((r) => { fetched = r; });
    const released = new Promise((r) => { release = r; });
    try {
      await p.route('**/api/presets', async (route) => {
        if (route.request().method() !== 'GET') return route.continue();
        const stale = await route.fetch();
        fetched();
        await released;
        await route.fulfill({ response: stale });
      });
      await p.goto(`${baseUrl()}/`);
      await staleFetched;
      assert.equal((await api('PUT', `/api/presets/${encodeURIComponent('Pushed')}`, { levels: new Array(10).fill(1) })).status, 200);
      const pushed = p.locator('#preset-list .preset', { hasText: 'Pushed' });
      await pushed.waitFor({ timeout: 3000 });
      const finished = p.waitForEvent('requestfinished', (req) => req.url().endsWith('/api/presets'));
      release();
      await finished;
      await p.evaluate(() => new Promise((r) => setTimeout(r, 100)));
      assert.ok(await pushed.isVisible(), 'the older answer put the list back');
    } finally {
      release();
      await p.close();
      await api('DELETE', `/api/presets/${encodeURIComponent('Pushed')}`);
    }
  });
});

describe('presets: order, rename, undo, length, many', () => {
  async function clearPresets() {
    const existing = await api('GET', '/api/presets');
    for (const p of existing.body.presets) await api('DELETE', `/api/presets/${encodeURIComponent(p.name)}`);
  }
  beforeEach(clearPresets);
  after(clearPresets);

  const listed = (p = page) => p.locator('#preset-list .preset').evaluateAll((lis) => lis.map((li) => li.dataset.name));

  it('lists as people expect, the same in the page as in the API, and the page sorts as the server does', async () => {
    const names = ['Zulu', 'banana', 'Bulk 89', 'Bulk 9', 'apple 10', 'Apple 2', 'a01', 'a1', '\u00c9t\u00e9', 'x\u{1F600}', 'x\uFFFD'];
    for (const name of names) {
      assert.equal((await api('PUT', `/api/presets/${encodeURIComponent(name)}`, { levels: new Array(10).fill(0) })).status, 200);
    }
    const fromApi = (await api('GET', '/api/presets')).body.presets.map((p) => p.name);
    assert.deepEqual(fromApi.slice(0, 8), ['a01', 'a1', 'Apple 2', 'apple 10', 'banana', 'Bulk 9', 'Bulk 89', 'x\uFFFD']);
    assert.deepEqual(fromApi.slice(8), ['x\u{1F600}', 'Zulu', '\u00c9t\u00e9']);
    await eventually(async () => JSON.stringify(await listed()) === JSON.stringify(fromApi), { what: 'page in API order' });
    // The page's own comparison (used when it inserts a preset it saved) agrees with the server's.
    const sortedByPage = await page.evaluate((list) => [...list].reverse().sort(window.orvatonePresetNameCompare), fromApi);
    assert.deepEqual(sortedByPage, fromApi);
  });

  it('renames a preset in place; a taken name is refused and nothing changes', async () => {
    await api('PUT', '/api/presets/Movies', { levels: [1, 1, 1, 0, 0, 0, 0, 0, 2, 2] });
    await api('PUT', '/api/presets/Voice', { levels: [0, 0, 0, 0, 2, 3, 2, 0, 0, 0] });
    await page.locator('#preset-list .preset', { hasText: 'Voice' }).waitFor({ timeout: 3000 });
    await page.getByRole('button', { name: 'Rename preset Movies' }).click();
    const field = page.getByLabel('New name for preset Movies');
    assert.equal(await field.inputValue(), 'Movies');
    await field.fill('Voice');
    await page.getByRole('button', { name: 'Rename', exact: true }).click();
    await page.locator('#toast').waitFor({ state: 'visible', timeout: 3000 });
    assert.match(await page.locator('#toast').textContent(), /already/);
    assert.deepEqual((await api('GET', '/api/presets')).body.presets.map((p) => p.name), ['Movies', 'Voice']);
    await field.fill('Cinema');
    await field.press('Enter');
    await eventually(async () => JSON.stringify(await listed()) === JSON.stringify(['Cinema', 'Voice']), { what: 'renamed row' });
    assert.deepEqual((await api('GET', '/api/presets')).body.presets,
      [{ name: 'Cinema', levels: [1, 1, 1, 0, 0, 0, 0, 0, 2, 2] }, { name: 'Voice', levels: [0, 0, 0, 0, 2, 3, 2, 0, 0, 0] }]);
  });

  it('offers Undo after applying a preset, which puts the earlier curve back', async () => {
    await api('PUT', '/api/presets/Movies', { levels: [1, 1, 1, 0, 0, 0, 0, 0, 2, 2] });
    const before = [-2, 0, 0, 4, 0, 0, 0, -1, 0, 0];
    for (const [i, hz] of BANDS.entries()) await line.command(`3 ${hz} ${before[i]}`);
    await pageShows(before);
    await page.getByRole('button', { name: 'Apply preset Movies' }).click();
    await cardShows([1, 1, 1, 0, 0, 0, 0, 0, 2, 2]);
    await page.getByRole('button', { name: 'Undo' }).click();
    await cardShows(before);
    await pageShows(before);
  });

  it('takes 64 characters as the server counts them (64 emoji); a longer name is refused, not cut', async () => {
    const field = page.getByLabel('Name for the current levels');
    await field.fill('\u{1F3A7}'.repeat(70));
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    await eventually(async () => (await page.locator('#toast').textContent()) === 'A preset name has at most 64 characters.',
      { what: 'the refusal' });
    assert.equal([...(await field.inputValue())].length, 70, 'what was typed is kept to be shortened');
    assert.equal((await api('GET', '/api/presets')).body.presets.length, 0);
    await field.fill('\u{1F3A7}'.repeat(64));
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    await eventually(async () => (await api('GET', '/api/presets')).body.presets.length === 1, { what: 'saved' });
    assert.equal((await api('GET', '/api/presets')).body.presets[0].name, '\u{1F3A7}'.repeat(64));
  });

  it('keeps the save form in reach with 100 presets', async () => {
    for (let i = 0; i < 100; i++) {
      assert.equal((await api('PUT', `/api/presets/Preset%20${i}`, { levels: new Array(10).fill(0) })).status, 200);
    }
    await eventually(async () => (await listed()).length === 100, { what: '100 rows' });
    const field = await page.getByLabel('Name for the current levels').boundingBox();
    assert.ok(field.y + field.height < 2 * PHONE.height, `the name field is ${field.y} px down`);
    assert.deepEqual((await listed()).slice(0, 3), ['Preset 0', 'Preset 1', 'Preset 2']);
    assert.equal((await listed())[10], 'Preset 10');
  });
});

describe('connection', () => {
  it('shows the loss of the host, disables the controls and reconnects by itself', async () => {
    line.close();
    await host.stop();
    try {
      await page.locator('#conn[data-state="offline"]').waitFor({ timeout: 5000 });
      assert.match(await page.locator('#conn').textContent(), /Reconnecting/);
      assert.ok((await readSliders(page)).every((s) => s.disabled), 'sliders disabled while offline');
      assert.ok(await page.getByRole('button', { name: 'Reset', exact: true }).isDisabled());
      assert.equal(await page.locator('#eq').getAttribute('data-stale'), 'true');
      // Let the back-off reach its cap before the host comes back.
      await new Promise((r) => setTimeout(r, 4000));
    } finally {
      await host.start();
      line = await LineClient.open();
    }
    await page.locator('#conn[data-state="online"]').waitFor({ timeout: 8000 });
    assert.ok((await readSliders(page)).every((s) => !s.disabled));
    await line.command('3 500 -2');
    await pageShows([0, 0, 0, 0, -2, 0, 0, 0, 0, 0], 1000);
  });
});
