// The client's command line: bands as people write them, levels, steps, options from flags
// and environment, and every kind of bad input ending in status 2 before anything is sent.
#include "client/ClientArgs.h"
#include "client/ClientOutput.h"

#include <gtest/gtest.h>

#include <map>

namespace orv::client {
namespace {

using Env = std::map<std::string, std::string>;

TParseOutcome Parse(const std::vector<std::string>& args, const Env& env = {}) {
    return ParseCommandLine(args, [&env](const std::string& name) -> std::optional<std::string> {
        const auto it = env.find(name);
        return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
    });
}

TEST(ClientArgs, BandNames) {
    const std::vector<std::pair<std::string, std::optional<int>>> cases = {
        {"30", 30},      {"60", 60},       {"120", 120},  {"250", 250},     {"500", 500},
        {"1k", 1000},    {"1K", 1000},     {"1000", 1000}, {"2k", 2000},    {"2000", 2000},
        {"4K", 4000},    {"8k", 8000},     {"16k", 16000}, {"16000", 16000}, {"16K", 16000},
        {"", {}},        {"1", {}},        {"31", {}},     {"k", {}},        {"1.0k", {}},
        {"01k", {}},     {"030", {}},      {"+30", {}},    {"-30", {}},      {"1000Hz", {}},
        {"1kk", {}},     {"32000", {}},    {" 30", {}},
    };
    for (const auto& [text, hz] : cases) EXPECT_EQ(ParseBand(text), hz) << "[" << text << "]";
}

TEST(ClientArgs, Levels) {
    const std::vector<std::pair<std::string, std::optional<int>>> cases = {
        {"-5", -5}, {"5", 5}, {"+5", 5}, {"0", 0}, {"-0", 0}, {"+2", 2},
        {"6", {}},  {"-6", {}}, {"99999999999999999999", {}}, {"", {}}, {"+", {}}, {"-", {}},
        {"++1", {}}, {"1.0", {}}, {"2a", {}}, {" 1", {}}, {"0x2", {}},
    };
    for (const auto& [text, level] : cases) EXPECT_EQ(ParseLevel(text), level) << "[" << text << "]";
}

// Every accepted command line with what it must turn into.
TEST(ClientArgs, CommandsAndOptions) {
    struct Case {
        std::vector<std::string> args;
        Env env;
        std::function<void(const TClientRequest&)> check;
    };
    const std::vector<Case> cases = {
        {{}, {}, [](const TClientRequest& r) {
             EXPECT_EQ(r.command, TClientCommand::Show);
             EXPECT_EQ(r.host, "localhost");
             EXPECT_EQ(r.port, 52000);
             EXPECT_EQ(r.webPort, 52080);
             EXPECT_FALSE(r.json);
             EXPECT_EQ(r.timeoutSeconds, 5.0);
         }},
        {{"--json", "--timeout", "0.25", "show"}, {}, [](const TClientRequest& r) {
             EXPECT_EQ(r.command, TClientCommand::Show);
             EXPECT_TRUE(r.json);
             EXPECT_EQ(r.timeoutSeconds, 0.25);
         }},
        // Ports named or not: on this machine the client reads the server's own where none is.
        {{"--port", "7000"}, {}, [](const TClientRequest& r) {
             EXPECT_TRUE(r.portGiven);
             EXPECT_FALSE(r.webPortGiven);
         }},
        {{}, {{"ORVATONE_WEB_PORT", "7080"}}, [](const TClientRequest& r) {
             EXPECT_FALSE(r.portGiven);
             EXPECT_TRUE(r.webPortGiven);
             EXPECT_EQ(r.webPort, 7080);
         }},
        {{"preamp", "-6.5"}, {}, [](const TClientRequest& r) {
             EXPECT_EQ(r.command, TClientCommand::Preamp);
             EXPECT_EQ(r.preampDb, -6.5);
         }},
        // A new name is kept trimmed; emoji keep their joiners and variation selectors.
        {{"preset", "save", "  Late Night\xc2\xa0"}, {}, [](const TClientRequest& r) {
             EXPECT_EQ(r.presetName, "Late Night");
         }},
        {{"preset", "save", "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9 \xe2\x9d\xa4\xef\xb8\x8f"}, {},
         [](const TClientRequest& r) { EXPECT_EQ(r.command, TClientCommand::PresetSave); }},
        {{"get", "1k"}, {}, [](const TClientRequest& r) {
             EXPECT_EQ(r.command, TClientCommand::Get);
             EXPECT_EQ(r.band, 1000);
         }},
        // Given in any order, sent in band order.
        {{"set", "16k=5", "1k=2", "60=-1"}, {}, [](const TClientRequest& r) {
             EXPECT_EQ(r.command, TClientCommand::Set);
             EXPECT_EQ(r.levels, (std::vector<std::pair<int, int>>{{60, -1}, {1000, 2}, {16000, 5}}));
         }},
        {{"up", "16K"}, {}, [](const TClientRequest& r) {
             EXPECT_EQ(r.command, TClientCommand::Up);
             EXPECT_EQ(r.band, 16000);
             EXPECT_EQ(r.steps, 1);
         }},
        {{"down", "30", "3"}, {}, [](const TClientRequest& r) {
             EXPECT_EQ(r.command, TClientCommand::Down);
             EXPECT_EQ(r.band, 30);
             EXPECT_EQ(r.steps, 3);
         }},
        // More steps than the range holds end at its end: at most ten are sent.
        {{"up", "2000", "1000000"}, {}, [](const TClientRequest& r) { EXPECT_EQ(r.steps, 10); }},
        {{"reset"}, {}, [](const TClientRequest& r) { EXPECT_EQ(r.command, TClientCommand::Reset); }},
        {{"curve", "-5", "-4", "-1", "0", "+1", "2", "3", "4", "5", "-0"}, {}, [](const TClientRequest& r) {
             EXPECT_EQ(r.command, TClientCommand::Curve);
             EXPECT_EQ(r.curve, (std::array<int, 10>{-5, -4, -1, 0, 1, 2, 3, 4, 5, 0}));
         }},
        {{"preset", "list"}, {}, [](const TClientRequest& r) { EXPECT_EQ(r.command, TClientCommand::PresetList); }},
        {{"preset", "apply", "Late Night"}, {}, [](const TClientRequest& r) {
             EXPECT_EQ(r.command, TClientCommand::PresetApply);
             EXPECT_EQ(r.presetName, "Late Night");
         }},
        {{"preset", "save", "Émission ?&#%"}, {}, [](const TClientRequest& r) {
             EXPECT_EQ(r.command, TClientCommand::PresetSave);
             EXPECT_EQ(r.presetName, "Émission ?&#%");
         }},
        {{"preset", "rm", std::string(64, 'x')}, {}, [](const TClientRequest& r) {
             EXPECT_EQ(r.command, TClientCommand::PresetRemove);
         }},
        // The names people reach for first work too.
        {{"preset", "delete", "Movies"}, {}, [](const TClientRequest& r) {
             EXPECT_EQ(r.command, TClientCommand::PresetRemove);
             EXPECT_EQ(r.presetName, "Movies");
         }},
        {{"preset", "remove", "Movies"}, {}, [](const TClientRequest& r) { EXPECT_EQ(r.command, TClientCommand::PresetRemove); }},
        {{"preset", "mv", "Movies", "Cinema \xce\xa9"}, {}, [](const TClientRequest& r) {
             EXPECT_EQ(r.command, TClientCommand::PresetRename);
             EXPECT_EQ(r.presetName, "Movies");
             EXPECT_EQ(r.newPresetName, "Cinema \xce\xa9");
         }},
        {{"preset", "rename", "a", "b"}, {}, [](const TClientRequest& r) { EXPECT_EQ(r.command, TClientCommand::PresetRename); }},
        {{"watch", "--json"}, {}, [](const TClientRequest& r) {
             EXPECT_EQ(r.command, TClientCommand::Watch);
             EXPECT_TRUE(r.json);
             EXPECT_TRUE(r.reconnect);
         }},
        {{"watch", "--no-reconnect"}, {}, [](const TClientRequest& r) { EXPECT_FALSE(r.reconnect); }},
        {{"discover", "--timeout", "2", "--json"}, {}, [](const TClientRequest& r) {
             EXPECT_EQ(r.command, TClientCommand::Discover);
             EXPECT_EQ(r.timeoutSeconds, 2.0);
             EXPECT_TRUE(r.json);
         }},
        // Environment below flags, above defaults.
        {{}, {{"ORVATONE_HOST", "192.0.2.7"}, {"ORVATONE_PORT", "6000"}, {"ORVATONE_WEB_PORT", "6080"}},
         [](const TClientRequest& r) {
             EXPECT_EQ(r.host, "192.0.2.7");
             EXPECT_EQ(r.port, 6000);
             EXPECT_EQ(r.webPort, 6080);
         }},
        {{"--host", "::1", "--port", "7000", "--web-port", "7080"},
         {{"ORVATONE_HOST", "192.0.2.7"}, {"ORVATONE_PORT", "6000"}, {"ORVATONE_WEB_PORT", "bad"}},
         [](const TClientRequest& r) {
             EXPECT_EQ(r.host, "::1");
             EXPECT_EQ(r.port, 7000);
             EXPECT_EQ(r.webPort, 7080);
         }},
        {{"--host", "[::1]"}, {}, [](const TClientRequest& r) { EXPECT_EQ(r.host, "::1"); }},
        {{"import", "HD 600 ParametricEQ.txt"}, {}, [](const TClientRequest& r) {
             EXPECT_EQ(r.command, TClientCommand::Import);
             EXPECT_EQ(r.importFile, "HD 600 ParametricEQ.txt");
             EXPECT_EQ(r.presetName, "");
             EXPECT_FALSE(r.importApply);
             EXPECT_FALSE(r.importBoost);
         }},
        {{"import", "-", "--name", "HD 600", "--apply", "--boost"}, {}, [](const TClientRequest& r) {
             EXPECT_EQ(r.importFile, "-");
             EXPECT_EQ(r.presetName, "HD 600");
             EXPECT_TRUE(r.importApply);
             EXPECT_TRUE(r.importBoost);
         }},
        {{"pair"}, {}, [](const TClientRequest& r) {
             EXPECT_EQ(r.command, TClientCommand::Pair);
             EXPECT_EQ(r.pairCode, "");
         }},
        {{"--host", "studio", "pair", "123456"}, {}, [](const TClientRequest& r) {
             EXPECT_EQ(r.command, TClientCommand::Pair);
             EXPECT_EQ(r.pairCode, "123456");
         }},
        {{"devices", "--json"}, {}, [](const TClientRequest& r) {
             EXPECT_EQ(r.command, TClientCommand::Devices);
             EXPECT_TRUE(r.json);
         }},
        {{"devices", "rm", "Chrome on Android"}, {}, [](const TClientRequest& r) {
             EXPECT_EQ(r.command, TClientCommand::DeviceRemove);
             EXPECT_EQ(r.deviceName, "Chrome on Android");
         }},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        const auto outcome = Parse(c.args, c.env);
        ASSERT_TRUE(outcome.request) << outcome.err;
        EXPECT_EQ(outcome.err, "");
        c.check(*outcome.request);
    }
}

// Bad input: status 2, a message on stderr, nothing to carry out.
TEST(ClientArgs, CorrectionCommands) {
    struct Case {
        std::vector<std::string> args;
        TCorrectionAction action;
        std::string file, name;
        std::optional<std::string> output;
    };
    const Case cases[] = {
        {{"correction"}, TCorrectionAction::Show, "", "", std::nullopt},
        {{"--json", "correction"}, TCorrectionAction::Show, "", "", std::nullopt},
        {{"correction", "HD 600.txt"}, TCorrectionAction::Apply, "HD 600.txt", "", std::nullopt},
        {{"correction", "-", "--name", "HD 600", "--output", "Headphones"}, TCorrectionAction::Apply, "-", "HD 600",
         "Headphones"},
        {{"correction", "on"}, TCorrectionAction::On, "", "", std::nullopt},
        {{"correction", "off"}, TCorrectionAction::Off, "", "", std::nullopt},
        {{"correction", "clear", "--output", "Speakers"}, TCorrectionAction::Clear, "", "", "Speakers"},
    };
    for (const Case& c : cases) {
        const auto outcome = ParseCommandLine(c.args, nullptr);
        ASSERT_TRUE(outcome.request) << outcome.err;
        EXPECT_EQ(outcome.request->command, TClientCommand::Correction);
        EXPECT_EQ(outcome.request->correction, c.action);
        EXPECT_EQ(outcome.request->correctionFile, c.file);
        EXPECT_EQ(outcome.request->correctionName, c.name);
        EXPECT_EQ(outcome.request->correctionOutput, c.output);
    }
    for (const std::vector<std::string>& args : {std::vector<std::string>{"correction", "on", "--output", "Speakers"},
                                                 std::vector<std::string>{"correction", "clear", "--name", "X"}}) {
        const auto outcome = ParseCommandLine(args, nullptr);
        EXPECT_FALSE(outcome.request);
        EXPECT_EQ(outcome.exitStatus, kExitUsage);
    }
}

TEST(ClientArgs, AbCommands) {
    struct Case {
        std::vector<std::string> args;
        TAbAction action;
        bool matched;
    };
    const Case cases[] = {
        {{"ab"}, TAbAction::Show, true},
        {{"--json", "ab"}, TAbAction::Show, true},
        {{"ab", "on"}, TAbAction::On, true},
        {{"ab", "off", "--unmatched"}, TAbAction::Off, false},
        {{"ab", "toggle"}, TAbAction::Toggle, true},
    };
    for (const Case& c : cases) {
        const auto outcome = ParseCommandLine(c.args, nullptr);
        ASSERT_TRUE(outcome.request) << outcome.err;
        EXPECT_EQ(outcome.request->command, TClientCommand::Ab);
        EXPECT_EQ(outcome.request->ab, c.action);
        EXPECT_EQ(outcome.request->abMatched, c.matched);
    }
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"ab", "maybe"}, std::vector<std::string>{"ab", "--unmatched"}}) {
        const auto outcome = ParseCommandLine(args, nullptr);
        EXPECT_FALSE(outcome.request);
        EXPECT_EQ(outcome.exitStatus, kExitUsage);
    }
}

