// The machine's network addresses as a phone on the same network would use them: which of
// them to offer, and in which order. Listing them is the system's job (posix/, win32/).
#pragma once

#include <string>
#include <vector>

namespace orv {

// One address of one interface, as the system reports it.
struct TInterfaceAddress {
    std::string interfaceName;
    std::string address;       // textual form, an IPv6 one without brackets or zone
    bool ipv6 = false;
    bool up = false;           // the interface is up (and running, where the system says so)
    bool loopback = false;
    bool hasGateway = false;   // the interface carries a default route or has a gateway
};

// The addresses a phone can use, best first: interfaces that are up, not loopback, not IPv6
// link-local (fe80::/10); private IPv4 with a gateway first (the LAN), then other private
// IPv4, other IPv4, IPv4 link-local (169.254/16), unique-local then global IPv6. Within a
// group the system's order is kept. No duplicates.
std::vector<std::string> PhoneAddresses(const std::vector<TInterfaceAddress>& all);

// The address as a URL's host: IPv6 in brackets.
std::string UrlHost(const std::string& address);

// The system's interface addresses (getifaddrs, GetAdaptersAddresses); empty when the
// system cannot say. Defined by the platform's own file.
std::vector<TInterfaceAddress> ListInterfaceAddresses();

}  // namespace orv
