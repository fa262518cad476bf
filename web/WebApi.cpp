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

std::vector<std::string_view> Split(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        parts.push_back(path.substr(start, slash == std::string_view::npos ? slash : slash - start));
        if (slash == std::string_view::npos) return parts;
        start = slash + 1;
    }
}

TRoute Error(unsigned status, std::string message, std::string allow = {}) {
    TRoute route;
    route.status = status;
    route.error = std::move(message);
    route.allow = std::move(allow);
    return route;
}

TRoute Route(TRouteKind kind) {
    TRoute route;
    route.kind = kind;
    return route;
}

// The route when the method is right, 405 when it is not.
TRoute Expect(std::string_view method, std::string_view allowed, TRoute route) {
    if (method == allowed) return route;
    return Error(405, "method not allowed", std::string(allowed));
}

std::optional<std::size_t> BandOf(std::string_view hz) {
    for (std::size_t band = 0; band < kBandCount; ++band) {
        if (hz == std::to_string(kBandFrequencies[band])) return band;
    }
    return std::nullopt;
}

// "no such band: the bands are 30, 60, … and 16000 (Hz)", from the one band list.
const std::string& NoSuchBandText() {
    static const std::string text = [] {
        std::string list = "no such band: the bands are ";
        for (std::size_t band = 0; band < kBandCount; ++band) {
            if (band > 0) list += band + 1 == kBandCount ? " and " : ", ";
            list += std::to_string(kBandFrequencies[band]);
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

}  // namespace

TRoute ParseRoute(std::string_view method, std::string_view target) {
    const std::size_t query = target.find_first_of("?#");
    const std::string_view path = target.substr(0, query);
    if (path.empty() || path.front() != '/') return Error(400, "bad request target");

    // Any file the build embedded, by its own name; the licences only by their one address.
    const bool pageFile = path.find('/', 1) == std::string_view::npos && path.size() > 1 &&
                          path != "/licenses.txt" && FindPageFile(path.substr(1)).has_value();
    if (path == "/" || path == "/licenses" || pageFile) {
        TRoute page = Route(TRouteKind::Page);
        // /licenses: ours and the third-party parts', written at build time (cmake/Licenses.cmake).
        page.name = path == "/"           ? "index.html"
                    : path == "/licenses" ? "licenses.txt"
                                          : std::string(path.substr(1));
        if (method == "GET" || method == "HEAD") return page;
        return Error(405, "method not allowed", "GET, HEAD");
    }

    const auto parts = Split(path.substr(1));
    if (parts.size() < 2 || parts[0] != "api") return Error(404, "not found");
    const std::string_view what = parts[1];

    if (parts.size() == 2) {
        if (what == "state") return Expect(method, "GET", Route(TRouteKind::State));
        if (what == "reset") return Expect(method, "POST", Route(TRouteKind::Reset));
        if (what == "presets") return Expect(method, "GET", Route(TRouteKind::Presets));
        if (what == "events") return Expect(method, "GET", Route(TRouteKind::Events));
        if (what == "info") return Expect(method, "GET", Route(TRouteKind::Info));
        if (what == "import") return Expect(method, "POST", Route(TRouteKind::Import));
        if (what == "rules") {
            if (method == "GET") return Route(TRouteKind::Rules);
            if (method == "PUT") return Route(TRouteKind::ReplaceRules);
            return Error(405, "method not allowed", "GET, PUT");
        }
        return Error(404, "not found");
    }

    if (what == "bands" && (parts.size() == 3 || parts.size() == 4)) {
        const auto band = BandOf(parts[2]);
        if (!band) return Error(404, NoSuchBandText());
        TRoute route;
        if (parts.size() == 3) {
            route = Expect(method, "PUT", Route(TRouteKind::SetBand));
        } else if (parts[3] == "up") {
            route = Expect(method, "POST", Route(TRouteKind::BandUp));
        } else if (parts[3] == "down") {
            route = Expect(method, "POST", Route(TRouteKind::BandDown));
        } else {
            return Error(404, "not found");
        }
        route.band = *band;
        return route;
    }

    if (what == "presets" && (parts.size() == 3 || parts.size() == 4)) {
        auto name = DecodeSegment(parts[2]);
        if (!name || !ValidPresetName(*name)) {
            return Error(400, "a preset name is 1 to 64 characters, without control characters or \"/\"");
        }
        TRoute route;
        if (parts.size() == 4) {
            if (parts[3] == "apply") route = Expect(method, "POST", Route(TRouteKind::ApplyPreset));
            else if (parts[3] == "rename") route = Expect(method, "POST", Route(TRouteKind::RenamePreset));
            else return Error(404, "not found");
        } else if (method == "PUT") {
            route = Route(TRouteKind::SavePreset);
        } else if (method == "DELETE") {
            route = Route(TRouteKind::DeletePreset);
        } else {
            return Error(405, "method not allowed", "PUT, DELETE");
        }
        route.name = std::move(*name);
        return route;
    }
    return Error(404, "not found");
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

std::optional<TPresetBody> ParsePresetBody(std::string_view body, std::string& error) {
    const auto value = ParseObject(body, error);
    if (!value) return std::nullopt;
    TPresetBody preset;
    if (value->empty()) return preset;  // the card's current levels
    const auto it = value->find("levels");
    if (it == value->end() || value->size() != 1 || !(preset.levels = LevelsFromJson(*it))) {
        error = "\"levels\" must be ten integers from -5 to 5, 30 Hz first";
        return std::nullopt;
    }
    return preset;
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
        fBandKeys[band] = std::string(band == 0 ? "" : ",") + "{\"hz\":" + std::to_string(kBandFrequencies[band]) +
                          ",\"level\":";
    }
}

std::string TStateWriter::operator()(const TLevels& levels) const {
    std::string out;
    out.reserve(fPrefix.size() + kBandCount * 24 + 2);
    out += fPrefix;
    char number[16];
    for (std::size_t band = 0; band < kBandCount; ++band) {
        out += fBandKeys[band];
        const auto end = std::to_chars(number, number + sizeof number, levels[band]).ptr;
        out.append(number, end);
        out += '}';
    }
    out += "]}";
    return out;
}

std::string StateJson(std::string_view model, const TLevels& levels, std::string_view type) {
    return TStateWriter(model, type)(levels);
}

TJson PresetJson(const TPreset& preset) {
    TJson value = TJson::object();
    value["name"] = preset.name;
    value["levels"] = preset.levels;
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
