// The server on this machine, found as it finds itself: its settings file (where the Linux
// host and the Windows program keep theirs) and the ports in it, for a client told no ports.
#pragma once

#include "client/ClientArgs.h"

#include <cstdint>
#include <optional>
#include <string>

namespace orv::client {

// The settings file of the server on this machine: $APPDATA/OrvatoneServer/OrvatoneServer.ini
// where APPDATA is set (Windows, and the Linux host when told so), else on Linux
// $XDG_CONFIG_HOME (an absolute one) or ~/.config. Empty when no folder is known.
std::string ServerSettingsPath(const EnvLookup& env);

struct TSettingsPorts {
    std::uint16_t port = kDefaultPort;
    std::uint16_t webPort = kDefaultWebPort;  // 0: the web remote is off
};

// Port and WebPort as the server reads them from `fileBytes` (a missing or odd value: the
// default; a number outside 0 to 65535: its low 16 bits, as the server keeps it).
TSettingsPorts PortsFromSettings(const std::string& fileBytes);

// localhost, an address of the loopback (127.x.x.x, ::1) or this machine's own name.
bool IsThisMachine(const std::string& host);

}  // namespace orv::client
