// The presets and rules files as the user may leave them: entries this program cannot take,
// edits made while it runs, a rules file that cannot follow a rename, the new files a killed
// write left behind.
#include "app/AutoPresets.h"
#include "app/Presets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace orv {
namespace {

namespace fs = std::filesystem;

class PresetFilesTest : public ::testing::Test {
protected:
    fs::path fDir = fs::temp_directory_path() /
                    ("orvatone-preset-files-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    void SetUp() override {
        fs::remove_all(fDir);
        fs::create_directories(fDir);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(fDir, ec);
        fs::remove_all(fDir.string() + ".aside", ec);
    }
    fs::path Presets() const { return fDir / "presets.json"; }
    static void Write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    static std::string Read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    static std::vector<std::string> Names(const TPresetStore& store) {
        std::vector<std::string> names;
        for (const auto& preset : store.List()) names.push_back(preset.name);
        return names;
    }
};

constexpr const char* kGood = R"({"name":"Good","levels":[0,0,0,0,0,0,0,0,0,1]})";

// Each entry the program cannot take stays in the file byte for byte through a save, is
// named in the problems, and is not offered.
TEST_F(PresetFilesTest, EntriesThatCannotBeTakenAreKeptAsWrittenAndSaid) {
    struct TCase {
        const char* entry;
        const char* why;  // part of the problem's text
    };
    const TCase cases[] = {
        {R"({ "name" : "Float",  "levels":[1.0,0,0,0,0,0,0,0,0,0] })", "levels"},
        {R"({"name":"Loud","levels":[6,0,0,0,0,0,0,0,0,0]})", "levels"},
        {R"({"name":"Huge","levels":[18446744073709551615,0,0,0,0,0,0,0,0,0]})", "levels"},
        {R"({"name":"Nine","levels":[0,0,0,0,0,0,0,0,0]})", "levels"},
        {R"({"levels":[0,0,0,0,0,0,0,0,0,0]})", "no name"},
        {R"({"name":"a/b","levels":[0,0,0,0,0,0,0,0,0,0]})", "name"},
        {R"({"name":"Good","levels":[1,1,1,1,1,1,1,1,1,1]})", "comes before"},
        {R"({"name":"Key","levels":[0,0,0,0,0,0,0,0,0,0],"hotkey":7})", "hotkey"},
        {R"({"name":"Amp","levels":[0,0,0,0,0,0,0,0,0,0],"preamp":"-3 dB"})", "preamp"},
        {R"({"name":"Later","levels":[0,0,0,0,0,0,0,0,0,0],"colour":"red"})", "colour"},
        {R"(42)", "not a preset"},
        {R"("Jazz")", "not a preset"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.entry);
        const std::string before = std::string("{\"presets\": [\n  ") + kGood + ",\n  " + c.entry + "\n]}\n";
        Write(Presets(), before);
        TPresetStore store(Presets());
        EXPECT_EQ(Names(store), std::vector<std::string>{"Good"});
        const auto problems = store.Problems();
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_NE(problems[0].find("presets.json: entry 2"), std::string::npos) << problems[0];
        EXPECT_NE(problems[0].find(c.why), std::string::npos) << problems[0];

        ASSERT_EQ(store.Save({"Added", {1}}), TPresetStore::TResult::Done);
        const std::string after = Read(Presets());
        EXPECT_NE(after.find(c.entry), std::string::npos) << after;
        // And read back, it is the same: kept again, the others as saved.
        TPresetStore again(Presets());
        EXPECT_EQ(Names(again), (std::vector<std::string>{"Added", "Good"}));
        ASSERT_EQ(again.Problems().size(), 1u);
        EXPECT_NE(again.Problems()[0].find(c.why), std::string::npos);
    }
}

// Beside the list, a file may hold more than this program writes; beyond a hundred presets
// the rest are kept too.
TEST_F(PresetFilesTest, OtherMembersAndPresetsBeyondAHundredAreKept) {
    std::string text = "{\"version\": 7, \"presets\": [";
    for (int i = 0; i < 101; ++i) {
        text += std::string(i ? "," : "") + "{\"name\":\"p" + std::to_string(i) + "\",\"levels\":[0,0,0,0,0,0,0,0,0,0]}";
    }
    text += "], \"note\": {\"by\": \"hand\"}}";
    Write(Presets(), text);
    TPresetStore store(Presets());
    EXPECT_EQ(store.List().size(), 100u);
    ASSERT_EQ(store.Problems().size(), 1u);
    ASSERT_EQ(store.Remove("p0"), TPresetStore::TResult::Done);
    const std::string after = Read(Presets());
    EXPECT_NE(after.find("\"version\": 7"), std::string::npos) << after;
    EXPECT_NE(after.find("\"note\": {\"by\": \"hand\"}"), std::string::npos) << after;
    EXPECT_NE(after.find("{\"name\":\"p99\",\"levels\":[0,0,0,0,0,0,0,0,0,0]}"), std::string::npos);
}

// An edit made while the program runs is read before anything is written over it: a save
// lands on top of it, a broken edit is left alone, and a list shows it.
TEST_F(PresetFilesTest, EditsMadeOutsideAreReadNeverWrittenOver) {
    TPresetStore store(Presets());
    ASSERT_EQ(store.Save({"Mine", {1}}), TPresetStore::TResult::Done);
    Write(Presets(), std::string("{\"presets\": [\n  ") + kGood + "\n]}\n");
    EXPECT_EQ(Names(store), std::vector<std::string>{"Good"});  // "Mine" was removed outside

    Write(Presets(), std::string("{\"presets\": [") + kGood + R"(,{"name":"Hand","levels":[0,0,0,0,0,0,0,0,0,2]}]})");
    ASSERT_EQ(store.Save({"Saved", {3}}), TPresetStore::TResult::Done);
    EXPECT_EQ(Names(TPresetStore(Presets())), (std::vector<std::string>{"Good", "Hand", "Saved"}));
    ASSERT_EQ(store.Rename("Hand", "Handmade"), TPresetStore::TResult::Done);

    Write(Presets(), "{\"presets\": [ half written");
    EXPECT_EQ(store.Save({"Lost?", {1}}), TPresetStore::TResult::Unreadable);
    EXPECT_EQ(store.Remove("Good"), TPresetStore::TResult::Unreadable);
    EXPECT_EQ(Read(Presets()), "{\"presets\": [ half written");
    ASSERT_EQ(store.Problems().size(), 1u);
    EXPECT_NE(store.Problems()[0].find("presets.json cannot be read"), std::string::npos);
}

TEST_F(PresetFilesTest, RulesEditedOutsideAreReadAndAReplaceDoesNotWriteOverThem) {
    TPresetStore presets(Presets());
    ASSERT_EQ(presets.Save({"Games", {1}}), TPresetStore::TResult::Done);
    TAutoPresets rules(fDir / "rules.json", presets, nullptr);
    TPresetRules mine;
    mine.rules.push_back({.program = "game.exe", .preset = "Games"});
    ASSERT_EQ(rules.Replace(mine, true), TAutoPresets::TResult::Done);

    const std::string outside = R"({"enabled":true,"rules":[{"program":"steam.exe","preset":"Games"}]})";
    Write(fDir / "rules.json", outside);
    ASSERT_EQ(rules.Rules().rules.size(), 1u);
    EXPECT_EQ(rules.Rules().rules[0].program, "steam.exe");

    // A list made before the edit it never saw is refused once, and the edit is kept.
    Write(fDir / "rules.json", R"({"enabled":true,"rules":[{"program":"other.exe","preset":"Games"}]})");
    EXPECT_EQ(rules.Replace(mine, true), TAutoPresets::TResult::ChangedOutside);
    EXPECT_EQ(rules.Rules().rules[0].program, "other.exe");
    // A rename follows on top of what the file holds now.
    Write(fDir / "rules.json", outside);
    EXPECT_TRUE(rules.PresetRenamed("Games", "Play"));
    EXPECT_NE(Read(fDir / "rules.json").find("steam.exe"), std::string::npos);
    EXPECT_NE(Read(fDir / "rules.json").find("\"Play\""), std::string::npos);
}

// The rules live elsewhere here, in a folder that stops taking writes: a rename or delete
// whose rules cannot follow is undone, and the store says so; with no rule naming the
// preset, there is nothing to follow.
TEST_F(PresetFilesTest, ARenameOrDeleteTheRulesCannotFollowIsUndone) {
    const fs::path rulesDir = fDir / "rules";
    fs::create_directories(rulesDir);
    TPresetStore presets(Presets());
    TAutoPresets rules(rulesDir / "rules.json", presets, nullptr);
    presets.onRenamed = [&](const std::string& from, const std::string& to) { return rules.PresetRenamed(from, to); };
    presets.onRemoved = [&](const std::string& name) { return rules.PresetDeleted(name); };
    ASSERT_EQ(presets.Save({"Games", {1}}), TPresetStore::TResult::Done);
    ASSERT_EQ(presets.Save({"Alone", {2}}), TPresetStore::TResult::Done);
    TPresetRules list;
    list.rules.push_back({.program = "game.exe", .preset = "Games"});
    ASSERT_EQ(rules.Replace(list, true), TAutoPresets::TResult::Done);
    const std::string rulesBefore = Read(rulesDir / "rules.json");

    // The rules' folder goes away and a plain file takes its name: no rules write succeeds.
    fs::rename(rulesDir, fDir.string() + ".aside");
    Write(rulesDir, "in the way");
    EXPECT_EQ(presets.Rename("Games", "Play"), TPresetStore::TResult::RulesNotFollowed);
    EXPECT_EQ(presets.Remove("Games"), TPresetStore::TResult::RulesNotFollowed);
    EXPECT_EQ(Names(presets), (std::vector<std::string>{"Alone", "Games"}));
    EXPECT_EQ(Names(TPresetStore(Presets())), (std::vector<std::string>{"Alone", "Games"}));
    EXPECT_EQ(rules.Rules().rules.at(0).preset, "Games");
    EXPECT_TRUE(rules.Rules().rules.at(0).on);
    EXPECT_EQ(presets.Rename("Alone", "Solo"), TPresetStore::TResult::Done);

    fs::remove(rulesDir);
    fs::rename(fDir.string() + ".aside", rulesDir);
    EXPECT_EQ(Read(rulesDir / "rules.json"), rulesBefore);
    EXPECT_EQ(presets.Rename("Games", "Play"), TPresetStore::TResult::Done);
    EXPECT_EQ(rules.Rules().rules.at(0).preset, "Play");
}

// Only the new files our own writes leave ("presets.json.tmp" and digits) are removed.
TEST_F(PresetFilesTest, NewFilesOfKilledWritesAreRemovedAtStart) {
    const std::vector<std::string> ours = {"presets.json.tmp1", "presets.json.tmp4294967295", "rules.json.tmp77"};
    const std::vector<std::string> theirs = {"presets.json.tmp", "presets.json.tmp12a", "presets.json.tmp.bak",
                                             "xpresets.json.tmp1", "presets.json.bak", "notes.tmp1"};
    for (const auto& name : ours) Write(fDir / name, "{\"presets\": []}\n");
    for (const auto& name : theirs) Write(fDir / name, "keep me");
    fs::create_directories(fDir / "presets.json.tmp2");  // not a file: not ours either
    TPresetStore presets(Presets());
    TAutoPresets rules(fDir / "rules.json", presets, nullptr);
    for (const auto& name : ours) EXPECT_FALSE(fs::exists(fDir / name)) << name;
    for (const auto& name : theirs) EXPECT_EQ(Read(fDir / name), "keep me") << name;
    EXPECT_TRUE(fs::is_directory(fDir / "presets.json.tmp2"));
}

TEST_F(PresetFilesTest, AnUnreadableRulesFileIsSaid) {
    TPresetStore presets(Presets());
    Write(fDir / "rules.json", "{\"rules\": 5}");
    TAutoPresets rules(fDir / "rules.json", presets, nullptr);
    ASSERT_EQ(rules.Problems().size(), 1u);
    EXPECT_NE(rules.Problems()[0].find("rules.json cannot be read"), std::string::npos) << rules.Problems()[0];
    EXPECT_EQ(rules.Replace({}, false), TAutoPresets::TResult::Unreadable);
    EXPECT_EQ(Read(fDir / "rules.json"), "{\"rules\": 5}");
}

}  // namespace
}  // namespace orv
