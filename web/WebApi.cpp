#include "web/WebApi.h"

#include "web/HostCheck.h"
#include "web/WebPage.h"

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace orv::web {

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-decoding of one path segment; nullopt for a broken escape.
std::optional<std::string> DecodeSegment(std::string_view segment) {
    std::string out;
    for (std::size_t i = 0; i < segment.size(); ++i) {
        if (segment[i] != '%') {
            out += segment[i];
            continue;
        }
        if (i + 2 >= segment.size()) return std::nullopt;
        const int hi = HexValue(segment[i + 1]);
        const int lo = HexValue(segment[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

TRouteMatch Refusal(unsigned status, std::string message) {
    TRouteMatch match;
    match.status = status;
    match.error = std::move(message);
    return match;
}

constexpr std::string_view kBadPresetName = "a preset name is 1 to 64 characters, without control characters or \"/\"";

std::optional<std::size_t> BandOf(std::string_view hz) {
    for (std::size_t band = 0; band < kBandCount; ++band) {
        if (hz == std::to_string(kBandHz[band])) return band;
    }
    return std::nullopt;
}

// "no such band: the bands are 30, 60, … and 16000 (Hz)", from the one band list.
const std::string& NoSuchBandText() {
    static const std::string text = [] {
        std::string list = "no such band: the bands are ";
        for (std::size_t band = 0; band < kBandCount; ++band) {
            if (band > 0) list += band + 1 == kBandCount ? " and " : ", ";
            list += std::to_string(kBandHz[band]);
        }
        return list + " (Hz)";
    }();
    return text;
}

std::optional<nlohmann::json> ParseObject(std::string_view body, std::string& error) {
    auto value = nlohmann::json::parse(body, nullptr, false);
    if (value.is_discarded() || !value.is_object()) {
        error = "the body must be a JSON object";
        return std::nullopt;
    }
    return value;
}

// One segment against one pattern segment: true when it fits, the capture noted in `match`.
// A capture that cannot be what it stands for sets `refusal` (the route's own error).
bool SegmentFits(std::string_view pattern, std::string_view segment, TRouteMatch& match,
                 std::optional<TRouteMatch>& refusal) {
    if (pattern == "{hz}") {
        const auto band = BandOf(segment);
        if (!band) {
            refusal = Refusal(404, NoSuchBandText());
            return false;
        }
        match.band = *band;
        return true;
    }
    if (pattern == "{name}") {
        auto name = DecodeSegment(segment);
        if (!name || !ValidPresetName(*name)) {
            refusal = Refusal(400, std::string(kBadPresetName));
            return false;
        }
        match.name = std::move(*name);
        return true;
    }
    if (pattern == "{file}") {
        // Any file the build embedded, by its own name; the licences only by their one address
        // (/licenses: ours and the third-party parts', written at build time).
        if (segment.empty()) match.name = "index.html";
        else if (segment == "licenses") match.name = "licenses.txt";
        else if (segment != "licenses.txt" && FindPageFile(segment)) match.name = std::string(segment);
        else return false;
        return true;
    }
    return pattern == segment;
}

std::size_t Segments(std::string_view path) { return static_cast<std::size_t>(std::count(path.begin(), path.end(), '/')); }

bool MethodFits(std::string_view methods, std::string_view method) {
    for (;;) {
        const std::size_t comma = methods.find(',');
        std::string_view one = methods.substr(0, comma);
        while (!one.empty() && one.front() == ' ') one.remove_prefix(1);
        if (!one.empty() && one == method) return true;
        if (comma == std::string_view::npos) return false;
        methods.remove_prefix(comma + 1);
    }
}

// The next segment of a path after its "/" (nullopt at the end), without copying it.
std::optional<std::string_view> NextSegment(std::string_view& rest) {
    if (rest.empty() || rest.front() != '/') return std::nullopt;
    rest.remove_prefix(1);
    const std::size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    rest.remove_prefix(segment.size());
    return segment;
}

}  // namespace

TRouteMatch MatchRoute(std::span<const TRoutePattern> table, std::string_view method, std::string_view target) {
    const std::size_t query = target.find_first_of("?#");
    const std::string_view path = target.substr(0, query);
    if (path.empty() || path.front() != '/') return Refusal(400, "bad request target");

    std::string allow;
    std::optional<TRouteMatch> refusal;
    for (std::size_t row = 0; row < table.size(); ++row) {
        TRouteMatch match;
        std::optional<TRouteMatch> refused;
        std::string_view want = table[row].path;
        std::string_view got = path;
        bool fits = true;
        for (;;) {
            const auto pattern = NextSegment(want);
            const auto segment = NextSegment(got);
            if (!pattern || !segment) {
                fits = !pattern && !segment;  // as many segments in both
                break;
            }
            if (!SegmentFits(*pattern, *segment, match, refused)) {
                fits = false;
                break;
            }
        }
        if (!fits) {
            // A capture's refusal counts only where the path has the pattern's length.
            if (refused && !refusal && Segments(table[row].path) == Segments(path)) refusal = std::move(refused);
            continue;
        }
        if (MethodFits(table[row].method, method)) {
            match.row = row;
            return match;
        }
        if (!allow.empty()) allow += ", ";
        allow += table[row].method;
    }
    if (!allow.empty()) {
        TRouteMatch notAllowed = Refusal(405, "method not allowed");
        notAllowed.allow = std::move(allow);
        return notAllowed;
    }
    if (refusal) return std::move(*refusal);
    return Refusal(404, "not found");
}

std::optional<int> ParseLevelBody(std::string_view body, std::string& error) {
    const auto value = ParseObject(body, error);
    if (!value) return std::nullopt;
    const auto it = value->find("level");
    if (it == value->end() || !it->is_number_integer()) {
        error = "\"level\" must be an integer from -5 to 5";
        return std::nullopt;
    }
    const auto level = it->get<std::int64_t>();
    if (level < kMinLevel || level > kMaxLevel) {
        error = "\"level\" must be an integer from -5 to 5";
        return std::nullopt;
    }
    return static_cast<int>(level);
}

namespace {

// The body's "preamp" into `preamp` (nullopt when absent): a number of dB in the preamp's
// range. false, with `error` set, when it is something else.
bool PreampOf(const nlohmann::json& body, std::optional<double>& preamp, std::string& error) {
    const auto it = body.find("preamp");
    if (it == body.end()) return true;
    if (!it->is_number() || !(it->get<double>() >= kMinPreampDb && it->get<double>() <= kMaxPreampDb)) {
        // Appended, not "…" + std::to_string: GCC 12 warns (-Wrestrict) on that at -O2.
        error = "\"preamp\" must be a number of dB from ";
        error.append(std::to_string(static_cast<int>(kMinPreampDb))).append(" to ");
        error.append(std::to_string(static_cast<int>(kMaxPreampDb)));
        return false;
    }
    preamp = LimitPreamp(it->get<double>());
    return true;
}

}  // namespace

std::optional<TPresetBody> ParsePresetBody(std::string_view body, std::string& error) {
    const auto value = ParseObject(body, error);
    if (!value) return std::nullopt;
    TPresetBody preset;
    if (value->empty()) return preset;  // the equalizer's current levels and preamp
    const auto it = value->find("levels");
    if (!PreampOf(*value, preset.preamp, error)) return std::nullopt;
    if (it == value->end() || value->size() != (preset.preamp ? 2u : 1u) || !(preset.levels = LevelsFromJson(*it))) {
        error = "\"levels\" must be ten integers from -5 to 5, 30 Hz first";
        return std::nullopt;
    }
    return preset;
}

namespace {

std::string BandLevelText(std::size_t band) {
    return "the level for " + std::to_string(kBandHz[band]) + " Hz must be an integer from -5 to 5";
}

std::optional<std::int32_t> LevelOf(const nlohmann::json& value) {
    if (!value.is_number_integer()) return std::nullopt;
    const auto level = value.get<std::int64_t>();
    if (level < kMinLevel || level > kMaxLevel) return std::nullopt;
    return static_cast<std::int32_t>(level);
}

}  // namespace

std::optional<TEqCommand> ParseBandsBody(std::string_view body, std::string& error) {
    const auto value = ParseObject(body, error);
    if (!value) return std::nullopt;
    const auto levels = value->find("levels");
    const auto bands = value->find("bands");
    std::optional<double> preamp;
    if (!PreampOf(*value, preamp, error)) return std::nullopt;
    const std::size_t curves = (levels != value->end()) + (bands != value->end());
    if (value->size() != curves + (preamp ? 1 : 0) || curves > 1 || value->empty()) {
        error = "the body must be {\"levels\":[ten levels, 30 Hz first]} or {\"bands\":{\"HZ\":LEVEL, ...}}, "
                "either with \"preamp\":DB or that alone";
        return std::nullopt;
    }
    // The preamp alone: every band as it is.
    if (curves == 0) return TEqCommand::SetBands({}, preamp);
    if (levels != value->end()) {
        if (!levels->is_array()) {
            error = "\"levels\" must be a list of ten levels from -5 to 5, 30 Hz first";
            return std::nullopt;
        }
        if (levels->size() != kBandCount) {
            error = "\"levels\" must hold ten levels, 30 Hz first, not " + std::to_string(levels->size());
            return std::nullopt;
        }
        TLevels curve{};
        for (std::size_t band = 0; band < kBandCount; ++band) {
            const auto level = LevelOf((*levels)[band]);
            if (!level) {
                error = "\"levels\": " + BandLevelText(band);
                return std::nullopt;
            }
            curve[band] = *level;
        }
        return TEqCommand::ApplyCurve(curve, preamp);
    }
    if (!bands->is_object() || bands->empty()) {
        error = "\"bands\" must name one band or more by frequency: {\"1000\":2,\"60\":-1}";
        return std::nullopt;
    }
    std::array<std::optional<std::int32_t>, kBandCount> some{};
    for (const auto& [hz, level] : bands->items()) {
        const auto band = BandOf(hz);
        if (!band) {
            error = "\"bands\": \"" + hz + "\": " + NoSuchBandText();
            return std::nullopt;
        }
        some[*band] = LevelOf(level);
        if (!some[*band]) {
            error = "\"bands\": " + BandLevelText(*band);
            return std::nullopt;
        }
    }
    return TEqCommand::SetBands(some, preamp);
}

std::optional<int> ParseStepsBody(std::string_view body, std::string& error) {
    if (body.empty()) return 1;
    const auto value = ParseObject(body, error);
    if (!value) return std::nullopt;
    if (value->empty()) return 1;
    const auto steps = value->find("steps");
    if (steps != value->end() && value->size() == 1 && steps->is_number_integer()) {
        const auto count = steps->get<std::int64_t>();
        if (count >= 1 && count <= kMaxSteps) return static_cast<int>(count);
    }
    error = "the body must be {} or {\"steps\":N}, N an integer from 1 to " + std::to_string(kMaxSteps);
    return std::nullopt;
}

std::optional<std::string> ParseRenameBody(std::string_view body, std::string& error) {
    const auto value = ParseObject(body, error);
    if (!value) return std::nullopt;
    const auto it = value->find("name");
    if (it == value->end() || value->size() != 1 || !it->is_string() || !ValidPresetName(it->get<std::string>())) {
        error = "\"name\" must be the new name: 1 to 64 characters, without control characters or \"/\"";
        return std::nullopt;
    }
    return it->get<std::string>();
}

bool IsJsonContentType(std::string_view contentType) {
    const std::size_t semicolon = contentType.find(';');
    std::string_view type = contentType.substr(0, semicolon);
    while (!type.empty() && type.back() == ' ') type.remove_suffix(1);
    return AsciiLower(type) == "application/json";
}

TStateWriter::TStateWriter(std::string_view model, std::string_view type) {
    // nlohmann escapes the strings, exactly as the answers had them when built as TJson; a
    // model name that is not UTF-8 gets U+FFFD rather than failing every answer.
    const auto quote = [](std::string_view text) {
        return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    };
    fPrefix = "{";
    if (!type.empty()) fPrefix += "\"type\":" + quote(type) + ",";
    fPrefix += "\"model\":" + quote(model) + ",\"bands\":[";
    for (std::size_t band = 0; band < kBandCount; ++band) {
        fBandKeys[band] = std::string(band == 0 ? "" : ",") + "{\"hz\":" + std::to_string(kBandHz[band]) +
                          ",\"level\":";
    }
}

std::string TStateWriter::operator()(const TLevels& levels, std::optional<double> preamp) const {
    std::string out;
    out.reserve(fPrefix.size() + kBandCount * 24 + 2);
    out += fPrefix;
    char number[32];  // an int, or a preamp (LimitPreamp: a few digits)
    for (std::size_t band = 0; band < kBandCount; ++band) {
        out += fBandKeys[band];
        const auto end = std::to_chars(number, number + sizeof number, levels[band]).ptr;
        out.append(number, end);
        out += '}';
    }
    out += ']';
    if (preamp) {
        out += ",\"preamp\":";
        out.append(number, std::to_chars(number, number + sizeof number, *preamp).ptr);
    }
    out += '}';
    return out;
}

std::string StateJson(std::string_view model, const TLevels& levels, std::string_view type,
                      std::optional<double> preamp) {
    return TStateWriter(model, type)(levels, preamp);
}

TJson PresetJson(const TPreset& preset) {
    TJson value = TJson::object();
    value["name"] = preset.name;
    value["levels"] = preset.levels;
    if (preset.preamp) value["preamp"] = *preset.preamp;
    return value;
}

TJson PresetsJson(const std::vector<TPreset>& presets, std::string_view type) {
    TJson list = TJson::array();
    for (const auto& preset : presets) list.push_back(PresetJson(preset));
    TJson value = TJson::object();
    if (!type.empty()) value["type"] = type;
    value["presets"] = std::move(list);
    return value;
}

std::string ErrorJson(std::string_view message) {
    return nlohmann::json{{"error", message}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool HostAllowed(std::string_view host, std::string_view hostName) {
    return HostAllowed(host, THostNames{std::string(hostName), {}});
}

bool OriginMatchesHost(std::string_view origin, std::string_view host) {
    // "scheme://authority", authority compared with Host without regard to letter case.
    const std::size_t scheme = origin.find("://");
    if (scheme == std::string_view::npos) return false;
    const std::string_view s = origin.substr(0, scheme);
    std::string_view authority = origin.substr(scheme + 3);
    if (authority.find('/') != std::string_view::npos) return false;
    std::string expect = AsciiLower(host);
    std::string got = AsciiLower(authority);
    // A default port may be written in one and not in the other.
    const std::string defaultPort = AsciiLower(s) == "https" ? ":443" : ":80";
    const auto strip = [&](std::string& a) {
        if (a.size() > defaultPort.size() && a.ends_with(defaultPort)) a.resize(a.size() - defaultPort.size());
    };
    strip(expect);
    strip(got);
    return !got.empty() && got == expect;
}

}  // namespace orv::web
