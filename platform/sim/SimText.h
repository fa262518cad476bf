// Names as Windows compares them: registry paths, value names, window titles and class names
// match in any letter case (the simulated card only ever shows ASCII names).
#pragma once

#include "platform/PlatformTypes.h"

#include <string_view>

namespace orv::sim {

inline char16_t LowerAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? c + (u'a' - u'A') : c; }

inline bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    }
    return true;
}

}  // namespace orv::sim
