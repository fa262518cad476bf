#include "web/ImportApi.h"

#include "platform/TextFile.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace orv::web {

namespace {

using TJson = nlohmann::ordered_json;

// Two decimals are finer than any screen draws and keep the answer small.
double Round2(double db) { return std::round(db * 100) / 100 + 0.0; }

TJson LevelsJson(const TLevels& levels) {
    TJson list = TJson::array();
    for (int level : levels) list.push_back(level);
    return list;
}

}  // namespace

std::optional<TImportRequest> ParseImportBody(std::string_view body, std::string& error) {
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
    TImportRequest request{.text = text->get<std::string>()};
    // A byte order mark that came along with the text (a page that read the file as it is).
    if (request.text.rfind("\xEF\xBB\xBF", 0) == 0) request.text.erase(0, 3);
    if (request.text.size() > kMaxCorrectionFileBytes) {
        error = "the correction file is " + CorrectionFileTooLarge();
        return std::nullopt;
    }
    if (const auto noBoost = value.find("noBoost"); noBoost != value.end()) {
        if (!noBoost->is_boolean()) {
            error = "\"noBoost\" must be true or false";
            return std::nullopt;
        }
        request.noBoost = noBoost->get<bool>();
    }
    return request;
}

TImportAnswer ImportAnswer(const TImportRequest& request, std::optional<double> dbPerLevel, bool hasPreamp) {
    const TCorrectionParse parsed = ParseCorrection(request.text);
    if (!parsed.correction) {
        const TCorrectionError& error = parsed.error;
        TJson body;
        body["error"] = error.line > 0 ? "line " + std::to_string(error.line) + ": " + error.message : error.message;
        body["line"] = error.line;
        return {.status = 400, .body = body.dump()};
    }
    const TFitOptions options{.dbPerLevel = dbPerLevel.value_or(kDefaultDbPerLevel),
                              .hasPreamp = hasPreamp,
                              .noBoost = request.noBoost};
    const TFitResult fit = FitCorrection(*parsed.correction, options);

    TJson body;
    body["levels"] = LevelsJson(fit.levels);
    body["preamp"] = Round2(fit.preampDb);
    body["rms"] = Round2(fit.rmsDb);
    body["peak"] = Round2(fit.peakDb);
    body["rounded"] = {{"levels", LevelsJson(fit.roundedLevels)}, {"rms", Round2(fit.roundedRmsDb)}};
    body["dbPerLevel"] = options.dbPerLevel;
    body["dbPerLevelKnown"] = dbPerLevel.has_value();
    TJson hz = TJson::array(), target = TJson::array(), fitted = TJson::array();
    for (int i = 0; i < kImportCurvePoints; ++i) {
        const double f = 20 * std::pow(1000.0, static_cast<double>(i) / (kImportCurvePoints - 1));
        hz.push_back(std::round(f * 10) / 10);
        target.push_back(Round2(CorrectionResponseDb(*parsed.correction, f) - fit.volumeDb));
        fitted.push_back(Round2(EqualizerResponseDb(fit.levels, options.dbPerLevel, f) + fit.preampDb));
    }
    body["curve"] = {{"hz", std::move(hz)}, {"target", std::move(target)}, {"fitted", std::move(fitted)}};
    return {.status = 200, .body = body.dump()};
}

}  // namespace orv::web
