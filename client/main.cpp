// orvatone: the command-line client. Parses, runs one command against a server, prints
// the result for people or as JSON, and exits with a status scripts can test.
#include "client/ClientArgs.h"
#include "client/ClientNet.h"
#include "client/ClientOutput.h"
#include "client/Discover.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <exception>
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

// The correction file's text (a published one is a few hundred bytes to two kilobytes; the
// server says so when one is larger than it takes).
std::string ReadImportFile(const std::string& path) {
    constexpr std::size_t kMaxBytes = 1 << 20;
    std::ostringstream text;
    if (path == "-") {
        text << std::cin.rdbuf();
    } else {
        std::ifstream file(path, std::ios::binary);
        if (!file) throw ClientError(kExitUsage, "import: cannot open " + path);
        text << file.rdbuf();
        if (file.bad()) throw ClientError(kExitUsage, "import: cannot read " + path);
    }
    std::string bytes = std::move(text).str();
    if (bytes.size() > kMaxBytes) throw ClientError(kExitUsage, "import: " + path + " is larger than 1 MiB");
    return bytes;
}

// import: the server fits the file; then the fit is saved as a preset and/or applied, each
// one request, so nothing is saved when the file cannot be read.
void RunImport(const TClientRequest& r, TWebClient& web) {
    nlohmann::json body{{"text", ReadImportFile(r.importFile)}};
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
        const TClientPreset saved = PresetFromJson(web.Request(http::verb::put, preset, kept));
        out["saved"] = PresetToJson(saved);
        if (!r.json) std::cout << "saved " << FormatPreset(saved);
    }
    if (r.importApply) {
        // A saved preset is applied by name, so a rule or the page shows it as the one in use.
        const TEqState state = StateFromJson(
            r.presetName.empty() ? web.Request(http::verb::put, "/api/bands", curve)
                                 : web.Request(http::verb::post, preset + "/apply"));
        out["state"] = StateToJson(state);
        if (!r.json) std::cout << "applied\n" << FormatTable(state);
    }
    if (r.json) std::cout << out.dump() << "\n";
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
        nlohmann::json body{{"text", ReadImportFile(r.correctionFile)}};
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

int RunWeb(const TClientRequest& r, std::chrono::milliseconds timeout) {
    TWebClient web(r.host, r.webPort, timeout);
    const std::string preset = "/api/presets/" + PercentEncode(r.presetName);
    switch (r.command) {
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
        PrintState(r, StateFromJson(web.Request(http::verb::put, "/api/bands", nlohmann::json{{"levels", r.curve}})));
        break;
    case TClientCommand::Set: {
        nlohmann::json bands = nlohmann::json::object();
        for (const auto& [hz, level] : r.levels) bands[std::to_string(hz)] = level;
        PrintState(r, StateFromJson(web.Request(http::verb::put, "/api/bands", nlohmann::json{{"bands", bands}})));
        break;
    }
    case TClientCommand::Up:
    case TClientCommand::Down: {
        const std::string target =
            "/api/bands/" + std::to_string(r.band) + (r.command == TClientCommand::Up ? "/up" : "/down");
        PrintState(r, StateFromJson(web.Request(http::verb::post, target, nlohmann::json{{"steps", r.steps}})));
        break;
    }
    case TClientCommand::PresetApply:
        PrintState(r, StateFromJson(web.Request(http::verb::post, preset + "/apply")));
        break;
    case TClientCommand::PresetSave: {
        const TClientPreset saved = PresetFromJson(web.Request(http::verb::put, preset, nlohmann::json::object()));
        if (r.json) std::cout << PresetToJson(saved).dump() << "\n";
        else std::cout << "saved " << FormatPreset(saved);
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
        RunImport(r, web);
        break;
    case TClientCommand::Correction:
        RunCorrection(r, web);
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

// Several changes at once are one request of the web remote, which the server carries out as
// one command: nobody else's change lands in between. The line protocol has a line per band.
bool OneWebRequest(const TClientRequest& r) {
    switch (r.command) {
    case TClientCommand::Curve:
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

int Run(const std::vector<std::string>& args) {
    const TParseOutcome parsed = ParseCommandLine(args, [](const std::string& name) -> std::optional<std::string> {
        const char* value = std::getenv(name.c_str());
        return value ? std::optional<std::string>(value) : std::nullopt;
    });
    std::cout << parsed.out;
    std::cerr << parsed.err;
    if (!parsed.request) return parsed.exitStatus;
    const TClientRequest& r = *parsed.request;
    const auto timeout = std::chrono::milliseconds(static_cast<long long>(r.timeoutSeconds * 1000.0 + 0.5));
    try {
        if (OneWebRequest(r)) return RunWeb(r, timeout);
        switch (r.command) {
        case TClientCommand::PresetList:
        case TClientCommand::PresetApply:
        case TClientCommand::PresetSave:
        case TClientCommand::PresetRemove:
        case TClientCommand::PresetRename:
        case TClientCommand::Watch:
        case TClientCommand::Import:
        case TClientCommand::Correction:
            return RunWeb(r, timeout);
        case TClientCommand::Discover:
            return RunDiscover(r, timeout);
        default:
            return RunLine(r, timeout);
        }
    } catch (const ClientError& e) {
        std::cout.flush();
        std::cerr << "orvatone: " << e.what() << std::endl;
        return e.Status();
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
