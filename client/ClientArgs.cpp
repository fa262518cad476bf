#include "client/ClientArgs.h"

#include "platform/PresetName.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <sstream>

namespace orv::client {
namespace {

constexpr int kMaxUsefulSteps = kMaxLevel - kMinLevel;  // more than this always ends at the end
constexpr double kMaxTimeoutSeconds = 24 * 3600.0;

// A usage error: the message, then where to read more.
struct UsageError {
    std::string message;
};

template <typename T>
std::optional<T> ParseNumber(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return std::nullopt;
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::uint16_t ParsePort(const std::string& text, const std::string& where) {
    const auto port = ParseNumber<long>(text);
    if (!port || *port < 1 || *port > 65535)
        throw UsageError{where + ": '" + text + "' is not a port number (1 to 65535)"};
    return static_cast<std::uint16_t>(*port);
}

int RequireBand(const std::string& text) {
    if (const auto hz = ParseBand(text)) return *hz;
    throw UsageError{"'" + text + "' is not a band; the bands are " + BandList()};
}

int RequireLevel(const std::string& text, const std::string& what) {
    if (const auto level = ParseLevel(text)) return *level;
    if (ParseNumber<long long>(text))
        throw UsageError{what + ": level " + text + " is out of range (-5 to 5)"};
    throw UsageError{what + ": '" + text + "' is not a level (-5 to 5)"};
}

int RequireSteps(const std::string& text) {
    const auto steps = ParseNumber<long long>(text);
    if (!steps || *steps < 1) throw UsageError{"'" + text + "' is not a number of steps (1 or more)"};
    return static_cast<int>(std::min<long long>(*steps, kMaxUsefulSteps));
}

// A preset's name as the server may have stored it (older versions took more): anything but
// empty, control characters and '/', which cannot be one in a URL path.
std::string RequirePresetName(const std::string& name) {
    if (name.empty()) throw UsageError{"a preset name cannot be empty"};
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        // C0, DEL and C1 (U+0080 to U+009F, 0xC2 0x80 to 0xC2 0x9F in UTF-8), as the server refuses them.
        const bool c1 = c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) <= 0x9F &&
                        static_cast<unsigned char>(name[i + 1]) >= 0x80;
        if (c < 0x20 || c == 0x7f || c1) throw UsageError{"a preset name cannot hold control characters"};
        if (c == '/') throw UsageError{"a preset name cannot hold '/'"};
    }
    return name;
}

// A name for a new preset: the one rule the server and the page follow too, in its words.
std::string RequireNewPresetName(const std::string& name) {
    TPresetNameCheck check = CheckPresetName(name);
    if (!check.Ok()) throw UsageError{check.error};
    return std::move(check.name);
}

double RequirePreampDb(const std::string& text) {
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    double db = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), db);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || !std::isfinite(db))
        throw UsageError{"preamp: '" + text + "' is not a number of dB (say -6 or -3.5)"};
    return db;
}

// The commands with their arguments, for --help and for "not a command" messages.
struct TCommandHelp {
    const char* name;
    const char* args;
};
constexpr TCommandHelp kCommands[] = {
    {"show", ""}, {"get", "BAND"}, {"set", "BAND=LEVEL ..."}, {"up", "BAND [N]"}, {"down", "BAND [N]"},
    {"reset", ""}, {"curve", "L1 ... L10"}, {"preset", "list | apply NAME | save NAME | mv OLD NEW | rm NAME"},
    {"watch", "[--no-reconnect]"}, {"discover", ""}, {"import", "FILE [--name NAME] [--apply] [--boost]"},
    {"preamp", "DB"},
    {"pair", "[CODE]"}, {"devices", "[rm NAME]"},
    {"correction", "[FILE [--name NAME] | on | off | clear] [--output OUTPUT]"},
    {"ab", "[on | off | toggle] [--unmatched]"},
    {"abx", "[start [N] | play A|B|X | answer A|B]"},
};
constexpr const char* kPresetCommands[] = {"list", "apply", "save", "mv", "rename", "rm", "delete", "remove"};

