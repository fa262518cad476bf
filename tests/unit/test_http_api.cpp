// The web remote's API as a function from a request to a response, driven as a table without
// a socket: each route mapped into the app's commands (and the place the door was asked for),
// the checks before them, presets, and what a closed door or a card failure answers.
#include "app/Corrections.h"
#include "web/HttpApi.h"

#include "platform/TextFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace orv::web {
namespace {

namespace http = boost::beast::http;

// Sliders as plain numbers, a preamp where asked for; a failure can be armed for the next
// command.
class TFakeEqualizer : public IEqualizer {
public:
    TLevels levels{};
    bool hasPreamp = false;
    double preamp = 0;
    int combinedSets = 0;  // SetLevelsAndPreamp calls
    bool fail = false;
    TCorrectionMode correctionMode = TCorrectionMode::None;  // how it applies a correction
    std::vector<std::optional<TCorrection>> corrections;     // every SetCorrection, in order
    TCorrectionApplied SetCorrection(const TCorrection* correction) override {
        if (correctionMode == TCorrectionMode::None) return IEqualizer::SetCorrection(correction);
        corrections.push_back(correction ? std::optional<TCorrection>(*correction) : std::nullopt);
        return {.applied = correction != nullptr};
    }
    void Refresh() override {
        if (fail) throw std::runtime_error("Failed to get data for 'eqGain'");
    }
    int Level(std::size_t band) override { return levels[band]; }
    std::optional<TEqStartFailure> Start() override { return std::nullopt; }
    UString Model() override { return u"Asus Xonar D2X"; }
    TEqCapabilities Capabilities() const override { return {.preamp = hasPreamp, .correction = correctionMode}; }
    void SetLevels(const TLevels& to, std::uint32_t mask) override {
        for (std::size_t band = 0; band < kBandCount; ++band) {
            if (mask & (1u << band)) levels[band] = std::clamp(to[band], kMinLevel, kMaxLevel);
        }
    }
    double Preamp() override { return preamp; }
    void SetLevelsAndPreamp(const TLevels& to, std::uint32_t mask, double db) override {
        ++combinedSets;
        SetLevels(to, mask);
        if (hasPreamp) preamp = LimitPreamp(db);
    }
    void Step(std::size_t band, int delta) override { SetLevel(band, levels[band] + delta); }
    void Reset() override {
        levels = TLevels{};
        preamp = 0;
    }
    bool RefreshWouldDrive() override { return false; }
    bool ReadLevels(TLevels& out) override {
        out = levels;
        return true;
    }
};

class TSilentFeed : public ILevelFeed {
public:
    int Subscribe(TListener) override { return 1; }
    void Unsubscribe(int) override {}
    void CardChanged() override {}
};

// Runs every command at once, on the calling thread, and notes where it was asked to run.
class TInstantDoor : public IEqDoor {
public:
    TFakeEqualizer eq;
    bool closed = false;
    std::vector<TPlace> places;
    bool Execute(TTask task, std::function<void(bool)> done, TPlace place) override {
        if (closed) return false;
        places.push_back(place);
        task(eq);
        if (done) done(true);
        return true;
    }
    ILevelFeed& Feed() override { return fFeed; }

private:
    TSilentFeed fFeed;
};

class HttpApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::remove_all(fDir);
        std::filesystem::create_directories(fDir);
        fPresets.emplace(fDir / "presets.json");
        fApi.emplace(fDoor, *fPresets, "Asus Xonar D2X", THostNames{"studio", {"remote.example"}});
        fApi->onPresetsChanged = [this] { ++fPresetsChanged; };
    }
    void TearDown() override {
        fApi.reset();
        fPresets.reset();
        std::error_code ec;
        std::filesystem::remove_all(fDir, ec);
    }

    struct TRequestCase {
        http::verb method;
        std::string target;
        std::string body = {};
        std::string host = "localhost:52080";
        std::string origin = {};
        std::string type = "application/json";
    };
    THttpResponse Call(const TRequestCase& wanted) {
        THttpRequest req{wanted.method, wanted.target, 11};
        if (!wanted.host.empty()) req.set(http::field::host, wanted.host);
        if (!wanted.origin.empty()) req.set(http::field::origin, wanted.origin);
        if (!wanted.body.empty()) {
            req.set(http::field::content_type, wanted.type);
            req.body() = wanted.body;
        }
        std::optional<THttpResponse> answer;
        int calls = 0;
        fApi->Handle(req, [&](THttpResponse&& res) {
            ++calls;
            answer = std::move(res);
        });
        EXPECT_EQ(calls, 1) << wanted.target;  // the door here runs everything at once
        return answer ? std::move(*answer) : THttpResponse{};
    }
    static std::string State(const TLevels& levels) { return StateJson("Asus Xonar D2X", levels); }

    std::filesystem::path fDir = std::filesystem::temp_directory_path() /
                                 ("orvatone-http-api-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    TInstantDoor fDoor;
    std::optional<TPresetStore> fPresets;
    std::optional<THttpApi> fApi;
    int fPresetsChanged = 0;
};

