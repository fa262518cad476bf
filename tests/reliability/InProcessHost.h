// The Linux host's wiring (main window, simulated card, main-thread queue, listener) run
// inside the test process on a thread of its own that plays the main thread, with a
// virtual sleeper so that drives cost no real time. Clients talk to it over loopback.
#pragma once

#include "app/EqDoor.h"
#include "app/unMain.h"
#include "platform/IniText.h"
#include "ui/headless/HeadlessView.h"
#include "platform/sim/SimCard.h"
#include "remote/obTcpServer.h"

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

namespace orv::testing {

// Settings under a folder of the test's own; the executable is "OrvatoneServer".
class TTestRunTime : public IRunTime {
public:
    explicit TTestRunTime(std::filesystem::path appData) : fAppData(std::move(appData)) {}
    UString GetEnv(const UString&) override { return {}; }
    UString AppDataFolder() override { return FromUtf8(fAppData.string()); }
    bool CreateFolder(const UString& path) override {
        std::error_code ec;
        return std::filesystem::create_directory(ToUtf8(path), ec);
    }
    UString ExecutablePath() override { return u"/opt/orvatone/OrvatoneServer"; }
    char16_t PathDelimiter() override { return u'/'; }
    std::unique_ptr<IIniFile> OpenIniFile(const UString& path) override {
        return std::make_unique<TIniTextFile>(path);
    }

private:
    std::filesystem::path fAppData;
};

// A fresh folder under the system's temporary folder, removed with the object.
class TTempFolder {
public:
    TTempFolder() {
        static std::atomic<int> serial{0};
        fPath = std::filesystem::temp_directory_path() /
                ("orvatone-rel-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
        std::filesystem::remove_all(fPath);
        std::filesystem::create_directories(fPath);
    }
    ~TTempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(fPath, ec);
    }
    const std::filesystem::path& Path() const { return fPath; }

private:
    std::filesystem::path fPath;
};

class TInProcessHost {
public:
    explicit TInProcessHost(TSimCardConfig config)
        : fCard(std::move(config)),
          fRunTime(fAppData.Path()),
          fQueue([this] { Wake(); }),
          fView([this] { Quit(); }, fViewOutput),
          fMain(TPlatformServices{fRunTime, fCard, fCard, fSleeper, fPump, fView, fQueue,
                                  [](std::uint32_t) {}}) {
        // Port 0: the system picks a free port.
        std::filesystem::create_directories(fAppData.Path() / "OrvatoneServer");
        std::ofstream(fAppData.Path() / "OrvatoneServer" / "OrvatoneServer.ini") << "[Setup]\nPort=0\n";
        // As the Linux host: state queries may run on the io thread that read them.
        fQueue.SetRunHereAllowed(true);
        std::promise<void> started;
        fThread = std::thread([this, &started] { MainThread(started); });
        started.get_future().wait();
        if (!fMain.Server || fMain.Server->BoundPorts().empty()) {
            throw std::runtime_error("host did not start: " + fViewOutput.str());
        }
        fPort = fMain.Server->BoundPorts().front();
    }

    ~TInProcessHost() { Stop(); }

    std::uint16_t Port() const { return fPort; }
    TSimCard& Card() { return fCard; }
    TSimSleeper& Sleeper() { return fSleeper; }

    // Runs `task` on the main thread between commands and waits for it.
    void RunOnMain(std::function<void()> task) {
        std::promise<void> done;
        const bool queued = fQueue.Submit(std::move(task), [&done](bool) { done.set_value(); });
        if (!queued) throw std::runtime_error("main thread has stopped");
        done.get_future().wait();
    }
    TfrmMain& Main() { return fMain; }

    // "Quit": the loop ends, then the listener stops as the host's shutdown does.
    void Stop() {
        Quit();
        if (fThread.joinable()) fThread.join();
    }

private:
    void Wake() {
        {
            std::lock_guard lock(fMutex);
            fWake = true;
        }
        fChanged.notify_one();
    }
    void Quit() {
        {
            std::lock_guard lock(fMutex);
            fQuit = true;
        }
        fChanged.notify_one();
    }

    void MainThread(std::promise<void>& started) {
        fMain.RunHandler([this] { fMain.FormCreate(); });
        started.set_value();
        for (;;) {
            {
                std::unique_lock lock(fMutex);
                fChanged.wait(lock, [this] { return fWake || fQuit; });
                if (fQuit) break;
                fWake = false;
            }
            fQueue.RunPending();
            fPump.ProcessMessages();
        }
        fMain.StopServer();
    }

    TTempFolder fAppData;
    TSimCard fCard;
    TSimSleeper fSleeper{TSimSleeper::Mode::Virtual};
    TSimMessagePump fPump;
    TTestRunTime fRunTime;
    TEqDoor fQueue;
    std::ostringstream fViewOutput;  // main thread only
    THeadlessView fView;
    TfrmMain fMain;
    std::uint16_t fPort = 0;

    std::mutex fMutex;
    std::condition_variable fChanged;
    bool fWake = false;
    bool fQuit = false;
    std::thread fThread;
};

}  // namespace orv::testing
