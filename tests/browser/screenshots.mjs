// Writes docs/screenshots/web-light.png and web-dark.png (a phone upright, 390 x 844) and
// web-landscape-light.png and web-landscape-dark.png (on its side, 844 x 390): the page with a
// few presets, one of them applied; and web-pc-qr-light.png, web-pc-qr-dark.png: the page on a
// PC's screen with its "Open on your phone" QR code; web-rules-light.png, web-rules-dark.png: the
// "Automatic presets" section; web-import-light.png, web-import-dark.png: the "Headphone
// correction" card with a made-up correction fitted, on a phone; web-pc-import-light.png,
// web-pc-import-dark.png: the same on a PC's screen; web-plot-*.png, web-plot-landscape-*.png,
// web-pc-plot-*.png: the response with a headphone correction, the ten bands and their sum, read
// under a finger or the mouse, on a phone upright, on its side and on a PC's screen;
// web-correction-*.png, web-correction-landscape-*.png, web-pc-correction-*.png: the
// correction's card the same three ways (`screenshots.mjs pipewire`, against the host on the
// PipeWire equalizer). Run through screenshots.sh, which starts the hosts.
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { BANDS, LineClient, api, baseUrl, launchBrowser, readSliders } from './lib.mjs';

const out = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../docs/screenshots');
const presets = {
  'Late night': [-2, -1, 0, 0, 1, 2, 2, 1, 0, -1],
  Movies: [4, 3, 1, 0, -1, 0, 1, 2, 3, 2],
  Voice: [-3, -2, -1, 0, 2, 3, 3, 1, 0, -1],
};

