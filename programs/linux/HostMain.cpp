// The Linux host: the program on its embedded simulated card, headless. No arguments;
// ORVATONE_SIM configures the card, APPDATA places the settings folder.
#include "app/EqDoor.h"
#include "app/unMain.h"
#include "ui/headless/HeadlessView.h"
#include "platform/posix/HostLoop.h"
#include "platform/posix/PosixRunTime.h"
#include "platform/sim/SimCard.h"
#include "remote/obTcpServer.h"
#include "web/WebServer.h"

#include <csignal>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <stdexcept>

namespace {

int RunHost() {
    using namespace orv;

    // First, before any thread exists: stop signals go to the loop, not to the default
    // handler; a write to a client that has gone must not kill the process.
    THostLoop loop;
    std::signal(SIGPIPE, SIG_IGN);
    // One descriptor per client: take every descriptor the system allows us.
    RaiseDescriptorLimit();

    TSimCardConfig config;
    if (const char* text = std::getenv("ORVATONE_SIM")) {
        try {
            config = ParseSimCardConfig(text);
        } catch (const std::exception& e) {
            std::cerr << "ORVATONE_SIM: " << e.what() << std::endl;
            return 2;
        }
    }

    TSimCard card(config);
    TSimSleeper sleeper(TSimSleeper::Mode::Real);
    TSimMessagePump pump;  // the main thread's own message queue
    TPosixRunTime runTime;
    // Declared before the window: its shutdown fails the hand-offs still queued here.
    TEqDoor door([&loop] { loop.Wake(); });
    // Headless: the main thread has no slider handling of its own, so a state query may run
    // on the io thread that read it (still one command at a time).
    door.SetRunHereAllowed(true);
    THeadlessView view([&loop] { loop.Quit(); });
    TfrmMain frmMain(TPlatformServices{
        .runTime = runTime,
        .registry = card,
        .windows = card,
        .sleeper = sleeper,
        .pump = pump,
        .view = view,
        .door = door,
        .discoveryPause = [&loop](std::uint32_t ms) { loop.Pause(std::chrono::milliseconds(ms)); }});

    // Start-up; a raised failure (a port in use) is shown like the standard error box and
    // the host runs on.
    frmMain.RunHandler([&frmMain] { frmMain.FormCreate(); });
    if (frmMain.Server) {
        const auto ports = frmMain.Server->BoundPorts();
        if (!ports.empty()) std::cerr << "Listening on port " << ports.front() << std::endl;
    }
    if (frmMain.WebServer) {
        const auto ports = frmMain.WebServer->BoundPorts();
        if (!ports.empty()) {
            std::cerr << "Web remote on port " << ports.front() << ": http://localhost:" << ports.front()
                      << "/" << std::endl;
        }
    }

    loop.Run(
        [&] {
            door.RunPending();
            pump.ProcessMessages();
        },
        // SIGINT and SIGTERM act as "Quit".
        [&frmMain] { frmMain.RunHandler([&frmMain] { frmMain.Quit1Click(); }); });

    // The listener goes first: no waiting hand-off is left hanging, every client is closed.
    frmMain.StopServer();
    return 0;
}

}  // namespace

int main() {
    try {
        return RunHost();
    } catch (const std::exception& e) {
        std::cerr << "OrvatoneServer: " << e.what() << std::endl;
        return 1;
    }
}
