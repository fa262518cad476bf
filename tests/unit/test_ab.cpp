// The A/B comparison: the loudness a curve adds on pink noise (BS.1770's K weighting), and
// what the filter equalizer plays for A and B, matched and not, with the user's levels kept.
#include "app/AbCompare.h"
#include "app/Abx.h"
#include "app/Biquads.h"
#include "app/EqCommand.h"
#include "app/EqCorrection.h"
#include "app/EqDoor.h"
#include "app/FilterEqualizer.h"
#include "app/Loudness.h"
#include "app/Presets.h"
#include "tests/support/FakeEqFilter.h"
#include "tests/support/FakeEqualizer.h"
#include "tests/support/TestRunTime.h"
#include "web/AbApi.h"
#include "web/HttpApi.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

namespace orv {
namespace {

using testing::TFakeEqFilter;

// |H(e^jω)|² of a biquad, straight from its coefficients as complex numbers (no shared code
// with the closed form the program uses).
double PowerOf(const TBiquad& f, double hz) {
    const std::complex<double> z1 = std::polar(1.0, -2 * std::numbers::pi * hz / 48000);
    const std::complex<double> h = (f.b0 + f.b1 * z1 + f.b2 * z1 * z1) / (f.a0 + f.a1 * z1 + f.a2 * z1 * z1);
    return std::norm(h);
}

// The same loudness by another road: a fine linear grid, pink noise as 1/f power density.
double IndependentLu(const TBiquad& shelf) {
    const TBiquad pre{1.53512485958697, -2.69169618940638, 1.19839281085285, 1, -1.69065929318241, 0.73248077421585};
    const TBiquad rlb{1, -2, 1, 1, -1.99004745483398, 0.99007225036621};
    double through = 0, flat = 0;
    for (double hz = 20; hz <= 20000; hz += 0.25) {
        const double k = PowerOf(pre, hz) * PowerOf(rlb, hz) / hz;
        flat += k;
        through += k * PowerOf(shelf, hz);
    }
    return 10 * std::log10(through / flat);
}

TEST(Loudness, FlatGainAndShelfAgainstAnIndependentSum) {
    EXPECT_NEAR(PinkLoudnessLu([](double) { return 0.0; }), 0.0, 1e-12);
    EXPECT_NEAR(PinkLoudnessLu([](double) { return 6.0; }), 6.0, 1e-9);
    EXPECT_NEAR(PinkLoudnessLu([](double) { return -4.5; }), -4.5, 1e-9);
    // BS.1770's -0.691 is the K filter's gain at 997 Hz.
    EXPECT_NEAR(KWeightingDb(997), 0.691, 0.005);
    // The K filter takes the lows away: a bass shelf counts for less than a treble shelf.
    for (const auto& shelf : {ShelfBiquad(true, 105, 8, 0.71, 0), ShelfBiquad(false, 3000, 6, 0.71, 0),
                              PeakingBiquad(2000, -6, 1.41)}) {
        const double lu = PinkLoudnessLu([&](double hz) { return GainDb(shelf, PointAt(hz)); });
        EXPECT_NEAR(lu, IndependentLu(shelf), 0.02);
    }
    const double bass = PinkLoudnessLu([](double hz) { return GainDb(ShelfBiquad(true, 105, 8, 0.71, 0), PointAt(hz)); });
    const double treble =
        PinkLoudnessLu([](double hz) { return GainDb(ShelfBiquad(false, 3000, 8, 0.71, 0), PointAt(hz)); });
    EXPECT_GT(bass, 0.3);
    EXPECT_GT(treble, bass + 1);
}

TEST(AbRules, SidesAndGains) {
    EXPECT_EQ(AbSideFor({.which = TAbRequest::TWhich::Toggle}, TAbSide::A), TAbSide::B);
    EXPECT_EQ(AbSideFor({.which = TAbRequest::TWhich::Toggle}, TAbSide::B), TAbSide::A);
    EXPECT_EQ(AbSideFor({.which = TAbRequest::TWhich::A}, TAbSide::A), TAbSide::A);
    EXPECT_EQ(AbSideFor({.which = TAbRequest::TWhich::B}, TAbSide::B), TAbSide::B);
    // The louder side is turned down, the quieter plays as it is.
    EXPECT_EQ(AbGainsFor(3.5, true).a, -3.5);
    EXPECT_EQ(AbGainsFor(3.5, true).b, 0);
    EXPECT_EQ(AbGainsFor(-6, true).a, 0);
    EXPECT_EQ(AbGainsFor(-6, true).b, -6);
    EXPECT_EQ(AbGainsFor(-6, false).b, 0);
    EXPECT_EQ(AbGainsFor(3.5, false).a, 0);
}

class AbTest : public ::testing::Test {
protected:
    AbTest() : fRunTime(fFolder.Path()) {
        fFilter.preamp = true;
        fFilter.slots = {.peaking = 24, .lowShelves = 2, .highShelves = 2, .shelfQ = true, .graphic = false};
        fEqualizer = std::make_unique<TFilterEqualizer>(fFilter, fRunTime, fDoor.Feed(),
                                                        TFilterEqualizerSettings{.dbPerLevel = 2}, nullptr);
        EXPECT_FALSE(fEqualizer->Start());
        fDoor.Attach(fEqualizer.get());
    }
    ~AbTest() override { fDoor.Attach(nullptr); }