async function main() {
  for (const [name, levels] of Object.entries(presets)) {
    const res = await api('PUT', `/api/presets/${encodeURIComponent(name)}`, { levels });
    if (res.status !== 200) throw new Error(`saving ${name}: ${res.status} ${JSON.stringify(res.body)}`);
  }
  const res = await api('POST', `/api/presets/${encodeURIComponent('Movies')}/apply`);
  if (res.status !== 200) throw new Error(`applying Movies: ${res.status}`);
  const line = await LineClient.open();
  const card = await line.state();
  line.close();
  if (card.join() !== presets.Movies.join()) throw new Error(`card at ${card}, not Movies`);

  const shapes = [
    { prefix: 'web', viewport: { width: 390, height: 844 } },
    { prefix: 'web-landscape', viewport: { width: 844, height: 390 } },
  ];
  for (const { prefix, viewport } of shapes) {
    // Twice the CSS pixels, as a phone's screen shows it.
    const browser = await launchBrowser({ deviceScaleFactor: 2, viewport, hasTouch: true, isMobile: true });
    try {
      for (const colorScheme of ['light', 'dark']) {
        const page = await browser.newPage({ colorScheme });
        await page.goto(`${baseUrl()}/`);
        await page.locator('#conn[data-state="online"]').waitFor({ timeout: 10000 });
        await page.locator('#preset-list .preset.active').waitFor({ timeout: 5000 });
        const shown = (await readSliders(page)).map((s) => s.value);
        if (shown.join() !== card.join()) throw new Error(`page shows ${shown}, card ${card}`);
        // Let the connection dot's glow and the fills settle before the picture.
        await page.waitForTimeout(300);
        const file = path.join(out, `${prefix}-${colorScheme}.png`);
        await page.screenshot({ path: file, fullPage: false });
        console.log(`wrote ${path.relative(process.cwd(), file)} (${BANDS.length} bands)`);
        await page.close();
      }
    } finally {
      await browser.close();
    }
  }

  // The "Automatic presets" section on a phone, light and dark, with three rules, one of them
  // off because its preset was deleted.
  await api('PUT', `/api/presets/${encodeURIComponent('Films')}`, { levels: presets.Movies });
  const rules = await api('PUT', '/api/rules', {
    enabled: true,
    rules: [
      { program: 'game.exe', preset: 'Movies' },
      { program: 'Spotify.exe', preset: 'Late night' },
      { program: 'vlc.exe', preset: 'Films' },
    ],
    otherwise: { preset: 'Voice' },
  });
  if (rules.status !== 200) throw new Error(`saving the rules: ${rules.status} ${JSON.stringify(rules.body)}`);
  await api('DELETE', `/api/presets/${encodeURIComponent('Films')}`);
  const phone = await launchBrowser({ deviceScaleFactor: 2, viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true });
  try {
    for (const colorScheme of ['light', 'dark']) {
      const page = await phone.newPage({ colorScheme });
      await page.goto(`${baseUrl()}/`);
      await page.locator('#conn[data-state="online"]').waitFor({ timeout: 10000 });
      // The Linux host cannot follow the program in front: its card is compact until asked.
      await page.locator('#rules-expand').click();
      await page.locator('#rule-list .rule.off').waitFor({ timeout: 5000 });
      await page.waitForTimeout(300);
      const file = path.join(out, `web-rules-${colorScheme}.png`);
      await page.locator('#rules-card').screenshot({ path: file });
      console.log(`wrote ${path.relative(process.cwd(), file)}`);
      await page.close();
    }
  } finally {
    await phone.close();
  }

  // The PC's view: "Open on your phone" beside the equalizer, at a laptop's size.
  const desktop = await launchBrowser({ viewport: { width: 1280, height: 800 }, deviceScaleFactor: 1 });
  try {
    for (const colorScheme of ['light', 'dark']) {
      const page = await desktop.newPage({ colorScheme });
      await page.goto(`${baseUrl()}/`);
      await page.locator('#conn[data-state="online"]').waitFor({ timeout: 10000 });
      await page.locator('#phone-qr svg').waitFor({ timeout: 5000 });
      await page.waitForTimeout(300);
      const file = path.join(out, `web-pc-qr-${colorScheme}.png`);
      await page.screenshot({ path: file, fullPage: false });
      console.log(`wrote ${path.relative(process.cwd(), file)}`);
      await page.close();
    }
  } finally {
    await desktop.close();
  }

  // A made-up correction, fitted: the file's curve, the ten levels' and their difference.
  const correction = [
    'Preamp: -5.9 dB',
    'Filter 1: ON LSC Fc 105 Hz Gain 5.6 dB Q 0.70',
    'Filter 2: ON PK Fc 180 Hz Gain -2.2 dB Q 0.60',
    'Filter 3: ON PK Fc 2900 Hz Gain -3.9 dB Q 1.40',
    'Filter 4: ON PK Fc 5600 Hz Gain 3.1 dB Q 2.50',
    'Filter 5: ON HSC Fc 10000 Hz Gain -2.4 dB Q 0.70',
  ].join('\n');
  // On a phone the card alone; on a PC's screen the card scrolled into view beside the rest of
  // the page.
  const importShapes = [
    { prefix: 'web-import', card: true,
      options: { deviceScaleFactor: 2, viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true } },
    { prefix: 'web-pc-import', card: false, options: { viewport: { width: 1280, height: 800 }, deviceScaleFactor: 1 } },
  ];
  for (const { prefix, card, options } of importShapes) {
    const browser = await launchBrowser(options);
    try {
      for (const colorScheme of ['light', 'dark']) {
        const page = await browser.newPage({ colorScheme });
        await page.goto(`${baseUrl()}/`);
        await page.locator('#conn[data-state="online"]').waitFor({ timeout: 10000 });
        await page.locator('#import-text').fill(correction);
        await page.locator('#import-fit').click();
        await page.locator('#import-result').waitFor({ state: 'visible', timeout: 5000 });
        await page.locator('#import-name').fill('Made-up closed-back');
        if (!card) await page.locator('#import-card').evaluate((c) => c.scrollIntoView({ block: 'center' }));
        await page.waitForTimeout(300);
        const file = path.join(out, `${prefix}-${colorScheme}.png`);
        if (card) await page.locator('#import-card').screenshot({ path: file });
        else await page.screenshot({ path: file, fullPage: false });
        console.log(`wrote ${path.relative(process.cwd(), file)}`);
        await page.close();
      }
    } finally {
      await browser.close();
    }
  }
}