TEST(ClientArgs, AbxCommands) {
    struct Case {
        std::vector<std::string> args;
        TAbxAction action;
        int trials;
        std::string which;
    };
    const Case cases[] = {
        {{"abx"}, TAbxAction::Show, 16, ""},
        {{"--json", "abx"}, TAbxAction::Show, 16, ""},
        {{"abx", "start"}, TAbxAction::Start, 16, ""},
        {{"abx", "start", "8"}, TAbxAction::Start, 8, ""},
        {{"abx", "play", "x"}, TAbxAction::Play, 16, "X"},
        {{"abx", "play", "A"}, TAbxAction::Play, 16, "A"},
        {{"abx", "answer", "B"}, TAbxAction::Answer, 16, "B"},
    };
    for (const Case& c : cases) {
        const auto outcome = ParseCommandLine(c.args, nullptr);
        ASSERT_TRUE(outcome.request) << outcome.err;
        EXPECT_EQ(outcome.request->command, TClientCommand::Abx);
        EXPECT_EQ(outcome.request->abx, c.action);
        EXPECT_EQ(outcome.request->abxTrials, c.trials);
        EXPECT_EQ(outcome.request->abxWhich, c.which);
    }
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"abx", "start", "0"}, std::vector<std::string>{"abx", "start", "101"},
          std::vector<std::string>{"abx", "answer", "X"}, std::vector<std::string>{"abx", "play"},
          std::vector<std::string>{"abx", "guess"}}) {
        const auto outcome = ParseCommandLine(args, nullptr);
        EXPECT_FALSE(outcome.request) << args[1];
        EXPECT_EQ(outcome.exitStatus, kExitUsage);
    }
}

