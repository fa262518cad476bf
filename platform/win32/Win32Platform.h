// The Win32 side of the platform interfaces: registry, window manager, sleep, message pump,
// run-time services and the settings file. Thin wrappers; the rules live in the core.
#pragma once

#include "platform/Registry.h"
#include "platform/RunTime.h"
#include "platform/WindowManager.h"

#include <string>

namespace orv::win32 {

// UTF-16 strings of the core and the wide strings of the Windows API are the same bytes.
inline const wchar_t* W(const UString& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }
inline const wchar_t* W(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }
inline UString U(const wchar_t* text) { return UString(reinterpret_cast<const char16_t*>(text)); }
inline UString U(const std::wstring& text) {
    return UString(reinterpret_cast<const char16_t*>(text.data()), text.size());
}

class TWin32Registry final : public IRegistry {
public:
    std::unique_ptr<IRegistryKey> OpenKeyReadOnly(const UString& path) override;
    // RegGetValueW: the key opened, the value read and the key closed in one call.
    TRegValueRead ReadValue(const UString& path, const UString& name, std::uint8_t* buffer,
                            std::size_t size) override;
    // RegNotifyChangeKeyValue on a thread of its own.
    std::unique_ptr<IRegistryWatch> WatchKey(const UString& path, std::function<void()> changed) override;
};

class TWin32WindowManager final : public IWindowManager {
public:
    WindowHandle FindWindowExW(WindowHandle parent, WindowHandle childAfter,
                               const char16_t* className, const char16_t* title) override;
    WindowHandle GetWindow(WindowHandle window, TGetWindowCmd cmd) override;
    std::intptr_t SendMessageW(WindowHandle window, std::uint32_t msg, std::uintptr_t wParam,
                               std::intptr_t lParam) override;
};

// Raises the system timer resolution to 1 ms for as long as it lives, so that the band
// driver's short pauses are as short as asked.
class TWin32Sleeper final : public ISleeper {
public:
    TWin32Sleeper();
    ~TWin32Sleeper() override;
    TWin32Sleeper(const TWin32Sleeper&) = delete;
    TWin32Sleeper& operator=(const TWin32Sleeper&) = delete;
    void Sleep(std::uint32_t milliseconds) override;

private:
    bool fPeriodSet = false;
};

// Dispatches what waits in the calling thread's queue, like a GUI framework's ProcessMessages:
// what is waiting now, then back to the caller; a quit request is left for the main loop.
class TWin32MessagePump final : public IMessagePump {
public:
    void ProcessMessages() override;
};

class TWin32IniFile final : public IIniFile {
public:
    explicit TWin32IniFile(UString path) : fPath(std::move(path)) {}
    UString ReadString(const UString& section, const UString& key,
                       const UString& defaultValue) override;
    void WriteString(const UString& section, const UString& key, const UString& value) override;
    void UpdateFile() override;

private:
    UString fPath;
};

class TWin32RunTime final : public IRunTime {
public:
    UString GetEnv(const UString& name) override;
    UString AppDataFolder() override;
    bool CreateFolder(const UString& path) override;
    UString ExecutablePath() override;
    char16_t PathDelimiter() override { return u'\\'; }
    std::unique_ptr<IIniFile> OpenIniFile(const UString& path) override;
};

// ShellExecuteW with no owner, parameters or folder, SW_SHOWNORMAL; the outcome is ignored.
void ShellOpen(const wchar_t* verb, const UString& target);

}  // namespace orv::win32
