#include "mqtt/HomeAssistant.h"

#include "app/Presets.h"
#include "platform/EqBands.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace orv::mqtt {

namespace {

using TJson = nlohmann::ordered_json;

// Home Assistant keeps a state of at most 255 characters and refuses longer ones.
constexpr std::size_t kMaxStateBytes = 255;
constexpr const char* kUnknown = "None";

std::string BandTopicName(std::size_t band) { return std::to_string(kBandHz[band]); }

std::string BandTitle(std::size_t band) {
    const int hz = kBandHz[band];
    return hz >= 1000 ? std::to_string(hz / 1000) + " kHz" : std::to_string(hz) + " Hz";
}

// Up to two decimals, no trailing zeros, never "-0".
std::string FormatNumber(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", std::round(value * 100) / 100 + 0.0);
    std::string s = text;
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    return s == "-0" ? "0" : s;
}

std::optional<double> ParseNumber(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// Cut at a character boundary: a state must stay valid UTF-8.
std::string LimitState(std::string text) {
    if (text.size() <= kMaxStateBytes) return text;
    std::size_t cut = kMaxStateBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
    return text;
}

std::string ConfigTopic(const THaDevice& device, const char* component, const std::string& objectId) {
    return device.discoveryPrefix + "/" + component + "/" + device.nodeId + "/" + objectId + "/config";
}

TJson DeviceJson(const THaDevice& device) {
    TJson json = {{"identifiers", TJson::array({"orvatone_" + device.nodeId})},
                  {"name", device.name},
                  {"manufacturer", "Orvatone"},
                  {"model", "Orvatone"},
                  {"hw_version", device.model},
                  {"sw_version", device.version}};
    if (!device.configurationUrl.empty()) json["configuration_url"] = device.configurationUrl;
    return json;
}

// What every entity's config has: its name and ids (the entity id Home Assistant starts from,
// "select.orvatone_den_preset", rather than one made of the device's and entity's names), the
// device, availability.
TJson EntityJson(const THaDevice& device, const char* component, const std::string& objectId, const std::string& name) {
    const std::string id = "orvatone_" + device.nodeId + "_" + objectId;
    return {{"name", name},
            {"unique_id", id},
            {"default_entity_id", std::string(component) + "." + id},
            {"availability", TJson::array({{{"topic", AvailabilityTopic(device)}}})},
            {"device", DeviceJson(device)},
            {"origin", {{"name", "Orvatone"}, {"sw_version", device.version}}}};
}

}  // namespace

std::string NodeId(std::string_view hostName) {
    std::string id;
    for (const char c : hostName) {
        if (c == '.') break;  // mypc.local, mypc.lan: the PC's own name
        const bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (c >= 'A' && c <= 'Z') {
            id += static_cast<char>(c - 'A' + 'a');
        } else {
            id += keep ? c : '_';
        }
    }
    return id.empty() ? "pc" : id;
}

std::string BaseTopic(const THaDevice& device) { return "orvatone/" + device.nodeId; }
std::string AvailabilityTopic(const THaDevice& device) { return BaseTopic(device) + "/status"; }
std::string HomeAssistantStatusTopic(const THaDevice& device) { return device.discoveryPrefix + "/status"; }

std::vector<std::string> CommandTopics(const THaDevice& device) {
    const std::string base = BaseTopic(device);
    std::vector<std::string> topics = {base + "/preset/set", base + "/band/+/set", base + "/reset/press",
                                       HomeAssistantStatusTopic(device)};
    if (device.preamp) topics.push_back(base + "/preamp/set");
    if (device.automaticPresets) topics.push_back(base + "/automatic/set");
    if (device.correction) topics.push_back(base + "/correction/set");
    return topics;
}

std::vector<THaMessage> DiscoveryMessages(const THaDevice& device, const std::vector<std::string>& presets) {
    const std::string base = BaseTopic(device);
    std::vector<THaMessage> messages;
    const auto add = [&](const char* component, const std::string& objectId, const TJson& config) {
        messages.push_back({ConfigTopic(device, component, objectId), config.dump()});
    };

    // A select with no options is refused by Home Assistant: without presets the entity is
    // removed (an empty retained config), and comes back with the first one.
    if (presets.empty()) {
        messages.push_back({ConfigTopic(device, "select", "preset"), ""});
    } else {
        TJson select = EntityJson(device, "select", "preset", "Preset");
        select["command_topic"] = base + "/preset/set";
        select["state_topic"] = base + "/preset/state";
        select["options"] = presets;
        select["icon"] = "mdi:tune-vertical";
        add("select", "preset", select);
    }

    const double step = device.dbPerLevel.value_or(1.0);
    for (std::size_t band = 0; band < kBandCount; ++band) {
        const std::string objectId = "band_" + BandTopicName(band);
        TJson number = EntityJson(device, "number", objectId, BandTitle(band));
        number["command_topic"] = base + "/band/" + BandTopicName(band) + "/set";
        number["state_topic"] = base + "/band/" + BandTopicName(band) + "/state";
        number["min"] = kMinLevel * step;
        number["max"] = kMaxLevel * step;
        number["step"] = step;
        number["mode"] = "slider";
        if (device.dbPerLevel) number["unit_of_measurement"] = "dB";
        number["icon"] = "mdi:equalizer";
        add("number", objectId, number);
    }
    if (device.preamp) {
        TJson number = EntityJson(device, "number", "preamp", "Preamp");
        number["command_topic"] = base + "/preamp/set";
        number["state_topic"] = base + "/preamp/state";
        number["min"] = kMinPreampDb;
        number["max"] = kMaxPreampDb;
        number["step"] = 1.0 / kPreampStepsPerDb;
        number["mode"] = "box";
        number["unit_of_measurement"] = "dB";
        number["icon"] = "mdi:volume-high";
        add("number", "preamp", number);
    }

    TJson reset = EntityJson(device, "button", "reset", "Reset");
    reset["command_topic"] = base + "/reset/press";
    reset["payload_press"] = "PRESS";
    reset["icon"] = "mdi:restore";
    add("button", "reset", reset);

    if (device.automaticPresets) {
        TJson toggle = EntityJson(device, "switch", "automatic", "Automatic presets");
        toggle["command_topic"] = base + "/automatic/set";
        toggle["state_topic"] = base + "/automatic/state";
        toggle["payload_on"] = "ON";
        toggle["payload_off"] = "OFF";
        toggle["icon"] = "mdi:auto-fix";
        add("switch", "automatic", toggle);

        TJson why = EntityJson(device, "sensor", "why", "Automatic preset reason");
        why["state_topic"] = base + "/why/state";
        why["icon"] = "mdi:information-outline";
        add("sensor", "why", why);
    }
    if (device.correction) {
        TJson toggle = EntityJson(device, "switch", "correction", "Headphone correction");
        toggle["command_topic"] = base + "/correction/set";
        toggle["state_topic"] = base + "/correction/state";
        toggle["payload_on"] = "ON";
        toggle["payload_off"] = "OFF";
        toggle["icon"] = "mdi:headphones";
        add("switch", "correction", toggle);
    }
    if (device.output) {
        TJson output = EntityJson(device, "sensor", "output", "Output");
        output["state_topic"] = base + "/output/state";
        output["icon"] = "mdi:speaker";
        add("sensor", "output", output);
    }
    return messages;
}

std::vector<THaMessage> StateMessages(const THaDevice& device, const THaState& state) {
    const std::string base = BaseTopic(device);
    std::vector<THaMessage> messages;
    if (state.reading) {
        for (std::size_t band = 0; band < kBandCount; ++band) {
            const double value = state.reading->levels[band] * device.dbPerLevel.value_or(1.0);
            messages.push_back({base + "/band/" + BandTopicName(band) + "/state", FormatNumber(value)});
        }
        if (device.preamp) {
            messages.push_back({base + "/preamp/state", state.reading->preamp ? FormatNumber(*state.reading->preamp) : kUnknown});
        }
        messages.push_back({base + "/preset/state", state.preset.empty() ? kUnknown : state.preset});
    }
    if (device.automaticPresets) {
        messages.push_back({base + "/automatic/state", state.automaticPresets ? "ON" : "OFF"});
        messages.push_back({base + "/why/state", state.why.empty() ? kUnknown : LimitState(state.why)});
    }
    if (device.correction) messages.push_back({base + "/correction/state", state.correctionOn ? "ON" : "OFF"});
    if (device.output) messages.push_back({base + "/output/state", state.output.empty() ? kUnknown : LimitState(state.output)});
    return messages;
}

std::string ActivePreset(const std::vector<TPreset>& presets, const TEqReading& reading, bool preamp) {
    for (const TPreset& preset : presets) {
        if (preset.levels != reading.levels) continue;
        if (preamp && std::abs(preset.preamp.value_or(0.0) - reading.preamp.value_or(0.0)) > 0.5 / kPreampStepsPerDb) {
            continue;
        }
        return preset.name;
    }
    return {};
}

std::optional<THaInput> ParseInput(const THaDevice& device, std::string_view topic, std::string_view payload) {
    if (topic == HomeAssistantStatusTopic(device)) {
        if (payload == "online") return THaAnnounce{};
        return std::nullopt;
    }
    const std::string base = BaseTopic(device) + "/";
    if (topic.substr(0, base.size()) != base) return std::nullopt;
    const std::string_view rest = topic.substr(base.size());
    if (rest == "preset/set") {
        if (payload.empty()) return std::nullopt;
        return TEqCommand::ApplyPreset(std::string(payload));
    }
    if (rest == "reset/press") return TEqCommand::Reset();
    if (rest == "automatic/set" && device.automaticPresets) {
        if (payload == "ON") return THaSetAutomatic{true};
        if (payload == "OFF") return THaSetAutomatic{false};
        return std::nullopt;
    }
    if (rest == "correction/set" && device.correction) {
        if (payload == "ON") return THaSetCorrection{true};
        if (payload == "OFF") return THaSetCorrection{false};
        return std::nullopt;
    }
    if (rest == "preamp/set" && device.preamp) {
        const auto value = ParseNumber(payload);
        if (!value) return std::nullopt;
        return TEqCommand::SetBands({}, *value);
    }
    constexpr std::string_view kBand = "band/";
    constexpr std::string_view kSet = "/set";
    if (rest.size() > kBand.size() + kSet.size() && rest.substr(0, kBand.size()) == kBand &&
        rest.substr(rest.size() - kSet.size()) == kSet) {
        const std::string_view hz = rest.substr(kBand.size(), rest.size() - kBand.size() - kSet.size());
        for (std::size_t band = 0; band < kBandCount; ++band) {
            if (hz != BandTopicName(band)) continue;
            const auto value = ParseNumber(payload);
            if (!value) return std::nullopt;
            const double level = std::clamp(std::round(*value / device.dbPerLevel.value_or(1.0)), -100.0, 100.0);
            return TEqCommand::SetBand(band, static_cast<std::int32_t>(level));
        }
    }
    return std::nullopt;
}

}  // namespace orv::mqtt
