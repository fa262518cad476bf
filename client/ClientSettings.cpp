#include "client/ClientSettings.h"

#include "platform/IniText.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/host_name.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>

#include <vector>
#endif

namespace orv::client {

namespace {

std::uint16_t PortFrom(const std::optional<std::string>& text, std::uint16_t defaultPort) {
    if (!text) return defaultPort;
    std::string_view digits = *text;
    while (!digits.empty() && std::isspace(static_cast<unsigned char>(digits.front()))) digits.remove_prefix(1);
    while (!digits.empty() && std::isspace(static_cast<unsigned char>(digits.back()))) digits.remove_suffix(1);
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    long long value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return defaultPort;
    // The server keeps the low 16 bits of a number out of range (app/unMain.cpp, ReadPortSetting).
    return static_cast<std::uint16_t>(static_cast<std::uint64_t>(value));
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

std::string ServerSettingsPath(const EnvLookup& env) {
    const auto get = [&env](const char* name) -> std::string {
        const auto value = env ? env(name) : std::nullopt;
        return value ? *value : std::string();
    };
#ifdef _WIN32
    const char delimiter = '\\';
    std::string folder = get("APPDATA");
#else
    const char delimiter = '/';
    std::string folder = get("APPDATA");
    if (folder.empty()) {
        if (std::string xdg = get("XDG_CONFIG_HOME"); !xdg.empty() && xdg.front() == '/') folder = xdg;
    }
    if (folder.empty()) {
        std::string home = get("HOME");
        if (home.empty()) {
            std::vector<char> buffer(16384);
            passwd entry{};
            passwd* found = nullptr;
            if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
                home = found->pw_dir;
        }
        if (!home.empty()) folder = home + "/.config";
    }
#endif
    if (folder.empty()) return {};
    // The server names the folder and the file after its executable, OrvatoneServer (the
    // Debian package keeps that name behind its orvatone-server link).
    return folder + delimiter + "OrvatoneServer" + delimiter + "OrvatoneServer.ini";
}

TSettingsPorts PortsFromSettings(const std::string& fileBytes) {
    TSettingsPorts ports;
    ports.port = PortFrom(IniLookup(fileBytes, "Setup", "Port"), kDefaultPort);
    ports.webPort = PortFrom(IniLookup(fileBytes, "Setup", "WebPort"), kDefaultWebPort);
    return ports;
}

bool IsThisMachine(const std::string& host) {
    const std::string name = Lower(host);
    if (name == "localhost" || name.ends_with(".localhost")) return true;
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address(name, ec);
    if (!ec) return address.is_loopback();
    const std::string own = Lower(boost::asio::ip::host_name(ec));
    return !ec && !own.empty() && (name == own || name == own + ".local");
}

}  // namespace orv::client