using TPlace = IEqDoor::TPlace;
const TLevels kJazz{0, 0, 1, 1, 0, 0, 0, 0, 2, 2};
const std::string kJazzBody = R"({"levels":[0,0,1,1,0,0,0,0,2,2]})";

TEST_F(HttpApiTest, RoutesAreCommandsOfTheVocabulary) {
    struct Case {
        TRequestCase request;
        unsigned status;
        std::optional<TLevels> levels;       // the state answered and left on the sliders
        std::optional<TPlace> place;         // where the door was asked to run it
        std::string body = {};               // else: the exact body, when given
    };
    const Case cases[] = {
        {{http::verb::get, "/api/state"}, 200, TLevels{}, TPlace::AnyThread},
        {{http::verb::put, "/api/bands/1000", R"({"level":3})"}, 200, TLevels{0, 0, 0, 0, 0, 3, 0, 0, 0, 0}, TPlace::MainThread},
        {{http::verb::post, "/api/bands/1000/up"}, 200, TLevels{0, 0, 0, 0, 0, 4, 0, 0, 0, 0}, TPlace::MainThread},
        {{http::verb::post, "/api/bands/16000/down"}, 200, TLevels{0, 0, 0, 0, 0, 4, 0, 0, 0, -1}, TPlace::MainThread},
        {{http::verb::post, "/api/reset"}, 200, TLevels{}, TPlace::MainThread},
        {{http::verb::put, "/api/presets/Jazz", kJazzBody}, 200, std::nullopt, std::nullopt,
         R"({"name":"Jazz","levels":[0,0,1,1,0,0,0,0,2,2],"replaced":false})"},
        {{http::verb::post, "/api/presets/Jazz/apply"}, 200, kJazz, TPlace::MainThread},
        // {}: the card's levels now, read by a query.
        {{http::verb::put, "/api/presets/Now", "{}"}, 200, std::nullopt, TPlace::AnyThread,
         R"({"name":"Now","levels":[0,0,1,1,0,0,0,0,2,2],"replaced":false})"},
        {{http::verb::get, "/api/presets"}, 200, std::nullopt, std::nullopt,
         R"({"presets":[{"name":"Jazz","levels":[0,0,1,1,0,0,0,0,2,2]},{"name":"Now","levels":[0,0,1,1,0,0,0,0,2,2]}],"problems":[]})"},
        {{http::verb::delete_, "/api/presets/Now"}, 204, std::nullopt, std::nullopt, ""},
        {{http::verb::delete_, "/api/presets/Now"}, 404, std::nullopt, std::nullopt, R"({"error":"no such preset"})"},
        {{http::verb::post, "/api/presets/Nope/apply"}, 404, std::nullopt, std::nullopt, R"({"error":"no such preset"})"},
        {{http::verb::post, "/api/presets/Jazz/rename", R"({"name":"Cool"})"}, 200, std::nullopt, std::nullopt,
         R"({"name":"Cool","levels":[0,0,1,1,0,0,0,0,2,2]})"},
        {{http::verb::post, "/api/presets/Jazz/rename", R"({"name":"Cool"})"}, 404, std::nullopt, std::nullopt,
         R"({"error":"no such preset"})"},
        {{http::verb::post, "/api/presets/Cool/rename", R"({"name":"a/b"})"}, 400, std::nullopt, std::nullopt},
        {{http::verb::put, "/api/bands/1000", R"({"level":6})"}, 400, std::nullopt, std::nullopt},
        {{http::verb::put, "/api/bands/1000", R"({"level":1})", "localhost", "", "text/plain"}, 415, std::nullopt,
         std::nullopt, R"({"error":"the body must be application/json"})"},
        {{http::verb::get, "/api/events"}, 426, std::nullopt, std::nullopt},
        {{http::verb::get, "/api/nothing"}, 404, std::nullopt, std::nullopt, R"({"error":"not found"})"},
        {{http::verb::post, "/api/state"}, 405, std::nullopt, std::nullopt},
        // The checks before any route.
        {{http::verb::get, "/api/state", "", ""}, 400, std::nullopt, std::nullopt},
        {{http::verb::get, "/api/state", "", "evil.example"}, 403, std::nullopt, std::nullopt},
        {{http::verb::get, "/api/state", "", "Studio.local:52080"}, 200, kJazz, TPlace::AnyThread},
        {{http::verb::get, "/api/state", "", "Remote.Example"}, 200, kJazz, TPlace::AnyThread},  // WebHosts
        {{http::verb::post, "/api/reset", "", "localhost:52080", "http://evil.example"}, 403, std::nullopt, std::nullopt,
         R"({"error":"forbidden: cross-site request"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(http::to_string(c.request.method)) + " " + c.request.target);
        const std::size_t placesBefore = fDoor.places.size();
        const THttpResponse res = Call(c.request);
        EXPECT_EQ(res.result_int(), c.status);
        EXPECT_EQ(res[http::field::server], kServerName);
        if (c.levels) {
            EXPECT_EQ(res.body(), State(*c.levels));
            EXPECT_EQ(fDoor.eq.levels, *c.levels);
        } else if (c.status == 200 || !c.body.empty() || c.status == 204) {
            EXPECT_EQ(res.body(), c.body);
        } else {
            EXPECT_TRUE(res.body().starts_with(R"({"error":")")) << res.body();
        }
        if (c.place) {
            ASSERT_EQ(fDoor.places.size(), placesBefore + 1);
            EXPECT_EQ(fDoor.places.back(), *c.place);
        } else {
            EXPECT_EQ(fDoor.places.size(), placesBefore);  // no command ran
        }
        if (c.status >= 400) {
            EXPECT_EQ(res[http::field::content_type], "application/json");
        }
    }
    EXPECT_EQ(fPresetsChanged, 4);  // two saves, one delete and one rename
}

// A whole curve, some bands, or a count of steps: one request, one command, with the bodies
// that are refused saying what is wrong. Each case starts from the levels the one before left.
TEST_F(HttpApiTest, CurvesAndStepCountsAreOneCommand) {
    struct Case {
        std::string target;
        std::string body;
        unsigned status;
        std::string answer;  // the levels after it (200), or the exact error
        http::verb method = http::verb::put;
    };
    const std::string badBody =
        R"({"error":"the body must be {\"levels\":[ten levels, 30 Hz first]} or {\"bands\":{\"HZ\":LEVEL, ...}}, )"
        R"(either with \"preamp\":DB or that alone"})";
    const Case cases[] = {
        {"/api/bands", R"({"levels":[5,4,3,2,1,0,-1,-2,-3,-4]})", 200, "5,4,3,2,1,0,-1,-2,-3,-4"},
        {"/api/bands", R"({"bands":{"1000":2,"60":-1}})", 200, "5,-1,3,2,1,2,-1,-2,-3,-4"},
        {"/api/bands", R"({"levels":[0,0,0]})", 400,
         R"({"error":"\"levels\" must hold ten levels, 30 Hz first, not 3"})"},
        {"/api/bands", R"({"levels":[0,0,0,0,0,0,0,0,0,0,0]})", 400,
         R"({"error":"\"levels\" must hold ten levels, 30 Hz first, not 11"})"},
        {"/api/bands", R"({"levels":[0,0,0,1.5,0,0,0,0,0,0]})", 400,
         R"({"error":"\"levels\": the level for 250 Hz must be an integer from -5 to 5"})"},
        {"/api/bands", R"({"levels":[0,0,0,0,0,0,0,0,0,"1"]})", 400,
         R"({"error":"\"levels\": the level for 16000 Hz must be an integer from -5 to 5"})"},
        {"/api/bands", R"({"levels":[-6,0,0,0,0,0,0,0,0,0]})", 400,
         R"({"error":"\"levels\": the level for 30 Hz must be an integer from -5 to 5"})"},
        {"/api/bands", R"({"levels":"flat"})", 400,
         R"({"error":"\"levels\" must be a list of ten levels from -5 to 5, 30 Hz first"})"},
        {"/api/bands", R"({"bands":{"1001":1}})", 400,
         R"x({"error":"\"bands\": \"1001\": no such band: the bands are 30, 60, 120, 250, 500, 1000, 2000, 4000, 8000 and 16000 (Hz)"})x"},
        {"/api/bands", R"({"bands":{"1000":9}})", 400,
         R"({"error":"\"bands\": the level for 1000 Hz must be an integer from -5 to 5"})"},
        {"/api/bands", R"({"bands":{}})", 400,
         R"({"error":"\"bands\" must name one band or more by frequency: {\"1000\":2,\"60\":-1}"})"},
        {"/api/bands", R"({"levels":[0,0,0,0,0,0,0,0,0,0],"bands":{}})", 400, badBody},
        {"/api/bands", "{}", 400, badBody},
        {"/api/bands", "[1]", 400, R"({"error":"the body must be a JSON object"})"},
        {"/api/bands", "", 400, R"({"error":"the body must be a JSON object"})"},
        // Counted steps stop at the range's end, as that many single steps would.
        {"/api/bands/1000/up", R"({"steps":2})", 200, "5,-1,3,2,1,4,-1,-2,-3,-4", http::verb::post},
        {"/api/bands/1000/up", R"({"steps":3})", 200, "5,-1,3,2,1,5,-1,-2,-3,-4", http::verb::post},
        {"/api/bands/16000/down", R"({"steps":10})", 200, "5,-1,3,2,1,5,-1,-2,-3,-5", http::verb::post},
        {"/api/bands/30/down", "{}", 200, "4,-1,3,2,1,5,-1,-2,-3,-5", http::verb::post},
        {"/api/bands/30/down", R"({"steps":0})", 400,
         R"({"error":"the body must be {} or {\"steps\":N}, N an integer from 1 to 10"})", http::verb::post},
        {"/api/bands/30/down", R"({"steps":11})", 400,
         R"({"error":"the body must be {} or {\"steps\":N}, N an integer from 1 to 10"})", http::verb::post},
        {"/api/bands/30/up", R"({"step":1})", 400,
         R"({"error":"the body must be {} or {\"steps\":N}, N an integer from 1 to 10"})", http::verb::post},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target + " " + c.body);
        const std::size_t placesBefore = fDoor.places.size();
        const TLevels before = fDoor.eq.levels;
        const THttpResponse res = Call({c.method, c.target, c.body});
        EXPECT_EQ(res.result_int(), c.status);
        if (c.status != 200) {
            EXPECT_EQ(res.body(), c.answer);
            EXPECT_EQ(fDoor.places.size(), placesBefore);  // nothing ran
            EXPECT_EQ(fDoor.eq.levels, before);
            continue;
        }
        TLevels levels{};
        std::size_t at = 0;
        for (std::size_t band = 0; band < kBandCount; ++band) {
            std::size_t used = 0;
            levels[band] = std::stoi(c.answer.substr(at), &used);
            at += used + 1;
        }
        EXPECT_EQ(res.body(), State(levels));
        EXPECT_EQ(fDoor.eq.levels, levels);
        EXPECT_EQ(fDoor.places.size(), placesBefore + 1);  // one command, whatever it moved
    }
    // A body that is not JSON is refused before any parser, as on every route.
    EXPECT_EQ(Call({http::verb::put, "/api/bands", "levels=1", "localhost", "", "text/plain"}).result_int(), 415u);
}

