#include "platform/win32/Win32Foreground.h"

#include <atomic>
#include <string>

namespace orv::win32 {

namespace {

// Where the hook's calls go: one watch a process, and the callback has no context pointer.
std::atomic<HWND> gWatchWindow{nullptr};
std::atomic<UINT> gWatchMessage{0};

void CALLBACK OnForegroundEvent(HWINEVENTHOOK, DWORD event, HWND, LONG, LONG, DWORD, DWORD) {
    if (event != EVENT_SYSTEM_FOREGROUND) return;
    // Posted: the poll reads the window itself, so a burst of events costs one read each.
    if (HWND window = gWatchWindow.load()) ::PostMessageW(window, gWatchMessage.load(), 0, 0);
}

std::string Utf8(const wchar_t* text, int length) {
    if (length <= 0) return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) ::WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), n, nullptr, nullptr);
    return out;
}

}  // namespace

TWin32ForegroundSource::~TWin32ForegroundSource() { Unwatch(); }

bool TWin32ForegroundSource::Watch(HWND window, UINT message) {
    Unwatch();
    gWatchWindow.store(window);
    gWatchMessage.store(message);
    fHook = ::SetWinEventHook(EVENT_SYSTEM_FOREGROUND, EVENT_SYSTEM_FOREGROUND, nullptr, &OnForegroundEvent, 0, 0,
                              WINEVENT_OUTOFCONTEXT | WINEVENT_SKIPOWNPROCESS);
    return fHook != nullptr;
}

void TWin32ForegroundSource::Unwatch() {
    if (fHook) ::UnhookWinEvent(fHook);
    fHook = nullptr;
    gWatchWindow.store(nullptr);
}

std::optional<std::string> TWin32ForegroundSource::ProgramInFront() {
    HWND window = ::GetForegroundWindow();
    // No window in front, or the desktop: nothing to go by; the last program keeps its place.
    if (!window || window == ::GetDesktopWindow() || window == ::GetShellWindow()) return std::nullopt;
    DWORD pid = 0;
    ::GetWindowThreadProcessId(window, &pid);
    if (pid == 0) return std::nullopt;
    // Our own window (the sliders, a dialog) is no program to follow.
    if (pid == ::GetCurrentProcessId()) return std::nullopt;
    return ProcessImageName(pid);
}

std::string ProcessImageName(DWORD pid) {
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) return {};
    wchar_t path[MAX_PATH * 2] = {};
    DWORD length = MAX_PATH * 2;
    const BOOL ok = ::QueryFullProcessImageNameW(process, 0, path, &length);
    ::CloseHandle(process);
    if (!ok || length == 0) return {};
    // The file name alone: rules name programs, not where they are installed.
    const wchar_t* name = path;
    for (DWORD i = 0; i < length; ++i) {
        if (path[i] == L'\\' || path[i] == L'/') name = path + i + 1;
    }
    return Utf8(name, static_cast<int>(path + length - name));
}

}  // namespace orv::win32