TEST(ClientArgs, UsageErrors) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"get", "1.5k"}, "1k, 2k, 4k, 8k, 16k"},
        {{"get"}, "BAND"},
        {{"get", "1k", "2k"}, ""},
        {{"set"}, ""},
        {{"set", "1k"}, "not BAND=LEVEL"},
        {{"set", "1k=6"}, "out of range"},
        {{"set", "1k=-6"}, "out of range"},
        {{"set", "1k=x"}, "not a level"},
        {{"set", "1k="}, "not a level"},
        {{"set", "=2"}, "not a band"},
        {{"set", "1k=1", "1000=2"}, "given twice"},
        {{"set", "3k=1"}, "the bands are 30, 60, 120, 250, 500, 1k"},
        {{"up", "1k", "0"}, "number of steps"},
        {{"down", "1k", "two"}, "number of steps"},
        {{"up"}, ""},
        {{"curve", "1", "2", "3"}, "ten levels"},
        {{"curve", "0", "0", "0", "0", "0", "6", "0", "0", "0", "0"}, "curve 1k: level 6 is out of range"},
        {{"curve", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0"}, "ten levels"},
        {{"--port", "0"}, "--port"},
        {{"--port", "65536"}, "--port"},
        {{"--port", "52k"}, "--port"},
        {{"--web-port", "-1"}, ""},
        {{"--timeout", "0"}, "--timeout"},
        {{"--timeout", "soon"}, "--timeout"},
        {{"frobnicate"}, "'frobnicate' is not a command; the commands are show, get, set, up, down, reset, curve, preset, watch"},
        {{"--port", "7000", "frobnicate", "--json"}, "'frobnicate' is not a command"},
        {{"preset", "frobnicate", "x"}, "'frobnicate' is not a preset command"},
        {{"preset", "mv", "a"}, "NEW"},
        {{"devices", "rm"}, "NAME"},
        {{"pair", "1", "2"}, ""},
        {{"preset", "mv", "a", "b/c"}, "'/'"},
        {{"preset", "save", "a\xc2\x85"}, "control"},
        {{"show", "extra"}, ""},
        {{"--bogus"}, ""},
        {{"preset"}, "list, apply NAME, save NAME, mv OLD NEW or rm NAME"},
        {{"preset", "apply"}, ""},
        {{"preset", "apply", "a/b"}, "'/'"},
        {{"preset", "save", ""}, "blank"},
        {{"preset", "save", "   "}, "blank"},
        {{"preset", "save", "Jazz\xe2\x80\xae"}, "invisible or direction-changing characters (U+202E)"},
        {{"preset", "mv", "a", "Cafe\xcc\x81"}, "composed form (NFC)"},
        {{"import", "f.txt", "--name", "\xe2\x80\x8b"}, "U+200B"},
        {{"preamp", "loud"}, "not a number of dB"},
        {{"import"}, "FILE"},
        {{"import", "f.txt", "--name", "a/b"}, "'/'"},
        {{"preset", "save", "tab\there"}, "control"},
        {{"preset", "save", std::string(65, 'x')}, "at most 64 characters"},
    };
    for (const auto& [args, text] : cases) {
        std::string line;
        for (const auto& a : args) line += a + " ";
        SCOPED_TRACE(line);
        const auto outcome = Parse(args);
        EXPECT_FALSE(outcome.request);
        EXPECT_EQ(outcome.exitStatus, kExitUsage);
        EXPECT_EQ(outcome.err.rfind("orvatone: ", 0), 0u) << outcome.err;
        EXPECT_NE(outcome.err.find(text), std::string::npos) << outcome.err;
        EXPECT_EQ(outcome.out, "");
    }
    // A bad port in the environment is a usage error too, naming the variable.
    const auto env = Parse({}, {{"ORVATONE_PORT", "http"}});
    EXPECT_EQ(env.exitStatus, kExitUsage);
    EXPECT_NE(env.err.find("ORVATONE_PORT"), std::string::npos) << env.err;
}

