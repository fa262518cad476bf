// The headphone correction as a stage of its own: kept per output beside the presets, applied
// through the door in front of the taste (the ten bands), on and off, and what the filter
// equalizer hands its filter (every filter in its slot, the preamps added).
#include "app/Biquads.h"
#include "app/Corrections.h"
#include "app/EqDoor.h"
#include "app/FilterEqualizer.h"
#include "app/EqCorrection.h"
#include "tests/support/EqCorrectionSamples.h"
#include "tests/support/FakeEqFilter.h"
#include "tests/support/TestRunTime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>

namespace orv {
namespace {

using testing::TFakeEqFilter;

constexpr const char* kCans = "Preamp: -4.5 dB\nFilter 1: ON LSC Fc 105 Hz Gain 5.0 dB Q 0.71\n"
                              "Filter 2: ON PK Fc 2000 Hz Gain -3.0 dB Q 2.0\nFilter 3: ON HSC 6 dB Fc 9000 Hz Gain -2 dB\n";

TPlaybackOutput Output(std::string description, std::string route = {}) {
    return {.name = "alsa." + description, .description = description, .route = route, .routeName = {}};
}

// `boost`: [Setup] CorrectionBoost=1, where the file's preamp plays as written, added to the
// taste's (what these tests check preamps against); HeadroomTest runs without it.
class CorrectionsTest : public ::testing::Test {
protected:
    explicit CorrectionsTest(bool boost = true) : fRunTime(fFolder.Path()) {
        fFilter.preamp = true;
        fFilter.slots = {.peaking = 24, .lowShelves = 2, .highShelves = 2, .shelfQ = true, .graphic = false};
        fEqualizer = std::make_unique<TFilterEqualizer>(
            fFilter, fRunTime, fDoor.Feed(), TFilterEqualizerSettings{.dbPerLevel = 2, .correctionBoost = boost}, nullptr);
        EXPECT_FALSE(fEqualizer->Start());
        fDoor.Attach(fEqualizer.get());
    }
    ~CorrectionsTest() override { fDoor.Attach(nullptr); }

    std::filesystem::path File() const { return fFolder.Path() / kCorrectionsFileName; }
    TCorrections& Make(bool perOutput = true) {
        fCorrections = std::make_unique<TCorrections>(File(), fDoor);
        fCorrections->Start(fEqualizer->Capabilities().correction, perOutput);
        fDoor.RunPending();
        return *fCorrections;
    }
    // Runs `call` with a done that keeps the answer, then the door's queue (the main thread's).
    template <class F>
    TCorrections::TAnswer Run(F call) {
        std::optional<TCorrections::TAnswer> got;
        call([&got](const TCorrections::TAnswer& answer) { got = answer; });
        fDoor.RunPending();
        fDoor.RunPending();  // a second command after the first (an undone apply)
        EXPECT_TRUE(got.has_value());
        return got.value_or(TCorrections::TAnswer{.result = TCorrections::TResult::Closed});
    }
    std::size_t LastStages() { return fFilter.correctionSets.empty() ? 99 : fFilter.correctionSets.back().stages.size(); }