TEST_F(HttpApiTest, ThePageIsServedWithItsHeaders) {
    const THttpResponse res = Call({http::verb::get, "/"});
    EXPECT_EQ(res.result_int(), 200u);
    EXPECT_TRUE(res[http::field::content_type].starts_with("text/html"));
    EXPECT_EQ(res[http::field::cache_control], "no-cache");
    EXPECT_FALSE(res["Content-Security-Policy"].empty());
    EXPECT_EQ(res["X-Frame-Options"], "DENY");
    EXPECT_TRUE(fDoor.places.empty());
}

TEST_F(HttpApiTest, AClosedDoorAndACardFailureAreAnsweredNotRaised) {
    fDoor.eq.fail = true;
    THttpResponse failed = Call({http::verb::post, "/api/reset"});
    EXPECT_EQ(failed.result_int(), 500u);
    EXPECT_EQ(failed.body(), R"({"error":"Failed to get data for 'eqGain'"})");
    EXPECT_TRUE(failed.keep_alive());  // the program carries on
    failed = Call({http::verb::put, "/api/presets/Now", "{}"});
    EXPECT_EQ(failed.result_int(), 500u);
    EXPECT_TRUE(fPresets->List().empty());  // nothing saved from a failed read

    fDoor.eq.fail = false;
    fDoor.closed = true;
    const THttpResponse closed = Call({http::verb::get, "/api/state"});
    EXPECT_EQ(closed.result_int(), 503u);
    EXPECT_FALSE(closed.keep_alive());
    EXPECT_EQ(closed.body(), R"({"error":"the program is shutting down"})");
    EXPECT_EQ(Call({http::verb::put, "/api/presets/Now", "{}"}).result_int(), 503u);
    EXPECT_TRUE(fPresets->List().empty());
}

