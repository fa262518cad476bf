// The one small hierarchy of failures that the platform layer raises.
// The bridge detects its own failures as status codes; these are the ones it lets pass.
#pragma once

#include <stdexcept>
#include <string>

namespace orv {

class PlatformError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Registry reader failures.
class RegistryError : public PlatformError {
public:
    using PlatformError::PlatformError;
};

// "Invalid data type for '<value name>'"
class InvalidDataTypeError : public RegistryError {
public:
    explicit InvalidDataTypeError(const std::string& valueName)
        : RegistryError("Invalid data type for '" + valueName + "'") {}
};

// "Failed to get data for '<value name>'"
class DataReadError : public RegistryError {
public:
    explicit DataReadError(const std::string& valueName)
        : RegistryError("Failed to get data for '" + valueName + "'") {}
};

// The settings file writer: "Unable to write to <path>"
class IniWriteError : public PlatformError {
public:
    explicit IniWriteError(const std::string& path) : PlatformError("Unable to write to " + path) {}
};

// Network failures (bind, listen, socket creation).
class NetworkError : public PlatformError {
public:
    using PlatformError::PlatformError;
};

inline constexpr const char* kBindFailedMessage =
    "Could not bind socket. Address and port are already in use.";
// The program's own words, with the port beside them: which one is taken is what people need.
inline std::string BindFailedMessage(std::uint16_t port) {
    return std::string(kBindFailedMessage) + " (port " + std::to_string(port) + ")";
}

}  // namespace orv
