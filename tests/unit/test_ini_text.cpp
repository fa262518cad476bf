#include "platform/Errors.h"
#include "platform/IniText.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>

namespace orv {

namespace {

struct WriteCase {
    const char* name;
    std::string before;
    const char* key;
    const char* value;
    std::string after;
};

// Each expected result is what WritePrivateProfileStringW gave under Wine for the same bytes.
const WriteCase kWriteCases[] = {
    {"empty file", "", "Port", "52000", "[Setup]\r\nPort=52000\r\n"},
    {"other section, CRLF", "[Other]\r\na=1\r\n", "Port", "52000", "[Other]\r\na=1\r\n[Setup]\r\nPort=52000\r\n"},
    {"other section, LF", "[Other]\na=1\n", "Port", "52000", "[Other]\r\na=1\r\n[Setup]\r\nPort=52000\r\n"},
    {"no trailing newline", "[Other]\r\na=1", "Port", "52000", "[Other]\r\na=1\r\n[Setup]\r\nPort=52000\r\n"},
    {"CR only", "[Other]\ra=1\r", "Port", "52000", "[Other]\r\na=1\r\n[Setup]\r\nPort=52000\r\n"},
    {"names keep their spelling", "[setup]\r\nport=1\r\n", "Port", "52000", "[setup]\r\nport=52000\r\n"},
    {"comments kept, blank lines and blanks dropped",
     "; head\r\n\r\n[Setup]\r\n; comment\r\n  Port = 8080 \r\nOther=x\r\n\r\n[B]\r\nk=v\r\n", "Autostart", "0",
     "; head\r\n[Setup]\r\n; comment\r\nPort=8080\r\nOther=x\r\nAutostart=0\r\n[B]\r\nk=v\r\n"},
    {"new key after the section's last line", "[Setup]\r\nPort=1\r\n; c\r\n\r\n[B]\r\n", "Autostart", "0",
     "[Setup]\r\nPort=1\r\n; c\r\nAutostart=0\r\n[B]\r\n"},
    {"first duplicate key", "[Setup]\r\nPort=1\r\nPort=2\r\n", "Port", "52000", "[Setup]\r\nPort=52000\r\nPort=2\r\n"},
    {"first duplicate section", "[Setup]\r\na=1\r\n[B]\r\n[Setup]\r\nPort=2\r\n", "Port", "52000",
     "[Setup]\r\na=1\r\nPort=52000\r\n[B]\r\n[Setup]\r\nPort=2\r\n"},
    {"line without equals is a key", "[Setup]\r\nPort\r\n", "Port", "52000", "[Setup]\r\nPort=52000\r\n"},
    {"unclosed header is a line", "[Setup\r\nPort=1\r\n", "Port", "52000", "[Setup\r\nPort=1\r\n[Setup]\r\nPort=52000\r\n"},
    {"header up to the last bracket", "[Setup] junk ] x\r\nPort=1\r\n", "Autostart", "0",
     "[Setup] junk]\r\nPort=1\r\n[Setup]\r\nAutostart=0\r\n"},
    {"blanks in the header", "[ Setup ]\r\nPort=1\r\n", "Port", "52000", "[Setup]\r\nPort=52000\r\n"},
    {"lines before any section", "x=1\r\n", "Port", "52000", "x=1\r\n[Setup]\r\nPort=52000\r\n"},
    {"runs of empty names collapse", "[Setup]\r\n=a\r\n=b\r\nx=1\r\n=c\r\n", "Autostart", "0",
     "[Setup]\r\n=a\r\nx=1\r\n=c\r\nAutostart=0\r\n"},
    {"tabs, Ctrl-Z and form feeds are blanks", "[Setup]\r\n\t\x0bPort\t=\t1\x1a\x0c\r\n\x1a", "Autostart", "0",
     "[Setup]\r\nPort=1\r\nAutostart=0\r\n"},
    {"other bytes are not", "[Setup]\r\n\xa0Port=3\x1c\r\n", "Autostart", "0",
     "[Setup]\r\n\xa0Port=3\x1c\r\nAutostart=0\r\n"},
    {"UTF-8 mark kept", "\xef\xbb\xbf[Setup]\r\nPort=1\r\n", "Port", "52000", "\xef\xbb\xbf[Setup]\r\nPort=52000\r\n"},
    {"UTF-16 file stays UTF-16", std::string("\xFF\xFE[\0S\0]\0\r\0\n\0", 12), "k", "v",
     std::string("\xFF\xFE[\0S\0]\0\r\0\n\0[\0S\0e\0t\0u\0p\0]\0\r\0\n\0k\0=\0v\0\r\0\n\0", 40)},
    {"value's leading blanks dropped", "[Setup]\r\n", "Port", "  12  ", "[Setup]\r\nPort=12  \r\n"},
    {"same value: file untouched", "[Setup]\r\n port = 52000\r\n", "Port", "52000", "[Setup]\r\n port = 52000\r\n"},
};

}  // namespace

TEST(IniText, WritesLikeTheProfileFunctions) {
    for (const auto& c : kWriteCases) {
        EXPECT_EQ(ApplyIniWrite(c.before, "Setup", c.key, c.value), c.after) << c.name;
    }
}

TEST(IniText, FreshFileFromSaveSettingsWrites) {
    std::string bytes;
    bytes = ApplyIniWrite(bytes, "Setup", "Port", "52000");
    bytes = ApplyIniWrite(bytes, "Setup", "Autostart", "0");
    EXPECT_EQ(bytes, "[Setup]\r\nPort=52000\r\nAutostart=0\r\n");
}

TEST(IniText, ReadsLikeTheProfileFunctions) {
    struct Case {
        std::string file;
        const char* section;
        const char* key;
        std::optional<std::string> value;
    };
    const Case cases[] = {
        {"[setup]\r\nport=1\r\n", "SETUP", "Port", "1"},
        {"[Setup]\r\n  Port = 8080 \r\n", "Setup", "Port", "8080"},
        {"[Setup]\nPort=1\nPort=2\n", "Setup", "Port", "1"},
        {"[Setup]\r\na=1\r\n[Setup]\r\nPort=2\r\n", "Setup", "Port", std::nullopt},  // first section only
        {"[Setup]\r\n;Port=1\r\n", "Setup", "Port", std::nullopt},
        {"[Setup]\r\nPort\r\nbar=\r\n", "Setup", "Port", std::nullopt},
        {"[Setup]\r\nPort\r\nbar=\r\n", "Setup", "bar", ""},
        {"[Setup]\r\nPort=\"8080\"\r\n", "Setup", "Port", "8080"},
        {"[Setup]\r\nPort='8080'\r\n", "Setup", "Port", "8080"},
        {"[Setup]\r\nPort=\"x\r\nQ=\"\r\n", "Setup", "Port", "\"x"},
        {"[Setup]\r\nPort=\"x\r\nQ=\"\r\n", "Setup", "Q", "\""},
        {"[Setup]\r\nPort=a=b\r\n", "Setup", "Port", "a=b"},
        {"[Other]\r\nPort=1\r\n", "Setup", "Port", std::nullopt},
        {"", "Setup", "Port", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IniLookup(c.file, c.section, c.key), c.value) << c.file << " " << c.key;
    }
}

class IniTextFile : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        fFolder = (std::filesystem::temp_directory_path() / ("orv-ini-" + std::to_string(random()))).string();
        ASSERT_TRUE(std::filesystem::create_directory(fFolder));
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(fFolder, ec);
    }
    std::string Path(const char* name) const { return fFolder + "/" + name; }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static void Write(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    std::size_t FilesInFolder() const {
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(fFolder),
                                                      std::filesystem::directory_iterator()));
    }
    std::string fFolder;
};

