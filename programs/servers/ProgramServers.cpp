#include "programs/servers/ProgramServers.h"

#include "app/EqCommand.h"
#include "web/HostCheck.h"
#include "web/Info.h"
#include "web/PairingGate.h"

#include "OrvatoneVersion.h"

#include <boost/asio/ip/host_name.hpp>

#include <filesystem>
#include <stdexcept>
#include <utility>

namespace orv {

namespace {

constexpr unsigned kIoThreads = 1;
// Both servers take the default of one thread (TNetworkLimits::ioThreads, TWebLimits::ioThreads):
// their connections then run without strands. A second thread must be told to them.
static_assert(kIoThreads == 1, "tell the line and web servers how many threads run the io context");

}  // namespace

TProgramServers::TProgramServers(IEqDoor& door, IRegistry& registry,
                                 std::function<std::vector<std::string>()> networkAddresses)
    : fDoor(door),
      fRegistry(registry),
      // Told how many threads run it: with one, a completion made on that thread goes on its
      // own queue, with no lock and no wake-up (other threads' posts still lock).
      fIo(static_cast<int>(kIoThreads)),
      fNetworkAddresses(std::move(networkAddresses)) {}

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
    fListener->SetLoopbackOnly(fLineLoopbackOnly);
    fListener->SetActive(true);
}

void TProgramServers::LoadPresets(const UString& presetsPath) {
    const std::filesystem::path path(presetsPath);
    fPresets = std::make_unique<TPresetStore>(path);
    fCorrections = std::make_unique<TCorrections>(path.parent_path() / kCorrectionsFileName, fDoor);
    // The rules file beside the presets file; a rule's preset goes through the door like
    // any other command.
    fAutoPresets = std::make_unique<TAutoPresets>(
        path.parent_path() / kRulesFileName, *fPresets,
        [this](const std::string& preset, std::function<void(bool)> done) {
            RunCommand(fDoor, fPresets.get(), TEqCommand::ApplyPreset(preset),
                       [done = std::move(done)](TCommandAnswer&& answer) { done(answer.Done()); });
        });
    // Whoever renames or removes a preset (the web remote, the tray), the rules follow.
    TAutoPresets* rules = fAutoPresets.get();
    fPresets->onRenamed = [rules](const std::string& from, const std::string& to) { return rules->PresetRenamed(from, to); };
    fPresets->onRemoved = [rules](const std::string& name) { return rules->PresetDeleted(name); };
    fPairing = std::make_unique<web::TPairing>(web::TPairing::TOptions{.devicesFile = path.parent_path() / web::kDevicesFileName});
}

void TProgramServers::StartWebRemote(const TWebRemoteSettings& settings) {
    if (!fListener || !fListener->Active() || !fPresets) return;
    fWebServer = std::make_unique<web::TWebServer>(fDoor, *fPresets, settings.model);
    fWebServer->SetAutoPresets(fAutoPresets.get());
    fWebServer->SetPairing(fPairing.get(), settings.webAnyone ? web::TWebAccess::Anyone : web::TWebAccess::Paired);
    fWebServer->SetCorrections(fCorrections.get());
    const auto linePorts = fListener->BoundPorts();
    fWebServer->SetSite({.webHosts = web::ParseWebHosts(settings.webHosts),
                         .linePort = linePorts.empty() ? fListener->Port() : linePorts.front(),
                         .addresses = fNetworkAddresses,
                         .dbPerLevel = settings.dbPerLevel,
                         .preamp = settings.preamp,
                         .cheapChanges = settings.cheapChanges,
                         .correction = CorrectionModeName(settings.correction),
                         .output = fPlaybackOutput,
                         .announcedName = [this] { return AnnouncedHostName(); }});
    try {
        fWebServer->Start(fIo, settings.port);
    } catch (...) {
        fWebServer.reset();
        throw;
    }
    web::TWebServer* server = fWebServer.get();  // outlives the watch: Stop ends the watch first
    fCardWatch = fRegistry.WatchKey(settings.cardKeyPath, [server] { server->CardChanged(); });
}

void TProgramServers::StartCorrections(TCorrectionMode mode) {
    if (!fCorrections) return;
    // Where the equalizer tells where it plays (PipeWire), each output has its correction.
    fCorrections->Start(mode, fPlaybackOutput != nullptr);
}

