#include "platform/NetworkAddresses.h"

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <optional>

namespace orv {

namespace {

// Lower ranks come first; nullopt: not offered at all.
std::optional<int> Rank(const TInterfaceAddress& entry, const std::string& text) {
    if (!entry.up || entry.loopback) return std::nullopt;
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address(text, ec);
    if (ec || address.is_loopback() || address.is_unspecified() || address.is_multicast()) return std::nullopt;
    if (address.is_v4()) {
        const auto bytes = address.to_v4().to_bytes();
        const bool privateRange = bytes[0] == 10 || (bytes[0] == 172 && (bytes[1] & 0xF0) == 16) ||
                                  (bytes[0] == 192 && bytes[1] == 168);
        const bool linkLocal = bytes[0] == 169 && bytes[1] == 254;
        if (privateRange) return entry.hasGateway ? 0 : 1;
        if (linkLocal) return 3;
        return 2;
    }
    const auto v6 = address.to_v6();
    if (v6.is_link_local() || v6.is_v4_mapped()) return std::nullopt;
    const bool uniqueLocal = (v6.to_bytes()[0] & 0xFE) == 0xFC;
    return uniqueLocal ? 4 : 5;
}

}  // namespace

std::vector<std::string> PhoneAddresses(const std::vector<TInterfaceAddress>& all) {
    std::vector<std::pair<int, std::string>> ranked;
    for (const auto& entry : all) {
        // The textual form the system gave, less any zone ("%eth0").
        std::string text = entry.address.substr(0, entry.address.find('%'));
        const auto rank = Rank(entry, text);
        if (!rank) continue;
        const bool seen = std::any_of(ranked.begin(), ranked.end(), [&](const auto& r) { return r.second == text; });
        if (!seen) ranked.emplace_back(*rank, std::move(text));
    }
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> out;
    for (auto& [rank, text] : ranked) out.push_back(std::move(text));
    return out;
}

std::string UrlHost(const std::string& address) {
    return address.find(':') == std::string::npos ? address : "[" + address + "]";
}

}  // namespace orv
