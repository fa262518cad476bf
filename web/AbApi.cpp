#include "web/AbApi.h"

#include <cmath>

namespace orv::web {

namespace {

// Hundredths: finer than anyone hears, and the same number in every answer.
double Hundredths(double value) { return std::round(value * 100) / 100 + 0.0; }

}  // namespace

nlohmann::ordered_json AbJson(const TAbState& state, std::string_view type) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    if (!type.empty()) json["type"] = type;
    json["playing"] = AbSideName(state.playing);
    json["matched"] = state.matched;
    json["gainDb"] = Hundredths(state.gainDb);
    json["differenceLu"] = Hundredths(state.differenceLu);
    return json;
}

std::optional<TAbRequest> ParseAbBody(std::string_view body, std::string& error) {
    TAbRequest request;
    if (body.empty()) return request;
    const auto value = nlohmann::json::parse(body, nullptr, false);
    const char* const kShape = "the body must be {\"state\":\"A\"|\"B\"|\"toggle\",\"matched\":true|false}";
    if (value.is_discarded() || !value.is_object()) {
        error = kShape;
        return std::nullopt;
    }
    for (const auto& item : value.items()) {
        if (item.key() == "state" && item.value().is_string()) {
            const std::string state = item.value().get<std::string>();
            if (state == "A") {
                request.which = TAbRequest::TWhich::A;
            } else if (state == "B") {
                request.which = TAbRequest::TWhich::B;
            } else if (state == "toggle") {
                request.which = TAbRequest::TWhich::Toggle;
            } else {
                error = kShape;
                return std::nullopt;
            }
        } else if (item.key() == "matched" && item.value().is_boolean()) {
            request.matched = item.value().get<bool>();
        } else {
            error = kShape;
            return std::nullopt;
        }
    }
    return request;
}

}  // namespace orv::web
