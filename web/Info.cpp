#include "web/Info.h"

#include "platform/EqBands.h"
#include "platform/NetworkAddresses.h"

#include "OrvatoneVersion.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

namespace orv::web {

namespace {

// A name a phone can resolve as NAME.local: letters, digits and hyphens.
std::string LocalName(const std::string& hostName) {
    std::string label = hostName.substr(0, hostName.find('.'));
    if (label.empty() || label.size() > 63) return {};
    for (char& c : label) {
        const auto u = static_cast<unsigned char>(c);
        if (!std::isalnum(u) && c != '-') return {};
        c = static_cast<char>(std::tolower(u));
    }
    return label + ".local";
}

}  // namespace

const char* ProgramVersion() { return kVersion; }

std::vector<std::string> PageUrls(const TSiteInfo& info) {
    const std::string port = std::to_string(info.webPort);
    std::vector<std::string> urls;
    for (const auto& address : info.addresses) urls.push_back("http://" + UrlHost(address) + ":" + port + "/");
    if (const std::string name = LocalName(info.hostName); !name.empty()) {
        urls.push_back("http://" + name + ":" + port + "/");
    }
    return urls;
}

std::string InfoJson(const TSiteInfo& info) {
    nlohmann::ordered_json value;
    value["name"] = "Orvatone";
    value["version"] = ProgramVersion();
    value["host"] = info.hostName;
    value["webPort"] = info.webPort;
    value["linePort"] = info.linePort;
    value["addresses"] = info.addresses;
    value["urls"] = PageUrls(info);
    // null, not absent: the page then draws its curve in levels.
    value["dbPerLevel"] = info.dbPerLevel ? nlohmann::ordered_json(*info.dbPerLevel) : nlohmann::ordered_json(nullptr);
    value["preamp"] = info.preamp;
    value["correction"] =
        info.correction.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(info.correction);
    if (info.output) {
        value["output"] = {{"name", info.output->name},
                           {"description", info.output->description},
                           {"route", info.output->route},
                           {"routeName", info.output->routeName}};
    } else {
        value["output"] = nullptr;
    }
    // The page builds its sliders from these rather than keeping a list of its own.
    nlohmann::ordered_json bands = nlohmann::ordered_json::array();
    for (std::size_t band = 0; band < kBandCount; ++band) {
        bands.push_back(nlohmann::ordered_json{{"hz", kBandHz[band]}, {"name", kBandNames[band]}});
    }
    value["bands"] = std::move(bands);
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace orv::web
