// Hands work from other threads (the network server) to the main thread, which owns the
// sliders, the bridge and the control panel's windows.
//
// Tasks run one at a time and never inside each other, nor inside the main thread's own
// slider handling: while a Busy section is open on the main thread (a slider drive whose
// message pump may dispatch our wake-up), RunPending leaves the queue alone, and the
// outermost section drains it when it closes.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace orv {

class MainThreadQueue {
public:
    // `wake` is called (from any thread) when work is queued: the platform arranges for
    // RunPending to be called soon on the main thread (PostMessage, a condition variable).
    explicit MainThreadQueue(std::function<void()> wake);

    // Any thread. Queues `task`; `done(true)` is called right after it ran on the main
    // thread, or `done(false)` when the queue was closed before it ran. Returns false (and
    // calls nothing) when the queue is already closed.
    bool Submit(std::function<void()> task, std::function<void(bool ran)> done);

    // Main thread. Runs queued tasks in order unless a Busy section or a task is running.
    void RunPending();

    // Main thread. Fails every waiting task (done(false)) and refuses new ones.
    void Close();
    bool Closed() const;

    // Main thread: marks slider handling in progress. Nestable.
    class Busy {
    public:
        explicit Busy(MainThreadQueue& queue);
        ~Busy();
        Busy(const Busy&) = delete;
        Busy& operator=(const Busy&) = delete;

    private:
        MainThreadQueue& fQueue;
    };
    bool IsBusy() const { return fBusyDepth > 0; }

private:
    struct Item {
        std::function<void()> task;
        std::function<void(bool)> done;
    };
    std::function<void()> fWake;
    mutable std::mutex fMutex;
    std::deque<Item> fItems;
    bool fClosed = false;
    int fBusyDepth = 0;  // main thread only
};

}  // namespace orv
