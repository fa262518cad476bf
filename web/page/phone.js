// "Open on your phone": a QR code of the page's address in the network, for the PC's screen.
// Shown at once on a large screen and when the page is opened as #phone (the tray's "Open web
// remote"); in a small window only when asked for with the Phone button, which a phone itself
// does not show. Draws with qrcode.js
// (node-qrcode-generator), which the server embeds beside this file.
(() => {
  'use strict';

  const WIDE = window.matchMedia('(min-width: 900px)');
  const QUIET_ZONE = 4;  // modules of white around the code, as scanners expect

  const $ = (id) => document.getElementById(id);
  const view = $('phone');
  const button = $('phone-button');
  const close = $('phone-close');
  const qrBox = $('phone-qr');
  const urlText = $('phone-url');
  const others = $('phone-others');
  const othersTitle = $('phone-others-title');
  const none = $('phone-none');
  const codeBox = $('phone-code');
  const codeValue = $('phone-code-value');
  const codeMinutes = $('phone-code-minutes');
  const newCode = $('phone-new-code');
  const devicesBox = $('devices');
  const deviceList = $('device-list');
  const devicesEmpty = $('devices-empty');
  if (!view || !button) return;

  let urls = [];
  let chosen = '';
  let loaded = false;

  // The QR code as an SVG of dark squares on a white plate: a scanner needs dark on light,
  // also when the page is dark.
  function qrSvg(text) {
    const qr = qrcode(0, 'M');
    qr.addData(text, 'Byte');
    qr.make();
    const n = qr.getModuleCount();
    const size = n + 2 * QUIET_ZONE;
    let path = '';
    for (let r = 0; r < n; r++) {
      for (let c = 0; c < n; c++) {
        if (qr.isDark(r, c)) path += `M${c + QUIET_ZONE} ${r + QUIET_ZONE}h1v1h-1z`;
      }
    }
    const ns = 'http://www.w3.org/2000/svg';
    const svg = document.createElementNS(ns, 'svg');
    svg.setAttribute('viewBox', `0 0 ${size} ${size}`);
    svg.setAttribute('shape-rendering', 'crispEdges');
    svg.setAttribute('role', 'img');
    svg.setAttribute('aria-label', `QR code of ${text}`);
    const plate = document.createElementNS(ns, 'rect');
    plate.setAttribute('width', String(size));
    plate.setAttribute('height', String(size));
    plate.setAttribute('fill', '#ffffff');
    const modules = document.createElementNS(ns, 'path');
    modules.setAttribute('d', path);
    modules.setAttribute('fill', '#000000');
    svg.append(plate, modules);
    return svg;
  }

  function render() {
    qrBox.replaceChildren();
    others.replaceChildren();
    const has = urls.length > 0;
    none.hidden = has || !loaded;
    qrBox.hidden = !has;
    urlText.parentElement.hidden = !has;
    if (!has) return;
    if (!urls.includes(chosen)) chosen = urls[0];
    qrBox.append(qrSvg(chosen));
    urlText.textContent = chosen;
    urlText.href = chosen;
    const rest = urls.filter((u) => u !== chosen);
    othersTitle.hidden = rest.length === 0;
    for (const url of urls) {
      const li = document.createElement('li');
      const pick = document.createElement('button');
      pick.type = 'button';
      pick.className = 'btn quiet phone-pick';
      pick.textContent = url;
      pick.setAttribute('aria-pressed', String(url === chosen));
      pick.addEventListener('click', () => {
        chosen = url;
        render();
      });
      li.append(pick);
      others.append(li);
    }
    others.hidden = urls.length < 2;
  }

  async function json(method, path, body) {
    const init = { method, headers: { Accept: 'application/json' }, cache: 'no-store' };
    if (body !== undefined) {
      init.headers['Content-Type'] = 'application/json';
      init.body = JSON.stringify(body);
    }
    const res = await fetch(path, init);
    if (!res.ok) throw new Error(String(res.status));
    return res.status === 204 ? null : res.json();
  }

  // On the PC, where devices must pair: the addresses carry a fresh one-time link, and the
  // code to type beside them; both are made anew before they expire.
  let codeTimer = 0;
  async function loadCodes() {
    clearTimeout(codeTimer);
    const codes = await json('POST', '/api/pair/codes');
    urls = Array.isArray(codes.urls) ? codes.urls.filter((u) => typeof u === 'string') : [];
    codeValue.textContent = `${codes.code.slice(0, 3)} ${codes.code.slice(3)}`;
    codeMinutes.textContent = String(Math.round(codes.expiresIn / 60));
    codeBox.hidden = false;
    codeTimer = setTimeout(() => { if (!view.hidden) load(); }, Math.max(10, codes.expiresIn - 10) * 1000);
  }

  function when(seconds) {
    return seconds ? new Date(seconds * 1000).toLocaleString() : 'never';
  }

  async function loadDevices() {
    const answer = await json('GET', '/api/devices');
    const devices = Array.isArray(answer.devices) ? answer.devices : [];
    deviceList.replaceChildren();
    devicesEmpty.hidden = devices.length > 0;
    devicesBox.hidden = false;
    for (const device of devices) {
      const li = document.createElement('li');
      li.className = 'device';
      const name = document.createElement('input');
      name.type = 'text';
      name.value = device.name;
      name.maxLength = 64;
      name.setAttribute('aria-label', `Name of ${device.name}`);
      name.addEventListener('change', async () => {
        try {
          await json('PUT', `/api/devices/${encodeURIComponent(device.id)}`, { name: name.value });
        } catch (_) { /* shown as it is below */ }
        loadDevices();
      });
      const seen = document.createElement('span');
      seen.className = 'device-seen';
      seen.textContent = `last seen ${when(device.lastSeen)}`;
      const remove = document.createElement('button');
      remove.type = 'button';
      remove.className = 'btn quiet';
      remove.textContent = 'Remove';
      remove.setAttribute('aria-label', `Remove ${device.name}`);
      remove.addEventListener('click', async () => {
        try {
          await json('DELETE', `/api/devices/${encodeURIComponent(device.id)}`);
        } catch (_) { /* listed again below */ }
        loadDevices();
      });
      li.append(name, seen, remove);
      deviceList.append(li);
    }
  }

  async function load() {
    const pairing = window.orvatonePairing;
    const state = pairing ? await pairing.ready.then(pairing.state) : null;
    try {
      if (state && state.pc && state.access === 'paired') {
        await loadCodes();
      } else {
        const info = await json('GET', 'api/info');
        urls = Array.isArray(info.urls) ? info.urls.filter((u) => typeof u === 'string') : [];
      }
    } catch (_) {
      urls = [];
    }
    if (state && state.pc) loadDevices().catch(() => { devicesBox.hidden = true; });
    loaded = true;
    render();
  }
  newCode.addEventListener('click', load);

  function show(on) {
    view.hidden = !on;
    document.body.classList.toggle('phone-view', on);
    button.setAttribute('aria-expanded', String(on));
    if (on) load();
  }

  // On a phone itself there is no other phone to open the page on: no button there (a touch
  // screen whose short side is under 600 px); a tablet or a PC keeps it.
  const onPhone = window.matchMedia('(pointer: coarse)').matches &&
    Math.min(window.screen.width, window.screen.height) < 600;
  button.hidden = onPhone;
  button.addEventListener('click', () => show(view.hidden));
  close.addEventListener('click', () => {
    show(false);
    button.focus();
  });
  // A large screen gets the view at once, until the user closes it.
  show(WIDE.matches || location.hash === '#phone');
  window.addEventListener('hashchange', () => { if (location.hash === '#phone') show(true); });
})();