    testing::TTempFolder fFolder;
    testing::TTestRunTime fRunTime;
    TEqDoor fDoor{[] {}};
    TFakeEqFilter fFilter;
    std::unique_ptr<TFilterEqualizer> fEqualizer;
    std::unique_ptr<TCorrections> fCorrections;
};

TEST_F(CorrectionsTest, EachOutputPlaysItsOwnAndTheFileKeepsThem) {
    auto& corrections = Make();
    EXPECT_EQ(fEqualizer->Capabilities().correction, TCorrectionMode::Exact);
    corrections.OutputChanged(Output("Speakers"));
    fDoor.RunPending();
    auto answer = Run([&](auto done) { corrections.Apply(kCans, "Cans", "Headphones", done); });
    ASSERT_EQ(answer.result, TCorrections::TResult::Done) << answer.error;
    EXPECT_TRUE(fFilter.correctionSets.empty());  // kept for the headphones: the speakers play as they were
    EXPECT_FALSE(corrections.View().active);

    corrections.OutputChanged(Output("Built-in Audio", "Headphones"));  // the card's port, as rules name it
    fDoor.RunPending();
    const auto view = corrections.View();
    ASSERT_TRUE(view.active);
    EXPECT_EQ(view.output, "Headphones");
    EXPECT_EQ(view.active->name, "Cans");
    ASSERT_EQ(LastStages(), 3u);
    const auto& stages = fFilter.correctionSets.back().stages;
    EXPECT_EQ(stages[0].kind, IEqFilter::TStage::TKind::LowShelf);
    EXPECT_DOUBLE_EQ(stages[1].q, 2.0);
    // A slope of 6 dB per octave is RBJ's S 0.5, as a Q at the shelf's gain.
    EXPECT_NEAR(stages[2].q, ShelfQOf({.kind = TCorrectionFilterKind::HighShelf, .hz = 9000, .gainDb = -2, .slope = 0.5}),
                1e-12);
    EXPECT_FLOAT_EQ(fFilter.correctionSets.back().preampDb, -4.5f);

    // The taste on top: a band's set carries the correction's preamp with the taste's own.
    fEqualizer->SetLevelsAndPreamp(TLevels{0, 0, 0, 0, 0, 3}, 1u << 5, -1.0);
    EXPECT_FLOAT_EQ(fFilter.PreampDb(), -5.5f);
    EXPECT_DOUBLE_EQ(fEqualizer->Preamp(), -1.0);  // the taste's preamp, as presets keep it

    corrections.OutputChanged(Output("Speakers"));
    fDoor.RunPending();
    EXPECT_EQ(LastStages(), 0u);
    EXPECT_FLOAT_EQ(fFilter.PreampDb(), -1.0f);

    // Another start reads them back from the file.
    TCorrections again(File(), fDoor);
    again.Start(TCorrectionMode::Exact, true);
    again.OutputChanged(Output("Built-in Audio", "Headphones"));
    fDoor.RunPending();
    ASSERT_TRUE(again.View().active);
    EXPECT_TRUE(*again.View().active == *view.active);
}

TEST_F(CorrectionsTest, ADamagedFileIsRefusedByItsLineAndChangesNothing) {
    auto& corrections = Make(false);
    ASSERT_EQ(Run([&](auto done) { corrections.Apply(kCans, "Cans", std::nullopt, done); }).result,
              TCorrections::TResult::Done);
    const std::size_t sets = fFilter.correctionSets.size();
    std::ifstream in(File());
    const std::string before((std::istreambuf_iterator<char>(in)), {});
    const auto answer = Run([&](auto done) {
        corrections.Apply("Preamp: -3 dB\nFilter 1: ON PK Fc 1000 Hz Gain loud dB Q 1\n", "Broken", std::nullopt, done);
    });
    EXPECT_EQ(answer.result, TCorrections::TResult::BadFile);
    EXPECT_EQ(answer.line, 2);
    EXPECT_NE(answer.error.find("line 2: "), std::string::npos) << answer.error;
    EXPECT_EQ(fFilter.correctionSets.size(), sets);
    std::ifstream after(File());
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(after)), {}), before);
    EXPECT_EQ(corrections.View().active->name, "Cans");
}

TEST_F(CorrectionsTest, OffBypassesTheCorrectionAndKeepsTheTaste) {
    auto& corrections = Make(false);
    fEqualizer->SetLevelsAndPreamp(TLevels{2, 0, 0, 0, 0, 0, 0, 0, 0, -1}, kAllBands, -2.0);
    Run([&](auto done) { corrections.Apply(kCans, "Cans", std::nullopt, done); });
    EXPECT_FLOAT_EQ(fFilter.PreampDb(), -6.5f);
    ASSERT_EQ(Run([&](auto done) { corrections.SetOn(false, done); }).result, TCorrections::TResult::Done);
    EXPECT_EQ(LastStages(), 0u);
    EXPECT_FLOAT_EQ(fFilter.PreampDb(), -2.0f);
    EXPECT_FALSE(corrections.View().on);
    EXPECT_EQ(fEqualizer->Level(0), 2);
    EXPECT_EQ(fEqualizer->Level(9), -1);
    ASSERT_EQ(Run([&](auto done) { corrections.SetOn(true, done); }).result, TCorrections::TResult::Done);
    EXPECT_EQ(LastStages(), 3u);
    ASSERT_EQ(Run([&](auto done) { corrections.Clear(std::nullopt, done); }).result, TCorrections::TResult::Done);
    EXPECT_EQ(LastStages(), 0u);
    EXPECT_FALSE(corrections.View().active);
}

