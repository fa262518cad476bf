// The Linux host's main thread: a plain event loop that wakes for hand-offs from the
// network threads and for SIGINT/SIGTERM, which it turns into "Quit".
#pragma once

#include <atomic>
#include <chrono>
#include <functional>

namespace orv {

class THostLoop {
public:
    // Blocks SIGINT, SIGTERM (and SIGUSR1) for the calling thread and every thread it starts later, so
    // they are taken here rather than killing the process: make it before any thread.
    THostLoop();
    ~THostLoop();
    THostLoop(const THostLoop&) = delete;
    THostLoop& operator=(const THostLoop&) = delete;

    // Any thread (the main-thread queue's wake-up): Run calls onWake soon.
    void Wake();
    // Any thread: Run returns after its present round (the main window was closed).
    void Quit();
    bool QuitRequested() const { return fQuit.load(); }

    // Main thread, during Run: SIGUSR1 arrived (the user asks the host for a pairing code).
    std::function<void()> onRequest;

    // Main thread. Until Quit: onWake after each Wake, onSignal when SIGINT or SIGTERM arrives.
    void Run(const std::function<void()>& onWake, const std::function<void()>& onSignal);

    // A pause that ends early once SIGINT or SIGTERM is pending (the signal stays pending for
    // Run). Used between discovery attempts so that a stop during start-up is not delayed.
    void Pause(std::chrono::milliseconds duration);

private:
    int fWakeFd = -1;    // eventfd
    int fSignalFd = -1;  // signalfd for SIGINT and SIGTERM
    std::atomic<bool> fQuit{false};
};

// Raises the soft limit on open descriptors to the hard limit; false when refused.
bool RaiseDescriptorLimit();

}  // namespace orv
