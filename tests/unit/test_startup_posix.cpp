// The Linux host's run-time services and headless view.
#if !defined(_WIN32)

#include "test_main_window_fixture.h"

#include "app/unMyTools.h"
#include "ui/headless/HeadlessView.h"
#include "platform/posix/PosixRunTime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>

namespace orv {

namespace {

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : fName(name) {
        if (const char* old = std::getenv(name)) fOld = old;
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (fOld) {
            ::setenv(fName, fOld->c_str(), 1);
        } else {
            ::unsetenv(fName);
        }
    }

private:
    const char* fName;
    std::optional<std::string> fOld;
};

}  // namespace

TEST(PosixRunTime, AppDataFolder) {
    TPosixRunTime runTime;
    {
        ScopedEnv appData("APPDATA", "/data/roaming");
        ScopedEnv xdg("XDG_CONFIG_HOME", "/xdg");
        EXPECT_EQ(runTime.AppDataFolder(), u"/data/roaming");
    }
    {
        ScopedEnv appData("APPDATA", "");
        ScopedEnv xdg("XDG_CONFIG_HOME", "/xdg");
        EXPECT_EQ(runTime.AppDataFolder(), u"/xdg");
    }
    {
        ScopedEnv appData("APPDATA", nullptr);
        ScopedEnv xdg("XDG_CONFIG_HOME", "relative/ignored");
        ScopedEnv home("HOME", "/home/someone");
        EXPECT_EQ(runTime.AppDataFolder(), u"/home/someone/.config");
    }
    EXPECT_EQ(runTime.PathDelimiter(), u'/');
}

TEST(PosixRunTime, FoldersExecutableAndSettingsFile) {
    TPosixRunTime runTime;
    EXPECT_EQ(ExeBaseName(runTime), u"orvatone_tests");
    EXPECT_EQ(runTime.ExecutablePath().front(), u'/');

    std::random_device random;
    const auto root = std::filesystem::temp_directory_path() / ("orv-rt-" + std::to_string(random()));
    const UString folder = FromUtf8(root.string());
    EXPECT_FALSE(runTime.CreateFolder(folder + u"/a/b"));  // one level only
    EXPECT_TRUE(runTime.CreateFolder(folder));
    EXPECT_FALSE(runTime.CreateFolder(folder));  // exists already

    const UString path = folder + u"/OrvatoneServer.ini";
    runTime.OpenIniFile(path)->WriteString(u"Setup", u"Port", u"8080");
    EXPECT_EQ(runTime.OpenIniFile(path)->ReadString(u"setup", u"port", u""), u"8080");
    std::filesystem::remove_all(root);
}

TEST(HeadlessView, StartUpFailureBecomesLinesOnStderr) {
    testing::TMainWindowRig rig(testing::TMainWindowRig::Config("model=none"));
    std::ostringstream out;
    int closed = 0;
    THeadlessView view([&] { ++closed; }, out);
    TfrmMain frm(TPlatformServices{rig.runTime, rig.eq, view, rig.door});
    frm.FormCreate();
    EXPECT_EQ(out.str(),
              "Error: Asus Xonar initialization failed!\n"
              "  Could not find Asus Audio Center! Please check if it's running!\n"
              "Equalizer: No Asus Xonar found!\n");

    out.str("");
    frm.muSetupClick();  // there is no one to press "Okay"
    EXPECT_TRUE(rig.runTime.files.files.empty());
    frm.RunHandler([] { throw IniWriteError("/x/y.ini"); });
    EXPECT_EQ(out.str(), "Error: Unable to write to /x/y.ini.\n");

    frm.Show1Click();
    EXPECT_TRUE(view.WindowVisible());
    EXPECT_FALSE(view.TrayIconVisible());
    frm.ApplicationEvents1Minimize();
    EXPECT_FALSE(view.WindowVisible());
    EXPECT_TRUE(view.TrayIconVisible());
    frm.Quit1Click();
    EXPECT_EQ(closed, 1);
}

TEST(HeadlessView, ModelNameIsPrinted) {
    testing::TMainWindowRig rig(testing::TMainWindowRig::Config("model=STX"));
    rig.runTime.files.files[u"C:\\Users\\u\\AppData\\Roaming\\OrvatoneServer\\OrvatoneServer.ini"] =
        "[Setup]\r\nPort=0\r\nWebPort=0\r\n";  // no web remote: its fixed port may be taken
    std::ostringstream out;
    THeadlessView view([] {}, out);
    TfrmMain frm(TPlatformServices{rig.runTime, rig.eq, view, rig.door, &rig.servers});
    frm.FormCreate();
    EXPECT_EQ(out.str(), "Equalizer: Asus Xonar STX\n");
    frm.StopServer();
}

}  // namespace orv

#endif
