// Headphone correction: reading AutoEQ's and Equalizer APO's files, their responses, and the
// fit of the ten integer levels to them.
#include "app/EqCorrection.h"
#include "tests/support/EqCorrectionSamples.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace orv {
namespace {

using testing::kCorrectionSamples;

TCorrection Parsed(std::string_view text) {
    const TCorrectionParse parsed = ParseCorrection(text);
    EXPECT_TRUE(parsed.correction.has_value()) << "line " << parsed.error.line << ": " << parsed.error.message;
    return parsed.correction.value_or(TCorrection{});
}

// The fit's own measure, recomputed from the public responses: RMS over 120 log-spaced
// points from 20 Hz to 16 kHz of equalizer + offset − target.
double RmsDb(const TCorrection& target, const TLevels& levels, double dbPerLevel, double offsetDb) {
    double squares = 0;
    constexpr int kPoints = 120;
    for (int i = 0; i < kPoints; ++i) {
        const double hz = 20 * std::pow(800.0, i / (kPoints - 1.0));
        const double miss = EqualizerResponseDb(levels, dbPerLevel, hz) + offsetDb - CorrectionResponseDb(target, hz);
        squares += miss * miss;
    }
    return std::sqrt(squares / kPoints);
}

// The highest gain of the equalizer's curve, looked for finely up to 20 kHz.
double PeakDb(const TLevels& levels, double dbPerLevel) {
    double peak = -1e9;
    for (double hz = 20; hz <= 20000; hz *= 1.005) peak = std::max(peak, EqualizerResponseDb(levels, dbPerLevel, hz));
    return peak;
}

// A target made of this equalizer's own filters at `levels`, written as a ParametricEQ file.
std::string OwnCurveFile(const TLevels& levels, double dbPerLevel, double preampDb) {
    static constexpr int kHz[] = {30, 60, 120, 250, 500, 1000, 2000, 4000, 8000, 16000};
    std::string text = "Preamp: " + std::to_string(preampDb) + " dB\n";
    for (std::size_t band = 0; band < kBandCount; ++band) {
        text += "Filter " + std::to_string(band + 1) + ": ON PK Fc " + std::to_string(kHz[band]) + " Hz Gain " +
                std::to_string(levels[band] * dbPerLevel) + " dB Q 1.41\n";
    }
    return text;
}

// ---- Reading ------------------------------------------------------------------------------

TEST(CorrectionParse, ReadsEachFormat) {
    const TCorrection parametric = Parsed(kCorrectionSamples[0].text);
    EXPECT_DOUBLE_EQ(parametric.preampDb, -6.4);
    ASSERT_EQ(parametric.filters.size(), 10u);
    EXPECT_EQ(parametric.filters[0].kind, TCorrectionFilterKind::LowShelf);
    EXPECT_DOUBLE_EQ(parametric.filters[0].hz, 105);
    EXPECT_DOUBLE_EQ(parametric.filters[0].gainDb, 6.2);
    EXPECT_DOUBLE_EQ(parametric.filters[0].q, 0.70);
    EXPECT_EQ(parametric.filters[1].kind, TCorrectionFilterKind::Peaking);
    EXPECT_EQ(parametric.filters[9].kind, TCorrectionFilterKind::HighShelf);
    EXPECT_TRUE(parametric.graphic.empty());

    const TCorrection fixedBand = Parsed(kCorrectionSamples[3].text);
    ASSERT_EQ(fixedBand.filters.size(), 10u);
    EXPECT_DOUBLE_EQ(fixedBand.filters[9].hz, 16000);
    EXPECT_DOUBLE_EQ(fixedBand.filters[9].q, 1.41);

    const TCorrection graphic = Parsed(kCorrectionSamples[6].text);
    EXPECT_TRUE(graphic.filters.empty());
    EXPECT_DOUBLE_EQ(graphic.preampDb, 0);
    ASSERT_EQ(graphic.graphic.size(), 125u);
    EXPECT_DOUBLE_EQ(graphic.graphic.front().hz, 20);
    EXPECT_DOUBLE_EQ(graphic.graphic.front().db, -0.2);
    EXPECT_DOUBLE_EQ(graphic.graphic.back().hz, 19375);

    // Equalizer APO's lines: a comment, a decimal comma, an OFF filter left out, shelves with
    // a slope in dB per octave, "LS"/"HS" at a corner frequency.
    const TCorrection apo = Parsed(kCorrectionSamples[2].text);
    EXPECT_DOUBLE_EQ(apo.preampDb, -4.5);
    ASSERT_EQ(apo.filters.size(), 5u);
    EXPECT_DOUBLE_EQ(apo.filters[3].slope, 0.5);
    EXPECT_DOUBLE_EQ(apo.filters[3].hz, 7000);
    EXPECT_DOUBLE_EQ(apo.filters[4].slope, 1.0);
    EXPECT_GT(apo.filters[0].hz, 80);     // a low shelf's centre lies above its corner
    EXPECT_LT(apo.filters[4].hz, 12000);  // a high shelf's below
}

// Spellings of one filter that mean the same: units attached or not, decimal commas, the
// number of a filter, CRLF, a BOM, comments, a missing preamp.
TEST(CorrectionParse, SpellingsOfOneFilterReadAlike) {
    const char* const texts[] = {
        "Filter 1: ON PK Fc 1500 Hz Gain -3.5 dB Q 1.25",
        "Filter: ON PK Fc 1500Hz Gain -3.5dB Q 1.25",
        "Filter1: ON PK Fc 1500,0 Hz Gain -3,5 dB Q 1,25",
        "Filter 7:ON PK Fc 1500Hz Gain -3.5dB Q 1.25",
        "\xEF\xBB\xBF# made up\r\n\r\nFilter 1: ON PK Fc 1500 Hz Gain -3.5 dB Q 1.25\r\n",
        "  Filter 1:\tON PK Fc 1500 Hz Gain -3.5 dB Q 1.25   # comment\n\n",
        "Filter 1: ON PEQ Q 1.25 Gain -3.5 dB Fc 1500 Hz",
        "Filter 1: ON PK Fc +1500 Hz Gain -35e-1 dB Q .125e1",
        "Preamp: 0 dB\nFilter 2: OFF PK Fc 90 Hz Gain 9 dB Q 2\nFilter 1: ON PK Fc 1500 Hz Gain -3.5 dB Q 1.25",
    };
    for (const char* text : texts) {
        const TCorrection correction = Parsed(text);
        ASSERT_EQ(correction.filters.size(), 1u) << text;
        EXPECT_DOUBLE_EQ(correction.preampDb, 0) << text;
        EXPECT_EQ(correction.filters[0].kind, TCorrectionFilterKind::Peaking) << text;
        EXPECT_DOUBLE_EQ(correction.filters[0].hz, 1500) << text;
        EXPECT_DOUBLE_EQ(correction.filters[0].gainDb, -3.5) << text;
        EXPECT_DOUBLE_EQ(correction.filters[0].q, 1.25) << text;
    }
}

TEST(CorrectionParse, BadInputNamesTheLineAndGivesNothing) {
    std::string tooMany;
    for (int i = 1; i <= 33; ++i) tooMany += "Filter " + std::to_string(i) + ": ON PK Fc 1000 Hz Gain 1 dB Q 1\n";
    struct Case {
        std::string text;
        int line;
        const char* says;
    };
    const Case cases[] = {
        {"", 0, "empty"},
        {"\xEF\xBB\xBF\r\n# nothing\r\n   \r\n", 0, "empty"},
        {"Preamp: -6 dB\n", 0, "no filters"},
        {"Filter: OFF PK Fc 100 Hz Gain 3 dB Q 1\n", 0, "no filters"},
        {"Preamp: -6 dB\nFilter 1: ON LP Fc 100 Hz\n", 2, "unknown filter type 'LP'"},
        {"Filter 1: ON\n", 1, "no type"},
        {"Filter 1: MAYBE PK Fc 100 Hz Gain 1 dB Q 1\n", 1, "ON or OFF"},
        {tooMany, 33, "more than 32 filters"},
        {"Filter 1: ON PK Gain 1 dB Q 1\n", 1, "missing Fc"},
        {"Filter 1: ON PK Fc 100 Hz Q 1\n", 1, "missing Gain"},
        {"Filter 1: ON PK Fc 100 Hz Gain 1 dB\n", 1, "missing Q"},
        {"Filter 1: ON PK Fc 100 Hz Gain 1 dB Q\n", 1, "Q has no value"},
        {"Filter 1: ON PK Fc 100 Hz Gain 1 dB Q 1 Q 2\n", 1, "given twice"},
        {"Filter 1: ON PK Fc 100 Hz Gain 1 dB BW Oct 1\n", 1, "unknown field 'BW'"},
        {"Filter 1: ON PK Fc 1,000 Hz Gain 1 dB Q 1\n", 1, "ambiguous"},
        {"Filter 1: ON PK Fc 1,000.5 Hz Gain 1 dB Q 1\n", 1, "more than one decimal separator"},
        {"Filter 1: ON PK Fc loud Hz Gain 1 dB Q 1\n", 1, "'loud' is not a number"},
        {"Filter 1: ON PK Fc 100MHz Gain 1 dB Q 1\n", 1, "unknown unit 'MHz'"},
        {"Filter 1: ON PK Fc 100 MHz Gain 1 dB Q 1\n", 1, "unknown field 'MHz'"},
        {"Filter 1: ON PK Fc 30000 Hz Gain 1 dB Q 1\n", 1, "below 24000 Hz"},
        {"Filter 1: ON PK Fc 100 Hz Gain 1 dB Q 0\n", 1, "Q must be above 0"},
        {"Filter 1: ON PK Fc 100 Hz Gain 1 dB Q 1.4x\n", 1, "Q '1.4x' is not a number"},
        {"Filter 1: ON PK Fc 100 Hz Gain 99 dB Q 1\n", 1, "within -60 dB and +60 dB"},
        {"Filter 1: ON PK 12 dB Fc 100 Hz Gain 1 dB Q 1\n", 1, "only for shelf"},
        {"Filter 1: ON LSC 12 dB Fc 100 Hz Gain 1 dB Q 0.7\n", 1, "both a slope and a Q"},
        {"Filter 1: ON LSC 30 dB Fc 100 Hz Gain 1 dB\n", 1, "at most 12 dB per octave"},
        {"Preamp: -6 dB dB\nFilter 1: ON PK Fc 100 Hz Gain 1 dB Q 1\n", 1, "after the preamp"},
        {"Filter 1: ON PK Fc 100 Hz Gain 1 dB Q 1\nInclude: other.txt\n", 2, "unknown line 'Include'"},
        // Equalizer APO matches names and words in their letter case: it would skip these.
        {"filter 7: ON PK Fc 1500 Hz Gain -3.5 dB Q 1.25\n", 1, "unknown line 'filter 7'"},
        {"Filter 7: on pk fc 1500 Hz gain -3.5 dB q 1.25\n", 1, "expected ON or OFF"},
        {"Filter 7: ON pk Fc 1500 Hz Gain -3.5 dB Q 1.25\n", 1, "unknown filter type 'pk'"},
        {"Filter 7: ON PK Fc 1500 Hz Gain -3.5 DB Q 1.25\n", 1, "unknown field 'DB'"},
        {"Filter 7: ON PK Fc 1.5 kHz Gain -3.5 dB Q 1.25\n", 1, "unknown field 'kHz'"},
        {"preamp: -3 dB\nFilter 1: ON PK Fc 100 Hz Gain 1 dB Q 1\n", 1, "unknown line 'preamp'"},
        {"Filter 1: ON PK Fc 100 Hz Gain 1 dB Q 1\nhello\n", 2, "'hello' is not a Preamp, Filter or GraphicEQ line"},
        {"GraphicEQ: 20 -3; 40 -2; 30 -1; 80 0\n", 1, "point 3: the frequencies must increase"},
        {"GraphicEQ: 20 -3; 20 -2\n", 1, "must increase"},
        {"GraphicEQ: 20 -3; 40\n", 1, "point 2's gain has no value"},
        {"GraphicEQ: 20 -3; 40 -2 7\n", 1, "not a frequency and a gain"},
        {"GraphicEQ: ;\n", 1, "no points"},
        {"GraphicEQ: 20 -3\nGraphicEQ: 20 -3\n", 2, "second GraphicEQ"},
        {"\xEF\xBB\xBFPreamp: -1 dB\r\nFilter 1: ON XX Fc 1 Hz\r\n", 2, "unknown filter type 'XX'"},
        {"# CR only\rPreamp: -1 dB\r\rFilter 1: ON XX Fc 1 Hz\r", 4, "unknown filter type 'XX'"},
        {std::string(kMaxCorrectionBytes + 1, '#'), 0, "larger than 1 MiB"},
    };
    for (const Case& c : cases) {
        const TCorrectionParse parsed = ParseCorrection(c.text);
        const std::string shown = c.text.substr(0, 80);
        EXPECT_FALSE(parsed.correction.has_value()) << shown;
        EXPECT_EQ(parsed.error.line, c.line) << shown << " -> " << parsed.error.message;
        EXPECT_NE(parsed.error.message.find(c.says), std::string::npos) << shown << " -> " << parsed.error.message;
    }
}

TEST(CorrectionParse, MessagesQuoteOnlyShortPrintableText) {
    const std::string text = "Filter 1: ON \xC3\xA9\x01" + std::string(100, 'Z') + " Fc 1 Hz\n";
    const TCorrectionParse parsed = ParseCorrection(text);
    ASSERT_FALSE(parsed.correction);
    EXPECT_LT(parsed.error.message.size(), 120u);
    for (const char c : parsed.error.message) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << parsed.error.message;
}

// ---- Responses -----------------------------------------------------------------------------

TEST(CorrectionResponse, FiltersFollowTheCookbook) {
    // A peaking filter has its gain at its centre; a shelf has half its gain at its centre,
    // all of it far on its side and none on the other; a corner-frequency shelf ("LS") sits
    // higher than the same shelf centred there ("LSC").
    const TCorrection peak = Parsed("Preamp: -2 dB\nFilter: ON PK Fc 1000 Hz Gain 6 dB Q 1.41");
    EXPECT_NEAR(CorrectionResponseDb(peak, 1000), 4, 1e-9);
    EXPECT_NEAR(CorrectionResponseDb(peak, 20), -2, 0.01);
    const TCorrection low = Parsed("Filter: ON LSC Fc 200 Hz Gain 8 dB Q 0.71");
    EXPECT_NEAR(CorrectionResponseDb(low, 200), 4, 1e-6);
    EXPECT_NEAR(CorrectionResponseDb(low, 10), 8, 0.05);
    EXPECT_NEAR(CorrectionResponseDb(low, 16000), 0, 0.01);
    const TCorrection high = Parsed("Filter: ON HSC 12 dB Fc 4000 Hz Gain -6 dB");
    EXPECT_NEAR(CorrectionResponseDb(high, 4000), -3, 1e-6);
    EXPECT_NEAR(CorrectionResponseDb(high, 20), 0, 0.01);
    EXPECT_NEAR(CorrectionResponseDb(high, 20000), -6, 0.3);
    const TCorrection corner = Parsed("Filter: ON LS Fc 200 Hz Gain 8 dB");
    const TCorrection centred = Parsed("Filter: ON LSC Fc 200 Hz Gain 8 dB");
    EXPECT_GT(CorrectionResponseDb(corner, 200), CorrectionResponseDb(centred, 200) + 1);
    EXPECT_NEAR(CorrectionResponseDb(centred, 200), 4, 1e-6);
}

TEST(CorrectionResponse, GraphicPointsJoinOnLogFrequency) {
    const TCorrection graphic = Parsed("Preamp: 1 dB\nGraphicEQ: 100 -2; 400 2; 1000 2;");
    EXPECT_NEAR(CorrectionResponseDb(graphic, 200), 1, 1e-9);  // halfway between 100 and 400 Hz
    EXPECT_NEAR(CorrectionResponseDb(graphic, 100), -1, 1e-9);
    EXPECT_NEAR(CorrectionResponseDb(graphic, 20), -1, 1e-9);
    EXPECT_NEAR(CorrectionResponseDb(graphic, 700), 3, 1e-9);
    EXPECT_NEAR(CorrectionResponseDb(graphic, 20000), 3, 1e-9);
}

// ---- The fit -------------------------------------------------------------------------------

// A curve this equalizer can make exactly comes back exactly, at both ends of DbPerLevel's
// range, with a preamp (which takes the file's preamp) and without (the volume takes it).
TEST(CorrectionFit, OwnCurvesComeBackExactly) {
    const TLevels curves[] = {
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},     {3, 2, 0, -1, -2, 0, 1, -3, 2, -1},
        {-5, 5, -5, 5, -5, 5, -5, 5, -5, 5}, {5, 5, 5, 5, 5, 5, 5, 5, 5, 5},
        {-4, -4, -3, 0, 0, 1, 4, 5, 2, -5},
    };
    for (const double dbPerLevel : {0.5, 2.0, 4.0}) {
        for (const TLevels& levels : curves) {
            const TCorrection target = Parsed(OwnCurveFile(levels, dbPerLevel, -3.7));
            for (const bool hasPreamp : {true, false}) {
                const TFitResult fit =
                    FitCorrection(target, {.dbPerLevel = dbPerLevel, .hasPreamp = hasPreamp, .noBoost = false});
                EXPECT_EQ(fit.levels, levels) << dbPerLevel << " dB/level, preamp " << hasPreamp;
                EXPECT_LT(fit.rmsDb, 1e-6);
                EXPECT_NEAR(fit.preampDb + fit.volumeDb, -3.7, 1e-6);
                if (hasPreamp) {
                    EXPECT_NEAR(fit.preampDb, -3.7, 1e-6);
                }
            }
        }
    }
}