// What a connection sends (Serve) is Handle's response finished for the request's keep-alive,
// byte for byte, also where the state answer is written without a response: both versions,
// kept open or closed, a refusal, and a closing door's answer.
TEST_F(HttpApiTest, ServeSendsTheBytesOfHandlesResponse) {
    fDoor.eq.levels = kJazz;
    struct TCase {
        http::verb method;
        const char* target;
        unsigned version;
        const char* connection;  // "" for none
        bool closedDoor = false;
    };
    const TCase cases[] = {
        {http::verb::get, "/api/state", 11, ""},
        {http::verb::get, "/api/state", 11, "close"},
        {http::verb::get, "/api/state", 10, ""},
        {http::verb::get, "/api/state", 10, "keep-alive"},
        {http::verb::post, "/api/reset", 11, ""},
        {http::verb::get, "/api/nothing", 11, ""},
        {http::verb::get, "/api/state", 11, "", true},
    };
    for (const TCase& c : cases) {
        fDoor.closed = c.closedDoor;
        THttpRequest req{c.method, c.target, c.version};
        req.set(http::field::host, "localhost");
        if (*c.connection) req.set(http::field::connection, c.connection);
        std::optional<THttpResponse> handled;
        fApi->Handle(req, [&](THttpResponse&& res) { handled = std::move(res); });
        std::optional<THttpReply> served;
        fApi->Serve(req, [&](THttpReply&& reply) { served = std::move(reply); });
        ASSERT_TRUE(handled && served) << c.target;
        const THttpReply expected = Finish(std::move(*handled), req.keep_alive());
        EXPECT_EQ(served->bytes, expected.bytes) << c.target << " HTTP " << c.version << " " << c.connection;
        EXPECT_EQ(served->keepAlive, expected.keepAlive) << c.target << " HTTP " << c.version << " " << c.connection;
    }
    // And the straight state answer is what Respond and Serialize make.
    THttpResponse res = Respond(200, 11, "{}", "application/json");
    res.prepare_payload();
    EXPECT_EQ(JsonOkReply(11, "{}", true).bytes, Serialize(res));
}

