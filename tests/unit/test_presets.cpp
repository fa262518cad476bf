// The app's presets: names, and the store's file kept safe across restarts and failed saves.
#include "app/Presets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace orv {
namespace {

TEST(PresetName, CountsCharactersNotBytes) {
    EXPECT_TRUE(ValidPresetName(std::string(64, 'a')));
    EXPECT_FALSE(ValidPresetName(std::string(65, 'a')));
    std::string umlauts;
    for (int i = 0; i < 64; ++i) umlauts += "\xc3\xa4";  // 64 characters, 128 bytes
    EXPECT_TRUE(ValidPresetName(umlauts));
    EXPECT_FALSE(ValidPresetName(umlauts + "\xc3\xa4"));
    EXPECT_TRUE(ValidPresetName("\xf0\x9f\x8e\xa7 Jazz"));  // an emoji
    EXPECT_FALSE(ValidPresetName("\xc0\xaf"));               // overlong "/"
    EXPECT_FALSE(ValidPresetName("\xed\xa0\x80"));           // a surrogate
    EXPECT_FALSE(ValidPresetName("a\x7f"));
    EXPECT_FALSE(ValidPresetName("a\xc2\x85"));              // a C1 control
    EXPECT_FALSE(ValidPresetName(""));
}

class PresetStoreTest : public ::testing::Test {
protected:
    std::filesystem::path fDir = std::filesystem::temp_directory_path() /
                                 ("orvatone-presets-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    void SetUp() override {
        std::filesystem::remove_all(fDir);
        std::filesystem::create_directories(fDir);
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(fDir, ec);
    }
    std::filesystem::path File() const { return fDir / "presets.json"; }
};

TEST_F(PresetStoreTest, SavedSortedReplacedRemovedAndKeptAcrossARestart) {
    {
        TPresetStore store(File());
        EXPECT_TRUE(store.List().empty());
        EXPECT_EQ(store.Save({"Movies", {1, 1, 0, 0, 0, 0, 0, 0, 2, 2}}), TPresetStore::TResult::Done);
        EXPECT_EQ(store.Save({"Jazz", {0, 0, 1, 1, 0, 0, 0, 0, 0, 0}}), TPresetStore::TResult::Done);
        EXPECT_EQ(store.Save({"Movies", {5, 5, 5, 5, 5, 5, 5, 5, 5, 5}}), TPresetStore::TResult::Done);
        EXPECT_EQ(store.Remove("Nothing"), TPresetStore::TResult::NotFound);
    }
    TPresetStore again(File());
    const auto list = again.List();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "Jazz");
    EXPECT_EQ(list[1].levels, (TLevels{5, 5, 5, 5, 5, 5, 5, 5, 5, 5}));
    EXPECT_EQ(again.Remove("Jazz"), TPresetStore::TResult::Done);
    EXPECT_EQ(TPresetStore(File()).List().size(), 1u);
}

// The order people expect, and one the page mirrors: a table of names each before the next.
TEST(PresetOrder, CaseIgnoredNumbersByValueThenCodePoints) {
    const std::vector<std::string> ordered = {
        "", "01", "1", "2", "9", "0010", "10", "100", "99999999999999999999", "100000000000000000000",
        "a01", "a1", "Apple 2", "apple 10", "B", "b", "banana", "Bulk 9", "Bulk 89", "x\xef\xbf\xbd",
        "x\xf0\x9f\x98\x80", "Zulu", "\xc3\x89t\xc3\xa9",
    };
    for (std::size_t i = 0; i < ordered.size(); ++i) {
        EXPECT_EQ(PresetNameCompare(ordered[i], ordered[i]), 0) << ordered[i];
        for (std::size_t j = i + 1; j < ordered.size(); ++j) {
            EXPECT_LT(PresetNameCompare(ordered[i], ordered[j]), 0) << ordered[i] << " before " << ordered[j];
            EXPECT_GT(PresetNameCompare(ordered[j], ordered[i]), 0) << ordered[j] << " after " << ordered[i];
        }
    }
    // The store and the file keep that order, whatever order they were saved in.
    std::vector<TPreset> presets;
    for (auto it = ordered.rbegin(); it != ordered.rend(); ++it) {
        if (ValidPresetName(*it)) presets.push_back({*it, {}});
    }
    const auto parsed = ParsePresets(SerializePresets(presets));
    ASSERT_TRUE(parsed);
    std::vector<std::string> names;
    for (const auto& p : *parsed) names.push_back(p.name);
    std::vector<std::string> expected(ordered.begin() + 1, ordered.end());
    EXPECT_EQ(names, expected);
}

