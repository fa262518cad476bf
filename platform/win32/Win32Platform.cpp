#include "platform/win32/Win32Platform.h"

#include "platform/Errors.h"

#include <windows.h>
#include <mmsystem.h>
#include <shellapi.h>

#include <algorithm>
#include <thread>
#include <utility>
#include <vector>

namespace orv::win32 {

namespace {

class TWin32RegistryKey final : public IRegistryKey {
public:
    explicit TWin32RegistryKey(HKEY key) : fKey(key) {}
    ~TWin32RegistryKey() override { ::RegCloseKey(fKey); }
    TWin32RegistryKey(const TWin32RegistryKey&) = delete;
    TWin32RegistryKey& operator=(const TWin32RegistryKey&) = delete;

    std::vector<UString> EnumKeyNames() override {
        std::vector<UString> names;
        // Key names are at most 255 characters.
        wchar_t name[256];
        for (DWORD index = 0;; ++index) {
            DWORD length = 256;
            const LSTATUS rc =
                ::RegEnumKeyExW(fKey, index, name, &length, nullptr, nullptr, nullptr, nullptr);
            if (rc == ERROR_NO_MORE_ITEMS) break;
            if (rc != ERROR_SUCCESS) break;
            names.emplace_back(reinterpret_cast<const char16_t*>(name), length);
        }
        return names;
    }

