// The web remote's requests without sockets: routes, bodies, preset names, Host and Origin.
#include "web/PresetStore.h"
#include "web/WebApi.h"
#include "web/WebPage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace orv::web {
namespace {

TEST(WebRoute, RouteTable) {
    struct Case {
        const char* method;
        const char* target;
        TRouteKind kind;
        unsigned status;  // for errors
        std::size_t band = 0;
        std::string name = {};
    };
    const Case cases[] = {
        {"GET", "/", TRouteKind::Page, 0, 0, "index.html"},
        {"GET", "/app.js?v=2", TRouteKind::Page, 0, 0, "app.js"},
        {"GET", "/licenses", TRouteKind::Page, 0, 0, "licenses.txt"},
        {"GET", "/licenses.txt", TRouteKind::Error, 404},
        {"POST", "/", TRouteKind::Error, 405},
        {"GET", "/api/state", TRouteKind::State, 0},
        {"GET", "/api/state?x=1", TRouteKind::State, 0},
        {"POST", "/api/state", TRouteKind::Error, 405},
        {"PUT", "/api/bands/30", TRouteKind::SetBand, 0, 0},
        {"PUT", "/api/bands/16000", TRouteKind::SetBand, 0, 9},
        {"POST", "/api/bands/1000/up", TRouteKind::BandUp, 0, 5},
        {"POST", "/api/bands/1000/down", TRouteKind::BandDown, 0, 5},
        {"PUT", "/api/bands/1001", TRouteKind::Error, 404},
        {"PUT", "/api/bands/01000", TRouteKind::Error, 404},
        {"PUT", "/api/bands/1k", TRouteKind::Error, 404},
        {"PUT", "/api/bands/", TRouteKind::Error, 404},
        {"GET", "/api/bands/1000", TRouteKind::Error, 405},
        {"POST", "/api/bands/1000/sideways", TRouteKind::Error, 404},
        {"POST", "/api/reset", TRouteKind::Reset, 0},
        {"GET", "/api/reset", TRouteKind::Error, 405},
        {"GET", "/api/presets", TRouteKind::Presets, 0},
        {"PUT", "/api/presets/Movies", TRouteKind::SavePreset, 0, 0, "Movies"},
        {"PUT", "/api/presets/Late%20night", TRouteKind::SavePreset, 0, 0, "Late night"},
        {"DELETE", "/api/presets/%C3%89t%C3%A9", TRouteKind::DeletePreset, 0, 0, "\xc3\x89t\xc3\xa9"},
        {"POST", "/api/presets/Movies/apply", TRouteKind::ApplyPreset, 0, 0, "Movies"},
        {"POST", "/api/presets/Late%20night/rename", TRouteKind::RenamePreset, 0, 0, "Late night"},
        {"PUT", "/api/presets/Movies/rename", TRouteKind::Error, 405},
        {"GET", "/api/presets/Movies", TRouteKind::Error, 405},
        {"PUT", "/api/presets/a%2Fb", TRouteKind::Error, 400},   // "/" in a name
        {"PUT", "/api/presets/a%0Ab", TRouteKind::Error, 400},   // a control character
        {"PUT", "/api/presets/a%zz", TRouteKind::Error, 400},    // a broken escape
        {"PUT", "/api/presets/a%2", TRouteKind::Error, 400},
        {"PUT", "/api/presets/%FF", TRouteKind::Error, 400},     // not UTF-8
        {"PUT", "/api/presets/", TRouteKind::Error, 400},        // empty
        {"POST", "/api/presets/x/y", TRouteKind::Error, 404},
        {"GET", "/api/events", TRouteKind::Events, 0},
        {"GET", "/api", TRouteKind::Error, 404},
        {"GET", "/../etc/passwd", TRouteKind::Error, 404},
        {"GET", "api/state", TRouteKind::Error, 400},
        {"GET", "", TRouteKind::Error, 400},
    };
    for (const auto& tc : cases) {
        const TRoute route = ParseRoute(tc.method, tc.target);
        EXPECT_EQ(route.kind, tc.kind) << tc.method << " " << tc.target;
        if (tc.kind == TRouteKind::Error) {
            EXPECT_EQ(route.status, tc.status) << tc.method << " " << tc.target;
            EXPECT_FALSE(route.error.empty());
        }
        if (tc.kind == TRouteKind::SetBand || tc.kind == TRouteKind::BandUp || tc.kind == TRouteKind::BandDown) {
            EXPECT_EQ(route.band, tc.band) << tc.target;
        }
        if (!tc.name.empty()) {
            EXPECT_EQ(route.name, tc.name) << tc.target;
        }
    }
    EXPECT_EQ(ParseRoute("DELETE", "/api/state").allow, "GET");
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

TEST(WebRoute, PresetNamesCountCharactersNotBytes) {
    EXPECT_TRUE(ValidPresetName(std::string(64, 'a')));
    EXPECT_FALSE(ValidPresetName(std::string(65, 'a')));
    std::string umlauts;
    for (int i = 0; i < 64; ++i) umlauts += "\xc3\xa4";  // 64 characters, 128 bytes
    EXPECT_TRUE(ValidPresetName(umlauts));
    EXPECT_FALSE(ValidPresetName(umlauts + "\xc3\xa4"));
    EXPECT_TRUE(ValidPresetName("\xf0\x9f\x8e\xa7 Jazz"));  // an emoji
    EXPECT_FALSE(ValidPresetName("\xc0\xaf"));               // overlong "/"
    EXPECT_FALSE(ValidPresetName("\xed\xa0\x80"));           // a surrogate
    EXPECT_FALSE(ValidPresetName("a\x7f"));
    EXPECT_FALSE(ValidPresetName("a\xc2\x85"));              // a C1 control
    EXPECT_FALSE(ValidPresetName(""));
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
            item["hz"] = kBandFrequencies[band];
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
                             "studio.:52080", "studio.lan", "STUDIO.fritz.box:52080", "studio.evil.example"};
    for (const char* host : allowed) EXPECT_TRUE(HostAllowed(host, "studio")) << host;
    const char* refused[] = {"", "evil.example", "evil.example:52080", "studios.lan", "xstudio",
                             "localhost.evil.example", "[not-an-address]:1", "lan.studio", ".studio", ":52080"};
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

class PresetStoreTest : public ::testing::Test {
protected:
    std::filesystem::path fDir = std::filesystem::temp_directory_path() /
                                 ("orvatone-presets-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    void SetUp() override {
        std::filesystem::remove_all(fDir);
        std::filesystem::create_directories(fDir);
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(fDir, ec);
    }
    std::filesystem::path File() const { return fDir / "presets.json"; }
};

TEST_F(PresetStoreTest, SavedSortedReplacedRemovedAndKeptAcrossARestart) {
    {
        TPresetStore store(File());
        EXPECT_TRUE(store.List().empty());
        EXPECT_EQ(store.Save({"Movies", {1, 1, 0, 0, 0, 0, 0, 0, 2, 2}}), TPresetStore::TResult::Done);
        EXPECT_EQ(store.Save({"Jazz", {0, 0, 1, 1, 0, 0, 0, 0, 0, 0}}), TPresetStore::TResult::Done);
        EXPECT_EQ(store.Save({"Movies", {5, 5, 5, 5, 5, 5, 5, 5, 5, 5}}), TPresetStore::TResult::Done);
        EXPECT_EQ(store.Remove("Nothing"), TPresetStore::TResult::NotFound);
    }
    TPresetStore again(File());
    const auto list = again.List();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "Jazz");
    EXPECT_EQ(list[1].levels, (TLevels{5, 5, 5, 5, 5, 5, 5, 5, 5, 5}));
    EXPECT_EQ(again.Remove("Jazz"), TPresetStore::TResult::Done);
    EXPECT_EQ(TPresetStore(File()).List().size(), 1u);
}

// The order people expect, and one the page mirrors: a table of names each before the next.
TEST(PresetOrder, CaseIgnoredNumbersByValueThenCodePoints) {
    const std::vector<std::string> ordered = {
        "", "01", "1", "2", "9", "0010", "10", "100", "99999999999999999999", "100000000000000000000",
        "a01", "a1", "Apple 2", "apple 10", "B", "b", "banana", "Bulk 9", "Bulk 89", "x\xef\xbf\xbd",
        "x\xf0\x9f\x98\x80", "Zulu", "\xc3\x89t\xc3\xa9",
    };
    for (std::size_t i = 0; i < ordered.size(); ++i) {
        EXPECT_EQ(PresetNameCompare(ordered[i], ordered[i]), 0) << ordered[i];
        for (std::size_t j = i + 1; j < ordered.size(); ++j) {
            EXPECT_LT(PresetNameCompare(ordered[i], ordered[j]), 0) << ordered[i] << " before " << ordered[j];
            EXPECT_GT(PresetNameCompare(ordered[j], ordered[i]), 0) << ordered[j] << " after " << ordered[i];
        }
    }
    // The store and the file keep that order, whatever order they were saved in.
    std::vector<TPreset> presets;
    for (auto it = ordered.rbegin(); it != ordered.rend(); ++it) {
        if (ValidPresetName(*it)) presets.push_back({*it, {}});
    }
    const auto parsed = ParsePresets(SerializePresets(presets));
    ASSERT_TRUE(parsed);
    std::vector<std::string> names;
    for (const auto& p : *parsed) names.push_back(p.name);
    std::vector<std::string> expected(ordered.begin() + 1, ordered.end());
    EXPECT_EQ(names, expected);
}

TEST_F(PresetStoreTest, RenameKeepsTheCurveInOneWriteAndRefusesATakenName) {
    TPresetStore store(File());
    ASSERT_EQ(store.Save({"Movies", {1, 1, 0, 0, 0, 0, 0, 0, 2, 2}}), TPresetStore::TResult::Done);
    ASSERT_EQ(store.Save({"Jazz", {0, 0, 1, 1, 0, 0, 0, 0, 0, 0}}), TPresetStore::TResult::Done);
    std::string error;
    EXPECT_EQ(ParseRenameBody(R"({"name":"Cinema"})", error), "Cinema");
    for (const char* bad : {"{}", R"({"name":""})", R"({"name":"a/b"})", R"({"name":7})", R"({"name":"a","x":1})", "[]"})
        EXPECT_EQ(ParseRenameBody(bad, error), std::nullopt) << bad;
    EXPECT_EQ(store.Rename("Nothing", "Else"), TPresetStore::TResult::NotFound);
    EXPECT_EQ(store.Rename("Movies", "Jazz"), TPresetStore::TResult::Exists);
    EXPECT_EQ(store.Rename("Movies", "Movies"), TPresetStore::TResult::Done);
    EXPECT_EQ(store.Rename("Movies", "cinema"), TPresetStore::TResult::Done);
    const auto list = TPresetStore(File()).List();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "cinema");  // case ignored: before Jazz
    EXPECT_EQ(list[0].levels, (TLevels{1, 1, 0, 0, 0, 0, 0, 0, 2, 2}));
    EXPECT_EQ(list[1].name, "Jazz");
    // A rename that cannot be written changes nothing.
    const auto aside = fDir.string() + ".aside";
    std::filesystem::rename(fDir, aside);
    { std::ofstream(fDir) << "in the way"; }
    EXPECT_EQ(store.Rename("Jazz", "Blues"), TPresetStore::TResult::WriteFailed);
    EXPECT_EQ(store.List()[1].name, "Jazz");
    std::filesystem::remove(fDir);
    std::filesystem::rename(aside, fDir);
}

