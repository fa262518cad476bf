// A text file as Windows and Linux editors save it, read as the client and the server read it
// (platform/TextFile.cpp): UTF-8 with or without a byte order mark, or UTF-16 (little or big
// endian) with one, as Notepad saves "Unicode".
(function () {
  'use strict';
  // {text, error}: the text without its mark, or why it cannot be read ('' when fine).
  function decode(buffer) {
    const bytes = new Uint8Array(buffer);
    let encoding = 'utf-8';
    let start = 0;
    if (bytes[0] === 0xff && bytes[1] === 0xfe) [encoding, start] = ['utf-16le', 2];
    else if (bytes[0] === 0xfe && bytes[1] === 0xff) [encoding, start] = ['utf-16be', 2];
    else if (bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf) start = 3;
    if (encoding !== 'utf-8' && (bytes.length - start) % 2 !== 0) {
      return { text: '', error: 'it is UTF-16 text cut short (an odd number of bytes)' };
    }
    try {
      const text = new TextDecoder(encoding, { fatal: true, ignoreBOM: true }).decode(bytes.subarray(start));
      return { text, error: '' };
    } catch (_) {
      return {
        text: '',
        error: encoding === 'utf-8' ? 'it is neither UTF-8 nor UTF-16 text (save it as UTF-8)'
          : 'it is not valid UTF-16 text (a lone surrogate)',
      };
    }
  }

  // Bytes the text takes as UTF-8, which is what the server's limit counts.
  const utf8Bytes = (text) => new TextEncoder().encode(text).length;

  window.orvatoneTextFile = { decode, utf8Bytes };
})();