// On made-up corrections: the reported error is the curve's real error, never worse than
// rounding's, no worse than rounding each band's gain at its centre, and the curve stays
// below +0.5 dB when boosting is off.
TEST(CorrectionFit, BeatsRoundingOnMadeUpCorrections) {
    int clearlyBetter = 0;  // fits at least 0.05 dB better than rounding
    for (const auto& sample : kCorrectionSamples) {
        const TCorrection target = Parsed(sample.text);
        for (const double dbPerLevel : {0.5, 2.0, 4.0}) {
            for (const bool hasPreamp : {true, false}) {
                for (const bool noBoost : {true, false}) {
                    const TFitOptions options{.dbPerLevel = dbPerLevel, .hasPreamp = hasPreamp, .noBoost = noBoost};
                    const TFitResult fit = FitCorrection(target, options);
                    const std::string where = std::string(sample.name) + ", " + std::to_string(dbPerLevel) +
                                              " dB/level, preamp " + std::to_string(hasPreamp) + ", no boost " +
                                              std::to_string(noBoost);
                    const double offset = fit.preampDb + fit.volumeDb;
                    EXPECT_NEAR(fit.rmsDb, RmsDb(target, fit.levels, dbPerLevel, offset), 1e-9) << where;
                    EXPECT_LE(fit.rmsDb, fit.roundedRmsDb) << where;
                    clearlyBetter += fit.rmsDb < fit.roundedRmsDb - 0.05 ? 1 : 0;
                    if (hasPreamp) {
                        EXPECT_NEAR(fit.preampDb * 10, std::round(fit.preampDb * 10), 1e-9) << where;
                        if (!noBoost) {
                            EXPECT_LE(std::fabs(fit.volumeDb), 0.05 + 1e-9) << where;
                        }
                    } else {
                        EXPECT_EQ(fit.preampDb, 0) << where;
                    }
                    const double peak = PeakDb(fit.levels, dbPerLevel) + fit.preampDb;
                    EXPECT_NEAR(fit.peakDb, peak, 0.05) << where;
                    if (noBoost) {
                        EXPECT_LE(peak, 0.5 + 0.01) << where;
                        continue;
                    }
                    // The naive answer: each band's gain at its centre, the mean taken out.
                    static constexpr double kHz[] = {30, 60, 120, 250, 500, 1000, 2000, 4000, 8000, 16000};
                    double mean = 0;
                    for (const double hz : kHz) mean += CorrectionResponseDb(target, hz) / 10;
                    TLevels naive{};
                    for (std::size_t band = 0; band < kBandCount; ++band) {
                        naive[band] = std::clamp(
                            static_cast<int>(std::lround((CorrectionResponseDb(target, kHz[band]) - mean) / dbPerLevel)),
                            kMinLevel, kMaxLevel);
                    }
                    double naiveOffset = 0;
                    for (int i = 0; i < 120; ++i) {
                        const double hz = 20 * std::pow(800.0, i / 119.0);
                        naiveOffset += (CorrectionResponseDb(target, hz) - EqualizerResponseDb(naive, dbPerLevel, hz)) / 120;
                    }
                    EXPECT_LE(fit.rmsDb, RmsDb(target, naive, dbPerLevel, naiveOffset) + 1e-9) << where;
                }
            }
        }
    }
    // The search earns its keep: most of the 108 fits improve on rounding clearly.
    EXPECT_GT(clearlyBetter, 54);
}