TEST_F(PresetStoreTest, RenameKeepsTheCurveInOneWriteAndRefusesATakenName) {
    TPresetStore store(File());
    ASSERT_EQ(store.Save({"Movies", {1, 1, 0, 0, 0, 0, 0, 0, 2, 2}}), TPresetStore::TResult::Done);
    ASSERT_EQ(store.Save({"Jazz", {0, 0, 1, 1, 0, 0, 0, 0, 0, 0}}), TPresetStore::TResult::Done);
    EXPECT_EQ(store.Rename("Nothing", "Else"), TPresetStore::TResult::NotFound);
    EXPECT_EQ(store.Rename("Movies", "Jazz"), TPresetStore::TResult::Exists);
    EXPECT_EQ(store.Rename("Movies", "Movies"), TPresetStore::TResult::Done);
    EXPECT_EQ(store.Rename("Movies", "cinema"), TPresetStore::TResult::Done);
    const auto list = TPresetStore(File()).List();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "cinema");  // case ignored: before Jazz
    EXPECT_EQ(list[0].levels, (TLevels{1, 1, 0, 0, 0, 0, 0, 0, 2, 2}));
    EXPECT_EQ(list[1].name, "Jazz");
    // A rename that cannot be written changes nothing.
    const auto aside = fDir.string() + ".aside";
    std::filesystem::rename(fDir, aside);
    { std::ofstream(fDir) << "in the way"; }
    EXPECT_EQ(store.Rename("Jazz", "Blues"), TPresetStore::TResult::WriteFailed);
    EXPECT_EQ(store.List()[1].name, "Jazz");
    std::filesystem::remove(fDir);
    std::filesystem::rename(aside, fDir);
}

TEST_F(PresetStoreTest, AHundredAtMostThenFull) {
    TPresetStore store(File());
    // Appended, not "p" + std::to_string(i): GCC 12 warns (-Wrestrict) on that at -O2, a
    // false positive known in that compiler.
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(store.Save({std::string("p").append(std::to_string(i)), {}}), TPresetStore::TResult::Done);
    }
    EXPECT_EQ(store.Save({"one more", {}}), TPresetStore::TResult::Full);
    EXPECT_EQ(store.Save({"p7", {1}}), TPresetStore::TResult::Done);  // replacing still works
    EXPECT_EQ(TPresetStore(File()).List().size(), 100u);
}

