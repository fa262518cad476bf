// Records what a test's drive did to the simulated card: every message sent to a band slider
// and every pause of the sleeper. It sits on the card's message hook and the sleeper's hook;
// a test that wants to act at a message or a pause as well (inject a fault, look at the card)
// gives its function to the recorder, which calls it after recording.
#pragma once

#include "platform/sim/SimCard.h"
#include "platform/sim/SimSleeper.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace orv::testing {

class TSimRecorder {
public:
    // Either may be null; both must outlive the recorder.
    TSimRecorder(TSimCard* card, TSimSleeper* sleeper) : fCard(card), fSleeper(sleeper) {
        if (fCard) fCard->SetMessageHook([this](const TSimMessage& m) { Record(m); });
        if (fSleeper) fSleeper->SetHook([this](std::uint32_t ms) { Record(ms); });
    }
    ~TSimRecorder() {
        if (fCard) fCard->SetMessageHook(nullptr);
        if (fSleeper) fSleeper->SetHook(nullptr);
    }
    TSimRecorder(const TSimRecorder&) = delete;
    TSimRecorder& operator=(const TSimRecorder&) = delete;

    std::vector<TSimMessage> Messages() const {
        std::lock_guard lock(fMutex);
        return fMessages;
    }
    std::vector<std::uint32_t> Pauses() const {
        std::lock_guard lock(fMutex);
        return fPauses;
    }
    std::uint64_t TotalMilliseconds() const {
        std::lock_guard lock(fMutex);
        std::uint64_t total = 0;
        for (auto ms : fPauses) total += ms;
        return total;
    }
    void ClearMessages() {
        std::lock_guard lock(fMutex);
        fMessages.clear();
    }
    void ClearPauses() {
        std::lock_guard lock(fMutex);
        fPauses.clear();
    }

    // Called after each message or pause is recorded, outside the recorder's lock.
    void OnMessage(std::function<void(const TSimMessage&)> then) {
        std::lock_guard lock(fMutex);
        fOnMessage = std::move(then);
    }
    void OnPause(std::function<void(std::uint32_t)> then) {
        std::lock_guard lock(fMutex);
        fOnPause = std::move(then);
    }

private:
    void Record(const TSimMessage& m) {
        std::function<void(const TSimMessage&)> then;
        {
            std::lock_guard lock(fMutex);
            fMessages.push_back(m);
            then = fOnMessage;
        }
        if (then) then(m);
    }
    void Record(std::uint32_t ms) {
        std::function<void(std::uint32_t)> then;
        {
            std::lock_guard lock(fMutex);
            fPauses.push_back(ms);
            then = fOnPause;
        }
        if (then) then(ms);
    }

    TSimCard* fCard;
    TSimSleeper* fSleeper;
    mutable std::mutex fMutex;
    std::vector<TSimMessage> fMessages;
    std::vector<std::uint32_t> fPauses;
    std::function<void(const TSimMessage&)> fOnMessage;
    std::function<void(std::uint32_t)> fOnPause;
};

}  // namespace orv::testing
