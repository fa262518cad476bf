// The simulated card's state behind its one lock: the registry, the windows, and the band
// gains a click changes. Internal to the simulated card's sources.
#pragma once

#include "platform/sim/SimCard.h"
#include "platform/sim/SimRegistry.h"
#include "platform/sim/SimWindows.h"

#include <mutex>

namespace orv {

struct TSimCard::TImpl {
    explicit TImpl(const TSimCardConfig& config);

    // A click moves the band one step towards the end clicked, within the card's range, and
    // the driver writes the new gain into "eqGain".
    void Click(std::size_t band, int direction);

    mutable std::mutex mutex;
    sim::TRegistryTree registry;
    sim::TWindowTree windows;
    std::array<std::int32_t, kSimBandCount> gains{};
    std::int32_t step, minGain, maxGain;
    std::function<void(const TSimMessage&)> messageHook;
};

}  // namespace orv
