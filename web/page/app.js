// Orvatone web remote: ten band sliders, presets and a live connection to the server.
// Plain script, no build step: the server embeds this file as it is.
(() => {
  'use strict';

  // The bands, 30 Hz first, and the names people read ("1k"): from /api/info, which has them
  // from the server's one band list; the sliders are built once they are known.
  let BANDS = [];
  let BAND_NAMES = [];
  const MIN_LEVEL = -5;
  const MAX_LEVEL = 5;
  const SEND_INTERVAL_MS = 50;     // on the card: at most one PUT per slider per this interval while dragging
  const RECONNECT_FIRST_MS = 250;
  const RECONNECT_MAX_MS = 4000;
  const TOAST_MS = 4500;
  const UNDO_MS = 8000;            // how long "Undo" is offered after Reset or a preset
  const NAME_MAX = 64;             // characters (code points), as the server counts them
  // A touch or click this close to the thumb's centre grabs it (a 44 px target around a 26 px
  // thumb); anywhere else on the track a tap sets the band to the level tapped, as a phone's
  // sliders do, and a swipe scrolls (a mouse, with no page to scroll, drags the band from there).
  const GRAB_PX = 22;
  const TAP_SLOP_PX = 10;

  const $ = (id) => document.getElementById(id);
  const el = {
    model: $('model'),
    conn: $('conn'),
    connText: $('conn-text'),
    eq: $('eq'),
    bands: $('bands'),
    reset: $('reset'),
    presetsCard: $('presets-card'),
    presetList: $('preset-list'),
    presetEmpty: $('preset-empty'),
    saveForm: $('save-form'),
    presetName: $('preset-name'),
    save: $('save'),
    toast: $('toast'),
    undo: $('undo'),
    undoText: $('undo-text'),
    undoButton: $('undo-button'),
    replaceConfirm: $('replace-confirm'),
    replaceText: $('replace-text'),
    replaceYes: $('replace-yes'),
    replaceNo: $('replace-no'),
    presetsProblems: $('presets-problems'),
    presetsProblemsList: $('presets-problems-list'),
    rulesCard: $('rules-card'),
    rulesExpand: $('rules-expand'),
    rulesEnabled: $('rules-enabled'),
    rulesNote: $('rules-note'),
    ruleList: $('rule-list'),
    rulesEmpty: $('rules-empty'),
    ruleAdd: $('rule-add'),
    rulesOtherwise: $('rules-otherwise'),
    rulesDirty: $('rules-dirty'),
    rulesSave: $('rules-save'),
    response: $('response'),
    soundCard: $('sound-card'),
    importCard: $('import-card'),
    importForm: $('import-form'),
    importText: $('import-text'),
    importPick: $('import-pick'),
    importFile: $('import-file'),
    importFit: $('import-fit'),
    importResult: $('import-result'),
    importPlot: $('import-plot'),
    importSummary: $('import-summary'),
    importSaveForm: $('import-save'),
    importName: $('import-name'),
    importLimit: $('import-limit'),
    importSave: $('import-save-button'),
    importApply: $('import-apply'),
    importNoPreamp: $('import-no-preamp'),
    preamp: $('preamp'),
    abCard: $('ab-card'),
    abButton: $('ab-button'),
    abSide: $('ab-side'),
    abWhat: $('ab-what'),
    abMatched: $('ab-matched'),
    abStatus: $('ab-status'),
    correctionCard: $('correction-card'),
    correctionOn: $('correction-on'),
    correctionStatus: $('correction-status'),
    correctionOutputs: $('correction-outputs'),
    correctionPick: $('correction-pick'),
    correctionFile: $('correction-file'),
    importTitle: $('import-title'),
    importAsCorrection: $('import-as-correction'),
    preampValue: $('preamp-value'),
  };

  // What the card last reported; sliders show this unless the user is moving them.
  // `preamp` in dB where the equalizer has one, else null.
  const card = { model: '', levels: null, preamp: null };
  let presets = [];
  let presetsLoaded = false;     // no "no presets" note before the list has come
  let online = false;
  // The A/B comparison as the server last told it (null: none here), a switch on its way, and
  // how many pushes came (a slower GET does not undo a newer push).
  let ab = null;
  let abBusy = false;
  let abPushed = 0;
  // Decibels per level as /api/info tells it; null where the equalizer does not (the card):
  // the response is then drawn in levels.
  let dbPerLevel = null;
  // Whether the equalizer has a preamp, as /api/info tells it (null: not known yet).
  let hasPreamp = null;
  // A change costs next to nothing (/api/info: PipeWire, Equalizer APO): a drag sends once per
  // animation frame, so the sound follows the finger; the card's every change is a drive.
  let cheapChanges = false;
  let responseFrame = 0;           // the response's redraw, one per frame at most
  // How the equalizer applies a headphone correction, as /api/info tells it: 'exact',
  // 'fitted', or null where it applies none (the card); and the correction as the server last
  // answered it (GET /api/correction, or pushed).
  let correctionMode = null;
  let correction = null;

  const shortLabel = (hz) => BAND_NAMES[BANDS.indexOf(hz)] ?? String(hz);
  const spokenLabel = (hz) => (hz >= 1000 ? `${hz / 1000} kHz` : `${hz} Hz`);
  // A real minus sign lines up with the plus in a tabular font.
  const formatLevel = (n) => (n > 0 ? `+${n}` : n < 0 ? `\u2212${-n}` : '0');
  // Screen readers drop a lone "+": say the sign in words.
  const spokenLevel = (n) => (n > 0 ? `plus ${n}` : n < 0 ? `minus ${-n}` : '0');
  const sameLevels = (a, b) => !!a && !!b && a.length === b.length && a.every((v, i) => v === b[i]);
  // "−6.4 dB", "0.0 dB", "+1.5 dB".
  const formatDb = (v) => `${v > 0 ? '+' : v < 0 ? '\u2212' : ''}${Math.abs(v).toFixed(1)} dB`;
  // What the equalizer sounds like now, to put back with Undo: the levels and the preamp.
  const snapshot = () => (card.levels ? { levels: card.levels.slice(), preamp: card.preamp } : null);
  const sameSound = (a, b) => !!a && !!b && sameLevels(a.levels, b.levels) && a.preamp === b.preamp;

  // ---- messages ---------------------------------------------------------

  let toastTimer = 0;
  function showError(message) {
    hideUndo();
    clearTimeout(toastTimer);
    el.toast.textContent = message;
    el.toast.hidden = false;
    // Next frame, so the fade-in runs even when the element was just unhidden.
    requestAnimationFrame(() => el.toast.classList.add('shown'));
    toastTimer = setTimeout(hideToast, TOAST_MS);
  }
  function hideToast() {
    clearTimeout(toastTimer);
    el.toast.classList.remove('shown');
    toastTimer = setTimeout(() => { el.toast.hidden = true; }, 250);
  }
  el.toast.addEventListener('click', hideToast);

  // "Undo" after a change that moves many bands at once: puts the levels (and the preamp) of
  // `before`, a snapshot(), back as one curve, in one request, so no other client's change
  // lands between its bands.
  let undoTimer = 0;
  let undoSound = null;
  let undoAction = null;       // in place of a sound: what Undo does (a preset put back)
  function offerUndo(message, before, action) {
    hideToast();
    clearTimeout(undoTimer);
    undoSound = before;
    undoAction = action || null;
    el.undoText.textContent = message;
    el.undoButton.disabled = false;
    el.undo.hidden = false;
    requestAnimationFrame(() => el.undo.classList.add('shown'));
    undoTimer = setTimeout(hideUndo, UNDO_MS);
  }
  function hideUndo() {
    clearTimeout(undoTimer);
    undoSound = null;
    undoAction = null;
    el.undo.classList.remove('shown');
    undoTimer = setTimeout(() => { el.undo.hidden = true; }, 250);
  }
  el.undoButton.addEventListener('click', async () => {
    const before = undoSound;
    const action = undoAction;
    hideUndo();
    if (action) {
      try {
        await action();
      } catch (err) {
        showError(`Undo: ${err.message}`);
      }
      return;
    }
    if (!before) return;
    if (sameSound(snapshot(), before)) return;
    const body = { levels: before.levels };
    if (before.preamp !== null) body.preamp = before.preamp;
    try {
      applyState(await api('PUT', '/api/bands', body));
    } catch (err) {
      showError(`Undo: ${err.message}`);
    }
  });

  // ---- HTTP -------------------------------------------------------------

  class ApiError extends Error {
    constructor(message, status) {
      super(message);
      this.status = status;
    }
  }

  async function api(method, path, body, headers) {
    const init = { method, headers: { Accept: 'application/json', ...(headers || {}) }, cache: 'no-store' };
    if (body !== undefined) {
      init.headers['Content-Type'] = 'application/json';
      init.body = JSON.stringify(body);
    }
    let res;
    try {
      res = await fetch(path, init);
    } catch (_) {
      throw new ApiError('The server cannot be reached.', 0);
    }
    if (res.status === 204) return null;
    let data = null;
    try {
      data = await res.json();
    } catch (_) {
      data = null;
    }
    if (!res.ok) {
      const why = data && typeof data.error === 'string' ? data.error : `the server answered ${res.status}`;
      throw new ApiError(why, res.status);
    }
    return data;
  }

  const presetPath = (name) => `/api/presets/${encodeURIComponent(name)}`;

  function levelsFromState(state) {
    if (!state || !Array.isArray(state.bands)) return null;
    const levels = BANDS.map((hz) => {
      const band = state.bands.find((b) => b && b.hz === hz);
      return band && Number.isInteger(band.level) ? band.level : null;
    });
    return levels.includes(null) ? null : levels;
  }

  let headroomTimer = 0;  // the correction asked for again after the bands change
  function applyState(state) {
    const levels = levelsFromState(state);
    if (!levels) return;
    card.levels = levels;
    card.preamp = typeof state.preamp === 'number' && Number.isFinite(state.preamp) ? state.preamp : null;
    el.preamp.hidden = card.preamp === null;
    el.preampValue.textContent = card.preamp === null ? '' : formatDb(card.preamp);
    if (typeof state.model === 'string' && state.model !== card.model) {
      card.model = state.model;
      el.model.textContent = state.model;
      document.title = `Orvatone · ${state.model}`;
    }
    for (const band of bandControls) band.settle();
    scheduleResponse();
    markActivePreset();
    // The correction's headroom follows the taste, and only the correction's own changes are
    // pushed: ask for it again once the bands rest.
    if (correction && correction.active && correction.on && correctionMode === 'exact') {
      clearTimeout(headroomTimer);
      headroomTimer = setTimeout(loadCorrection, 250);
    }
  }

  // ---- sliders ----------------------------------------------------------

  // One band: sends while dragged (throttled, one request in flight, the last value always
  // sent) and leaves the slider where the finger is until the drag and its sends are over.
  class BandControl {
    constructor(index) {
      this.index = index;
      this.hz = BANDS[index];
      this.dragging = false;
      this.inFlight = false;
      this.pending = null;        // value moved to but not yet sent
      this.timer = 0;
      this.lastSendAt = -Infinity;
      this.frameHeld = false;  // cheap changes: this frame has had its send

      const root = document.createElement('div');
      root.className = 'band';
      const readout = document.createElement('output');
      readout.className = 'level';
      readout.setAttribute('aria-hidden', 'true');
      const slot = document.createElement('div');
      slot.className = 'slot';
      const input = document.createElement('input');
      input.type = 'range';
      input.min = String(MIN_LEVEL);
      input.max = String(MAX_LEVEL);
      input.step = '1';
      input.value = '0';
      input.disabled = true;
      input.id = `band-${this.hz}`;
      input.dataset.hz = String(this.hz);
      input.setAttribute('aria-label', `${spokenLabel(this.hz)} level`);
      input.setAttribute('aria-orientation', 'vertical');
      // The page moves the thumb itself (see pointerDown), so that a swipe on the track scrolls.
      slot.dataset.hz = String(this.hz);
      const label = document.createElement('label');
      label.className = 'freq';
      label.htmlFor = input.id;
      label.textContent = shortLabel(this.hz);
      label.setAttribute('aria-hidden', 'true');
      slot.append(input);
      root.append(readout, slot, label);
      el.bands.append(root);

      this.root = root;
      this.input = input;
      this.readout = readout;
      this.show(0);

      this.slot = slot;
      this.pointer = null;        // the pointer pressed on this band: {id, y, grab, moved}
      slot.addEventListener('pointerdown', (e) => this.pointerDown(e));
      slot.addEventListener('pointermove', (e) => this.pointerMove(e));
      slot.addEventListener('pointerup', (e) => this.pointerUp(e));
      slot.addEventListener('pointercancel', () => this.pointerCancel());
      // A touch that grabbed the thumb must not scroll the page; any other may.
      slot.addEventListener('touchstart', (e) => {
        if (this.pointer && this.pointer.grab) e.preventDefault();
      }, { passive: false });
      // Keys (arrows, Page Up/Down, Home/End) still move the native slider.
      input.addEventListener('input', () => this.moved());
    }

    // Geometry of the vertical slider: +5 at the top, the thumb's centre inside the track.
    metrics() {
      const box = this.input.getBoundingClientRect();
      const thumb = parseFloat(getComputedStyle(this.input).getPropertyValue('--thumb-size')) || 26;
      return { top: box.top + thumb / 2, travel: Math.max(1, box.height - thumb) };
    }

    thumbY() {
      const m = this.metrics();
      return m.top + m.travel * (MAX_LEVEL - this.value()) / (MAX_LEVEL - MIN_LEVEL);
    }

    levelAt(y) {
      const m = this.metrics();
      const level = Math.round(MAX_LEVEL - ((y - m.top) / m.travel) * (MAX_LEVEL - MIN_LEVEL));
      return Math.min(MAX_LEVEL, Math.max(MIN_LEVEL, level));
    }

    pointerDown(e) {
      if (this.input.disabled || this.pointer || (e.pointerType === 'mouse' && e.button !== 0)) return;
      const grab = Math.abs(e.clientY - this.thumbY()) <= GRAB_PX;
      const mouse = e.pointerType === 'mouse';
      this.pointer = { id: e.pointerId, y: e.clientY, grab, moved: false, mouse };
      if (mouse) {
        e.preventDefault();  // no text selection while dragging
        this.input.focus({ preventScroll: true });
      }
      if (grab) this.dragging = true;
      // A mouse has no page to scroll: a press on its track may still become a drag.
      if (grab || mouse) {
        try { this.slot.setPointerCapture(e.pointerId); } catch (_) { /* already gone */ }
      }
    }

    pointerMove(e) {
      const p = this.pointer;
      if (!p || p.id !== e.pointerId) return;
      if (Math.abs(e.clientY - p.y) > TAP_SLOP_PX) p.moved = true;
      // A mouse pressed on the track and moved drags the band from there; a finger scrolls.
      if (!p.grab && p.mouse && p.moved) {
        p.grab = true;
        this.dragging = true;
      }
      if (!p.grab) return;
      const level = this.levelAt(e.clientY);
      if (level !== this.value()) {
        this.input.value = String(level);
        this.moved();
      }
    }

    pointerUp(e) {
      const p = this.pointer;
      if (!p || p.id !== e.pointerId) return;
      this.pointer = null;
      if (p.grab) {
        this.released();
      } else if (!p.moved) {
        // A tap on the track jumps to the level tapped, as every phone's slider does.
        const target = this.levelAt(e.clientY);
        if (target !== this.value()) {
          this.input.value = String(target);
          this.moved();
        }
      }
    }

    pointerCancel() {
      const p = this.pointer;
      this.pointer = null;
      if (p && p.grab) this.released();
    }

    busy() {
      return this.dragging || this.inFlight || this.pending !== null || this.timer !== 0;
    }

    value() {
      return Number(this.input.value);
    }

    show(level) {
      this.input.value = String(level);
      this.paint(level);
    }

    paint(level) {
      const text = formatLevel(level);
      this.readout.textContent = text;
      this.input.setAttribute('aria-valuetext', spokenLevel(level));
      // The fill runs from the centre line to the thumb.
      const range = MAX_LEVEL - MIN_LEVEL;
      const pos = (level - MIN_LEVEL) / range;
      const mid = -MIN_LEVEL / range;
      this.root.style.setProperty('--lo', String(Math.min(pos, mid)));
      this.root.style.setProperty('--hi', String(Math.max(pos, mid)));
      this.root.dataset.level = String(level);
      this.root.classList.toggle('boosted', level > 0);
      this.root.classList.toggle('cut', level < 0);
      scheduleResponse();
    }

    moved() {
      this.pending = this.value();
      this.paint(this.pending);
      this.schedule();
    }

    released() {
      if (!this.dragging) return;
      this.dragging = false;
      this.settle();
    }

    schedule() {
      if (this.inFlight || this.timer) return;
      if (cheapChanges) {
        // One send a frame: at once when this frame has had none, else at the next.
        if (!this.frameHeld) {
          this.send();
        } else {
          this.timer = requestAnimationFrame(() => {
            this.timer = 0;
            this.send();
          });
        }
        return;
      }
      const wait = this.lastSendAt + SEND_INTERVAL_MS - performance.now();
      if (wait > 0) {
        // Whole milliseconds up: a timer takes its delay cut to a whole number, which could
        // send a fraction of a millisecond early.
        this.timer = setTimeout(() => {
          this.timer = 0;
          this.send();
        }, Math.ceil(wait));
      } else {
        this.send();
      }
    }

    async send() {
      if (this.pending === null || this.inFlight) return;
      const level = this.pending;
      this.pending = null;
      this.inFlight = true;
      this.lastSendAt = performance.now();
      if (cheapChanges) {
        this.frameHeld = true;
        requestAnimationFrame(() => {
          this.frameHeld = false;
        });
      }
      try {
        applyState(await api('PUT', `/api/bands/${this.hz}`, { level }));
      } catch (err) {
        showError(`${spokenLabel(this.hz)}: ${err.message}`);
      } finally {
        this.inFlight = false;
      }
      if (this.pending !== null) this.schedule();
      else this.settle();
    }

    // Snaps to the card's level once nothing of the user's is in progress.
    settle() {
      if (this.busy() || !card.levels) return;
      const level = card.levels[this.index];
      if (this.value() !== level || this.root.dataset.level !== String(level)) this.show(level);
    }
  }

  let bandControls = [];

  // The pointer can be let go anywhere, also outside the slider it grabbed.
  function endDrags() {
    for (const band of bandControls) {
      band.pointer = null;
      if (band.dragging) {
        band.dragging = false;
        band.settle();
      }
    }
  }
  window.addEventListener('pointerup', endDrags);
  window.addEventListener('pointercancel', endDrags);
  window.addEventListener('blur', endDrags);

  // ---- response ---------------------------------------------------------

  // The equalizer's response as app/EqCorrection.cpp models it (EqualizerResponseDb): ten RBJ
  // peaking biquads at 48 kHz, Q 1.41, at the bands' centres, each at level × dB per level;
  // the filters' math is plot.js's, which draws it.
  const Plot = window.OrvatonePlot;
  const BAND_Q = 1.41;
  // Without dB per level the curve is drawn in levels, with the shape it has at the Linux
  // equalizer's default (2 dB a level).
  const SHAPE_DB_PER_LEVEL = 2;
  const { formatAmount, formatHz } = Plot;

  // The ten bands' biquads at `levels` (in dB at `perLevel`, or at the default for a shape).
  const bandFilters = (levels, perLevel) => BANDS.flatMap((hz, i) =>
    (levels[i] ? [Plot.peaking(hz, levels[i] * (perLevel || SHAPE_DB_PER_LEVEL), BAND_Q)] : []));

  // The response at each of `freqs` in dB (or, with dbPerLevel null, in levels).
  function response(levels, perLevel, freqs) {
    const filters = bandFilters(levels, perLevel);
    return freqs.map((hz) => {
      const db = Plot.chainDb(filters, 0, hz);
      return perLevel ? db : db / SHAPE_DB_PER_LEVEL;
    });
  }

  // Log-spaced points and the ten centres, so that a lone band's peak is drawn and named exactly.
  let RESPONSE_FREQS = [];
  const responseFreqs = () => Plot.logFreqs(BANDS);
  const responsePlot = Plot.create(el.response, { id: 'response', label: 'Read the response' });

  function responseText(freqs, values, unitName, head) {
    let hi = 0;
    let lo = 0;
    for (let i = 1; i < values.length; i++) {
      if (values[i] > values[hi]) hi = i;
      if (values[i] < values[lo]) lo = i;
    }
    const say = (i) => `${formatAmount(values[i])} ${unitName} at ${formatHz(freqs[i])}`;
    const boost = formatAmount(values[hi]) !== '0' && values[hi] > 0;
    const cut = formatAmount(values[lo]) !== '0' && values[lo] < 0;
    if (!boost && !cut) return `${head}: flat`;
    const parts = [];
    parts.push(boost ? `highest ${say(hi)}` : 'no boost');
    parts.push(cut ? `lowest ${say(lo)}` : 'no cut');
    return `${head}: ${parts.join(', ')}`;
  }

  function scheduleResponse() {
    if (!responseFrame && el.response) responseFrame = requestAnimationFrame(drawResponse);
  }

  // What the sliders show (the finger's level while dragging, else the card's), the preamp in
  // use with them: a correction's −8.7 dB preamp is part of the sound, not left out of it.
  function drawResponse() {
    responseFrame = 0;
    const perLevel = dbPerLevel;
    const unit = perLevel ? 'dB' : 'levels';
    if (!card.levels) {
      responsePlot.clear('Response: not known yet');
      el.response.dataset.unit = unit;
      return;
    }
    const levels = bandControls.map((band) => Number(band.root.dataset.level) || 0);
    const filters = bandFilters(levels, perLevel);
    const preamp = perLevel && card.preamp !== null ? card.preamp : 0;
    const bands = (hz) => {
      const db = Plot.chainDb(filters, preamp, hz);
      return perLevel ? db : db / SHAPE_DB_PER_LEVEL;
    };
    // The correction in front of the bands: the sum is what plays; bypassed, it is drawn faint
    // and the bands play alone.
    const corr = correctionCurve();
    const corrAt = corr && (perLevel ? corr : (hz) => corr(hz) / SHAPE_DB_PER_LEVEL);
    const on = !!(corr && correction.on);
    let series;
    if (!corrAt) {
      series = [{ key: 'bands', cls: 'sum', label: 'Ten bands', at: bands }];
    } else if (!on) {
      series = [
        { key: 'correction', cls: 'correction off', label: 'Correction (off)', at: corrAt },
        { key: 'bands', cls: 'sum', label: 'Ten bands', at: bands },
      ];
    } else {
      series = [
        { key: 'bands', cls: 'taste', label: 'Ten bands', at: bands },
        { key: 'correction', cls: 'correction', label: 'Correction', at: corrAt },
        { key: 'sum', cls: 'sum', label: 'Sum', at: (hz) => bands(hz) + corrAt(hz) },
      ];
    }
    const head = perLevel ? 'Response' : 'Response in levels';
    const sum = series[series.length - 1];
    const values = RESPONSE_FREQS.map(sum.at);
    responsePlot.draw({
      unit,
      freqs: RESPONSE_FREQS,
      series,
      shade: !!corrAt,
      summary: responseText(RESPONSE_FREQS, values, perLevel ? 'dB' : 'levels',
        on ? `${head} with the correction` : head),
    });
    el.response.dataset.correction = corrAt ? (on ? 'on' : 'off') : 'none';
    el.response.dataset.levels = levels.join(',');
    el.response.dataset.preamp = String(preamp);
  }

  // For the browser test: the page's models, to hold against the C++ ones' numbers.
  window.orvatoneResponse = (levels, perLevel, freqs) => response(levels, perLevel, freqs);
  window.orvatoneCorrection = (active, freqs) => freqs.map(correctionCurveOf(active));

  async function loadInfo() {
    try {
      const info = await api('GET', '/api/info');
      const v = info && info.dbPerLevel;
      dbPerLevel = typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : null;
      hasPreamp = !!(info && info.preamp === true);
      cheapChanges = !!(info && info.cheapChanges === true);
      el.importNoPreamp.hidden = hasPreamp;
      const most = info && info.correctionFileMax;
      if (Number.isInteger(most) && most > 0) importMaxBytes = most;
      el.importLimit.textContent = `${importMaxBytes / 1024} KiB`;
      const mode = info && info.correction;
      correctionMode = mode === 'exact' || mode === 'fitted' ? mode : null;
      if (correctionMode) loadCorrection();
      renderCorrection();
      loadAb();
    } catch (_) {
      // Drawn in levels until the next connection asks again.
    }
    scheduleResponse();
  }

  el.reset.addEventListener('click', async () => {
    el.reset.disabled = true;
    const before = snapshot();
    try {
      applyState(await api('POST', '/api/reset'));
      if (before && !sameSound(before, snapshot())) offerUndo('All bands set to 0.', before);
    } catch (err) {
      showError(`Reset: ${err.message}`);
    } finally {
      el.reset.disabled = !online;
    }
  });

  // ---- presets ----------------------------------------------------------

  let confirming = null;       // name of the preset whose delete is being confirmed
  let renaming = null;         // name of the preset being renamed
  const busyPresets = new Set();

  function curveSvg(levels) {
    const ns = 'http://www.w3.org/2000/svg';
    const svg = document.createElementNS(ns, 'svg');
    svg.setAttribute('viewBox', '0 0 90 24');
    svg.setAttribute('class', 'curve');
    svg.setAttribute('aria-hidden', 'true');
    svg.setAttribute('focusable', 'false');
    const axis = document.createElementNS(ns, 'line');
    axis.setAttribute('x1', '0');
    axis.setAttribute('x2', '90');
    axis.setAttribute('y1', '12');
    axis.setAttribute('y2', '12');
    axis.setAttribute('class', 'axis');
    const line = document.createElementNS(ns, 'polyline');
    line.setAttribute('points', levels.map((v, i) => `${i * 10},${12 - v * 2}`).join(' '));
    svg.append(axis, line);
    return svg;
  }

  function button(className, text, ariaLabel) {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = className;
    if (text) b.textContent = text;
    if (ariaLabel) b.setAttribute('aria-label', ariaLabel);
    b.disabled = !online;
    return b;
  }

  // The order presets are listed in, as the server sorts them (PresetNameCompare in
  // web/PresetStore.cpp): letter case ignored (ASCII), runs of digits by value, then code points.
  function presetNameCompare(a, b) {
    const A = Array.from(a, (c) => c.codePointAt(0));
    const B = Array.from(b, (c) => c.codePointAt(0));
    const digit = (c) => c >= 48 && c <= 57;
    const fold = (c) => (c >= 65 && c <= 90 ? c + 32 : c);
    let i = 0;
    let j = 0;
    while (i < A.length && j < B.length) {
      if (digit(A[i]) && digit(B[j])) {
        while (i < A.length && A[i] === 48) i++;
        while (j < B.length && B[j] === 48) j++;
        let ei = i;
        let ej = j;
        while (ei < A.length && digit(A[ei])) ei++;
        while (ej < B.length && digit(B[ej])) ej++;
        if (ei - i !== ej - j) return ei - i < ej - j ? -1 : 1;
        for (let k = 0; k < ei - i; k++) {
          if (A[i + k] !== B[j + k]) return A[i + k] < B[j + k] ? -1 : 1;
        }
        i = ei;
        j = ej;
        continue;
      }
      const ca = fold(A[i]);
      const cb = fold(B[j]);
      if (ca !== cb) return ca < cb ? -1 : 1;
      i++;
      j++;
    }
    if (i < A.length || j < B.length) return i < A.length ? 1 : -1;
    for (let k = 0; k < Math.min(A.length, B.length); k++) {
      if (A[k] !== B[k]) return A[k] < B[k] ? -1 : 1;
    }
    return A.length === B.length ? 0 : A.length < B.length ? -1 : 1;
  }
  window.orvatonePresetNameCompare = presetNameCompare;  // for the browser test

  const PENCIL_ICON = '<svg viewBox="0 0 24 24" aria-hidden="true" focusable="false"><path d="M4 20h4L19 9l-4-4L4 16v4zM13.5 6.5l4 4"/></svg>';
  const TRASH_ICON = '<svg viewBox="0 0 24 24" aria-hidden="true" focusable="false"><path d="M4 7h16M10 11v6M14 11v6M6 7l1 12a2 2 0 0 0 2 2h6a2 2 0 0 0 2-2l1-12M9 7V4h6v3"/></svg>';

  function renderPresets() {
    const names = new Set(presets.map((p) => p.name));
    if (confirming !== null && !names.has(confirming)) confirming = null;
    if (renaming !== null && !names.has(renaming)) renaming = null;
    el.presetList.replaceChildren(...presets.map(presetRow));
    el.presetEmpty.hidden = !presetsLoaded || presets.length > 0;
    markActivePreset();
    updateSaveLabel();
  }

  function presetRow(preset) {
    const li = document.createElement('li');
    li.className = 'preset';
    li.dataset.name = preset.name;
    if (renaming === preset.name) return renameRow(li, preset);
    if (confirming === preset.name) {
      li.classList.add('confirming');
      const question = document.createElement('span');
      question.className = 'question';
      question.textContent = `Delete \u201c${preset.name}\u201d?`;
      const cancel = button('btn quiet', 'Cancel');
      const really = button('btn danger', 'Delete', `Delete preset ${preset.name} for good`);
      cancel.addEventListener('click', () => {
        confirming = null;
        renderPresets();
        focusPresetButton(preset.name, '.delete');
      });
      really.addEventListener('click', () => deletePreset(preset.name));
      li.append(question, cancel, really);
      return li;
    }
    // The button is named by what it shows ("Apply preset", the name, and "Active" when it is),
    // so what is seen is what is announced; the title shows a name cut short in full.
    const apply = button('apply', '');
    apply.title = preset.name;
    const verb = document.createElement('span');
    verb.className = 'visually-hidden';
    verb.textContent = 'Apply preset ';
    const name = document.createElement('span');
    name.className = 'name';
    name.textContent = preset.name;
    const tag = document.createElement('span');
    tag.className = 'tag';
    tag.textContent = 'Active';
    apply.append(curveSvg(preset.levels), verb, name, tag);
    if (busyPresets.has(preset.name)) apply.setAttribute('aria-busy', 'true');
    apply.addEventListener('click', () => applyPreset(preset.name));
    const ren = button('btn icon rename', '', `Rename preset ${preset.name}`);
    ren.innerHTML = PENCIL_ICON;
    ren.addEventListener('click', () => {
      renaming = preset.name;
      confirming = null;
      renderPresets();
      focusPresetButton(preset.name, 'input');
    });
    const del = button('btn icon delete', '', `Delete preset ${preset.name}`);
    del.innerHTML = TRASH_ICON;
    del.addEventListener('click', () => {
      confirming = preset.name;
      renaming = null;
      renderPresets();
      focusPresetButton(preset.name, '.btn.quiet');
    });
    li.append(apply, ren, del);
    return li;
  }

  function renameRow(li, preset) {
    li.classList.add('renaming');
    const form = document.createElement('form');
    form.className = 'rename-form';
    form.autocomplete = 'off';
    const input = document.createElement('input');
    input.type = 'text';
    input.value = preset.name;
    input.required = true;
    input.setAttribute('aria-label', `New name for preset ${preset.name}`);
    input.setAttribute('enterkeyhint', 'done');
    input.disabled = !online;
    const cancel = button('btn quiet', 'Cancel');
    const ok = button('btn primary', 'Rename');
    ok.type = 'submit';
    cancel.addEventListener('click', () => {
      renaming = null;
      renderPresets();
      focusPresetButton(preset.name, '.rename');
    });
    input.addEventListener('keydown', (e) => {
      if (e.key === 'Escape') cancel.click();
    });
    form.addEventListener('submit', (e) => {
      e.preventDefault();
      renamePreset(preset.name, keptName(input.value), input);
    });
    form.append(input, cancel, ok);
    li.append(form);
    return li;
  }

  async function renamePreset(from, to, input) {
    const problem = nameProblem(to);
    if (problem) {
      showError(problem);
      input.focus();
      return;
    }
    if (to === from) {
      renaming = null;
      renderPresets();
      return;
    }
    try {
      const renamed = await api('POST', `${presetPath(from)}/rename`, { name: to });
      renaming = null;
      if (renamed && typeof renamed.name === 'string') {
        presets = presets.filter((p) => p.name !== from && p.name !== renamed.name).concat([renamed]);
        presets.sort((a, b) => presetNameCompare(a.name, b.name));
      }
      renderPresets();
      focusPresetButton(to, '.rename');
    } catch (err) {
      showError(`Rename: ${err.message}`);
      if (err.status === 404) loadPresets();
    }
  }

  function focusPresetButton(name, selector) {
    for (const li of el.presetList.children) {
      if (li.dataset.name === name) {
        const target = li.querySelector(selector);
        if (target) target.focus();
      }
    }
  }

  function markActivePreset() {
    for (const li of el.presetList.children) {
      const preset = presets.find((p) => p.name === li.dataset.name);
      li.classList.toggle('active', !!preset && sameLevels(preset.levels, card.levels));
    }
  }

  function setPresets(list) {
    if (!Array.isArray(list)) return;
    presets = list.filter((p) => p && typeof p.name === 'string' && Array.isArray(p.levels));
    presetsLoaded = true;
    renderPresets();
    renderRules();
  }

  // A list pushed while a GET is on its way is newer than what the GET may bring back (the two
  // come over different connections, in either order): the GET's answer then stays unused.
  let presetsPushed = 0;
  let rulesPushed = 0;

  // What the server could not read of the presets and rules files, said until it is mended.
  function setFileProblems(problems) {
    if (!Array.isArray(problems)) return;
    const texts = problems.filter((p) => typeof p === 'string');
    el.presetsProblemsList.replaceChildren(...texts.map((text) => {
      const li = document.createElement('li');
      li.textContent = text;
      return li;
    }));
    el.presetsProblems.hidden = texts.length === 0;
  }

  async function loadPresets() {
    const pushedBefore = presetsPushed;
    try {
      const data = await api('GET', '/api/presets');
      if (data) setFileProblems(data.problems);
      if (presetsPushed === pushedBefore) setPresets(data && data.presets);
    } catch (err) {
      showError(`Presets: ${err.message}`);
    }
  }

  async function applyPreset(name) {
    busyPresets.add(name);
    renderPresets();
    const before = snapshot();
    try {
      applyState(await api('POST', `${presetPath(name)}/apply`));
      if (before && !sameSound(before, snapshot())) offerUndo(`Applied \u201c${name}\u201d.`, before);
    } catch (err) {
      showError(`\u201c${name}\u201d: ${err.message}`);
      if (err.status === 404) loadPresets();
    } finally {
      busyPresets.delete(name);
      renderPresets();
    }
  }

  async function deletePreset(name) {
    confirming = null;
    try {
      await api('DELETE', presetPath(name));
      presets = presets.filter((p) => p.name !== name);
    } catch (err) {
      showError(`\u201c${name}\u201d: ${err.message}`);
    }
    renderPresets();
    loadPresets();
  }

  // Names travel in the URL path: the server refuses "/" and control characters, so say so first.
  // The one rule for a new name (presetName.js, as the server and the client say it): a name
  // too long is refused with its reason, never cut.
  const nameProblem = (name) => window.orvatonePresetName.check(name).error;
  // The name as it is kept (trimmed), or what was typed where the rule refuses it.
  function keptName(text) {
    const checked = window.orvatonePresetName.check(text);
    return checked.error ? text : checked.name;
  }

  function updateSaveLabel() {
    const name = keptName(el.presetName.value);
    el.save.textContent = presets.some((p) => p.name === name) ? 'Replace' : 'Save';
  }
  el.presetName.addEventListener('input', updateSaveLabel);

  // "Replace “NAME”?" with Replace and Cancel, at the foot of the screen; true for Replace.
  let answerReplace = null;
  function confirmReplace(name) {
    if (answerReplace) answerReplace(false);
    hideToast();
    hideUndo();
    el.replaceText.textContent = `A preset called \u201c${name}\u201d exists. Replace it?`;
    el.replaceConfirm.hidden = false;
    requestAnimationFrame(() => el.replaceConfirm.classList.add('shown'));
    el.replaceYes.focus();
    return new Promise((resolve) => {
      answerReplace = (yes) => {
        answerReplace = null;
        el.replaceConfirm.classList.remove('shown');
        el.replaceConfirm.hidden = true;
        resolve(yes);
      };
    });
  }
  el.replaceYes.addEventListener('click', () => answerReplace && answerReplace(true));
  el.replaceNo.addEventListener('click', () => answerReplace && answerReplace(false));
  el.replaceConfirm.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && answerReplace) answerReplace(false);
  });

  const presetBody = (p) => (typeof p.preamp === 'number' ? { levels: p.levels, preamp: p.preamp } : { levels: p.levels });

  // Saves `body` as `name`: a new name only where none has it yet (If-None-Match: *, so a preset
  // another device saved meanwhile is not replaced unasked), an existing one once the user
  // said so, with Undo putting the old curve back. The preset saved, or null when not.
  async function savePreset(name, body) {
    let old = presets.find((p) => p.name === name) || null;
    for (;;) {
      if (old && !(await confirmReplace(name))) return null;
      try {
        const saved = await api('PUT', presetPath(name), body, old ? undefined : { 'If-None-Match': '*' });
        if (saved && typeof saved.name === 'string') {
          presets = presets.filter((p) => p.name !== saved.name).concat([saved])
            .sort((a, b) => presetNameCompare(a.name, b.name));
        }
        renderPresets();
        if (old) {
          const before = old;
          offerUndo(`Replaced \u201c${name}\u201d.`, null, async () => {
            const back = await api('PUT', presetPath(name), presetBody(before));
            if (back && typeof back.name === 'string') {
              presets = presets.filter((p) => p.name !== back.name).concat([back])
                .sort((a, b) => presetNameCompare(a.name, b.name));
            }
            renderPresets();
          });
        }
        return saved;
      } catch (err) {
        if (err.status !== 412) throw err;
        // Saved meanwhile by someone else: ask about that one.
        await loadPresets();
        old = presets.find((p) => p.name === name) || { name, levels: [] };
      }
    }
  }

  el.saveForm.addEventListener('submit', async (event) => {
    event.preventDefault();
    const name = keptName(el.presetName.value);
    const problem = nameProblem(name);
    if (problem) {
      showError(problem);
      el.presetName.focus();
      return;
    }
    el.save.disabled = true;
    try {
      if (await savePreset(name, {})) el.presetName.value = '';
      updateSaveLabel();
    } catch (err) {
      showError(`Save: ${err.message}`);
    } finally {
      el.save.disabled = !online;
    }
  });


  // ---- automatic presets ------------------------------------------------

  // The rules as the server last sent them, and the list being edited (saved with one PUT).
  const RULES_MAX = 50;
  let rulesState = null;
  let draft = null;            // { rules: [{when, program, preset, on}], otherwise: {preset, on} | null }
  let draftDirty = false;
  let rulesExpanded = false;   // the rules shown where they cannot apply, as asked

  // A rule goes by the program in front (the Windows program), a program playing or the
  // output in use (the Linux host on PipeWire); `program` holds what it names in every kind.
  const KINDS = {
    front: { label: 'is in front', placeholder: 'game.exe', what: 'Program' },
    playing: { label: 'is playing', placeholder: 'steam', what: 'Program' },
    output: { label: 'is the output', placeholder: 'Headphones', what: 'Output' },
  };
  const kindOf = (r) => (r.when === 'playing' || r.when === 'output' ? r.when : 'front');
  // The kinds this host follows: what plays, or the program in front.
  const followsPlayback = () => !!(rulesState && rulesState.source === 'playing');
  const appliesHere = (rule) => (followsPlayback() ? rule.when !== 'front' : rule.when === 'front');

  const copyRules = (state) => ({
    rules: state.rules.map((r) => ({
      when: kindOf(r), program: kindOf(r) === 'output' ? r.output : r.program, preset: r.preset, on: r.on !== false,
    })),
    otherwise: state.otherwise ? { preset: state.otherwise.preset, on: state.otherwise.on !== false } : null,
  });
  const presetExists = (name) => presets.some((p) => p.name === name);

  // The programs and outputs seen playing, offered while a rule is written.
  function fillSeen(id, names) {
    let list = document.getElementById(id);
    if (!list) {
      list = document.createElement('datalist');
      list.id = id;
      el.rulesCard.append(list);
    }
    list.replaceChildren(...[...new Set(names.filter(Boolean))].map((n) => new Option(n)));
  }

  function setRules(state, force) {
    if (!state || !Array.isArray(state.rules)) return;
    rulesState = state;
    fillSeen('rules-seen-programs', (state.seenPrograms || []).flatMap((p) => [p.binary, p.name]));
    fillSeen('rules-seen-outputs', (state.seenOutputs || []).flatMap((o) => [o.description, o.route, o.routeName, o.name]));
    if (force || !draftDirty) {
      draft = copyRules(state);
      draftDirty = false;
    }
    renderRules();
  }

  async function loadRules() {
    const pushedBefore = rulesPushed;
    try {
      const state = await api('GET', '/api/rules');
      if (rulesPushed === pushedBefore) setRules(state, false);
    } catch (err) {
      if (err.status !== 404) showError(`Automatic presets: ${err.message}`);
    }
  }

  // A preset picker: the presets by name, plus what the rule names if that is gone.
  function presetSelect(current, on, label, none) {
    const select = document.createElement('select');
    select.setAttribute('aria-label', label);
    if (none) select.append(new Option(none, ''));
    if (current && (!on || !presetExists(current))) {
      const gone = new Option(`\u201c${current}\u201d (deleted): choose another`, current);
      gone.disabled = true;
      select.append(gone);
    }
    for (const p of presets) select.append(new Option(p.name, p.name));
    if (!current && !none) {
      const pick = new Option('Choose a preset\u2026', '');
      pick.disabled = true;
      select.prepend(pick);
    }
    select.value = current || '';
    select.disabled = !online;
    return select;
  }

  function markDirty() {
    draftDirty = true;
    el.rulesDirty.hidden = false;
    el.rulesSave.disabled = !online;
  }

  function ruleRow(rule, index) {
    const li = document.createElement('li');
    li.className = 'rule';
    const off = !rule.on || (rule.preset && !presetExists(rule.preset));
    li.classList.toggle('off', off && !!rule.preset);
    const kind = KINDS[rule.when] || KINDS.front;
    const program = document.createElement('input');
    program.type = 'text';
    program.className = 'program';
    program.value = rule.program;
    program.placeholder = kind.placeholder;
    program.setAttribute('aria-label', `${kind.what} of rule ${index + 1}`);
    if (rule.when !== 'front') {
      program.setAttribute('list', rule.when === 'output' ? 'rules-seen-outputs' : 'rules-seen-programs');
    }
    program.setAttribute('autocapitalize', 'off');
    program.setAttribute('spellcheck', 'false');
    program.disabled = !online;
    program.addEventListener('input', () => {
      rule.program = program.value.trim();
      markDirty();
    });
    // Where what plays is followed, each rule says what it goes by.
    const when = document.createElement('select');
    when.className = 'when';
    when.setAttribute('aria-label', `Rule ${index + 1} applies when the ${kind.what.toLowerCase()}`);
    for (const [value, k] of Object.entries(KINDS)) {
      if (value === 'front' && rule.when !== 'front') continue;  // a Windows rule is kept, not made
      when.append(new Option(k.label, value));
    }
    when.value = rule.when;
    when.disabled = !online;
    when.addEventListener('change', () => {
      rule.when = when.value;
      markDirty();
      renderRules();
    });
    const arrow = document.createElement('span');
    arrow.className = 'arrow';
    arrow.setAttribute('aria-hidden', 'true');
    arrow.textContent = '\u2192';
    const select = presetSelect(rule.preset, rule.on, `Preset of rule ${index + 1}`, '');
    select.className = 'preset-pick';
    select.addEventListener('change', () => {
      rule.preset = select.value;
      rule.on = true;
      markDirty();
      renderRules();
    });
    const up = button('btn icon up', '\u2191', `Move rule ${index + 1} up`);
    up.disabled = !online || index === 0;
    up.addEventListener('click', () => moveRule(index, -1));
    const del = button('btn icon delete', '', `Remove rule ${index + 1}`);
    del.innerHTML = TRASH_ICON;
    del.addEventListener('click', () => {
      draft.rules.splice(index, 1);
      markDirty();
      renderRules();
    });
    // The Windows program's rules name a program in front and nothing else: no choice to show.
    if (followsPlayback() || rule.when !== 'front') {
      // Name and kind on one line, the preset on the next: on a phone all four fields on one
      // line leave no room to read the name or the preset.
      li.classList.add('with-when');
      const wrap = document.createElement('span');
      wrap.className = 'rule-break';
      wrap.setAttribute('aria-hidden', 'true');
      li.append(program, when, wrap, arrow, select, up, del);
    } else {
      li.append(program, arrow, select, up, del);
    }
    if (off && rule.preset) {
      const why = document.createElement('p');
      why.className = 'rule-off';
      why.textContent = `Off: the preset \u201c${rule.preset}\u201d was deleted.`;
      li.append(why);
    } else if (rulesState && !appliesHere(rule)) {
      const why = document.createElement('p');
      why.className = 'rule-off';
      why.textContent = rule.when === 'front'
        ? 'Does not apply here: it follows the program in front, where the Windows program runs.'
        : 'Does not apply here: it follows what plays, on the Linux host with PipeWire.';
      li.append(why);
    }
    return li;
  }

  function moveRule(index, delta) {
    const to = index + delta;
    if (to < 0 || to >= draft.rules.length) return;
    const [rule] = draft.rules.splice(index, 1);
    draft.rules.splice(to, 0, rule);
    markDirty();
    renderRules();
    const row = el.ruleList.children[to];
    if (row) row.querySelector(to === 0 ? '.program' : '.up').focus();
  }

  el.rulesExpand.addEventListener('click', () => {
    rulesExpanded = true;
    renderRules();
    el.ruleAdd.focus();
  });

  function renderRules() {
    if (!draft) return;
    el.ruleList.replaceChildren(...draft.rules.map(ruleRow));
    el.rulesEmpty.hidden = draft.rules.length > 0;
    const other = draft.otherwise;
    const select = presetSelect(other ? other.preset : '', other ? other.on : true,
      'Preset for any other program', 'Leave the curve as it is');
    select.id = 'rules-otherwise';
    select.addEventListener('change', () => {
      draft.otherwise = select.value ? { preset: select.value, on: true } : null;
      markDirty();
      renderRules();
    });
    el.rulesOtherwise.replaceWith(select);
    el.rulesOtherwise = select;
    el.rulesEnabled.checked = !!(rulesState && rulesState.enabled);
    el.rulesDirty.hidden = !draftDirty;
    el.rulesSave.disabled = !online || !draftDirty;
    el.ruleAdd.disabled = !online || draft.rules.length >= RULES_MAX;
    const notes = [];
    const compact = !!(rulesState && rulesState.canApply === false) && !rulesExpanded;
    el.rulesCard.dataset.compact = String(compact);
    el.rulesExpand.hidden = !compact;
    if (rulesState && rulesState.canApply === false && typeof rulesState.reason === 'string') {
      notes.push(`These rules cannot apply here: ${rulesState.reason}.`);
    } else if (rulesState && rulesState.enabled && typeof rulesState.front === 'string') {
      notes.push(`In front now: ${rulesState.front}`);
    }
    const hint = el.rulesCard.querySelector('.rules-hint');
    if (hint && followsPlayback()) {
      hint.textContent = 'When a program plays through the equalizer, or the sound goes to an output, its preset is '
        + 'applied. The first rule that matches wins; a change made by hand holds until what plays changes.';
    }
    if (followsPlayback()) {
      const playing = (rulesState.playing || []).map((p) => p.binary || p.name);
      const out = rulesState.output;
      // The card's port in use, where it has ports: "Built-in Audio (Headphones)".
      const output = out ? (out.description || out.name) + (out.route ? ` (${out.route})` : '') : '';
      notes.push(`Playing now: ${playing.length ? playing.join(', ') : 'nothing'}${output ? `, on ${output}` : ''}.`);
      if (rulesState.enabled && typeof rulesState.why === 'string') notes.push(`Applied: ${rulesState.why}.`);
    }
    if (other && other.preset && (!other.on || !presetExists(other.preset))) {
      notes.push(`Any other program: off, the preset \u201c${other.preset}\u201d was deleted.`);
    }
    el.rulesNote.textContent = notes.join(' ');
    el.rulesNote.hidden = notes.length === 0;
  }

  function ruleProblem() {
    for (const [i, rule] of draft.rules.entries()) {
      if (rule.when === 'output') {
        if (!rule.program) return `Rule ${i + 1}: name the output (as the sound settings show it).`;
      } else {
        if (!rule.program) return `Rule ${i + 1}: name the program (its file name, as ${KINDS[rule.when].placeholder}).`;
        if (/[\\/:]/.test(rule.program)) return `Rule ${i + 1}: the program's file name alone, without a folder.`;
      }
      if (!rule.preset) return `Rule ${i + 1}: choose a preset.`;
    }
    return '';
  }

  // What the server keeps: a rule is on when its preset exists (one the user left pointing
  // at a deleted preset stays off).
  const rulesBody = (rules, enabled) => ({
    enabled,
    rules: rules.rules.map((r) => {
      const on = r.on && presetExists(r.preset);
      if (r.when === 'output') return { when: 'output', output: r.program, preset: r.preset, on };
      if (r.when === 'playing') return { when: 'playing', program: r.program, preset: r.preset, on };
      return { program: r.program, preset: r.preset, on };
    }),
    otherwise: rules.otherwise ? { preset: rules.otherwise.preset, on: rules.otherwise.on && presetExists(rules.otherwise.preset) } : null,
  });

  el.ruleAdd.addEventListener('click', () => {
    draft.rules.push({ when: followsPlayback() ? 'playing' : 'front', program: '', preset: '', on: true });
    markDirty();
    renderRules();
    const last = el.ruleList.lastElementChild;
    if (last) last.querySelector('.program').focus();
  });

  el.rulesSave.addEventListener('click', async () => {
    const problem = ruleProblem();
    if (problem) {
      showError(problem);
      return;
    }
    el.rulesSave.disabled = true;
    try {
      setRules(await api('PUT', '/api/rules', rulesBody(draft, !!(rulesState && rulesState.enabled))), true);
    } catch (err) {
      showError(`Rules: ${err.message}`);
      el.rulesSave.disabled = !online;
    }
  });

  el.rulesEnabled.addEventListener('change', async () => {
    const enabled = el.rulesEnabled.checked;
    if (!rulesState) return;
    try {
      // The saved rules with the new state; the list being edited stays as it is.
      const state = await api('PUT', '/api/rules', rulesBody(copyRules(rulesState), enabled));
      setRules(state, false);
    } catch (err) {
      showError(`Automatic presets: ${err.message}`);
      el.rulesEnabled.checked = !enabled;
    }
  });

  // ---- headphone correction ---------------------------------------------

  // The server reads the file and fits the ten levels to it (POST /api/import); nothing is
  // saved or applied until the user says so, with the same requests the rest of the page uses.
  // The largest correction file as UTF-8, as /api/info tells the server's limit (8 KiB).
  let importMaxBytes = 8 * 1024;
  let fit = null;                  // the last fit, as the server answered it
  const importPlot = Plot.create(el.importPlot, { id: 'import', label: 'Read the correction' });

  function updateImportControls() {
    el.importCard.dataset.stale = String(!online);
    el.importText.disabled = !online;
    el.importFile.disabled = !online;
    el.importPick.dataset.disabled = String(!online);
    el.importFit.disabled = !online || !el.importText.value.trim();
    for (const c of [el.importName, el.importSave, el.importApply]) c.disabled = !online || !fit;
  }

  // "Sennheiser HD 600 ParametricEQ.txt" → "Sennheiser HD 600".
  function nameFromFile(fileName) {
    const name = fileName.replace(/\.[^.]*$/, '').replace(/\s*(ParametricEQ|FixedBandEQ|GraphicEQ)$/i, '').trim();
    return Array.from(name).slice(0, NAME_MAX).join('');
  }

  // The one way the page says how far a curve is from another: "0.8 dB RMS".
  // Two decimals below 0.1 dB, so that a small error does not read as none.
  const rmsText = (v) => `${v < 0.095 ? v.toFixed(2) : v.toFixed(1)} dB RMS`;
  // The fit as the bands and presets routes take it: its preamp only where there is one, so a
  // preset saved on the card carries none.
  const fitCurve = () => (hasPreamp ? { levels: fit.levels, preamp: fit.preamp } : { levels: fit.levels });

  function drawFit() {
    const { hz, target, fitted } = fit.curve;
    const error = fitted.map((v, i) => v - target[i]);
    importPlot.draw({
      unit: 'dB',
      shade: true,
      series: [
        { key: 'target', label: 'The file', freqs: hz, values: target },
        { key: 'error', label: 'Difference', freqs: hz, values: error },
        { key: 'fitted', label: 'The ten levels', freqs: hz, values: fitted },
      ],
      summary: `Correction: the file's curve and the ten levels' curve differ by ${rmsText(fit.rms)}; ` +
        `the levels' curve peaks at ${formatAmount(fit.peak)} dB`,
    });
    const levels = fit.levels.map(formatLevel).join(' ');
    let summary = `Off by ${rmsText(fit.rms)} (rounding each band: ${rmsText(fit.rounded.rms)}). ` +
      `Levels, 30 Hz first: ${levels}.`;
    if (hasPreamp) summary += ` Preamp: ${formatDb(fit.preamp)}.`;
    if (!fit.dbPerLevelKnown) {
      summary += ` Worked out for ${fit.dbPerLevel} dB a level: this equalizer does not tell its own.`;
    }
    el.importSummary.textContent = summary;
  }

  async function runFit() {
    const text = el.importText.value;
    if (!text.trim()) return;
    el.importFit.disabled = true;
    try {
      fit = { ...(await api('POST', '/api/import', { text })), text };
      drawFit();
      el.importResult.hidden = false;
    } catch (err) {
      fit = null;
      el.importResult.hidden = true;
      showError(`Import: ${err.message}`);
    } finally {
      updateImportControls();
    }
  }

  el.importText.addEventListener('input', updateImportControls);
  el.importForm.addEventListener('submit', (event) => {
    event.preventDefault();
    runFit();
  });
  el.importFile.addEventListener('change', async () => {
    const file = el.importFile.files && el.importFile.files[0];
    el.importFile.value = '';  // the same file picked again is a change too
    if (!file) return;
    const tooLarge = () => showError(`Import: ${file.name} is larger than ${importMaxBytes / 1024} KiB`);
    // UTF-16 takes up to twice the bytes of its text: that much is worth reading.
    if (file.size > 2 * importMaxBytes + 2) return tooLarge();
    const read = window.orvatoneTextFile.decode(await file.arrayBuffer());
    if (read.error) {
      showError(`Import: ${file.name}: ${read.error}`);
      return;
    }
    if (window.orvatoneTextFile.utf8Bytes(read.text) > importMaxBytes) return tooLarge();
    el.importText.value = read.text;
    el.importName.value = nameFromFile(file.name);
    updateImportControls();
    await runFit();
  });

  el.importSaveForm.addEventListener('submit', async (event) => {
    event.preventDefault();
    if (!fit) return;
    const name = keptName(el.importName.value);
    const problem = nameProblem(name);
    if (problem) {
      showError(problem);
      el.importName.focus();
      return;
    }
    el.importSave.disabled = true;
    try {
      const replacing = presets.some((p) => p.name === name);
      const saved = await savePreset(name, fitCurve());
      if (!saved) return;
      drawFit();
      el.importSummary.textContent += ` ${saved.replaced || replacing ? 'Replaced' : 'Saved as'} \u201c${name}\u201d.`;
    } catch (err) {
      showError(`Save: ${err.message}`);
    } finally {
      updateImportControls();
    }
  });

  el.importApply.addEventListener('click', async () => {
    if (!fit) return;
    if (correctionExact()) {
      el.importApply.disabled = true;
      try {
        if (await applyCorrection(fit.text, el.importName.value.trim())) {
          el.importSummary.textContent += ' Playing as the headphone correction.';
        }
      } finally {
        updateImportControls();
      }
      return;
    }
    const before = snapshot();
    el.importApply.disabled = true;
    try {
      applyState(await api('PUT', '/api/bands', fitCurve()));
      if (before) offerUndo('Correction applied', before);
    } catch (err) {
      showError(`Apply: ${err.message}`);
    } finally {
      updateImportControls();
    }
  });

  // ---- correction -------------------------------------------------------

  // The headphone correction: a stage of its own in front of the ten bands, one per output
  // (GET/PUT/DELETE /api/correction, /on, /off). The card names each output's, switches the one
  // in use on and off in one tap, says whether the equalizer runs it exactly or fitted (with its
  // error), applies a file and clears one; the response draws it and its sum with the bands.
  let correctionPushed = 0;
  let correctionBusy = false;

  const correctionSupported = () => correctionMode !== null;
  // Where every filter plays as written. The card fits a correction into the same ten bands
  // that the import's Apply moves, so there that Apply stays the ten levels (the correction
  // card applies a file as a correction there).
  const correctionExact = () => correctionMode === 'exact';
  const outputName = (output) => (output ? output : 'All outputs');

  // The active correction's gain at any frequency in dB (its preamp included), or null. Fitted
  // into the ten bands (where the answer gives the levels it was fitted to), it is drawn as
  // those levels sound, which is what plays.
  function correctionCurve() {
    return correctionCurveOf(correction && correction.active);
  }

  function correctionCurveOf(active) {
    if (!active) return null;
    if (Array.isArray(active.levels) && active.levels.length === BANDS.length && active.levels.every(Number.isInteger)) {
      const fitted = bandFilters(active.levels, dbPerLevel);
      const preamp = Number.isFinite(active.preamp) && hasPreamp ? active.preamp : 0;
      return (hz) => Plot.chainDb(fitted, preamp, hz);
    }
    const filters = (Array.isArray(active.filters) ? active.filters : []).map(Plot.filterBiquad).filter(Boolean);
    const graphic = (Array.isArray(active.graphic) ? active.graphic : [])
      .filter((p) => Array.isArray(p) && p[0] > 0 && Number.isFinite(p[1]));
    // What plays in front of the bands: the headroom's preamp where the server gives it (less
    // the taste's own, which the bands' curve carries), else the file's.
    const applied = Number(active.preampApplied);
    const preamp = active.preampApplied != null && Number.isFinite(applied)
      ? applied - (card.preamp !== null ? card.preamp : 0)
      : (Number.isFinite(active.preamp) ? active.preamp : 0);
    return (hz) => Plot.chainDb(filters, preamp, hz) + Plot.graphicDb(graphic, hz);
  }

  // "Exact", or "Fitted, 0.8 dB RMS" where the equalizer cannot run every filter as written.
  function correctionHow(active) {
    const mode = (correction && correction.mode) || correctionMode;
    const error = Number(active.errorDb);
    if (mode === 'exact' && active.exact !== false) return 'Exact';
    return Number.isFinite(error) ? `Fitted, ${rmsText(error)}` : 'Fitted';
  }

  function setCorrection(state) {
    if (!state || typeof state !== 'object') return;
    correction = state;
    if (state.mode === 'exact' || state.mode === 'fitted') correctionMode = state.mode;
    renderCorrection();
    scheduleResponse();
  }

  function correctionRow(output, name, inUse) {
    const li = document.createElement('li');
    li.className = 'correction-output';
    li.dataset.output = output;
    if (inUse) li.classList.add('in-use');
    const text = document.createElement('div');
    text.className = 'correction-text';
    const where = document.createElement('span');
    where.className = 'correction-where';
    where.textContent = outputName(output);
    if (inUse && output) {
      const tag = document.createElement('span');
      tag.className = 'tag';
      tag.textContent = 'In use';
      where.append(' ', tag);
    }
    const what = document.createElement('span');
    what.className = 'correction-what';
    const active = inUse && correction.active;
    if (!name) {
      what.textContent = 'No correction';
      what.classList.add('none');
    } else if (active) {
      const strong = document.createElement('span');
      strong.className = 'correction-name';
      strong.textContent = name;
      const how = document.createElement('span');
      how.className = 'correction-how';
      how.textContent = correctionHow(active) + (correction.on ? '' : ', off');
      if (active.exact === false) {
        how.title = 'The equalizer cannot run every filter of the file as written: this is how far what plays is from the file.';
      }
      what.append(strong, ' ', how);
    } else {
      what.textContent = name;
    }
    text.append(where, what);
    li.append(text);
    if (name) {
      const clear = button('btn quiet', 'Clear', `Clear the correction of ${outputName(output)}`);
      clear.disabled = !online || correctionBusy;
      clear.addEventListener('click', () => clearCorrection(output));
      li.append(clear);
    }
    return li;
  }

  function renderCorrection() {
    el.correctionCard.hidden = !correctionSupported();
    // Where a correction runs exactly as a stage of its own, the import's Apply plays the file
    // there; its fit into the ten levels is still there to save as a preset.
    el.importTitle.textContent = correctionExact() ? 'Correction file' : 'Headphone correction';
    el.importAsCorrection.hidden = !correctionExact();
    el.correctionCard.dataset.stale = String(!online);
    const c = correction;
    const active = c && c.active;
    el.correctionOn.checked = !!(c && c.on);
    el.correctionOn.disabled = !online || correctionBusy || !active;
    el.correctionFile.disabled = !online || correctionBusy;
    el.correctionPick.dataset.disabled = String(!online || correctionBusy);
    if (!c) {
      el.correctionOutputs.replaceChildren();
      el.correctionStatus.textContent = '';
      return;
    }
    const inUse = typeof c.output === 'string' ? c.output : '';
    const outputs = Array.isArray(c.outputs) ? c.outputs.filter((o) => o && typeof o.output === 'string') : [];
    // The output in use first, with or without a correction of its own; then the others.
    const rows = [correctionRow(inUse, active ? active.name || 'Correction' : (outputs.find((o) => o.output === inUse) || {}).name, true)];
    for (const o of outputs) if (o.output !== inUse) rows.push(correctionRow(o.output, o.name || 'Correction', false));
    el.correctionOutputs.replaceChildren(...rows);
    let status;
    if (!active) status = `None plays on ${inUse ? inUse : 'this PC'}.`;
    else if (!c.on) status = 'Off: the ten bands play alone.';
    else status = Number.isFinite(active.preamp) ? `Its preamp: ${formatDb(active.preamp)}` : '';
    el.correctionStatus.textContent = status;
  }

  // The A/B comparison (GET/POST /api/ab, pushed as {"type":"ab"}): one big button that says
  // which side plays; hidden where the equalizer has none (409).
  function renderAb() {
    el.abCard.hidden = !ab;
    if (!ab) return;
    el.abCard.dataset.stale = String(!online);
    const a = ab.playing === 'A';
    el.abButton.dataset.playing = a ? 'A' : 'B';
    el.abSide.textContent = a ? 'A' : 'B';
    el.abWhat.textContent = a ? 'plays: with the equalizer' : 'plays: flat, the equalizer off';
    el.abButton.setAttribute('aria-label', `${a ? 'A' : 'B'} plays. Switch to ${a ? 'B' : 'A'}`);
    el.abButton.disabled = !online || abBusy;
    // While a switch is on its way the box shows what was asked for.
    if (!abBusy) el.abMatched.checked = !!ab.matched;
    el.abMatched.disabled = !online || abBusy;
    const diff = Number(ab.differenceLu) || 0;
    const gain = Number(ab.gainDb) || 0;
    const than = `A is ${Math.abs(diff).toFixed(1)} LU ${diff < 0 ? 'quieter' : 'louder'} than B`;
    let how;
    if (!ab.matched) how = 'Unmatched: both play as they are';
    else if (gain < 0) how = `Matched: ${a ? 'A' : 'B'} turned down ${Math.abs(gain).toFixed(1)} dB`;
    else how = `Matched: ${a ? 'A' : 'B'} plays as it is`;
    el.abStatus.textContent = `${how}. ${than}.`;
  }

  async function loadAb() {
    const pushedBefore = abPushed;
    try {
      const state = await api('GET', '/api/ab');
      if (abPushed === pushedBefore) ab = state;
    } catch (err) {
      if (err.status === 409 || err.status === 404) ab = null;
      else showError(`A/B: ${err.message}`);
    }
    renderAb();
  }

  async function switchAb(state) {
    if (abBusy) return;
    abBusy = true;
    renderAb();
    try {
      ab = await api('POST', '/api/ab', { state, matched: el.abMatched.checked });
    } catch (err) {
      showError(`A/B: ${err.message}`);
    } finally {
      abBusy = false;
      renderAb();
    }
  }

  el.abButton.addEventListener('click', () => switchAb('toggle'));
  el.abMatched.addEventListener('change', () => switchAb(ab && ab.playing === 'B' ? 'B' : 'A'));

  async function loadCorrection() {
    const pushedBefore = correctionPushed;
    try {
      const state = await api('GET', '/api/correction');
      if (correctionPushed === pushedBefore) setCorrection(state);
    } catch (err) {
      if (err.status !== 404) showError(`Correction: ${err.message}`);
    }
  }

  // One request at a time from this card; its answer is the new correction.
  async function correctionRequest(what, method, path, body) {
    correctionBusy = true;
    renderCorrection();
    try {
      setCorrection(await api(method, path, body));
      return true;
    } catch (err) {
      showError(`${what}: ${err.message}`);
      return false;
    } finally {
      correctionBusy = false;
      renderCorrection();
    }
  }

  el.correctionOn.addEventListener('change', async () => {
    const on = el.correctionOn.checked;
    if (!(await correctionRequest('Correction', 'POST', `/api/correction/${on ? 'on' : 'off'}`))) {
      el.correctionOn.checked = !on;
    }
  });

  // The output named, so that a change of output meanwhile clears the one the user saw.
  function clearCorrection(output) {
    return correctionRequest('Clear', 'DELETE', '/api/correction', output ? { output } : undefined);
  }

  // To the output in use; a file that cannot be read is refused naming its line, nothing changed.
  function applyCorrection(text, name) {
    const body = { text };
    if (name) body.name = name;
    return correctionRequest('Correction', 'PUT', '/api/correction', body);
  }

  el.correctionFile.addEventListener('change', async () => {
    const file = el.correctionFile.files && el.correctionFile.files[0];
    el.correctionFile.value = '';  // the same file picked again is a change too
    if (!file) return;
    // Read as the import reads a file: UTF-8 or UTF-16, within the one limit.
    const tooLarge = () => showError(`Correction: ${file.name} is larger than ${importMaxBytes / 1024} KiB`);
    if (file.size > 2 * importMaxBytes + 2) return tooLarge();
    const read = window.orvatoneTextFile.decode(await file.arrayBuffer());
    if (read.error) {
      showError(`Correction: ${file.name}: ${read.error}`);
      return;
    }
    if (window.orvatoneTextFile.utf8Bytes(read.text) > importMaxBytes) return tooLarge();
    await applyCorrection(read.text, nameFromFile(file.name));
  });

  // ---- connection -------------------------------------------------------

  function setOnline(state) {
    online = state === 'online';
    el.conn.dataset.state = state;
    el.connText.textContent = { online: 'Connected', connecting: 'Connecting\u2026', offline: 'Reconnecting\u2026' }[state];
    el.conn.title = state === 'offline' ? 'The connection to the server is lost; trying again.' : '';
    el.eq.dataset.stale = String(!online);
    el.presetsCard.dataset.stale = String(!online);
    el.soundCard.dataset.stale = String(!online);
    for (const band of bandControls) band.input.disabled = !online;
    el.reset.disabled = !online;
    el.presetName.disabled = !online;
    el.save.disabled = !online;
    for (const b of el.presetList.querySelectorAll('button, input')) b.disabled = !online;
    el.rulesCard.dataset.stale = String(!online);
    el.rulesEnabled.disabled = !online;
    renderRules();
    updateImportControls();
    renderCorrection();
    renderAb();
    if (!online) hideUndo();
    if (!online) endDrags();
  }

  let socket = null;
  let attempts = 0;
  let retryTimer = 0;
  let everOnline = false;

  function eventsUrl() {
    const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
    return `${scheme}//${location.host}/api/events`;
  }

  function connect() {
    clearTimeout(retryTimer);
    retryTimer = 0;
    let ws;
    try {
      ws = new WebSocket(eventsUrl());
    } catch (_) {
      retry();
      return;
    }
    socket = ws;
    let greeted = false;
    ws.addEventListener('message', (event) => {
      if (socket !== ws) return;
      let msg;
      try {
        msg = JSON.parse(event.data);
      } catch (_) {
        return;
      }
      if (msg.type === 'state') {
        applyState(msg);
        if (!greeted) {
          // The first state makes the controls live; presets are not pushed on connect.
          greeted = true;
          attempts = 0;
          everOnline = true;
          setOnline('online');
          loadInfo();
          loadPresets().then(loadRules);
        }
      } else if (msg.type === 'presets') {
        presetsPushed += 1;
        setFileProblems(msg.problems);
        setPresets(msg.presets);
      } else if (msg.type === 'rules') {
        rulesPushed += 1;
        setRules(msg, false);
      } else if (msg.type === 'correction') {
        correctionPushed += 1;
        setCorrection(msg);
      } else if (msg.type === 'ab') {
        abPushed += 1;
        ab = msg;
        renderAb();
      }
    });
    ws.addEventListener('close', () => {
      if (socket !== ws) return;
      socket = null;
      // Revoked on the PC: the pairing screen comes back.
      if (window.orvatonePairing) window.orvatonePairing.check();
      setOnline(everOnline ? 'offline' : 'connecting');
      retry();
    });
  }

  function retry() {
    if (retryTimer) return;
    // Doubling from a quarter second to a few seconds, with jitter so many phones do not line up.
    const base = Math.min(RECONNECT_MAX_MS, RECONNECT_FIRST_MS * 2 ** attempts);
    attempts = Math.min(attempts + 1, 16);
    const delay = base * (0.75 + Math.random() * 0.5);
    retryTimer = setTimeout(connect, delay);
  }

  // A phone waking up or a network coming back should not wait out the back-off.
  function reconnectSoon() {
    if (socket === null && retryTimer) {
      attempts = 0;
      connect();
    }
  }
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') reconnectSoon();
  });
  window.addEventListener('online', reconnectSoon);

  // The bands from /api/info: [{hz, name}, …], or null when it gives none that make sense.
  function bandsFromInfo(info) {
    const bands = info && Array.isArray(info.bands) ? info.bands : [];
    const ok = bands.length > 0 && bands.every((b, i) => b && Number.isInteger(b.hz) && b.hz > 0 &&
      typeof b.name === 'string' && b.name !== '' && (i === 0 || b.hz > bands[i - 1].hz));
    return ok ? bands : null;
  }

  // The sliders need the bands: asked for until the server gives them (it served this page, so
  // it is normally there at once), then the live connection starts.
  async function start() {
    setOnline('connecting');
    renderPresets();
    // A device that is not paired pairs first (pairing.js): by the QR code's link, or a code typed.
    if (window.orvatonePairing) await window.orvatonePairing.ready;
    for (let attempt = 0; ; attempt++) {
      let bands = null;
      try {
        bands = bandsFromInfo(await api('GET', '/api/info'));
      } catch (_) {
        bands = null;
      }
      if (bands) {
        BANDS = bands.map((b) => b.hz);
        BAND_NAMES = bands.map((b) => b.name);
        break;
      }
      const delay = Math.min(RECONNECT_MAX_MS, RECONNECT_FIRST_MS * 2 ** Math.min(attempt, 8));
      await new Promise((resolve) => setTimeout(resolve, delay));
    }
    RESPONSE_FREQS = responseFreqs();
    bandControls = BANDS.map((_, i) => new BandControl(i));
    setOnline('connecting');
    scheduleResponse();
    connect();
  }
  start();
})();
