#include "programs/linux/HeadlessHost.h"

#include "platform/NetworkAddresses.h"

#include <ostream>
#include <utility>

namespace orv {

THeadlessHost::THeadlessHost(THeadlessHostOptions options)
    : fCard(std::move(options.card)),
      fSleeper(options.sleeper),
      fDoor(std::move(options.loop.wake)),
      fFilter(std::move(options.filter)),
      fView(std::move(options.loop.quit), options.messages),
      fServers(fDoor, fCard, [] { return PhoneAddresses(ListInterfaceAddresses()); }),
      fMain(TPlatformServices{.runTime = options.runTime,
                              .registry = fCard,
                              .windows = fCard,
                              .sleeper = fSleeper,
                              .pump = fPump,
                              .view = fView,
                              .door = fDoor,
                              .discoveryPause = std::move(options.loop.pause),
                              .servers = &fServers,
                              .equalizer = MakeEqualizer(options)}) {
    // Headless, the main thread has no slider handling of its own: a state query may run on
    // the io thread that read it (still one command at a time).
    fDoor.SetRunHereAllowed(true);
}

THeadlessHost::~THeadlessHost() { Stop(); }

IStandaloneEqualizer* THeadlessHost::MakeEqualizer(THeadlessHostOptions& options) {
    if (!fFilter) return nullptr;
    std::ostream& messages = options.messages;
    fEqualizer.emplace(*fFilter, options.runTime, fDoor.Feed(), std::move(options.filterSettings),
                       [&messages](const std::string& text) { messages << text << std::endl; });
    return &*fEqualizer;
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
    if (fFilter) fFilter->Stop();
}

}  // namespace orv
