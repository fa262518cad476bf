#include "programs/servers/ProgramServers.h"

#include <filesystem>

namespace orv {

namespace {

constexpr unsigned kIoThreads = 1;

}  // namespace

TProgramServers::TProgramServers(IEqDoor& door, IRegistry& registry) : fDoor(door), fRegistry(registry) {}

TProgramServers::~TProgramServers() { Stop(); }

void TProgramServers::StartListener(std::uint16_t port) {
    if (fThreads.empty()) {
        fWork.emplace(boost::asio::make_work_guard(fIo));
        for (unsigned i = 0; i < kIoThreads; ++i) {
            fThreads.emplace_back([this] {
                for (;;) {
                    try {
                        fIo.run();
                        return;
                    } catch (...) {
                        // A handler's failure ends only its own connection; keep serving.
                    }
                }
            });
        }
    }
    fListener = std::make_unique<TTCPServer>(fDoor, fIo);
    fListener->SetPort(port);
    fListener->SetActive(true);
}

void TProgramServers::StartWebRemote(const TWebRemoteSettings& settings) {
    if (!fListener || !fListener->Active()) return;
    fPresets = std::make_unique<TPresetStore>(std::filesystem::path(settings.presetsPath));
    fWebServer = std::make_unique<web::TWebServer>(fDoor, *fPresets, settings.model);
    try {
        fWebServer->Start(fIo, settings.port);
    } catch (...) {
        fWebServer.reset();
        throw;
    }
    web::TWebServer* server = fWebServer.get();  // outlives the watch: Stop ends the watch first
    fCardWatch = fRegistry.WatchKey(settings.cardKeyPath, [server] { server->CardChanged(); });
}

void TProgramServers::Stop() {
    fCardWatch.reset();  // its calls end here
    // The web remote and the listener close their connections on the io threads, which
    // then run dry: a connection whose command waits for the main thread has no socket
    // operation pending, and the door has failed that hand-off already.
    if (fWebServer) fWebServer->Stop();
    if (fListener) fListener->SetActive(false);
    fWork.reset();
    for (auto& thread : fThreads) thread.join();
    fThreads.clear();
    // Ready for another start (tests restart a listener on the same wiring).
    fIo.restart();
}

std::uint16_t TProgramServers::WebRemotePort() const {
    if (!fWebServer) return 0;
    const auto ports = fWebServer->BoundPorts();
    return ports.empty() ? 0 : ports.front();
}

}  // namespace orv
