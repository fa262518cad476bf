// orvatone: the command-line client. Parses, runs one command against a server, prints
// the result for people or as JSON, and exits with a status scripts can test.
#include "client/ClientArgs.h"
#include "client/ClientNet.h"
#include "client/ClientOutput.h"
#include "client/ClientSettings.h"
#include "client/ClientTokens.h"
#include "client/Discover.h"
#include "platform/FileBytes.h"
#include "platform/TextFile.h"

#include <boost/asio/ip/host_name.hpp>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

using namespace orv;
using namespace orv::client;
namespace http = boost::beast::http;

void PrintState(const TClientRequest& r, const TEqState& state) {
    if (r.json) std::cout << StateToJson(state).dump() << "\n";
    else std::cout << FormatTable(state);
}

std::string Now() {
    const std::time_t now = std::time(nullptr);
    char text[16] = "";
    if (const std::tm* local = std::localtime(&now)) std::strftime(text, sizeof text, "%H:%M:%S", local);
    return text;
}

int RunLine(const TClientRequest& r, std::chrono::milliseconds timeout) {
    TLineClient line(r.host, r.port, timeout);
    TEqState state;
    switch (r.command) {
    case TClientCommand::Get: {
        state = line.Command("1");
        const int level = state.levels[static_cast<std::size_t>(BandIndex(r.band))];
        if (r.json) std::cout << BandToJson(r.band, level).dump() << "\n";
        else std::cout << FormatRow(r.band, level);
        return kExitOk;
    }
    case TClientCommand::Set: {
        const auto& [hz, level] = r.levels.front();  // one band: several go to the web remote
        state = line.Command("3 " + std::to_string(hz) + " " + std::to_string(level));
        break;
    }
    case TClientCommand::Up:
    case TClientCommand::Down:  // one step: a count goes to the web remote
        state = line.Command((r.command == TClientCommand::Up ? "5 " : "4 ") + std::to_string(r.band));
        break;
    case TClientCommand::Reset:
        state = line.Command("2");
        break;
    default:
        state = line.Command("1");
        break;
    }
    PrintState(r, state);
    return kExitOk;
}

// The correction file's text as UTF-8, whatever the editor saved it as (UTF-8 with or without
// a byte order mark, or UTF-16), within the one size limit the server has too. `command`
// ("import", "correction") begins every refusal.
std::string ReadImportFile(const std::string& path, const std::string& command) {
    const std::string shown = path == "-" ? "standard input" : path;
    std::string bytes;
    if (path == "-") {
        std::ostringstream text;
        text << std::cin.rdbuf();
        bytes = std::move(text).str();
    } else {
        std::error_code ec;
        // From UTF-8 as the arguments are, also on Windows, where a narrow path is the code page's.
        const std::filesystem::path file(std::u8string(reinterpret_cast<const char8_t*>(path.data()), path.size()));
        if (std::filesystem::is_directory(file, ec))
            throw ClientError(kExitUsage, command + ": " + path + " is a directory, not a correction file");
        if (!std::filesystem::exists(file, ec)) throw ClientError(kExitUsage, command + ": there is no file " + path);
        // UTF-16 takes up to twice the bytes of the text: that much is worth reading.
        const auto size = std::filesystem::file_size(file, ec);
        if (!ec && size > 2 * kMaxCorrectionFileBytes + 2)
            throw ClientError(kExitUsage, command + ": " + path + " is " + CorrectionFileTooLarge() +
                                              ": it is no correction file");
        const auto read = ReadFileBytes(file);
        if (!read) throw ClientError(kExitUsage, command + ": cannot read " + path);
        bytes = *read;
    }
    TTextFile text = DecodeTextFile(bytes);
    if (!text.Ok()) throw ClientError(kExitUsage, command + ": " + shown + ": " + text.error);
    if (text.text.size() > kMaxCorrectionFileBytes)
        throw ClientError(kExitUsage, command + ": " + shown + " is " + CorrectionFileTooLarge() + ": it is no correction file");
    if (text.text.find_first_not_of(" \t\r\n") == std::string::npos)
        throw ClientError(kExitUsage, command + ": " + shown + " is empty");
    return std::move(text.text);
}

// Whether a save replaced a preset of that name (servers before this one do not say: no).
bool Replaced(const nlohmann::json& answer) {
    const auto it = answer.find("replaced");
    return it != answer.end() && it->is_boolean() && it->get<bool>();
}