TEST(ClientArgs, HelpAndVersionExitZeroOnStdout) {
    const auto help = Parse({"--help"});
    EXPECT_FALSE(help.request);
    EXPECT_EQ(help.exitStatus, kExitOk);
    // Each command with its arguments, as one would type it.
    for (const char* word : {"show", "get BAND", "set BAND=LEVEL ...", "up BAND [N]", "down BAND [N]", "reset",
                             "curve L1 ... L10", "preset list | apply NAME | save NAME | mv OLD NEW | rm NAME",
                             "watch [--no-reconnect]", "--json", "--timeout"})
        EXPECT_NE(help.out.find(word), std::string::npos) << word << "\n" << help.out;
    const auto presetHelp = Parse({"preset", "--help"});
    EXPECT_EQ(presetHelp.exitStatus, kExitOk);
    for (const char* word : {"apply NAME", "mv OLD NEW", "rm NAME", "delete, remove"})
        EXPECT_NE(presetHelp.out.find(word), std::string::npos) << word << "\n" << presetHelp.out;
    const auto version = Parse({"--version"});
    EXPECT_EQ(version.exitStatus, kExitOk);
    EXPECT_EQ(version.out, std::string(ORV_VERSION) + "\n");  // project()'s, through OrvatoneVersion.h
}

