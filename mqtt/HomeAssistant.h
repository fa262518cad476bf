// The equalizer as a Home Assistant device over MQTT discovery: the topics, the retained
// discovery configs (a select of presets, a number per band and for the preamp, a reset
// button, the automatic presets' switch, sensors for the rules' reason and the output), the
// states, and what a message on a command topic asks for. Pure: no connection, no thread.
#pragma once

#include "app/EqCommand.h"
#include "app/Presets.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orv::mqtt {

// What the device is and what it has; fixed while the program runs.
struct THaDevice {
    std::string nodeId;           // topic-safe: [a-z0-9_-] (NodeId)
    std::string name;             // the PC's name, as Home Assistant shows the device
    std::string model;            // the equalizer's model
    std::string version;          // the program's
    std::string discoveryPrefix;  // "homeassistant"
    std::optional<double> dbPerLevel;  // the bands' numbers in dB; none: in levels
    bool preamp = false;               // a number for the preamp
    bool automaticPresets = false;     // the switch and the reason sensor
    bool output = false;               // the output sensor
    bool correction = false;           // the headphone correction's switch
    std::string configurationUrl;      // the web remote, where it serves; empty: none
};

// The PC's name as a topic level and id: ASCII letters and digits lowered, anything else '_'.
std::string NodeId(std::string_view hostName);

// The device's own topics, under orvatone/<node id>.
std::string BaseTopic(const THaDevice& device);
std::string AvailabilityTopic(const THaDevice& device);  // "online" / "offline", retained
std::string HomeAssistantStatusTopic(const THaDevice& device);  // <prefix>/status: Home Assistant's birth
std::vector<std::string> CommandTopics(const THaDevice& device);  // to subscribe to

struct THaMessage {
    std::string topic;
    std::string payload;
};

// Every entity's retained config, with the presets' names as the select's options.
std::vector<THaMessage> DiscoveryMessages(const THaDevice& device, const std::vector<std::string>& presets);

// What the entities show; a state Home Assistant has no value for is "None" (unknown).
struct THaState {
    std::optional<TEqReading> reading;  // none until the first readout
    std::string preset;                 // the preset whose curve is on, "" none
    bool automaticPresets = false;
    std::string why;     // why the rules did what they did last
    std::string output;  // the output in use
    bool correctionOn = false;
};
std::vector<THaMessage> StateMessages(const THaDevice& device, const THaState& state);

// The preset whose levels (and preamp, where the equalizer has one) are the reading's: the
// first in the list's order; "" none.
std::string ActivePreset(const std::vector<TPreset>& presets, const TEqReading& reading, bool preamp);

// What a message on one of the device's topics asks for.
struct THaSetAutomatic {
    bool on;
};
struct THaSetCorrection {
    bool on;
};
struct THaAnnounce {};  // Home Assistant came online: discovery and states again
using THaInput = std::variant<TEqCommand, THaSetAutomatic, THaSetCorrection, THaAnnounce>;
// nullopt: not a topic of ours, or a payload that asks for nothing (not a number, a state
// other than ON/OFF, an empty preset name).
std::optional<THaInput> ParseInput(const THaDevice& device, std::string_view topic, std::string_view payload);

}  // namespace orv::mqtt
