// Equalizer APO: orvatone.txt's lines written and read back, the include step on the user's
// config.txt, and the filter over a folder in memory (start-up failures, outside edits,
// locked files, a damaged curve).
#include "app/EqCorrection.h"
#include "app/EqDoor.h"
#include "app/FilterEqualizer.h"
#include "platform/apo/ApoConfig.h"
#include "platform/apo/ApoEqFilter.h"
#include "tests/support/TestRunTime.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace orv {
namespace {

using TGains = IEqFilter::TGains;

std::string Utf16Le(std::string_view ascii, bool bom = true) {
    std::string bytes = bom ? "\xFF\xFE" : "";
    for (char c : ascii) {
        bytes += c;
        bytes += '\0';
    }
    return bytes;
}

TEST(ApoCurveText, TheLinesEqualizerApoReads) {
    const TGains gains = {0, 2, -3.5f, 10, -10, 3.75f, -0.001f, 1.5f, 0.25f, -2};
    const std::string text = ApoCurveText(gains, -3.5f);
    // The lines after the comment at the top.
    EXPECT_EQ(text.substr(text.find("Preamp:")),
              "Preamp: -3.5 dB\r\n"
              "Filter: ON PK Fc 30 Hz Gain 0.0 dB Q 1.41\r\n"
              "Filter: ON PK Fc 60 Hz Gain 2.0 dB Q 1.41\r\n"
              "Filter: ON PK Fc 120 Hz Gain -3.5 dB Q 1.41\r\n"
              "Filter: ON PK Fc 250 Hz Gain 10.0 dB Q 1.41\r\n"
              "Filter: ON PK Fc 500 Hz Gain -10.0 dB Q 1.41\r\n"
              "Filter: ON PK Fc 1000 Hz Gain 3.75 dB Q 1.41\r\n"
              "Filter: ON PK Fc 2000 Hz Gain 0.0 dB Q 1.41\r\n"
              "Filter: ON PK Fc 4000 Hz Gain 1.5 dB Q 1.41\r\n"
              "Filter: ON PK Fc 8000 Hz Gain 0.25 dB Q 1.41\r\n"
              "Filter: ON PK Fc 16000 Hz Gain -2.0 dB Q 1.41\r\n");
    // Everything before is comment: Equalizer APO applies none of it.
    for (std::size_t at = 0; at < text.find("Preamp:"); at = text.find("\r\n", at) + 2) EXPECT_EQ(text[at], '#');
    // Read back exactly.
    const TApoCurve read = ReadApoCurve(text);
    EXPECT_EQ(read.gains, (TGains{0, 2, -3.5f, 10, -10, 3.75f, 0, 1.5f, 0.25f, -2}));
    EXPECT_FLOAT_EQ(read.preampDb, -3.5f);
    EXPECT_EQ(read.bandsFound, kAllBands);
}

TEST(ApoCurveRead, WhatEqualizerApoWouldApplyAtTheBands) {
    struct Case {
        const char* what;
        std::string text;
        TGains gains;
        float preamp;
    };
    const Case cases[] = {
        {"hand-written, numbered, LF, spacing", "Filter 3: ON PK Fc 1000 Hz Gain 4 dB Q 2\n  Filter:\tON  PK Fc 30 Hz Gain -2.5 dB\n",
         {-2.5f, 0, 0, 0, 0, 4, 0, 0, 0, 0}, 0},
        {"comments and commented-out filters", "# Filter: ON PK Fc 60 Hz Gain 6 dB Q 1.41\n#Preamp: -6 dB\nFilter: ON PK Fc 60 Hz Gain 1 dB Q 1.41\n",
         {0, 1, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
        {"OFF, other types and frequencies count for nothing",
         "Filter: OFF PK Fc 60 Hz Gain 6 dB Q 1\nFilter: ON LS Fc 120 Hz Gain 6 dB\nFilter: ON PK Fc 700 Hz Gain 6 dB Q 1\n"
         "Filter: ON HP Fc 30 Hz\nGraphicEQ: 25 3; 1000 3\nFilter: ON PEQ Fc 250 Hz Gain 1.5 dB BW Oct 0.5\n",
         {0, 0, 0, 1.5f, 0, 0, 0, 0, 0, 0}, 0},
        {"two filters at a band add up; several preamps add up; a user's preamp counts",
         "Preamp: -3 dB\nFilter: ON PK Fc 500 Hz Gain 2 dB Q 1.41\nPreamp: -1.5dB\nFilter: ON PK Fc 500 Hz Gain 1 dB Q 4\n",
         {0, 0, 0, 0, 3, 0, 0, 0, 0, 0}, -4.5f},
        {"fixed-band files' 31, 62, 125 Hz land on 30, 60, 120",
         "Filter: ON PK Fc 31 Hz Gain 1 dB Q 1.41\nFilter: ON PK Fc 62 Hz Gain 2 dB Q 1.41\nFilter: ON PK Fc 125 Hz Gain 3 dB Q 1.41\n",
         {1, 2, 3, 0, 0, 0, 0, 0, 0, 0}, 0},
        {"command names are exact, as Equalizer APO matches them",
         "filter: ON PK Fc 1000 Hz Gain 5 dB Q 1\npreamp: -6 dB\nFilters: ON PK Fc 60 Hz Gain 5 dB\n", {}, 0},
        {"cut short: the lines that are whole count",
         "Filter: ON PK Fc 30 Hz Gain 2.0 dB Q 1.41\r\nFilter: ON PK Fc 60 Hz Gain 4.0 dB Q 1.41\r\nFilter: ON PK Fc 120 Hz Ga",
         {2, 4, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
        {"garbage", std::string("\x00\xff\xfe:::Filter: ON PK Fc nan Hz Gain inf dB\nFilter: ON PK Fc 1000 Hz Gain x dB\n\x01", 66),
         {}, 0},
        {"UTF-8 with a byte-order mark, CRLF", "\xEF\xBB\xBF" "Filter: ON PK Fc 16000 Hz Gain +3 dB Q 1.41\r\n",
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 3}, 0},
        {"UTF-16 as Notepad saves it", Utf16Le("Preamp: -2 dB\r\nFilter: ON PK Fc 8000 Hz Gain -4 dB Q 1.41\r\n"),
         {0, 0, 0, 0, 0, 0, 0, 0, -4, 0}, -2},
        {"empty", "", {}, 0},
    };
    for (const auto& c : cases) {
        const TApoCurve read = ReadApoCurve(c.text);
        EXPECT_EQ(read.gains, c.gains) << c.what;
        EXPECT_FLOAT_EQ(read.preampDb, c.preamp) << c.what;
    }
}

// The import of a correction and the backend read Equalizer APO's lines with one reader: a
// line either counts for both or for neither, as the configuration reference spells the
// grammar (command names and filter words in their letter case; `Filter <n>:` with its
// number not interpreted, written apart or not).
TEST(ApoLinesRead, TheImportAndTheBackendAgreeOnTheDocumentedGrammar) {
    struct Case {
        const char* line;
        bool applied;  // as Equalizer APO applies it
    };
    const Case cases[] = {
        {"Filter: ON PK Fc 1000 Hz Gain 4 dB Q 1.41", true},
        {"Filter 3: ON PK Fc 1000 Hz Gain 4 dB Q 1.41", true},
        {"Filter3: ON PK Fc 1000 Hz Gain 4 dB Q 1.41", true},
        {"Filter  12 : ON PEQ Fc 1000Hz Gain 4dB Q 1.41", true},
        {"  Filter 1: ON PK Fc 1000 Hz Gain 4 dB Q 1.41   # a comment after it", true},
        {"Filter 1: ON PK Fc 1000,0 Hz Gain 4,0 dB Q 1,41", true},
        {"filter 3: ON PK Fc 1000 Hz Gain 4 dB Q 1.41", false},
        {"FILTER: ON PK Fc 1000 Hz Gain 4 dB Q 1.41", false},
        {"Filter 3: on pk fc 1000 Hz gain 4 dB q 1.41", false},
        {"Filter 3: ON pk Fc 1000 Hz Gain 4 dB Q 1.41", false},
        {"Filter 3: ON PK Fc 1000 Hz Gain 4 DB Q 1.41", false},
        {"Filter 3: ON PK Fc 1 kHz Gain 4 dB Q 1.41", false},
        {"Filters: ON PK Fc 1000 Hz Gain 4 dB Q 1.41", false},
        {"# Filter: ON PK Fc 1000 Hz Gain 4 dB Q 1.41", false},
    };
    for (const Case& c : cases) {
        const bool backend = (ReadApoCurve(c.line).bandsFound & (1u << 5)) != 0;
        const TCorrectionParse imported = ParseCorrection(c.line);
        EXPECT_EQ(backend, c.applied) << c.line;
        EXPECT_EQ(imported.correction.has_value(), c.applied) << c.line << " -> " << imported.error.message;
        if (imported.correction) {
            EXPECT_DOUBLE_EQ(imported.correction->filters.at(0).gainDb, 4) << c.line;
        }
    }
    // Preamp: the name in its case; the reference's own example writes its unit "db".
    for (const auto& [line, db] : {std::pair{"Preamp: -6 db", -6.0f}, {"Preamp: -6 dB", -6.0f}, {"preamp: -6 dB", 0.0f}}) {
        const std::string text = std::string(line) + "\nFilter: ON PK Fc 1000 Hz Gain 4 dB Q 1.41\n";
        EXPECT_FLOAT_EQ(ReadApoCurve(text).preampDb, db) << line;
        const TCorrectionParse imported = ParseCorrection(text);
        EXPECT_EQ(imported.correction.has_value(), db != 0) << line;
        if (imported.correction) {
            EXPECT_DOUBLE_EQ(imported.correction->preampDb, db) << line;
        }
    }
}

TEST(ApoInclude, AppendedOnceKeepingEveryByte) {
    struct Case {
        const char* what;
        std::string before;
        std::string after;  // empty: present already, nothing to write
    };
    const std::string line = "Include: orvatone.txt";
    const Case cases[] = {
        {"CRLF", "Preamp: -6 dB\r\nInclude: example.txt\r\n", "Preamp: -6 dB\r\nInclude: example.txt\r\n" + line + "\r\n"},
        {"LF", "Preamp: -6 dB\n# mine\n", "Preamp: -6 dB\n# mine\n" + line + "\n"},
        {"no newline at the end", "Preamp: -6 dB\r\nFilter: ON LS Fc 80 Hz Gain 3 dB",
         "Preamp: -6 dB\r\nFilter: ON LS Fc 80 Hz Gain 3 dB\r\n" + line + "\r\n"},
        {"one line, no newline: CRLF", "Preamp: -6 dB", "Preamp: -6 dB\r\n" + line + "\r\n"},
        {"empty", "", line + "\r\n"},
        {"UTF-8 byte-order mark", "\xEF\xBB\xBFPreamp: -6 dB\n", "\xEF\xBB\xBFPreamp: -6 dB\n" + line + "\n"},
        {"trailing spaces and odd bytes kept", "Preamp: -6 dB   \r\n\xE4\xB8\xAD\t\r\n\r\n",
         "Preamp: -6 dB   \r\n\xE4\xB8\xAD\t\r\n\r\n" + line + "\r\n"},
        {"UTF-16", Utf16Le("Preamp: -6 dB\r\n"), Utf16Le("Preamp: -6 dB\r\n" + line + "\r\n")},
        {"UTF-16 with no newline at the end", Utf16Le("Preamp: -6 dB"), Utf16Le("Preamp: -6 dB\r\n" + line + "\r\n")},
        {"present", "Preamp: -6 dB\r\n" + line + "\r\n", ""},
        {"present, other spacing and case of the name", "Include:   Orvatone.TXT  \n", ""},
        {"present among several files", "Include: a.txt; orvatone.txt\n", ""},
        {"present as a full path", "Include: C:\\Program Files\\EqualizerAPO\\config\\orvatone.txt\n", ""},
        {"present in UTF-16", Utf16Le("Include: orvatone.txt\r\n"), ""},
        {"commented out: not present", "# Include: orvatone.txt\n", "# Include: orvatone.txt\n" + line + "\n"},
        {"another file's name", "Include: orvatone.txt.bak\n", "Include: orvatone.txt.bak\n" + line + "\n"},
    };
    for (const auto& c : cases) {
        const TIncludeStep step = AddInclude(c.before, "orvatone.txt");
        if (c.after.empty()) {
            EXPECT_EQ(step.result, TIncludeStep::TResult::Present) << c.what;
            continue;
        }
        ASSERT_EQ(step.result, TIncludeStep::TResult::Added) << c.what;
        EXPECT_EQ(step.bytes, c.after) << c.what;
        // Once: the result includes it.
        EXPECT_EQ(AddInclude(step.bytes, "orvatone.txt").result, TIncludeStep::TResult::Present) << c.what;
        EXPECT_FALSE(step.scoped) << c.what;
    }
}

TEST(ApoInclude, ScopedEndsAndDamagedFiles) {
    EXPECT_TRUE(AddInclude("Device: Speakers\nPreamp: -3 dB\n", "orvatone.txt").scoped);
    EXPECT_TRUE(AddInclude("Channel: L\nPreamp: -3 dB\n", "orvatone.txt").scoped);
    EXPECT_FALSE(AddInclude("Device: Speakers\nPreamp: -3 dB\nDevice: all\n", "orvatone.txt").scoped);
    // A UTF-16 file with a stray byte at its end is left alone.
    const TIncludeStep odd = AddInclude(Utf16Le("Preamp: -6 dB\r\n") + "x", "orvatone.txt");
    EXPECT_EQ(odd.result, TIncludeStep::TResult::Damaged);
    EXPECT_TRUE(odd.bytes.empty());
}

// One value under HKLM\SOFTWARE\EqualizerAPO, or no key at all.
class TApoRegistry final : public IRegistry {
public:
    bool installed = true;
    TRegValueType type = TRegValueType::Sz;
    std::vector<std::uint8_t> data;

    std::unique_ptr<IRegistryKey> OpenKeyReadOnly(const UString& path) override {
        if (!installed || path != u"SOFTWARE\\EqualizerAPO") return nullptr;
        return std::make_unique<TKey>(*this);
    }

private:
    struct TKey final : IRegistryKey {
        explicit TKey(TApoRegistry& r) : registry(r) {}
        std::vector<UString> EnumKeyNames() override { return {}; }
        std::optional<TRegValueInfo> QueryValueInfo(const UString& name) override {
            if (name != u"ConfigPath") return std::nullopt;
            return TRegValueInfo{static_cast<std::uint32_t>(registry.type), static_cast<std::uint32_t>(registry.data.size())};
        }
        std::optional<std::vector<std::uint8_t>> QueryValueData(const UString&) override { return registry.data; }
        TApoRegistry& registry;
    };
};

TEST(ApoConfigPath, FromTheRegistry) {
    TApoRegistry registry;
    registry.installed = false;
    EXPECT_EQ(ApoConfigPath(registry), u"");
    registry.installed = true;
    for (char16_t c : std::u16string(u"C:\\Program Files\\EqualizerAPO\\config\\")) {
        registry.data.push_back(static_cast<std::uint8_t>(c));
        registry.data.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    registry.data.push_back(0);
    registry.data.push_back(0);
    EXPECT_EQ(ApoConfigPath(registry), u"C:\\Program Files\\EqualizerAPO\\config");
    registry.type = TRegValueType::Dword;
    EXPECT_EQ(ApoConfigPath(registry), u"");
}

// ---- The filter over a folder in memory.

class TMemoryWatch final : public IApoWatch {};

class TMemoryFolder final : public IApoFolder {
public:
    std::string path = "C:\\EqualizerAPO\\config";
    bool exists = true;
    std::string writeError;  // CanWrite's answer when not empty
    std::map<std::string, std::string, std::less<>> files;
    std::map<std::string, int, std::less<>> lockedFor;  // the next N operations on the file find it locked
    int replaces = 0;
    bool watching = false;

    std::string Path() override { return path; }
    bool Exists() override { return exists; }
    bool CanWrite(std::string& error) override {
        error = writeError;
        return writeError.empty();
    }
    TRead Read(std::string_view name) override {
        if (Locked(name)) return {TStatus::Locked, "", ""};
        const auto file = files.find(name);
        if (file == files.end()) return {TStatus::Missing, "", ""};
        return {TStatus::Ok, file->second, ""};
    }
    TStatus Replace(std::string_view name, const std::string& bytes, std::string& error) override {
        if (!writeError.empty()) {
            error = writeError;
            return TStatus::Failed;
        }
        if (Locked(name)) return TStatus::Locked;
        ++replaces;
        files[std::string(name)] = bytes;
        return TStatus::Ok;
    }
    std::unique_ptr<IApoWatch> Watch(std::function<void()>) override {
        watching = true;
        return std::make_unique<TMemoryWatch>();
    }

private:
    bool Locked(std::string_view name) {
        const auto locked = lockedFor.find(name);
        if (locked == lockedFor.end() || locked->second == 0) return false;
        --locked->second;
        return true;
    }
};

class ApoFilterTest : public ::testing::Test {
protected:
    ApoFilterTest() {
        auto folder = std::make_unique<TMemoryFolder>();
        fFolder = folder.get();
        fFolderOwned = std::move(folder);
    }
    TApoEqFilter& Make(bool includeAddedBefore = false) {
        fFilter = std::make_unique<TApoEqFilter>(std::move(fFolderOwned),
                                                 TApoFilterOptions{.includeAddedBefore = includeAddedBefore,
                                                                   .includeAdded = [this] { ++fIncludeAdded; },
                                                                   .sleep = [this](std::uint32_t) { ++fPauses; }});
        return *fFilter;
    }
    std::string Start(const TGains& gains = {}) {
        return Make(fIncludeAddedBefore).Start(gains, {.changed = [this](const TGains& g) { fChanges.push_back(g); },
                                                       .message = [this](const std::string& m) { fMessages.push_back(m); }});
    }
    std::string Curve() { return fFolder->files["orvatone.txt"]; }

    TMemoryFolder* fFolder;
    std::unique_ptr<TMemoryFolder> fFolderOwned;
    std::unique_ptr<TApoEqFilter> fFilter;
    bool fIncludeAddedBefore = false;
    int fIncludeAdded = 0;
    int fPauses = 0;
    std::vector<TGains> fChanges;
    std::vector<std::string> fMessages;
};

TEST_F(ApoFilterTest, StartFailuresSayWhatToDo) {
    struct Case {
        const char* what;
        std::function<void(TMemoryFolder&)> setUp;
        std::vector<std::string> said;
    };
    const Case cases[] = {
        {"not installed", [](TMemoryFolder& f) { f.path.clear(); },
         {"Equalizer APO is not installed", "Install Equalizer APO", "Configurator"}},
        {"no folder", [](TMemoryFolder& f) { f.exists = false; }, {"C:\\EqualizerAPO\\config does not exist", "Configurator"}},
        {"read-only folder", [](TMemoryFolder& f) { f.writeError = "Access is denied."; },
         {"cannot write to Equalizer APO's configuration folder C:\\EqualizerAPO\\config (Access is denied.)"}},
        {"config.txt held by another program", [](TMemoryFolder& f) { f.lockedFor["config.txt"] = 1000; },
         {"C:\\EqualizerAPO\\config\\config.txt", "locked"}},
    };
    for (const auto& c : cases) {
        fFolderOwned = std::make_unique<TMemoryFolder>();
        fFolder = fFolderOwned.get();
        c.setUp(*fFolder);
        const std::string error = Start();
        for (const auto& part : c.said) EXPECT_NE(error.find(part), std::string::npos) << c.what << ": " << error;
        EXPECT_FALSE(fFolder->files.count("config.txt") && fFolder->files["config.txt"].size()) << c.what;
        EXPECT_FALSE(fFolder->watching) << c.what;
    }
}

TEST_F(ApoFilterTest, FirstStartWritesTheCurveAndTheIncludeOnce) {
    fFolder->files["config.txt"] = "Preamp: -6 dB\r\nInclude: example.txt";
    ASSERT_EQ(Start({0, 0, 0, 0, 0, 2, 0, 0, 0, 0}), "");
    EXPECT_EQ(fFolder->files["config.txt"], "Preamp: -6 dB\r\nInclude: example.txt\r\nInclude: orvatone.txt\r\n");
    EXPECT_EQ(ReadApoCurve(Curve()).gains, (TGains{0, 0, 0, 0, 0, 2, 0, 0, 0, 0}));
    EXPECT_EQ(fIncludeAdded, 1);
    EXPECT_TRUE(fFolder->watching);
    EXPECT_TRUE(fChanges.empty());
    EXPECT_TRUE(fMessages.empty());

    // The next start finds it and writes nothing to config.txt.
    const std::string config = fFolder->files["config.txt"];
    fFilter->Stop();
    fFolderOwned = std::make_unique<TMemoryFolder>();
    fFolderOwned->files = fFolder->files;
    fFolder = fFolderOwned.get();
    fIncludeAddedBefore = true;
    ASSERT_EQ(Start(), "");
    EXPECT_EQ(fFolder->files["config.txt"], config);
    EXPECT_EQ(fFolder->replaces, 0);  // orvatone.txt kept as it is, too
    // Its curve wins over the flat one handed in, and reaches the levels at once.
    ASSERT_EQ(fChanges.size(), 1u);
    EXPECT_EQ(fChanges[0], (TGains{0, 0, 0, 0, 0, 2, 0, 0, 0, 0}));
    EXPECT_EQ(fFilter->Gains(), fChanges[0]);
}

TEST_F(ApoFilterTest, AnIncludeTheUserRemovedIsToldNotPutBack) {
    fIncludeAddedBefore = true;
    fFolder->files["config.txt"] = "Preamp: -6 dB\r\n# Include: orvatone.txt\r\n";
    ASSERT_EQ(Start(), "");
    EXPECT_EQ(fFolder->files["config.txt"], "Preamp: -6 dB\r\n# Include: orvatone.txt\r\n");
    ASSERT_EQ(fMessages.size(), 1u);
    EXPECT_NE(fMessages[0].find("no longer has the line \"Include: orvatone.txt\""), std::string::npos) << fMessages[0];
}

TEST_F(ApoFilterTest, AnIncludeFoundIsRememberedAndAScopedEndIsTold) {
    fFolder->files["config.txt"] = "Include: orvatone.txt\n";
    ASSERT_EQ(Start(), "");
    EXPECT_EQ(fIncludeAdded, 1);
    EXPECT_TRUE(fMessages.empty());

    fFilter.reset();
    fFolderOwned = std::make_unique<TMemoryFolder>();
    fFolder = fFolderOwned.get();
    fFolder->files["config.txt"] = "Device: Speakers\n";
    ASSERT_EQ(Start(), "");
    EXPECT_EQ(fFolder->files["config.txt"], "Device: Speakers\nInclude: orvatone.txt\n");
    ASSERT_EQ(fMessages.size(), 1u);
    EXPECT_NE(fMessages[0].find("move the line up"), std::string::npos) << fMessages[0];
}

TEST_F(ApoFilterTest, SetsWriteTheFileAndOnlyOutsideEditsAreReported) {
    ASSERT_EQ(Start(), "");
    TApoEqFilter& filter = *fFilter;
    ASSERT_TRUE(filter.Set({0, 4, 0, 0, 0, 0, 0, 0, 0, 6}, (1u << 1) | (1u << 9)));
    ASSERT_TRUE(filter.SetPreamp(-6));
    EXPECT_EQ(Curve(), ApoCurveText({0, 4, 0, 0, 0, 0, 0, 0, 0, 6}, -6));
    // The notice of our own write.
    filter.CheckFile();
    EXPECT_TRUE(fChanges.empty());

    // Another program's edit (the user in Notepad, saved as UTF-16).
    fFolder->files["orvatone.txt"] = Utf16Le("Preamp: -2 dB\r\nFilter: ON PK Fc 1000 Hz Gain 3 dB Q 1.41\r\n");
    filter.CheckFile();
    ASSERT_EQ(fChanges.size(), 1u);
    EXPECT_EQ(fChanges[0], (TGains{0, 0, 0, 0, 0, 3, 0, 0, 0, 0}));
    EXPECT_FLOAT_EQ(filter.Preamp(), -2);
    filter.CheckFile();  // no news
    EXPECT_EQ(fChanges.size(), 1u);

    // Deleted: nothing of ours plays, which is flat; the next set writes it again.
    fFolder->files.erase("orvatone.txt");
    filter.CheckFile();
    ASSERT_EQ(fChanges.size(), 2u);
    EXPECT_EQ(fChanges[1], TGains{});
    ASSERT_TRUE(filter.Set({2}, 1));
    EXPECT_EQ(ReadApoCurve(Curve()).gains, (TGains{2}));
}

// The correction's filters in their own file, each exactly as the file wrote it in Equalizer
// APO's grammar (read back through the one reader they came from); orvatone.txt includes it
// and reads back as the bands alone; the user's config.txt keeps its one include.
TEST_F(ApoFilterTest, TheCorrectionIsWrittenExactlyBesideTheBands) {
    fFolder->files["config.txt"] = "Preamp: -6 dB\r\n";
    ASSERT_EQ(Start(), "");
    const std::string config = fFolder->files["config.txt"];
    TApoEqFilter& filter = *fFilter;
    ASSERT_TRUE(filter.Set({0, 0, 0, 0, 0, 2, 0, 0, 0, 0}, 1u << 5));
    const std::string file = "Preamp: -6.2 dB\nFilter 1: ON LSC Fc 105 Hz Gain 6.2 dB Q 0.7\n"
                             "Filter 2: ON PK Fc 1000 Hz Gain -2.35 dB Q 1.123456789\n"
                             "Filter 3: ON HSC Fc 10000 Hz Gain -1.8 dB Q 2\nGraphicEQ: 20 -1.5; 1000 0; 20000 0.25\n";
    const TCorrection correction = ParseCorrection(file).correction.value();
    std::vector<IEqFilter::TStage> stages;
    for (const TCorrectionFilter& f : correction.filters) {
        stages.push_back({.kind = static_cast<IEqFilter::TStage::TKind>(static_cast<int>(f.kind)),
                          .hz = f.hz, .gainDb = f.gainDb, .q = f.q});
    }
    ASSERT_TRUE(filter.SetCorrection(stages, {{20, -1.5}, {1000, 0}, {20000, 0.25}}, -6.2f));

    const std::string written = fFolder->files[kApoCorrectionFile];
    const TCorrection back = ParseCorrection(written).correction.value();
    ASSERT_EQ(back.filters.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(back.filters[i].kind, correction.filters[i].kind);
        EXPECT_EQ(back.filters[i].hz, correction.filters[i].hz);
        EXPECT_EQ(back.filters[i].gainDb, correction.filters[i].gainDb);
        EXPECT_EQ(back.filters[i].q, correction.filters[i].q);
    }
    ASSERT_EQ(back.graphic.size(), 3u);
    EXPECT_EQ(back.graphic[2].db, 0.25);
    EXPECT_NE(written.find("Filter 2: ON PK Fc 1000 Hz Gain -2.35 dB Q 1.123456789\r\n"), std::string::npos) << written;

    EXPECT_EQ(Curve(), ApoCurveText({0, 0, 0, 0, 0, 2, 0, 0, 0, 0}, -6.2f, true));
    EXPECT_NE(Curve().find("Include: orvatone-correction.txt\r\n"), std::string::npos);
    EXPECT_EQ(ReadApoCurve(Curve()).gains, (TGains{0, 0, 0, 0, 0, 2, 0, 0, 0, 0}));  // the correction's 1 kHz is not a band's
    filter.CheckFile();
    EXPECT_TRUE(fChanges.empty());
    EXPECT_EQ(fFolder->files["config.txt"], config);

    // None: orvatone.txt as before, without the include.
    ASSERT_TRUE(filter.SetCorrection({}, {}, 0));
    EXPECT_EQ(Curve(), ApoCurveText({0, 0, 0, 0, 0, 2, 0, 0, 0, 0}, 0));
}

TEST_F(ApoFilterTest, ALockedFileIsRetriedThenToldOnceAndWrittenWhenFree) {
    ASSERT_EQ(Start(), "");
    TApoEqFilter& filter = *fFilter;
    // Locked for a moment: the retries carry it.
    fFolder->lockedFor["orvatone.txt"] = 3;
    EXPECT_TRUE(filter.Set({1}, 1));
    EXPECT_EQ(fPauses, 3);
    EXPECT_TRUE(fMessages.empty());
    // Locked for long: one message for the whole run of failures, and the latest curve waits.
    fFolder->lockedFor["orvatone.txt"] = 1000;
    EXPECT_FALSE(filter.Set({2}, 1));
    EXPECT_FALSE(filter.Set({3}, 1));
    ASSERT_EQ(fMessages.size(), 1u);
    EXPECT_NE(fMessages[0].find("orvatone.txt is locked"), std::string::npos) << fMessages[0];
    EXPECT_EQ(ReadApoCurve(Curve()).gains, (TGains{1}));
    // Free again: the watch's next look writes it, and reports nothing.
    fFolder->lockedFor["orvatone.txt"] = 0;
    filter.CheckFile();
    EXPECT_EQ(ReadApoCurve(Curve()).gains, (TGains{3}));
    EXPECT_TRUE(fChanges.empty());
}

// Through the equalizer the program drives: levels read back to the nearest level, and a
// damaged file read as far as it goes, then rewritten whole with the next change.
TEST_F(ApoFilterTest, TheEqualizerReadsADamagedCurveAsFarAsItGoes) {
    fFolder->files["config.txt"] = "Include: orvatone.txt\r\n";
    fFolder->files["orvatone.txt"] = "Filter: ON PK Fc 30 Hz Gain 3.1 dB Q 1.41\r\nFilter: ON PK Fc 60 Hz Gain -5.2 dB Q 1.41\r\nFilter: ON PK F";
    TEqDoor door{[] {}};
    testing::TTempFolder settings;
    testing::TTestRunTime runTime(settings.Path());
    TFilterEqualizer equalizer(Make(), runTime, door.Feed(),
                               {.dbPerLevel = 2, .curvePath = u"", .model = "Equalizer APO"}, nullptr);
    ASSERT_FALSE(equalizer.Start());
    TLevels levels{};
    for (std::size_t band = 0; band < kBandCount; ++band) levels[band] = equalizer.Level(band);
    EXPECT_EQ(levels, (TLevels{2, -3, 0, 0, 0, 0, 0, 0, 0, 0}));
    // The whole file again; the bands not driven keep the file's gains.
    equalizer.SetLevel(9, 1);
    EXPECT_EQ(Curve(), ApoCurveText({3.1f, -5.2f, 0, 0, 0, 0, 0, 0, 0, 2}, 0));
    equalizer.Stop();
}

}  // namespace
}  // namespace orv
