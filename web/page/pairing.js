// Pairing: a device that may not change the equalizer yet (not the PC, not paired) pairs here
// before the page goes live, by the one-time link the QR code carries (#pair=…, taken from
// the address bar at once) or by the code the PC shows. The key is an HttpOnly cookie: this
// script never sees it.
(() => {
  'use strict';

  const $ = (id) => document.getElementById(id);
  const screen = $('pair-screen');
  const form = $('pair-form');
  const input = $('pair-code');
  const error = $('pair-error');
  const submit = $('pair-submit');

  let resolveReady;
  const ready = new Promise((resolve) => { resolveReady = resolve; });
  let state = null;

  async function ask(method, body) {
    const init = { method, headers: { Accept: 'application/json' }, cache: 'no-store' };
    if (body !== undefined) {
      init.headers['Content-Type'] = 'application/json';
      init.body = JSON.stringify(body);
    }
    const res = await fetch('/api/pair', init);
    let data = null;
    try { data = await res.json(); } catch (_) { data = null; }
    return { status: res.status, data };
  }

  function showScreen(on) {
    screen.hidden = !on;
    document.body.classList.toggle('pairing', on);
    if (on) input.focus();
  }

  function showError(text) {
    error.textContent = text;
    error.hidden = !text;
  }

  async function pair(code) {
    const { status, data } = await ask('POST', { code });
    if (status === 200) {
      showError('');
      showScreen(false);
      resolveReady();
      return true;
    }
    showError(data && typeof data.error === 'string' ? data.error : `The PC answered ${status}.`);
    return false;
  }

  // What the PC says of this device; on failure (the PC unreachable) it is asked again.
  let checking = null;
  function check() {
    if (!checking) checking = checkOnce().finally(() => { checking = null; });
    return checking;
  }
  async function checkOnce() {
    for (let attempt = 0; ; attempt++) {
      try {
        const { status, data } = await ask('GET');
        if (status === 200 && data) {
          state = data;
          break;
        }
      } catch (_) { /* asked again below */ }
      await new Promise((resolve) => setTimeout(resolve, Math.min(5000, 250 * 2 ** Math.min(attempt, 5))));
    }
    if (state.allowed) {
      showScreen(false);
      resolveReady();
    } else {
      showScreen(true);
    }
    return state;
  }

  async function begin() {
    // The QR code's link: used once, and gone from the address bar (and history) either way.
    const match = /^#pair=([0-9a-f]{8,64})$/.exec(location.hash);
    if (match) {
      history.replaceState(null, '', location.pathname + location.search);
      try {
        if (await pair(match[1])) return;
      } catch (_) { /* the screen below says what to do */ }
    }
    await check();
    if (match && !state.allowed) {
      showError('The QR code was used or has expired: scan a new one, or enter the code shown on the PC.');
    }
  }

  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    submit.disabled = true;
    try {
      await pair(input.value.trim());
    } catch (_) {
      showError('The PC cannot be reached.');
    } finally {
      submit.disabled = false;
    }
  });

  window.orvatonePairing = {
    ready,
    check,
    // What GET /api/pair said: {access, allowed, pc, paired}; null until known.
    state: () => state,
  };
  begin();
})();