// import: the server fits the file; then the fit is saved as a preset and/or applied, each
// one request, so nothing is saved when the file cannot be read.
void RunImport(const TClientRequest& r, TWebClient& web, const TServerInfo& info) {
    nlohmann::json body{{"text", ReadImportFile(r.importFile, "import")}};
    if (r.importBoost) body["noBoost"] = false;
    const TClientFit fit = FitFromJson(web.Request(http::verb::post, "/api/import", body));
    nlohmann::ordered_json out = FitToJson(fit);
    if (!r.json) std::cout << FormatFit(fit);
    const std::string preset = "/api/presets/" + PercentEncode(r.presetName);
    // The fit's preamp goes with its levels: where the equalizer has none (the card) the fit
    // made it 0 and the server ignores it; where it has one, it replaces the one in use. A
    // preset keeps it only where it is not 0 dB, which a preset without one applies as anyway:
    // the card's presets stay as they always were.
    const nlohmann::json curve{{"levels", fit.levels}, {"preamp", fit.preampDb}};
    if (!r.presetName.empty()) {
        nlohmann::json kept{{"levels", fit.levels}};
        if (fit.preampDb != 0) kept["preamp"] = fit.preampDb;
        const nlohmann::json answer = web.Request(http::verb::put, preset, kept);
        const TClientPreset saved = PresetFromJson(answer);
        out["saved"] = PresetToJson(saved);
        out["replaced"] = Replaced(answer);
        if (!r.json) std::cout << (Replaced(answer) ? "replaced " : "saved ") << FormatPreset(saved);
    }
    if (r.importApply) {
        // A saved preset is applied by name, so a rule or the page shows it as the one in use.
        TEqState state = StateFromJson(
            r.presetName.empty() ? web.Request(http::verb::put, "/api/bands", curve)
                                 : web.Request(http::verb::post, preset + "/apply"));
        state.dbPerLevel = info.dbPerLevel;
        out["state"] = StateToJson(state);
        if (!r.json) std::cout << "applied\n" << FormatTable(state);
    }
    if (r.json) std::cout << out.dump() << "\n";
}

// pair CODE: the key goes to the user's configuration folder, never to the screen; pair
// alone: the PC makes a code (it answers only to itself).
void RunPair(const TClientRequest& r, TWebClient& web) {
    if (r.pairCode.empty()) {
        const auto codes = web.Request(http::verb::post, "/api/pair/codes");
        const std::string code = codes.value("code", "");
        const std::string url = codes["url"].is_string() ? codes["url"].get<std::string>() : "";
        if (r.json) {
            std::cout << nlohmann::ordered_json{{"code", code}, {"url", url}}.dump() << "\n";
        } else {
            std::cout << "code " << code << "  (enter it on the device's page; it serves once, for "
                      << codes.value("expiresIn", 0) / 60 << " minutes)\n";
            if (!url.empty()) std::cout << "or open " << url << " on the device\n";
        }
        return;
    }
    boost::system::error_code ec;
    const std::string machine = boost::asio::ip::host_name(ec);
    const nlohmann::json body{{"code", r.pairCode}, {"token", true},
                              {"name", "orvatone on " + (ec || machine.empty() ? std::string("a computer") : machine)}};
    const auto paired = web.Request(http::verb::post, "/api/pair", body);
    const std::string token = paired.value("token", "");
    if (token.empty()) throw ClientError(kExitRefused, "the server paired this client but gave it no key");
    const auto file = TokensFile();
    if (!SaveToken(file, r.host, r.webPort, token)) {
        throw ClientError(kExitRefused, "paired, but the key could not be kept in " +
                                            (file.empty() ? std::string("the configuration folder") : file.string()));
    }
    const std::string name = paired["device"].value("name", "");
    if (r.json) std::cout << nlohmann::ordered_json{{"paired", true}, {"name", name}}.dump() << "\n";
    else std::cout << "paired as \"" << name << "\"\n";
}