// A file from before preamps loads as it was and is written back byte for byte; a preamp
// saved with a curve comes back with it, and a new curve under the same name takes its own.
TEST_F(PresetStoreTest, PreampsAreOptionalAndOldFilesStayAsTheyWere) {
    const std::string old = "{\"presets\": [\n"
                            "  {\"name\":\"Jazz\",\"levels\":[0,0,1,1,0,0,0,0,0,0]},\n"
                            "  {\"name\":\"Movies\",\"levels\":[1,1,0,0,0,0,0,0,2,2],\"hotkey\":\"Ctrl+Alt+1\"}\n"
                            "]}\n";
    { std::ofstream(File(), std::ios::binary) << old; }
    TPresetStore store(File());
    ASSERT_EQ(store.List().size(), 2u);
    EXPECT_EQ(store.List()[0].preamp, std::nullopt);
    EXPECT_EQ(SerializePresets(store.List()), old);

    ASSERT_EQ(store.Save({.name = "Cans", .levels = {2, 1, 0, 0, 0, 0, -1, 0, 0, 0}, .preamp = -6.4}),
              TPresetStore::TResult::Done);
    std::string text;
    {
        // Closed before the next save: Windows does not replace a file that is open.
        std::ifstream in(File(), std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    EXPECT_EQ(text, "{\"presets\": [\n"
                    "  {\"name\":\"Cans\",\"levels\":[2,1,0,0,0,0,-1,0,0,0],\"preamp\":-6.4},\n"
                    "  {\"name\":\"Jazz\",\"levels\":[0,0,1,1,0,0,0,0,0,0]},\n"
                    "  {\"name\":\"Movies\",\"levels\":[1,1,0,0,0,0,0,0,2,2],\"hotkey\":\"Ctrl+Alt+1\"}\n"
                    "]}\n");
    EXPECT_EQ(TPresetStore(File()).Find("Cans")->preamp, -6.4);
    ASSERT_EQ(store.Save({.name = "Movies", .levels = {1}, .preamp = -2}), TPresetStore::TResult::Done);
    ASSERT_EQ(store.Save({.name = "Cans", .levels = {1}}), TPresetStore::TResult::Done);
    EXPECT_EQ(TPresetStore(File()).Find("Movies")->preamp, -2.0);
    EXPECT_EQ(TPresetStore(File()).Find("Movies")->hotkey, "Ctrl+Alt+1");
    EXPECT_EQ(TPresetStore(File()).Find("Cans")->preamp, std::nullopt);
}

TEST(PresetFile, APreampIsANumberLimitedToItsRange) {
    struct Case {
        const char* preamp;
        std::optional<double> read;
    };
    const Case cases[] = {{"-6.4", -6.4}, {"0", 0.0}, {"-6.44", -6.4}, {"99", 12.0}, {"-99", -30.0}};
    for (const Case& c : cases) {
        const auto presets = ParsePresets(std::string(R"({"presets":[{"name":"A","levels":[0,0,0,0,0,0,0,0,0,1],"preamp":)") +
                                          c.preamp + "}]}");
        ASSERT_TRUE(presets && presets->size() == 1u) << c.preamp;
        EXPECT_EQ(presets->front().preamp, c.read) << c.preamp;
    }
    // One that is no number is no preamp this program can keep: the entry is kept as written.
    for (const char* preamp : {"\"-6\"", "null", "true"}) {
        const auto file = ParsePresetsFile(std::string(R"({"presets":[{"name":"A","levels":[0,0,0,0,0,0,0,0,0,1],"preamp":)") +
                                           preamp + "}]}");
        ASSERT_TRUE(file) << preamp;
        EXPECT_TRUE(file->presets.empty()) << preamp;
        EXPECT_EQ(file->kept.size(), 1u) << preamp;
    }
}

TEST_F(PresetStoreTest, AFailedSaveKeepsThePresetsThere) {
    TPresetStore store(File());
    ASSERT_EQ(store.Save({"Movies", {1}}), TPresetStore::TResult::Done);
    // The folder goes away and a plain file takes its name: no write can succeed, not even
    // as root.
    const auto aside = fDir.string() + ".aside";
    std::filesystem::rename(fDir, aside);
    { std::ofstream(fDir) << "in the way"; }
    EXPECT_EQ(store.Save({"Jazz", {2}}), TPresetStore::TResult::WriteFailed);
    EXPECT_EQ(store.Remove("Movies"), TPresetStore::TResult::WriteFailed);
    EXPECT_EQ(store.List().size(), 1u);
    std::filesystem::remove(fDir);
    std::filesystem::rename(aside, fDir);
    ASSERT_EQ(TPresetStore(File()).List().size(), 1u);

    // A file that is not ours to read is never written over.
    { std::ofstream(File()) << "not json"; }
    TPresetStore broken(File());
    EXPECT_EQ(broken.Save({"Jazz", {2}}), TPresetStore::TResult::Unreadable);
    std::ifstream in(File());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "not json");
}

}  // namespace
}  // namespace orv
