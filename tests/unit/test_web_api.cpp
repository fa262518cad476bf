// The web remote's requests without sockets: routes, bodies, preset names, Host and Origin.
#include "web/HttpApi.h"
#include "web/WebApi.h"
#include "web/WebPage.h"

#include <gtest/gtest.h>


namespace orv::web {
namespace {

// Which row of the API's table a request takes (by its path pattern), or the refusal.
TEST(WebRoute, RouteTable) {
    struct Case {
        const char* method;
        const char* target;
        const char* pattern;  // the row's; nullptr for a refusal
        unsigned status;      // for refusals
        std::size_t band = 0;
        std::string name = {};
    };
    const Case cases[] = {
        {"GET", "/", "/{file}", 0, 0, "index.html"},
        {"GET", "/app.js?v=2", "/{file}", 0, 0, "app.js"},
        {"GET", "/licenses", "/{file}", 0, 0, "licenses.txt"},
        {"GET", "/licenses.txt", nullptr, 404},
        {"POST", "/", nullptr, 405},
        {"GET", "/api/state", "/api/state", 0},
        {"GET", "/api/state?x=1", "/api/state", 0},
        {"POST", "/api/state", nullptr, 405},
        {"PUT", "/api/bands/30", "/api/bands/{hz}", 0, 0},
        {"PUT", "/api/bands/16000", "/api/bands/{hz}", 0, 9},
        {"POST", "/api/bands/1000/up", "/api/bands/{hz}/up", 0, 5},
        {"POST", "/api/bands/1000/down", "/api/bands/{hz}/down", 0, 5},
        {"PUT", "/api/bands/1001", nullptr, 404},
        {"PUT", "/api/bands/01000", nullptr, 404},
        {"PUT", "/api/bands/1k", nullptr, 404},
        {"PUT", "/api/bands/", nullptr, 404},
        {"GET", "/api/bands/1000", nullptr, 405},
        {"POST", "/api/bands/1000/sideways", nullptr, 404},
        {"POST", "/api/reset", "/api/reset", 0},
        {"GET", "/api/reset", nullptr, 405},
        {"GET", "/api/presets", "/api/presets", 0},
        {"PUT", "/api/presets/Movies", "/api/presets/{name}", 0, 0, "Movies"},
        {"PUT", "/api/presets/Late%20night", "/api/presets/{name}", 0, 0, "Late night"},
        {"DELETE", "/api/presets/%C3%89t%C3%A9", "/api/presets/{name}", 0, 0, "\xc3\x89t\xc3\xa9"},
        {"POST", "/api/presets/Movies/apply", "/api/presets/{name}/apply", 0, 0, "Movies"},
        {"POST", "/api/presets/Late%20night/rename", "/api/presets/{name}/rename", 0, 0, "Late night"},
        {"PUT", "/api/presets/Movies/rename", nullptr, 405},
        {"GET", "/api/presets/Movies", nullptr, 405},
        {"PUT", "/api/presets/a%2Fb", nullptr, 400},   // "/" in a name
        {"PUT", "/api/presets/a%0Ab", nullptr, 400},   // a control character
        {"PUT", "/api/presets/a%zz", nullptr, 400},    // a broken escape
        {"PUT", "/api/presets/a%2", nullptr, 400},
        {"PUT", "/api/presets/%FF", nullptr, 400},     // not UTF-8
        {"PUT", "/api/presets/", nullptr, 400},        // empty
        {"POST", "/api/presets/x/y", nullptr, 404},
        {"GET", "/api/events", "/api/events", 0},
        {"PUT", "/api/bands", "/api/bands", 0},
        {"HEAD", "/", "/{file}", 0, 0, "index.html"},
        {"POST", "/api/bands/1001/sideways", nullptr, 404},  // the band is what is wrong
        {"GET", "/api/presets/%zz/y", nullptr, 400},
        {"GET", "/api", nullptr, 404},
        {"GET", "/../etc/passwd", nullptr, 404},
        {"GET", "api/state", nullptr, 400},
        {"GET", "", nullptr, 400},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(std::string(tc.method) + " " + tc.target);
        const TRouteMatch route = THttpApi::Route(tc.method, tc.target);
        if (!tc.pattern) {
            EXPECT_EQ(route.status, tc.status);
            EXPECT_FALSE(route.error.empty());
            continue;
        }
        ASSERT_TRUE(route.Matched()) << route.status << " " << route.error;
        EXPECT_EQ(THttpApi::Routes()[route.row].pattern.path, tc.pattern);
        if (std::string_view(tc.pattern).find("{hz}") != std::string_view::npos) {
            EXPECT_EQ(route.band, tc.band);
        }
        if (!tc.name.empty()) {
            EXPECT_EQ(route.name, tc.name);
        }
    }
    // 405 names the methods the path takes, in the table's order.
    EXPECT_EQ(THttpApi::Route("DELETE", "/api/state").allow, "GET");
    EXPECT_EQ(THttpApi::Route("POST", "/licenses").allow, "GET, HEAD");
    EXPECT_EQ(THttpApi::Route("GET", "/api/presets/Movies").allow, "PUT, DELETE");
    EXPECT_EQ(THttpApi::Route("DELETE", "/api/rules").allow, "GET, PUT");
    EXPECT_EQ(THttpApi::Route("GET", "/api/bands").allow, "PUT");
}

// /licenses serves the licence texts written at build time: ours first, then every part's.
TEST(WebPage, LicencesAreEmbeddedAsText) {
    const auto file = FindPageFile("licenses.txt");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->contentType, "text/plain; charset=utf-8");
    const std::string_view text = file->bytes;
    EXPECT_LT(text.find("The Orvatone authors"), text.find("Boost"));
    for (const char* part : {"Boost Software License", "nlohmann-json", "CLI11", "qrcode-generator"}) {
        EXPECT_NE(text.find(part), std::string_view::npos) << part;
    }
}

TEST(WebBody, LevelAndPresetBodies) {
    std::string error;
    EXPECT_EQ(ParseLevelBody(R"({"level":-5})", error), -5);
    EXPECT_EQ(ParseLevelBody(R"({"level":5,"other":1})", error), 5);
    for (const char* bad : {R"({"level":6})", R"({"level":-6})", R"({"level":2.5})", R"({"level":"2"})",
                            R"({"level":true})", R"({})", R"([2])", "2", "", "{", R"({"level":99999999999999999999})"}) {
        EXPECT_EQ(ParseLevelBody(bad, error), std::nullopt) << bad;
        EXPECT_FALSE(error.empty());
    }
    const auto levels = ParsePresetBody(R"({"levels":[1,2,3,4,5,-1,-2,-3,-4,-5]})", error);
    ASSERT_TRUE(levels && levels->levels);
    EXPECT_EQ(*levels->levels, (TLevels{1, 2, 3, 4, 5, -1, -2, -3, -4, -5}));
    const auto current = ParsePresetBody("{}", error);
    ASSERT_TRUE(current);
    EXPECT_FALSE(current->levels);
    for (const char* bad : {R"({"levels":[1,2,3]})", R"({"levels":[0,0,0,0,0,0,0,0,0,6]})",
                            R"({"levels":[0,0,0,0,0,0,0,0,0,0,0]})", R"({"levels":"flat"})",
                            R"({"levels":[0,0,0,0,0,0,0,0,0,0],"x":1})", "[]", ""}) {
        EXPECT_EQ(ParsePresetBody(bad, error), std::nullopt) << bad;
    }
    EXPECT_TRUE(IsJsonContentType("application/json"));
    EXPECT_TRUE(IsJsonContentType("Application/JSON; charset=utf-8"));
    EXPECT_FALSE(IsJsonContentType("text/plain"));
    EXPECT_FALSE(IsJsonContentType("application/x-www-form-urlencoded"));
    EXPECT_FALSE(IsJsonContentType(""));
}

// The state text is written by hand; it must be what nlohmann made of the same values, byte for
// byte, whatever the model name holds.
TEST(WebJson, StateTextIsWhatNlohmannWrote) {
    const auto reference = [](const std::string& model, const TLevels& levels, const std::string& type) {
        TJson bands = TJson::array();
        for (std::size_t band = 0; band < kBandCount; ++band) {
            TJson item = TJson::object();
            item["hz"] = kBandHz[band];
            item["level"] = levels[band];
            bands.push_back(std::move(item));
        }
        TJson state = TJson::object();
        if (!type.empty()) state["type"] = type;
        state["model"] = model;
        state["bands"] = std::move(bands);
        return state.dump();
    };
    const std::string models[] = {"Asus Xonar D2X", "", "Say \"Xonar\" \\ D2", "tab\there\nnew\x01\x1f\x7f",
                                  "Xonar \xc3\xa9\xe2\x82\xac \xf0\x9f\x8e\xa7", "</script>&'"};
    const TLevels levelSets[] = {TLevels{}, TLevels{-5, -4, -3, -2, -1, 1, 2, 3, 4, 5}, TLevels{5, 5, 5, 5, 5, -5, -5, -5, -5, -5}};
    for (const auto& model : models) {
        for (const auto& levels : levelSets) {
            for (const std::string type : {"", "state"}) {
                EXPECT_EQ(StateJson(model, levels, type), reference(model, levels, type)) << model;
                EXPECT_EQ(TStateWriter(model, type)(levels), reference(model, levels, type)) << model;
            }
        }
    }
    // Not UTF-8: replaced, where nlohmann's plain dump would have thrown on every answer.
    EXPECT_TRUE(TStateWriter("Xonar \xff")(TLevels{}).starts_with("{\"model\":\"Xonar \xef\xbf\xbd\",\"bands\":[{"));
}

TEST(WebSafety, HostMustNameThisMachine) {
    // The machine's own name takes any domain after it (the router's: studio.lan, studio.fritz.box).
    const char* allowed[] = {"localhost", "LOCALHOST:52080", "127.0.0.1", "127.0.0.1:52080",
                             "192.168.1.20:52080", "[::1]:52080", "[fe80::1]", "studio", "Studio.local:52080",
                             "studio.:52080", "studio.lan", "STUDIO.fritz.box:52080", "studio.evil.example",
                             "10.0.0.255:52080", "0.0.0.0"};
    for (const char* host : allowed) EXPECT_TRUE(HostAllowed(host, "studio")) << host;
    const char* refused[] = {"", "evil.example", "evil.example:52080", "studios.lan", "xstudio",
                             "localhost.evil.example", "[not-an-address]:1", "lan.studio", ".studio", ":52080",
                             "1.2.3.256", "1.2.3.4.5", "1.2.3.4x", "1..2.3", "1234.1.1.1"};
    for (const char* host : refused) EXPECT_FALSE(HostAllowed(host, "studio")) << host;
    EXPECT_FALSE(HostAllowed("anything", ""));
}

TEST(WebSafety, OriginMustMatchHost) {
    EXPECT_TRUE(OriginMatchesHost("http://localhost:52080", "localhost:52080"));
    EXPECT_TRUE(OriginMatchesHost("http://Studio.local:52080", "studio.local:52080"));
    EXPECT_TRUE(OriginMatchesHost("http://192.168.1.20", "192.168.1.20:80"));
    EXPECT_TRUE(OriginMatchesHost("http://[::1]:52080", "[::1]:52080"));
    EXPECT_FALSE(OriginMatchesHost("http://evil.example", "localhost:52080"));
    EXPECT_FALSE(OriginMatchesHost("http://localhost:1234", "localhost:52080"));
    EXPECT_FALSE(OriginMatchesHost("null", "localhost:52080"));
    EXPECT_FALSE(OriginMatchesHost("http://localhost:52080/path", "localhost:52080"));
}

TEST(WebBody, RenameBody) {
    std::string error;
    EXPECT_EQ(ParseRenameBody(R"({"name":"Cinema"})", error), "Cinema");
    for (const char* bad : {"{}", R"({"name":""})", R"({"name":"a/b"})", R"({"name":7})", R"({"name":"a","x":1})", "[]"})
        EXPECT_EQ(ParseRenameBody(bad, error), std::nullopt) << bad;
}

}  // namespace
}  // namespace orv::web