// An import only reads and fits: the card is not asked, no preset is written, and the fit is
// for the dB per level /api/info tells.
TEST_F(HttpApiTest, ImportFitsWithoutTouchingTheCardOrThePresets) {
    const std::string parametric = R"({"text":"Preamp: -3 dB\nFilter 1: ON PK Fc 1000 Hz Gain -4 dB Q 1.41\n"})";
    THttpResponse res = Call({http::verb::post, "/api/import", parametric});
    EXPECT_EQ(res.result_int(), 200u) << res.body();
    EXPECT_NE(res.body().find(R"("dbPerLevelKnown":false)"), std::string::npos) << res.body();
    fApi->siteInfo = [] { return TSiteInfo{.dbPerLevel = 1.0}; };
    res = Call({http::verb::post, "/api/import", parametric});
    EXPECT_NE(res.body().find(R"("levels":[0,0,0,0,0,-4,0,0,0,0])"), std::string::npos) << res.body();
    EXPECT_NE(res.body().find(R"("dbPerLevel":1.0,"dbPerLevelKnown":true)"), std::string::npos) << res.body();

    res = Call({http::verb::post, "/api/import", R"({"text":"Filter 1: ON PK Fc 1000 Hz Q 1\n"})"});
    EXPECT_EQ(res.result_int(), 400u);
    EXPECT_EQ(res.body(), R"({"error":"line 1: missing Gain","line":1})");
    EXPECT_EQ(Call({http::verb::post, "/api/import", "{}"}).result_int(), 400u);
    EXPECT_EQ(Call({http::verb::get, "/api/import"}).result_int(), 405u);
    // The one limit, said as the client and the page say it; a byte order mark is no text.
    res = Call({http::verb::post, "/api/import",
                nlohmann::json{{"text", std::string(kMaxCorrectionFileBytes + 1, '#')}}.dump()});
    EXPECT_EQ(res.result_int(), 400u);
    EXPECT_EQ(res.body(), R"({"error":"the correction file is larger than 8 KiB"})");
    res = Call({http::verb::post, "/api/import",
                R"({"text":"\ufeffPreamp: -3 dB\nFilter 1: ON PK Fc 1000 Hz Gain -4 dB Q 1.41\n"})"});
    EXPECT_EQ(res.result_int(), 200u) << res.body();
    EXPECT_TRUE(fDoor.places.empty());
    EXPECT_TRUE(fPresets->List().empty());
    EXPECT_EQ(fPresetsChanged, 0);
}

