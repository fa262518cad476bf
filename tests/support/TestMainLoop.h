// A thread that plays the program's main thread in the in-process tests: it runs the work
// whenever woken, until quit. Held, it lets wakes wait (a main thread busy elsewhere).
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace orv::testing {

class TTestMainLoop {
public:
    ~TTestMainLoop() { Stop(); }

    // Runs `first` on the new thread, then `work` after each wake, and `last` once quit.
    void Start(std::function<void()> work, std::function<void()> first = nullptr,
               std::function<void()> last = nullptr) {
        fThread = std::thread([this, work = std::move(work), first = std::move(first), last = std::move(last)] {
            if (first) first();
            std::unique_lock lock(fMutex);
            for (;;) {
                fChanged.wait(lock, [&] { return fQuit || (fWoken && !fHeld); });
                if (fQuit) break;
                fWoken = false;
                lock.unlock();
                work();
                lock.lock();
            }
            lock.unlock();
            if (last) last();
        });
    }
    void Wake() { Set(fWoken, true); }
    void Hold(bool held) { Set(fHeld, held); }
    // Ends the loop after the work in progress; from any thread, the loop's own included.
    void Quit() { Set(fQuit, true); }
    // Quit, and wait for the loop's end (not from the loop's thread).
    void Stop() {
        Quit();
        if (fThread.joinable()) fThread.join();
    }

private:
    void Set(bool& flag, bool value) {
        {
            std::lock_guard lock(fMutex);
            flag = value;
        }
        fChanged.notify_all();
    }

    std::mutex fMutex;
    std::condition_variable fChanged;
    bool fWoken = false;
    bool fHeld = false;
    bool fQuit = false;
    std::thread fThread;
};

}  // namespace orv::testing