// A made-up correction for the headphones and another for the speakers, kept by the host on the
// PipeWire equalizer (screenshots.sh runs this part against it, in a private PipeWire).
const HEADPHONES = [
  'Preamp: -5.9 dB',
  'Filter 1: ON LSC Fc 105 Hz Gain 5.6 dB Q 0.70',
  'Filter 2: ON PK Fc 180 Hz Gain -2.2 dB Q 0.60',
  'Filter 3: ON PK Fc 2900 Hz Gain -3.9 dB Q 1.40',
  'Filter 4: ON PK Fc 5600 Hz Gain 3.1 dB Q 2.50',
  'Filter 5: ON HSC Fc 10000 Hz Gain -2.4 dB Q 0.70',
].join('\n');
const SPEAKERS = ['Preamp: -2.0 dB', 'Filter 1: ON PK Fc 80 Hz Gain -4.0 dB Q 1.20'].join('\n');

async function correctionShots() {
  for (const body of [{ text: SPEAKERS, name: 'Living room', output: 'Speakers' }, { text: HEADPHONES, name: 'Made-up closed-back' }]) {
    const res = await api('PUT', '/api/correction', body);
    if (res.status !== 200) throw new Error(`applying ${body.name}: ${res.status} ${JSON.stringify(res.body)}`);
  }
  const bands = await api('PUT', '/api/bands', { levels: [0, 2, 1, 0, 0, 0, 0, -1, 0, 1] });
  if (bands.status !== 200) throw new Error(`setting the bands: ${bands.status}`);
  const shapes = [
    { suffix: '', touch: true, options: { deviceScaleFactor: 2, viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true } },
    { suffix: '-landscape', touch: true, options: { deviceScaleFactor: 2, viewport: { width: 844, height: 390 }, hasTouch: true, isMobile: true } },
    { pc: true, suffix: '', options: { viewport: { width: 1280, height: 800 }, deviceScaleFactor: 1 } },
  ];
  for (const { suffix, touch, pc, options } of shapes) {
    const browser = await launchBrowser(options);
    try {
      for (const colorScheme of ['light', 'dark']) {
        const page = await browser.newPage({ colorScheme });
        await page.goto(`${baseUrl()}/`);
        await page.locator('#conn[data-state="online"]').waitFor({ timeout: 10000 });
        await page.locator('#correction-card:not([hidden]) .correction-output').first().waitFor({ timeout: 5000 });
        await page.waitForFunction(() => document.getElementById('response').dataset.correction === 'on');
        const name = (what) => path.join(out, `web-${pc ? 'pc-' : ''}${what}${suffix}-${colorScheme}.png`);

        // The plot read at 2.9 kHz, where the correction cuts: by a finger on a phone, the mouse on a PC.
        if (suffix) await page.evaluate(() => window.scrollTo(0, 0));
        else await page.locator('#sound-card').evaluate((c) => c.scrollIntoView({ block: 'center' }));
        const box = await page.locator('#response .plot-touch').boundingBox();
        const x = box.x + (box.width * Math.log(2900 / 20)) / Math.log(1000);
        if (touch) await page.touchscreen.tap(x, box.y + box.height * 0.7);
        else await page.mouse.move(x, box.y + box.height * 0.7);
        await page.locator('#response-readout:not([hidden])').waitFor({ timeout: 5000 });
        await page.waitForTimeout(300);
        let file = name('plot');
        if (suffix || pc) await page.screenshot({ path: file, fullPage: false });
        else await page.locator('#sound-card').screenshot({ path: file });
        console.log(`wrote ${path.relative(process.cwd(), file)}`);

        // The correction's card.
        await page.mouse.move(0, 0);
        await page.locator('#correction-card').evaluate((c) => c.scrollIntoView({ block: 'center' }));
        await page.waitForTimeout(300);
        file = name('correction');
        if (suffix || pc) await page.screenshot({ path: file, fullPage: false });
        else await page.locator('#correction-card').screenshot({ path: file });
        console.log(`wrote ${path.relative(process.cwd(), file)}`);
        await page.close();
      }
    } finally {
      await browser.close();
    }
  }
}

(process.argv[2] === 'pipewire' ? correctionShots() : main()).catch((err) => {
  console.error(err);
  process.exit(1);
});
