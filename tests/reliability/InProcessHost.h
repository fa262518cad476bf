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
#include <map>
#include <future>
#include <sstream>
#include <stdexcept>
#include <string>

namespace orv::testing {

class TInProcessHost {
public:
    // `filter`: the host drives it in place of the simulated card. `files`: written into the
    // settings folder before the start, by name (its OrvatoneServer.ini replaces the default).
    explicit TInProcessHost(TSimCardConfig config, std::unique_ptr<IEqFilter> filter = nullptr,
                            const std::map<std::string, std::string>& files = {})
        : fRunTime(fAppData.Path()),
          fHost({.card = std::move(config),
                 .sleeper = TSimSleeper::TMode::Virtual,
                 .runTime = fRunTime,
                 .messages = fViewOutput,
                 .loop = {.wake = [this] { fLoop.Wake(); },
                          .quit = [this] { fLoop.Quit(); },
                          .pause = [](std::uint32_t) {}},
                 .backend = filter ? FilterBackend(std::move(filter), fAppData.Path() / "curve.ini")
                                   : *FindEqBackend(LinuxEqBackends(), "sim")}) {
        // Port 0: the system picks a free port.
        std::filesystem::create_directories(fAppData.Path() / "OrvatoneServer");
        std::ofstream(fAppData.Path() / "OrvatoneServer" / "OrvatoneServer.ini") << "[Setup]\nPort=0\n";
        for (const auto& [name, text] : files) std::ofstream(fAppData.Path() / "OrvatoneServer" / name) << text;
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
    THeadlessHost& Host() { return fHost; }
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
    // The PipeWire backend's row with `filter` in place of PipeWire's own.
    static TEqBackend FilterBackend(std::unique_ptr<IEqFilter> filter, const std::filesystem::path& curve) {
        std::shared_ptr<IEqFilter> shared = std::move(filter);
        TEqBackend row = *FindEqBackend(LinuxEqBackends(), "pipewire");
        row.make = [shared, curve](const TEqBackendContext& context) {
            return MakeFilterEqualizer(shared, context,
                                       {.dbPerLevel = 2,
                                        .curvePath = FromUtf8(curve.string()),
                                        .model = "PipeWire: Orvatone Equalizer"});
        };
        return row;
    }

    TTempFolder fAppData;
    TTestRunTime fRunTime;
    std::ostringstream fViewOutput;  // main thread only
    TTestMainLoop fLoop;
    THeadlessHost fHost;
    std::uint16_t fPort = 0;
};

}  // namespace orv::testing
