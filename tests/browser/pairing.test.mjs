// Pairing in Chromium: the PC's page (loopback) shows a QR code whose address reaches the
// host by its network address with a one-time link; a fresh browser that opens it is paired
// at once and moves a slider without typing anything. A browser without a pairing gets the
// pairing screen and pairs with the code the PC shows; revoking it on the PC's page brings
// the screen back.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { LineClient, api, baseUrl, eventually, launchBrowser, thumbPoint } from './lib.mjs';

const DESKTOP = { width: 1280, height: 800 };

let pc;
let shots;
let line;

function decode(file) {
  const out = execFileSync('zbarimg', ['--quiet', '--raw', file], { encoding: 'utf8' });
  return out.split('\n').filter((text) => text.length > 0);
}

// The host's own IPv4 address from the QR code's choices: the browser reaches the host as a
// device in the network would, not over loopback.
function networkUrl(urls) {
  const url = urls.find((u) => /^http:\/\/\d+\.\d+\.\d+\.\d+:/.test(u) && !u.startsWith('http://127.'));
  assert.ok(url, `no IPv4 network address among ${JSON.stringify(urls)}`);
  return url;
}

async function cardLevel(hz) {
  const state = await line.command('1');
  return state[[30, 60, 120, 250, 500, 1000, 2000, 4000, 8000, 16000].indexOf(hz)];
}

describe('pairing', () => {
  before(async () => {
    pc = await launchBrowser({ viewport: DESKTOP });
    shots = mkdtempSync(path.join(tmpdir(), 'orvatone-pair-'));
    line = await LineClient.open();
    await line.command('2');
  });
  after(async () => {
    line?.close();
    await pc?.close();
    rmSync(shots, { recursive: true, force: true });
  });

  it('pairs the phone that opens the QR code and lets it move a slider at once', async () => {
    const page = await pc.newPage();
    await page.goto(`${baseUrl()}/`);
    await page.locator('#phone-qr svg').waitFor({ state: 'visible', timeout: 10000 });
    // The QR code of the network address, as the camera reads it off the screen.
    const shown = () => page.locator('#phone-url').textContent();
    const picks = await page.locator('#phone-others .phone-pick').allTextContents();
    const wanted = networkUrl(picks.length ? picks : [await shown()]);
    if ((await shown()) !== wanted) await page.locator('#phone-others .phone-pick', { hasText: wanted }).click();
    const file = path.join(shots, 'qr.png');
    await page.locator('#phone-qr').screenshot({ path: file });
    const [scanned] = decode(file);
    assert.equal(scanned, wanted);
    assert.match(scanned, /#pair=[0-9a-f]{32}$/);
    await page.close();

    const phone = await launchBrowser();  // a fresh profile: no cookie, nothing typed
    try {
      const p = await phone.newPage();
      const errors = [];
      p.on('pageerror', (err) => errors.push(err.message));
      await p.goto(scanned);
      await p.locator('#conn[data-state="online"]').waitFor({ timeout: 10000 });
      assert.equal(await p.locator('#pair-screen').isVisible(), false);
      // The one-time link is gone from the address bar.
      assert.equal(new URL(p.url()).hash, '');
      const from = await thumbPoint(p, 1000, 0);
      const to = await thumbPoint(p, 1000, 3);
      await p.mouse.move(from.x, from.y);
      await p.mouse.down();
      await p.mouse.move(to.x, to.y, { steps: 4 });
      await p.mouse.up();
      await eventually(async () => (await cardLevel(1000)) === 3, { what: 'the card at +3' });
      assert.deepEqual(errors, []);
    } finally {
      await phone.close();
    }
  });

  it('asks a browser that is not paired for the code, and revoking it asks again', async () => {
    const info = await api('GET', '/api/info');
    const address = networkUrl(info.body.urls);
    const phone = await launchBrowser();
    try {
      const p = await phone.newPage();
      await p.goto(address);
      await p.locator('#pair-screen').waitFor({ state: 'visible', timeout: 10000 });
      assert.match(await p.locator('#pair-screen').textContent(), /Enter the code shown on the PC/);
      assert.equal(await p.locator('#eq').isVisible(), false);

      await p.fill('#pair-code', '000000');
      await p.click('#pair-submit');
      await p.locator('#pair-error').waitFor({ state: 'visible' });

      const codes = await api('POST', '/api/pair/codes');
      assert.equal(codes.status, 200);
      await p.fill('#pair-code', codes.body.code);
      await p.click('#pair-submit');
      await p.locator('#conn[data-state="online"]').waitFor({ timeout: 10000 });
      assert.equal(await p.locator('#pair-screen').isVisible(), false);

      // The PC's page lists it; Remove there ends its connection, and the screen is back.
      const page = await pc.newPage();
      await page.goto(`${baseUrl()}/`);
      const item = page.locator('#device-list .device').last();
      await item.waitFor({ timeout: 10000 });
      assert.match(await item.locator('.device-seen').textContent(), /^last seen /);
      await item.getByRole('button', { name: /^Remove / }).click();
      await p.locator('#pair-screen').waitFor({ state: 'visible', timeout: 10000 });
      await page.close();
    } finally {
      await phone.close();
    }
  });
});