TEST_F(HttpApiTest, TheCorrectionIsKeptAppliedAndSwitchedThroughItsRoutes) {
    EXPECT_EQ(Call({http::verb::get, "/api/correction"}).result_int(), 404u);
    fDoor.eq.correctionMode = TCorrectionMode::Exact;
    TCorrections corrections(fDir / kCorrectionsFileName, fDoor);
    corrections.Start(TCorrectionMode::Exact, false);
    fApi->corrections = &corrections;
    const std::string file = R"({"text":"Preamp: -3 dB\nFilter 1: ON PK Fc 1000 Hz Gain -4 dB Q 1.41\n","name":"HD 600"})";
    THttpResponse res = Call({http::verb::put, "/api/correction", file});
    ASSERT_EQ(res.result_int(), 200u) << res.body();
    EXPECT_EQ(res.body(), R"({"mode":"exact","on":true,"output":"","active":{"name":"HD 600","output":"","preamp":-3.0,)"
                          R"("filters":[{"type":"peaking","hz":1000.0,"gain":-4.0,"q":1.41}],"graphic":[],"exact":true,)"
                          R"("errorDb":0.0,"errorRmsDb":0.0,"preampApplied":0.0},"outputs":[{"output":"","name":"HD 600"}]})");
    ASSERT_FALSE(fDoor.eq.corrections.empty());
    ASSERT_TRUE(fDoor.eq.corrections.back());
    EXPECT_EQ(fDoor.eq.corrections.back()->filters.size(), 1u);
    EXPECT_EQ(fDoor.eq.levels, TLevels{});  // the taste untouched

    const std::size_t sets = fDoor.eq.corrections.size();
    res = Call({http::verb::put, "/api/correction", R"({"text":"Preamp: -3 dB\nFilter: ON PK Fc 1000 Hz Q 1\n"})"});
    EXPECT_EQ(res.result_int(), 400u);
    EXPECT_EQ(res.body(), R"({"error":"line 2: missing Gain","line":2})");
    EXPECT_EQ(Call({http::verb::put, "/api/correction", R"({"text":3})"}).result_int(), 400u);
    EXPECT_EQ(Call({http::verb::put, "/api/correction", R"({"text":"x","name":"a\u0001"})"}).result_int(), 400u);
    EXPECT_EQ(fDoor.eq.corrections.size(), sets);

    res = Call({http::verb::post, "/api/correction/off"});
    EXPECT_NE(res.body().find(R"("on":false)"), std::string::npos) << res.body();
    EXPECT_NE(res.body().find(R"("preampApplied":null)"), std::string::npos) << res.body();  // nothing in front
    EXPECT_FALSE(fDoor.eq.corrections.back());
    res = Call({http::verb::post, "/api/correction/on"});
    EXPECT_TRUE(fDoor.eq.corrections.back());
    res = Call({http::verb::delete_, "/api/correction"});
    EXPECT_NE(res.body().find(R"("active":null,"outputs":[])"), std::string::npos) << res.body();
    EXPECT_FALSE(fDoor.eq.corrections.back());

    TCorrections none(fDir / "elsewhere.json", fDoor);
    none.Start(TCorrectionMode::None, false);
    fApi->corrections = &none;
    res = Call({http::verb::put, "/api/correction", file});
    EXPECT_EQ(res.result_int(), 409u);
    EXPECT_NE(Call({http::verb::get, "/api/correction"}).body().find(R"("mode":null)"), std::string::npos);
    fApi->corrections = nullptr;
}

