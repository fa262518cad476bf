#include "platform/win32/Win32ApoFolder.h"

#include "platform/win32/Win32Platform.h"

#include <windows.h>

#include <atomic>
#include <thread>
#include <utility>

namespace orv::win32 {

namespace {

// The system's text for an error code, without its line break.
std::string ErrorText(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
        reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::u16string message;
    if (length && text) message.assign(reinterpret_cast<const char16_t*>(text), length);
    if (text) ::LocalFree(text);
    while (!message.empty() && (message.back() == u'\n' || message.back() == u'\r' || message.back() == u' ')) {
        message.pop_back();
    }
    if (message.empty()) return "error " + std::to_string(code);
    return ToUtf8(message);
}

// Another program has the file open. A refused rename over it (ERROR_ACCESS_DENIED) counts
// too, where the caller could make its own file beside it; a refused read does not.
bool IsLock(DWORD code, bool renaming = false) {
    return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION || (renaming && code == ERROR_ACCESS_DENIED);
}

class THandle {
public:
    explicit THandle(HANDLE handle) : fHandle(handle) {}
    ~THandle() {
        if (fHandle != INVALID_HANDLE_VALUE && fHandle) ::CloseHandle(fHandle);
    }
    THandle(const THandle&) = delete;
    THandle& operator=(const THandle&) = delete;
    HANDLE Get() const { return fHandle; }
    bool Valid() const { return fHandle != INVALID_HANDLE_VALUE && fHandle; }

private:
    HANDLE fHandle;
};

// A name in the folder of our own, for a file about to be written.
UString TempName(std::string_view name) {
    static std::atomic<unsigned> serial{0};
    // Appended piece by piece: GCC 12 warns (-Wrestrict, wrongly) about "." + a string.
    std::string temp(1, '.');
    temp.append(name);
    temp += '.';
    temp += std::to_string(::GetCurrentProcessId());
    temp += '-';
    temp += std::to_string(serial++);
    temp += ".tmp";
    return FromUtf8(temp);
}

class TWin32ApoWatch final : public IApoWatch {
public:
    TWin32ApoWatch(const UString& folder, std::function<void()> changed)
        : fStop(::CreateEventW(nullptr, TRUE, FALSE, nullptr)), fChanged(std::move(changed)) {
        // Names and writes: the rename over orvatone.txt is a name change; an editor's save a write.
        fNotice = ::FindFirstChangeNotificationW(
            W(folder), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE);
        fThread = std::thread([this] { Run(); });
    }
    ~TWin32ApoWatch() override {
        ::SetEvent(fStop);
        fThread.join();
        if (fNotice != INVALID_HANDLE_VALUE) ::FindCloseChangeNotification(fNotice);
        ::CloseHandle(fStop);
    }
    TWin32ApoWatch(const TWin32ApoWatch&) = delete;
    TWin32ApoWatch& operator=(const TWin32ApoWatch&) = delete;

private:
    void Run() {
        // A look every second besides the notices: a notice lost (or a system without
        // them) delays a change, never loses it, and a file left locked is written.
        constexpr DWORD kLookMs = 1000;
        for (;;) {
            HANDLE handles[2] = {fStop, fNotice};
            const DWORD count = fNotice != INVALID_HANDLE_VALUE ? 2 : 1;
            const DWORD rc = ::WaitForMultipleObjects(count, handles, FALSE, kLookMs);
            if (rc == WAIT_OBJECT_0) return;
            if (rc == WAIT_OBJECT_0 + 1) {
                // An editor's save is several notices: one look after they settle.
                if (::WaitForSingleObject(fStop, 20) == WAIT_OBJECT_0) return;
                ::FindNextChangeNotification(fNotice);
            }
            fChanged();
        }
    }

    HANDLE fStop;
    HANDLE fNotice = INVALID_HANDLE_VALUE;
    std::function<void()> fChanged;
    std::thread fThread;  // last: started once the rest is set
};

}  // namespace

std::string TWin32ApoFolder::Path() { return ToUtf8(fFolder); }

UString TWin32ApoFolder::FilePath(std::string_view name) const { return fFolder + u"\\" + FromUtf8(name); }

bool TWin32ApoFolder::Exists() {
    const DWORD attributes = ::GetFileAttributesW(W(fFolder));
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool TWin32ApoFolder::CanWrite(std::string& error) {
    const UString probe = fFolder + u"\\" + TempName("write-test");
    THandle file(::CreateFileW(W(probe), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    if (!file.Valid()) {
        error = ErrorText(::GetLastError());
        return false;
    }
    return true;
}

IApoFolder::TRead TWin32ApoFolder::Read(std::string_view name) {
    TRead read;
    THandle file(::CreateFileW(W(FilePath(name)), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid()) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
            read.status = TStatus::Missing;
        } else {
            read.status = IsLock(code) ? TStatus::Locked : TStatus::Failed;
            read.error = ErrorText(code);
        }
        return read;
    }
    char buffer[16384];
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(file.Get(), buffer, sizeof buffer, &got, nullptr)) {
            const DWORD code = ::GetLastError();
            read.status = IsLock(code) ? TStatus::Locked : TStatus::Failed;
            read.error = ErrorText(code);
            read.bytes.clear();
            return read;
        }
        if (got == 0) break;
        read.bytes.append(buffer, got);
    }
    read.status = TStatus::Ok;
    return read;
}

IApoFolder::TStatus TWin32ApoFolder::Replace(std::string_view name, const std::string& bytes, std::string& error) {
    const UString temp = fFolder + u"\\" + TempName(name);
    bool ok = false;
    {
        THandle file(::CreateFileW(W(temp), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.Valid()) {
            error = ErrorText(::GetLastError());
            return TStatus::Failed;
        }
        DWORD written = 0;
        ok = ::WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
             written == bytes.size() && ::FlushFileBuffers(file.Get());
        if (!ok) error = ErrorText(::GetLastError());
    }
    if (!ok) {
        ::DeleteFileW(W(temp));  // closed by now
        return TStatus::Failed;
    }
    if (::MoveFileExW(W(temp), W(FilePath(name)), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return TStatus::Ok;
    }
    const DWORD code = ::GetLastError();
    ::DeleteFileW(W(temp));
    error = ErrorText(code);
    // The temporary file was made, so the folder is writable: a refused move is the file
    // held open (or made read-only) by someone else.
    return IsLock(code, true) ? TStatus::Locked : TStatus::Failed;
}

std::unique_ptr<IApoWatch> TWin32ApoFolder::Watch(std::function<void()> changed) {
    return std::make_unique<TWin32ApoWatch>(fFolder, std::move(changed));
}

}  // namespace orv::win32