TEST_F(CorrectionsTest, OneTheEqualizerCannotRunIsNotKept) {
    auto& corrections = Make(false);
    Run([&](auto done) { corrections.Apply(kCans, "Cans", std::nullopt, done); });
    const auto answer = Run([&](auto done) {
        corrections.Apply("Filter: ON LSC Fc 50 Hz Gain 1 dB Q 0.7\nFilter: ON LSC Fc 90 Hz Gain 1 dB Q 0.7\n"
                          "Filter: ON LSC Fc 200 Hz Gain 1 dB Q 0.7\n",
                          "Three shelves", std::nullopt, done);
    });
    EXPECT_EQ(answer.result, TCorrections::TResult::NotHere);
    EXPECT_NE(answer.error.find("3 low"), std::string::npos) << answer.error;
    ASSERT_TRUE(corrections.View().active);
    EXPECT_EQ(corrections.View().active->name, "Cans");  // the one before plays on
    EXPECT_EQ(LastStages(), 3u);
    TCorrections again(File(), fDoor);
    again.Start(TCorrectionMode::Exact, false);
    fDoor.RunPending();
    EXPECT_EQ(again.View().active->name, "Cans");
}

TEST_F(CorrectionsTest, ShelvesOfAFixedQAreShownWithTheirError) {
    fFilter.slots.shelfQ = false;
    auto& corrections = Make(false);
    Run([&](auto done) { corrections.Apply("Filter: ON LSC Fc 200 Hz Gain 6 dB Q 0.7071\n", "Near", std::nullopt, done); });
    EXPECT_TRUE(corrections.View().applied.exact);
    Run([&](auto done) { corrections.Apply("Filter: ON LSC Fc 200 Hz Gain 6 dB Q 2\n", "Steep", std::nullopt, done); });
    const auto applied = corrections.View().applied;
    EXPECT_FALSE(applied.exact);
    EXPECT_GT(applied.errorDb, 0.5);
}

TEST_F(CorrectionsTest, AnUnreadableFileIsNeverOverwritten) {
    {
        std::ofstream out(File());
        out << "{ not json";
    }
    auto& corrections = Make(false);
    const auto answer = Run([&](auto done) { corrections.Apply(kCans, "Cans", std::nullopt, done); });
    EXPECT_EQ(answer.result, TCorrections::TResult::WriteFailed);
    std::ifstream in(File());
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "{ not json");
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

// Where the equalizer runs no GraphicEQ line (PipeWire), its points become 32 peaking filters:
// on every GraphicEQ sample within 0.2 dB RMS of the points, 20 Hz to 16 kHz; the equalizer
// hands them to the filter as stages and says it is not exact, with the error.
// Without a boost allowed, the preamp in front is exactly what keeps correction plus taste at
// or below 0 dB: minus the peak of their sum, found here on a grid of its own (ten times
// denser than the equalizer's), and never a cut the sum does not need.
class HeadroomTest : public CorrectionsTest {
protected:
    HeadroomTest() : CorrectionsTest(false) {}
    // The sum's peak, 20 Hz to 20 kHz: the file's filters (its preamp left out) and the bands.
    static double PeakDb(const char* file, const TLevels& levels) {
        TCorrection correction = *ParseCorrection(file).correction;
        correction.preampDb = 0;
        double peak = -1e9;
        for (int i = 0; i <= 12000; ++i) {
            const double hz = 20 * std::pow(1000.0, i / 12000.0);
            peak = std::max(peak, CorrectionResponseDb(correction, hz) + EqualizerResponseDb(levels, 2, hz));
        }
        return peak;
    }
};

