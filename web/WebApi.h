// The web remote's requests and answers without sockets: routes, bodies, names, the
// checks on Host and Origin, and the JSON the API speaks. Fuzzed on its own.
#pragma once

#include "app/EqDoor.h"
#include "app/Presets.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::web {

// The app's preset names and limits, as the routes check them.
using orv::kMaxPresetNameChars;
using orv::kMaxPresets;
using orv::TPreset;
using orv::ValidPresetName;

enum class TRouteKind {
    Page,          // GET /, and the page's other files by name (/app.js, /style.css, …)
    State,         // GET /api/state
    SetBand,       // PUT /api/bands/{hz}
    BandUp,        // POST /api/bands/{hz}/up
    BandDown,      // POST /api/bands/{hz}/down
    Reset,         // POST /api/reset
    Presets,       // GET /api/presets
    SavePreset,    // PUT /api/presets/{name}
    DeletePreset,  // DELETE /api/presets/{name}
    ApplyPreset,   // POST /api/presets/{name}/apply
    RenamePreset,  // POST /api/presets/{name}/rename
    Events,        // GET /api/events (WebSocket)
    Info,          // GET /api/info
    Rules,         // GET /api/rules
    ReplaceRules,  // PUT /api/rules
    Import,        // POST /api/import
    Error,         // `status` and `error` say why
};

struct TRoute {
    TRouteKind kind = TRouteKind::Error;
    std::size_t band = 0;  // band index, for the band routes
    std::string name;      // decoded preset name, or the page file's name
    unsigned status = 0;   // for Error: 400, 404, 405
    std::string error;
    std::string allow;     // for 405: the methods the path takes
};

// `method` as sent ("GET"), `target` the request target (path and query; the query is
// ignored).
TRoute ParseRoute(std::string_view method, std::string_view target);

// Bodies. nullopt: 400, with `error` saying what is wrong.
std::optional<int> ParseLevelBody(std::string_view body, std::string& error);
// {"levels":[ten integers −5…5]} gives the levels; {} gives nullopt levels (the card's).
struct TPresetBody {
    std::optional<TLevels> levels;
};
std::optional<TPresetBody> ParsePresetBody(std::string_view body, std::string& error);
// {"name":"New name"} for a rename: a valid preset name.
std::optional<std::string> ParseRenameBody(std::string_view body, std::string& error);
// "application/json", with or without parameters.
bool IsJsonContentType(std::string_view contentType);

// Keys in the order the API documents them.
using TJson = nlohmann::ordered_json;

// The state as JSON text: {"model":…,"bands":[{"hz":30,"level":0},…]}, with "type" first when
// `type` is given (the WebSocket's messages). Written by hand, since it is every request's
// answer: the model is escaped once, on construction, and each answer only adds the levels.
class TStateWriter {
public:
    explicit TStateWriter(std::string_view model, std::string_view type = {});
    std::string operator()(const TLevels& levels) const;

private:
    std::string fPrefix;  // up to and including "bands":[
    std::array<std::string, kBandCount> fBandKeys;  // {"hz":30,"level": with the comma before
};
std::string StateJson(std::string_view model, const TLevels& levels, std::string_view type = {});
TJson PresetJson(const TPreset& preset);
TJson PresetsJson(const std::vector<TPreset>& presets, std::string_view type = {});
std::string ErrorJson(std::string_view message);

// DNS rebinding: the Host header must name this machine (web/HostCheck.h, with no WebHosts).
bool HostAllowed(std::string_view host, std::string_view hostName);
// Cross-site requests: an Origin, when present, must name the same host and port as Host.
bool OriginMatchesHost(std::string_view origin, std::string_view host);

}  // namespace orv::web
