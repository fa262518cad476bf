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
#include <iostream>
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
    case TClientCommand::Set:
        for (const auto& [hz, level] : r.levels)
            state = line.Command("3 " + std::to_string(hz) + " " + std::to_string(level));
        break;
    case TClientCommand::Up:
    case TClientCommand::Down: {
        const bool up = r.command == TClientCommand::Up;
        const auto index = static_cast<std::size_t>(BandIndex(r.band));
        for (int i = 0; i < r.steps; ++i) {
            state = line.Command((up ? "5 " : "4 ") + std::to_string(r.band));
            if (state.levels[index] == (up ? kMaxLevel : kMinLevel)) break;  // the server clamps anyway
        }
        break;
    }
    case TClientCommand::Reset:
        state = line.Command("2");
        break;
    case TClientCommand::Curve:
        state = line.Command("1");
        for (std::size_t i = 0; i < kBands.size(); ++i) {
            if (state.levels[i] != r.curve[i])
                state = line.Command("3 " + std::to_string(kBands[i]) + " " + std::to_string(r.curve[i]));
        }
        break;
    default:
        state = line.Command("1");
        break;
    }
    PrintState(r, state);
    return kExitOk;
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
    case TClientCommand::Watch:
        if (!r.json) {
            web.onRulesApplied = [](const std::string& why) {
                std::cout << Now() << "  automatic presets: " << why << std::endl;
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
        switch (r.command) {
        case TClientCommand::PresetList:
        case TClientCommand::PresetApply:
        case TClientCommand::PresetSave:
        case TClientCommand::PresetRemove:
        case TClientCommand::PresetRename:
        case TClientCommand::Watch:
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
