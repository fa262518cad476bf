// The servers both programs run, wired: the io context and its thread, the line protocol's
// listener and the web remote on it, the app's preset store, the card watch, what the web
// remote tells about where it can be reached, and the DNS-SD announcement. A program
// creates one and hands it to its main window, which starts and stops them at the moments
// the start-up and shutdown sequences name.
#pragma once

#include "app/AutoPresets.h"
#include "app/Corrections.h"
#include "app/EqDoor.h"
#include "app/Presets.h"
#include "app/Servers.h"
#include "mqtt/HomeAssistantBridge.h"
#include "mqtt/MqttConnection.h"
#include "platform/Registry.h"
#include "platform/ServiceDiscovery.h"
#include "remote/obTcpServer.h"
#include "web/Pairing.h"
#include "web/WebServer.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orv {

class TProgramServers final : public IServers {
public:
    // `registry`: where the card's change notices come from; `networkAddresses`: the
    // addresses a phone can use to reach this machine, best first (nullptr: none known).
    TProgramServers(IEqDoor& door, IRegistry& registry,
                    std::function<std::vector<std::string>()> networkAddresses = nullptr);
    ~TProgramServers() override;  // Stop()
    TProgramServers(const TProgramServers&) = delete;
    TProgramServers& operator=(const TProgramServers&) = delete;

    void StartListener(std::uint16_t port) override;
    void LoadPresets(const UString& presetsPath) override;
    void StartWebRemote(const TWebRemoteSettings& settings) override;
    void StartCorrections(TCorrectionMode mode) override;
    // Without a client library (SetMqttClient not called) it raises, as IServers says.
    void StartMqtt(const TMqttSettings& settings) override;
    void Stop() override;
    TPresetStore* Presets() override { return fPresets.get(); }
    std::uint16_t WebRemotePort() const override;
    TAutoPresets* AutoPresets() override { return fAutoPresets.get(); }
    void SetLineLoopbackOnly(bool value) override { fLineLoopbackOnly = value; }
    std::optional<TPairingCode> NewPairingCode() override;
    // The paired devices once the presets are loaded (beside them), else null.
    web::TPairing* Pairing() { return fPairing.get(); }
    // The headphone corrections beside the presets (null before LoadPresets); they apply
    // from StartCorrections on.
    TCorrections* Corrections() override { return fCorrections.get(); }

    // Announces the line protocol and the web remote in the local network while they serve
    // (nothing when the listener does not); a missing DNS-SD service is one line on
    // `messages`. Stop withdraws it first.
    void Announce(std::ostream& messages);
    // Before the web remote starts: where the equalizer plays to, for /api/info.
    void SetPlaybackOutput(std::function<std::optional<TPlaybackOutput>()> output) {
        fPlaybackOutput = std::move(output);
    }
    // Before StartMqtt: how the program connects to a broker, and where the connection's
    // lines go (from its own thread).
    void SetMqttClient(mqtt::TMqttConnectionFactory factory, std::function<void(const std::string&)> log) {
        fMqttFactory = std::move(factory);
        fMqttLog = std::move(log);
    }
    // Null unless Home Assistant's bridge runs.
    mqtt::THaBridge* HomeAssistant() { return fHomeAssistant.get(); }
    // NAME.local while the DNS-SD service publishes this machine under it, else empty.
    std::string AnnouncedHostName() const;

    // Null before StartListener; kept, inactive, when it could not bind.
    TTCPServer* Listener() { return fListener.get(); }
    // Null unless the web remote serves.
    web::TWebServer* WebServer() { return fWebServer.get(); }

private:
    IEqDoor& fDoor;
    IRegistry& fRegistry;
    // Both servers' sockets and timers live on it; it outlives them.
    boost::asio::io_context fIo;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> fWork;
    // One is plenty: the io thread only moves bytes (commands run under the door's rule),
    // and a second one mostly adds wake-ups between the two.
    std::vector<std::thread> fThreads;
    std::unique_ptr<TTCPServer> fListener;
    std::unique_ptr<TPresetStore> fPresets;
    std::unique_ptr<TAutoPresets> fAutoPresets;  // outlives the web server, which edits it
    std::unique_ptr<web::TPairing> fPairing;  // outlives the web server, which asks it
    bool fLineLoopbackOnly = false;
    std::unique_ptr<TCorrections> fCorrections;  // likewise
    std::unique_ptr<web::TWebServer> fWebServer;
    // The system's change notices on the card's value, where it gives them, for the web
    // remote's live clients (else the web remote reads the value now and then).
    std::unique_ptr<IRegistryWatch> fCardWatch;
    std::function<std::vector<std::string>()> fNetworkAddresses;
    std::unique_ptr<IServiceAnnouncement> fAnnouncement;
    // fAnnouncement: the web remote asks for its name on the io thread.
    mutable std::mutex fAnnouncementMutex;
    std::function<std::optional<TPlaybackOutput>()> fPlaybackOutput;
    mqtt::TMqttConnectionFactory fMqttFactory;
    std::function<void(const std::string&)> fMqttLog;
    std::unique_ptr<mqtt::THaBridge> fHomeAssistant;  // after the presets and rules it reads
};

}  // namespace orv
