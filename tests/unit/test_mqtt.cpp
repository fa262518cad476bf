// Home Assistant over MQTT without a broker: the [MQTT] settings, the discovery configs and
// states as Home Assistant reads them, and what a command topic's message asks for. The
// connection and the bridge against a real broker: tests/mqtt/home_assistant.py.
#include "mqtt/HomeAssistant.h"
#include "mqtt/asio/AsioMqttConnection.h"
#include "test_main_window_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>

namespace orv {

using testing::TMainWindowRig;
using namespace orv::mqtt;

namespace {

const UString kIniPath = u"C:\\Users\\u\\AppData\\Roaming\\OrvatoneServer\\OrvatoneServer.ini";

TMqttSettings LoadMqtt(TMainWindowRig& rig, const std::string& file) {
    rig.frm.IniStorage = kIniPath;
    rig.runTime.files.files[kIniPath] = file;
    rig.frm.LoadSettings();
    return rig.frm.iniMqtt;
}

THaDevice Device() {
    return {.nodeId = "den", .name = "Den", .model = "Asus Xonar D2X", .version = "1.4.0",
            .discoveryPrefix = "homeassistant", .automaticPresets = true, .output = true};
}

const nlohmann::json* Config(const std::vector<THaMessage>& messages, const std::string& topic,
                             nlohmann::json& holder) {
    for (const auto& message : messages) {
        if (message.topic == topic) {
            holder = message.payload.empty() ? nlohmann::json() : nlohmann::json::parse(message.payload);
            return &holder;
        }
    }
    return nullptr;
}

}  // namespace

TEST(MqttSettings, OffByDefaultAndReadWhenOn) {
    {
        TMainWindowRig rig;
        const TMqttSettings off = LoadMqtt(rig, "[Setup]\r\nPort=52000\r\n");
        EXPECT_FALSE(off.enabled);
        EXPECT_TRUE(rig.frm.SettingsWarnings.empty());
    }
    TMainWindowRig rig;
    const TMqttSettings on = LoadMqtt(rig,
                                      "[MQTT]\r\nEnabled=1\r\nHost=broker.lan\r\nUser=eq\r\nTLS=1\r\n"
                                      "CAFile=C:\\ca.pem\r\nKeepAlive=10\r\nDiscoveryPrefix=ha\r\n");
    EXPECT_TRUE(on.enabled);
    EXPECT_EQ(on.host, "broker.lan");
    EXPECT_EQ(on.port, kDefaultMqttTlsPort);  // TLS without a port: MQTT's TLS port
    EXPECT_EQ(on.user, "eq");
    EXPECT_EQ(on.caFile, "C:\\ca.pem");
    EXPECT_EQ(on.keepAlive, 10);
    EXPECT_EQ(on.discoveryPrefix, "ha");
    // The password is never in the settings file: a file of its own beside it.
    EXPECT_EQ(on.passwordFile, "C:\\Users\\u\\AppData\\Roaming\\OrvatoneServer\\mqtt-password");
    EXPECT_TRUE(rig.frm.SettingsWarnings.empty());
}

TEST(MqttSettings, OddValuesAreNamedAndTheDefaultsUsed) {
    TMainWindowRig rig;
    const TMqttSettings read = LoadMqtt(rig,
                                        "[MQTT]\r\nEnabled=1\r\nPort=abc\r\nKeepAlive=1\r\n"
                                        "DiscoveryPrefix=home/#\r\nPasswordFile=D:\\secrets\\mqtt\r\n");
    EXPECT_EQ(read.port, kDefaultMqttPort);
    EXPECT_EQ(read.keepAlive, kDefaultMqttKeepAlive);
    EXPECT_EQ(read.discoveryPrefix, "homeassistant");
    EXPECT_EQ(read.passwordFile, "D:\\secrets\\mqtt");  // absolute: as written
    ASSERT_EQ(rig.frm.SettingsWarnings.size(), 3u);
    EXPECT_NE(rig.frm.SettingsWarnings[0].find("[MQTT] Port=abc"), std::string::npos);
    EXPECT_NE(rig.frm.SettingsWarnings[1].find("[MQTT] DiscoveryPrefix=home/#"), std::string::npos);
    EXPECT_NE(rig.frm.SettingsWarnings[2].find("[MQTT] KeepAlive=1"), std::string::npos);
}

TEST(HomeAssistant, NodeIdIsTopicSafe) {
    EXPECT_EQ(NodeId("Living-Room PC.local"), "living-room_pc");
    EXPECT_EQ(NodeId("den"), "den");
    EXPECT_EQ(NodeId("a/b+c#"), "a_b_c_");
    EXPECT_EQ(NodeId(""), "pc");
}

TEST(HomeAssistant, DiscoveryNamesOneDeviceAndTheTopicsItUses) {
    const THaDevice device = Device();
    const auto messages = DiscoveryMessages(device, {"Films", "Games"});
    nlohmann::json holder;
    const auto* select = Config(messages, "homeassistant/select/den/preset/config", holder);
    ASSERT_TRUE(select);
    EXPECT_EQ((*select)["options"], nlohmann::json::array({"Films", "Games"}));
    EXPECT_EQ((*select)["command_topic"], "orvatone/den/preset/set");
    EXPECT_EQ((*select)["state_topic"], "orvatone/den/preset/state");
    for (const auto& message : messages) {
        const auto config = nlohmann::json::parse(message.payload);
        EXPECT_EQ(config["availability"][0]["topic"], "orvatone/den/status") << message.topic;
        EXPECT_EQ(config["device"]["identifiers"][0], "orvatone_den") << message.topic;
        EXPECT_EQ(config["device"]["name"], "Den");
        EXPECT_EQ(config["device"]["model"], "Orvatone");
        EXPECT_EQ(config["device"]["hw_version"], "Asus Xonar D2X");
        EXPECT_EQ(config["device"]["sw_version"], "1.4.0");
        // The entity id Home Assistant gives it: its kind and the device's node id.
        const std::string kind = message.topic.substr(14, message.topic.find('/', 14) - 14);
        EXPECT_EQ(config["default_entity_id"].get<std::string>().rfind(kind + ".orvatone_den_", 0), 0u) << message.topic;
        EXPECT_EQ(config["default_entity_id"], kind + "." + config["unique_id"].get<std::string>());
    }
    const auto* band = Config(messages, "homeassistant/number/den/band_1000/config", holder);
    ASSERT_TRUE(band);
    EXPECT_EQ((*band)["min"], -5);
    EXPECT_EQ((*band)["max"], 5);
    EXPECT_EQ((*band)["step"], 1);
    EXPECT_FALSE(band->contains("unit_of_measurement"));  // levels, not dB: the card does not tell
    EXPECT_TRUE(Config(messages, "homeassistant/button/den/reset/config", holder));
    EXPECT_TRUE(Config(messages, "homeassistant/switch/den/automatic/config", holder));
    EXPECT_TRUE(Config(messages, "homeassistant/sensor/den/why/config", holder));
    EXPECT_TRUE(Config(messages, "homeassistant/sensor/den/output/config", holder));
    EXPECT_FALSE(Config(messages, "homeassistant/number/den/preamp/config", holder));  // no preamp
    EXPECT_EQ(messages.size(), 1u + 10u + 1u + 1u + 2u);
}

TEST(HomeAssistant, DecibelBandsAPreampAndNoPresets) {
    THaDevice device = Device();
    device.dbPerLevel = 2;
    device.preamp = true;
    device.automaticPresets = false;
    device.output = false;
    const auto messages = DiscoveryMessages(device, {});
    nlohmann::json holder;
    const auto* band = Config(messages, "homeassistant/number/den/band_30/config", holder);
    ASSERT_TRUE(band);
    EXPECT_EQ((*band)["min"], -10);
    EXPECT_EQ((*band)["max"], 10);
    EXPECT_EQ((*band)["step"], 2);
    EXPECT_EQ((*band)["unit_of_measurement"], "dB");
    const auto* preamp = Config(messages, "homeassistant/number/den/preamp/config", holder);
    ASSERT_TRUE(preamp);
    EXPECT_EQ((*preamp)["min"], kMinPreampDb);
    EXPECT_EQ((*preamp)["max"], kMaxPreampDb);
    // Home Assistant refuses a select without options: the entity is removed until a preset exists.
    const auto* select = Config(messages, "homeassistant/select/den/preset/config", holder);
    ASSERT_TRUE(select);
    EXPECT_TRUE(select->is_null());
    EXPECT_FALSE(Config(messages, "homeassistant/switch/den/automatic/config", holder));
    EXPECT_FALSE(Config(messages, "homeassistant/sensor/den/output/config", holder));
}

TEST(HomeAssistant, TheCorrectionsSwitchOnlyWhereTheEqualizerCorrects) {
    THaDevice device = Device();
    nlohmann::json holder;
    EXPECT_FALSE(Config(DiscoveryMessages(device, {"Films"}), "homeassistant/switch/den/correction/config", holder));
    EXPECT_FALSE(ParseInput(device, "orvatone/den/correction/set", "OFF"));
    device.correction = true;
    const auto* toggle = Config(DiscoveryMessages(device, {"Films"}), "homeassistant/switch/den/correction/config", holder);
    ASSERT_TRUE(toggle);
    EXPECT_EQ((*toggle)["name"], "Headphone correction");
    EXPECT_EQ((*toggle)["command_topic"], "orvatone/den/correction/set");
    EXPECT_EQ((*toggle)["state_topic"], "orvatone/den/correction/state");
    const auto topics = CommandTopics(device);
    EXPECT_NE(std::find(topics.begin(), topics.end(), "orvatone/den/correction/set"), topics.end());
    std::map<std::string, std::string> byTopic;
    for (const auto& message : StateMessages(device, THaState{.correctionOn = false})) byTopic[message.topic] = message.payload;
    EXPECT_EQ(byTopic["orvatone/den/correction/state"], "OFF");
    const auto off = ParseInput(device, "orvatone/den/correction/set", "OFF");
    ASSERT_TRUE(off && std::holds_alternative<THaSetCorrection>(*off));
    EXPECT_FALSE(std::get<THaSetCorrection>(*off).on);
    EXPECT_FALSE(ParseInput(device, "orvatone/den/correction/set", "off"));
}

TEST(HomeAssistant, StatesInTheNumbersUnitsAndUnknownAsNone) {
    THaDevice device = Device();
    device.dbPerLevel = 1.5;
    device.preamp = true;
    THaState state;
    state.reading = TEqReading{.levels = {3, 0, -1, 0, 0, 0, 0, 0, 0, -5}, .preamp = -3.5};
    state.automaticPresets = true;
    state.why = std::string(300, 'x');
    const auto messages = StateMessages(device, state);
    std::map<std::string, std::string> byTopic;
    for (const auto& message : messages) byTopic[message.topic] = message.payload;
    EXPECT_EQ(byTopic["orvatone/den/band/30/state"], "4.5");
    EXPECT_EQ(byTopic["orvatone/den/band/60/state"], "0");
    EXPECT_EQ(byTopic["orvatone/den/band/120/state"], "-1.5");
    EXPECT_EQ(byTopic["orvatone/den/band/16000/state"], "-7.5");
    EXPECT_EQ(byTopic["orvatone/den/preamp/state"], "-3.5");
    EXPECT_EQ(byTopic["orvatone/den/preset/state"], "None");
    EXPECT_EQ(byTopic["orvatone/den/automatic/state"], "ON");
    EXPECT_EQ(byTopic["orvatone/den/why/state"].size(), 255u);  // Home Assistant's limit
    EXPECT_EQ(byTopic["orvatone/den/output/state"], "None");
    // Before the first readout nothing is claimed about the bands.
    EXPECT_EQ(StateMessages(device, THaState{}).size(), 3u);
}

TEST(HomeAssistant, ActivePresetMatchesLevelsAndPreamp) {
    const std::vector<TPreset> presets = {{.name = "Flat", .levels = {}},
                                          {.name = "Films", .levels = {2, 1, 0, 0, 0, 0, 0, 1, 2, 3}, .preamp = -2},
                                          {.name = "Films loud", .levels = {2, 1, 0, 0, 0, 0, 0, 1, 2, 3}}};
    const TLevels films = {2, 1, 0, 0, 0, 0, 0, 1, 2, 3};
    EXPECT_EQ(ActivePreset(presets, {.levels = {}}, false), "Flat");
    EXPECT_EQ(ActivePreset(presets, {.levels = films, .preamp = -2}, true), "Films");
    EXPECT_EQ(ActivePreset(presets, {.levels = films, .preamp = 0}, true), "Films loud");
    EXPECT_EQ(ActivePreset(presets, {.levels = films}, false), "Films");  // no preamp: the first by levels
    EXPECT_EQ(ActivePreset(presets, {.levels = {1}}, false), "");
}

TEST(HomeAssistant, CommandTopicsBecomeCommands) {
    THaDevice device = Device();
    device.dbPerLevel = 2;
    device.preamp = true;
    struct TCase {
        std::string topic, payload;
        std::optional<TCommandKind> kind;  // nullopt: not a command
        std::size_t band = kNoBand;
        std::int32_t level = 0;
    };
    const TCase cases[] = {
        {"orvatone/den/preset/set", "Films", TCommandKind::ApplyPreset},
        {"orvatone/den/preset/set", "", std::nullopt},
        {"orvatone/den/band/1000/set", "4", TCommandKind::SetBand, 5, 2},   // dB: 4 dB is level 2
        {"orvatone/den/band/30/set", "-3.1", TCommandKind::SetBand, 0, -2},
        {"orvatone/den/band/16000/set", "1e9", TCommandKind::SetBand, 9, 100},  // limited by the command
        {"orvatone/den/band/1000/set", "loud", std::nullopt},
        {"orvatone/den/band/1000/set", "nan", std::nullopt},
        {"orvatone/den/band/1001/set", "2", std::nullopt},
        {"orvatone/den/band/1000/state", "2", std::nullopt},
        {"orvatone/den/reset/press", "PRESS", TCommandKind::Reset},
        {"orvatone/den/preamp/set", "-6", TCommandKind::SetBands},
        {"orvatone/other/reset/press", "PRESS", std::nullopt},
        {"homeassistant/status", "offline", std::nullopt},
    };
    for (const TCase& c : cases) {
        const auto input = ParseInput(device, c.topic, c.payload);
        if (!c.kind) {
            EXPECT_TRUE(!input || !std::holds_alternative<TEqCommand>(*input)) << c.topic << " " << c.payload;
            continue;
        }
        ASSERT_TRUE(input && std::holds_alternative<TEqCommand>(*input)) << c.topic << " " << c.payload;
        const auto& command = std::get<TEqCommand>(*input);
        EXPECT_EQ(command.kind, *c.kind) << c.topic;
        if (c.kind == TCommandKind::SetBand) {
            EXPECT_EQ(command.band, c.band) << c.topic;
            EXPECT_EQ(command.level, c.level) << c.topic << " " << c.payload;
        }
        if (c.kind == TCommandKind::ApplyPreset) {
            EXPECT_EQ(command.preset, c.payload);
        }
        if (c.kind == TCommandKind::SetBands) {
            EXPECT_EQ(command.preamp, -6.0);
            for (const auto& band : command.bands) EXPECT_FALSE(band);
        }
    }
    const auto on = ParseInput(device, "orvatone/den/automatic/set", "ON");
    ASSERT_TRUE(on && std::holds_alternative<THaSetAutomatic>(*on));
    EXPECT_TRUE(std::get<THaSetAutomatic>(*on).on);
    EXPECT_FALSE(ParseInput(device, "orvatone/den/automatic/set", "maybe"));
    const auto birth = ParseInput(device, "homeassistant/status", "online");
    EXPECT_TRUE(birth && std::holds_alternative<THaAnnounce>(*birth));
    // Without a preamp there is no preamp topic to obey.
    device.preamp = false;
    EXPECT_FALSE(ParseInput(device, "orvatone/den/preamp/set", "-6"));
}

TEST(AsioMqttPackets, RemainingLengthSevenBitsAByte) {
    const std::pair<std::size_t, std::string> cases[] = {
        {0, std::string(1, '\0')}, {127, "\x7F"}, {128, "\x80\x01"}, {16383, "\xFF\x7F"},
        {16384, std::string("\x80\x80\x01")}, {268435455, "\xFF\xFF\xFF\x7F"}};
    for (const auto& [length, bytes] : cases) EXPECT_EQ(MqttRemainingLength(length), bytes) << length;
}

TEST(AsioMqttPackets, ConnectCarriesLoginWillAndKeepAlive) {
    const TMqttConnectOptions options{.user = "eq", .clientId = "orvatone-den", .keepAlive = 60,
                                      .willTopic = "orvatone/den/status", .willPayload = "offline"};
    const std::string packet = MqttConnectPacket(options, "pw");
    const std::string expected = std::string("\x10") + static_cast<char>(10 + 14 + 21 + 9 + 4 + 4) +
                                 std::string("\0\x04MQTT\x04", 7) +
                                 "\xEE"  // user, password, will retained, will QoS 1, will, clean session
                                 + std::string("\0\x3C", 2) + std::string("\0\x0C" "orvatone-den", 14) +
                                 std::string("\0\x13orvatone/den/status", 21) + std::string("\0\x07offline", 9) +
                                 std::string("\0\x02" "eq", 4) + std::string("\0\x02" "pw", 4);
    EXPECT_EQ(packet, expected);
    // No login, no will: only a clean session; a user without a password sends no password.
    EXPECT_EQ(static_cast<unsigned char>(MqttConnectPacket({.clientId = "x"}, "")[9]), 0x02);
    EXPECT_EQ(static_cast<unsigned char>(MqttConnectPacket({.user = "eq", .clientId = "x"}, "")[9]), 0x82);
}

TEST(AsioMqttPackets, PublishAndSubscribe) {
    EXPECT_EQ(MqttPublishPacket("a/b", "on", true), std::string("\x31\x07\0\x03" "a/bon", 9));
    EXPECT_EQ(MqttPublishPacket("a/b", "", false), std::string("\x30\x05\0\x03" "a/b", 7));
    EXPECT_EQ(MqttSubscribePacket("a/+", 7), std::string("\x82\x08\0\x07\0\x03" "a/+\0", 10));
}

}  // namespace orv
