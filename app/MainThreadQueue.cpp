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
        ++fBusyDepth;
        try {
            item.task();
        } catch (...) {
            // Tasks report their own failures; nothing may escape into the message loop.
        }
        --fBusyDepth;
        if (item.done) item.done(true);
    }
}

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

MainThreadQueue::Busy::Busy(MainThreadQueue& queue) : fQueue(queue) { ++fQueue.fBusyDepth; }

MainThreadQueue::Busy::~Busy() {
    if (--fQueue.fBusyDepth == 0) fQueue.RunPending();
}

}  // namespace orv
