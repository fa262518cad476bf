#include "client/ClientOutput.h"

#include "client/ClientArgs.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace orv::client {
namespace {

std::string PadLeft(const std::string& text, std::size_t width) {
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

std::string PadRight(const std::string& text, std::size_t width) {
    const std::size_t shown = DisplayWidth(text);
    return shown >= width ? text : text + std::string(width - shown, ' ');
}

struct TRange {
    char32_t first, last;
};

// Zero-width: combining marks, zero-width space/joiners, variation selectors, tag characters.
constexpr TRange kZeroWidth[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A}, {0x064B, 0x065F},
    {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},
    {0x200B, 0x200F}, {0x2060, 0x2064}, {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F},
    {0xFEFF, 0xFEFF}, {0xE0000, 0xE01EF},
};
// Two columns: East Asian wide and full-width forms, and the emoji blocks.
constexpr TRange kWide[] = {
    {0x1100, 0x115F}, {0x231A, 0x231B}, {0x2329, 0x232A}, {0x23E9, 0x23EC}, {0x23F0, 0x23F0},
    {0x23F3, 0x23F3}, {0x25FD, 0x25FE}, {0x2614, 0x2615}, {0x2648, 0x2653}, {0x267F, 0x267F},
    {0x2693, 0x2693}, {0x26A1, 0x26A1}, {0x26AA, 0x26AB}, {0x26BD, 0x26BE}, {0x26C4, 0x26C5},
    {0x26CE, 0x26CE}, {0x26D4, 0x26D4}, {0x26EA, 0x26EA}, {0x26F2, 0x26F3}, {0x26F5, 0x26F5},
    {0x26FA, 0x26FA}, {0x26FD, 0x26FD}, {0x2705, 0x2705}, {0x270A, 0x270B}, {0x2728, 0x2728},
    {0x274C, 0x274C}, {0x274E, 0x274E}, {0x2753, 0x2755}, {0x2757, 0x2757}, {0x2795, 0x2797},
    {0x27B0, 0x27B0}, {0x27BF, 0x27BF}, {0x2B1B, 0x2B1C}, {0x2B50, 0x2B50}, {0x2B55, 0x2B55},
    {0x2E80, 0x303E}, {0x3041, 0x33FF}, {0x3400, 0x4DBF}, {0x4E00, 0x9FFF}, {0xA000, 0xA4CF},
    {0xA960, 0xA97F}, {0xAC00, 0xD7A3}, {0xF900, 0xFAFF}, {0xFE10, 0xFE19}, {0xFE30, 0xFE6F},
    {0xFF00, 0xFF60}, {0xFFE0, 0xFFE6}, {0x16FE0, 0x16FE4}, {0x17000, 0x18AFF}, {0x1B000, 0x1B16F},
    {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F251},
    {0x1F300, 0x1F320}, {0x1F32D, 0x1F335}, {0x1F337, 0x1F37C}, {0x1F37E, 0x1F393}, {0x1F3A0, 0x1F3CA},
    {0x1F3CF, 0x1F3D3}, {0x1F3E0, 0x1F3F0}, {0x1F3F4, 0x1F3F4}, {0x1F3F8, 0x1F43E}, {0x1F440, 0x1F440},
    {0x1F442, 0x1F4FC}, {0x1F4FF, 0x1F53D}, {0x1F54B, 0x1F54E}, {0x1F550, 0x1F567}, {0x1F57A, 0x1F57A},
    {0x1F595, 0x1F596}, {0x1F5A4, 0x1F5A4}, {0x1F5FB, 0x1F64F}, {0x1F680, 0x1F6C5}, {0x1F6CC, 0x1F6CC},
    {0x1F6D0, 0x1F6D2}, {0x1F6D5, 0x1F6D7}, {0x1F6EB, 0x1F6EC}, {0x1F6F4, 0x1F6FC}, {0x1F7E0, 0x1F7EB},
    {0x1F90C, 0x1F93A}, {0x1F93C, 0x1F945}, {0x1F947, 0x1F9FF}, {0x1FA70, 0x1FAFF}, {0x20000, 0x3FFFD},
};

bool In(const TRange* begin, const TRange* end, char32_t cp) {
    for (const TRange* r = begin; r != end; ++r) {
        if (cp >= r->first && cp <= r->last) return true;
    }
    return false;
}

[[noreturn]] void Malformed(const std::string& what) {
    throw ClientError(kExitRefused, "the web remote sent " + what);
}

// An integer the server sent, judged as the number it is (a huge unsigned one is no -1).
bool IntegerWithin(const nlohmann::json& value, std::int64_t min, std::int64_t max) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>() <= static_cast<std::uint64_t>(max) && min <= 0;
    return value.is_number_integer() && value.get<std::int64_t>() >= min && value.get<std::int64_t>() <= max;
}

