#include "client/ClientOutput.h"

#include "client/ClientArgs.h"

#include <cstdio>

namespace orv::client {
namespace {

std::string PadLeft(const std::string& text, std::size_t width) {
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

std::string PadRight(const std::string& text, std::size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

[[noreturn]] void Malformed(const std::string& what) {
    throw ClientError(kExitRefused, "the web remote sent " + what);
}

std::array<int, 10> LevelsFromJson(const nlohmann::json& levels) {
    if (!levels.is_array() || levels.size() != kBands.size()) Malformed("a preset without ten levels");
    std::array<int, 10> out{};
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (!levels[i].is_number_integer()) Malformed("a level that is not an integer");
        out[i] = levels[i].get<int>();
    }
    return out;
}

}  // namespace

std::string SignedLevel(int level) {
    std::string text = level > 0 ? "+" : "";
    text += std::to_string(level);
    return text;
}

std::string LevelBar(int level) {
    std::string bar(static_cast<std::size_t>(kMaxLevel - kMinLevel + 1), '.');
    const int centre = -kMinLevel;
    bar[static_cast<std::size_t>(centre)] = '|';
    for (int i = 1; i <= level && i <= kMaxLevel; ++i) bar[static_cast<std::size_t>(centre + i)] = '#';
    for (int i = -1; i >= level && i >= kMinLevel; --i) bar[static_cast<std::size_t>(centre + i)] = '#';
    return bar;
}

std::string FormatRow(int hz, int level) {
    return PadLeft(BandName(hz), 4) + "  " + PadLeft(SignedLevel(level), 2) + "  " + LevelBar(level) + "\n";
}

std::string FormatTable(const EqState& state) {
    std::string out;
    if (state.model) out += *state.model + "\n";
    for (std::size_t i = 0; i < kBands.size(); ++i) out += FormatRow(kBands[i], state.levels[i]);
    return out;
}

std::string FormatWatchLine(const std::string& time, const EqState& state) {
    std::string out = time;
    for (std::size_t i = 0; i < kBands.size(); ++i)
        out += "  " + BandName(kBands[i]) + ":" + SignedLevel(state.levels[i]);
    return out + "\n";
}

std::string FormatPreset(const Preset& preset) {
    std::string out = PadRight(preset.name, 16);
    for (int level : preset.levels) out += " " + PadLeft(SignedLevel(level), 2);
    return out + "\n";
}

std::string FormatPresetList(const std::vector<Preset>& presets) {
    if (presets.empty()) return "(no presets)\n";
    std::string out;
    for (const auto& p : presets) out += FormatPreset(p);
    return out;
}

nlohmann::ordered_json StateToJson(const EqState& state) {
    nlohmann::ordered_json bands = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < kBands.size(); ++i) bands.push_back(BandToJson(kBands[i], state.levels[i]));
    return {{"model", state.model ? nlohmann::ordered_json(*state.model) : nlohmann::ordered_json(nullptr)},
            {"bands", std::move(bands)}};
}

nlohmann::ordered_json BandToJson(int hz, int level) { return {{"hz", hz}, {"level", level}}; }

nlohmann::ordered_json PresetToJson(const Preset& preset) {
    return {{"name", preset.name}, {"levels", preset.levels}};
}

EqState StateFromJson(const nlohmann::json& j) {
    if (!j.is_object() || !j.contains("bands") || !j["bands"].is_array())
        Malformed("a state without bands");
    EqState state;
    if (j.contains("model") && j["model"].is_string()) state.model = j["model"].get<std::string>();
    std::array<bool, 10> seen{};
    for (const auto& band : j["bands"]) {
        if (!band.is_object() || !band.contains("hz") || !band["hz"].is_number_integer() ||
            !band.contains("level") || !band["level"].is_number_integer())
            Malformed("a band without hz and level");
        const int index = BandIndex(band["hz"].get<int>());
        if (index < 0) Malformed("an unknown band " + band["hz"].dump());
        state.levels[static_cast<std::size_t>(index)] = band["level"].get<int>();
        seen[static_cast<std::size_t>(index)] = true;
    }
    for (bool s : seen) {
        if (!s) Malformed("a state without all ten bands");
    }
    return state;
}

Preset PresetFromJson(const nlohmann::json& j) {
    if (!j.is_object() || !j.contains("name") || !j["name"].is_string() || !j.contains("levels"))
        Malformed("a preset without name and levels");
    return Preset{j["name"].get<std::string>(), LevelsFromJson(j["levels"])};
}

std::vector<Preset> PresetListFromJson(const nlohmann::json& j) {
    if (!j.is_object() || !j.contains("presets") || !j["presets"].is_array())
        Malformed("a preset list without presets");
    std::vector<Preset> out;
    for (const auto& p : j["presets"]) out.push_back(PresetFromJson(p));
    return out;
}

}  // namespace orv::client
