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

nlohmann::ordered_json AbxJson(const TAbx::TView& view, std::string_view type) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    if (!type.empty()) json["type"] = type;
    json["running"] = view.running;
    json["trials"] = view.trials;
    if (view.running) {
        json["trial"] = view.trial;
        json["playing"] = view.playing ? nlohmann::ordered_json(AbxLabelName(*view.playing)) : nullptr;
        return json;
    }
    nlohmann::ordered_json results = nlohmann::ordered_json::array();
    for (const TAbx::TTrial& trial : view.results) {
        results.push_back({{"x", AbSideName(trial.x)}, {"answer", AbSideName(trial.answer)}});
    }
    json["results"] = std::move(results);
    json["score"] = view.score;
    json["probability"] = std::round(view.probability * 1e6) / 1e6;
    return json;
}

namespace {

// The one field `name` of a JSON object body, a string; none (and `error`) otherwise.
std::optional<std::string> OneString(std::string_view body, const char* name, const char* shape, std::string& error) {
    const auto value = nlohmann::json::parse(body, nullptr, false);
    if (!value.is_object() || value.size() != 1 || !value.contains(name) || !value[name].is_string()) {
        error = shape;
        return std::nullopt;
    }
    return value[name].get<std::string>();
}

}  // namespace

std::optional<int> ParseAbxStartBody(std::string_view body, std::string& error) {
    if (body.empty()) return kDefaultAbxTrials;
    const auto value = nlohmann::json::parse(body, nullptr, false);
    const std::string shape = "the body must be {} or {\"trials\":N}, N an integer from 1 to " + std::to_string(kMaxAbxTrials);
    if (!value.is_object() || value.size() > 1 || (value.size() == 1 && !value.contains("trials"))) {
        error = shape;
        return std::nullopt;
    }
    if (value.empty()) return kDefaultAbxTrials;
    const auto& trials = value["trials"];
    if (!trials.is_number_integer() || trials.get<long long>() < 1 || trials.get<long long>() > kMaxAbxTrials) {
        error = shape;
        return std::nullopt;
    }
    return static_cast<int>(trials.get<long long>());
}

std::optional<TAbx::TLabel> ParseAbxPlayBody(std::string_view body, std::string& error) {
    const char* const kShape = "the body must be {\"play\":\"A\"|\"B\"|\"X\"}";
    const auto play = OneString(body, "play", kShape, error);
    if (!play) return std::nullopt;
    if (*play == "A") return TAbx::TLabel::A;
    if (*play == "B") return TAbx::TLabel::B;
    if (*play == "X") return TAbx::TLabel::X;
    error = kShape;
    return std::nullopt;
}

std::optional<TAbSide> ParseAbxAnswerBody(std::string_view body, std::string& error) {
    const char* const kShape = "the body must be {\"answer\":\"A\"|\"B\"}";
    const auto answer = OneString(body, "answer", kShape, error);
    if (!answer) return std::nullopt;
    if (*answer == "A") return TAbSide::A;
    if (*answer == "B") return TAbSide::B;
    error = kShape;
    return std::nullopt;
}

}  // namespace orv::web
