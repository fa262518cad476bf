#include "app/LevelFeed.h"

#include "app/EqDoor.h"

#include <utility>
#include <vector>

namespace orv {

int TLevelFeed::Subscribe(TListener listener) {
    std::lock_guard lock(fMutex);
    const int id = fNextId++;
    fListeners.emplace(id, std::move(listener));
    return id;
}

void TLevelFeed::Unsubscribe(int id) {
    std::lock_guard lock(fMutex);
    fListeners.erase(id);
}

bool TLevelFeed::TakeChanged(IEqualizer& eq, TEqReading& reading) {
    {
        std::lock_guard lock(fMutex);
        if (fListeners.empty()) return false;
    }
    reading = ReadingOf(eq);
    std::lock_guard lock(fMutex);
    if (fHaveLevels && reading == fLast) return false;
    fHaveLevels = true;
    fLast = reading;
    return true;
}

void TLevelFeed::Publish(const TEqReading& reading) {
    std::vector<TListener> listeners;
    {
        std::lock_guard lock(fMutex);
        for (auto& [id, listener] : fListeners) listeners.push_back(listener);
    }
    for (auto& listener : listeners) {
        try {
            listener(reading);
        } catch (...) {
            // A listener's failure is its own; the others still hear of the change.
        }
    }
}

void TLevelFeed::CardChanged() {
    // A burst of change notices (a drive's every click) needs only one readout after it.
    if (fReadoutQueued.exchange(true)) return;
    const bool started = fDoor.RunReadout([this](IEqualizer& eq) {
        fReadoutQueued = false;
        TEqReading card;
        if (!eq.ReadLevels(card.levels)) return;
        // Outside changes reach the levels; the preamp is the program's own.
        if (eq.Capabilities().preamp) card.preamp = eq.Preamp();
        bool changed = false;
        {
            std::lock_guard lock(fMutex);
            if (!fListeners.empty() && (!fHaveLevels || card != fLast)) {
                fHaveLevels = true;
                fLast = card;
                changed = true;
            }
        }
        if (changed) Publish(card);
    });
    if (!started) fReadoutQueued = false;
}

}  // namespace orv