TEST_F(IniTextFile, KeepsEverythingElseAndLeavesNoTemporaryFile) {
    const std::string path = Path("OrvatoneServer.ini");
    Write(path, "; mine\r\n[Other]\r\nk=v\r\n[Setup]\r\nPort=1\r\n");
    TIniTextFile ini(FromUtf8(path));
    EXPECT_EQ(ini.ReadString(u"setup", u"PORT", u"d"), u"1");
    ini.WriteString(u"Setup", u"Port", u"8080");
    ini.WriteString(u"Setup", u"Autostart", u"1");
    EXPECT_EQ(Read(path), "; mine\r\n[Other]\r\nk=v\r\n[Setup]\r\nPort=8080\r\nAutostart=1\r\n");
    EXPECT_EQ(FilesInFolder(), 1u);
}

TEST_F(IniTextFile, MissingFileReadsDefaultsAndIsCreatedByTheFirstWrite) {
    const std::string path = Path("x.ini");
    TIniTextFile ini(FromUtf8(path));
    EXPECT_EQ(ini.ReadString(u"Setup", u"Port", u"52000"), u"52000");
    EXPECT_FALSE(std::filesystem::exists(path));
    ini.WriteString(u"Setup", u"Port", u"52000");
    EXPECT_EQ(Read(path), "[Setup]\r\nPort=52000\r\n");
}

#if !defined(_WIN32)
TEST_F(IniTextFile, FailedWriteRaisesAndLeavesTheFileWhole) {
    // A name at the length limit: the file is there and readable, but no temporary file
    // can be made beside it (this fails for root too).
    const std::string path = Path((std::string(250, 'n') + ".ini").c_str());
    const std::string before = "[Other]\r\nk=v\r\n[Setup]\r\nPort=1\r\n";
    Write(path, before);
    ASSERT_EQ(Read(path), before);
    TIniTextFile ini(FromUtf8(path));
    try {
        ini.WriteString(u"Setup", u"Port", u"2");
        FAIL() << "no error raised";
    } catch (const IniWriteError& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to write to " + path);
    }
    EXPECT_EQ(Read(path), before);
}

#endif

TEST_F(IniTextFile, MissingFolderRaisesTheWritersMessage) {
    const std::string path = Path("nofolder/OrvatoneServer.ini");
    TIniTextFile ini(FromUtf8(path));
    try {
        ini.WriteString(u"Setup", u"Port", u"52000");
        FAIL() << "no error raised";
    } catch (const IniWriteError& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to write to " + path);
    }
    EXPECT_EQ(FilesInFolder(), 0u);
}

TEST_F(IniTextFile, UnreadableFileIsNotWrittenOver) {
    // A folder where the file should be: it cannot be read, so writing must not replace it.
    const std::string path = Path("dir.ini");
    std::filesystem::create_directory(path);
    TIniTextFile ini(FromUtf8(path));
    EXPECT_THROW(ini.WriteString(u"Setup", u"Port", u"1"), IniWriteError);
    EXPECT_TRUE(std::filesystem::is_directory(path));
    EXPECT_EQ(FilesInFolder(), 1u);
}

}  // namespace orv
