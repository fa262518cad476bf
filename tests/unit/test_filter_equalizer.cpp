// The equalizer over a sound server's filter: levels to decibels and back, the kept curve,
// and what reaches the filter (one parameter set per drive).
#include "app/EqCommand.h"
#include "app/EqDoor.h"
#include "app/FilterEqualizer.h"
#include "app/Presets.h"
#include "tests/support/FakeEqFilter.h"
#include "tests/support/TestRunTime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace orv {
namespace {

using testing::TFakeEqFilter;

TEST(FilterEqualizerLevels, GainToNearestLevelHalvesTowardZero) {
    struct Case {
        float db;
        double dbPerLevel;
        int level;
    };
    const Case cases[] = {
        {0.0f, 2, 0},   {6.0f, 2, 3},    {-6.0f, 2, -3}, {5.0f, 2, 2},   {-5.0f, 2, -2},  {5.01f, 2, 3},
        {4.99f, 2, 2},  {1.0f, 2, 0},    {-1.0f, 2, 0},  {3.0f, 2, 1},   {99.0f, 2, 5},   {-99.0f, 2, -5},
        {0.75f, 0.5, 1}, {0.76f, 0.5, 2}, {6.0f, 4, 1},  {1e30f, 0.5, 5}, {NAN, 2, 0},    {-INFINITY, 2, 0},
        {3.0f, 1.5, 2}, {2.25f, 1.5, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LevelOfGain(c.db, c.dbPerLevel), c.level) << c.db << " dB at " << c.dbPerLevel;
    }
}

TEST(FilterEqualizerLevels, DbPerLevelSettingIsLimitedAndWarned) {
    struct Case {
        const char16_t* text;
        double used;
        bool warns;
    };
    const Case cases[] = {{u"", 2, false},    {u"2", 2, false},     {u"0.5", 0.5, false}, {u"4", 4, false},
                          {u"1.5", 1.5, false}, {u"0.1", 0.5, true}, {u"9", 4, true},     {u"-3", 0.5, true},
                          {u"abc", 2, true},  {u"2dB", 2, true},    {u"nan", 2, true},    {u"inf", 2, true}};
    for (const auto& c : cases) {
        const auto setting = ReadDbPerLevel(c.text);
        EXPECT_EQ(setting.dbPerLevel, c.used) << ToUtf8(c.text);
        EXPECT_EQ(!setting.warning.empty(), c.warns) << ToUtf8(c.text) << ": " << setting.warning;
    }
}

class FilterEqualizerTest : public ::testing::Test {
protected:
    FilterEqualizerTest() : fRunTime(fFolder.Path()) {}