    std::optional<TRegValueInfo> QueryValueInfo(const UString& name) override {
        DWORD type = 0;
        DWORD size = 0;
        if (::RegQueryValueExW(fKey, W(name), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
            return std::nullopt;
        }
        return TRegValueInfo{static_cast<std::uint32_t>(type), static_cast<std::uint32_t>(size)};
    }

    std::optional<std::vector<std::uint8_t>> QueryValueData(const UString& name) override {
        DWORD type = 0;
        DWORD size = 0;
        if (::RegQueryValueExW(fKey, W(name), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
            return std::nullopt;
        }
        std::vector<std::uint8_t> data(size);
        BYTE dummy = 0;
        if (::RegQueryValueExW(fKey, W(name), nullptr, &type, size ? data.data() : &dummy,
                               &size) != ERROR_SUCCESS) {
            return std::nullopt;
        }
        data.resize(size);
        return data;
    }

private:
    HKEY fKey;
};

HKEY OpenUnderLocalMachine(const UString& path) {
    UString relative = path;
    if (!relative.empty() && relative.front() == u'\\') relative.erase(0, 1);
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, W(relative), 0, KEY_READ, &key) != ERROR_SUCCESS) return nullptr;
    return key;
}

}  // namespace

std::unique_ptr<IRegistryKey> TWin32Registry::OpenKeyReadOnly(const UString& path) {
    // RegOpenKeyExW never creates the key; KEY_READ is 0x20019.
    HKEY key = OpenUnderLocalMachine(path);
    if (!key) return nullptr;
    return std::make_unique<TWin32RegistryKey>(key);
}

TRegValueRead TWin32Registry::ReadValue(const UString& path, const UString& name, std::uint8_t* buffer,
                                        std::size_t size) {
    using TResult = TRegValueRead::TResult;
    const char16_t* relative = path.c_str();
    if (*relative == u'\\') ++relative;
    DWORD type = 0;
    DWORD bytes = static_cast<DWORD>(std::min<std::size_t>(size, MAXDWORD));
    // Any type, strings as stored (not expanded): the reader judges the type.
    const LSTATUS rc = ::RegGetValueW(HKEY_LOCAL_MACHINE, W(relative), W(name), RRF_RT_ANY | RRF_NOEXPAND, &type,
                                      buffer, &bytes);
    if (rc == ERROR_SUCCESS) return {TResult::Read, {static_cast<std::uint32_t>(type), static_cast<std::uint32_t>(bytes)}};
    if (rc == ERROR_MORE_DATA) {
        return {TResult::TooLarge, {static_cast<std::uint32_t>(type), static_cast<std::uint32_t>(bytes)}};
    }
    // No key, no value, or no access: the rare paths, told apart by opening the key.
    return IRegistry::ReadValue(path, name, buffer, size);
}

namespace {

// Waits on the key's change notification and re-arms it after each change. When the key
// goes away (the driver reinstalled) or will not notify, it opens the key afresh every half
// second and calls once it is back, since the value may have changed meanwhile.
class TWin32RegistryWatch final : public IRegistryWatch {
public:
    TWin32RegistryWatch(UString path, HKEY key, std::function<void()> changed)
        : fPath(std::move(path)),
          fKey(key),
          fChanged(std::move(changed)),
          fNotified(::CreateEventW(nullptr, FALSE, FALSE, nullptr)),
          fStop(::CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          fArmed(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        fThread = std::thread([this] { Run(); });
        // A change made after this returns is never missed: the first notification is armed.
        ::WaitForSingleObject(fArmed, INFINITE);
    }
    ~TWin32RegistryWatch() override {
        ::SetEvent(fStop);
        fThread.join();
        if (fKey) ::RegCloseKey(fKey);
        for (HANDLE event : {fNotified, fStop, fArmed}) ::CloseHandle(event);
    }
    TWin32RegistryWatch(const TWin32RegistryWatch&) = delete;
    TWin32RegistryWatch& operator=(const TWin32RegistryWatch&) = delete;

private:
    static constexpr DWORD kReopenMs = 500;
    static constexpr DWORD kCheckMs = 1000;

    bool KeyDeleted() const {
        return ::RegQueryInfoKeyW(fKey, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr) == ERROR_KEY_DELETED;
    }

    // Arms the key's change notification. The thread that arms it must outlive it (before
    // Windows 8): only the watch's own thread calls this.
    bool Arm() {
        return fKey && ::RegNotifyChangeKeyValue(fKey, FALSE, REG_NOTIFY_CHANGE_LAST_SET, fNotified, TRUE) ==
                           ERROR_SUCCESS;
    }

    // The notification is armed again before the listener is called, never after: the
    // listener reads the value, so a change made while it runs, or just after, signals the
    // next round instead of falling between two notifications unseen.
    void Run() {
        bool armed = Arm();
        ::SetEvent(fArmed);
        for (;;) {
            if (armed) {
                HANDLE handles[2] = {fStop, fNotified};
                DWORD woken = WAIT_TIMEOUT;
                // Deleting the key need not signal (Wine does not): look at it now and then.
                while ((woken = ::WaitForMultipleObjects(2, handles, FALSE, kCheckMs)) == WAIT_TIMEOUT &&
                       !KeyDeleted()) {
                }
                if (woken == WAIT_OBJECT_0 + 1) {
                    armed = Arm();
                    Call();
                    continue;
                }
                if (woken != WAIT_TIMEOUT) return;  // stopped
            }
            if (fKey) {
                ::RegCloseKey(fKey);
                fKey = nullptr;
            }
            if (::WaitForSingleObject(fStop, kReopenMs) != WAIT_TIMEOUT) return;
            fKey = OpenUnderLocalMachine(fPath);
            armed = Arm();
            if (fKey) Call();
        }
    }
    void Call() {
        try {
            fChanged();
        } catch (...) {
            // The watch outlives a failing listener.
        }
    }

    UString fPath;
    HKEY fKey;
    std::function<void()> fChanged;
    HANDLE fNotified;
    HANDLE fStop;
    HANDLE fArmed;
    std::thread fThread;
};

}  // namespace

std::unique_ptr<IRegistryWatch> TWin32Registry::WatchKey(const UString& path, std::function<void()> changed) {
    HKEY key = OpenUnderLocalMachine(path);
    if (!key) return nullptr;
    return std::make_unique<TWin32RegistryWatch>(path, key, std::move(changed));
}

WindowHandle TWin32WindowManager::FindWindowExW(WindowHandle parent, WindowHandle childAfter,
                                                const char16_t* className,
                                                const char16_t* title) {
    return reinterpret_cast<WindowHandle>(::FindWindowExW(reinterpret_cast<HWND>(parent),
                                                          reinterpret_cast<HWND>(childAfter),
                                                          W(className), W(title)));
}

WindowHandle TWin32WindowManager::GetWindow(WindowHandle window, TGetWindowCmd cmd) {
    return reinterpret_cast<WindowHandle>(
        ::GetWindow(reinterpret_cast<HWND>(window), static_cast<UINT>(cmd)));
}

std::intptr_t TWin32WindowManager::SendMessageW(WindowHandle window, std::uint32_t msg,
                                                std::uintptr_t wParam, std::intptr_t lParam) {
    return ::SendMessageW(reinterpret_cast<HWND>(window), msg, wParam, lParam);
}

TWin32Sleeper::TWin32Sleeper() { fPeriodSet = ::timeBeginPeriod(1) == TIMERR_NOERROR; }

TWin32Sleeper::~TWin32Sleeper() {
    if (fPeriodSet) ::timeEndPeriod(1);
}

void TWin32Sleeper::Sleep(std::uint32_t milliseconds) { ::Sleep(milliseconds); }

void TWin32MessagePump::ProcessMessages() {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            // Leave the quit request for the message loop that owns it.
            ::PostQuitMessage(static_cast<int>(msg.wParam));
            return;
        }
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
}

UString TWin32IniFile::ReadString(const UString& section, const UString& key,
                                  const UString& defaultValue) {
    std::vector<wchar_t> buffer(256);
    for (;;) {
        const DWORD n = ::GetPrivateProfileStringW(W(section), W(key), W(defaultValue),
                                                   buffer.data(),
                                                   static_cast<DWORD>(buffer.size()), W(fPath));
        // A full buffer means the value may have been cut: try again with more room.
        if (n + 1 < buffer.size() || buffer.size() >= (1u << 20)) {
            return UString(reinterpret_cast<const char16_t*>(buffer.data()), n);
        }
        buffer.resize(buffer.size() * 4);
    }
}

void TWin32IniFile::WriteString(const UString& section, const UString& key,
                                const UString& value) {
    if (!::WritePrivateProfileStringW(W(section), W(key), W(value), W(fPath))) {
        throw IniWriteError(ToUtf8(fPath));
    }
}

void TWin32IniFile::UpdateFile() {
    // Flushes the system's profile cache for this file.
    ::WritePrivateProfileStringW(nullptr, nullptr, nullptr, W(fPath));
}

UString TWin32RunTime::GetEnv(const UString& name) {
    std::vector<wchar_t> buffer(256);
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD n = ::GetEnvironmentVariableW(W(name), buffer.data(),
                                                  static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        if (n < buffer.size()) return UString(reinterpret_cast<const char16_t*>(buffer.data()), n);
        buffer.resize(n + 1);
    }
}

UString TWin32RunTime::AppDataFolder() { return GetEnv(u"APPDATA"); }

bool TWin32RunTime::CreateFolder(const UString& path) {
    return ::CreateDirectoryW(W(path), nullptr) != 0;
}

UString TWin32RunTime::ExecutablePath() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD n =
            ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        if (n < buffer.size()) return UString(reinterpret_cast<const char16_t*>(buffer.data()), n);
        if (buffer.size() >= 32768) return UString(reinterpret_cast<const char16_t*>(buffer.data()), n);
        buffer.resize(buffer.size() * 2);
    }
}

std::unique_ptr<IIniFile> TWin32RunTime::OpenIniFile(const UString& path) {
    return std::make_unique<TWin32IniFile>(path);
}

void ShellOpen(const wchar_t* verb, const UString& target) {
    ::ShellExecuteW(nullptr, verb, W(target), nullptr, nullptr, SW_SHOWNORMAL);
}

}  // namespace orv::win32