std::array<int, 10> LevelsFromJson(const nlohmann::json& levels) {
    if (!levels.is_array() || levels.size() != kBands.size()) Malformed("a preset without ten levels");
    std::array<int, 10> out{};
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (!IntegerWithin(levels[i], -100, 100)) Malformed("a level that is not a small integer");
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

std::string FormatRow(int hz, int level, std::optional<double> dbPerLevel) {
    std::string row = PadLeft(BandName(hz), 4) + "  " + PadLeft(SignedLevel(level), 2) + "  ";
    // "(+6.0 dB)", padded to the widest, "(-10.0 dB)", so the bars stay in line. Appended in
    // steps: GCC 12 warns (-Wrestrict) on "(" + std::string at -O2.
    if (dbPerLevel) {
        std::string db(1, '(');
        db += FormatPreampDb(level * *dbPerLevel);
        db += ')';
        row += PadRight(db, 10);
        row += "  ";
    }
    return row + LevelBar(level) + "\n";
}

std::string FormatPreampDb(double db) {
    char text[32];
    std::snprintf(text, sizeof text, "%+.1f dB", db == 0 ? 0.0 : db);
    return text;
}

std::string FormatTable(const TEqState& state) {
    std::string out;
    if (state.model) out += *state.model + "\n";
    for (std::size_t i = 0; i < kBands.size(); ++i) out += FormatRow(kBands[i], state.levels[i], state.dbPerLevel);
    if (state.preamp) out += "preamp " + FormatPreampDb(*state.preamp) + "\n";
    return out;
}

std::string FormatWatchLine(const std::string& time, const TEqState& state) {
    std::string out = time;
    for (std::size_t i = 0; i < kBands.size(); ++i)
        out += "  " + BandName(kBands[i]) + ":" + SignedLevel(state.levels[i]);
    if (state.preamp) out += "  preamp:" + FormatPreampDb(*state.preamp);
    return out + "\n";
}

std::size_t DisplayWidth(std::string_view text) {
    std::size_t width = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        i += length;
        if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) continue;
        if (In(std::begin(kZeroWidth), std::end(kZeroWidth), cp)) continue;
        width += In(std::begin(kWide), std::end(kWide), cp) ? 2 : 1;
    }
    return width;
}

std::string FormatPreset(const TClientPreset& preset, std::size_t nameWidth) {
    std::string out = PadRight(preset.name, nameWidth);
    // Appended in two steps: GCC 12 warns (-Wrestrict) on " " + std::string at -O2, a false
    // positive known in that compiler.
    for (int level : preset.levels) {
        out += ' ';
        out += PadLeft(SignedLevel(level), 2);
    }
    if (preset.preamp) {
        out += "  preamp ";
        out += FormatPreampDb(*preset.preamp);
    }
    return out + "\n";
}

std::string FormatPresetList(const std::vector<TClientPreset>& presets) {
    if (presets.empty()) return "(no presets)\n";
    std::size_t width = 16;
    for (const auto& p : presets) width = std::max(width, DisplayWidth(p.name));
    std::string out;
    for (const auto& p : presets) out += FormatPreset(p, width);
    return out;
}

nlohmann::ordered_json StateToJson(const TEqState& state) {
    nlohmann::ordered_json bands = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < kBands.size(); ++i) bands.push_back(BandToJson(kBands[i], state.levels[i]));
    nlohmann::ordered_json value = {
        {"model", state.model ? nlohmann::ordered_json(*state.model) : nlohmann::ordered_json(nullptr)},
        {"bands", std::move(bands)}};
    if (state.preamp) value["preamp"] = *state.preamp;
    return value;
}

nlohmann::ordered_json BandToJson(int hz, int level) { return {{"hz", hz}, {"level", level}}; }

nlohmann::ordered_json PresetToJson(const TClientPreset& preset) {
    nlohmann::ordered_json value = {{"name", preset.name}, {"levels", preset.levels}};
    if (preset.preamp) value["preamp"] = *preset.preamp;
    return value;
}

namespace {

// "preamp" where the answer has one (a number), else none.
std::optional<double> PreampFromJson(const nlohmann::json& j) {
    if (!j.contains("preamp") || j["preamp"].is_null()) return std::nullopt;
    if (!j["preamp"].is_number()) Malformed("a preamp that is no number");
    return j["preamp"].get<double>();
}

}  // namespace

