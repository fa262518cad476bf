// Key combinations that reach this program whichever program has the keyboard. Windows
// registers them for the main window; the Linux host has no keyboard of its own and none.
#pragma once

#include <compare>
#include <cstdint>

namespace orv {

// The modifier bits, as RegisterHotKey takes them (MOD_ALT, MOD_CONTROL, MOD_SHIFT, MOD_WIN).
inline constexpr unsigned kHotkeyAlt = 0x1;
inline constexpr unsigned kHotkeyCtrl = 0x2;
inline constexpr unsigned kHotkeyShift = 0x4;
inline constexpr unsigned kHotkeyWin = 0x8;
inline constexpr unsigned kHotkeyModifiers = kHotkeyAlt | kHotkeyCtrl | kHotkeyShift | kHotkeyWin;

struct THotkey {
    unsigned modifiers = 0;  // kHotkey… bits
    unsigned key = 0;        // a Windows virtual-key code, 1…254; 0: no combination
    bool Empty() const { return key == 0; }
    auto operator<=>(const THotkey&) const = default;
};

class IGlobalHotkeys {
public:
    virtual ~IGlobalHotkeys() = default;
    // Main thread. Registers `key` under `id` (1…0xBFFF); false when the system refuses it,
    // mostly because another program holds the combination.
    virtual bool Register(int id, const THotkey& key) = 0;
    // Main thread. Releases every combination registered here.
    virtual void UnregisterAll() = 0;
};

}  // namespace orv
