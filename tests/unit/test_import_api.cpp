// POST /api/import's body and answer without a socket: the fit as JSON with the curves the page
// draws, a file that cannot be read named by its line, and bodies that are not what the route
// takes.
#include "web/ImportApi.h"

#include "tests/support/EqCorrectionSamples.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace orv::web {
namespace {

using nlohmann::json;

TEST(ImportApi, BodiesTheRouteTakesAndRefuses) {
    struct Case {
        std::string body;
        bool ok;
        bool noBoost;
        std::string error;
    };
    const Case cases[] = {
        {R"({"text":"Preamp: -1 dB"})", true, true, ""},
        {R"({"text":"x","noBoost":false})", true, false, ""},
        {R"({"text":"x","noBoost":true,"other":1})", true, true, ""},
        {R"([1,2])", false, true, "the body must be a JSON object"},
        {R"(not json)", false, true, "the body must be a JSON object"},
        {R"({})", false, true, R"("text" must be the correction file's text)"},
        {R"({"text":42})", false, true, R"("text" must be the correction file's text)"},
        {R"({"text":"x","noBoost":"yes"})", false, true, R"("noBoost" must be true or false)"},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto request = ParseImportBody(c.body, error);
        EXPECT_EQ(request.has_value(), c.ok) << c.body;
        EXPECT_EQ(error, c.error) << c.body;
        if (request) {
            EXPECT_EQ(request->noBoost, c.noBoost) << c.body;
        }
    }
}

TEST(ImportApi, TheAnswerIsTheFitWithItsCurves) {
    for (const auto& sample : orv::testing::kCorrectionSamples) {
        SCOPED_TRACE(std::string(sample.name));
        const TImportAnswer answer = ImportAnswer({.text = std::string(sample.text)}, 2.0, false);
        ASSERT_EQ(answer.status, 200u) << answer.body;
        const json body = json::parse(answer.body);

        // The same levels and errors as the fit itself reports.
        const TFitResult fit = FitCorrection(*ParseCorrection(sample.text).correction, {.dbPerLevel = 2.0});
        EXPECT_EQ(body["levels"].get<std::vector<int>>(), std::vector<int>(fit.levels.begin(), fit.levels.end()));
        EXPECT_NEAR(body["rms"].get<double>(), fit.rmsDb, 0.005);
        EXPECT_NEAR(body["rounded"]["rms"].get<double>(), fit.roundedRmsDb, 0.005);
        EXPECT_LE(body["rms"].get<double>(), body["rounded"]["rms"].get<double>());
        EXPECT_LE(body["peak"].get<double>(), 0.5);  // no preamp, no boost by default
        EXPECT_EQ(body["dbPerLevel"], 2.0);
        EXPECT_EQ(body["dbPerLevelKnown"], true);

        // The curves: 20 Hz to 20 kHz, the target moved onto the fit so their difference's
        // RMS over the points is near the fit's own error (the fit measures up to 16 kHz).
        const auto hz = body["curve"]["hz"].get<std::vector<double>>();
        const auto target = body["curve"]["target"].get<std::vector<double>>();
        const auto fitted = body["curve"]["fitted"].get<std::vector<double>>();
        ASSERT_EQ(hz.size(), static_cast<std::size_t>(kImportCurvePoints));
        ASSERT_EQ(target.size(), hz.size());
        ASSERT_EQ(fitted.size(), hz.size());
        EXPECT_DOUBLE_EQ(hz.front(), 20);
        EXPECT_DOUBLE_EQ(hz.back(), 20000);
        EXPECT_TRUE(std::is_sorted(hz.begin(), hz.end()));
        double sum = 0;
        int counted = 0;
        for (std::size_t i = 0; i < hz.size(); ++i) {
            // At the point's own frequency: the answer rounds it to 0.1 Hz.
            const double f = 20 * std::pow(1000.0, static_cast<double>(i) / (kImportCurvePoints - 1));
            EXPECT_NEAR(hz[i], f, 0.05);
            EXPECT_NEAR(fitted[i], EqualizerResponseDb(fit.levels, 2.0, f), 0.006) << hz[i];
            if (hz[i] > 16000) continue;
            sum += (fitted[i] - target[i]) * (fitted[i] - target[i]);
            ++counted;
        }
        EXPECT_NEAR(std::sqrt(sum / counted), fit.rmsDb, 0.25);
    }
}

TEST(ImportApi, AnEqualizerThatDoesNotTellItsDbPerLevelIsFittedAtTheUsualTwo) {
    const std::string text(orv::testing::kCorrectionSamples[0].text);
    const json unknown = json::parse(ImportAnswer({.text = text}, std::nullopt, false).body);
    const json two = json::parse(ImportAnswer({.text = text}, 2.0, false).body);
    const json four = json::parse(ImportAnswer({.text = text}, 4.0, false).body);
    EXPECT_EQ(unknown["dbPerLevel"], 2.0);
    EXPECT_EQ(unknown["dbPerLevelKnown"], false);
    EXPECT_EQ(unknown["levels"], two["levels"]);
    EXPECT_NE(four["levels"], two["levels"]);  // twice the dB a level: about half the levels
}

TEST(ImportApi, BoostAllowedWhenAsked) {
    // A treble lift that the fit can only follow by boosting.
    const std::string text = "Filter 1: ON HSC Fc 6000 Hz Gain 8 dB Q 0.7\n";
    const json kept = json::parse(ImportAnswer({.text = text}, 2.0, false).body);
    const json boosted = json::parse(ImportAnswer({.text = text, .noBoost = false}, 2.0, false).body);
    EXPECT_LE(kept["peak"].get<double>(), 0.5);
    EXPECT_GT(boosted["peak"].get<double>(), 4.0);
}

TEST(ImportApi, AFileThatCannotBeReadIsNamedByItsLine) {
    struct Case {
        std::string text;
        std::string error;
        int line;
    };
    const Case cases[] = {
        {"Preamp: -2 dB\nFilter 1: ON XYZ Fc 100 Hz Gain 2 dB Q 1\n",
         "line 2: unknown filter type 'XYZ': expected PK, LSC, HSC, LS or HS", 2},
        {"", "", 0},  // the parser's own message for an empty file, with no line
    };
    for (const Case& c : cases) {
        const TImportAnswer answer = ImportAnswer({.text = c.text}, 2.0, false);
        EXPECT_EQ(answer.status, 400u) << c.text;
        const json body = json::parse(answer.body);
        EXPECT_EQ(body["line"], c.line) << answer.body;
        const std::string error = body["error"].get<std::string>();
        EXPECT_FALSE(error.empty());
        if (!c.error.empty()) {
            EXPECT_EQ(error, c.error);
        }
        EXPECT_FALSE(body.contains("levels")) << "never a partial fit";
    }
}

}  // namespace
}  // namespace orv::web
