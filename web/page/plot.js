// Orvatone web remote: the frequency response plot, one drawing for the response under the
// equalizer and the headphone correction's fit, and the filters' math both draw with.
// Plain script loaded before app.js: it defines window.OrvatonePlot.
(() => {
  'use strict';

  // ---- filters ------------------------------------------------------------

  // Biquads at 48 kHz from RBJ's Audio EQ Cookbook, as app/EqCorrection.cpp computes them, so
  // the page draws what the server fits and the equalizers run.
  const SAMPLE_RATE = 48000;

  function peaking(hz, gainDb, q) {
    const a = 10 ** (gainDb / 40);
    const w0 = (2 * Math.PI * hz) / SAMPLE_RATE;
    const alpha = Math.sin(w0) / (2 * q);
    const c = Math.cos(w0);
    return [1 + alpha * a, -2 * c, 1 - alpha * a, 1 + alpha / a, -2 * c, 1 - alpha / a];
  }

  // A shelf with its centre at `hz` (half the gain there); its width as a Q, or as a slope S
  // where q is 0.
  function shelf(low, hz, gainDb, q, slope) {
    const a = 10 ** (gainDb / 40);
    const w0 = (2 * Math.PI * hz) / SAMPLE_RATE;
    const alpha = q > 0 ? Math.sin(w0) / (2 * q)
      : (Math.sin(w0) / 2) * Math.sqrt((a + 1 / a) * (1 / slope - 1) + 2);
    const c = Math.cos(w0);
    const k = 2 * Math.sqrt(a) * alpha;
    if (low) {
      return [a * ((a + 1) - (a - 1) * c + k), 2 * a * ((a - 1) - (a + 1) * c), a * ((a + 1) - (a - 1) * c - k),
        (a + 1) + (a - 1) * c + k, -2 * ((a - 1) + (a + 1) * c), (a + 1) + (a - 1) * c - k];
    }
    return [a * ((a + 1) + (a - 1) * c + k), -2 * a * ((a - 1) + (a + 1) * c), a * ((a + 1) + (a - 1) * c - k),
      (a + 1) - (a - 1) * c + k, 2 * ((a - 1) - (a + 1) * c), (a + 1) - (a - 1) * c - k];
  }

  // |b0 + b1 z⁻¹ + b2 z⁻²|² over the same for the a's, on the unit circle at `hz`, in dB.
  function gainDb([b0, b1, b2, a0, a1, a2], hz) {
    const w = (2 * Math.PI * hz) / SAMPLE_RATE;
    const cw = Math.cos(w);
    const c2w = Math.cos(2 * w);
    const num = b0 * b0 + b1 * b1 + b2 * b2 + 2 * (b0 * b1 + b1 * b2) * cw + 2 * b0 * b2 * c2w;
    const den = a0 * a0 + a1 * a1 + a2 * a2 + 2 * (a0 * a1 + a1 * a2) * cw + 2 * a0 * a2 * c2w;
    return 10 * Math.log10(num / den);
  }

  // A filter as the correction's API writes one: {"type":"peaking"|"lowshelf"|"highshelf",
  // "hz", "gain" (dB), "q"} (a shelf may give "slope" in place of "q"). Null for one that
  // cannot be drawn.
  function filterBiquad(filter) {
    if (!filter) return null;
    const hz = Number(filter.hz);
    const gain = Number(filter.gain);
    const q = Number(filter.q) || 0;
    const slope = Number(filter.slope) || 0;
    if (!(hz > 0 && hz < SAMPLE_RATE / 2) || !Number.isFinite(gain)) return null;
    const type = String(filter.type || '').toLowerCase();
    if (type === 'lowshelf' || type === 'highshelf') {
      if (!(q > 0) && !(slope > 0 && slope <= 1)) return null;
      return shelf(type === 'lowshelf', hz, gain, q, slope);
    }
    if (type !== 'peaking' || !(q > 0)) return null;
    return peaking(hz, gain, q);
  }

  // GraphicEQ points, [[hz, dB], …] by frequency, joined by straight lines over log frequency
  // and flat beyond the first and the last.
  function graphicDb(points, hz) {
    if (!points || !points.length) return 0;
    if (hz <= points[0][0]) return points[0][1];
    const last = points[points.length - 1];
    if (hz >= last[0]) return last[1];
    let i = 1;
    while (points[i][0] < hz) i++;
    const [h0, d0] = points[i - 1];
    const [h1, d1] = points[i];
    return d0 + ((d1 - d0) * Math.log(hz / h0)) / Math.log(h1 / h0);
  }

  // The gain of a chain of biquads (and a flat gain) at `hz`, in dB.
  const chainDb = (biquads, flatDb, hz) => biquads.reduce((db, f) => db + gainDb(f, hz), flatDb);

  // ---- numbers as people read them ----------------------------------------

  const MINUS = '\u2212';
  // 1 decimal, a real minus sign, no "+0".
  function formatAmount(v) {
    const r = Math.round(v * 10) / 10;
    if (r === 0) return '0';
    return `${r > 0 ? '+' : MINUS}${Math.abs(r)}`;
  }
  // "+1.5 dB", "0.0 dB", "−6.4 dB": always one decimal, for a readout that does not jump.
  function formatValue(v, unit) {
    const r = Math.round(v * 10) / 10;
    const sign = r > 0 ? '+' : r < 0 ? MINUS : '';
    return `${sign}${Math.abs(r).toFixed(1)} ${unit}`;
  }
  // Two significant digits: "60 Hz", "4 kHz", "1.2 kHz".
  function formatHz(hz) {
    const digits = 10 ** (Math.floor(Math.log10(hz)) - 1);
    const r = Math.round(hz / digits) * digits;
    return r >= 1000 ? `${Number((r / 1000).toPrecision(2))} kHz` : `${Number(r.toPrecision(2))} Hz`;
  }
  // The readout's frequency, three digits: "63.0 Hz", "250 Hz", "1.23 kHz", "16.0 kHz".
  function formatReadHz(hz) {
    if (hz >= 1000) return `${(hz / 1000).toPrecision(3)} kHz`;
    return `${hz.toPrecision(3)} Hz`;
  }

  // ---- the plot -------------------------------------------------------------

  const LOW_HZ = 20;
  const HIGH_HZ = 20000;
  // Above this AutoEQ's corrections fit only an average of the headphone's measurements.
  const AVERAGE_ABOVE_HZ = 16000;
  const AVERAGE_NOTE = 'Above 16 kHz AutoEQ fits only an average';
  const POINTS = 200;
  const VIEW_W = 1000;             // the SVG's viewBox; it stretches, its strokes do not
  const VIEW_H = 300;
  const MARK_GAP = 0.15;           // of the plot's width: runs beyond the scale closer than this share a mark
  const KEY_STEPS_PER_OCTAVE = 12;
  const KEY_START_HZ = 1000;

  const frac = (hz) => Math.log(hz / LOW_HZ) / Math.log(HIGH_HZ / LOW_HZ);
  const hzAt = (f) => LOW_HZ * (HIGH_HZ / LOW_HZ) ** Math.min(1, Math.max(0, f));
  const pct = (f) => `${(f * 100).toFixed(3)}%`;

  // Log-spaced from 20 Hz to 20 kHz, with `extra` (the bands' centres, say) so that a lone
  // band's peak is drawn where it is.
  function logFreqs(extra = []) {
    const freqs = Array.from({ length: POINTS }, (_, i) => hzAt(i / (POINTS - 1)));
    return freqs.concat(extra.filter((hz) => hz > LOW_HZ && hz < HIGH_HZ)).sort((a, b) => a - b);
  }

  // The frequency grid: decades labelled, 2…9 of each as minor lines; 20, 50, 200, 500, 2k,
  // 5k and 20k labelled too where the plot is wide enough (style.css).
  const MAJOR_HZ = [100, 1000, 10000];
  const MINOR_HZ = [10, 100, 1000, 10000]
    .flatMap((decade) => [2, 3, 4, 5, 6, 7, 8, 9].map((m) => m * decade))
    .filter((hz) => hz > LOW_HZ && hz < HIGH_HZ);
  const X_LABELS = [
    { hz: 20, text: '20', minor: true, edge: 'start' },
    { hz: 50, text: '50', minor: true },
    { hz: 100, text: '100 Hz' },
    { hz: 200, text: '200', minor: true },
    { hz: 500, text: '500', minor: true },
    { hz: 1000, text: '1 kHz' },
    { hz: 2000, text: '2k', minor: true },
    { hz: 5000, text: '5k', minor: true },
    { hz: 10000, text: '10 kHz' },
    { hz: 20000, text: '20k', minor: true, edge: 'end' },
  ];

  // The fixed scales: a correction with its preamp sits mostly below 0 and reaches −20 dB
  // where it cuts, the ten bands ±15 dB at the most; anything beyond is clipped to the edge and
  // marked. In levels (the card, whose dB per level is not known) the ten bands' ±7.5 levels
  // and a little more.
  const RANGES = {
    dB: { min: -20, max: 15, step: 5, minor: 5 },
    levels: { min: -10, max: 8, step: 4, minor: 2 },
  };

  function make(tag, className, parent, ns) {
    const node = ns ? document.createElementNS('http://www.w3.org/2000/svg', tag) : document.createElement(tag);
    if (className) node.setAttribute('class', className);
    if (parent) parent.append(node);
    return node;
  }

  // Builds the plot into `root` (an empty element whose height the page's style sets).
  // options.id: a prefix for the series' path ids ("response" → #response-sum);
  // options.label: what the keyboard readout is called ("Read the response").
  function create(root, options = {}) {
    const prefix = options.id || root.id || 'plot';
    root.classList.add('plot');
    root.replaceChildren();

    const yAxis = make('div', 'plot-y', root);
    yAxis.setAttribute('aria-hidden', 'true');
    const area = make('div', 'plot-area', root);
    const figure = make('div', 'plot-figure', area);
    figure.setAttribute('role', 'img');
    figure.id = `${prefix}-figure`;
    const shade = make('div', 'plot-shade', figure);
    shade.style.left = pct(frac(AVERAGE_ABOVE_HZ));
    shade.hidden = true;
    const svg = make('svg', '', figure, true);
    svg.setAttribute('viewBox', `0 0 ${VIEW_W} ${VIEW_H}`);
    svg.setAttribute('preserveAspectRatio', 'none');
    svg.setAttribute('focusable', 'false');
    svg.setAttribute('aria-hidden', 'true');
    const gridMinor = make('path', 'plot-grid minor', svg, true);
    const gridMajor = make('path', 'plot-grid major', svg, true);
    const zero = make('path', 'plot-zero', svg, true);
    const seriesGroup = make('g', 'plot-series', svg, true);
    const marks = make('div', 'plot-marks', figure);
    marks.setAttribute('aria-hidden', 'true');
    const cursor = make('div', 'plot-cursor', area);
    cursor.setAttribute('aria-hidden', 'true');
    cursor.hidden = true;
    const readout = make('div', 'plot-readout', area);
    readout.setAttribute('aria-hidden', 'true');
    readout.id = `${prefix}-readout`;
    readout.hidden = true;
    // The readout under a finger, a pointer or the arrow keys: a slider over frequency whose
    // spoken value is what the readout shows.
    const touch = make('div', 'plot-touch', area);
    touch.tabIndex = 0;
    touch.setAttribute('role', 'slider');
    touch.setAttribute('aria-label', options.label || 'Frequency to read');
    touch.setAttribute('aria-orientation', 'horizontal');
    touch.setAttribute('aria-valuemin', String(LOW_HZ));
    touch.setAttribute('aria-valuemax', String(HIGH_HZ));
    touch.setAttribute('aria-valuenow', String(KEY_START_HZ));
    const unitLabel = make('div', 'plot-unit', root);
    unitLabel.setAttribute('aria-hidden', 'true');
    const xAxis = make('div', 'plot-x', root);
    xAxis.setAttribute('aria-hidden', 'true');
    for (const l of X_LABELS) {
      const span = make('span', `${l.minor ? 'minor' : 'major'}${l.edge ? ` ${l.edge}` : ''}`, xAxis);
      span.style.left = pct(frac(l.hz));
      span.textContent = l.text;
    }
    const legend = make('ul', 'plot-legend', root);
    legend.hidden = true;

    const xGrid = (list) => list.map((hz) => `M${(frac(hz) * VIEW_W).toFixed(1)} 0V${VIEW_H}`).join('');

    // What is drawn now: the unit, its range and each series' values at `freqs`.
    let drawn = null;
    let readHz = KEY_START_HZ;   // where the readout is, or comes back to from the keyboard
    let showing = false;
    let touchId = null;          // the finger reading the plot, while it is down

    function yFrac(v, range) {
      return (range.max - Math.min(range.max, Math.max(range.min, v))) / (range.max - range.min);
    }

    function drawAxes(unit, range) {
      yAxis.replaceChildren();
      let major = '';
      let minor = '';
      for (let v = range.min; v <= range.max + 1e-9; v += range.minor) {
        const y = (yFrac(v, range) * VIEW_H).toFixed(1);
        const onStep = Math.abs(v / range.step - Math.round(v / range.step)) < 1e-9;
        if (onStep) {
          if (v !== 0) major += `M0 ${y}H${VIEW_W}`;
          const span = make('span', '', yAxis);
          span.style.top = pct(yFrac(v, range));
          span.textContent = formatAmount(v);
        } else {
          minor += `M0 ${y}H${VIEW_W}`;
        }
      }
      gridMajor.setAttribute('d', xGrid(MAJOR_HZ) + major);
      gridMinor.setAttribute('d', xGrid(MINOR_HZ) + minor);
      const y0 = (yFrac(0, range) * VIEW_H).toFixed(1);
      zero.setAttribute('d', `M0 ${y0}H${VIEW_W}`);
      unitLabel.textContent = unit;
    }

    // One path through the points, clamped to the range; and the runs beyond it, each marked
    // at its most distant point.
    function drawSeries(s, freqs, values, range) {
      const line = make('path', `plot-line ${s.cls || s.key}`, seriesGroup, true);
      line.id = `${prefix}-${s.key}`;
      line.dataset.series = s.key;
      const pts = freqs.map((hz, i) => `${(frac(hz) * VIEW_W).toFixed(1)} ${(yFrac(values[i], range) * VIEW_H).toFixed(2)}`);
      line.setAttribute('d', pts.length ? `M${pts.join('L')}` : '');
      let edge = '';
      let run = null;
      const runs = [];
      values.forEach((v, i) => {
        const side = v > range.max ? 'above' : v < range.min ? 'below' : null;
        if (side && run && run.side === side) {
          run.end = i;
          if (Math.abs(v) > Math.abs(values[run.most])) run.most = i;
        } else {
          run = side ? { side, start: i, end: i, most: i } : null;
          if (run) runs.push(run);
        }
      });
      for (const r of runs) {
        const y = r.side === 'above' ? 0 : VIEW_H;
        const x0 = frac(freqs[Math.max(0, r.start - 1)]) * VIEW_W;
        const x1 = frac(freqs[Math.min(freqs.length - 1, r.end + 1)]) * VIEW_W;
        edge += `M${x0.toFixed(1)} ${y}H${x1.toFixed(1)}`;
      }
      // One mark for runs close together on one side (neighbouring bands' peaks), at the most
      // distant value among them, so that marks never sit on each other.
      const groups = [];
      for (const r of runs) {
        const last = groups[groups.length - 1];
        if (last && last.side === r.side && frac(freqs[r.start]) - frac(freqs[last.end]) < MARK_GAP) {
          last.end = r.end;
          if (Math.abs(values[r.most]) > Math.abs(values[last.most])) last.most = r.most;
        } else {
          groups.push({ ...r });
        }
      }
      for (const r of groups) {
        const mark = make('span', `plot-clip ${r.side} ${s.cls || s.key}`, marks);
        mark.style.left = pct(frac(freqs[r.most]));
        mark.dataset.series = s.key;
        mark.dataset.hz = String(Math.round(freqs[r.most]));
        mark.dataset.value = values[r.most].toFixed(2);
        mark.textContent = formatAmount(values[r.most]);
      }
      if (edge) {
        const clipped = make('path', `plot-clipped ${s.cls || s.key}`, seriesGroup, true);
        clipped.setAttribute('d', edge);
      }
      return runs;
    }

    // A value of one series at any frequency: its own function where it has one (exact under
    // the pointer), else straight between its points on the log axis.
    function valueAt(s, hz) {
      if (s.at) return s.at(hz);
      const { freqs, values } = s;
      if (!freqs.length) return 0;
      if (hz <= freqs[0]) return values[0];
      if (hz >= freqs[freqs.length - 1]) return values[values.length - 1];
      let i = 1;
      while (freqs[i] < hz) i++;
      const t = Math.log(hz / freqs[i - 1]) / Math.log(freqs[i] / freqs[i - 1]);
      return values[i - 1] + t * (values[i] - values[i - 1]);
    }

    function readAt(hz) {
      if (!drawn) return null;
      const rows = drawn.series.map((s) => {
        const v = valueAt(s, hz);
        const out = v > drawn.range.max || v < drawn.range.min;
        return { s, v, out };
      });
      return { hz, rows };
    }

    function spoken(read) {
      const head = formatReadHz(read.hz);
      const rows = read.rows.map(({ s, v, out }) => `${drawn.series.length > 1 ? `${s.label} ` : ''}${formatValue(v, drawn.unit)}${out ? ' (off the scale)' : ''}`);
      const note = drawn.shade && read.hz > AVERAGE_ABOVE_HZ ? `. ${AVERAGE_NOTE}` : '';
      return `${head}: ${rows.join(', ')}${note}`;
    }

    function showAt(hz) {
      const read = readAt(hz);
      if (!read) return;
      readHz = hz;
      showing = true;
      const f = frac(hz);
      cursor.hidden = false;
      cursor.style.left = pct(f);
      cursor.replaceChildren();
      readout.replaceChildren();
      const head = make('div', 'plot-readout-hz', readout);
      head.textContent = formatReadHz(hz);
      for (const { s, v, out } of read.rows) {
        const dot = make('span', `plot-dot ${s.cls || s.key}`, cursor);
        dot.style.top = pct(yFrac(v, drawn.range));
        const row = make('div', `plot-readout-row ${s.cls || s.key}`, readout);
        row.dataset.series = s.key;
        if (drawn.series.length > 1) make('span', 'plot-readout-name', row).textContent = s.label;
        const value = make('span', 'plot-readout-value', row);
        // Beyond the scale the value is still the true one, with the side it left the plot by.
        const side = v > drawn.range.max ? ' \u25B2' : v < drawn.range.min ? ' \u25BC' : '';
        value.textContent = formatValue(v, drawn.unit) + side;
      }
      if (drawn.shade && hz > AVERAGE_ABOVE_HZ) make('div', 'plot-readout-note', readout).textContent = AVERAGE_NOTE;
      readout.hidden = false;
      // Beside the cursor, on the side with more room.
      readout.classList.toggle('left', f > 0.5);
      readout.style.left = f > 0.5 ? '' : pct(f);
      readout.style.right = f > 0.5 ? pct(1 - f) : '';
      readout.dataset.hz = String(hz);
      touch.setAttribute('aria-valuenow', String(Math.round(hz)));
      touch.setAttribute('aria-valuetext', spoken(read));
    }

    function hide() {
      showing = false;
      cursor.hidden = true;
      readout.hidden = true;
    }

    const hzFromPointer = (e) => {
      const box = touch.getBoundingClientRect();
      return hzAt((e.clientX - box.left) / Math.max(1, box.width));
    };

    touch.addEventListener('pointerdown', (e) => {
      if (e.pointerType !== 'mouse') touchId = e.pointerId;
      showAt(hzFromPointer(e));
    });
    touch.addEventListener('pointermove', (e) => {
      if (e.pointerType === 'mouse' || e.pointerId === touchId) showAt(hzFromPointer(e));
    });
    touch.addEventListener('pointerup', (e) => {
      if (e.pointerId === touchId) touchId = null;  // the readout stays where the finger was
    });
    // The page scrolled under the finger instead: no readout left behind.
    touch.addEventListener('pointercancel', () => {
      touchId = null;
      hide();
    });
    touch.addEventListener('pointerleave', (e) => {
      if (e.pointerType === 'mouse' && document.activeElement !== touch) hide();
    });
    // A tap anywhere else puts a finger's readout away.
    document.addEventListener('pointerdown', (e) => {
      if (showing && e.target !== touch && document.activeElement !== touch) hide();
    });
    touch.addEventListener('focus', () => {
      if (touch.matches(':focus-visible')) showAt(readHz);
    });
    touch.addEventListener('blur', hide);
    touch.addEventListener('keydown', (e) => {
      const step = 2 ** (1 / KEY_STEPS_PER_OCTAVE);
      const moves = {
        ArrowRight: readHz * step, ArrowUp: readHz * step, ArrowLeft: readHz / step, ArrowDown: readHz / step,
        PageUp: readHz * 2, PageDown: readHz / 2, Home: LOW_HZ, End: HIGH_HZ,
      };
      if (!(e.key in moves)) return;
      e.preventDefault();
      // On the 1 kHz grid of twelfth octaves, so the bands' centres are a few presses apart.
      let hz = moves[e.key];
      if (e.key !== 'Home' && e.key !== 'End') {
        hz = KEY_START_HZ * 2 ** (Math.round(Math.log2(hz / KEY_START_HZ) * KEY_STEPS_PER_OCTAVE) / KEY_STEPS_PER_OCTAVE);
      }
      showAt(Math.min(HIGH_HZ, Math.max(LOW_HZ, hz)));
    });

    // what: {unit: 'dB'|'levels', series: [{key, label, cls?, at?(hz) | freqs+values}],
    // freqs (where the `at` series are drawn), shade (the band above 16 kHz), summary (the
    // text alternative), range (default: the unit's fixed one)}. Series are drawn in order,
    // the last on top; the legend and the readout list them last first.
    function draw(what) {
      const unit = what.unit || 'dB';
      const range = what.range || RANGES[unit] || RANGES.dB;
      const freqs = what.freqs || logFreqs();
      const series = what.series.map((s) => (s.at ? { ...s, freqs, values: freqs.map(s.at) } : s));
      drawAxes(unit, range);
      seriesGroup.replaceChildren();
      marks.replaceChildren();
      const clipped = [];
      for (const s of series) {
        const runs = drawSeries(s, s.freqs, s.values, range);
        if (runs.length) clipped.push(s);
      }
      const shown = series.slice().reverse();
      drawn = { unit, range, series: shown, shade: !!what.shade };
      shade.hidden = !what.shade;
      root.dataset.unit = unit;
      root.dataset.clipped = clipped.map((s) => s.key).join(',');
      legend.replaceChildren();
      if (series.length > 1) {
        for (const s of shown) {
          const li = make('li', s.cls || s.key, legend);
          li.textContent = s.label;
        }
      }
      if (what.shade) {
        const li = make('li', 'shade', legend);
        li.textContent = AVERAGE_NOTE;
        li.title = 'AutoEQ fits a correction above 16 kHz only to an average of many measurements: there the curve is rough.';
      }
      legend.hidden = legend.childElementCount === 0;
      let label = what.summary || '';
      if (clipped.length) {
        label += `; off the scale (${formatAmount(range.min)} to ${formatAmount(range.max)} ${unit}): ` +
          clipped.map((s) => s.label.toLowerCase()).join(', ');
      }
      figure.setAttribute('aria-label', label);
      if (showing) showAt(readHz);
      else touch.setAttribute('aria-valuetext', spoken(readAt(readHz)));
    }

    function clear(summary = '') {
      drawn = null;
      seriesGroup.replaceChildren();
      marks.replaceChildren();
      legend.replaceChildren();
      legend.hidden = true;
      figure.setAttribute('aria-label', summary);
      delete root.dataset.clipped;
      hide();
    }

    drawAxes(options.unit || 'dB', RANGES[options.unit || 'dB']);
    figure.setAttribute('aria-label', options.summary || '');
    return { draw, clear, showAt, hide, figure, readout, touch };
  }

  window.OrvatonePlot = {
    SAMPLE_RATE, RANGES, LOW_HZ, HIGH_HZ, AVERAGE_ABOVE_HZ,
    peaking, shelf, gainDb, filterBiquad, chainDb, graphicDb,
    logFreqs, frac, hzAt, formatAmount, formatValue, formatHz, formatReadHz,
    create,
  };
})();