TEST_F(PresetStoreTest, AHundredAtMostThenFull) {
    TPresetStore store(File());
    for (int i = 0; i < 100; ++i) ASSERT_EQ(store.Save({"p" + std::to_string(i), {}}), TPresetStore::TResult::Done);
    EXPECT_EQ(store.Save({"one more", {}}), TPresetStore::TResult::Full);
    EXPECT_EQ(store.Save({"p7", {1}}), TPresetStore::TResult::Done);  // replacing still works
    EXPECT_EQ(TPresetStore(File()).List().size(), 100u);
}

TEST_F(PresetStoreTest, AFailedSaveKeepsThePresetsThere) {
    TPresetStore store(File());
    ASSERT_EQ(store.Save({"Movies", {1}}), TPresetStore::TResult::Done);
    // The folder goes away and a plain file takes its name: no write can succeed, not even
    // as root.
    const auto aside = fDir.string() + ".aside";
    std::filesystem::rename(fDir, aside);
    { std::ofstream(fDir) << "in the way"; }
    EXPECT_EQ(store.Save({"Jazz", {2}}), TPresetStore::TResult::WriteFailed);
    EXPECT_EQ(store.Remove("Movies"), TPresetStore::TResult::WriteFailed);
    EXPECT_EQ(store.List().size(), 1u);
    std::filesystem::remove(fDir);
    std::filesystem::rename(aside, fDir);
    ASSERT_EQ(TPresetStore(File()).List().size(), 1u);

    // A file that is not ours to read is never written over.
    { std::ofstream(File()) << "not json"; }
    TPresetStore broken(File());
    EXPECT_EQ(broken.Save({"Jazz", {2}}), TPresetStore::TResult::Unreadable);
    std::ifstream in(File());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "not json");
}

}  // namespace
}  // namespace orv::web
