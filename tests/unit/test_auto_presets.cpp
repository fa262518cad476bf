// Presets that follow the program in front: the engine as a table of sequences against a
// fake source of "program in front" and a fake card, the rules file, and the rules' JSON.
#include "app/AutoPresets.h"
#include "app/Presets.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace orv {
namespace {

class TempDir {
public:
    TempDir() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        fPath = std::filesystem::temp_directory_path() /
                ("orvatone-rules-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                 info->test_suite_name() + "-" + info->name());
        std::filesystem::remove_all(fPath);
        std::filesystem::create_directories(fPath);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(fPath, ec);
    }
    std::filesystem::path operator/(const char* name) const { return fPath / name; }

private:
    std::filesystem::path fPath;
};

// One step of a sequence, and what the card shows after it.
enum class TDo {
    Front,      // the source sees `arg` in front ("" unknown); one poll
    Nothing,    // the source sees no window (or the desktop); one poll
    Manual,     // the user moves a slider (the card shows "manual")
    Delete,     // the preset `arg` is deleted
    Rename,     // the preset "Games" is renamed to `arg`
    RulesOff,   // "Automatic presets" unchecked
    RulesOn,    // and checked again
    Slow,       // from now on the door holds each preset until Release
    Release,    // the door runs the oldest preset it holds
};
struct TStep {
    TDo what;
    std::string arg;
    std::string card;  // what the card shows afterwards
};
struct TSequence {
    const char* name;
    std::vector<TStep> steps;
};

// Rules for every sequence: game.exe → Games, player.exe → Music, GAME2.EXE → Games;
// any other program → Flat.
TPresetRules StandardRules() {
    TPresetRules rules;
    rules.enabled = true;
    rules.rules = {{"game.exe", "Games"}, {"player.exe", "Music"}, {"GAME2.EXE", "Games"}};
    rules.otherwise = {"", "Flat"};
    return rules;
}

const TSequence kSequences[] = {
    {"switch applies each program's preset, case-insensitively",
     {{TDo::Front, "game.exe", "Games"},
      {TDo::Front, "Player.EXE", "Music"},
      {TDo::Front, "game2.exe", "Games"},
      {TDo::Front, "notepad.exe", "Flat"}}},
    {"a manual change holds until the program in front changes, and coming back applies again",
     {{TDo::Front, "game.exe", "Games"},
      {TDo::Manual, "", "manual"},
      {TDo::Front, "game.exe", "manual"},
      {TDo::Front, "GAME.exe", "manual"},
      {TDo::Nothing, "", "manual"},
      {TDo::Front, "player.exe", "Music"},
      {TDo::Manual, "", "manual"},
      {TDo::Front, "game.exe", "Games"}}},
    {"no window or the desktop in between changes nothing",
     {{TDo::Front, "game.exe", "Games"},
      {TDo::Manual, "", "manual"},
      {TDo::Nothing, "", "manual"},
      {TDo::Front, "game.exe", "manual"}}},
    {"a deleted preset switches its rules off: the program gets the otherwise-preset",
     {{TDo::Front, "game.exe", "Games"},
      {TDo::Delete, "Games", "Games"},
      {TDo::Front, "player.exe", "Music"},
      {TDo::Front, "game.exe", "Flat"},
      {TDo::Front, "game2.exe", "Flat"}}},
    {"a deleted otherwise-preset leaves the curve",
     {{TDo::Front, "game.exe", "Games"},
      {TDo::Delete, "Flat", "Games"},
      {TDo::Front, "notepad.exe", "Games"}}},
    {"a renamed preset is followed",
     {{TDo::Rename, "Shooters", "flat"},
      {TDo::Front, "game.exe", "Shooters"},
      {TDo::Front, "notepad.exe", "Flat"},
      {TDo::Front, "game2.exe", "Shooters"}}},
    {"an unknown program is one no rule names; two in a row are one",
     {{TDo::Front, "game.exe", "Games"},
      {TDo::Front, "", "Flat"},
      {TDo::Manual, "", "manual"},
      {TDo::Front, "", "manual"},
      {TDo::Front, "game.exe", "Games"}}},
    {"rules off change nothing; on again applies the program in front",
     {{TDo::Front, "game.exe", "Games"},
      {TDo::RulesOff, "", "Games"},
      {TDo::Front, "player.exe", "Games"},
      {TDo::Front, "notepad.exe", "Games"},
      {TDo::Manual, "", "manual"},
      {TDo::RulesOn, "", "manual"},
      {TDo::Front, "notepad.exe", "Flat"},
      {TDo::Front, "player.exe", "Music"}}},
    {"rapid switching ends on the last program's preset, with no pile of commands",
     {{TDo::Slow, "", "flat"},
      {TDo::Front, "game.exe", "flat"},
      {TDo::Front, "player.exe", "flat"},
      {TDo::Front, "notepad.exe", "flat"},
      {TDo::Front, "player.exe", "flat"},
      {TDo::Release, "", "Games"},
      {TDo::Release, "", "Music"},
      {TDo::Release, "", "Music"}}},  // nothing more was held: the card stays
};

class AutoPresetsTable : public ::testing::TestWithParam<TSequence> {};

TEST_P(AutoPresetsTable, CardFollows) {
    TempDir dir;
    TPresetStore presets(dir / "presets.json");
    for (const char* name : {"Games", "Music", "Flat"}) ASSERT_EQ(presets.Save({name, {}}), TPresetStore::TResult::Done);
    std::string card = "flat";
    bool slow = false;
    std::deque<std::pair<std::string, std::function<void(bool)>>> held;
    int applied = 0;
    TAutoPresets autoPresets(dir / "rules.json", presets, [&](const std::string& preset, std::function<void(bool)> done) {
        ++applied;
        if (slow) {
            held.emplace_back(preset, std::move(done));
            return;
        }
        card = preset;
        done(true);
    });
    ASSERT_EQ(autoPresets.Replace(StandardRules(), true), TAutoPresets::TResult::Done);

    const TSequence& sequence = GetParam();
    int appliedBeforeRelease = -1;
    for (std::size_t i = 0; i < sequence.steps.size(); ++i) {
        const TStep& step = sequence.steps[i];
        switch (step.what) {
        case TDo::Front: autoPresets.Poll(step.arg); break;
        case TDo::Nothing: autoPresets.Poll(std::nullopt); break;
        case TDo::Manual: card = "manual"; break;
        case TDo::Delete:
            ASSERT_EQ(presets.Remove(step.arg), TPresetStore::TResult::Done);
            autoPresets.PresetDeleted(step.arg);
            break;
        case TDo::Rename:
            ASSERT_EQ(presets.Rename("Games", step.arg), TPresetStore::TResult::Done);
            autoPresets.PresetRenamed("Games", step.arg);
            break;
        case TDo::RulesOff: autoPresets.SetEnabled(false); break;
        case TDo::RulesOn: autoPresets.SetEnabled(true); break;
        case TDo::Slow: slow = true; break;
        case TDo::Release:
            if (appliedBeforeRelease < 0) appliedBeforeRelease = applied;
            if (!held.empty()) {
                auto [preset, done] = std::move(held.front());
                held.pop_front();
                card = preset;
                done(true);
            }
            break;
        }
        EXPECT_EQ(card, step.card) << "after step " << i + 1;
    }
    // While one preset was held, the decisions behind it collapsed into the last one.
    if (appliedBeforeRelease >= 0) {
        EXPECT_EQ(appliedBeforeRelease, 1);
        EXPECT_EQ(applied, 2);
    }
}

INSTANTIATE_TEST_SUITE_P(Sequences, AutoPresetsTable, ::testing::ValuesIn(kSequences),
                         [](const ::testing::TestParamInfo<TSequence>& param) {
                             std::string name;
                             for (const char* c = param.param.name; *c && name.size() < 40; ++c) {
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             }
                             return std::to_string(param.index) + "_" + name;
                         });

// ---- What plays (the Linux host)

// One step of a playback sequence: `arg` is "binary/name" of a program, an output's name.
enum class TPlay {
    Start,     // the program starts playing
    Stop,      // and stops
    Output,    // the equalizer now plays to this output ("" between two: no output known)
    Manual,    // the user moves a slider
    Delete,    // the preset `arg` is deleted
    RulesOff,  // "Automatic presets" unchecked
    RulesOn,   // and checked again (applies at once: nothing polls what plays)
    Slow,      // from now on the door holds each preset until Release
    Release,   // the door runs the oldest preset it holds
    Restart,   // the host starts again with the same rules file, the same things playing
};
struct TPlayStep {
    TPlay what;
    std::string arg;
    std::string card;
};
struct TPlaySequence {
    const char* name;
    std::vector<TPlayStep> steps;
};

// steam playing → Games; Spotify (its name; its binary is "spotify-bin") → Music; the
// output "Headphones" (a description) → Cans; a Windows rule for game.exe → Games, which
// never applies here; anything else → Flat.
TPresetRules PlaybackRules() {
    TPresetRules rules;
    rules.enabled = true;
    rules.rules = {{"game.exe", "Games"},
                   {"steam", "Games", true, TRuleWhen::Playing},
                   {"SPOTIFY", "Music", true, TRuleWhen::Playing},
                   {"Headphones", "Cans", true, TRuleWhen::Output}};
    rules.otherwise = {"", "Flat"};
    return rules;
}

const TPlaySequence kPlaySequences[] = {
    {"the first rule listed among those that match wins, in either order",
     {{TPlay::Start, "spotify-bin/Spotify", "Music"},
      {TPlay::Start, "steam/", "Games"},
      {TPlay::Stop, "steam/", "Music"},
      {TPlay::Start, "steam/", "Games"},
      {TPlay::Stop, "spotify-bin/Spotify", "Games"},
      {TPlay::Stop, "steam/", "Flat"}}},
    {"a Windows rule never applies here; a program no rule names is the otherwise-preset",
     {{TPlay::Start, "game.exe/game.exe", "Flat"},
      {TPlay::Start, "steam/", "Games"},
      {TPlay::Stop, "steam/", "Flat"}}},
    {"the output's rule applies when no program's does",
     {{TPlay::Output, "alsa_output.speakers/Speakers", "Flat"},
      {TPlay::Output, "alsa_output.headphones/Headphones", "Cans"},
      {TPlay::Start, "steam/", "Games"},
      {TPlay::Stop, "steam/", "Cans"},
      {TPlay::Output, "alsa_output.speakers/Speakers", "Flat"}}},
    {"between two outputs the last one holds",
     {{TPlay::Output, "alsa_output.headphones/Headphones", "Cans"},
      {TPlay::Manual, "", "manual"},
      {TPlay::Output, "", "manual"},
      {TPlay::Output, "alsa_output.headphones/Headphones", "manual"}}},
    {"a manual change holds until the rule that decides changes",
     {{TPlay::Start, "steam/", "Games"},
      {TPlay::Manual, "", "manual"},
      {TPlay::Start, "vlc/VLC media player", "manual"},
      {TPlay::Stop, "vlc/VLC media player", "manual"},
      {TPlay::Stop, "steam/", "Flat"},
      {TPlay::Manual, "", "manual"},
      {TPlay::Start, "steam/", "Games"}}},
    {"rules off change nothing; on again applies what plays now",
     {{TPlay::Start, "steam/", "Games"},
      {TPlay::RulesOff, "", "Games"},
      {TPlay::Stop, "steam/", "Games"},
      {TPlay::Start, "spotify-bin/Spotify", "Games"},
      {TPlay::Manual, "", "manual"},
      {TPlay::RulesOn, "", "Music"}}},
    {"a deleted preset switches its rule off; a deleted otherwise-preset leaves the curve",
     {{TPlay::Start, "steam/", "Games"},
      {TPlay::Delete, "Games", "Games"},
      {TPlay::Stop, "steam/", "Flat"},
      {TPlay::Start, "steam/", "Flat"},
      {TPlay::Start, "spotify-bin/Spotify", "Music"},
      {TPlay::Delete, "Flat", "Music"},
      {TPlay::Stop, "spotify-bin/Spotify", "Music"}}},
    // (Saving the rules applied "any other" at once: nothing played.)
    {"rapid changes end on the last situation's preset",
     {{TPlay::Slow, "", "Flat"},
      {TPlay::Start, "steam/", "Flat"},
      {TPlay::Start, "spotify-bin/Spotify", "Flat"},
      {TPlay::Stop, "steam/", "Flat"},
      {TPlay::Output, "alsa_output.headphones/Headphones", "Flat"},
      {TPlay::Release, "", "Games"},
      {TPlay::Release, "", "Music"},
      {TPlay::Release, "", "Music"}}},
    {"a restart applies what plays",
     {{TPlay::Start, "steam/", "Games"},
      {TPlay::Manual, "", "manual"},
      {TPlay::Restart, "", "Games"},
      {TPlay::Start, "spotify-bin/Spotify", "Games"},
      {TPlay::Stop, "steam/", "Music"}}},
};

class PlaybackRulesTable : public ::testing::TestWithParam<TPlaySequence> {};

TEST_P(PlaybackRulesTable, CardFollows) {
    TempDir dir;
    TPresetStore presets(dir / "presets.json");
    for (const char* name : {"Games", "Music", "Cans", "Flat"}) {
        ASSERT_EQ(presets.Save({name, {}}), TPresetStore::TResult::Done);
    }
    std::string card = "flat";
    bool slow = false;
    std::deque<std::pair<std::string, std::function<void(bool)>>> held;
    const auto apply = [&](const std::string& preset, std::function<void(bool)> done) {
        if (slow) {
            held.emplace_back(preset, std::move(done));
            return;
        }
        card = preset;
        done(true);
    };
    auto autoPresets = std::make_unique<TAutoPresets>(dir / "rules.json", presets, apply);
    autoPresets->SetSource(TAutoPresets::TSource::Playback);
    ASSERT_EQ(autoPresets->Replace(PlaybackRules(), true), TAutoPresets::TResult::Done);

    TPlayback playback;
    const auto split = [](const std::string& arg) {
        const auto slash = arg.find('/');
        return std::pair(arg.substr(0, slash), slash == std::string::npos ? std::string() : arg.substr(slash + 1));
    };
    const TPlaySequence& sequence = GetParam();
    for (std::size_t i = 0; i < sequence.steps.size(); ++i) {
        const TPlayStep& step = sequence.steps[i];
        const auto [first, second] = split(step.arg);
        switch (step.what) {
        case TPlay::Start:
            playback.programs.push_back({first, second});
            autoPresets->Poll(playback);
            break;
        case TPlay::Stop:
            std::erase(playback.programs, TPlayingProgram{first, second});
            autoPresets->Poll(playback);
            break;
        case TPlay::Output:
            if (step.arg.empty()) {
                playback.output.reset();
            } else {
                playback.output = TPlaybackOutput{first, second, {}};
            }
            autoPresets->Poll(playback);
            break;
        case TPlay::Manual: card = "manual"; break;
        case TPlay::Delete:
            ASSERT_EQ(presets.Remove(step.arg), TPresetStore::TResult::Done);
            autoPresets->PresetDeleted(step.arg);
            break;
        case TPlay::RulesOff: autoPresets->SetEnabled(false); break;
        case TPlay::RulesOn: autoPresets->SetEnabled(true); break;
        case TPlay::Slow: slow = true; break;
        case TPlay::Release:
            if (!held.empty()) {
                auto [preset, done] = std::move(held.front());
                held.pop_front();
                card = preset;
                done(true);
            }
            break;
        case TPlay::Restart:
            autoPresets = std::make_unique<TAutoPresets>(dir / "rules.json", presets, apply);
            autoPresets->SetSource(TAutoPresets::TSource::Playback);
            autoPresets->Poll(playback);
            break;
        }
        EXPECT_EQ(card, step.card) << "after step " << i + 1;
    }
    EXPECT_TRUE(held.empty()) << "presets left waiting behind the last";
}

INSTANTIATE_TEST_SUITE_P(Sequences, PlaybackRulesTable, ::testing::ValuesIn(kPlaySequences),
                         [](const ::testing::TestParamInfo<TPlaySequence>& param) {
                             std::string name;
                             for (const char* c = param.param.name; *c && name.size() < 40; ++c) {
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             }
                             return std::to_string(param.index) + "_" + name;
                         });

TEST(PlaybackRules, SaysWhyAndRemembersWhatItSaw) {
    TempDir dir;
    TPresetStore presets(dir / "presets.json");
    for (const char* name : {"Games", "Music", "Cans", "Flat"}) {
        ASSERT_EQ(presets.Save({name, {}}), TPresetStore::TResult::Done);
    }
    TAutoPresets autoPresets(dir / "rules.json", presets, [](const std::string&, std::function<void(bool)> done) {
        done(true);
    });
    int told = 0;
    autoPresets.onChanged = [&] { ++told; };
    autoPresets.SetSource(TAutoPresets::TSource::Playback);
    ASSERT_EQ(autoPresets.Replace(PlaybackRules(), true), TAutoPresets::TResult::Done);
    told = 0;
    const TPlaybackOutput speakers{"alsa_output.speakers", "Speakers", "Line Out"};
    autoPresets.Poll(TPlayback{{{"steam", ""}}, speakers});
    EXPECT_EQ(autoPresets.PlaybackView().why, "Games: steam is playing");
    autoPresets.Poll(TPlayback{{}, TPlaybackOutput{"alsa_output.speakers", "Speakers", "Headphones"}});
    EXPECT_EQ(autoPresets.PlaybackView().why, "Cans: the output is Speakers");  // matched by its port
    autoPresets.Poll(TPlayback{{{"vlc", "VLC"}}, speakers});
    EXPECT_EQ(autoPresets.PlaybackView().why, "Flat: no rule matches what plays");
    EXPECT_EQ(told, 3);
    autoPresets.Poll(TPlayback{{{"vlc", "VLC"}}, speakers});
    EXPECT_EQ(told, 3);  // nothing new, nothing told
    const auto view = autoPresets.PlaybackView();
    EXPECT_EQ(view.programs, (std::vector<TPlayingProgram>{{"steam", ""}, {"vlc", "VLC"}}));
    ASSERT_EQ(view.outputs.size(), 2u);
    EXPECT_EQ(view.outputs.back(), speakers);
}

TEST(PlaybackRules, AnOutputRuleNamesTheOutputOrItsPort) {
    const TPlaybackOutput card{"alsa_output.pci-0000_00_1f.3.analog-stereo", "Built-in Audio Analog Stereo",
                               "Headphones", "analog-output-headphones"};
    const TPlaybackOutput virtualSink{"speakers", "Speakers", "", ""};
    const struct {
        const char* names;
        TRuleWhen when;
        const TPlaybackOutput& output;
        bool named;
    } cases[] = {
        {"alsa_output.pci-0000_00_1f.3.analog-stereo", TRuleWhen::Output, card, true},
        {"built-in audio analog stereo", TRuleWhen::Output, card, true},
        {"HEADPHONES", TRuleWhen::Output, card, true},                // the port's description
        {"analog-output-headphones", TRuleWhen::Output, card, true},  // the port's name
        {"analog-output-lineout", TRuleWhen::Output, card, false},
        {"Headphones", TRuleWhen::Playing, card, false},  // a program's rule, not an output's
        {"Speakers", TRuleWhen::Output, virtualSink, true},
        {"Headphones", TRuleWhen::Output, virtualSink, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RuleNames(TPresetRule{c.names, "P", true, c.when}, c.output), c.named) << c.names;
    }
}

TEST(AutoPresets, KeptAcrossRestartsAndDeletesShowAsOff) {
    TempDir dir;
    TPresetStore presets(dir / "presets.json");
    ASSERT_EQ(presets.Save({"Games", {}}), TPresetStore::TResult::Done);
    const auto noApply = [](const std::string&, std::function<void(bool)> done) { done(true); };
    {
        TAutoPresets autoPresets(dir / "rules.json", presets, noApply);
        EXPECT_FALSE(autoPresets.Enabled());  // off until the user turns it on
        TPresetRules rules = StandardRules();
        ASSERT_EQ(autoPresets.Replace(rules, std::nullopt), TAutoPresets::TResult::Done);
        EXPECT_FALSE(autoPresets.Enabled());  // not given: unchanged
        ASSERT_EQ(autoPresets.SetEnabled(true), TAutoPresets::TResult::Done);
        autoPresets.PresetDeleted("Games");
    }
    TAutoPresets again(dir / "rules.json", presets, noApply);
    const TPresetRules rules = again.Rules();
    EXPECT_TRUE(rules.enabled);
    ASSERT_EQ(rules.rules.size(), 3u);
    EXPECT_EQ(rules.rules[0], (TPresetRule{"game.exe", "Games", false}));
    EXPECT_EQ(rules.rules[1], (TPresetRule{"player.exe", "Music", true}));
    EXPECT_EQ(rules.otherwise, (TPresetRule{"", "Flat", true}));
}

TEST(AutoPresets, AFileThatCannotBeParsedIsLeftAlone) {
    TempDir dir;
    TPresetStore presets(dir / "presets.json");
    std::ofstream(dir / "rules.json") << "{not json";
    TAutoPresets autoPresets(dir / "rules.json", presets, nullptr);
    EXPECT_EQ(autoPresets.SetEnabled(true), TAutoPresets::TResult::Unreadable);
    EXPECT_FALSE(autoPresets.Enabled());
    std::ifstream in(dir / "rules.json");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{not json");
}

TEST(AutoPresets, RulesJsonChecksEveryField) {
    struct TCase {
        const char* body;
        bool ok;
    };
    const TCase cases[] = {
        {R"({"rules":[]})", true},
        {R"({"rules":[{"program":"a.exe","preset":"P"}],"otherwise":null})", true},
        {R"({"rules":[{"program":"a.exe","preset":"P","on":false}],"otherwise":{"preset":"Q"}})", true},
        {R"({"rules":[{"program":"C:\\a.exe","preset":"P"}]})", false},  // a path, not a name
        {R"({"rules":[{"program":"dir/a.exe","preset":"P"}]})", false},
        {R"({"rules":[{"program":"","preset":"P"}]})", false},
        {R"({"rules":[{"program":"a\u0001.exe","preset":"P"}]})", false},
        {R"({"rules":[{"program":"a.exe","preset":""}]})", false},
        {R"({"rules":[{"program":"a.exe"}]})", false},
        {R"({"rules":[{"program":"a.exe","preset":"P","on":1}]})", false},
        {R"({"rules":{}})", false},
        {R"({"enabled":"yes","rules":[]})", false},
        {R"({"rules":[],"otherwise":"P"})", false},
        {R"([])", false},
        {R"({"rules":[{"when":"playing","program":"steam","preset":"P"}]})", true},
        {R"({"rules":[{"when":"front","program":"a.exe","preset":"P"}]})", true},
        {R"({"rules":[{"when":"output","output":"alsa_output.pci-0000:00:1f.3/x","preset":"P"}]})", true},
        {R"({"rules":[{"when":"output","program":"Headphones","preset":"P"}]})", false},
        {R"({"rules":[{"when":"output","output":"a\u0007b","preset":"P"}]})", false},
        {R"({"rules":[{"when":"playing","program":"/usr/bin/steam","preset":"P"}]})", false},
        {R"({"rules":[{"when":"later","program":"a.exe","preset":"P"}]})", false},
        {R"({"rules":[{"when":1,"program":"a.exe","preset":"P"}]})", false},
    };
    for (const TCase& c : cases) {
        std::string error;
        const auto rules = RulesFromJson(nlohmann::json::parse(c.body), error);
        EXPECT_EQ(rules.has_value(), c.ok) << c.body << ": " << error;
        if (!c.ok) {
            EXPECT_FALSE(error.empty()) << c.body;
        }
    }
    std::string tooMany = R"({"rules":[)";
    for (std::size_t i = 0; i <= kMaxPresetRules; ++i) tooMany += std::string(i ? "," : "") + R"({"program":"a.exe","preset":"P"})";
    std::string error;
    EXPECT_FALSE(RulesFromJson(nlohmann::json::parse(tooMany + "]}"), error));
    EXPECT_TRUE(ValidProgramName(std::string(kMaxProgramNameChars, 'a')));
    EXPECT_FALSE(ValidProgramName(std::string(kMaxProgramNameChars + 1, 'a')));
    EXPECT_TRUE(SameProgram("Game.EXE", "game.exe"));
    EXPECT_FALSE(ValidOutputName(std::string(kMaxProgramNameChars + 1, 'a')));
    EXPECT_FALSE(SameProgram("game.exe", "game.ex"));
}

// A Windows rules file is read and written back byte for byte; the Linux kinds beside it too.
TEST(AutoPresets, OneRulesFileForBothKinds) {
    TempDir dir;
    TPresetStore presets(dir / "presets.json");
    const std::string windows = RulesJson(StandardRules()).dump(2) + "\n";
    TPresetRules both = PlaybackRules();
    const std::string playbackText = RulesJson(both).dump(2) + "\n";
    EXPECT_EQ(windows.find("when"), std::string::npos);  // as the Windows program always wrote it
    for (const std::string& text : {windows, playbackText}) {
        std::ofstream(dir / "rules.json", std::ios::binary) << text;
        TAutoPresets autoPresets(dir / "rules.json", presets, nullptr);
        ASSERT_EQ(autoPresets.SetEnabled(false), TAutoPresets::TResult::Done);
        ASSERT_EQ(autoPresets.SetEnabled(true), TAutoPresets::TResult::Done);
        std::ifstream in(dir / "rules.json", std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
    }
    std::string error;
    const auto back = RulesFromJson(nlohmann::json::parse(playbackText), error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(*back, both);
}

}  // namespace
}  // namespace orv
