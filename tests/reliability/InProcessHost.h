// The Linux host's own wiring (THeadlessHost) run inside the test process, on a thread of its
// own that plays the main thread, with a virtual sleeper so that drives cost no real time.
// Clients talk to it over loopback.
#pragma once

#include "programs/linux/HeadlessHost.h"
#include "remote/obTcpServer.h"
#include "tests/support/TestMainLoop.h"
#include "tests/support/TestRunTime.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <stdexcept>

namespace orv::testing {

class TInProcessHost {
public:
    explicit TInProcessHost(TSimCardConfig config)
        : fRunTime(fAppData.Path()),
          fHost({.card = std::move(config),
                 .sleeper = TSimSleeper::TMode::Virtual,
                 .runTime = fRunTime,
                 .messages = fViewOutput,
                 .loop = {.wake = [this] { fLoop.Wake(); },
                          .quit = [this] { fLoop.Quit(); },
                          .pause = [](std::uint32_t) {}}}) {
        // Port 0: the system picks a free port.
        std::filesystem::create_directories(fAppData.Path() / "OrvatoneServer");
        std::ofstream(fAppData.Path() / "OrvatoneServer" / "OrvatoneServer.ini") << "[Setup]\nPort=0\n";
        std::promise<bool> started;
        fLoop.Start([this] { fHost.RunPending(); }, [this, &started] { started.set_value(fHost.Start()); },
                    [this] { fHost.Stop(); });
        if (!started.get_future().get()) {
            Stop();
            throw std::runtime_error("host did not start: " + fViewOutput.str());
        }
        fPort = fHost.Servers().Listener()->BoundPorts().front();
    }

    ~TInProcessHost() { Stop(); }

    std::uint16_t Port() const { return fPort; }
    TSimCard& Card() { return fHost.Card(); }
    TSimSleeper& Sleeper() { return fHost.Sleeper(); }
    TfrmMain& Main() { return fHost.Main(); }
    TProgramServers& Servers() { return fHost.Servers(); }

    // Runs `task` on the main thread between commands and waits for it.
    void RunOnMain(std::function<void()> task) {
        std::promise<void> done;
        const bool queued = fHost.Door().Execute([task = std::move(task)](IEqualizer&) { task(); },
                                                 [&done](bool) { done.set_value(); }, IEqDoor::TPlace::MainThread);
        if (!queued) throw std::runtime_error("main thread has stopped");
        done.get_future().wait();
    }

    // "Quit": the loop ends, then the listeners stop as the host's shutdown does.
    void Stop() { fLoop.Stop(); }

private:
    TTempFolder fAppData;
    TTestRunTime fRunTime;
    std::ostringstream fViewOutput;  // main thread only
    TTestMainLoop fLoop;
    THeadlessHost fHost;
    std::uint16_t fPort = 0;
};

}  // namespace orv::testing
