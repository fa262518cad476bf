// Home Assistant's side of the program: a command source like the line protocol and the
// web remote. What arrives on the device's command topics goes through the door as a
// command (or to the rules, for their switch); the door's level feed, the preset store and
// the rules are published as retained states, whoever changed them. The connection runs on
// its own thread; the io context only carries the check for edits to the presets and rules
// (every kPollInterval) that have no notice of their own.
#pragma once

#include "app/AutoPresets.h"
#include "app/Corrections.h"
#include "app/EqDoor.h"
#include "app/Presets.h"
#include "mqtt/HomeAssistant.h"
#include "mqtt/MqttConnection.h"
#include "platform/Playback.h"

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace orv::mqtt {

inline constexpr auto kPollInterval = std::chrono::milliseconds(250);

struct THaSources {
    IEqDoor& door;
    TPresetStore& presets;
    TAutoPresets* rules = nullptr;  // null: no switch, no reason sensor
    TCorrections* corrections = nullptr;  // null: no correction switch
    // Where the equalizer plays to; nullptr: no output sensor.
    std::function<std::optional<TPlaybackOutput>()> output;
};

class THaBridge {
public:
    THaBridge(THaSources sources, THaDevice device, boost::asio::io_context& io);
    ~THaBridge();  // Stop()
    THaBridge(const THaBridge&) = delete;
    THaBridge& operator=(const THaBridge&) = delete;

    // Connects through `factory` with `options` (the last will is the bridge's) and starts
    // following the sources. Raises std::runtime_error (a line for the user) when the
    // connection cannot be set up; then nothing runs.
    void Start(TMqttConnectOptions options, const TMqttConnectionFactory& factory,
               std::function<void(const std::string&)> log);
    // "offline", the goodbye, the connection's thread ended; nothing more is published. After
    // the door closed, before the io context stops. More than once is harmless.
    void Stop();

    const THaDevice& Device() const { return fDevice; }

    struct TCore;

private:
    const THaDevice fDevice;
    THaSources fSources;
    boost::asio::io_context& fIo;
    std::shared_ptr<TCore> fCore;
};

}  // namespace orv::mqtt
