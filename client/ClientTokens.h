// The device keys this client was given by `orvatone pair CODE`, one per server (its host
// and web port, as the command line names them), in the user's configuration folder:
// $XDG_CONFIG_HOME/orvatone/devices.json (else ~/.config/…), %APPDATA%\orvatone\… on
// Windows. The file is the user's alone (mode 0600); the keys are never printed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace orv::client {

// Where the keys are kept; empty when the system tells no home or configuration folder.
std::filesystem::path TokensFile();
// The key for `host`:`port`; "" none (or no readable file).
std::string LoadToken(const std::filesystem::path& file, const std::string& host, std::uint16_t port);
// Keeps `token` for `host`:`port`, replacing an older one. false: it could not be written.
bool SaveToken(const std::filesystem::path& file, const std::string& host, std::uint16_t port,
               const std::string& token);

}  // namespace orv::client
