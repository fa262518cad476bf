// How results are shown: a table (or row, or list) for people, JSON for scripts. Pure text
// functions; main() decides where they go.
#pragma once

#include "client/EqState.h"

#include <nlohmann/json.hpp>

#include <optional>

#include <string>
#include <string_view>
#include <vector>

namespace orv::client {

// "+2", "0", "-3".
std::string SignedLevel(int level);
// "-6.4 dB", "+0.0 dB".
std::string FormatPreampDb(double db);
// Eleven cells around a centre mark: ".....|###.." for +3, "...##|....." for -2.
std::string LevelBar(int level);
// One table row: band name, signed level, its dB where the equalizer tells them, bar.
std::string FormatRow(int hz, int level, std::optional<double> dbPerLevel = std::nullopt);
// The ten rows, with the model above them when known and the preamp below where there is one.
std::string FormatTable(const TEqState& state);
// One line for `watch`: time stamp supplied by the caller, then every band compactly.
std::string FormatWatchLine(const std::string& time, const TEqState& state);
// Presets: the name padded to `nameWidth` terminal columns, then the ten levels. The list
// pads every name to the widest one (at least 16), so the levels stay in line.
std::string FormatPresetList(const std::vector<TClientPreset>& presets);
std::string FormatPreset(const TClientPreset& preset, std::size_t nameWidth = 16);
// The fit of an import: its ten rows, then its error beside rounding's, its peak and preamp.
std::string FormatFit(const TClientFit& fit);
// Terminal columns UTF-8 text takes: East Asian wide characters and emoji take two,
// combining marks, joiners and variation selectors none, every other character one.
std::size_t DisplayWidth(std::string_view text);

// The web remote's state object, keys in its order; "model" is null when the model is
// unknown (always, over the line protocol).
nlohmann::ordered_json StateToJson(const TEqState& state);
nlohmann::ordered_json BandToJson(int hz, int level);
nlohmann::ordered_json PresetToJson(const TClientPreset& preset);

// Reading the web remote's answers; a ClientError (status 1) for a malformed one.
TEqState StateFromJson(const nlohmann::json& j);
TClientPreset PresetFromJson(const nlohmann::json& j);
std::vector<TClientPreset> PresetListFromJson(const nlohmann::json& j);
TClientFit FitFromJson(const nlohmann::json& j);
TServerInfo InfoFromJson(const nlohmann::json& j);
nlohmann::ordered_json FitToJson(const TClientFit& fit);

}  // namespace orv::client
