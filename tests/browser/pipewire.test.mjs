// The page against the Linux host's PipeWire equalizer (run.sh starts a private PipeWire with two
// null sinks, "Headphones" the default, and the host with --equalizer pipewire): the preamp the
// equalizer runs is in the response, drawn and read; the headphone correction's card applies a
// file to the output in use, switches it off and on in one tap each and clears it, as the host
// answers, and follows changes made elsewhere (another client, the default output).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { api, baseUrl, eventually, launchBrowser } from './lib.mjs';

let browser;
let info;
let folder;

// The default output, as a user sets it (wpctl set-default), in run.sh's private PipeWire.
function setDefaultSink(name) {
  const nodes = JSON.parse(execFileSync('pw-dump', { encoding: 'utf8' }));
  const node = nodes.find((o) => o.type === 'PipeWire:Interface:Node' && o.info?.props?.['node.name'] === name);
  assert.ok(node, `no node ${name}`);
  execFileSync('wpctl', ['set-default', String(node.id)]);
}

const PARAMETRIC = [
  'Preamp: -6.2 dB',
  'Filter 1: ON LSC Fc 105 Hz Gain 5.5 dB Q 0.70',
  'Filter 2: ON PK Fc 2900 Hz Gain -3.9 dB Q 1.40',
  'Filter 3: ON HSC Fc 10000 Hz Gain -2.4 dB Q 0.70',
].join('\n');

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
  folder = mkdtempSync(path.join(tmpdir(), 'orvatone-pipewire-'));
});

