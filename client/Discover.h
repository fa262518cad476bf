// `orvatone discover`: the Orvatone servers that announce themselves in the local network
// (DNS-SD), as a table or JSON.
#pragma once

#include "client/ClientArgs.h"

#include <chrono>
#include <string>
#include <vector>

namespace orv {
struct TFoundServer;
}

namespace orv::client {

// Browses for `timeout` and prints what answered. kExitNoConnection when the system has no
// DNS-SD service to ask (no Avahi daemon; no DnsServiceBrowse on this Windows).
int RunDiscover(const TClientRequest& r, std::chrono::milliseconds timeout);

// The found servers as people read them: name, address, ports; and as JSON.
std::string FormatServers(const std::vector<TFoundServer>& servers);
std::string ServersToJson(const std::vector<TFoundServer>& servers);

}  // namespace orv::client
