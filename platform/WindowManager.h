// The window-manager calls the bridge makes, and the thread services around them.
#pragma once

#include "platform/PlatformTypes.h"

#include <cstdint>

namespace orv {

inline constexpr std::uint32_t kWmLButtonDown = 0x0201;  // WM_LBUTTONDOWN
inline constexpr std::uint32_t kWmLButtonUp = 0x0202;    // WM_LBUTTONUP
inline constexpr std::uintptr_t kMkLButton = 1;          // MK_LBUTTON

// GetWindow commands, with the Windows numbers.
enum class TGetWindowCmd : std::uint32_t {
    HwndNext = 2,  // GW_HWNDNEXT: next sibling below in z-order
    Child = 5,     // GW_CHILD: first child, the top one in z-order
};

class IWindowManager {
public:
    virtual ~IWindowManager() = default;
    // FindWindowExW: parent 0 searches top-level windows; childAfter 0 starts at the first
    // child, otherwise just after it; className nullptr matches any class; title is
    // compared as Windows does (without regard to letter case). Direct children only.
    virtual WindowHandle FindWindowExW(WindowHandle parent, WindowHandle childAfter,
                                       const char16_t* className, const char16_t* title) = 0;
    virtual WindowHandle GetWindow(WindowHandle window, TGetWindowCmd cmd) = 0;
    // Returns after the window has handled the message. A window that no longer exists
    // ignores it and 0 is returned.
    virtual std::intptr_t SendMessageW(WindowHandle window, std::uint32_t msg,
                                       std::uintptr_t wParam, std::intptr_t lParam) = 0;
};

// Kernel Sleep.
class ISleeper {
public:
    virtual ~ISleeper() = default;
    virtual void Sleep(std::uint32_t milliseconds) = 0;
};

// "Process pending messages": dispatch everything waiting in the calling thread's queue
// and return once it is empty, without waiting.
class IMessagePump {
public:
    virtual ~IMessagePump() = default;
    virtual void ProcessMessages() = 0;
};

}  // namespace orv