TEST_F(HeadroomTest, ThePreampIsMinusThePeakOfCorrectionPlusTasteAndFollowsTheTaste) {
    auto& corrections = Make(false);
    corrections.playedPreamp = [this] { return fEqualizer->PlayedPreamp(); };
    Run([&](auto done) { corrections.Apply(kCans, "Cans", std::nullopt, done); });
    // The file's −4.5 dB leaves its +5 dB shelf above 0 dB: the headroom cuts by the peak.
    const double flatPeak = PeakDb(kCans, TLevels{});
    ASSERT_GT(flatPeak, 4.6);
    EXPECT_NEAR(fFilter.correctionSets.back().preampDb, -flatPeak, 0.005);
    EXPECT_NEAR(corrections.View().applied.preampDb, -flatPeak, 0.005);
    EXPECT_DOUBLE_EQ(fEqualizer->Preamp(), 0.0);  // the taste's stays the taste's

    // A band raised where the shelf boosts: the preamp comes down with it, in the band's set.
    const TLevels raised{0, 0, 3};
    fEqualizer->SetLevels(raised, 1u << 2);
    const double raisedPeak = PeakDb(kCans, raised);
    ASSERT_GT(raisedPeak, flatPeak + 2);
    EXPECT_NEAR(fFilter.PreampDb(), -raisedPeak, 0.005);
    EXPECT_NEAR(corrections.View().applied.preampDb, -raisedPeak, 0.005);
    // Lowered again, it goes back up: never a cut more than the sum needs.
    fEqualizer->SetLevels(TLevels{}, 1u << 2);
    EXPECT_NEAR(fFilter.PreampDb(), -flatPeak, 0.005);

    // The taste's own preamp counts in the sum: a deeper cut than needed is the user's.
    fEqualizer->SetLevelsAndPreamp(TLevels{}, 0, -9.0);
    EXPECT_FLOAT_EQ(fFilter.PreampDb(), -9.0f);
    fEqualizer->SetLevelsAndPreamp(TLevels{}, 0, -2.0);
    EXPECT_NEAR(fFilter.PreampDb(), -flatPeak, 0.005);

    // Off, the taste plays alone with its own preamp, as before there were corrections.
    Run([&](auto done) { corrections.SetOn(false, done); });
    EXPECT_FLOAT_EQ(fFilter.PreampDb(), -2.0f);
}

TEST_F(HeadroomTest, ACorrectionThatOnlyCutsPlaysAtZeroDecibelsAndABoostOfTheTasteIsMet) {
    auto& corrections = Make(false);
    // Its file lowers the level by 3 dB for nothing: every filter cuts.
    constexpr const char* kCuts = "Preamp: -3 dB\nFilter 1: ON PK Fc 1000 Hz Gain -4 dB Q 1.41\n";
    Run([&](auto done) { corrections.Apply(kCuts, "Cuts", std::nullopt, done); });
    EXPECT_FLOAT_EQ(fFilter.correctionSets.back().preampDb, 0.0f);
    // +6 dB at 1 kHz: the −4 dB cut there leaves +2 dB for the headroom to meet.
    const TLevels taste{0, 0, 0, 0, 0, 3};
    fEqualizer->SetLevels(taste, 1u << 5);
    const double peak = PeakDb(kCuts, taste);
    ASSERT_GT(peak, 0.1);
    ASSERT_LT(peak, 4.0);
    EXPECT_NEAR(fFilter.PreampDb(), -peak, 0.005);
}

TEST(GraphicFit, PointsBecomePeakingFiltersWithinATenthOrTwo) {
    for (const auto& sample : testing::kCorrectionSamples) {
        const auto parsed = ParseCorrection(sample.text);
        ASSERT_TRUE(parsed.correction) << sample.name;
        if (parsed.correction->graphic.empty()) continue;
        const TGraphicFit fit = FitGraphic(parsed.correction->graphic, 32);
        ASSERT_EQ(fit.filters.size(), 32u);
        EXPECT_LT(fit.rmsDb, 0.2) << sample.name;
        std::printf("%s: %.3f dB RMS, %.3f dB at most\n", std::string(sample.name).c_str(), fit.rmsDb, fit.maxDb);
    }
    testing::TTempFolder folder;
    testing::TTestRunTime runTime(folder.Path());
    TEqDoor door{[] {}};
    TFakeEqFilter filter;
    filter.slots = {.peaking = 32, .lowShelves = 2, .highShelves = 2, .shelfQ = false, .graphic = false};
    TFilterEqualizer eq(filter, runTime, door.Feed(), TFilterEqualizerSettings{}, nullptr);
    const TCorrection graphic = ParseCorrection(testing::kCorrectionSamples[8].text).correction.value();
    ASSERT_FALSE(graphic.graphic.empty());
    const TCorrectionApplied applied = eq.SetCorrection(&graphic);
    EXPECT_TRUE(applied.applied);
    EXPECT_FALSE(applied.exact);
    EXPECT_LT(applied.rmsDb, 0.2);
    ASSERT_EQ(filter.correctionSets.size(), 1u);
    EXPECT_EQ(filter.correctionSets[0].stages.size(), 32u);
}

}  // namespace
}  // namespace orv

