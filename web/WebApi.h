// The web remote's requests and answers without sockets: routes, bodies, names, the
// checks on Host and Origin, and the JSON the API speaks. Fuzzed on its own.
#pragma once

#include "app/EqCommand.h"
#include "app/EqDoor.h"
#include "app/Presets.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orv::web {

// The app's preset names and limits, as the routes check them.
using orv::kMaxPresetNameChars;
using orv::kMaxPresets;
using orv::TPreset;
using orv::ValidPresetName;

// One route's method and path. `method` is one method or several, ", " between them
// ("GET, HEAD"); `path` is literal segments and captures: {hz} a band by its frequency, {name}
// a preset name (percent-encoded), {file} a file of the page ("/" itself is index.html).
struct TRoutePattern {
    std::string_view method;
    std::string_view path;
};

// Which pattern a request matched, and what its captures held; or why none did.
struct TRouteMatch {
    std::size_t row = 0;        // the pattern's index, when matched
    std::size_t band = 0;       // {hz}: the band's index
    std::string name;           // {name}: the decoded preset name; {file}: the page file's name
    unsigned status = 0;        // 0 matched; else 400, 404 or 405
    std::string error;
    std::string allow;          // for 405: the methods the path takes
    bool Matched() const { return status == 0; }
};

// The first pattern of `table` whose path and method fit `target` (path and query; the query
// is ignored). No match: 405 with Allow when the path fits with another method; else the
// first capture's refusal (an unknown band 404, a bad preset name 400); else 404.
TRouteMatch MatchRoute(std::span<const TRoutePattern> table, std::string_view method, std::string_view target);

// Bodies. nullopt: 400, with `error` saying what is wrong.
std::optional<int> ParseLevelBody(std::string_view body, std::string& error);
// {"levels":[ten integers −5…5]} gives the levels, with an optional "preamp" in dB; {} gives
// nullopt levels (the equalizer's, and its preamp where it has one).
struct TPresetBody {
    std::optional<TLevels> levels;
    std::optional<double> preamp;
};
std::optional<TPresetBody> ParsePresetBody(std::string_view body, std::string& error);
// PUT /api/bands: {"levels":[ten integers −5…5]} sets every band (ApplyCurve); {"bands":
// {"1000":2,"60":-1}} sets the bands it names and leaves the others (SetBands). Either may
// carry "preamp" (dB, kMinPreampDb … kMaxPreampDb), or it comes alone: {"preamp":-6.2}.
std::optional<TEqCommand> ParseBandsBody(std::string_view body, std::string& error);
// POST /api/bands/{hz}/up and /down: no body or {} one step; {"steps":N} N steps, 1…10.
std::optional<int> ParseStepsBody(std::string_view body, std::string& error);
inline constexpr int kMaxSteps = kMaxLevel - kMinLevel;  // more could never move further
// {"name":"New name"} for a rename: a valid preset name.
std::optional<std::string> ParseRenameBody(std::string_view body, std::string& error);
// "application/json", with or without parameters.
bool IsJsonContentType(std::string_view contentType);

// Keys in the order the API documents them.
using TJson = nlohmann::ordered_json;

// The state as JSON text: {"model":…,"bands":[{"hz":30,"level":0},…]}, then "preamp":dB where
// the equalizer has one, with "type" first when `type` is given (the WebSocket's messages).
// Written by hand, since it is every request's answer: the model is escaped once, on
// construction, and each answer only adds the levels.
class TStateWriter {
public:
    explicit TStateWriter(std::string_view model, std::string_view type = {});
    std::string operator()(const TLevels& levels, std::optional<double> preamp = std::nullopt) const;

private:
    std::string fPrefix;  // up to and including "bands":[
    std::array<std::string, kBandCount> fBandKeys;  // {"hz":30,"level": with the comma before
};
std::string StateJson(std::string_view model, const TLevels& levels, std::string_view type = {},
                      std::optional<double> preamp = std::nullopt);
TJson PresetJson(const TPreset& preset);
// `problems`: what the user must hear about the presets and rules files (listed even empty).
TJson PresetsJson(const std::vector<TPreset>& presets, std::string_view type = {},
                  const std::vector<std::string>& problems = {});
std::string ErrorJson(std::string_view message);

// DNS rebinding: the Host header must name this machine (web/HostCheck.h, with no WebHosts).
bool HostAllowed(std::string_view host, std::string_view hostName);
// Cross-site requests: an Origin, when present, must name the same host and port as Host.
bool OriginMatchesHost(std::string_view origin, std::string_view host);

}  // namespace orv::web
