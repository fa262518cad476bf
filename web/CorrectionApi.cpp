#include "web/CorrectionApi.h"

#include "app/AutoPresets.h"

#include <cmath>

namespace orv::web {

namespace {

using TJson = nlohmann::ordered_json;

double Round3(double value) { return std::round(value * 1000) / 1000 + 0.0; }

TJson KeptJson(const TKeptCorrection& kept) {
    TJson value = TJson::object();
    value["name"] = kept.name;
    value["output"] = kept.output;
    value["preamp"] = Round3(kept.correction.preampDb);
    TJson filters = TJson::array();
    for (const TCorrectionFilter& filter : kept.correction.filters) {
        filters.push_back({{"type", CorrectionFilterTypeName(filter.kind)},
                           {"hz", Round3(filter.hz)},
                           {"gain", Round3(filter.gainDb)},
                           {"q", Round3(filter.q)}});
    }
    value["filters"] = std::move(filters);
    TJson graphic = TJson::array();
    for (const TGraphicPoint& point : kept.correction.graphic) graphic.push_back({Round3(point.hz), Round3(point.db)});
    value["graphic"] = std::move(graphic);
    return value;
}

bool StringField(const nlohmann::json& value, const char* key, std::optional<std::string>& out, std::string& error) {
    const auto field = value.find(key);
    if (field == value.end()) return true;
    if (!field->is_string()) {
        error = std::string("\"") + key + "\" must be a string";
        return false;
    }
    out = field->get<std::string>();
    return true;
}

}  // namespace

TJson CorrectionJson(const TCorrections::TView& view, std::string_view type) {
    TJson value = TJson::object();
    if (!type.empty()) value["type"] = type;
    const char* mode = CorrectionModeName(view.mode);
    value["mode"] = *mode ? TJson(mode) : TJson(nullptr);
    value["on"] = view.on;
    value["output"] = view.output;
    if (view.active) {
        TJson active = KeptJson(*view.active);
        active["exact"] = view.applied.exact;
        active["errorDb"] = Round3(view.applied.errorDb);
        active["errorRmsDb"] = Round3(view.applied.rmsDb);
        // What plays in front while it is on: the headroom's preamp (or the file's and the
        // taste's where a boost is allowed); null while it is off or not played.
        active["preampApplied"] = view.applied.applied ? TJson(Round3(view.applied.preampDb)) : TJson(nullptr);
        value["active"] = std::move(active);
    } else {
        value["active"] = nullptr;
    }
    TJson outputs = TJson::array();
    for (const TKeptCorrection& kept : view.kept) outputs.push_back({{"output", kept.output}, {"name", kept.name}});
    value["outputs"] = std::move(outputs);
    return value;
}

std::optional<TCorrectionRequest> ParseCorrectionBody(std::string_view body, std::string& error) {
    const auto value = nlohmann::json::parse(body, nullptr, false);
    if (value.is_discarded() || !value.is_object()) {
        error = "the body must be a JSON object";
        return std::nullopt;
    }
    const auto text = value.find("text");
    if (text == value.end() || !text->is_string()) {
        error = "\"text\" must be the correction file's text";
        return std::nullopt;
    }
    TCorrectionRequest request{.text = text->get<std::string>()};
    std::optional<std::string> name;
    if (!StringField(value, "name", name, error) || !StringField(value, "output", request.output, error)) {
        return std::nullopt;
    }
    request.name = name.value_or("");
    // Names as the page shows them: no control characters, no more than a line.
    if (!request.name.empty() && !ValidOutputName(request.name)) {
        error = "\"name\" must be 1 to 100 characters without control characters";
        return std::nullopt;
    }
    if (request.output && !request.output->empty() && !ValidOutputName(*request.output)) {
        error = "\"output\" must be an output's name, 1 to 100 characters without control characters";
        return std::nullopt;
    }
    return request;
}

bool ParseClearBody(std::string_view body, std::optional<std::string>& output, std::string& error) {
    if (body.empty()) return true;
    const auto value = nlohmann::json::parse(body, nullptr, false);
    if (value.is_discarded() || !value.is_object()) {
        error = "the body must be a JSON object";
        return false;
    }
    return StringField(value, "output", output, error);
}

}  // namespace orv::web
