// The servers the main window starts after a successful discovery and stops at shutdown.
// The program creates them (with the io context and threads they serve on, the preset
// store, the rules and the card watch) and hands them to the main window through this interface, so
// that the app knows the moments and nothing of the servers themselves.
#pragma once

#include "app/MqttSettings.h"
#include "app/Correction.h"
#include "platform/PlatformTypes.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace orv {

class TAutoPresets;
class TCorrections;
class TPresetStore;

struct TWebRemoteSettings {
    std::uint16_t port = 0;
    std::string model;    // the card's model name, as the API reports it (UTF-8)
    UString cardKeyPath;  // the card's registry key, whose change notices the live clients hear
    std::string webHosts; // [Setup] WebHosts= as written: more names the web remote answers to
    // Decibels per level where the equalizer knows it (the PipeWire filter); empty on the
    // card, whose vendor panel does not tell.
    std::optional<double> dbPerLevel;
    bool preamp = false;  // the equalizer has a preamp
    // How it applies a headphone correction (the /api/info's mode).
    TCorrectionMode correction = TCorrectionMode::None;
    bool cheapChanges = false;  // TEqCapabilities::cheapChanges
    bool webAnyone = false;  // [Setup] WebAccess=anyone: no pairing needed
};

// A fresh one-time pairing code, as the PC shows it (the tray, the Linux host's stderr).
struct TPairingCode {
    std::string code;  // six digits to type on the device
    std::string url;   // the page's address with the link code: opening it pairs at once; "" none known
    int minutes = 0;   // how long both serve
};

class IServers {
public:
    virtual ~IServers() = default;
    // The line protocol's listener on `port`, the last step of a successful start-up.
    // Raises NetworkError (a port in use), leaving the listener inactive.
    virtual void StartListener(std::uint16_t port) = 0;
    // The presets from `presetsPath` and the automatic presets' rules beside it: the
    // program's own, loaded at start-up whether the web remote serves or not (the tray,
    // the hotkeys and the rules use them too).
    virtual void LoadPresets(const UString& presetsPath) = 0;
    // The web remote, after the listener and the presets. Raises NetworkError, and then
    // serves nothing.
    virtual void StartWebRemote(const TWebRemoteSettings& settings) = 0;
    // After the presets: the kept headphone corrections apply, the one of the output in use
    // at once, whether the web remote serves or not. `mode`: how the equalizer applies them.
    virtual void StartCorrections(TCorrectionMode mode) { (void)mode; }
    // The headphone corrections once loaded (the tray and the hotkeys switch them), else null.
    virtual TCorrections* Corrections() { return nullptr; }
    // Home Assistant over MQTT, after the presets (only called when [MQTT] Enabled=1). Its
    // connection runs on a thread of its own and never holds up start-up. Raises
    // std::runtime_error (a line for the user) when it cannot be set up; then nothing runs.
    // Servers without an MQTT client say so the same way.
    virtual void StartMqtt(const TMqttSettings& settings) {
        (void)settings;
        throw std::runtime_error("MQTT: this program has no MQTT client; [MQTT] Enabled=1 is ignored");
    }
    // Shutdown, after the door has closed: the card watch ends, both servers stop
    // accepting, every connection is closed and their handlers are waited for. Never waits
    // for the main thread. More than once is harmless.
    virtual void Stop() = 0;

    // The presets once loaded, else null (the tray lists them).
    virtual TPresetStore* Presets() = 0;
    // The web remote's port while it serves, else 0.
    virtual std::uint16_t WebRemotePort() const = 0;
    // The automatic presets once loaded (their rules name the presets), else null.
    virtual TAutoPresets* AutoPresets() = 0;
    // Before StartListener: the line protocol listens on the loopback address alone.
    virtual void SetLineLoopbackOnly(bool) {}
    // A fresh pairing code while the web remote serves; nullopt otherwise.
    virtual std::optional<TPairingCode> NewPairingCode() { return std::nullopt; }
};

}  // namespace orv
