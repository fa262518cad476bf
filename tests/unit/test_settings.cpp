#include "test_main_window_fixture.h"

#include <gtest/gtest.h>

namespace orv {

using testing::TMainWindowRig;

namespace {

const UString kIniPath = u"C:\\Users\\u\\AppData\\Roaming\\OrvatoneServer\\OrvatoneServer.ini";
const UString kIniFolder = u"C:\\Users\\u\\AppData\\Roaming\\OrvatoneServer";

// Loads the settings from a file holding `lines` (nullopt: no file at all).
void LoadFrom(TMainWindowRig& rig, const std::optional<std::string>& lines) {
    rig.frm.IniStorage = kIniPath;
    if (lines) rig.runTime.files.files[kIniPath] = *lines;
    rig.frm.LoadSettings();
}

}  // namespace

TEST(Settings, PortReading) {
    const std::pair<std::optional<std::string>, std::uint16_t> cases[] = {
        {"[Setup]\r\nPort=8080\r\n", 8080},     {"[Setup]\r\nPort=0x1F90\r\n", 8080},
        {"[Setup]\r\nPort=$1F90\r\n", 8080},    {"[Setup]\r\nPort=70000\r\n", 4464},
        {"[Setup]\r\nPort=65536\r\n", 0},       {"[Setup]\r\nPort=-1\r\n", 65535},
        {"[Setup]\r\nPort=  8080\r\n", 8080},   {"[setup]\r\nPORT=8080\r\n", 8080},
        {"[Setup]\r\nPort=abc\r\n", 52000},     {"[Setup]\r\nPort=8080x\r\n", 52000},
        {"[Setup]\r\nPort=\r\n", 52000},        {"[Setup]\r\nAutostart=1\r\n", 52000},
        {"[Other]\r\nPort=8080\r\n", 52000},    {"[Setup]\r\nPort=4294967296\r\n", 52000},
        {std::nullopt, 52000},
    };
    for (const auto& [file, port] : cases) {
        TMainWindowRig rig;
        rig.frm.iniPort = 1;
        LoadFrom(rig, file);
        EXPECT_EQ(rig.frm.iniPort, port) << file.value_or("<no file>");
    }
}

TEST(Settings, WebPortReadingFollowsThePortRules) {
    const std::pair<std::optional<std::string>, std::uint16_t> cases[] = {
        {"[Setup]\r\nWebPort=8081\r\n", 8081}, {"[Setup]\r\nWebPort=$1F91\r\n", 8081},
        {"[Setup]\r\nWebPort=70000\r\n", 4464}, {"[Setup]\r\nWebPort=0\r\n", 0},
        {"[Setup]\r\nWebPort=-1\r\n", 65535},  {"[Setup]\r\nWebPort=abc\r\n", 52080},
        {"[Setup]\r\nPort=8080\r\n", 52080},   {std::nullopt, 52080},
    };
    for (const auto& [file, port] : cases) {
        TMainWindowRig rig;
        rig.frm.iniWebPort = 1;
        LoadFrom(rig, file);
        EXPECT_EQ(rig.frm.iniWebPort, port) << file.value_or("<no file>");
    }
}

// Values kept as the rules read them, but each that is not what it looks like is named, with
// the text written and the port used; plain numbers, hex and a missing key are not.
TEST(Settings, OddPortValuesAreNamedWithThePortUsed) {
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"Port=8080\r\nWebPort=8081", {}},
        {"Port=0x1F90\r\nWebPort=0", {}},
        {"Autostart=1", {}},
        {"Port=\r\nWebPort=", {}},
        {"Port=abc", {"Settings: Port=abc is not a number: port 52000 (the default) is used"}},
        {"Port=70000", {"Settings: Port=70000 is outside 0 to 65535: port 4464 (its low 16 bits) is used"}},
        {"Port=-5", {"Settings: Port=-5 is outside 0 to 65535: port 65531 (its low 16 bits) is used"}},
        {"Port=4294967296", {"Settings: Port=4294967296 is not a number: port 52000 (the default) is used"}},
        {"Port=8080x\r\nWebPort=99999",
         {"Settings: Port=8080x is not a number: port 52000 (the default) is used",
          "Settings: WebPort=99999 is outside 0 to 65535: port 34463 (its low 16 bits) is used"}},
    };
    for (const auto& [lines, warnings] : cases) {
        TMainWindowRig rig;
        LoadFrom(rig, "[Setup]\r\n" + lines + "\r\n");
        EXPECT_EQ(rig.frm.SettingsWarnings, warnings) << lines;
    }
}

