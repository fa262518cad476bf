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

bool TLevelFeed::TakeChanged(IEqualizer& eq, TLevels& levels) {
    {
        std::lock_guard lock(fMutex);
        if (fListeners.empty()) return false;
    }
    for (std::size_t band = 0; band < kBandCount; ++band) levels[band] = eq.Level(band);
    std::lock_guard lock(fMutex);
    if (fHaveLevels && levels == fLastLevels) return false;
    fHaveLevels = true;
    fLastLevels = levels;
    return true;
}

void TLevelFeed::Publish(const TLevels& levels) {
    std::vector<TListener> listeners;
    {
        std::lock_guard lock(fMutex);
        for (auto& [id, listener] : fListeners) listeners.push_back(listener);
    }
    for (auto& listener : listeners) {
        try {
            listener(levels);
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
        TLevels card;
        if (!eq.ReadCardLevels(card)) return;
        bool changed = false;
        {
            std::lock_guard lock(fMutex);
            if (!fListeners.empty() && (!fHaveLevels || card != fLastLevels)) {
                fHaveLevels = true;
                fLastLevels = card;
                changed = true;
            }
        }
        if (changed) Publish(card);
    });
    if (!started) fReadoutQueued = false;
}

}  // namespace orv
