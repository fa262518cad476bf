#include "platform/PresetName.h"

#include "platform/TextFile.h"

#include <vector>

namespace orv {

namespace {

struct TRange {
    char32_t first, last;
};

bool InRanges(char32_t cp, std::initializer_list<TRange> ranges) {
    for (const auto& r : ranges) {
        if (cp >= r.first && cp <= r.last) return true;
    }
    return false;
}

// Unicode's White_Space characters that are not controls: trimmed from the ends.
bool IsSpace(char32_t cp) {
    return InRanges(cp, {{0x20, 0x20}, {0xA0, 0xA0}, {0x1680, 0x1680}, {0x2000, 0x200A}, {0x202F, 0x202F},
                         {0x205F, 0x205F}, {0x3000, 0x3000}});
}

bool IsJoiner(char32_t cp) { return cp == 0x200C || cp == 0x200D; }

// Characters that show nothing or turn the text around: a name of them looks blank, or like
// another name (U+202E shows "Jazz" for "zzaJ").
bool IsInvisible(char32_t cp) {
    return InRanges(cp, {{0x00AD, 0x00AD}, {0x034F, 0x034F}, {0x061C, 0x061C}, {0x115F, 0x1160},
                         {0x17B4, 0x17B5}, {0x180E, 0x180E}, {0x200B, 0x200F}, {0x2028, 0x202E},
                         {0x2060, 0x206F}, {0x3164, 0x3164}, {0xFEFF, 0xFEFF}, {0xFFA0, 0xFFA0},
                         {0xFFF0, 0xFFFB}, {0xFFFE, 0xFFFF}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
                         {0xE0000, 0xE001F}});
}

// Not composed: the combining marks that follow a letter where a composed form exists
// (Latin, Greek and Cyrillic accents, kana voicing marks, Hangul vowel and final jamo), and
// the letters that composition replaces (Ohm, Kelvin and Angstrom signs, Greek question mark
// and ano teleia). Without a Unicode table (the Windows build links none) this refuses what
// normalising would change in the names people write; a rare mark with no composed form
// ("n" with a diaeresis) is refused too, and the message says why.
bool IsNotComposed(char32_t cp) {
    return InRanges(cp, {{0x0300, 0x036F}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0xFE20, 0xFE2F},
                         {0x3099, 0x309A}, {0x1161, 0x11FF}, {0x2126, 0x2126}, {0x212A, 0x212B},
                         {0x0374, 0x0374}, {0x037E, 0x037E}, {0x0387, 0x0387}});
}

std::string CodePointName(char32_t cp) {
    static const char* hex = "0123456789ABCDEF";
    std::string digits;
    for (char32_t v = cp; v != 0 || digits.size() < 4; v >>= 4) digits.insert(digits.begin(), hex[v & 0xF]);
    return "U+" + digits;
}

}  // namespace

TPresetNameCheck CheckPresetName(std::string_view text) {
    TPresetNameCheck check;
    struct TChar {
        char32_t cp;
        std::size_t at, length;
    };
    std::vector<TChar> chars;
    for (std::size_t at = 0; at < text.size();) {
        char32_t cp = 0;
        const std::size_t length = DecodeUtf8At(text, at, cp);
        if (length == 0) {
            check.error = "a preset name must be UTF-8 text";
            return check;
        }
        chars.push_back({cp, at, length});
        at += length;
    }
    std::size_t first = 0, last = chars.size();
    while (first < last && IsSpace(chars[first].cp)) ++first;
    while (last > first && IsSpace(chars[last - 1].cp)) --last;
    if (first == last) {
        check.error = "a preset name cannot be blank";
        return check;
    }
    if (last - first > kMaxPresetNameChars) {
        check.error = "a preset name has at most " + std::to_string(kMaxPresetNameChars) + " characters";
        return check;
    }
    for (std::size_t i = first; i < last; ++i) {
        const char32_t cp = chars[i].cp;
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
            check.error = "a preset name cannot hold control characters";
            return check;
        }
        if (cp == U'/') {
            check.error = "a preset name cannot hold '/'";
            return check;
        }
        const auto visible = [&](std::size_t j) {
            return j >= first && j < last && !IsSpace(chars[j].cp) && !IsJoiner(chars[j].cp) && !IsInvisible(chars[j].cp);
        };
        if (IsJoiner(cp) ? !(i > first && visible(i - 1) && visible(i + 1)) : IsInvisible(cp)) {
            check.error = "a preset name cannot hold invisible or direction-changing characters (" +
                          CodePointName(cp) + ")";
            return check;
        }
        if (IsNotComposed(cp)) {
            check.error = "a preset name must be in composed form (NFC): \xC3\xA9 as one character, not e and a "
                          "combining accent (" + CodePointName(cp) + ")";
            return check;
        }
    }
    const std::size_t begin = chars[first].at;
    const std::size_t end = chars[last - 1].at + chars[last - 1].length;
    check.name = std::string(text.substr(begin, end - begin));
    return check;
}

}  // namespace orv