// WebAccess and LineAccess: two words each, any case; another word is the safer one, and said.
TEST(Settings, AccessWordsAndAnOddOneReadAsTheSaferChoice) {
    const struct {
        const char* lines;
        bool webAnyone;
        bool lineLoopback;
        std::vector<std::string> warnings;
    } cases[] = {
        {"Port=1", false, false, {}},
        {"WebAccess=paired\r\nLineAccess=network", false, false, {}},
        {"WebAccess= Anyone \r\nLineAccess=LOOPBACK", true, true, {}},
        {"WebAccess=\r\nLineAccess=", false, false, {}},
        {"WebAccess=everyone\r\nLineAccess=lan",
         false,
         true,
         {"Settings: WebAccess=everyone is neither paired nor anyone: paired is used",
          "Settings: LineAccess=lan is neither network nor loopback: loopback is used"}},
    };
    for (const auto& c : cases) {
        TMainWindowRig rig;
        rig.frm.iniWebAnyone = !c.webAnyone;
        rig.frm.iniLineLoopback = !c.lineLoopback;
        LoadFrom(rig, std::string("[Setup]\r\n") + c.lines + "\r\n");
        EXPECT_EQ(rig.frm.iniWebAnyone, c.webAnyone) << c.lines;
        EXPECT_EQ(rig.frm.iniLineLoopback, c.lineLoopback) << c.lines;
        EXPECT_EQ(rig.frm.SettingsWarnings, c.warnings) << c.lines;
    }
}

TEST(Settings, AutostartReading) {
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {"[Setup]\r\nAutostart=1\r\n", true},     {"[Setup]\r\nAutostart=2\r\n", true},
        {"[Setup]\r\nAutostart=-1\r\n", true},    {"[Setup]\r\nAutostart=$10\r\n", true},
        {"[Setup]\r\nAutostart=0\r\n", false},    {"[Setup]\r\nAutostart=true\r\n", false},
        {"[Setup]\r\nAutostart=yes\r\n", false},  {"[Setup]\r\nAutostart=\r\n", false},
        {"[Setup]\r\nPort=1\r\n", false},         {std::nullopt, false},
    };
    for (const auto& [file, autostart] : cases) {
        TMainWindowRig rig;
        rig.frm.iniAutostart = !autostart;
        LoadFrom(rig, file);
        EXPECT_EQ(rig.frm.iniAutostart, autostart) << file.value_or("<no file>");
    }
}

TEST(Settings, FreshFileHoldsTheSetupSectionOnly) {
    TMainWindowRig rig;
    rig.runTime.files.folders.insert(kIniFolder);
    rig.frm.IniStorage = kIniPath;
    rig.frm.SaveSettings();
    EXPECT_EQ(rig.runTime.files.files[kIniPath], "[Setup]\r\nPort=52000\r\nAutostart=0\r\nWebPort=52080\r\n");
}

TEST(Settings, SaveKeepsOtherSectionsKeysAndComments) {
    TMainWindowRig rig;
    rig.runTime.files.folders.insert(kIniFolder);
    rig.runTime.files.files[kIniPath] =
        "; written by hand\r\n[Window]\r\nLeft=10\r\n[Setup]\r\nPort=1\r\nTheme=dark\r\n[Z]\r\nz=1\r\n";
    rig.frm.IniStorage = kIniPath;
    rig.frm.iniPort = 4464;
    rig.frm.iniAutostart = true;
    rig.frm.SaveSettings();
    EXPECT_EQ(rig.runTime.files.files[kIniPath],
              "; written by hand\r\n[Window]\r\nLeft=10\r\n[Setup]\r\nPort=4464\r\nTheme=dark\r\n"
              "Autostart=1\r\nWebPort=52080\r\n[Z]\r\nz=1\r\n");
}

