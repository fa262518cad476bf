// The one rule for a new preset name, in the words the server (platform/PresetName.cpp) and
// the client use: spaces trimmed from both ends, then refused when blank, longer than 64
// characters, holding control characters, "/", invisible or direction-changing characters
// (the joiners only between two visible characters, as emoji need them), or not composed
// (NFC: "é" as one character). Names stored already are not checked again.
(function () {
  'use strict';
  const MAX = 64;
  const SPACE = /^[\u0020\u00a0\u1680\u2000-\u200a\u202f\u205f\u3000]$/u;
  const JOINER = /^[\u200c\u200d]$/u;
  const INVISIBLE = /^[\u00ad\u034f\u061c\u115f\u1160\u17b4\u17b5\u180e\u200b-\u200f\u2028-\u202e\u2060-\u206f\u3164\ufeff\uffa0\ufff0-\ufffb\ufffe\uffff\u{1bca0}-\u{1bca3}\u{1d173}-\u{1d17a}\u{e0000}-\u{e001f}]$/u;
  const NOT_COMPOSED = /^[\u0300-\u036f\u1ab0-\u1aff\u1dc0-\u1dff\ufe20-\ufe2f\u3099\u309a\u1161-\u11ff\u2126\u212a\u212b\u0374\u037e\u0387]$/u;
  const CONTROL = /^[\u0000-\u001f\u007f-\u009f]$/u;
  const LONE_SURROGATE = /^[\ud800-\udfff]$/;

  const codePoint = (c) => `U+${c.codePointAt(0).toString(16).toUpperCase().padStart(4, '0')}`;
  const sentence = (text) => `${text.charAt(0).toUpperCase()}${text.slice(1)}.`;

  // {name, error}: the name as it is kept, or why not ('' when fine), as a sentence.
  function check(text) {
    const chars = Array.from(String(text));
    const refuse = (error) => ({ name: '', error: sentence(error) });
    if (chars.some((c) => LONE_SURROGATE.test(c))) return refuse('a preset name must be UTF-8 text');
    let first = 0;
    let last = chars.length;
    while (first < last && SPACE.test(chars[first])) first += 1;
    while (last > first && SPACE.test(chars[last - 1])) last -= 1;
    if (first === last) return refuse('a preset name cannot be blank');
    if (last - first > MAX) return refuse(`a preset name has at most ${MAX} characters`);
    const visible = (j) => j >= first && j < last && !SPACE.test(chars[j]) && !JOINER.test(chars[j]) &&
      !INVISIBLE.test(chars[j]);
    for (let i = first; i < last; i += 1) {
      const c = chars[i];
      if (CONTROL.test(c)) return refuse('a preset name cannot hold control characters');
      if (c === '/') return refuse("a preset name cannot hold '/'");
      if (JOINER.test(c) ? !(i > first && visible(i - 1) && visible(i + 1)) : INVISIBLE.test(c)) {
        return refuse(`a preset name cannot hold invisible or direction-changing characters (${codePoint(c)})`);
      }
      if (NOT_COMPOSED.test(c)) {
        return refuse('a preset name must be in composed form (NFC): \u00e9 as one character, not e and a ' +
          `combining accent (${codePoint(c)})`);
      }
    }
    return { name: chars.slice(first, last).join(''), error: '' };
  }

  window.orvatonePresetName = { check, MAX };
})();
