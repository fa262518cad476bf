// System-wide key combinations on Windows: RegisterHotKey for the main window, on its thread.
// A press arrives there as WM_HOTKEY with the id it was registered under.
#pragma once

#include "platform/Hotkeys.h"

#include <windows.h>

#include <vector>

namespace orv::win32 {

class TWin32Hotkeys final : public IGlobalHotkeys {
public:
    TWin32Hotkeys() = default;
    ~TWin32Hotkeys() override;  // UnregisterAll()
    TWin32Hotkeys(const TWin32Hotkeys&) = delete;
    TWin32Hotkeys& operator=(const TWin32Hotkeys&) = delete;

    // The window WM_HOTKEY goes to; set before the first Register.
    void SetWindow(HWND window) { fWindow = window; }

    bool Register(int id, const THotkey& key) override;
    void UnregisterAll() override;

private:
    HWND fWindow = nullptr;
    std::vector<int> fIds;
};

}  // namespace orv::win32
