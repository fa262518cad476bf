#include "client/ClientTokens.h"

#include "platform/FileBytes.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <system_error>

namespace orv::client {

namespace {

namespace fs = std::filesystem;

std::string Key(const std::string& host, std::uint16_t port) {
    std::string key;
    for (const char c : host) key += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return key + ":" + std::to_string(port);
}

nlohmann::json Read(const fs::path& file) {
    const auto bytes = ReadFileBytes(file);
    if (!bytes || bytes->empty()) return nlohmann::json::object();
    auto value = nlohmann::json::parse(*bytes, nullptr, false);
    return value.is_object() ? value : nlohmann::json::object();
}

}  // namespace

fs::path TokensFile() {
#ifdef _WIN32
    const char* appData = std::getenv("APPDATA");
    if (!appData || !*appData) return {};
    return fs::path(appData) / "orvatone" / "devices.json";
#else
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/') {
        return fs::path(config) / "orvatone" / "devices.json";
    }
    const char* home = std::getenv("HOME");
    if (!home || !*home) return {};
    return fs::path(home) / ".config" / "orvatone" / "devices.json";
#endif
}

std::string LoadToken(const fs::path& file, const std::string& host, std::uint16_t port) {
    if (file.empty()) return {};
    const nlohmann::json tokens = Read(file);
    const auto it = tokens.find(Key(host, port));
    return it != tokens.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool SaveToken(const fs::path& file, const std::string& host, std::uint16_t port, const std::string& token) {
    if (file.empty()) return false;
    std::error_code ec;
    if (!fs::exists(file.parent_path(), ec)) {
        fs::create_directories(file.parent_path(), ec);
        if (ec) return false;
        fs::permissions(file.parent_path(), fs::perms::owner_all, ec);
    }
    nlohmann::json tokens = Read(file);
    tokens[Key(host, port)] = token;
    return ReplacePrivateFile(file, tokens.dump(2) + "\n");
}

}  // namespace orv::client
