// The program in front on Windows: the foreground window's process and its image name.
// The system's foreground event (SetWinEventHook, out of context, our own process skipped)
// makes a switch count at once; a poll of GetForegroundWindow beside it catches what the
// event misses (Wine 8 never raises it).
#pragma once

#include "platform/Foreground.h"

#include <windows.h>

namespace orv::win32 {

inline constexpr UINT kForegroundPollMs = 250;

class TWin32ForegroundSource final : public IForegroundSource {
public:
    TWin32ForegroundSource() = default;
    ~TWin32ForegroundSource() override;  // Unwatch()
    TWin32ForegroundSource(const TWin32ForegroundSource&) = delete;
    TWin32ForegroundSource& operator=(const TWin32ForegroundSource&) = delete;

    // On the thread whose message loop runs (the hook's calls arrive through it): posts
    // `message` to `window` whenever another program's window comes to the front. false
    // when the system refused the hook (the poll still sees every switch). One watch a
    // process.
    bool Watch(HWND window, UINT message);
    void Unwatch();

    std::optional<std::string> ProgramInFront() override;

private:
    HWINEVENTHOOK fHook = nullptr;
};

// The image name of process `pid` ("game.exe", UTF-8): "" when it cannot be opened or
// asked (elevated, ended).
std::string ProcessImageName(DWORD pid);

}  // namespace orv::win32