TEST(Settings, FailedWriteRaisesAndStopsAtThatKey) {
    TMainWindowRig rig;
    rig.runTime.files.folders.insert(kIniFolder);
    rig.runTime.files.failWritingKey = u"Autostart";
    rig.frm.IniStorage = kIniPath;
    rig.frm.iniPort = 8080;
    rig.frm.iniAutostart = true;
    try {
        rig.frm.SaveSettings();
        FAIL() << "no error raised";
    } catch (const IniWriteError& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to write to " + ToUtf8(kIniPath));
    }
    // The key before the failing one stays written; the fields keep their values.
    EXPECT_EQ(rig.runTime.files.files[kIniPath], "[Setup]\r\nPort=8080\r\n");
    EXPECT_EQ(rig.frm.iniPort, 8080);
    EXPECT_TRUE(rig.frm.iniAutostart);
}

TEST(Settings, SaveNeverCreatesTheFolder) {
    TMainWindowRig rig;
    rig.frm.IniStorage = kIniPath;
    EXPECT_THROW(rig.frm.SaveSettings(), IniWriteError);
    EXPECT_TRUE(rig.runTime.createdFolders.empty());
    EXPECT_TRUE(rig.runTime.files.files.empty());
}

TEST(Settings, PlaceOfTheFileFollowsTheExecutableAndAppData) {
    struct Case {
        UString appData;
        UString exePath;
        char16_t delimiter;
        UString folder;
        UString file;
    };
    const Case cases[] = {
        {u"C:\\Users\\u\\AppData\\Roaming", u"C:\\p\\OrvatoneServer.exe", u'\\', kIniFolder, kIniPath},
        {u"C:\\A", u"C:\\p\\eq.remote.exe", u'\\', u"C:\\A\\eq.remote", u"C:\\A\\eq.remote\\eq.remote.ini"},
        {u"", u"C:\\p\\OrvatoneServer.exe", u'\\', u"\\OrvatoneServer", u"\\OrvatoneServer\\OrvatoneServer.ini"},
        {u"/home/u/.config", u"/usr/bin/OrvatoneServer", u'/', u"/home/u/.config/OrvatoneServer",
         u"/home/u/.config/OrvatoneServer/OrvatoneServer.ini"},
    };
    for (const auto& c : cases) {
        TMainWindowRig rig(TMainWindowRig::Config("model=none"));
        rig.runTime.appData = c.appData;
        rig.runTime.exePath = c.exePath;
        rig.runTime.delimiter = c.delimiter;
        rig.frm.FormCreate();
        EXPECT_EQ(rig.frm.IniStorage, c.file);
        EXPECT_EQ(rig.runTime.createdFolders, std::vector<UString>{c.folder});
        // Start-up never writes the file; the defaults are in force.
        EXPECT_TRUE(rig.runTime.files.files.empty());
        EXPECT_EQ(rig.frm.iniPort, 52000);
        EXPECT_FALSE(rig.frm.iniAutostart);
    }
}

TEST(Settings, FolderThatExistsOrCannotBeMadeIsNoError) {
    TMainWindowRig rig(TMainWindowRig::Config("model=none"));
    rig.runTime.files.folders.insert(kIniFolder);  // CreateFolder reports failure
    rig.runTime.files.files[kIniPath] = "[Setup]\r\nPort=8080\r\nAutostart=1\r\n";
    EXPECT_NO_THROW(rig.frm.FormCreate());
    EXPECT_EQ(rig.frm.iniPort, 8080);
    EXPECT_TRUE(rig.frm.iniAutostart);
}

}  // namespace orv
