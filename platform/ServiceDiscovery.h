// DNS-SD: announcing the web remote and the line protocol in the local network, and finding
// the servers that announce themselves. The system's service does the work (Avahi on Linux,
// dnsapi's DnsService* on Windows 10 1809 and later); where it is missing, nothing is announced
// and the program carries on.
#pragma once

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orv {

inline constexpr const char* kWebServiceType = "_http._tcp";
inline constexpr const char* kLineServiceType = "_orvatone._tcp";

// One service to announce: type, instance name, port and TXT strings ("key=value").
struct TServiceRecord {
    std::string type;
    std::string name;
    std::uint16_t port = 0;
    std::vector<std::string> txt;
};

// The records for a server on `hostName`: the web remote as an ordinary web site ("Orvatone
// on NAME", path=/) and the line protocol under its own type, which also names the web port,
// so that a client finds both from one browse.
inline std::vector<TServiceRecord> OrvatoneServices(const std::string& hostName, std::uint16_t webPort,
                                                     std::uint16_t linePort) {
    const std::string name = "Orvatone on " + (hostName.empty() ? std::string("this PC") : hostName);
    std::vector<TServiceRecord> records;
    if (webPort != 0) records.push_back({kWebServiceType, name, webPort, {"path=/"}});
    std::vector<std::string> txt;
    if (webPort != 0) txt.push_back("web=" + std::to_string(webPort));
    records.push_back({kLineServiceType, name, linePort, txt});
    return records;
}

// While it lives, the services are announced (again after the system's service restarts);
// its end withdraws them.
class IServiceAnnouncement {
public:
    virtual ~IServiceAnnouncement() = default;
    // The name the system's service answers for this machine (NAME.local) while it does;
    // empty when no service publishes it (no daemon, not yet, a name still in dispute), so
    // that nobody is handed a .local address that does not resolve. Any thread.
    virtual std::string HostName() const { return {}; }
};

// Starts announcing. A missing service is reported as one line on `messages` (Linux) or not at
// all (Windows); the result is never null.
std::unique_ptr<IServiceAnnouncement> AnnounceServices(std::vector<TServiceRecord> records, std::ostream& messages);

// A server found by BrowseServers.
struct TFoundServer {
    std::string name;      // the instance name, "Orvatone on NAME"
    std::string host;      // its host name, NAME.local
    std::string address;   // one address of it
    std::uint16_t linePort = 0;
    std::uint16_t webPort = 0;  // 0: not announced
};

// The Orvatone servers that answer within `timeout`. nullopt when the system has no DNS-SD
// service to ask, with `error` saying so.
std::optional<std::vector<TFoundServer>> BrowseServers(std::chrono::milliseconds timeout, std::string& error);

}  // namespace orv
