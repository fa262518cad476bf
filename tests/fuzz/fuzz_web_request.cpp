// The web remote's request handling on any bytes: the route of any method and target, preset
// names, JSON bodies, Host and Origin. A crash, a sanitizer report or a broken promise (a
// route whose name or band the handlers could not take as it is) is a fault.
#include "web/HostCheck.h"
#include "web/HttpApi.h"
#include "web/WebApi.h"
#include "web/WebPage.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void Fault(const char* what) {
    std::fprintf(stderr, "web request: %s\n", what);
    std::abort();
}

// Cuts the input at NUL bytes into up to four fields.
std::string_view Field(std::string_view& rest) {
    const std::size_t cut = rest.find('\0');
    std::string_view field = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    return field;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orv::web;
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    const std::string_view method = Field(rest);
    const std::string_view target = Field(rest);
    const std::string_view body = Field(rest);
    const std::string_view header = Field(rest);

    const TRouteMatch route = THttpApi::Route(method, target);
    if (!route.Matched()) {
        if (route.status != 400 && route.status != 404 && route.status != 405) Fault("error status");
        if (route.error.empty()) Fault("error without a message");
        if ((route.status == 405) == route.allow.empty()) Fault("405 without Allow, or Allow without 405");
    } else {
        const std::string_view pattern = THttpApi::Routes()[route.row].pattern.path;
        if (pattern.find("{hz}") != std::string_view::npos && route.band >= orv::kBandCount) Fault("band out of range");
        if (pattern.find("{name}") != std::string_view::npos) {
            if (!ValidPresetName(route.name)) Fault("an invalid preset name got through");
            // Names go back out in JSON: that must never raise.
            (void)PresetsJson({TPreset{route.name, {}}}).dump();
        }
        if (pattern.find("{file}") != std::string_view::npos && !FindPageFile(route.name)) Fault("no such page file");
    }

    std::string error;
    if (const auto level = ParseLevelBody(body, error)) {
        if (*level < orv::kMinLevel || *level > orv::kMaxLevel) Fault("level out of range");
    } else if (error.empty()) {
        Fault("a refused level body without a reason");
    }
    if (const auto command = ParseBandsBody(body, error)) {
        for (std::size_t band = 0; band < orv::kBandCount; ++band) {
            const int level = command->curve ? (*command->curve)[band] : command->bands[band].value_or(0);
            if (level < orv::kMinLevel || level > orv::kMaxLevel) Fault("curve level out of range");
        }
    } else if (error.empty()) {
        Fault("a refused curve body without a reason");
    }
    if (const auto steps = ParseStepsBody(body, error); steps && (*steps < 1 || *steps > kMaxSteps)) {
        Fault("steps out of range");
    }
    if (const auto preset = ParsePresetBody(body, error); preset && preset->levels) {
        for (int level : *preset->levels) {
            if (level < orv::kMinLevel || level > orv::kMaxLevel) Fault("preset level out of range");
        }
    }
    (void)IsJsonContentType(header);
    (void)HostAllowed(header, "studio");
    // WebHosts from any text; a refusal page never carries markup from the Host header.
    (void)HostAllowed(header, THostNames{"studio", ParseWebHosts(body)});
    if (RefusalPage(header).find("<script") != std::string::npos) Fault("markup from Host reached the refusal page");
    (void)OriginMatchesHost(body, header);
    (void)ErrorJson(body);  // any bytes, even broken UTF-8
    return 0;
}