    // Through the door, as every source sends it.
    std::optional<TAbState> Ab(std::optional<TAbRequest> request) {
        const TEqCommand command = TEqCommand::SetAb(request);
        TCommandAnswer answer;
        RunCommand(fDoor, nullptr, command, [&](TCommandAnswer&& a) { answer = std::move(a); });
        fDoor.RunPending();
        EXPECT_TRUE(answer.Done()) << answer.error;
        return *command.ab;
    }
    void Run(const TEqCommand& command) {
        RunCommand(fDoor, nullptr, command, [](TCommandAnswer&&) {});
        fDoor.RunPending();
    }
    // What the fake filter plays now, as pink-noise loudness against flat: its bands, its
    // preamp and the correction stages it was last given.
    double PlayedLu() {
        const IEqFilter::TGains gains = fFilter.Gains();
        const float preamp = fFilter.PreampDb();
        const auto stages = fFilter.correctionSets.empty() ? std::vector<IEqFilter::TStage>{}
                                                           : fFilter.correctionSets.back().stages;
        return PinkLoudnessLu([&](double hz) {
            const TPoint point = PointAt(hz);
            double db = preamp;
            for (std::size_t band = 0; band < kBandCount; ++band) {
                db += GainDb(PeakingBiquad(kFilterBandHz[band], gains[band], kBandQ), point);
            }
            for (const auto& stage : stages) {
                const TBiquad f = stage.kind == IEqFilter::TStage::TKind::Peaking
                                      ? PeakingBiquad(stage.hz, stage.gainDb, stage.q)
                                      : ShelfBiquad(stage.kind == IEqFilter::TStage::TKind::LowShelf, stage.hz,
                                                    stage.gainDb, stage.q, 0);
                db += GainDb(f, point);
            }
            return db;
        });
    }

