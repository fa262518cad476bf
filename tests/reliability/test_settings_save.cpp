// Nothing lost: a save of the settings that fails (a folder the program may not write, a
// full disk) leaves the settings file exactly as it was, every other line included, and
// the program reports it in the standard error box and keeps the values in memory.
#include "app/CardEqualizer.h"
#include "InProcessHost.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orv::testing {
namespace {

namespace fs = std::filesystem;

const std::string kOriginal =
    "; kept by hand\r\n[Setup]\r\nPort=8080\r\nAutostart=1\r\n[Other]\r\nKey=Value\r\n";

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A main window over a settings folder of its own, without discovery.
struct TSettingsFixture {
    TTempFolder appData;
    TTestRunTime runTime{appData.Path()};
    TSimCard card;
    TSimSleeper sleeper{TSimSleeper::TMode::Virtual};
    TSimMessagePump pump;
    TEqDoor door{nullptr};
    std::ostringstream viewOutput;
    THeadlessView view{nullptr, viewOutput};
    TCardEqualizer eq{TCardServices{card, card, sleeper, pump, door, nullptr}};
    TfrmMain frm{TPlatformServices{runTime, eq, view, door}};
    fs::path folder = appData.Path() / "OrvatoneServer";
    fs::path file = folder / "OrvatoneServer.ini";

    TSettingsFixture() {
        fs::create_directories(folder);
        std::ofstream(file, std::ios::binary) << kOriginal;
        frm.IniStorage = FromUtf8(file.string());
        frm.LoadSettings();
    }
    // The setup dialog's confirmation: the new values, then the save, as a handler.
    bool SaveNewValues() {
        frm.iniPort = 9090;
        frm.iniAutostart = false;
        return frm.RunHandler([this] { frm.SaveSettings(); });
    }
    std::vector<fs::path> Entries() const {
        std::vector<fs::path> names;
        for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
        return names;
    }
};

TEST(SettingsSave, FullDiskLeavesTheFileWholeAndReportsIt) {
    TSettingsFixture f;
    ASSERT_EQ(f.frm.iniPort, 8080);
    // A file size limit below the new file's size makes every write of it fail, as a
    // full disk would; the signal it raises is ignored so the write returns its error.
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 16;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool completed = f.SaveNewValues();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(completed);
    EXPECT_EQ(ReadAll(f.file), kOriginal);
    EXPECT_EQ(f.Entries(), std::vector<fs::path>{"OrvatoneServer.ini"}) << "no temporary file left behind";
    EXPECT_NE(f.viewOutput.str().find("Error: Unable to write to " + f.file.string() + "."), std::string::npos)
        << f.viewOutput.str();
    // The accepted values stay in memory; a later save that can write keeps the other lines.
    EXPECT_EQ(f.frm.iniPort, 9090);
    ASSERT_TRUE(f.frm.RunHandler([&] { f.frm.SaveSettings(); }));
    EXPECT_EQ(ReadAll(f.file),
              "; kept by hand\r\n[Setup]\r\nPort=9090\r\nAutostart=0\r\nWebPort=52080\r\n[Other]\r\nKey=Value\r\n");
}

TEST(SettingsSave, ReadOnlyFolderLeavesTheFileWholeAndReportsIt) {
    TSettingsFixture f;
    ASSERT_EQ(::chmod(f.folder.c_str(), 0555), 0);
    // Root writes anywhere: run the save as an unprivileged user in a child process.
    const bool asRoot = ::geteuid() == 0;
    int outcome = -1;
    if (asRoot) {
        ASSERT_EQ(::chmod(f.appData.Path().c_str(), 0755), 0);
        std::cout.flush();
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
            const bool completed = f.SaveNewValues();
            const bool reported =
                f.viewOutput.str().find("Error: Unable to write to " + f.file.string() + ".") != std::string::npos;
            ::_exit(!completed && reported ? 0 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        outcome = WIFEXITED(status) ? WEXITSTATUS(status) : 100;
    } else {
        const bool completed = f.SaveNewValues();
        outcome = !completed && f.viewOutput.str().find("Unable to write to") != std::string::npos ? 0 : 1;
    }
    ::chmod(f.folder.c_str(), 0755);
    if (outcome == 3) GTEST_SKIP() << "cannot drop privileges here";
    EXPECT_EQ(outcome, 0) << "the save must fail and be reported";
    EXPECT_EQ(ReadAll(f.file), kOriginal);
    EXPECT_EQ(f.Entries(), std::vector<fs::path>{"OrvatoneServer.ini"});
}

}  // namespace
}  // namespace orv::testing