void RunDevices(const TClientRequest& r, TWebClient& web) {
    const auto answer = web.Request(http::verb::get, "/api/devices");
    const auto& devices = answer["devices"];
    if (r.command == TClientCommand::DeviceRemove) {
        for (const auto& device : devices) {
            if (device.value("name", "") != r.deviceName) continue;
            web.Request(http::verb::delete_, "/api/devices/" + PercentEncode(device.value("id", "")));
            if (!r.json) std::cout << "removed " << r.deviceName << "\n";
            return;
        }
        throw ClientError(kExitRefused, "no paired device is called \"" + r.deviceName + "\"");
    }
    if (r.json) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const auto& d : devices) {
            list.push_back({{"name", d.value("name", "")}, {"lastSeen", d.value("lastSeen", 0LL)}});
        }
        std::cout << nlohmann::ordered_json{{"devices", list}}.dump() << "\n";
        return;
    }
    if (devices.empty()) std::cout << "no paired devices\n";
    for (const auto& d : devices) {
        const std::time_t seen = static_cast<std::time_t>(d.value("lastSeen", 0LL));
        char text[32] = "";
        if (const std::tm* local = std::localtime(&seen)) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", local);
        std::cout << d.value("name", "") << "  (last seen " << text << ")\n";
    }
}

// "HD 600 on Headphones: 10 filters, preamp -6.2 dB, exact" and the like, one line.
std::string FormatCorrection(const nlohmann::json& c) {
    const std::string output = c.value("output", "");
    const std::string where = output.empty() ? "" : " on " + output;
    if (c.value("mode", nlohmann::json()).is_null()) return "this equalizer applies no correction\n";
    const auto& active = c["active"];
    if (!active.is_object()) return "no correction" + where + "\n";
    std::ostringstream line;
    line << active.value("name", "") << where << ": " << active["filters"].size() << " filters";
    if (!active["graphic"].empty()) line << " and " << active["graphic"].size() << " GraphicEQ points";
    line << ", preamp " << std::fixed << std::setprecision(1) << active.value("preamp", 0.0) << " dB";
    if (active.value("exact", true)) {
        line << ", " << c.value("mode", "");
    } else {
        line << ", within " << std::setprecision(2) << active.value("errorDb", 0.0) << " dB of the file";
    }
    if (!c.value("on", true)) line << " (off: the bands play alone)";
    return line.str() + "\n";
}

void RunCorrection(const TClientRequest& r, TWebClient& web) {
    nlohmann::json answer;
    switch (r.correction) {
    case TCorrectionAction::Show:
        answer = web.Request(http::verb::get, "/api/correction");
        break;
    case TCorrectionAction::Apply: {
        nlohmann::json body{{"text", ReadImportFile(r.correctionFile, "correction")}};
        if (!r.correctionName.empty()) body["name"] = r.correctionName;
        if (r.correctionOutput) body["output"] = *r.correctionOutput;
        answer = web.Request(http::verb::put, "/api/correction", body);
        break;
    }
    case TCorrectionAction::On:
    case TCorrectionAction::Off:
        answer = web.Request(http::verb::post,
                             r.correction == TCorrectionAction::On ? "/api/correction/on" : "/api/correction/off");
        break;
    case TCorrectionAction::Clear: {
        std::optional<nlohmann::json> body;
        if (r.correctionOutput) body = nlohmann::json{{"output", *r.correctionOutput}};
        answer = web.Request(http::verb::delete_, "/api/correction", body);
        break;
    }
    }
    if (r.json) {
        std::cout << answer.dump() << "\n";
    } else {
        std::cout << FormatCorrection(answer);
    }
}

// "A plays (the equalizer), matched: turned down 2.4 dB; A is 2.4 LU louder than B".
std::string FormatAb(const nlohmann::json& ab) {
    const bool a = ab.value("playing", "A") == "A";
    std::ostringstream line;
    line << std::fixed << std::setprecision(1) << (a ? "A plays (with the equalizer)" : "B plays (flat)");
    const double gain = ab.value("gainDb", 0.0);
    if (!ab.value("matched", false)) {
        line << ", unmatched";
    } else if (gain < 0) {
        line << ", matched: turned down " << -gain << " dB";
    } else {
        line << ", matched: as it is";
    }
    const double difference = ab.value("differenceLu", 0.0);
    line << "; A is " << std::fabs(difference) << " LU " << (difference < 0 ? "quieter" : "louder") << " than B";
    return line.str() + "\n";
}

void RunAb(const TClientRequest& r, TWebClient& web) {
    nlohmann::json answer;
    if (r.ab == TAbAction::Show) {
        answer = web.Request(http::verb::get, "/api/ab");
    } else {
        const char* state = r.ab == TAbAction::On ? "A" : r.ab == TAbAction::Off ? "B" : "toggle";
        answer = web.Request(http::verb::post, "/api/ab", nlohmann::json{{"state", state}, {"matched", r.abMatched}});
    }
    if (r.json) {
        std::cout << answer.dump() << "\n";
    } else {
        std::cout << FormatAb(answer);
    }
}

