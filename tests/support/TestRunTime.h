// The run-time the in-process tests give the program: settings under a folder of the test's
// own (real files, so that failed writes can be tested), "OrvatoneServer" as the executable.
// The main window's unit tests use an in-memory one with Windows paths instead
// (tests/unit/test_main_window_fixture.h): they check the paths themselves.
#pragma once

#include "platform/IniText.h"
#include "platform/RunTime.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <system_error>

namespace orv::testing {

class TTestRunTime : public IRunTime {
public:
    explicit TTestRunTime(std::filesystem::path appData) : fAppData(std::move(appData)) {}
    UString GetEnv(const UString&) override { return {}; }
    UString AppDataFolder() override { return FromUtf8(fAppData.string()); }
    bool CreateFolder(const UString& path) override {
        std::error_code ec;
        return std::filesystem::create_directory(ToUtf8(path), ec);
    }
    UString ExecutablePath() override { return u"/opt/orvatone/OrvatoneServer"; }
    char16_t PathDelimiter() override { return u'/'; }
    std::unique_ptr<IIniFile> OpenIniFile(const UString& path) override {
        return std::make_unique<TIniTextFile>(path);
    }

private:
    std::filesystem::path fAppData;
};

// A fresh folder under the system's temporary folder, removed with the object.
class TTempFolder {
public:
    TTempFolder() {
        static std::atomic<int> serial{0};
        fPath = std::filesystem::temp_directory_path() /
                ("orvatone-test-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
        std::filesystem::remove_all(fPath);
        std::filesystem::create_directories(fPath);
    }
    ~TTempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(fPath, ec);
    }
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;
    const std::filesystem::path& Path() const { return fPath; }

private:
    std::filesystem::path fPath;
};

}  // namespace orv::testing
