#include "platform/posix/PosixRunTime.h"

#include "platform/IniText.h"

#include <cstdlib>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace orv {

UString TPosixRunTime::GetEnv(const UString& name) {
    const char* value = std::getenv(ToUtf8(name).c_str());
    return value ? FromUtf8(value) : UString();
}

UString TPosixRunTime::AppDataFolder() {
    if (UString appData = GetEnv(u"APPDATA"); !appData.empty()) return appData;
    // XDG: a relative value is invalid and must be ignored.
    if (UString xdg = GetEnv(u"XDG_CONFIG_HOME"); !xdg.empty() && xdg.front() == u'/') return xdg;
    UString home = GetEnv(u"HOME");
    if (home.empty()) {
        std::vector<char> buffer(16384);
        passwd entry{};
        passwd* found = nullptr;
        if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
            found->pw_dir) {
            home = FromUtf8(found->pw_dir);
        }
    }
    return home + u"/.config";
}

bool TPosixRunTime::CreateFolder(const UString& path) {
    return ::mkdir(ToUtf8(path).c_str(), 0777) == 0;
}

UString TPosixRunTime::ExecutablePath() {
    std::vector<char> buffer(4096);
    for (;;) {
        const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) return UString();
        if (static_cast<std::size_t>(length) < buffer.size()) {
            return FromUtf8(std::string_view(buffer.data(), static_cast<std::size_t>(length)));
        }
        buffer.resize(buffer.size() * 2);  // truncated: try a larger buffer
    }
}

std::unique_ptr<IIniFile> TPosixRunTime::OpenIniFile(const UString& path) {
    return std::make_unique<TIniTextFile>(path);
}

}  // namespace orv
