// getifaddrs, and the kernel's routing tables for which interfaces carry a default route.
#include "platform/NetworkAddresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <fstream>
#include <set>
#include <sstream>

namespace orv {

namespace {

// Interfaces named by a default route in /proc/net/route (IPv4) or /proc/net/ipv6_route.
std::set<std::string> DefaultRouteInterfaces() {
    std::set<std::string> names;
    std::ifstream v4("/proc/net/route");
    std::string line;
    std::getline(v4, line);  // the header
    while (std::getline(v4, line)) {
        std::istringstream fields(line);
        std::string name, destination;
        if (fields >> name >> destination && destination == "00000000") names.insert(name);
    }
    std::ifstream v6("/proc/net/ipv6_route");
    while (std::getline(v6, line)) {
        std::istringstream fields(line);
        std::string destination, prefix, source, sourcePrefix, nextHop, metric, refs, use, flags, name;
        if (!(fields >> destination >> prefix >> source >> sourcePrefix >> nextHop >> metric >> refs >> use >>
              flags >> name)) {
            continue;
        }
        if (prefix == "00" && destination == std::string(32, '0') && nextHop != std::string(32, '0')) names.insert(name);
    }
    return names;
}

}  // namespace

std::vector<TInterfaceAddress> ListInterfaceAddresses() {
    std::vector<TInterfaceAddress> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    const auto gateways = DefaultRouteInterfaces();
    for (const ifaddrs* it = list; it; it = it->ifa_next) {
        if (!it->ifa_addr) continue;
        const int family = it->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6) continue;
        char text[INET6_ADDRSTRLEN] = {};
        const void* raw = family == AF_INET
                              ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr)
                              : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(it->ifa_addr)->sin6_addr);
        if (!inet_ntop(family, raw, text, sizeof text)) continue;
        TInterfaceAddress entry;
        entry.interfaceName = it->ifa_name ? it->ifa_name : "";
        entry.address = text;
        entry.ipv6 = family == AF_INET6;
        entry.up = (it->ifa_flags & IFF_UP) && (it->ifa_flags & IFF_RUNNING);
        entry.loopback = (it->ifa_flags & IFF_LOOPBACK) != 0;
        entry.hasGateway = gateways.count(entry.interfaceName) > 0;
        out.push_back(std::move(entry));
    }
    freeifaddrs(list);
    return out;
}

}  // namespace orv