// Where the equalizer has a preamp, the state tells it, curves and presets carry it, and it is
// set with the bands in one call; the card (no preamp) takes the same bodies and ignores it.
TEST_F(HttpApiTest, APreampWhereTheEqualizerHasOne) {
    const auto state = [](const TLevels& levels, std::optional<double> preamp) {
        return StateJson("Asus Xonar D2X", levels, {}, preamp);
    };
    fDoor.eq.hasPreamp = true;
    const TLevels cans{2, 1, 0, 0, 0, 0, -1, 0, 0, 0};
    const std::string cansBody = R"({"levels":[2,1,0,0,0,0,-1,0,0,0],"preamp":-6.4})";
    struct Case {
        TRequestCase request;
        unsigned status;
        std::string body;  // exact; for a 400 its start
    };
    const Case cases[] = {
        {{http::verb::get, "/api/state"}, 200, state({}, 0.0)},
        {{http::verb::put, "/api/bands", cansBody}, 200, state(cans, -6.4)},
        {{http::verb::put, "/api/bands", R"({"preamp":-3})"}, 200, state(cans, -3.0)},
        {{http::verb::put, "/api/bands", R"({"bands":{"1000":2},"preamp":-1.25})"}, 200,
         state({2, 1, 0, 0, 0, 2, -1, 0, 0, 0}, -1.3)},
        {{http::verb::put, "/api/bands", kJazzBody}, 200, state(kJazz, -1.3)},  // no preamp: as it is
        {{http::verb::put, "/api/presets/Cans", cansBody}, 200, R"({"name":"Cans","levels":[2,1,0,0,0,0,-1,0,0,0],"preamp":-6.4,"replaced":false})"},
        {{http::verb::put, "/api/presets/Jazz", kJazzBody}, 200, R"({"name":"Jazz","levels":[0,0,1,1,0,0,0,0,2,2],"replaced":false})"},
        {{http::verb::post, "/api/presets/Cans/apply"}, 200, state(cans, -6.4)},
        {{http::verb::put, "/api/presets/Now", "{}"}, 200, R"({"name":"Now","levels":[2,1,0,0,0,0,-1,0,0,0],"preamp":-6.4,"replaced":false})"},
        {{http::verb::post, "/api/presets/Jazz/apply"}, 200, state(kJazz, 0.0)},  // saved without one: 0 dB
        {{http::verb::post, "/api/reset"}, 200, state({}, 0.0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request.target + " " + c.request.body);
        const THttpResponse res = Call(c.request);
        EXPECT_EQ(res.result_int(), c.status);
        EXPECT_EQ(res.body(), c.body);
    }
    // Each change of bands and preamp together was one call.
    EXPECT_EQ(fDoor.eq.combinedSets, 5);

    for (const char* bad : {R"({"preamp":"loud"})", R"({"preamp":12.5})", R"({"preamp":-31})", R"({"preamp":null})",
                            R"({"levels":[0,0,0,0,0,0,0,0,0,0],"bands":{"60":1},"preamp":0})", R"({"other":0})"}) {
        const THttpResponse res = Call({http::verb::put, "/api/bands", bad});
        EXPECT_EQ(res.result_int(), 400u) << bad;
        EXPECT_TRUE(res.body().starts_with(R"({"error":")")) << res.body();
    }
    EXPECT_EQ(Call({http::verb::put, "/api/presets/X", R"({"levels":[0,0,0,0,0,0,0,0,0,0],"preamp":"x"})"}).result_int(),
              400u);

    // The card: the same bodies and presets set the levels; no preamp is told or kept.
    fDoor.eq.hasPreamp = false;
    EXPECT_EQ(Call({http::verb::put, "/api/bands", cansBody}).body(), State(cans));
    EXPECT_EQ(Call({http::verb::post, "/api/presets/Jazz/apply"}).body(), State(kJazz));
    EXPECT_EQ(Call({http::verb::post, "/api/presets/Cans/apply"}).body(), State(cans));
    EXPECT_EQ(Call({http::verb::put, "/api/presets/Card", "{}"}).body(),
              R"({"name":"Card","levels":[2,1,0,0,0,0,-1,0,0,0],"replaced":false})");
    EXPECT_EQ(fDoor.eq.preamp, 0.0);
    EXPECT_EQ(fDoor.eq.combinedSets, 5);

    // The import fits the preamp where there is one: the file's own level goes to it.
    const std::string lowered = R"({"text":"Preamp: -6 dB\nFilter 1: ON PK Fc 1000 Hz Gain -4 dB Q 1.41\n"})";
    fApi->siteInfo = [] { return TSiteInfo{.dbPerLevel = 2.0, .preamp = true}; };
    EXPECT_NE(Call({http::verb::post, "/api/import", lowered}).body().find(R"("preamp":-6.0)"), std::string::npos);
    fApi->siteInfo = [] { return TSiteInfo{.dbPerLevel = 2.0, .preamp = false}; };
    EXPECT_NE(Call({http::verb::post, "/api/import", lowered}).body().find(R"("preamp":0.0)"), std::string::npos);
}

TEST_F(HttpApiTest, InfoTellsTheSiteTheServerGives) {
    EXPECT_EQ(Call({http::verb::get, "/api/info"}).body(), InfoJson(TSiteInfo{.hostName = "studio"}));
    const TSiteInfo site{.hostName = "studio", .webPort = 52080, .linePort = 52000, .addresses = {"192.168.1.23"}};
    fApi->siteInfo = [site] { return site; };
    const THttpResponse res = Call({http::verb::get, "/api/info"});
    EXPECT_EQ(res.result_int(), 200u);
    EXPECT_EQ(res.body(), InfoJson(site));
    EXPECT_NE(res.body().find(R"("version":")" + std::string(kVersion) + "\""), std::string::npos) << res.body();
    EXPECT_NE(res.body().find("http://192.168.1.23:52080/"), std::string::npos);
    // The bands the page builds its sliders from, with the names people read.
    EXPECT_TRUE(res.body().ends_with(R"("bands":[{"hz":30,"name":"30"},{"hz":60,"name":"60"},{"hz":120,"name":"120"},)"
                                     R"({"hz":250,"name":"250"},{"hz":500,"name":"500"},{"hz":1000,"name":"1k"},)"
                                     R"({"hz":2000,"name":"2k"},{"hz":4000,"name":"4k"},{"hz":8000,"name":"8k"},)"
                                     R"({"hz":16000,"name":"16k"}],"problems":[]})"))
        << res.body();
    EXPECT_TRUE(fDoor.places.empty());
}

// A browser sent by a name we do not answer to gets the page that says how to allow it.
TEST_F(HttpApiTest, ARefusedNameGetsTheRefusalPageInABrowser) {
    THttpRequest req{http::verb::get, "/", 11};
    req.set(http::field::host, "evil.example");
    req.set(http::field::accept, "text/html,application/xhtml+xml");
    std::optional<THttpResponse> answer;
    fApi->Handle(req, [&](THttpResponse&& res) { answer = std::move(res); });
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->result_int(), 403u);
    EXPECT_TRUE((*answer)[http::field::content_type].starts_with("text/html"));
    EXPECT_EQ(answer->body(), RefusalPage("evil.example"));
}