void TProgramServers::StartMqtt(const TMqttSettings& settings) {
    if (!settings.enabled || !fPresets || fHomeAssistant) return;
    if (!fMqttFactory) throw std::runtime_error("MQTT: this program has no MQTT client; [MQTT] Enabled=1 is ignored");
    boost::system::error_code ec;
    const std::string hostName = boost::asio::ip::host_name(ec);
    mqtt::THaDevice device{.nodeId = mqtt::NodeId(ec ? std::string() : hostName),
                           .name = ec || hostName.empty() ? std::string("PC") : hostName.substr(0, hostName.find('.')),
                           .model = settings.model,
                           .version = kVersion,
                           .discoveryPrefix = settings.discoveryPrefix,
                           .dbPerLevel = settings.dbPerLevel,
                           .preamp = settings.preamp,
                           .automaticPresets = fAutoPresets != nullptr,
                           .output = fPlaybackOutput != nullptr,
                           .correction = fCorrections && fCorrections->View().mode != TCorrectionMode::None};
    if (const std::uint16_t webPort = WebRemotePort(); webPort != 0 && fNetworkAddresses) {
        for (const std::string& address : fNetworkAddresses()) {
            if (address.find(':') != std::string::npos) continue;  // an IPv4 address reads best on a dashboard
            device.configurationUrl = "http://" + address + ":" + std::to_string(webPort) + "/";
            break;
        }
    }
    mqtt::TMqttConnectOptions options{.host = settings.host,
                                      .port = settings.port,
                                      .user = settings.user,
                                      .passwordFile = settings.passwordFile,
                                      .tls = settings.tls,
                                      .caFile = settings.caFile,
                                      .clientId = settings.clientId.empty() ? "orvatone-" + device.nodeId : settings.clientId,
                                      .keepAlive = settings.keepAlive};
    // The card's change notices reach the feed even without the web remote, whose watch
    // otherwise carries them.
    if (!fCardWatch && !settings.cardKeyPath.empty()) {
        IEqDoor* door = &fDoor;
        fCardWatch = fRegistry.WatchKey(settings.cardKeyPath, [door] { door->Feed().CardChanged(); });
    }
    auto bridge = std::make_unique<mqtt::THaBridge>(
        mqtt::THaSources{.door = fDoor, .presets = *fPresets, .rules = fAutoPresets.get(),
                          .corrections = fCorrections.get(), .output = fPlaybackOutput},
        std::move(device), fIo);
    bridge->Start(std::move(options), fMqttFactory, fMqttLog);  // raises: nothing runs
    fHomeAssistant = std::move(bridge);
}

void TProgramServers::Announce(std::ostream& messages) {
    if (!fListener || fListener->BoundPorts().empty()) return;
    std::string hostName;
    if (fWebServer) {
        hostName = fWebServer->Info().hostName;
    } else {
        boost::system::error_code ec;
        hostName = boost::asio::ip::host_name(ec);
        if (ec) hostName.clear();
    }
    auto announcement =
        AnnounceServices(OrvatoneServices(hostName, WebRemotePort(), fListener->BoundPorts().front()), messages);
    std::lock_guard lock(fAnnouncementMutex);
    fAnnouncement = std::move(announcement);
}

std::string TProgramServers::AnnouncedHostName() const {
    std::lock_guard lock(fAnnouncementMutex);
    return fAnnouncement ? fAnnouncement->HostName() : std::string();
}

void TProgramServers::Stop() {
    // Withdrawn while the servers still answer: nobody is sent to a closed port.
    {
        std::lock_guard lock(fAnnouncementMutex);
        fAnnouncement.reset();
    }
    fCardWatch.reset();  // its calls end here
    // Its goodbye ("offline") while the door is closed already: no command starts from it.
    if (fHomeAssistant) fHomeAssistant->Stop();
    fHomeAssistant.reset();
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

std::optional<TPairingCode> TProgramServers::NewPairingCode() {
    if (!fWebServer || !fPairing) return std::nullopt;
    const auto codes = fPairing->NewCodes();
    const auto urls = web::PageUrls(fWebServer->Info());
    return TPairingCode{codes.code, urls.empty() ? std::string() : urls.front() + "#pair=" + codes.link,
                        static_cast<int>(codes.lifetime.count() / 60)};
}

std::uint16_t TProgramServers::WebRemotePort() const {
    if (!fWebServer) return 0;
    const auto ports = fWebServer->BoundPorts();
    return ports.empty() ? 0 : ports.front();
}

}  // namespace orv
