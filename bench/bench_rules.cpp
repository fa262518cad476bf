// What the Windows program's 250 ms foreground tick costs its main thread, at the limits a
// user can reach: 50 rules and 100 presets. The tick is TfrmMain::ForegroundTick, run here
// on the portable main window: the rules' poll, then the active-preset lookup for the tray
// tip. Not included: the Win32 source's own calls (GetForegroundWindow, OpenProcess,
// QueryFullProcessImageNameW), replaced by a fake that hands over a name, and the door's run
// of an applied preset (the apply completes at once).
//
// Cases, each as a tick and as its parts:
//   same program   the program in front did not change (every tick while the user stays in
//                  one program): the engine compares one name and decides nothing.
//   changed        the program in front changes at every tick, between one that the last
//                  rule names and one that no rule names (the otherwise-preset): every rule
//                  is compared, the preset looked up, the apply called.
//   lookup         the active-preset lookup alone (a tick without a source): the ten levels
//                  against every preset, the card's curve matching the last one listed.
#include "app/AutoPresets.h"
#include "app/CardEqualizer.h"
#include "app/Presets.h"
#include "app/Servers.h"
#include "app/unMain.h"
#include "platform/Foreground.h"
#include "platform/posix/PosixRunTime.h"
#include "platform/sim/SimCard.h"
#include "platform/sim/SimSleeper.h"
#include "tests/support/TestRunTime.h"
#include "ui/headless/HeadlessView.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace orv {
namespace {

std::string Numbered(const char* format, std::size_t n) {
    char text[64];
    std::snprintf(text, sizeof text, format, n);
    return text;
}

// "Preset 001" … "Preset 100", listed in that order. Only the last listed is flat, which is
// what the sliders of a main window that never started show, so the lookup walks all 100
// before it finds the active one.
std::string PresetName(std::size_t n) { return Numbered("Preset %03zu", n); }
TLevels Curve(std::size_t n) {
    TLevels levels{};
    if (n == kMaxPresets) return levels;
    for (std::size_t band = 0; band < kBandCount; ++band) {
        levels[band] = static_cast<int>((n * 7 + band * 3) % 11) - 5;
    }
    return levels;
}

// Rule i names "game-launcher-NN.exe" (over the 15 characters a string keeps without an
// allocation, and the same length for all, so every comparison runs to the number) and the
// preset 50 + i: the last rule names the last preset, the one the store finds last.
std::string RuleProgram(std::size_t n) { return Numbered("game-launcher-%02zu.exe", n); }
// The last rule's program, as Windows may spell it: matched without regard to case.
const std::string kLastRuleFront = "GAME-LAUNCHER-50.EXE";
// A program no rule names, as long as theirs: the otherwise-preset applies.
const std::string kNoRuleFront = "game-launcher-99.exe";

class TFakeServers : public IServers {
public:
    TFakeServers(TPresetStore& presets, TAutoPresets& rules) : fPresets(presets), fRules(rules) {}
    void StartListener(std::uint16_t) override {}
    void LoadPresets(const UString&) override {}
    void StartWebRemote(const TWebRemoteSettings&) override {}
    void Stop() override {}
    TPresetStore* Presets() override { return &fPresets; }
    std::uint16_t WebRemotePort() const override { return 0; }
    TAutoPresets* AutoPresets() override { return &fRules; }

private:
    TPresetStore& fPresets;
    TAutoPresets& fRules;
};

// Hands over the name it points at, a copy per poll as the Win32 source makes one.
class TFakeForeground : public IForegroundSource {
public:
    std::optional<std::string> ProgramInFront() override { return *front; }
    const std::optional<std::string>* front = nullptr;
};

// The Linux host's view, keeping the tray tip's preset name: the one thing checked here.
class TQuietView : public THeadlessView {
public:
    explicit TQuietView(std::ostream& out) : THeadlessView([] {}, out) {}
    void SetActivePreset(const UString& name) override { activePreset = name; }
    UString activePreset;
};

// 100 presets, 50 rules switched on with an otherwise-preset, and a main window that reaches
// them through its servers.
struct TRig {
    explicit TRig(bool withSource)
        : presets(dir.Path() / "presets.json"),
          rules(dir.Path() / kRulesFileName, presets,
                [this](const std::string& preset, std::function<void(bool)> done) {
                    lastApplied = preset;
                    ++applied;
                    done(true);
                }),
          servers(presets, rules),
          card(),
          door([] {}),
          eq(TCardServices{card, card, sleeper, pump, door, [](std::uint32_t) {}}),
          frm(TPlatformServices{runTime, eq, view, door, &servers, withSource ? &source : nullptr}) {
        for (std::size_t n = 1; n <= kMaxPresets; ++n) {
            if (presets.Save({PresetName(n), Curve(n)}) != TPresetStore::TResult::Done) {
                throw std::runtime_error("could not save " + PresetName(n));
            }
        }
        TPresetRules list;
        for (std::size_t n = 1; n <= kMaxPresetRules; ++n) {
            list.rules.push_back({RuleProgram(n), PresetName(kMaxPresets - kMaxPresetRules + n), true});
        }
        list.otherwise = {"", PresetName(kMaxPresets - 1), true};
        if (presets.List().size() != kMaxPresets || rules.Replace(list, true) != TAutoPresets::TResult::Done) {
            throw std::runtime_error("could not set up 100 presets and 50 rules");
        }
    }

