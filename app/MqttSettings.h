// The [MQTT] section of the settings file: where the broker is, how to log in, and what
// Home Assistant's discovery is published under. Off unless Enabled=1. The password is not
// in the settings file: it lives in a file of its own that only the user may read
// (PasswordFile=, by default mqtt-password beside the settings file).
#pragma once

#include "platform/RunTime.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orv {

inline constexpr const char16_t* kMqttSection = u"MQTT";
inline constexpr const char* kMqttPasswordFileName = "mqtt-password";
inline constexpr std::uint16_t kDefaultMqttPort = 1883;
inline constexpr std::uint16_t kDefaultMqttTlsPort = 8883;
inline constexpr int kDefaultMqttKeepAlive = 60;
// Below 5 s a busy broker or Wi-Fi drops a healthy client; above an hour nobody notices a
// dead one.
inline constexpr int kMinMqttKeepAlive = 5;  // libmosquitto refuses less
inline constexpr int kMaxMqttKeepAlive = 3600;

struct TMqttSettings {
    bool enabled = false;
    std::string host = "localhost";
    std::uint16_t port = kDefaultMqttPort;
    std::string user;          // empty: no login
    std::string passwordFile;  // read when connecting; a missing file is no password
    bool tls = false;
    std::string caFile;        // with tls: the CA that signed the broker's certificate (empty: the system's)
    std::string discoveryPrefix = "homeassistant";
    std::string clientId;      // empty: orvatone-<node id>
    int keepAlive = kDefaultMqttKeepAlive;  // seconds; the last will is sent after 1.5 times this
    // Filled by the program, not read from the file: the device Home Assistant shows.
    std::string model;                 // the equalizer's model name
    std::optional<double> dbPerLevel;  // the bands in dB where the equalizer tells
    bool preamp = false;
    UString cardKeyPath;  // the card's registry key, whose change notices the states follow
};

// Reads [MQTT] (`settingsFolder`: where PasswordFile= defaults to and where a relative one
// is taken from). What is odd is added to `warnings`, the default used instead.
TMqttSettings ReadMqttSettings(IIniFile& ini, const std::string& settingsFolder, char pathDelimiter,
                               std::vector<std::string>& warnings);

}  // namespace orv
