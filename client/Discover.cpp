#include "client/Discover.h"

#include "platform/ServiceDiscovery.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <iostream>
#include <sstream>

namespace orv::client {

std::string FormatServers(const std::vector<TFoundServer>& servers) {
    std::size_t nameWidth = 4, addressWidth = 7;
    for (const auto& s : servers) {
        nameWidth = std::max(nameWidth, s.name.size());
        addressWidth = std::max(addressWidth, s.address.size());
    }
    std::ostringstream out;
    const auto pad = [](const std::string& text, std::size_t width) { return text + std::string(width - text.size() + 2, ' '); };
    out << pad("NAME", nameWidth) << pad("ADDRESS", addressWidth) << "PORT   WEB\n";
    for (const auto& s : servers) {
        std::string port = std::to_string(s.linePort);
        out << pad(s.name, nameWidth) << pad(s.address, addressWidth) << port << std::string(7 - std::min<std::size_t>(port.size(), 6), ' ')
            << (s.webPort ? "http://" + (s.address.find(':') == std::string::npos ? s.address : "[" + s.address + "]") + ":" +
                                std::to_string(s.webPort) + "/"
                          : std::string("-"))
            << "\n";
    }
    return out.str();
}

std::string ServersToJson(const std::vector<TFoundServer>& servers) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& s : servers) {
        nlohmann::ordered_json item;
        item["name"] = s.name;
        item["host"] = s.host;
        item["address"] = s.address;
        item["port"] = s.linePort;
        item["webPort"] = s.webPort == 0 ? nlohmann::ordered_json() : nlohmann::ordered_json(s.webPort);
        list.push_back(std::move(item));
    }
    return list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

int RunDiscover(const TClientRequest& r, std::chrono::milliseconds timeout) {
    std::string error;
    const auto servers = BrowseServers(timeout, error);
    if (!servers) {
        std::cerr << "orvatone: cannot look for servers: " << error << std::endl;
        return kExitNoConnection;
    }
    if (r.json) {
        std::cout << ServersToJson(*servers) << "\n";
    } else if (servers->empty()) {
        std::cerr << "orvatone: no Orvatone server answered within " << r.timeoutSeconds << " s" << std::endl;
    } else {
        std::cout << FormatServers(*servers);
    }
    return kExitOk;
}

}  // namespace orv::client