// Terminal columns, so that names in any script line up.
TEST(ClientOutput, DisplayWidthAndPresetColumns) {
    const std::vector<std::pair<std::string, std::size_t>> widths = {
        {"", 0}, {"Movies", 6}, {"\xce\xa9mega", 5},                   // Ω: one column
        {"\xe6\x97\xa5\xe6\x9c\xac", 4},                             // 日本: two each
        {"\xf0\x9f\x8e\xa7 Jazz", 7},                                 // 🎧: two
        {"e\xcc\x81t\xc3\xa9", 3},                                     // e + combining acute: one
        {"\xef\xbc\xa1", 2},                                           // full-width A
    };
    for (const auto& [text, width] : widths) EXPECT_EQ(DisplayWidth(text), width) << text;

    const std::vector<TClientPreset> presets = {
        {"Movies", {3, 2, 1, 0, 0, 0, 1, 2, 3, 4}},
        {"A name well beyond sixteen", {0, 0, 0, 0, 0, 0, 0, 0, 0, -5}},
        {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e \xf0\x9f\x8e\xa7", {1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"\xc3\x89t\xc3\xa9", {-1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    const std::string list = FormatPresetList(presets);
    std::size_t rows = 0;
    for (std::size_t at = 0; at < list.size(); ++rows) {
        const std::size_t end = list.find('\n', at);
        const std::string row = list.substr(at, end - at);
        // The levels begin in the same terminal column on every row: after the widest name.
        const std::string name = presets[rows].name;
        EXPECT_EQ(row.rfind(name, 0), 0u) << row;
        EXPECT_EQ(DisplayWidth(row.substr(0, row.size() - 30)), 26u) << row;
        at = end + 1;
    }
    EXPECT_EQ(rows, presets.size());
}

TEST(ClientOutput, BarsRowsAndJson) {
    EXPECT_EQ(LevelBar(0), ".....|.....");
    EXPECT_EQ(LevelBar(3), ".....|###..");
    EXPECT_EQ(LevelBar(-2), "...##|.....");
    EXPECT_EQ(LevelBar(5), ".....|#####");
    EXPECT_EQ(LevelBar(-5), "#####|.....");
    EXPECT_EQ(FormatRow(1000, 2), "  1k  +2  .....|##...\n");
    EXPECT_EQ(FormatRow(30, -5), "  30  -5  #####|.....\n");
    // With the equalizer's dB per level, each level's dB beside it; the bars stay in line.
    EXPECT_EQ(FormatRow(1000, 3, 2.0), "  1k  +3  (+6.0 dB)   .....|###..\n");
    EXPECT_EQ(FormatRow(30, -5, 2.0), "  30  -5  (-10.0 dB)  #####|.....\n");
    EXPECT_EQ(FormatRow(60, 0, 1.5), "  60   0  (+0.0 dB)   .....|.....\n");
    TEqState filter;
    filter.model = "PipeWire: Orvatone Equalizer";
    filter.preamp = -6.4;
    filter.dbPerLevel = 2.0;
    const std::string table = FormatTable(filter);
    EXPECT_EQ(table.rfind("PipeWire: Orvatone Equalizer\n", 0), 0u) << table;
    EXPECT_NE(table.find("\npreamp -6.4 dB\n"), std::string::npos) << table;
    EXPECT_EQ(StateToJson(filter)["preamp"], -6.4);

    TEqState state;
    state.levels = {-5, 0, 0, 0, 0, 2, 0, 0, 0, 5};
    const auto json = StateToJson(state);
    EXPECT_TRUE(json["model"].is_null());
    ASSERT_EQ(json["bands"].size(), 10u);
    EXPECT_EQ(json["bands"][5], (nlohmann::ordered_json{{"hz", 1000}, {"level", 2}}));
    EXPECT_EQ(json.begin().key(), "model");  // the web remote's order
    // The web remote's own object reads back the same, model and all.
    state.model = "Asus Xonar D2X";
    const auto back = StateFromJson(nlohmann::json::parse(StateToJson(state).dump()));
    EXPECT_EQ(back.levels, state.levels);
    EXPECT_EQ(back.model, state.model);
    EXPECT_THROW(StateFromJson(nlohmann::json{{"bands", {{{"hz", 30}, {"level", 1}}}}}), ClientError);
}

}  // namespace
}  // namespace orv::client