TEqState StateFromJson(const nlohmann::json& j) {
    if (!j.is_object() || !j.contains("bands") || !j["bands"].is_array())
        Malformed("a state without bands");
    TEqState state;
    if (j.contains("model") && j["model"].is_string()) state.model = j["model"].get<std::string>();
    std::array<bool, 10> seen{};
    for (const auto& band : j["bands"]) {
        if (!band.is_object() || !band.contains("hz") || !IntegerWithin(band["hz"], 0, 100000) ||
            !band.contains("level") || !IntegerWithin(band["level"], -100, 100))
            Malformed("a band without hz and level");
        const int index = BandIndex(band["hz"].get<int>());
        if (index < 0) Malformed("an unknown band " + band["hz"].dump());
        state.levels[static_cast<std::size_t>(index)] = band["level"].get<int>();
        seen[static_cast<std::size_t>(index)] = true;
    }
    for (bool s : seen) {
        if (!s) Malformed("a state without all ten bands");
    }
    state.preamp = PreampFromJson(j);
    return state;
}

TClientPreset PresetFromJson(const nlohmann::json& j) {
    if (!j.is_object() || !j.contains("name") || !j["name"].is_string() || !j.contains("levels"))
        Malformed("a preset without name and levels");
    return TClientPreset{j["name"].get<std::string>(), LevelsFromJson(j["levels"]), PreampFromJson(j)};
}

TClientFit FitFromJson(const nlohmann::json& j) {
    const auto number = [&j](const char* key) {
        if (!j.contains(key) || !j[key].is_number()) Malformed(std::string("a fit without ") + key);
        return j[key].get<double>();
    };
    if (!j.is_object() || !j.contains("levels") || !j.contains("rounded") || !j["rounded"].is_object())
        Malformed("a fit without levels");
    TClientFit fit;
    fit.levels = LevelsFromJson(j["levels"]);
    fit.preampDb = number("preamp");
    fit.rmsDb = number("rms");
    fit.peakDb = number("peak");
    fit.dbPerLevel = number("dbPerLevel");
    fit.dbPerLevelKnown = !j.contains("dbPerLevelKnown") || j["dbPerLevelKnown"] == true;
    const auto& rounded = j["rounded"];
    if (!rounded.contains("levels") || !rounded.contains("rms") || !rounded["rms"].is_number())
        Malformed("a fit without the rounded levels");
    fit.roundedLevels = LevelsFromJson(rounded["levels"]);
    fit.roundedRmsDb = rounded["rms"].get<double>();
    return fit;
}

nlohmann::ordered_json FitToJson(const TClientFit& fit) {
    return {{"levels", fit.levels},
            {"preamp", fit.preampDb},
            {"rms", fit.rmsDb},
            {"peak", fit.peakDb},
            {"rounded", {{"levels", fit.roundedLevels}, {"rms", fit.roundedRmsDb}}},
            {"dbPerLevel", fit.dbPerLevel},
            {"dbPerLevelKnown", fit.dbPerLevelKnown}};
}

std::string FormatFit(const TClientFit& fit) {
    std::string out;
    for (std::size_t i = 0; i < kBands.size(); ++i) out += FormatRow(kBands[i], fit.levels[i]);
    char line[160];
    std::snprintf(line, sizeof line, "off the correction by %.2f dB RMS (rounding each band: %.2f dB); peak %+.1f dB\n",
                  fit.rmsDb, fit.roundedRmsDb, fit.peakDb);
    out += line;
    if (fit.preampDb != 0) {
        std::snprintf(line, sizeof line, "preamp %+.1f dB\n", fit.preampDb);
        out += line;
    }
    if (!fit.dbPerLevelKnown) {
        std::snprintf(line, sizeof line, "(fitted for %g dB per level: this equalizer does not tell its own)\n",
                      fit.dbPerLevel);
        out += line;
    }
    return out;
}

TServerInfo InfoFromJson(const nlohmann::json& j) {
    if (!j.is_object()) Malformed("an /api/info that is no object");
    TServerInfo info;
    if (j.contains("linePort") && j["linePort"].is_number_integer()) {
        const auto port = j["linePort"].get<long long>();
        if (port > 0 && port <= 65535) info.linePort = static_cast<std::uint16_t>(port);
    }
    if (j.contains("dbPerLevel") && j["dbPerLevel"].is_number() && j["dbPerLevel"].get<double>() > 0)
        info.dbPerLevel = j["dbPerLevel"].get<double>();
    info.preamp = j.contains("preamp") && j["preamp"] == true;
    return info;
}

std::vector<TClientPreset> PresetListFromJson(const nlohmann::json& j) {
    if (!j.is_object() || !j.contains("presets") || !j["presets"].is_array())
        Malformed("a preset list without presets");
    std::vector<TClientPreset> out;
    for (const auto& p : j["presets"]) out.push_back(PresetFromJson(p));
    return out;
}

}  // namespace orv::client
