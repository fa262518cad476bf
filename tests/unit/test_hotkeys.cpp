// Hotkeys: the combinations' text, what is registered from the settings and the presets,
// and what a press does to the card, through the door.
#include "test_main_window_fixture.h"
#include "tests/support/TestRunTime.h"

#include "app/AutoPresets.h"
#include "app/Corrections.h"
#include "app/Hotkeys.h"
#include "app/Presets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

namespace orv {

using testing::TFakeRunTime;
using testing::TFakeView;

namespace {

TEST(Hotkeys, TextAndBack) {
    struct Case {
        const char* text;
        std::optional<THotkey> key;  // nullopt: not a combination
        const char* written;         // as HotkeyText writes it back
    };
    const Case cases[] = {
        {"Ctrl+Alt+F9", THotkey{kHotkeyCtrl | kHotkeyAlt, 0x78}, "Ctrl+Alt+F9"},
        {" alt + CTRL + f9 ", THotkey{kHotkeyCtrl | kHotkeyAlt, 0x78}, "Ctrl+Alt+F9"},
        {"Shift+Win+Num7", THotkey{kHotkeyShift | kHotkeyWin, 0x67}, "Shift+Win+Num7"},
        {"Ctrl+a", THotkey{kHotkeyCtrl, 'A'}, "Ctrl+A"},
        {"Ctrl+Alt+0", THotkey{kHotkeyCtrl | kHotkeyAlt, '0'}, "Ctrl+Alt+0"},
        {"MediaNext", THotkey{0, 0xB0}, "MediaNext"},
        {"Ctrl+=", THotkey{kHotkeyCtrl, 0xBB}, "Ctrl+="},
        {"Ctrl+F24", THotkey{kHotkeyCtrl, 0x87}, "Ctrl+F24"},
        {"Alt+Key#200", THotkey{kHotkeyAlt, 200}, "Alt+Key#200"},  // a key with no name of its own
        {"", THotkey{}, ""},
        {"   ", THotkey{}, ""},
        {"Ctrl+", std::nullopt, ""},
        {"Ctrl+Ctrl+A", std::nullopt, ""},
        {"Ctrl+Alt", std::nullopt, ""},
        {"Hyper+A", std::nullopt, ""},
        {"Ctrl+F25", std::nullopt, ""},
        {"Ctrl+F0", std::nullopt, ""},
        {"Ctrl+F09", std::nullopt, ""},
        {"Ctrl+Num10", std::nullopt, ""},
        {"Ctrl+Key#0", std::nullopt, ""},
        {"Ctrl+Key#255", std::nullopt, ""},
        {"Ctrl+AB", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto key = ParseHotkey(c.text);
        ASSERT_EQ(key, c.key);
        if (key) {
            EXPECT_EQ(HotkeyText(*key), c.written);
        }
    }
}

std::vector<TPreset> Presets(std::initializer_list<std::pair<const char*, int>> named) {
    // Each preset's curve: every band at the given level, so each is told apart.
    std::vector<TPreset> presets;
    for (const auto& [name, level] : named) {
        TPreset preset{name, {}};
        preset.levels.fill(level);
        presets.push_back(preset);
    }
    return presets;
}

TEST(Hotkeys, PlanNamesMistakesAndKeepsTheFirstOfTwins) {
    THotkeySettings settings;
    settings.keys = {"Ctrl+Alt+N", "Ctrl+Alt+Nope", "Ctrl+Alt+F"};
    auto presets = Presets({{"Games", 1}, {"Music", 2}, {"Talk", 3}});
    presets[0].hotkey = "Ctrl+Alt+1";
    presets[1].hotkey = "ctrl+alt+n";  // the same as next preset's
    presets[2].hotkey = "Ctrl+Alt+3";
    const THotkeyPlan plan = PlanHotkeys(settings, presets);

    std::vector<std::string> bound;
    for (const auto& binding : plan.bindings) bound.push_back(HotkeyText(binding.key) + " " + binding.preset);
    EXPECT_EQ(bound, (std::vector<std::string>{"Ctrl+Alt+N ", "Ctrl+Alt+F ", "Ctrl+Alt+1 Games", "Ctrl+Alt+3 Talk"}));
    EXPECT_EQ(plan.bindings[0].action, THotkeyAction::NextPreset);
    EXPECT_EQ(plan.bindings[1].action, THotkeyAction::Flat);
    EXPECT_EQ(plan.problems,
              (std::vector<std::string>{
                  "\"Ctrl+Alt+Nope\" for \"Previous preset\" ([Hotkeys] PreviousPreset in the settings file) is not "
                  "a key combination: it is left unset",
                  "Ctrl+Alt+N is set for both \"Next preset\" ([Hotkeys] NextPreset in the settings file) and the "
                  "preset \"Music\" (its entry in the presets file): only the first has it"}));
}

TEST(Hotkeys, NextAndPreviousFollowTheCurveOnTheCard) {
    const auto three = Presets({{"A", 1}, {"B", 2}, {"C", 3}});
    auto twins = Presets({{"A", 1}, {"B", 1}, {"C", 3}});  // A and B share a curve
    const TLevels none{};
    TLevels one{};
    one.fill(1);
    TLevels two{};
    two.fill(2);
    TLevels three3{};
    three3.fill(3);
    struct Case {
        const std::vector<TPreset>* presets;
        TLevels levels;
        const char* last;
        int step;
        const char* expected;
    };
    const std::vector<TPreset> empty;
    const Case cases[] = {
        {&three, none, "", 1, "A"},      // no preset's curve on the card: the first
        {&three, none, "", -1, "C"},     // … or the last
        {&three, one, "", 1, "B"},
        {&three, two, "", -1, "A"},
        {&three, three3, "", 1, "A"},    // wraps forwards
        {&three, one, "", -1, "C"},      // … and backwards
        {&three, two, "A", 1, "C"},      // `last` only picks among presets with the card's curve
        {&twins, one, "", 1, "B"},       // twins: the first of them is taken to be on the card
        {&twins, one, "B", 1, "C"},      // unless the last applied is one of them
        {&twins, one, "B", -1, "A"},
        {&empty, none, "", 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.last) + " step " + std::to_string(c.step) + " → " + c.expected);
        EXPECT_EQ(SteppedPreset(*c.presets, c.levels, c.last, c.step), c.expected);
    }
}

TEST(Hotkeys, DialogRefusesACombinationGivenTwice) {
    THotkeysDialog dialog;
    dialog.actions = {THotkey{kHotkeyCtrl, 'N'}, THotkey{}, THotkey{kHotkeyCtrl, 'F'}};
    dialog.presets = {{"Games", THotkey{}}, {"Music", THotkey{kHotkeyCtrl, 'M'}}};
    EXPECT_EQ(dialog.Check(), "");
    dialog.presets[0].second = THotkey{kHotkeyCtrl, 'F'};
    EXPECT_EQ(dialog.Check(), "Ctrl+F is set for both \"Flat\" and the preset \"Games\". Give each its own.");
}

// ---- The main window with hotkeys ----

// The system's hotkey table as this program sees it: some combinations are held elsewhere.
class TFakeHotkeys : public IGlobalHotkeys {
public:
    std::set<THotkey> heldElsewhere;
    std::map<int, THotkey> registered;
    bool Register(int id, const THotkey& key) override {
        if (heldElsewhere.count(key) || registered.count(id)) return false;
        registered[id] = key;
        return true;
    }
    void UnregisterAll() override { registered.clear(); }
    int IdOf(const THotkey& key) const {
        for (const auto& [id, k] : registered) {
            if (k == key) return id;
        }
        return 0;
    }
};

// Servers that serve nothing but the presets (in a real file), as the web remote would.
class TPresetsOnly : public IServers {
public:
    explicit TPresetsOnly(const std::filesystem::path& folder) : presets(folder / "presets.json") {}
    void StartListener(std::uint16_t) override {}
    void LoadPresets(const UString&) override {}
    void StartWebRemote(const TWebRemoteSettings&) override {}
    void Stop() override {}
    TPresetStore* Presets() override { return &presets; }
    std::uint16_t WebRemotePort() const override { return 0; }
    TAutoPresets* AutoPresets() override { return nullptr; }
    TCorrections* Corrections() override { return corrections; }
    TPresetStore presets;
    TCorrections* corrections = nullptr;
};

const UString kIniPath = u"C:\\Users\\u\\AppData\\Roaming\\OrvatoneServer\\OrvatoneServer.ini";
const THotkey kNext{kHotkeyCtrl | kHotkeyAlt, 0x78};      // Ctrl+Alt+F9
const THotkey kPrevious{kHotkeyCtrl | kHotkeyAlt, 0x77};  // Ctrl+Alt+F8
const THotkey kFlat{kHotkeyCtrl | kHotkeyAlt, 0x79};      // Ctrl+Alt+F10
const THotkey kTalk{kHotkeyCtrl | kHotkeyAlt, '3'};

struct THotkeyRig {
    explicit THotkeyRig(std::string hotkeys, std::set<THotkey> held = {})
        : servers(folder.Path()),
          card(ParseSimCardConfig("model=D2X")),
          sleeper(TSimSleeper::TMode::Virtual),
          door([] {}),
          eq(TCardServices{card, card, sleeper, pump, door, [](std::uint32_t) {}}),
          frm(TPlatformServices{.runTime = runTime,
                                .equalizer = eq,
                                .view = view,
                                .door = door,
                                .servers = &servers,
                                .hotkeys = &system}) {
        system.heldElsewhere = std::move(held);
        for (auto preset : Presets({{"Games", 2}, {"Music", -3}, {"Talk", 4}})) {
            if (preset.name == "Talk") preset.hotkey = "Ctrl+Alt+3";
            EXPECT_EQ(servers.presets.Save(preset), TPresetStore::TResult::Done);
        }
        runTime.files.files[kIniPath] = "[Setup]\r\nWebPort=0\r\n[Hotkeys]\r\n" + hotkeys;
        frm.FormCreate();
    }
    // The ten levels the card shows, all alike in these tests: the one level, or 99 if mixed.
    int CardLevel() {
        TLevels levels{};
        EXPECT_TRUE(eq.ReadCardLevels(levels));
        for (int level : levels) {
            if (level != levels[0]) return 99;
        }
        return levels[0];
    }
    void Press(const THotkey& key) {
        const int id = system.IdOf(key);
        ASSERT_NE(id, 0) << HotkeyText(key) << " is not registered";
        frm.HotkeyPressed(id);
    }
    std::vector<std::string> ErrorBoxes() const {
        std::vector<std::string> boxes;
        for (const auto& call : view.calls) {
            if (call.rfind("error box ", 0) == 0) boxes.push_back(call.substr(10));
        }
        return boxes;
    }