#include "app/CardEqualizer.h"
#include "platform/sim/SimCard.h"
#include "platform/sim/SimCardConfig.h"
#include "platform/sim/SimSleeper.h"

namespace orv {
namespace {

// The card fits the correction into its ten bands and plays it summed with the taste, limited
// to the range; the levels everyone reads (the line protocol's, the feed's) stay the taste's.
TEST(CardCorrection, FittedSummedWithTheTasteAndLimited) {
    TSimCard card(ParseSimCardConfig("model=D2X"));
    TSimSleeper sleeper(TSimSleeper::TMode::Virtual);
    TSimMessagePump pump;
    TEqDoor door([] {});
    TCardEqualizer eq(TCardServices{card, card, sleeper, pump, door, [](std::uint32_t) {}});
    ASSERT_FALSE(eq.Start());
    EXPECT_EQ(eq.Capabilities().correction, TCorrectionMode::Fitted);
    eq.SetLevels(TLevels{0, 0, 0, 0, 0, 5, 0, 0, 0, -1}, kAllBands);

    // A cut the ten bands make exactly at 2 dB a level: -2 levels at 1 kHz, -3 at 30 Hz.
    const TCorrection correction =
        ParseCorrection("Filter: ON PK Fc 1000 Hz Gain -4 dB Q 1.41\nFilter: ON PK Fc 30 Hz Gain -6 dB Q 1.41\n")
            .correction.value();
    const TCorrectionApplied applied = eq.SetCorrection(&correction);
    EXPECT_TRUE(applied.applied);
    EXPECT_FALSE(applied.exact);
    EXPECT_LT(applied.rmsDb, 0.01);
    // Played: taste + fit (gain = level x 4 in the driver's units), the taste as it was.
    EXPECT_EQ(card.BandGain(5), 3 * 4);
    EXPECT_EQ(card.BandGain(0), -3 * 4);
    EXPECT_EQ(eq.Level(5), 5);
    EXPECT_EQ(eq.Level(0), 0);
    TLevels read{};
    ASSERT_TRUE(eq.ReadLevels(read));
    EXPECT_EQ(read, (TLevels{0, 0, 0, 0, 0, 5, 0, 0, 0, -1}));

    // The taste past what the card can play with the correction: limited, the taste kept.
    eq.SetLevels(TLevels{0, 0, 0, 0, 0, -5}, 1u << 5);
    EXPECT_EQ(card.BandGain(5), -5 * 4);
    eq.Refresh();
    EXPECT_EQ(eq.Level(5), -5);
    // An outside change on the card: the taste is the card's level less the correction.
    card.SetBandGain(5, 1 * 4);
    eq.Refresh();
    EXPECT_EQ(eq.Level(5), 3);
    // Reset: the taste to 0, the card to the correction's levels; none: the taste alone.
    eq.Reset();
    EXPECT_EQ(card.BandGain(5), -2 * 4);
    EXPECT_EQ(card.BandGain(0), -3 * 4);
    EXPECT_EQ(eq.Level(5), 0);
    eq.SetLevels(TLevels{0, 0, 0, 0, 0, 2}, 1u << 5);
    eq.SetCorrection(nullptr);
    EXPECT_EQ(card.BandGain(5), 2 * 4);
    EXPECT_EQ(card.BandGain(0), 0);
}

}  // namespace
}  // namespace orv
