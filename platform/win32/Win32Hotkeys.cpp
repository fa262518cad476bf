#include "platform/win32/Win32Hotkeys.h"

namespace orv::win32 {

TWin32Hotkeys::~TWin32Hotkeys() { UnregisterAll(); }

bool TWin32Hotkeys::Register(int id, const THotkey& key) {
    if (!fWindow || key.Empty()) return false;
    // Held down, a combination repeats: one press is one step, not a run through the presets.
    const UINT modifiers = (key.modifiers & kHotkeyModifiers) | MOD_NOREPEAT;
    if (!::RegisterHotKey(fWindow, id, modifiers, key.key)) return false;
    fIds.push_back(id);
    return true;
}

void TWin32Hotkeys::UnregisterAll() {
    for (int id : fIds) ::UnregisterHotKey(fWindow, id);
    fIds.clear();
}

}  // namespace orv::win32
