// The servers both programs run, wired: the io context and its thread, the line protocol's
// listener and the web remote on it, the app's preset store and the card watch. A program
// creates one and hands it to its main window, which starts and stops them at the moments
// the start-up and shutdown sequences name.
#pragma once

#include "app/EqDoor.h"
#include "app/Presets.h"
#include "app/Servers.h"
#include "platform/Registry.h"
#include "remote/obTcpServer.h"
#include "web/WebServer.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace orv {

class TProgramServers final : public IServers {
public:
    // `registry`: where the card's change notices come from.
    TProgramServers(IEqDoor& door, IRegistry& registry);
    ~TProgramServers() override;  // Stop()
    TProgramServers(const TProgramServers&) = delete;
    TProgramServers& operator=(const TProgramServers&) = delete;

    void StartListener(std::uint16_t port) override;
    void StartWebRemote(const TWebRemoteSettings& settings) override;
    void Stop() override;
    TPresetStore* Presets() override { return fWebServer ? fPresets.get() : nullptr; }
    std::uint16_t WebRemotePort() const override;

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
    std::unique_ptr<web::TWebServer> fWebServer;
    // The system's change notices on the card's value, where it gives them, for the web
    // remote's live clients (else the web remote reads the value now and then).
    std::unique_ptr<IRegistryWatch> fCardWatch;
};

}  // namespace orv
