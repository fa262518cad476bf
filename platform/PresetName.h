// The one rule for a new preset name, shared by the server (saving, renaming) and the client
// (checking before it asks): the page's web/page/presetName.js says the same in the same words.
// Names already stored are kept as they are; the rule only decides what may be added.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orv {

inline constexpr std::size_t kMaxPresetNameChars = 64;

struct TPresetNameCheck {
    std::string name;   // the name as it is kept: spaces trimmed from both ends
    std::string error;  // empty when the name is fine; else why not, for people
    bool Ok() const { return error.empty(); }
};

// Trims spaces (U+0020, U+00A0, U+3000 and the other Unicode spaces) from both ends, then
// refuses: a blank name; more than 64 characters; text that is not UTF-8; control characters;
// "/"; invisible, format and direction-changing characters (U+200B, U+FEFF, U+202E, ...;
// the joiners U+200C and U+200D only between two visible characters, as emoji and some
// scripts need them); and text that is not composed (NFC), such as "e" and a combining
// accent for "é", so that two names that look the same are one name.
TPresetNameCheck CheckPresetName(std::string_view text);

}  // namespace orv