// "trial 3 of 16: X plays" while the session runs; every trial, the score and the probability
// after it.
std::string FormatAbx(const nlohmann::json& abx) {
    std::ostringstream out;
    if (abx.value("running", false)) {
        out << "trial " << abx.value("trial", 0) << " of " << abx.value("trials", 0) << ": ";
        const auto& playing = abx["playing"];
        out << (playing.is_string() ? playing.get<std::string>() + " plays" : std::string("play A, B or X")) << "\n";
        return out.str();
    }
    const auto& results = abx["results"];
    if (!results.is_array() || results.empty()) return "no ABX session yet: orvatone abx start [N]\n";
    int trial = 0;
    for (const auto& r : results) {
        out << "trial " << ++trial << ": X was " << r.value("x", "") << ", answered " << r.value("answer", "")
            << (r.value("x", "") == r.value("answer", "") ? "" : "  (wrong)") << "\n";
    }
    out << "score " << abx.value("score", 0) << " of " << results.size() << ", probability by guessing "
        << std::setprecision(3) << abx.value("probability", 1.0) << "\n";
    return out.str();
}

void RunAbx(const TClientRequest& r, TWebClient& web) {
    nlohmann::json answer;
    switch (r.abx) {
    case TAbxAction::Show:
        answer = web.Request(http::verb::get, "/api/abx");
        break;
    case TAbxAction::Start:
        answer = web.Request(http::verb::post, "/api/abx/start", nlohmann::json{{"trials", r.abxTrials}});
        break;
    case TAbxAction::Play:
        answer = web.Request(http::verb::post, "/api/abx/play", nlohmann::json{{"play", r.abxWhich}});
        break;
    case TAbxAction::Answer:
        answer = web.Request(http::verb::post, "/api/abx/answer", nlohmann::json{{"answer", r.abxWhich}});
        break;
    }
    if (r.json) {
        std::cout << answer.dump() << "\n";
    } else {
        std::cout << FormatAbx(answer);
    }
}