    // The presets and rules files are written by the classes measured: a folder of our own.
    testing::TTempFolder dir;
    TPresetStore presets;
    TAutoPresets rules;
    std::string lastApplied;
    std::size_t applied = 0;
    TFakeServers servers;
    TPosixRunTime runTime;  // untouched: the window is never started
    TSimCard card;
    TSimSleeper sleeper{TSimSleeper::TMode::Virtual};
    TSimMessagePump pump;
    std::ostringstream viewOut;  // the view's lines: nothing is shown while measuring
    TQuietView view{viewOut};
    TEqDoor door;
    TCardEqualizer eq;
    TFakeForeground source;
    TfrmMain frm;  // last: stops its servers and leaves the door before they go
};

// The two programs in turn; each poll must apply its preset or the figure is not the one wanted.
template <class Poll>
void Changed(benchmark::State& state, TRig& rig, Poll poll) {
    const std::optional<std::string> fronts[2] = {kLastRuleFront, kNoRuleFront};
    const std::string wanted[2] = {PresetName(kMaxPresets), PresetName(kMaxPresets - 1)};
    std::size_t i = 0;
    for (auto _ : state) {
        const std::size_t before = rig.applied;
        poll(fronts[i]);
        if (rig.applied != before + 1 || rig.lastApplied != wanted[i]) {
            state.SkipWithError("a change of program did not apply its preset");
            break;
        }
        i ^= 1;
    }
}

// One poll first, as the tick before would have made it; the next must decide nothing.
template <class Poll>
void Unchanged(benchmark::State& state, TRig& rig, Poll poll) {
    const std::optional<std::string> front = kLastRuleFront;
    poll(front);
    const std::size_t before = rig.applied;
    if (before != 1) state.SkipWithError("the first poll did not apply the rule's preset");
    for (auto _ : state) poll(front);
    if (rig.applied != before) state.SkipWithError("the same program applied its preset again");
}

void BM_RulesPoll_Unchanged(benchmark::State& state) {
    TRig rig(false);
    Unchanged(state, rig, [&](const std::optional<std::string>& front) { rig.rules.Poll(front); });
}

void BM_RulesPoll_Changed(benchmark::State& state) {
    TRig rig(false);
    Changed(state, rig, [&](const std::optional<std::string>& front) { rig.rules.Poll(front); });
}

void BM_ActivePresetLookup(benchmark::State& state) {
    TRig rig(false);
    for (auto _ : state) rig.frm.ForegroundTick();
    if (rig.view.activePreset != FromUtf8(PresetName(kMaxPresets))) state.SkipWithError("wrong active preset");
}

void BM_Tick_Unchanged(benchmark::State& state) {
    TRig rig(true);
    Unchanged(state, rig, [&](const std::optional<std::string>& front) {
        rig.source.front = &front;
        rig.frm.ForegroundTick();
    });
    if (rig.view.activePreset != FromUtf8(PresetName(kMaxPresets))) state.SkipWithError("wrong active preset");
}

void BM_Tick_Changed(benchmark::State& state) {
    TRig rig(true);
    Changed(state, rig, [&](const std::optional<std::string>& front) {
        rig.source.front = &front;
        rig.frm.ForegroundTick();
    });
    if (rig.view.activePreset != FromUtf8(PresetName(kMaxPresets))) state.SkipWithError("wrong active preset");
}

BENCHMARK(BM_RulesPoll_Unchanged)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_RulesPoll_Changed)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_ActivePresetLookup)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_Tick_Unchanged)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_Tick_Changed)->Unit(benchmark::kNanosecond);

}  // namespace
}  // namespace orv

BENCHMARK_MAIN();
