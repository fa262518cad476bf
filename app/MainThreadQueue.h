// Hands work from other threads (the network server) to the main thread, which owns the
// sliders, the bridge and the control panel's windows.
//
// Tasks run one at a time and never inside each other, nor inside the main thread's own
// slider handling: while a Busy section is open on the main thread (a slider drive whose
// message pump may dispatch our wake-up), RunPending leaves the queue alone, and the
// outermost section drains it when it closes.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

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

    // Where the main thread does no slider handling of its own (the headless Linux host),
    // a short task may run on the thread that asks, saving two thread hand-overs. Off by
    // default: on Windows the user-interface thread owns the sliders.
    void SetRunHereAllowed(bool allowed) { fRunHereAllowed = allowed; }
    // Any thread. Runs `task` now, on the calling thread, when that overlaps nothing: running
    // here is allowed, the queue is open and empty, no task or Busy section is running.
    // false: it did not run (Submit it instead).
    bool TryRunHere(const std::function<void()>& task);

    // Main thread. Fails every waiting task (done(false)) and refuses new ones.
    void Close();
    bool Closed() const;

    // Main thread: marks slider handling in progress. Nestable. Inside a task run by
    // TryRunHere it is a no-op: that task already excludes everything else.
    class Busy {
    public:
        explicit Busy(MainThreadQueue& queue);
        ~Busy();
        Busy(const Busy&) = delete;
        Busy& operator=(const Busy&) = delete;

    private:
        MainThreadQueue& fQueue;
    };
    // true on the main thread inside a task or a Busy section; false on any other thread.
    bool IsBusy() const;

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
    // Held by every task and Busy section: the one thing that keeps a task run elsewhere
    // from overlapping the main thread's. Recursive, since Busy sections nest in tasks.
    std::recursive_mutex fRunMutex;
    std::atomic<bool> fRunHereAllowed{false};
    std::atomic<std::thread::id> fHereThread{};  // the thread inside TryRunHere's task

    bool OnHereThread() const { return fHereThread.load() == std::this_thread::get_id(); }
};

}  // namespace orv