TEST(CorrectionFit, NoBoostTradesBoostsForCuts) {
    // A +6 dB bump at 1 kHz: boosted when allowed; else the other bands come down around a
    // flat 1 kHz band, and the volume makes up the level.
    const TCorrection bump = Parsed("Filter: ON PK Fc 1000 Hz Gain 6 dB Q 1.41");
    const TFitResult free = FitCorrection(bump, {.dbPerLevel = 2, .hasPreamp = false, .noBoost = false});
    EXPECT_EQ(free.levels, (TLevels{0, 0, 0, 0, 0, 3, 0, 0, 0, 0}));
    EXPECT_LT(free.rmsDb, 1e-6);
    EXPECT_GT(free.peakDb, 5.9);
    const TFitResult safe = FitCorrection(bump, {.dbPerLevel = 2, .hasPreamp = false, .noBoost = true});
    EXPECT_LE(safe.peakDb, 0.5);
    EXPECT_LE(PeakDb(safe.levels, 2), 0.51);
    EXPECT_GT(safe.volumeDb, 1);
    EXPECT_LT(safe.rmsDb, 1.5);
    EXPECT_GE(safe.levels[5], 0);
    EXPECT_LT(*std::min_element(safe.levels.begin(), safe.levels.end()), 0);
    // With a preamp the bands boost and the preamp keeps the curve down.
    const TFitResult preamp = FitCorrection(bump, {.dbPerLevel = 2, .hasPreamp = true, .noBoost = true});
    EXPECT_EQ(preamp.levels, (TLevels{0, 0, 0, 0, 0, 3, 0, 0, 0, 0}));
    EXPECT_LE(preamp.peakDb, 0.5);
    EXPECT_NEAR(preamp.preampDb, -5.5, 1e-9);
    EXPECT_NEAR(preamp.volumeDb, 5.5, 0.1);
}

TEST(CorrectionFit, DbPerLevelOutsideItsRangeIsLimited) {
    const TCorrection target = Parsed(kCorrectionSamples[3].text);
    for (const auto& [asked, used] : {std::pair{9.0, 4.0}, {0.1, 0.5}, {-2.0, 0.5}, {NAN, 2.0}}) {
        const TFitResult fit = FitCorrection(target, {.dbPerLevel = asked, .hasPreamp = true});
        const TFitResult expected = FitCorrection(target, {.dbPerLevel = used, .hasPreamp = true});
        EXPECT_EQ(fit.levels, expected.levels) << asked;
        EXPECT_DOUBLE_EQ(fit.rmsDb, expected.rmsDb) << asked;
    }
}

}  // namespace
}  // namespace orv