int RunWeb(const TClientRequest& r, const TServerInfo& info, std::chrono::milliseconds timeout) {
    TWebClient web(r.host, r.webPort, timeout);
    web.token = LoadToken(TokensFile(), r.host, r.webPort);
    const std::string preset = "/api/presets/" + PercentEncode(r.presetName);
    // Every state shown with what the program told of itself: dB per level where it has them.
    const auto State = [&info](const nlohmann::json& answer) {
        TEqState state = StateFromJson(answer);
        state.dbPerLevel = info.dbPerLevel;
        return state;
    };
    const auto band = [&r] { return "/api/bands/" + std::to_string(r.band); };
    switch (r.command) {
    case TClientCommand::Show:
        PrintState(r, State(web.Request(http::verb::get, "/api/state")));
        break;
    case TClientCommand::Get: {
        const TEqState state = State(web.Request(http::verb::get, "/api/state"));
        const int level = state.levels[static_cast<std::size_t>(BandIndex(r.band))];
        if (r.json) std::cout << BandToJson(r.band, level).dump() << "\n";
        else std::cout << FormatRow(r.band, level, state.dbPerLevel);
        break;
    }
    case TClientCommand::Reset:
        PrintState(r, State(web.Request(http::verb::post, "/api/reset")));
        break;
    case TClientCommand::Preamp:
        if (!info.preamp)
            throw ClientError(kExitRefused, HostAndPort(r.host, r.webPort) +
                                                ": this equalizer has no preamp (the card has none; PipeWire and "
                                                "Equalizer APO have one)");
        PrintState(r, State(web.Request(http::verb::put, "/api/bands", nlohmann::json{{"preamp", r.preampDb}})));
        break;
    case TClientCommand::PresetList: {
        const auto presets = PresetListFromJson(web.Request(http::verb::get, "/api/presets"));
        if (r.json) {
            nlohmann::ordered_json list = nlohmann::ordered_json::array();
            for (const auto& p : presets) list.push_back(PresetToJson(p));
            std::cout << nlohmann::ordered_json{{"presets", list}}.dump() << "\n";
        } else {
            std::cout << FormatPresetList(presets);
        }
        break;
    }
    case TClientCommand::Curve:
        PrintState(r, State(web.Request(http::verb::put, "/api/bands", nlohmann::json{{"levels", r.curve}})));
        break;
    case TClientCommand::Set: {
        nlohmann::json bands = nlohmann::json::object();
        for (const auto& [hz, level] : r.levels) bands[std::to_string(hz)] = level;
        PrintState(r, State(web.Request(http::verb::put, "/api/bands", nlohmann::json{{"bands", bands}})));
        break;
    }
    case TClientCommand::Up:
    case TClientCommand::Down: {
        const std::string target = band() + (r.command == TClientCommand::Up ? "/up" : "/down");
        PrintState(r, State(web.Request(http::verb::post, target, nlohmann::json{{"steps", r.steps}})));
        break;
    }
    case TClientCommand::PresetApply:
        PrintState(r, State(web.Request(http::verb::post, preset + "/apply")));
        break;
    case TClientCommand::PresetSave: {
        const nlohmann::json answer = web.Request(http::verb::put, preset, nlohmann::json::object());
        const TClientPreset saved = PresetFromJson(answer);
        if (r.json) {
            std::cout << PresetToJson(saved).dump() << "\n";
        } else {
            // A preset of that name was there before: said, so that it is no surprise later.
            std::cout << (Replaced(answer) ? "replaced " : "saved ") << FormatPreset(saved);
        }
        break;
    }
    case TClientCommand::PresetRemove:
        web.Request(http::verb::delete_, preset);
        if (!r.json) std::cout << "removed " << r.presetName << "\n";
        break;
    case TClientCommand::PresetRename: {
        const TClientPreset renamed = PresetFromJson(
            web.Request(http::verb::post, preset + "/rename", nlohmann::json{{"name", r.newPresetName}}));
        if (r.json) std::cout << PresetToJson(renamed).dump() << "\n";
        else std::cout << "renamed " << r.presetName << " to " << renamed.name << "\n";
        break;
    }
    case TClientCommand::Import:
        RunImport(r, web, info);
        break;
    case TClientCommand::Pair:
        RunPair(r, web);
        break;
    case TClientCommand::Devices:
    case TClientCommand::DeviceRemove:
        RunDevices(r, web);
        break;
    case TClientCommand::Correction:
        RunCorrection(r, web);
        break;
    case TClientCommand::Ab:
        RunAb(r, web);
        break;
    case TClientCommand::Abx:
        RunAbx(r, web);
        break;
    case TClientCommand::Watch:
        if (!r.json) {
            web.onRulesApplied = [](const std::string& why) {
                std::cout << Now() << "  automatic presets: " << why << std::endl;
            };
            web.onCorrection = [](const nlohmann::json& correction) {
                std::cout << Now() << "  correction: " << FormatCorrection(correction) << std::flush;
            };
        }
        web.Watch(
            [&r](const TEqState& state) {
                if (r.json) std::cout << StateToJson(state).dump() << std::endl;
                else std::cout << FormatWatchLine(Now(), state) << std::flush;
            },
            r.reconnect, [](const std::string& notice) { std::cerr << "orvatone: " << notice << std::endl; });
    default:
        break;
    }
    return kExitOk;
}

// The commands only the web remote carries: several changes at once (one request, which the
// server carries out as one command, so nobody else's change lands in between), presets,
// the event stream, import and the preamp. The rest the line protocol carries too.
bool NeedsWebRemote(const TClientRequest& r) {
    switch (r.command) {
    case TClientCommand::Curve:
    case TClientCommand::PresetList:
    case TClientCommand::PresetApply:
    case TClientCommand::PresetSave:
    case TClientCommand::PresetRemove:
    case TClientCommand::PresetRename:
    case TClientCommand::Watch:
    case TClientCommand::Import:
    case TClientCommand::Preamp:
    case TClientCommand::Pair:
    case TClientCommand::Devices:
    case TClientCommand::DeviceRemove:
    case TClientCommand::Correction:
    case TClientCommand::Ab:
    case TClientCommand::Abx:
        return true;
    case TClientCommand::Set:
        return r.levels.size() > 1;
    case TClientCommand::Up:
    case TClientCommand::Down:
        return r.steps > 1;
    default:
        return false;
    }
}

