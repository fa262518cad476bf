// The A/B comparison's JSON (GET and POST /api/ab, the WebSocket's {"type":"ab"}): see
// docs/web-api.md, "A/B".
#pragma once

#include "app/AbCompare.h"
#include "app/Abx.h"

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

// The ABX session (GET /api/abx, the routes that drive it, {"type":"abx"}): while it runs,
// {"running":true,"trials":N,"trial":k,"playing":"A"|"B"|"X"|null}, nothing that depends on X;
// after, {"running":false,"trials":N,"results":[{"x":…,"answer":…},…],"score":…,"probability":…}.
nlohmann::ordered_json AbxJson(const TAbx::TView& view, std::string_view type = {});

// POST /api/abx/start's body: none, {} or {"trials":N} (1 … kMaxAbxTrials).
std::optional<int> ParseAbxStartBody(std::string_view body, std::string& error);
// POST /api/abx/play's {"play":"A"|"B"|"X"}.
std::optional<TAbx::TLabel> ParseAbxPlayBody(std::string_view body, std::string& error);
// POST /api/abx/answer's {"answer":"A"|"B"}.
std::optional<TAbSide> ParseAbxAnswerBody(std::string_view body, std::string& error);

}  // namespace orv::web