TEST_F(HttpApiTest, WebSocketUpgradesFollowTheHostAndOriginRules) {
    THttpRequest req{http::verb::get, "/api/events", 11};
    req.set(http::field::host, "localhost:52080");
    EXPECT_TRUE(fApi->UpgradeAllowed(req));
    req.set(http::field::origin, "http://localhost:52080");
    EXPECT_TRUE(fApi->UpgradeAllowed(req));
    req.set(http::field::origin, "http://evil.example");
    EXPECT_FALSE(fApi->UpgradeAllowed(req));
    req.erase(http::field::origin);
    req.set(http::field::host, "evil.example");
    EXPECT_FALSE(fApi->UpgradeAllowed(req));
}

}  // namespace
}  // namespace orv::web

namespace orv::web {
namespace {

// A new preset's name follows the one rule (the client's and the page's words); a preset an
// older version stored under a name the rule now refuses can still be saved over and renamed.
TEST_F(HttpApiTest, NewPresetNamesFollowTheNameRule) {
    struct Case {
        std::string target;
        std::string body;
        unsigned status;
        std::string answer;
    };
    const Case cases[] = {
        {"/api/presets/%20%20%20", kJazzBody, 400, R"({"error":"a preset name cannot be blank"})"},
        {"/api/presets/%E2%80%8B", kJazzBody, 400, "U+200B"},
        {"/api/presets/Jazz%EF%BB%BF", kJazzBody, 400, "U+FEFF"},
        {"/api/presets/%E2%80%AEzzaJ", kJazzBody, 400, "U+202E"},
        {"/api/presets/Cafe%CC%81", kJazzBody, 400, "composed form (NFC)"},
        {"/api/presets/%20Caf%C3%A9%20", kJazzBody, 200, R"({"name":"Café","levels":[0,0,1,1,0,0,0,0,2,2],"replaced":false})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const THttpResponse res = Call({http::verb::put, c.target, c.body});
        EXPECT_EQ(res.result_int(), c.status) << res.body();
        EXPECT_NE(res.body().find(c.answer), std::string::npos) << res.body();
    }
    ASSERT_EQ(fPresets->List().size(), 1u);
    EXPECT_EQ(fPresets->List()[0].name, "Café");
    THttpResponse res = Call({http::verb::post, "/api/presets/Caf%C3%A9/rename", R"({"name":"\u202eJazz"})"});
    EXPECT_EQ(res.result_int(), 400u);
    EXPECT_NE(res.body().find("U+202E"), std::string::npos) << res.body();

    // Stored by an older version: loadable, saved over, renamed to a good name.
    std::ofstream(fDir / "presets.json") << "{\"presets\": [{\"name\":\"Old\u200b\",\"levels\":[0,0,0,0,0,0,0,0,0,0]}]}";
    fApi.reset();
    fPresets.emplace(fDir / "presets.json");
    fApi.emplace(fDoor, *fPresets, "Asus Xonar D2X", THostNames{"studio", {}});
    ASSERT_EQ(fPresets->List().size(), 1u);
    EXPECT_EQ(Call({http::verb::put, "/api/presets/Old%E2%80%8B", kJazzBody}).result_int(), 200u);
    EXPECT_EQ(Call({http::verb::post, "/api/presets/Old%E2%80%8B/apply"}).result_int(), 200u);
    res = Call({http::verb::post, "/api/presets/Old%E2%80%8B/rename", R"({"name":"  Old  "})"});
    EXPECT_EQ(res.result_int(), 200u) << res.body();
    EXPECT_EQ(fPresets->List().at(0).name, "Old");
}

}  // namespace
}  // namespace orv::web
