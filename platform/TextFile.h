// A text file as Windows and Linux editors save it, read as UTF-8: the client reads
// correction files with it, the server's import takes what it gives, and the page does the
// same in web/page/textFile.js. One size limit for a correction file, said the same way.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orv {

// The largest correction file, as UTF-8 text (a published one is a few hundred bytes to two
// kilobytes). The web remote's request body (16 KiB) holds one with room for its escapes.
inline constexpr std::size_t kMaxCorrectionFileBytes = 8 * 1024;
// "larger than 8 KiB", for the messages of every side.
std::string CorrectionFileTooLarge();

struct TTextFile {
    std::string text;   // UTF-8, without a byte order mark
    std::string error;  // empty when decoded; else why not, for people
    bool Ok() const { return error.empty(); }
};

// UTF-8 with or without a byte order mark, or UTF-16 (little or big endian) with one, as
// Notepad saves "Unicode". Anything else (Latin-1, UTF-16 without a mark) is an error.
TTextFile DecodeTextFile(std::string_view bytes);

// The code point of the UTF-8 sequence at `at` into `cp`, and its length in bytes; 0 for
// invalid UTF-8 (a stray or missing continuation, overlong forms, surrogates, beyond U+10FFFF).
std::size_t DecodeUtf8At(std::string_view text, std::size_t at, char32_t& cp);

}  // namespace orv
