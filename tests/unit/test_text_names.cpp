// The two text rules every side shares: the one rule for a new preset name, and reading a
// text file as Windows and Linux editors save it.
#include "platform/PresetName.h"
#include "platform/TextFile.h"

#include <gtest/gtest.h>

#include <string>

namespace orv {
namespace {

TEST(PresetNameRule, TrimsAndRefusesWhatLooksBlankOrLikeAnotherName) {
    struct Case {
        std::string text;
        std::string name;   // kept as this, when accepted
        std::string error;  // a part of the refusal, when refused
    };
    const Case cases[] = {
        {"Jazz", "Jazz", ""},
        {"  Late Night \xc2\xa0\xe3\x80\x80", "Late Night", ""},    // spaces, no-break and ideographic, trimmed
        {"Caf\xc3\xa9", "Caf\xc3\xa9", ""},                        // composed
        {"\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9", "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9", ""},  // ZWJ emoji
        {"\xe2\x9d\xa4\xef\xb8\x8f", "\xe2\x9d\xa4\xef\xb8\x8f", ""},  // a variation selector
        {"1\xef\xb8\x8f\xe2\x83\xa3", "1\xef\xb8\x8f\xe2\x83\xa3", ""},  // keycap 1
        {"\xed\x95\x9c\xea\xb8\x80", "\xed\x95\x9c\xea\xb8\x80", ""},  // Hangul, composed
        {std::string(64, 'a'), std::string(64, 'a'), ""},
        {"", "", "cannot be blank"},
        {"   ", "", "cannot be blank"},
        {"\xe3\x80\x80", "", "cannot be blank"},
        {std::string(65, 'a'), "", "at most 64 characters"},
        {" " + std::string(64, 'a') + " ", std::string(64, 'a'), ""},  // counted after trimming
        {"\xe2\x80\x8b", "", "(U+200B)"},
        {"Jazz\xef\xbb\xbf", "", "(U+FEFF)"},
        {"\xe2\x80\xaezzaJ", "", "(U+202E)"},
        {"a\xe2\x81\xa6" "b", "", "(U+2066)"},
        {"\xe2\x80\x8d" "a", "", "(U+200D)"},  // a joiner with nothing to join
        {"a \xe2\x80\x8c b", "", "(U+200C)"},
        {"Cafe\xcc\x81", "", "composed form (NFC)"},  // "é" decomposed
        {"\xe2\x84\xab", "", "composed form (NFC)"},   // the Angstrom sign, which composes to "Å"
        {"\xe3\x81\x8b\xe3\x82\x99", "", "composed form (NFC)"},  // か and the voicing mark
        {"a/b", "", "'/'"},
        {"tab\there", "", "control characters"},
        {"a\xc2\x85", "", "control characters"},
        {"\xff", "", "UTF-8"},
        {"\xc0\xaf", "", "UTF-8"},  // an overlong "/"
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const TPresetNameCheck check = CheckPresetName(c.text);
        if (c.error.empty()) {
            EXPECT_TRUE(check.Ok()) << check.error;
            EXPECT_EQ(check.name, c.name);
        } else {
            EXPECT_FALSE(check.Ok());
            EXPECT_NE(check.error.find(c.error), std::string::npos) << check.error;
            EXPECT_EQ(check.error.rfind("a preset name ", 0), 0u) << check.error;
        }
    }
}

TEST(TextFile, Utf8WithOrWithoutMarkAndUtf16EitherWay) {
    const std::string text = "Preamp: -3 dB\r\nFilter 1: ON PK Fc 1000 Hz Gain -4 dB Q 1.41 \xe2\x80\x94 \xf0\x9f\x8e\xa7\r\n";
    // The same text as UTF-16, as Notepad saves "Unicode" (little endian) and its big-endian form.
    std::u16string wide = u"Preamp: -3 dB\r\nFilter 1: ON PK Fc 1000 Hz Gain -4 dB Q 1.41 \u2014 \U0001F3A7\r\n";
    std::string le = "\xFF\xFE", be = "\xFE\xFF";
    for (char16_t unit : wide) {
        le += static_cast<char>(unit & 0xFF);
        le += static_cast<char>(unit >> 8);
        be += static_cast<char>(unit >> 8);
        be += static_cast<char>(unit & 0xFF);
    }
    for (const std::string& bytes : {text, "\xEF\xBB\xBF" + text, le, be}) {
        const TTextFile file = DecodeTextFile(bytes);
        EXPECT_TRUE(file.Ok()) << file.error;
        EXPECT_EQ(file.text, text);
    }
    EXPECT_TRUE(DecodeTextFile("").Ok());
    // Latin-1, UTF-16 cut short, a lone surrogate: said plainly, never decoded to nonsense.
    EXPECT_NE(DecodeTextFile("Gain -4 dB \xB0").error.find("neither UTF-8 nor UTF-16"), std::string::npos);
    EXPECT_NE(DecodeTextFile(le.substr(0, le.size() - 1)).error.find("odd number of bytes"), std::string::npos);
    EXPECT_NE(DecodeTextFile(std::string("\xFF\xFE\x00\xD8", 4)).error.find("surrogate"), std::string::npos);
    EXPECT_EQ(CorrectionFileTooLarge(), "larger than 8 KiB");
}

}  // namespace
}  // namespace orv