    TFilterEqualizer& Make(double dbPerLevel = 2) {
        fEqualizer = std::make_unique<TFilterEqualizer>(
            fFilter, fRunTime, fDoor.Feed(),
            TFilterEqualizerSettings{.dbPerLevel = dbPerLevel, .curvePath = CurvePath(), .model = "PipeWire: test"},
            [this](const std::string& text) { fMessages.push_back(text); });
        return *fEqualizer;
    }
    UString CurvePath() { return FromUtf8((fFolder.Path() / "curve.ini").string()); }
    std::string CurveFile() {
        std::ifstream in(fFolder.Path() / "curve.ini");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    testing::TTempFolder fFolder;
    testing::TTestRunTime fRunTime;
    TEqDoor fDoor{[] {}};
    TFakeEqFilter fFilter;
    std::vector<std::string> fMessages;
    std::unique_ptr<TFilterEqualizer> fEqualizer;
};

TEST_F(FilterEqualizerTest, EachDriveIsOneSetOfItsBandsInDecibels) {
    auto& eq = Make(1.5);
    ASSERT_FALSE(eq.Start());
    eq.SetLevel(5, 3);
    eq.SetLevel(5, 3);    // unchanged: nothing sent
    eq.SetLevel(0, -99);  // limited to the range
    eq.Step(9, +1);
    eq.Step(0, -1);  // at the bottom already
    const auto sets = fFilter.Sets();
    ASSERT_EQ(sets.size(), 3u);
    EXPECT_EQ(sets[0].mask, 1u << 5);
    EXPECT_FLOAT_EQ(sets[0].gains[5], 4.5f);
    EXPECT_EQ(sets[1].mask, 1u << 0);
    EXPECT_FLOAT_EQ(sets[1].gains[0], -7.5f);
    EXPECT_EQ(sets[2].mask, 1u << 9);
    EXPECT_FLOAT_EQ(sets[2].gains[9], 1.5f);
    EXPECT_EQ(eq.Level(5), 3);
    EXPECT_EQ(eq.Level(0), -5);
    // Reset: every band to 0 in one set.
    eq.Reset();
    ASSERT_EQ(fFilter.Sets().size(), 4u);
    EXPECT_EQ(fFilter.Sets().back().mask, (1u << 10) - 1);
    EXPECT_EQ(fFilter.Gains(), IEqFilter::TGains{});
    EXPECT_EQ(eq.Model(), u"PipeWire: test");
}

TEST_F(FilterEqualizerTest, CurveIsKeptOnEveryChangeAndPutBackAtStart) {
    {
        auto& eq = Make();
        ASSERT_FALSE(eq.Start());
        eq.SetLevel(1, -2);
        fFilter.away = true;  // the server away: the level and the curve still change
        eq.SetLevel(5, 4);
        eq.Flush();
        EXPECT_NE(CurveFile().find("Levels=0,-2,0,0,0,4,0,0,0,0"), std::string::npos) << CurveFile();
        fFilter.OutsideSet(9, -6.5f);  // another program: -3.25 levels
        eq.Flush();
        EXPECT_NE(CurveFile().find("Levels=0,-2,0,0,0,4,0,0,0,-3"), std::string::npos) << CurveFile();
    }
    auto& eq = Make();
    ASSERT_FALSE(eq.Start());
    EXPECT_EQ(fFilter.StartGains(), (IEqFilter::TGains{0, -4, 0, 0, 0, 8, 0, 0, 0, -6}));
    TLevels levels{};
    ASSERT_TRUE(eq.ReadLevels(levels));
    EXPECT_EQ(levels, (TLevels{0, -2, 0, 0, 0, 4, 0, 0, 0, -3}));
}

// A preset, whichever source applies it, is one parameter set of the bands that change, and
// the curve written behind it is the last one, on disk once the equalizer has stopped.
TEST_F(FilterEqualizerTest, PresetIsOneSetAndStopKeepsTheLastCurve) {
    auto& eq = Make();
    ASSERT_FALSE(eq.Start());
    fDoor.Attach(&eq);
    TPresetStore presets(fFolder.Path() / "presets.json");
    ASSERT_EQ(presets.Save({"Loud", {5, 4, 3, 0, 0, 0, 0, 3, 4, 5}}), TPresetStore::TResult::Done);
    TCommandAnswer answer;
    RunCommand(fDoor, &presets, TEqCommand::ApplyPreset("Loud"), [&](TCommandAnswer&& a) { answer = std::move(a); });
    fDoor.RunPending();
    ASSERT_TRUE(answer.Done()) << answer.error;
    EXPECT_EQ(answer.levels, (TLevels{5, 4, 3, 0, 0, 0, 0, 3, 4, 5}));
    ASSERT_EQ(fFilter.Sets().size(), 1u);
    EXPECT_EQ(fFilter.Sets()[0].mask, 0b1110000111u);
    EXPECT_EQ(fFilter.Gains(), (IEqFilter::TGains{10, 8, 6, 0, 0, 0, 0, 6, 8, 10}));

    for (int level = -5; level <= 5; ++level) eq.SetLevel(0, level);
    eq.Stop();
    EXPECT_NE(CurveFile().find("Levels=5,4,3,0,0,0,0,3,4,5"), std::string::npos) << CurveFile();
    fDoor.Attach(nullptr);
}

TEST_F(FilterEqualizerTest, DamagedCurveStartsFlatAndSaysSo) {
    for (const char* text : {"1,2,3", "1,2,3,4,5,6,7,8,9,x", "a"}) {
        std::ofstream(fFolder.Path() / "curve.ini") << "[Curve]\nLevels=" << text << "\n";
        fMessages.clear();
        auto& eq = Make();
        ASSERT_FALSE(eq.Start());
        EXPECT_EQ(fFilter.StartGains(), IEqFilter::TGains{}) << text;
        ASSERT_EQ(fMessages.size(), 1u) << text;
        EXPECT_NE(fMessages[0].find("starts flat"), std::string::npos);
    }
    // Out-of-range levels are limited rather than refused.
    std::ofstream(fFolder.Path() / "curve.ini") << "[Curve]\nLevels=9,-9,0,0,0,0,0,0,0,1\n";
    auto& eq = Make();
    ASSERT_FALSE(eq.Start());
    EXPECT_EQ(fFilter.StartGains(), (IEqFilter::TGains{10, -10, 0, 0, 0, 0, 0, 0, 0, 2}));
}

// A preset with a preamp is one parameter set of its bands and its preamp; one saved without
// a preamp applies at 0 dB; a set of bands alone leaves the preamp out of the set.
TEST_F(FilterEqualizerTest, PreampGoesWithTheBandsInOneSet) {
    fFilter.preamp = true;
    auto& eq = Make();
    ASSERT_FALSE(eq.Start());
    EXPECT_TRUE(eq.Capabilities().preamp);
    EXPECT_TRUE(fFilter.Sets().empty());  // a curve file of none: nothing to put back
    fDoor.Attach(&eq);
    TPresetStore presets(fFolder.Path() / "presets.json");
    ASSERT_EQ(presets.Save({.name = "Cans", .levels = {2, 1, 0, 0, 0, 0, -1, 0, 0, 0}, .preamp = -6.2}),
              TPresetStore::TResult::Done);
    ASSERT_EQ(presets.Save({.name = "Old", .levels = {2, 1, 0, 0, 0, 0, 0, 0, 0, 3}}), TPresetStore::TResult::Done);
    const auto run = [&](const TEqCommand& command) {
        TCommandAnswer answer;
        RunCommand(fDoor, &presets, command, [&](TCommandAnswer&& a) { answer = std::move(a); });
        fDoor.RunPending();
        EXPECT_TRUE(answer.Done()) << answer.error;
        return answer;
    };

    TCommandAnswer answer = run(TEqCommand::ApplyPreset("Cans"));
    EXPECT_EQ(answer.preamp, -6.2);
    ASSERT_EQ(fFilter.Sets().size(), 1u);
    EXPECT_EQ(fFilter.Sets()[0].mask, 0b1000011u);
    EXPECT_EQ(fFilter.Sets()[0].preamp, -6.2f);
    EXPECT_EQ(fFilter.Gains(), (IEqFilter::TGains{4, 2, 0, 0, 0, 0, -2, 0, 0, 0}));

    answer = run(TEqCommand::ApplyPreset("Old"));  // no preamp in it: 0 dB
    EXPECT_EQ(answer.preamp, 0.0);
    ASSERT_EQ(fFilter.Sets().size(), 2u);
    EXPECT_EQ(fFilter.Sets()[1].mask, (1u << 6) | (1u << 9));
    EXPECT_EQ(fFilter.Sets()[1].preamp, 0.0f);

    // The preamp alone (limited to its range and step); the same again sends nothing.
    run(TEqCommand::SetBands({}, -99.0));
    run(TEqCommand::SetBands({}, -30.04));
    ASSERT_EQ(fFilter.Sets().size(), 3u);
    EXPECT_EQ(fFilter.Sets()[2].mask, 0u);
    EXPECT_EQ(fFilter.Sets()[2].preamp, -30.0f);
    // Bands alone leave the preamp as it is, out of the set.
    eq.SetLevel(5, 2);
    ASSERT_EQ(fFilter.Sets().size(), 4u);
    EXPECT_EQ(fFilter.Sets()[3].preamp, std::nullopt);
    EXPECT_EQ(eq.Preamp(), -30.0);
    // Reset: flat, the preamp too, in one set.
    eq.Reset();
    ASSERT_EQ(fFilter.Sets().size(), 5u);
    EXPECT_EQ(fFilter.Sets()[4].mask, (1u << 10) - 1);
    EXPECT_EQ(fFilter.Sets()[4].preamp, 0.0f);
    fDoor.Attach(nullptr);
}

TEST_F(FilterEqualizerTest, PreampIsKeptWithTheCurveAndOldCurvesLoadAsBefore) {
    fFilter.preamp = true;
    {
        auto& eq = Make();
        ASSERT_FALSE(eq.Start());
        eq.SetLevelsAndPreamp({3, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1u, -4.5);
        eq.Stop();
        EXPECT_NE(CurveFile().find("Levels=3,0,0,0,0,0,0,0,0,0"), std::string::npos) << CurveFile();
        EXPECT_NE(CurveFile().find("Preamp=-4.5"), std::string::npos) << CurveFile();
    }
    TFakeEqFilter restarted;
    restarted.preamp = true;
    {
        TFilterEqualizer eq(restarted, fRunTime, fDoor.Feed(), {.curvePath = CurvePath()}, nullptr);
        ASSERT_FALSE(eq.Start());
        EXPECT_EQ(restarted.StartGains(), (IEqFilter::TGains{6, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
        EXPECT_EQ(restarted.PreampDb(), -4.5f);
        EXPECT_EQ(eq.Preamp(), -4.5);
    }

    // Files from before preamps, or with one that is no number: the levels as they were, 0 dB.
    for (const char* preampLine : {"", "Preamp=loud\n"}) {
        std::ofstream(fFolder.Path() / "curve.ini") << "[Curve]\nLevels=1,2,3,4,5,0,0,0,0,0\n" << preampLine;
        fMessages.clear();
        TFakeEqFilter filter;
        filter.preamp = true;
        TFilterEqualizer eq(filter, fRunTime, fDoor.Feed(), {.curvePath = CurvePath()},
                            [this](const std::string& text) { fMessages.push_back(text); });
        ASSERT_FALSE(eq.Start());
        EXPECT_EQ(filter.StartGains(), (IEqFilter::TGains{2, 4, 6, 8, 10, 0, 0, 0, 0, 0})) << preampLine;
        EXPECT_EQ(eq.Preamp(), 0.0) << preampLine;
        EXPECT_TRUE(filter.Sets().empty()) << preampLine;
        EXPECT_EQ(fMessages.size(), *preampLine ? 1u : 0u) << preampLine;
    }
}

// A filter without a preamp (an older sound server's) takes the bands and ignores the preamp;
// its curve file stays as it was.
TEST_F(FilterEqualizerTest, WithoutAPreampTheBandsAloneAreSet) {
    auto& eq = Make();
    ASSERT_FALSE(eq.Start());
    EXPECT_FALSE(eq.Capabilities().preamp);
    eq.SetLevelsAndPreamp({0, 0, 0, 0, 0, 2, 0, 0, 0, 0}, kAllBands, -6);
    eq.SetLevelsAndPreamp({0, 0, 0, 0, 0, 2, 0, 0, 0, 0}, kAllBands, -3);  // nothing to set
    ASSERT_EQ(fFilter.Sets().size(), 1u);
    EXPECT_EQ(fFilter.Sets()[0].mask, 1u << 5);
    EXPECT_EQ(fFilter.Sets()[0].preamp, std::nullopt);
    EXPECT_EQ(eq.Preamp(), 0.0);
    eq.Stop();
    EXPECT_EQ(CurveFile().find("Preamp"), std::string::npos) << CurveFile();
}

TEST_F(FilterEqualizerTest, StartFailureIsWhatIsMissing) {
    fFilter.startError = "no PipeWire server to connect to";
    auto& eq = Make();
    const auto failure = eq.Start();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->text, kEqualizerInitFailedText);
    EXPECT_EQ(failure->detail, u"no PipeWire server to connect to");
}

}  // namespace
}  // namespace orv
