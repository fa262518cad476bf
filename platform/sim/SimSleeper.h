// Sleep and the message pump for programs and tests on the simulated card.
#pragma once

#include "platform/WindowManager.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

namespace orv {

// Kernel Sleep: really sleeps by default; the virtual mode returns at once (a test's drive
// then takes no time). Nothing is recorded: a test that checks the pauses records them
// through the hook (tests/support/SimRecorder.h).
class TSimSleeper : public ISleeper {
public:
    enum class TMode { Real, Virtual };
    explicit TSimSleeper(TMode mode = TMode::Real) : fMode(mode) {}

    void Sleep(std::uint32_t milliseconds) override;

    TMode GetMode() const { return fMode; }
    // Called at each pause, before it.
    void SetHook(std::function<void(std::uint32_t)> hook);

private:
    TMode fMode;
    mutable std::mutex fMutex;
    std::function<void(std::uint32_t)> fHook;
};

// The calling thread's user-interface queue. Events queued with Post run on the next
// ProcessMessages, which runs everything queued, including what those events queue,
// and then returns.
class TSimMessagePump : public IMessagePump {
public:
    void Post(std::function<void()> event);
    void ProcessMessages() override;

    std::size_t CallCount() const;
    std::size_t Pending() const;

private:
    mutable std::mutex fMutex;
    std::deque<std::function<void()>> fQueue;
    std::size_t fCalls = 0;
};

}  // namespace orv
