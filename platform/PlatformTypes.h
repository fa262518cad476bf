// Basic types shared by the core and every platform backend.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orv {

// Strings are UTF-16 inside the program, as on Windows.
using UString = std::u16string;

// A platform window handle: an unsigned integer of pointer width, 0 for "none".
using WindowHandle = std::uintptr_t;

// UTF-16 <-> UTF-8 for the places where text leaves the program (stderr, exception texts).
std::string ToUtf8(std::u16string_view text);
UString FromUtf8(std::string_view text);

}  // namespace orv
