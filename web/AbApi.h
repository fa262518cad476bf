// The A/B comparison's JSON (GET and POST /api/ab, the WebSocket's {"type":"ab"}): see
// docs/web-api.md, "A/B".
#pragma once

#include "app/AbCompare.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace orv::web {

// {"playing":"A"|"B","matched":…,"gainDb":…,"differenceLu":…}, with "type" first when given.
nlohmann::ordered_json AbJson(const TAbState& state, std::string_view type = {});

// POST /api/ab's body: {"state":"A"|"B"|"toggle","matched":bool}, both optional (a toggle,
// matched); an empty body is a matched toggle.
std::optional<TAbRequest> ParseAbBody(std::string_view body, std::string& error);

}  // namespace orv::web
