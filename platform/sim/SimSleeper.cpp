/*
 * Runs caller-supplied functions, the sleep hook and the queued events, outside the mutex, so that
 * they may call back into the same object without deadlock. The mutex guards only the hook, the
 * queue and the call count, which lets another thread post events while a drive pumps.
 */
#include "platform/sim/SimSleeper.h"

#include <chrono>
#include <thread>

#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace orv {

void TSimSleeper::Sleep(std::uint32_t milliseconds) {
    std::function<void(std::uint32_t)> hook;
    {
        std::lock_guard lock(fMutex);
        hook = fHook;
    }
    if (hook) hook(milliseconds);
    if (fMode == TMode::Real) {
#ifdef __linux__
        // The default 50 us timer slack would add to every 5 ms pause of a drive.
        thread_local const bool preciseTimers = prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
        (void)preciseTimers;
#endif
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
}

void TSimSleeper::SetHook(std::function<void(std::uint32_t)> hook) {
    std::lock_guard lock(fMutex);
    fHook = std::move(hook);
}

void TSimMessagePump::Post(std::function<void()> event) {
    std::lock_guard lock(fMutex);
    fQueue.push_back(std::move(event));
}

void TSimMessagePump::ProcessMessages() {
    {
        std::lock_guard lock(fMutex);
        ++fCalls;
    }
    for (;;) {
        std::function<void()> event;
        {
            std::lock_guard lock(fMutex);
            if (fQueue.empty()) return;
            // Taken off the queue before it runs, so a nested pump goes on with the next event and
            // none runs twice. An event that always posts another keeps this loop from ending.
            event = std::move(fQueue.front());
            fQueue.pop_front();
        }
        event();  // may post more, or pump again itself (a nested drive)
    }
}

std::size_t TSimMessagePump::CallCount() const {
    std::lock_guard lock(fMutex);
    return fCalls;
}

std::size_t TSimMessagePump::Pending() const {
    std::lock_guard lock(fMutex);
    return fQueue.size();
}

}  // namespace orv
