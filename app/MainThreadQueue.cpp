#include "app/MainThreadQueue.h"

#include <utility>

namespace orv {

MainThreadQueue::MainThreadQueue(std::function<void()> wake) : fWake(std::move(wake)) {}

bool MainThreadQueue::Submit(std::function<void()> task, std::function<void(bool)> done) {
    {
        std::lock_guard lock(fMutex);
        if (fClosed) return false;
        fItems.push_back({std::move(task), std::move(done)});
    }
    if (fWake) fWake();
    return true;
}

void MainThreadQueue::RunPending() {
    // A task or a slider drive is running further up this thread's stack (we were reached
    // through a message pump): leave the queue for the outermost one to drain.
    if (fBusyDepth > 0) return;
    for (;;) {
        Item item;
        {
            std::lock_guard lock(fMutex);
            if (fItems.empty()) return;
            item = std::move(fItems.front());
            fItems.pop_front();
        }
        {
            std::lock_guard run(fRunMutex);
            ++fBusyDepth;
            try {
                item.task();
            } catch (...) {
                // Tasks report their own failures; nothing may escape into the message loop.
            }
            --fBusyDepth;
        }
        if (item.done) item.done(true);
    }
}

bool MainThreadQueue::TryRunHere(const std::function<void()>& task) {
    if (!fRunHereAllowed) return false;
    std::unique_lock run(fRunMutex, std::try_to_lock);
    if (!run.owns_lock()) return false;  // a task or a Busy section runs: queue behind it
    {
        // Queued work came first; never overtake it.
        std::lock_guard lock(fMutex);
        if (fClosed || !fItems.empty()) return false;
    }
    fHereThread = std::this_thread::get_id();
    try {
        task();
    } catch (...) {
        // As in RunPending: tasks report their own failures.
    }
    fHereThread = std::thread::id();
    return true;
}

bool MainThreadQueue::IsBusy() const { return !OnHereThread() && fBusyDepth > 0; }

void MainThreadQueue::Close() {
    std::deque<Item> failed;
    {
        std::lock_guard lock(fMutex);
        fClosed = true;
        failed.swap(fItems);
    }
    for (auto& item : failed) {
        if (item.done) item.done(false);
    }
}

bool MainThreadQueue::Closed() const {
    std::lock_guard lock(fMutex);
    return fClosed;
}

MainThreadQueue::Busy::Busy(MainThreadQueue& queue) : fQueue(queue) {
    if (fQueue.OnHereThread()) return;
    fQueue.fRunMutex.lock();
    ++fQueue.fBusyDepth;
}

MainThreadQueue::Busy::~Busy() {
    if (fQueue.OnHereThread()) return;
    const bool outermost = --fQueue.fBusyDepth == 0;
    fQueue.fRunMutex.unlock();
    if (outermost) fQueue.RunPending();
}

}  // namespace orv