after(async () => {
  await api('POST', '/api/reset');
  if (browser) await browser.close();
  rmSync(folder, { recursive: true, force: true });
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

  it('the correction card: a file applied to the output in use, off and on in one tap each, cleared', async () => {
    assert.equal(info.correction, 'exact');
    const { page, close } = await openPage('dark');
    try {
      await page.locator('#correction-card:not([hidden]) .correction-output').first().waitFor({ timeout: 5000 });
      const file = path.join(folder, 'Made-up HD 600 ParametricEQ.txt');
      writeFileSync(file, PARAMETRIC);
      await page.locator('#correction-file').setInputFiles(file);
      let host = await eventually(async () => {
        const c = (await api('GET', '/api/correction')).body;
        return c.active ? c : null;
      }, { what: 'the host keeping the correction' });
      assert.equal(host.output, 'Headphones');
      assert.equal(host.active.name, 'Made-up HD 600');
      assert.equal(host.on, true);
      const row = page.locator('#correction-outputs .correction-output.in-use');
      // PipeWire's own shelves have a Q of 0.707: the file's 0.70 is run with it, and said so.
      const how = host.active.exact ? 'Exact' : `Fitted, ${host.active.errorDb < 0.095 ? host.active.errorDb.toFixed(2) : host.active.errorDb.toFixed(1)} dB RMS`;
      await eventually(async () => (await row.innerText()).includes(`Made-up HD 600 ${how}`), { what: `the card naming it, ${how}` });
      assert.match(await row.innerText(), /Headphones\s+In use/);
      await eventually(async () => (await page.locator('#response').getAttribute('data-correction')) === 'on', { what: 'the sum drawn' });
      // The response's correction is what the host plays: its filters and the headroom's
      // preamp, which brings the file's peak (the low shelf's 5.5 dB, at 20 Hz) to 0 dB.
      await eventually(async () => Math.abs((await api('GET', '/api/correction')).body.active.preampApplied + 5.5) < 0.05,
        { what: 'the headroom applied' });
      await page.locator('#response .plot-touch').focus();
      await page.keyboard.press('Home');
      assert.match(await page.locator('#response .plot-touch').getAttribute('aria-valuetext'),
        /^20\.0 Hz: Sum \S+ dB, Correction 0\.0 dB, Ten bands 0\.0 dB$/);

      await page.locator('#correction-on').click();
      await eventually(async () => (await api('GET', '/api/correction')).body.on === false, { what: 'the host switched off' });
      await eventually(async () => (await page.locator('#response').getAttribute('data-correction')) === 'off', { what: 'drawn off' });
      assert.equal(await page.locator('#correction-on').isChecked(), false);
      await page.locator('#correction-on').click();
      await eventually(async () => (await api('GET', '/api/correction')).body.on === true, { what: 'the host switched on' });

      await page.getByRole('button', { name: 'Clear the correction of Headphones' }).click();
      host = await eventually(async () => {
        const c = (await api('GET', '/api/correction')).body;
        return c.active === null ? c : null;
      }, { what: 'the host clearing it' });
      assert.deepEqual(host.outputs, []);
      await eventually(async () => (await page.locator('#response').getAttribute('data-correction')) === 'none', { what: 'no correction drawn' });
      assert.match(await row.innerText(), /No correction/);
    } finally {
      await close();
    }
  });

  it('a change made elsewhere shows at once: switched off by another client, the output changed to one with its own', async () => {
    const { page, close } = await openPage();
    try {
      const speakers = await api('PUT', '/api/correction', { text: PARAMETRIC, name: 'Room', output: 'Speakers' });
      assert.equal(speakers.status, 200);
      await page.locator('#correction-outputs .correction-output[data-output="Speakers"]').waitFor({ timeout: 5000 });
      const inUse = () => page.evaluate(() => {
        const li = document.querySelector('#correction-outputs .correction-output.in-use');
        return li ? `${li.dataset.output}: ${li.querySelector('.correction-what').textContent}` : '';
      });
      assert.equal(await inUse(), 'Headphones: No correction');

      setDefaultSink('speakers');
      await eventually(async () => (await inUse()).startsWith('Speakers: Room'), { timeoutMs: 10000, what: 'the speakers in use with theirs' });
      await eventually(async () => (await page.locator('#response').getAttribute('data-correction')) === 'on', { what: 'their correction drawn' });

      assert.equal((await api('POST', '/api/correction/off')).status, 200);
      await eventually(async () => !(await page.locator('#correction-on').isChecked()) &&
        (await page.locator('#response').getAttribute('data-correction')) === 'off', { what: 'shown off' });
      assert.equal((await api('POST', '/api/correction/on')).status, 200);
      await eventually(async () => page.locator('#correction-on').isChecked(), { what: 'shown on' });
    } finally {
      setDefaultSink('headphones');
      await api('DELETE', '/api/correction', { output: 'Speakers' });
      await close();
    }
  });
  it('A/B: one big button switches A and B, says which plays and the matching; a switch elsewhere shows at once', async () => {
    const { page, close } = await openPage();
    try {
      assert.equal((await api('PUT', '/api/bands', { levels: [0, 0, 0, 0, 0, 0, 0, 0, 0, 0], preamp: -6 })).status, 200);
      assert.equal((await api('POST', '/api/ab', { state: 'A', matched: false })).status, 200);
      const button = page.locator('#ab-button');
      await eventually(async () => (await button.getAttribute('data-playing')) === 'A' && !(await button.isDisabled()),
        { what: 'A shown' });
      assert.equal(await button.getAttribute('aria-label'), 'A plays. Switch to B');
      await page.locator('#ab-matched').check();
      await button.click();
      await eventually(async () => (await button.getAttribute('data-playing')) === 'B', { what: 'B after a tap' });
      assert.equal(await page.locator('#ab-side').textContent(), 'B');
      assert.equal(await page.locator('#ab-status').textContent(), 'Matched: B turned down 6.0 dB. A is 6.0 LU quieter than B.');
      const server = (await api('GET', '/api/ab')).body;
      assert.deepEqual(server, { playing: 'B', matched: true, gainDb: -6, differenceLu: -6 });
      // The levels and the preamp stay the user's while B plays.
      assert.equal((await api('GET', '/api/state')).body.preamp, -6);

      assert.equal((await api('POST', '/api/ab', { state: 'A', matched: false })).status, 200);
      await eventually(async () => (await button.getAttribute('data-playing')) === 'A' &&
        !(await page.locator('#ab-matched').isChecked()), { what: 'A, unmatched, from another client' });
      assert.equal(await page.locator('#ab-status').textContent(), 'Unmatched: both play as they are. A is 6.0 LU quieter than B.');
    } finally {
      await api('POST', '/api/ab', { state: 'A', matched: false });
      await close();
    }
  });
});