// On this machine, with no port given, the ports are the server's own from its settings file,
// as it reads them; with one given, the other comes from the file when the given one is there.
TClientRequest WithLocalPorts(TClientRequest r, const EnvLookup& env, std::string& settingsPath) {
    if ((r.portGiven && r.webPortGiven) || !IsThisMachine(r.host)) return r;
    settingsPath = ServerSettingsPath(env);
    if (settingsPath.empty()) return r;
    const auto bytes = ReadFileBytes(std::filesystem::path(settingsPath));
    if (!bytes || bytes->empty()) {
        settingsPath.clear();
        return r;
    }
    const TSettingsPorts ports = PortsFromSettings(*bytes);
    if (!r.portGiven && !r.webPortGiven) {
        r.port = ports.port;
        r.webPort = ports.webPort;
    } else if (r.portGiven && ports.port == r.port) {
        r.webPort = ports.webPort;
    } else if (r.webPortGiven && ports.webPort == r.webPort) {
        r.port = ports.port;
    } else {
        settingsPath.clear();  // another server's file: the defaults stand
    }
    return r;
}

int Run(const std::vector<std::string>& args) {
    const EnvLookup env = [](const std::string& name) -> std::optional<std::string> {
        const char* value = std::getenv(name.c_str());
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    const TParseOutcome parsed = ParseCommandLine(args, env);
    std::cout << parsed.out;
    std::cerr << parsed.err;
    if (!parsed.request) return parsed.exitStatus;
    std::string settingsPath;  // the settings file the ports came from, if they did
    const TClientRequest r = WithLocalPorts(*parsed.request, env, settingsPath);
    const auto timeout = std::chrono::milliseconds(static_cast<long long>(r.timeoutSeconds * 1000.0 + 0.5));
    try {
        if (r.command == TClientCommand::Discover) return RunDiscover(r, timeout);
        const bool needsWeb = NeedsWebRemote(r);
        const std::string web = HostAndPort(r.host, r.webPort);
        if (r.webPort == 0) {
            if (needsWeb)
                throw ClientError(kExitRefused, "the web remote is off (WebPort=0 in " + settingsPath +
                                                    "): this command needs it");
            return RunLine(r, timeout);
        }
        // The web remote tells which program it belongs to. A command the line protocol carries
        // too asks briefly and goes there when nobody answers.
        // A device not paired yet cannot ask: pairing is the one thing it may do.
        if (r.command == TClientCommand::Pair && !r.pairCode.empty()) return RunWeb(r, TServerInfo{}, timeout);
        std::optional<TServerInfo> info;
        try {
            const auto ask = needsWeb ? timeout : std::min(timeout, std::chrono::milliseconds(1000));
            TWebClient asking(r.host, r.webPort, ask);
            asking.token = LoadToken(TokensFile(), r.host, r.webPort);
            info = InfoFromJson(asking.Request(http::verb::get, "/api/info"));
        } catch (const ClientError&) {
            if (needsWeb) throw;
        }
        if (info && info->linePort != 0 && info->linePort != r.port) {
            // The web port the user named is the program meant, unless the line port was named too.
            if (r.webPortGiven && !r.portGiven) return RunWeb(r, *info, timeout);
            if (needsWeb || (r.portGiven && r.webPortGiven)) {
                std::string message = "the web remote at " + web + " belongs to the server whose line port is " +
                                      std::to_string(info->linePort) + ", not to the one on line port " +
                                      std::to_string(r.port) + ": give that server's web port (its WebPort setting) "
                                      "with --web-port";
                if (!settingsPath.empty()) message += " (the ports came from " + settingsPath + ")";
                throw ClientError(kExitUsage, message);
            }
            info.reset();  // the line port was named: its program, over the line protocol
        }
        if (info) return RunWeb(r, *info, timeout);
        return RunLine(r, timeout);
    } catch (const ClientError& e) {
        std::cout.flush();
        std::cerr << "orvatone: " << e.what() << std::endl;
        return e.Status();
    } catch (const nlohmann::json::exception&) {
        // A library's own words are no use to anyone running the client.
        std::cout.flush();
        std::cerr << "orvatone: the server's answer could not be read" << std::endl;
        return kExitRefused;
    } catch (const std::exception& e) {
        std::cout.flush();
        std::cerr << "orvatone: " << e.what() << std::endl;
        return kExitNoConnection;
    }
}

}  // namespace

#ifdef _WIN32
// Wide arguments, handed on as UTF-8, so preset names survive whatever the code page is.
int wmain(int argc, wchar_t** argv) {
    SetConsoleOutputCP(CP_UTF8);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
        std::string arg(size > 0 ? static_cast<std::size_t>(size) : 1u, '\0');
        WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, arg.data(), size, nullptr, nullptr);
        arg.resize(arg.size() - 1);
        args.push_back(std::move(arg));
    }
    return Run(args);
}
#else
int main(int argc, char** argv) { return Run(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
