// The headphone correction's JSON (GET /api/correction, the routes that change it, the
// WebSocket's {"type":"correction"}): see docs/web-api.md, "The headphone correction".
#pragma once

#include "app/Corrections.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace orv::web {

nlohmann::ordered_json CorrectionJson(const TCorrections::TView& view, std::string_view type = {});

// PUT /api/correction's body: {"text":…, "name":…, "output":…}.
struct TCorrectionRequest {
    std::string text;
    std::string name;
    std::optional<std::string> output;
};
std::optional<TCorrectionRequest> ParseCorrectionBody(std::string_view body, std::string& error);
// DELETE /api/correction's body: none, {} or {"output":…}.
bool ParseClearBody(std::string_view body, std::optional<std::string>& output, std::string& error);

}  // namespace orv::web
