// What GET /api/info tells: the program, the PC's name, the ports, and the page's URLs a
// phone on the same network can open, best first.
#pragma once

#include "platform/Playback.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orv::web {

struct TSiteInfo {
    std::string hostName;                // the PC's name; empty when the system gives none
    std::uint16_t webPort = 0;
    std::uint16_t linePort = 0;
    std::vector<std::string> addresses;  // the phone addresses, best first (platform/NetworkAddresses.h)
    std::optional<double> dbPerLevel;    // the equalizer's dB per level; empty: not known (the card)
    bool preamp = false;                 // the equalizer has a preamp (the card has none)
    std::string correction;              // how it applies a correction: "exact", "fitted", "" (none)
    std::optional<TPlaybackOutput> output;  // where the equalizer's sound goes; empty: not known or none
};

// The program's version, as the build gives it.
const char* ProgramVersion();

// http://ADDRESS:PORT/ for every address (IPv6 in brackets), then http://NAME.local:PORT/
// when the PC has a name that fits in a URL.
std::vector<std::string> PageUrls(const TSiteInfo& info);

// {"name":"Orvatone","version":…,"host":…,"webPort":…,"linePort":…,"addresses":[…],"urls":[…],
//  "dbPerLevel":2 or null,"preamp":true or false,"correction":"exact", "fitted" or null,
//  "output":{"name":…,"description":…,"route":…,"routeName":…} or null
//  (route: the port of the card in use, "" where there is none),
//  "bands":[{"hz":30,"name":"30"},…,{"hz":16000,"name":"16k"}]}
std::string InfoJson(const TSiteInfo& info);

}  // namespace orv::web