std::string CommandNames() {
    std::string list;
    for (const auto& c : kCommands) list += (list.empty() ? "" : ", ") + std::string(c.name);
    return list;
}

// The help's command list shows each command's arguments beside its name.
class TClientHelpFormatter : public CLI::Formatter {
public:
    std::string make_subcommand(const CLI::App* sub) const override {
        std::string name = sub->get_name();
        for (const auto& c : kCommands) {
            if (name == c.name && *c.args) name += std::string(" ") + c.args;
        }
        for (const char* preset : {"apply", "save", "rm"}) {
            if (name == preset) name += " NAME";
        }
        if (name == "mv") name += " OLD NEW";
        if (name == "rm" && sub->get_parent() && sub->get_parent()->get_name() == "devices") name = "rm NAME";
        std::ostringstream out;
        CLI::detail::format_help(out, name, sub->get_description(), get_column_width());
        return out.str();
    }
};

// Options that take a value, so the value is not taken for a command.
bool TakesValue(std::string_view arg) {
    for (std::string_view option : {"--host", "--port", "--web-port", "--timeout", "--name", "--output"}) {
        if (arg == option) return true;
    }
    return false;
}

// "orvatone frobnicate" and "orvatone preset frobnicate" say that it is no command and
// which there are, rather than CLI11's "argument was not expected".
void CheckCommandWords(const std::vector<std::string>& args) {
    std::vector<std::string_view> words;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "--") break;
        if (arg.size() > 1 && arg.front() == '-' && !(arg.size() > 1 && std::isdigit(static_cast<unsigned char>(arg[1])))) {
            if (TakesValue(arg)) ++i;
            continue;
        }
        words.push_back(arg);
        if (words.size() == 2) break;
    }
    if (words.empty()) return;
    const auto known = std::find_if(std::begin(kCommands), std::end(kCommands),
                                    [&](const TCommandHelp& c) { return words[0] == c.name; });
    if (known == std::end(kCommands))
        throw UsageError{"'" + std::string(words[0]) + "' is not a command; the commands are " + CommandNames()};
    const bool help = std::find_if(args.begin(), args.end(), [](const std::string& a) {
                          return a == "--help" || a == "-h";
                      }) != args.end();
    if (words[0] == "preset" && words.size() == 1 && !help)
        throw UsageError{"preset: say what to do: list, apply NAME, save NAME, mv OLD NEW or rm NAME"};
    if (words[0] == "preset" && words.size() == 2 &&
        std::find(std::begin(kPresetCommands), std::end(kPresetCommands), words[1]) == std::end(kPresetCommands))
        throw UsageError{"'" + std::string(words[1]) +
                         "' is not a preset command; they are list, apply, save, mv, rm (also delete, remove)"};
}

}  // namespace

std::optional<int> ParseBand(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (int hz : kBands) {
        if (lower == std::to_string(hz) || lower == BandName(hz)) return hz;
    }
    return std::nullopt;
}

std::optional<int> ParseLevel(std::string_view text) {
    const auto level = ParseNumber<long long>(text);
    if (!level || *level < kMinLevel || *level > kMaxLevel) return std::nullopt;
    return static_cast<int>(*level);
}

int BandIndex(int hz) {
    const auto it = std::find(kBands.begin(), kBands.end(), hz);
    return it == kBands.end() ? -1 : static_cast<int>(it - kBands.begin());
}

std::string BandName(int hz) {
    const int index = BandIndex(hz);
    return index < 0 ? std::to_string(hz) : orv::kBandNames[static_cast<std::size_t>(index)];
}

std::string BandList() {
    std::string list;
    for (int hz : kBands) list += (list.empty() ? "" : ", ") + BandName(hz);
    return list;
}