    testing::TTempFolder fFolder;
    testing::TTestRunTime fRunTime;
    TEqDoor fDoor{[] {}};
    TFakeEqFilter fFilter;
    std::unique_ptr<TFilterEqualizer> fEqualizer;
};

constexpr TLevels kBassBoost{4, 4, 3, 1, 0, 0, 0, 0, 1, 2};

// B plays every filter flat and A the user's, each at the level that makes them equally loud,
// whichever is louder; the levels and the preamp the state reports stay the user's.
TEST_F(AbTest, MatchedSidesPlayEquallyLoudAndTheLevelsStayTheUsers) {
    struct Case {
        TLevels levels;
        double preampDb;
    };
    for (const Case& c : {Case{kBassBoost, 0}, Case{kBassBoost, -6}, Case{TLevels{}, -6}, Case{TLevels{}, 3}}) {
        Run(TEqCommand::ApplyCurve(c.levels, c.preampDb));
        const double unmatched = PlayedLu();
        const auto b = Ab(TAbRequest{.which = TAbRequest::TWhich::Toggle});
        ASSERT_TRUE(b);
        EXPECT_EQ(b->playing, TAbSide::B);
        EXPECT_TRUE(b->matched);
        EXPECT_NEAR(b->differenceLu, unmatched, 0.01);
        EXPECT_EQ(fFilter.Gains(), IEqFilter::TGains{});
        const double bLu = PlayedLu();
        EXPECT_EQ(ReadingOf(*fEqualizer).levels, c.levels);
        EXPECT_EQ(ReadingOf(*fEqualizer).preamp, c.preampDb);
        const auto a = Ab(TAbRequest{.which = TAbRequest::TWhich::Toggle});
        ASSERT_TRUE(a);
        EXPECT_EQ(a->playing, TAbSide::A);
        const double aLu = PlayedLu();
        EXPECT_NEAR(aLu, bLu, 0.05) << "preamp " << c.preampDb;
        // The louder one is turned down, the other plays as it is.
        EXPECT_NEAR(std::max(aLu, bLu), std::min(unmatched, 0.0), 0.05);
        EXPECT_EQ(ReadingOf(*fEqualizer).levels, c.levels);
        EXPECT_EQ(ReadingOf(*fEqualizer).preamp, c.preampDb);
        // Unmatched: A as the user set it, B flat at 0 dB.
        EXPECT_NEAR(Ab(TAbRequest{.which = TAbRequest::TWhich::B, .matched = false})->gainDb, 0, 1e-12);
        EXPECT_NEAR(PlayedLu(), 0, 1e-6);
        EXPECT_FALSE(Ab(TAbRequest{.which = TAbRequest::TWhich::A, .matched = false})->matched);
        EXPECT_NEAR(PlayedLu(), unmatched, 1e-6);
    }
}

// A change while B plays is kept for A, and B's matching gain follows it; the filter stays
// flat, and a refresh reads the user's levels, not the flat gains.
TEST_F(AbTest, AChangeWhileBPlaysIsHeardOnceAPlays) {
    Run(TEqCommand::ApplyCurve(TLevels{}, -6));
    ASSERT_NEAR(Ab(TAbRequest{.which = TAbRequest::TWhich::B})->gainDb, -6, 0.01);
    Run(TEqCommand::SetBand(0, 5));
    Run(TEqCommand::Query());
    EXPECT_EQ(fFilter.Gains(), IEqFilter::TGains{});
    EXPECT_EQ(ReadingOf(*fEqualizer).levels, (TLevels{5, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    const auto b = Ab(std::nullopt);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->playing, TAbSide::B);
    const double bLu = PlayedLu();
    EXPECT_NEAR(bLu, b->differenceLu, 0.05);
    Ab(TAbRequest{.which = TAbRequest::TWhich::A});
    EXPECT_EQ(fFilter.Gains()[0], 10);
    EXPECT_NEAR(PlayedLu(), bLu, 0.05);
    // Matched A follows a change too: the same loudness after a boost.
    Run(TEqCommand::SetBand(9, 5));
    EXPECT_NEAR(PlayedLu(), Ab(std::nullopt)->differenceLu < 0 ? Ab(std::nullopt)->differenceLu : 0, 0.05);
}

// The correction is part of A: B plays without it, A puts its filters back.
TEST_F(AbTest, TheCorrectionIsBypassedInB) {
    const TCorrection correction =
        ParseCorrection("Preamp: -6 dB\nFilter 1: ON LSC Fc 105 Hz Gain 6.0 dB Q 0.71\n"
                        "Filter 2: ON PK Fc 3000 Hz Gain 5.0 dB Q 1.0\n")
            .correction.value();
    Run(TEqCommand::SetCorrection(std::make_shared<TCorrection>(correction)));
    ASSERT_EQ(fFilter.correctionSets.back().stages.size(), 2u);
    const double corrected = PlayedLu();
    const auto b = Ab(TAbRequest{.which = TAbRequest::TWhich::B, .matched = false});
    EXPECT_TRUE(fFilter.correctionSets.back().stages.empty());
    EXPECT_NEAR(PlayedLu(), 0, 1e-6);
    EXPECT_NEAR(b->differenceLu, corrected, 0.01);
    Ab(TAbRequest{.which = TAbRequest::TWhich::A, .matched = false});
    EXPECT_EQ(fFilter.correctionSets.back().stages.size(), 2u);
    EXPECT_NEAR(PlayedLu(), corrected, 1e-6);
}

// Without a preamp the sides cannot be matched, and an equalizer without A/B says so.
TEST(AbWithout, APreampOrAnAb) {
    testing::TTempFolder folder;
    testing::TTestRunTime runTime(folder.Path());
    TEqDoor door{[] {}};
    TFakeEqFilter filter;
    TFilterEqualizer eq(filter, runTime, door.Feed(), TFilterEqualizerSettings{.dbPerLevel = 2}, nullptr);
    ASSERT_FALSE(eq.Start());
    eq.SetLevels(kBassBoost, kAllBands);
    const auto b = eq.SetAb({.which = TAbRequest::TWhich::B});
    ASSERT_TRUE(b);
    EXPECT_FALSE(b->matched);
    EXPECT_EQ(filter.Gains(), IEqFilter::TGains{});
    eq.SetAb({.which = TAbRequest::TWhich::A});
    EXPECT_EQ(filter.Gains()[0], 8);

    testing::TFakeEqualizer card;
    EXPECT_FALSE(card.SetAb({}));
    EXPECT_FALSE(card.Ab());
}

// The web routes: the state of the comparison beside the user's state, the push, the bodies
// refused, and an equalizer without A/B.
TEST_F(AbTest, WebRoutesSwitchPushAndKeepTheStateTheUsers) {
    namespace http = boost::beast::http;
    const std::filesystem::path presetsFile = fFolder.Path() / "presets.json";
    TPresetStore presets(presetsFile);
    web::THttpApi api(fDoor, presets, "PipeWire: test", web::THostNames{"studio", {}});
    std::vector<std::string> pushed;
    api.onAbChanged = [&](const std::string& message) { pushed.push_back(message); };
    const auto call = [&](http::verb method, std::string target, std::string body = {}) {
        web::THttpRequest req{method, target, 11};
        req.set(http::field::host, "localhost:52080");
        if (!body.empty()) {
            req.set(http::field::content_type, "application/json");
            req.body() = body;
        }
        std::optional<web::THttpResponse> answer;
        api.Handle(req, [&](web::THttpResponse&& res) { answer = std::move(res); });
        fDoor.RunPending();
        EXPECT_TRUE(answer) << target;
        return answer.value_or(web::THttpResponse{});
    };
    Run(TEqCommand::ApplyCurve(TLevels{}, -6));
    const std::string state = call(http::verb::get, "/api/state").body();
    EXPECT_EQ(call(http::verb::get, "/api/ab").body(), R"({"playing":"A","matched":false,"gainDb":0.0,"differenceLu":-6.0})");
    EXPECT_EQ(call(http::verb::post, "/api/ab").body(), R"({"playing":"B","matched":true,"gainDb":-6.0,"differenceLu":-6.0})");
    EXPECT_EQ(call(http::verb::post, "/api/ab", R"({"state":"A","matched":false})").body(),
              R"({"playing":"A","matched":false,"gainDb":0.0,"differenceLu":-6.0})");
    EXPECT_EQ(call(http::verb::post, "/api/ab", R"({"state":"B"})").body(),
              R"({"playing":"B","matched":true,"gainDb":-6.0,"differenceLu":-6.0})");
    EXPECT_EQ(pushed, (std::vector<std::string>{
                          R"({"type":"ab","playing":"B","matched":true,"gainDb":-6.0,"differenceLu":-6.0})",
                          R"({"type":"ab","playing":"A","matched":false,"gainDb":0.0,"differenceLu":-6.0})",
                          R"({"type":"ab","playing":"B","matched":true,"gainDb":-6.0,"differenceLu":-6.0})"}));
    // The user's levels and preamp, whichever side plays.
    EXPECT_EQ(call(http::verb::get, "/api/state").body(), state);
    for (const char* body : {R"({"state":"C"})", R"({"matched":1})", R"([1])", R"({"state":"A","extra":1})", "{"}) {
        const auto res = call(http::verb::post, "/api/ab", body);
        EXPECT_EQ(res.result_int(), 400u) << body;
    }
    EXPECT_EQ(pushed.size(), 3u);

    testing::TFakeEqualizer card;
    TEqDoor cardDoor{[] {}};
    cardDoor.Attach(&card);
    web::THttpApi cardApi(cardDoor, presets, "Asus Xonar D2X", web::THostNames{"studio", {}});
    web::THttpRequest req{http::verb::post, "/api/ab", 11};
    req.set(http::field::host, "localhost:52080");
    std::optional<web::THttpResponse> answer;
    cardApi.Handle(req, [&](web::THttpResponse&& res) { answer = std::move(res); });
    cardDoor.RunPending();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->result_int(), 409u);
    cardDoor.Attach(nullptr);
}

TEST(Abx, GuessProbabilityIsTheBinomialTail) {
    struct Case {
        int score, trials;
        double probability;
    };
    for (const Case& c : {Case{16, 16, 1.0 / 65536}, Case{12, 16, 2517.0 / 65536}, Case{8, 16, 39203.0 / 65536},
                          Case{0, 16, 1}, Case{1, 1, 0.5}, Case{0, 0, 1}}) {
        EXPECT_NEAR(GuessProbability(c.score, c.trials), c.probability, 1e-12) << c.score << " of " << c.trials;
    }
}

// A session of 16 driven through the web routes twice, with X drawn differently: every answer,
// push and state reply until the last answer is the same; the end lists each trial's X and
// answer, and the score and probability follow from them. X plays what it is.
TEST_F(AbTest, AbxTellsNothingOfXUntilTheEndAndScoresTheTrials) {
    namespace http = boost::beast::http;
    Run(TEqCommand::ApplyCurve(kBassBoost, -6));
    TPresetStore presets(fFolder.Path() / "presets.json");
    struct TRun {
        std::vector<std::string> seen;  // every reply and push during the trials, in order
        nlohmann::json end;
        std::vector<bool> xFlat;        // each trial: the filter flat (B) while X played
    };
    const auto session = [&](std::vector<bool> coins) {
        web::THttpApi api(fDoor, presets, "PipeWire: test", web::THostNames{"studio", {}});
        std::size_t next = 0;
        api.abx = std::make_shared<TAbx>([coins, next]() mutable { return coins[next++ % coins.size()]; });
        TRun run;
        api.onAbChanged = [&](const std::string& message) { run.seen.push_back("push " + message); };
        const auto call = [&](http::verb method, std::string target, std::string body = {}) {
            web::THttpRequest req{method, target, 11};
            req.set(http::field::host, "localhost:52080");
            if (!body.empty()) {
                req.set(http::field::content_type, "application/json");
                req.body() = body;
            }
            std::optional<web::THttpResponse> answer;
            api.Handle(req, [&](web::THttpResponse&& res) { answer = std::move(res); });
            fDoor.RunPending();
            EXPECT_TRUE(answer) << target;
            return answer ? std::to_string(answer->result_int()) + " " + answer->body() : std::string("none");
        };
        run.seen.push_back(call(http::verb::post, "/api/abx/start"));
        for (int trial = 0; trial < 16; ++trial) {
            for (const char* play : {"A", "B", "X"}) {
                run.seen.push_back(call(http::verb::post, "/api/abx/play", std::string(R"({"play":")") + play + "\"}"));
            }
            run.xFlat.push_back(fFilter.Gains() == IEqFilter::TGains{});
            for (const char* target : {"/api/state", "/api/abx", "/api/ab", "/api/info"}) {
                run.seen.push_back(call(http::verb::get, target));
            }
            run.seen.push_back(call(http::verb::post, "/api/ab", R"({"state":"A"})"));
            const std::string answer = call(http::verb::post, "/api/abx/answer", R"({"answer":"A"})");
            if (trial < 15) {
                run.seen.push_back(answer);
            } else {
                // The session has ended: its push and answer tell the trials.
                EXPECT_EQ(run.seen.back(), R"(push {"type":"abx",)" + answer.substr(5));
                run.seen.pop_back();
                run.end = nlohmann::json::parse(answer.substr(4));
            }
        }
        return run;
    };
    const std::vector<bool> first{true, false, false, true, true, true, false};
    const TRun a = session(first);
    const TRun b = session({false, true});
    ASSERT_FALSE(a.seen.empty());
    EXPECT_EQ(a.seen, b.seen);
    EXPECT_NE(a.end, b.end);
    EXPECT_EQ(a.seen[1], R"(200 {"running":true,"trials":16,"trial":1,"playing":null})");
    EXPECT_EQ(a.seen[7], R"(200 {"running":true,"trials":16,"trial":1,"playing":"X"})");

    // The end: every trial as drawn, answered A each time.
    ASSERT_EQ(a.end["results"].size(), 16u);
    int score = 0;
    for (std::size_t trial = 0; trial < 16; ++trial) {
        const bool xIsA = first[trial % first.size()];
        EXPECT_EQ(a.end["results"][trial]["x"], xIsA ? "A" : "B") << trial;
        EXPECT_EQ(a.end["results"][trial]["answer"], "A");
        EXPECT_EQ(a.xFlat[trial], !xIsA) << trial;
        score += xIsA ? 1 : 0;
    }
    EXPECT_EQ(a.end["running"], false);
    EXPECT_EQ(a.end["score"], score);
    EXPECT_NEAR(a.end["probability"].get<double>(), GuessProbability(score, 16), 1e-6);
    EXPECT_EQ(b.end["score"], 8);
}

}  // namespace
}  // namespace orv
