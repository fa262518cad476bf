#include "app/MqttSettings.h"

#include "app/unMain.h"
#include "app/unMyTools.h"

namespace orv {

namespace {

std::string Read(IIniFile& ini, const char16_t* key, const std::string& defaultValue = "") {
    return ToUtf8(ini.ReadString(kMqttSection, key, FromUtf8(defaultValue)));
}

bool ReadFlag(IIniFile& ini, const char16_t* key) { return StrToIntDef(ini.ReadString(kMqttSection, key, u""), 0) != 0; }

bool IsAbsolute(const std::string& path) {
    return (!path.empty() && (path[0] == '/' || path[0] == '\\')) || (path.size() > 1 && path[1] == ':');
}

}  // namespace

TMqttSettings ReadMqttSettings(IIniFile& ini, const std::string& settingsFolder, char pathDelimiter,
                               std::vector<std::string>& warnings) {
    TMqttSettings settings;
    settings.enabled = ReadFlag(ini, u"Enabled");
    settings.host = Read(ini, u"Host", settings.host);
    if (settings.host.empty()) settings.host = "localhost";
    settings.tls = ReadFlag(ini, u"TLS");
    settings.caFile = Read(ini, u"CAFile");
    const UString portText = ini.ReadString(kMqttSection, u"Port", u"");
    const std::uint16_t defaultPort = settings.tls ? kDefaultMqttTlsPort : kDefaultMqttPort;
    const TPortSetting port = ReadPortSetting(u"[MQTT] Port", portText, defaultPort);
    settings.port = port.port == 0 ? defaultPort : port.port;
    if (!port.warning.empty()) warnings.push_back(port.warning);
    settings.user = Read(ini, u"User");
    settings.passwordFile = Read(ini, u"PasswordFile", kMqttPasswordFileName);
    if (!IsAbsolute(settings.passwordFile)) settings.passwordFile = settingsFolder + pathDelimiter + settings.passwordFile;
    settings.discoveryPrefix = Read(ini, u"DiscoveryPrefix", settings.discoveryPrefix);
    // A prefix with wildcards or empty levels names no topic a broker accepts.
    if (settings.discoveryPrefix.empty() || settings.discoveryPrefix.find_first_of("#+") != std::string::npos ||
        settings.discoveryPrefix.front() == '/' || settings.discoveryPrefix.back() == '/') {
        warnings.push_back("Settings: [MQTT] DiscoveryPrefix=" + settings.discoveryPrefix +
                           " is not a topic: homeassistant is used");
        settings.discoveryPrefix = "homeassistant";
    }
    settings.clientId = Read(ini, u"ClientId");
    const UString keepAliveText = ini.ReadString(kMqttSection, u"KeepAlive", u"");
    if (!keepAliveText.empty()) {
        const auto keepAlive = TryStrToInt(keepAliveText);
        if (keepAlive && *keepAlive >= kMinMqttKeepAlive && *keepAlive <= kMaxMqttKeepAlive) {
            settings.keepAlive = *keepAlive;
        } else {
            warnings.push_back("Settings: [MQTT] KeepAlive=" + ToUtf8(keepAliveText) + " is not " +
                               std::to_string(kMinMqttKeepAlive) + " to " + std::to_string(kMaxMqttKeepAlive) +
                               " seconds: " + std::to_string(kDefaultMqttKeepAlive) + " is used");
        }
    }
    return settings;
}

}  // namespace orv
