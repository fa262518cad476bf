// The Linux host's wiring in one place: the simulated card, the door, the headless view, the
// servers and the main window, and how start-up, the main thread's work, quitting and shutdown go. The
// Linux program runs it on its signal-aware loop; the in-process tests on a thread of theirs.
#pragma once

#include "app/EqDoor.h"
#include "app/EqualizerBackends.h"
#include "app/unMain.h"
#include "platform/RunTime.h"
#include "platform/sim/SimCard.h"
#include "platform/sim/SimSleeper.h"
#include "programs/linux/LinuxBackends.h"
#include "programs/servers/ProgramServers.h"
#include "ui/headless/HeadlessView.h"

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>

namespace orv {

// What the host needs from the loop that plays its main thread.
struct THeadlessHostLoop {
    std::function<void()> wake;  // work waits: call RunPending on the main thread
    std::function<void()> quit;  // the program is to end: leave the loop, then call Stop
    // The pause between discovery attempts; nullptr: the sleeper's.
    std::function<void(std::uint32_t ms)> pause;
};

struct THeadlessHostOptions {
    TSimCardConfig card;
    TSimSleeper::TMode sleeper = TSimSleeper::TMode::Real;
    IRunTime& runTime;
    std::ostream& messages;  // what the view shows: dialogs, error boxes
    THeadlessHostLoop loop;
    // The equalizer's backend: a row of the host's table (LinuxEqBackends), or a test's own.
    TEqBackend backend = *FindEqBackend(LinuxEqBackends(), kDefaultLinuxBackend);
};

class THeadlessHost {
public:
    explicit THeadlessHost(THeadlessHostOptions options);
    ~THeadlessHost();  // Stop()
    THeadlessHost(const THeadlessHost&) = delete;
    THeadlessHost& operator=(const THeadlessHost&) = delete;

    // Start-up, on the main thread: discovery with its retries, then the listeners. A raised
    // failure (a port in use) is shown like the standard error box. true when serving.
    bool Start();
    // The main thread's work after a wake: the commands handed to it, then the card's messages.
    void RunPending();
    // "Quit", as a stop signal gives it.
    void Quit();
    // Waiting hand-offs fail, the listeners stop and every client is closed. Main thread;
    // once is enough, more is harmless.
    void Stop();

    TfrmMain& Main() { return fMain; }
    TSimCard& Card() { return fCard; }
    TSimSleeper& Sleeper() { return fSleeper; }
    TEqDoor& Door() { return fDoor; }
    TProgramServers& Servers() { return fServers; }

private:
    TMadeEqualizer MakeEqualizer(THeadlessHostOptions& options);

    TSimCard fCard;
    TSimSleeper fSleeper;
    TSimMessagePump fPump;  // the main thread's own message queue
    // Before the window: the window's shutdown fails the hand-offs still queued here.
    TEqDoor fDoor;
    // Before the window, which the door hands it to; stopped after the servers.
    TMadeEqualizer fEqualizer;
    THeadlessView fView;
    // Before the window, which stops them at shutdown.
    TProgramServers fServers;
    TfrmMain fMain;
    bool fStopped = false;
};

}  // namespace orv