    testing::TTempFolder folder;
    TPresetsOnly servers;
    TFakeRunTime runTime;
    TSimCard card;
    TSimSleeper sleeper;
    TSimMessagePump pump;
    TFakeView view;
    TEqDoor door;
    TFakeHotkeys system;
    TCardEqualizer eq;
    TfrmMain frm;
};

const char* kThreeKeys = "NextPreset=Ctrl+Alt+F9\r\nPreviousPreset=Ctrl+Alt+F8\r\nFlat=Ctrl+Alt+F10\r\n";

TEST(HotkeysOnTheCard, NextPreviousFlatAndAPresetsOwnKey) {
    THotkeyRig rig(kThreeKeys);
    EXPECT_EQ(rig.system.registered.size(), 4u);
    EXPECT_TRUE(rig.ErrorBoxes().empty());
    // Presets in their order: Games (2), Music (−3), Talk (4); the card starts flat.
    struct Step {
        THotkey key;
        int level;
    };
    const Step steps[] = {{kNext, 2},     {kNext, -3},    {kNext, 4}, {kNext, 2},  // wraps
                          {kPrevious, 4}, {kFlat, 0},     {kPrevious, 4},          // from no preset: the last
                          {kFlat, 0},     {kTalk, 4},     {kNext, 2}};
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        rig.Press(steps[i].key);
        EXPECT_EQ(rig.CardLevel(), steps[i].level) << "after press " << i + 1;
    }
    // Someone else set Music's curve (the page, the control panel): next goes on from there.
    ASSERT_TRUE(rig.frm.RunHandler([&] { RunRoutine(rig.eq, TEqCommand::ApplyCurve(rig.servers.presets.Find("Music")->levels)); }));
    rig.Press(kNext);
    EXPECT_EQ(rig.CardLevel(), 4);
    EXPECT_TRUE(rig.view.notifications.empty());  // Notify is off by default
}

TEST(HotkeysOnTheCard, APressDuringADriveWaitsItsTurn) {
    THotkeyRig rig(kThreeKeys);
    {
        TEqDoor::TBusy drive(rig.door);  // a slider's drive is running further up the stack
        rig.Press(kNext);
        rig.Press(kNext);
        EXPECT_EQ(rig.CardLevel(), 0);
    }
    rig.door.RunPending();
    // Each press ran in turn, the second from where the first left the card.
    EXPECT_EQ(rig.CardLevel(), -3);
}

TEST(HotkeysOnTheCard, AHeldCombinationIsReportedOnceAndTheOthersWork) {
    THotkeyRig rig(kThreeKeys, {kNext});
    ASSERT_EQ(rig.ErrorBoxes().size(), 1u);
    EXPECT_EQ(rig.ErrorBoxes()[0],
              "A hotkey does not work:\n- Ctrl+Alt+F9 for \"Next preset\" ([Hotkeys] NextPreset in the settings file) "
              "is held by another program.\nChoose other keys in Hotkeys… (the tray menu, or Options in the main "
              "window). The other hotkeys work.");
    EXPECT_EQ(rig.system.registered.size(), 3u);
    EXPECT_EQ(rig.frm.HotkeyProblems().size(), 1u);
    rig.Press(kPrevious);
    EXPECT_EQ(rig.CardLevel(), 4);

    // The presets change on the page: the keys are registered anew, the refusal not shown again.
    ASSERT_EQ(rig.servers.presets.Rename("Talk", "Speech"), TPresetStore::TResult::Done);
    rig.frm.ForegroundTick();
    EXPECT_EQ(rig.ErrorBoxes().size(), 1u);
    rig.Press(kFlat);
    rig.Press(kTalk);  // the renamed preset kept its key
    EXPECT_EQ(rig.CardLevel(), 4);
    ASSERT_EQ(rig.servers.presets.Remove("Speech"), TPresetStore::TResult::Done);
    rig.frm.ForegroundTick();
    EXPECT_EQ(rig.system.IdOf(kTalk), 0);  // released with its preset
}

// The headphone correction's hotkey turns it off and on through the door; the taste stays.
TEST(HotkeysOnTheCard, TheCorrectionsKeyTurnsItOffAndOn) {
    THotkeyRig rig("Correction=Ctrl+Alt+F11\r\nNotify=1\r\n");
    const THotkey key{kHotkeyCtrl | kHotkeyAlt, 0x7A};  // Ctrl+Alt+F11
    TCorrections corrections(rig.folder.Path() / kCorrectionsFileName, rig.door);
    corrections.Start(rig.eq.Capabilities().correction, false);
    rig.servers.corrections = &corrections;
    rig.Press(key);  // none kept: nothing to switch
    rig.door.RunPending();
    EXPECT_TRUE(corrections.View().on);
    std::optional<TCorrections::TResult> applied;
    corrections.Apply("Filter 1: ON PK Fc 1000 Hz Gain -6 dB Q 1.41\n", "Cans", std::nullopt,
                      [&applied](const TCorrections::TAnswer& answer) { applied = answer.result; });
    rig.door.RunPending();
    ASSERT_EQ(applied, TCorrections::TResult::Done);
    const auto card1k = [&rig] {
        TLevels levels{};
        EXPECT_TRUE(rig.eq.ReadCardLevels(levels));
        return levels[5];
    };
    const int fitted = card1k();
    ASSERT_LT(fitted, 0);  // the fit plays at 1 kHz

    rig.Press(key);
    rig.door.RunPending();
    EXPECT_FALSE(corrections.View().on);
    EXPECT_EQ(card1k(), 0);
    rig.Press(key);
    rig.door.RunPending();
    EXPECT_TRUE(corrections.View().on);
    EXPECT_EQ(card1k(), fitted);
    EXPECT_EQ(rig.eq.Level(5), 0);  // the taste never moved
    EXPECT_EQ(rig.view.notifications, (std::vector<std::string>{"Headphone correction off | Switched by a hotkey",
                                                                "Headphone correction on | Switched by a hotkey"}));
    rig.servers.corrections = nullptr;
}

TEST(HotkeysOnTheCard, DialogSavesTheSectionAndThePresetsKeys) {
    THotkeyRig rig("");
    // None of the section's keys by default: only Talk's own.
    EXPECT_EQ(rig.system.registered.size(), 1u);
    const std::string before = rig.runTime.files.files[kIniPath];
    rig.view.hotkeysDialog = [](THotkeysDialog& dialog) {
        EXPECT_EQ(dialog.presets.size(), 3u);
        EXPECT_EQ(dialog.presets[2].second, kTalk);
        dialog.actions[0] = kNext;
        dialog.presets[0].second = kFlat;  // Games
        dialog.presets[2].second = THotkey{};  // Talk's key cleared
        dialog.notify = true;
        return kModalResultOk;
    };
    ASSERT_TRUE(rig.frm.RunHandler([&] { rig.frm.muHotkeysClick(); }));
    const std::string& ini = rig.runTime.files.files[kIniPath];
    EXPECT_EQ(IniLookup(ini, "Hotkeys", "NextPreset"), "Ctrl+Alt+F9");
    EXPECT_EQ(IniLookup(ini, "Hotkeys", "PreviousPreset"), "");
    EXPECT_EQ(IniLookup(ini, "Hotkeys", "Notify"), "1");
    EXPECT_EQ(IniLookup(ini, "Setup", "WebPort"), "0");  // the Setup section keeps what it has
    EXPECT_EQ(rig.servers.presets.Find("Games")->hotkey, "Ctrl+Alt+F10");
    EXPECT_EQ(rig.servers.presets.Find("Talk")->hotkey, "");
    // Kept in the file, beside the preset.
    TPresetStore reread(rig.folder.Path() / "presets.json");
    EXPECT_EQ(reread.Find("Games")->hotkey, "Ctrl+Alt+F10");

    EXPECT_EQ(rig.system.registered.size(), 2u);
    rig.Press(kFlat);  // Games's key now
    EXPECT_EQ(rig.CardLevel(), 2);
    EXPECT_EQ(rig.view.notifications, (std::vector<std::string>{"Games | Switched by a hotkey"}));
}

// The presets and rules are the program's, not the web remote's: with WebPort=0 the tray's
// presets, a preset's own hotkey and an automatic preset still apply, on the real servers.
TEST(PresetsWithoutTheWebRemote, TrayHotkeyAndRulesStillApply) {
    struct TFront : IForegroundSource {
        std::optional<std::string> front;
        std::optional<std::string> ProgramInFront() override { return front; }
    };
    testing::TTempFolder folder;
    const auto settings = folder.Path() / "OrvatoneServer";
    std::filesystem::create_directories(settings);
    {
        TPresetStore store(settings / "presets.json");
        for (auto preset : Presets({{"Games", 2}, {"Music", -3}, {"Talk", 4}})) {
            if (preset.name == "Talk") preset.hotkey = "Ctrl+Alt+3";
            ASSERT_EQ(store.Save(preset), TPresetStore::TResult::Done);
        }
        TAutoPresets rules(settings / kRulesFileName, store, [](const std::string&, std::function<void(bool)>) {});
        ASSERT_EQ(rules.Replace({.rules = {{.program = "game.exe", .preset = "Games"}}}, true),
                  TAutoPresets::TResult::Done);
    }
    TFakeRunTime runTime;
    runTime.appData = FromUtf8(folder.Path().string());
    runTime.delimiter = u'/';
    // The settings file's name as the main window spells it: the folder, then '/' twice.
    runTime.files.files[runTime.appData + u"/OrvatoneServer/OrvatoneServer.ini"] = "[Setup]\r\nPort=0\r\nWebPort=0\r\n";
    TSimCard card(ParseSimCardConfig("model=D2X"));
    TSimSleeper sleeper(TSimSleeper::TMode::Virtual);
    TSimMessagePump pump;
    TFakeView view;
    TEqDoor door([] {});
    TProgramServers servers(door, card);
    TFakeHotkeys system;
    TFront front;
    TCardEqualizer eq(TCardServices{card, card, sleeper, pump, door, [](std::uint32_t) {}});
    TfrmMain frm(TPlatformServices{.runTime = runTime,
                                   .equalizer = eq,
                                   .view = view,
                                   .door = door,
                                   .servers = &servers,
                                   .foreground = &front,
                                   .hotkeys = &system});
    frm.FormCreate();
    ASSERT_EQ(frm.WebRemotePort(), 0);
    ASSERT_NE(frm.Presets(), nullptr);
    ASSERT_NE(frm.AutoPresets(), nullptr);
    const auto cardLevel = [&] {
        TLevels levels{};
        EXPECT_TRUE(eq.ReadCardLevels(levels));
        return levels[0];
    };

    frm.UserCommand(TEqCommand::ApplyCurve(frm.Presets()->Find("Music")->levels));  // the tray's item
    EXPECT_EQ(cardLevel(), -3);
    const int talk = system.IdOf(THotkey{kHotkeyCtrl | kHotkeyAlt, '3'});
    ASSERT_NE(talk, 0);
    frm.HotkeyPressed(talk);
    EXPECT_EQ(cardLevel(), 4);
    front.front = "game.exe";
    frm.ForegroundTick();
    door.RunPending();  // the rule's command, queued for the main thread
    EXPECT_EQ(cardLevel(), 2);
    frm.StopServer();
}

}  // namespace

}  // namespace orv