TParseOutcome ParseCommandLine(const std::vector<std::string>& args, const EnvLookup& env) {
    CLI::App app{"Reads and sets the ten-band equalizer of an Orvatone server.", "orvatone"};
    app.set_version_flag("--version", kVersion);
    app.formatter(std::make_shared<TClientHelpFormatter>());
    app.require_subcommand(0, 1);
    // Options may follow the command too (`orvatone show --json`): subcommands made after
    // this hand what they do not know to the main command.
    app.fallthrough();
    app.footer("Bands: " + BandList() + " (also 1000 ... 16000). Levels: -5 to 5; with dB where the equalizer "
               "tells them.\n"
               "Ports: on this machine, given neither port, the client reads Port and WebPort from the server's "
               "settings file (~/.config/OrvatoneServer/OrvatoneServer.ini, %APPDATA%\\OrvatoneServer\\"
               "OrvatoneServer.ini on Windows); else the defaults. It checks that the web port belongs to the "
               "line port's server.\n"
               "Exit status: 0 done, 1 the server refused, 2 usage (also: the two ports belong to two different "
               "servers), 3 no connection or timed out.");

    std::string host, port, webPort;
    double timeout = 5.0;
    bool json = false;
    app.add_option("--host", host, "server name or address (env ORVATONE_HOST, default localhost)")
        ->type_name("HOST");
    app.add_option("--port", port, "line protocol port (env ORVATONE_PORT, default " + std::to_string(kDefaultPort) + ")")
        ->type_name("PORT");
    app.add_option("--web-port", webPort,
                   "web remote port (env ORVATONE_WEB_PORT, default " + std::to_string(kDefaultWebPort) + ")")
        ->type_name("PORT");
    app.add_flag("--json", json, "print JSON instead of a table");
    app.add_option("--timeout", timeout, "seconds to wait for the server (default 5)")->type_name("SECONDS");

    std::string band, steps, presetName;
    std::vector<std::string> assignments, curve;
    auto* show = app.add_subcommand("show", "the ten bands (default command)");
    auto* get = app.add_subcommand("get", "one band's level");
    get->add_option("BAND", band, "band: 30 ... 16k")->required();
    auto* set = app.add_subcommand("set", "set one or more bands, then show");
    set->add_option("BAND=LEVEL", assignments, "e.g. 1k=2 60=-1")->required();
    auto* up = app.add_subcommand("up", "N levels up (default 1)");
    auto* down = app.add_subcommand("down", "N levels down (default 1)");
    for (auto* step : {up, down}) {
        step->add_option("BAND", band, "band: 30 ... 16k")->required();
        step->add_option("N", steps, "how many levels");
    }
    auto* reset = app.add_subcommand("reset", "every band to 0");
    auto* curveCmd = app.add_subcommand("curve", "all ten levels, 30 Hz first");
    curveCmd->add_option("LEVEL", curve, "ten levels")->required();
    auto* preset = app.add_subcommand("preset", "list, apply, save or remove presets (web remote)");
    preset->require_subcommand(1);
    auto* presetList = preset->add_subcommand("list", "the saved presets");
    auto* presetApply = preset->add_subcommand("apply", "set the card to a preset");
    auto* presetSave = preset->add_subcommand("save", "save the card's levels as a preset");
    auto* presetRename = preset->add_subcommand("mv", "rename a preset (also: rename)");
    presetRename->alias("rename");
    presetRename->add_option("OLD", presetName, "preset name")->required();
    std::string newPresetName;
    presetRename->add_option("NEW", newPresetName, "its new name")->required();
    auto* presetRemove = preset->add_subcommand("rm", "remove a preset (also: delete, remove)");
    presetRemove->alias("delete")->alias("remove");
    for (auto* named : {presetApply, presetSave, presetRemove})
        named->add_option("NAME", presetName, "preset name")->required();
    auto* watch = app.add_subcommand("watch", "one line per change until interrupted (web remote); "
                                              "reconnects when the server goes away");
    bool noReconnect = false;
    watch->add_flag("--no-reconnect", noReconnect, "end with status 3 when the connection is lost");
    auto* discover = app.add_subcommand("discover", "the servers in the local network (DNS-SD), within --timeout");
    auto* import = app.add_subcommand("import", "fit the ten levels to a headphone correction (AutoEQ's ParametricEQ, "
                                                "FixedBandEQ or GraphicEQ file; - reads standard input) (web remote)");
    std::string importFile, importName;
    bool importApply = false, importBoost = false;
    import->add_option("FILE", importFile, "the correction file")->required();
    import->add_option("--name", importName, "save the fit as this preset")->type_name("NAME");
    import->add_flag("--apply", importApply, "set the equalizer to the fit");
    import->add_flag("--boost", importBoost, "let the curve boost where the fit is closer (no headroom kept)");
    auto* preamp = app.add_subcommand("preamp", "set the preamp, in dB, where the equalizer has one (PipeWire, "
                                                "Equalizer APO), then show (web remote)");
    std::string preampDb;
    preamp->add_option("DB", preampDb, "dB, e.g. -6")->required();
    auto* pair = app.add_subcommand("pair", "on the PC: a fresh pairing code and address; elsewhere: pair this "
                                            "client with the CODE the PC shows (web remote)");
    std::string pairCode;
    pair->add_option("CODE", pairCode, "the code shown on the PC");
    auto* devices = app.add_subcommand("devices", "on the PC: the paired devices; rm NAME revokes one (web remote)");
    auto* deviceRemove = devices->add_subcommand("rm", "revoke a device: it is refused at once");
    std::string deviceName;
    deviceRemove->add_option("NAME", deviceName, "the device's name")->required();

    auto* correction = app.add_subcommand(
        "correction", "the headphone correction in front of the ten bands: show it, apply a file (AutoEQ's "
                      "ParametricEQ, FixedBandEQ or GraphicEQ; - reads standard input), on, off or clear (web remote)");
    std::string correctionWhat, correctionName, correctionOutput;
    correction->add_option("WHAT", correctionWhat, "a correction file, or on, off, clear");
    correction->add_option("--name", correctionName, "the correction's name (default: Correction)")->type_name("NAME");
    correction->add_option("--output", correctionOutput, "the output it belongs to (default: the one in use)")
        ->type_name("OUTPUT");

    auto* ab = app.add_subcommand(
        "ab", "compare the sound with the equalizer (A, on) and without it (B, off), loudness-matched unless "
              "--unmatched: show which plays, or switch (web remote)");
    std::string abWhat;
    bool abUnmatched = false;
    ab->add_option("WHAT", abWhat, "on (A), off (B) or toggle");
    ab->add_flag("--unmatched", abUnmatched, "both as they are, the louder not turned down");

    auto* abx = app.add_subcommand("abx", "a blind test of A against B: start N trials (16), play A, B or X as often "
                                          "as you like, answer which X is; at the end the score (web remote)");
    std::vector<std::string> abxArgs;
    abx->add_option("ARGS", abxArgs, "start [N], play A|B|X, answer A|B");

    TParseOutcome outcome;
    std::ostringstream out, err;
    try {
        CheckCommandWords(args);
    } catch (const UsageError& e) {
        outcome.exitStatus = kExitUsage;
        outcome.err = "orvatone: " + e.message + "\nRun with --help for more information.\n";
        return outcome;
    }
    try {
        std::vector<std::string> reversed(args.rbegin(), args.rend());
        app.parse(reversed);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e, out, err);
        outcome.exitStatus = code == static_cast<int>(CLI::ExitCodes::Success) ? kExitOk : kExitUsage;
        outcome.out = out.str();
        outcome.err = err.str();
        if (outcome.exitStatus != kExitOk) outcome.err = "orvatone: " + outcome.err;
        return outcome;
    }

    try {
        TClientRequest r;
        const auto fromEnv = [&env](const char* name) { return env ? env(name) : std::nullopt; };
        if (!host.empty()) r.host = host;
        else if (auto value = fromEnv("ORVATONE_HOST"); value && !value->empty()) r.host = *value;
        // "[::1]" as in a URL is the address ::1.
        if (r.host.size() > 2 && r.host.front() == '[' && r.host.back() == ']')
            r.host = r.host.substr(1, r.host.size() - 2);
        r.portGiven = r.webPortGiven = true;
        if (!port.empty()) r.port = ParsePort(port, "--port");
        else if (auto value = fromEnv("ORVATONE_PORT"); value && !value->empty())
            r.port = ParsePort(*value, "ORVATONE_PORT");
        else r.portGiven = false;
        if (!webPort.empty()) r.webPort = ParsePort(webPort, "--web-port");
        else if (auto value = fromEnv("ORVATONE_WEB_PORT"); value && !value->empty())
            r.webPort = ParsePort(*value, "ORVATONE_WEB_PORT");
        else r.webPortGiven = false;
        if (!(timeout > 0 && timeout <= kMaxTimeoutSeconds))
            throw UsageError{"--timeout: give seconds above 0 (at most a day)"};
        r.timeoutSeconds = timeout;
        r.json = json;

        if (get->parsed()) {
            r.command = TClientCommand::Get;
            r.band = RequireBand(band);
        } else if (set->parsed()) {
            r.command = TClientCommand::Set;
            for (const auto& a : assignments) {
                const auto eq = a.find('=');
                if (eq == std::string::npos) throw UsageError{"set: '" + a + "' is not BAND=LEVEL"};
                const int hz = RequireBand(a.substr(0, eq));
                const int level = RequireLevel(a.substr(eq + 1), "set " + a.substr(0, eq));
                for (const auto& [seen, ignored] : r.levels) {
                    if (seen == hz) throw UsageError{"set: band " + BandName(hz) + " is given twice"};
                }
                r.levels.emplace_back(hz, level);
            }
            std::sort(r.levels.begin(), r.levels.end(),
                      [](const auto& a, const auto& b) { return BandIndex(a.first) < BandIndex(b.first); });
        } else if (up->parsed() || down->parsed()) {
            r.command = up->parsed() ? TClientCommand::Up : TClientCommand::Down;
            r.band = RequireBand(band);
            if (!steps.empty()) r.steps = RequireSteps(steps);
        } else if (reset->parsed()) {
            r.command = TClientCommand::Reset;
        } else if (curveCmd->parsed()) {
            r.command = TClientCommand::Curve;
            if (curve.size() != kBands.size())
                throw UsageError{"curve: give ten levels, 30 Hz first (got " + std::to_string(curve.size()) + ")"};
            for (std::size_t i = 0; i < curve.size(); ++i)
                r.curve[i] = RequireLevel(curve[i], "curve " + BandName(kBands[i]));
        } else if (presetList->parsed()) {
            r.command = TClientCommand::PresetList;
        } else if (presetApply->parsed() || presetSave->parsed() || presetRemove->parsed()) {
            r.command = presetApply->parsed() ? TClientCommand::PresetApply
                        : presetSave->parsed() ? TClientCommand::PresetSave
                                               : TClientCommand::PresetRemove;
            r.presetName = presetSave->parsed() ? RequireNewPresetName(presetName) : RequirePresetName(presetName);
        } else if (presetRename->parsed()) {
            r.command = TClientCommand::PresetRename;
            r.presetName = RequirePresetName(presetName);
            r.newPresetName = RequireNewPresetName(newPresetName);
        } else if (watch->parsed()) {
            r.command = TClientCommand::Watch;
            r.reconnect = !noReconnect;
        } else if (discover->parsed()) {
            r.command = TClientCommand::Discover;
        } else if (pair->parsed()) {
            r.command = TClientCommand::Pair;
            r.pairCode = pairCode;
        } else if (deviceRemove->parsed()) {
            r.command = TClientCommand::DeviceRemove;
            r.deviceName = deviceName;
        } else if (devices->parsed()) {
            r.command = TClientCommand::Devices;
        } else if (import->parsed()) {
            r.command = TClientCommand::Import;
            r.importFile = importFile;
            if (!importName.empty()) r.presetName = RequireNewPresetName(importName);
            r.importApply = importApply;
            r.importBoost = importBoost;
        } else if (preamp->parsed()) {
            r.command = TClientCommand::Preamp;
            r.preampDb = RequirePreampDb(preampDb);
        } else if (correction->parsed()) {
            r.command = TClientCommand::Correction;
            if (correctionWhat.empty()) {
                r.correction = TCorrectionAction::Show;
            } else if (correctionWhat == "on") {
                r.correction = TCorrectionAction::On;
            } else if (correctionWhat == "off") {
                r.correction = TCorrectionAction::Off;
            } else if (correctionWhat == "clear") {
                r.correction = TCorrectionAction::Clear;
            } else {
                r.correction = TCorrectionAction::Apply;
                r.correctionFile = correctionWhat;
            }
            if (!correctionName.empty() && r.correction != TCorrectionAction::Apply)
                throw UsageError{"correction: --name goes with a file"};
            r.correctionName = correctionName;
            if (correction->count("--output") > 0) {
                if (r.correction == TCorrectionAction::On || r.correction == TCorrectionAction::Off)
                    throw UsageError{"correction on and off switch every output's: no --output"};
                r.correctionOutput = correctionOutput;
            }
        } else if (abx->parsed()) {
            r.command = TClientCommand::Abx;
            const std::string what = abxArgs.empty() ? "" : abxArgs[0];
            const auto upper = [](std::string v) {
                for (char& ch : v) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
                return v;
            };
            if (what.empty()) {
                r.abx = TAbxAction::Show;
            } else if (what == "start" && abxArgs.size() <= 2) {
                r.abx = TAbxAction::Start;
                if (abxArgs.size() == 2) {
                    const auto n = ParseNumber<long long>(abxArgs[1]);
                    if (!n || *n < 1 || *n > 100) throw UsageError{"abx start: N is a number of trials from 1 to 100"};
                    r.abxTrials = static_cast<int>(*n);
                }
            } else if (what == "play" && abxArgs.size() == 2 &&
                       (upper(abxArgs[1]) == "A" || upper(abxArgs[1]) == "B" || upper(abxArgs[1]) == "X")) {
                r.abx = TAbxAction::Play;
                r.abxWhich = upper(abxArgs[1]);
            } else if (what == "answer" && abxArgs.size() == 2 && (upper(abxArgs[1]) == "A" || upper(abxArgs[1]) == "B")) {
                r.abx = TAbxAction::Answer;
                r.abxWhich = upper(abxArgs[1]);
            } else {
                throw UsageError{"abx: start [N], play A|B|X or answer A|B"};
            }
        } else if (ab->parsed()) {
            r.command = TClientCommand::Ab;
            if (abWhat.empty()) {
                r.ab = TAbAction::Show;
            } else if (abWhat == "on") {
                r.ab = TAbAction::On;
            } else if (abWhat == "off") {
                r.ab = TAbAction::Off;
            } else if (abWhat == "toggle") {
                r.ab = TAbAction::Toggle;
            } else {
                throw UsageError{"ab: " + abWhat + " is none of on, off, toggle"};
            }
            if (abUnmatched && r.ab == TAbAction::Show) throw UsageError{"ab: --unmatched goes with on, off or toggle"};
            r.abMatched = !abUnmatched;
        } else {
            (void)show;
            r.command = TClientCommand::Show;
        }
        outcome.request = std::move(r);
    } catch (const UsageError& e) {
        outcome.exitStatus = kExitUsage;
        outcome.err = "orvatone: " + e.message + "\nRun with --help for more information.\n";
    }
    return outcome;
}

}  // namespace orv::client
