#include "programs/linux/HeadlessHost.h"

#include "mqtt/mosquitto/MosquittoConnection.h"
#include "platform/NetworkAddresses.h"

#include <memory>
#include <mutex>
#include <ostream>
#include <utility>

namespace orv {

THeadlessHost::THeadlessHost(THeadlessHostOptions options)
    : fCard(std::move(options.card)),
      fSleeper(options.sleeper),
      fDoor(std::move(options.loop.wake)),
      fEqualizer(MakeEqualizer(options)),
      fView(std::move(options.loop.quit), options.messages),
      fServers(fDoor, fCard, [] { return PhoneAddresses(ListInterfaceAddresses()); }),
      fMain(TPlatformServices{.runTime = options.runTime,
                              .equalizer = *fEqualizer.equalizer,
                              .view = fView,
                              .door = fDoor,
                              .servers = &fServers}) {
    // Headless, the main thread has no slider handling of its own: a state query may run on
    // the io thread that read it (still one command at a time).
    fDoor.SetRunHereAllowed(true);
    // The MQTT connection's lines come from its own thread: one at a time onto the messages.
    auto lock = std::make_shared<std::mutex>();
    std::ostream* messages = &options.messages;
    fServers.SetMqttClient(&mqtt::MakeMosquittoConnection, [lock, messages](const std::string& line) {
        std::lock_guard guard(*lock);
        *messages << line << std::endl;
    });
}

THeadlessHost::~THeadlessHost() { Stop(); }

TMadeEqualizer THeadlessHost::MakeEqualizer(THeadlessHostOptions& options) {
    std::ostream& messages = options.messages;
    const UString settingsPath = SettingsFilePath(options.runTime);
    return options.backend.make({.registry = fCard,
                                 .windows = fCard,
                                 .sleeper = fSleeper,
                                 .pump = fPump,
                                 .door = fDoor,
                                 .runTime = options.runTime,
                                 .settingsPath = settingsPath,
                                 .settingsFolder = settingsPath.substr(0, settingsPath.find_last_of(options.runTime.PathDelimiter())),
                                 .discoveryPause = options.loop.pause,
                                 .message = [&messages](const std::string& text) { messages << text << std::endl; }});
}

bool THeadlessHost::Start() {
    const bool started = fMain.RunHandler([this] { fMain.FormCreate(); });
    return started && fServers.Listener() && !fServers.Listener()->BoundPorts().empty();
}

void THeadlessHost::RunPending() {
    fDoor.RunPending();
    fPump.ProcessMessages();
}

void THeadlessHost::Quit() {
    fMain.RunHandler([this] { fMain.Quit1Click(); });
}

void THeadlessHost::Stop() {
    if (fStopped) return;
    fStopped = true;
    fMain.StopServer();
    // No outside change reaches the door or the feed after this.
    if (fEqualizer.stop) fEqualizer.stop();
}

}  // namespace orv
