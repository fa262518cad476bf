// An equalizer that is not the card: levels in memory, every set recorded, and a way to play
// another program changing it. The main window's tests run on it to show that the sliders
// follow and drive any equalizer behind the one interface.
#pragma once

#include "app/Equalizer.h"
#include "app/LevelFeed.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace orv::testing {

class TFakeEqualizer final : public IEqualizer {
public:
    struct TSet {
        TLevels levels;
        std::uint32_t mask;
    };

    std::optional<TEqStartFailure> startFailure;  // what Start answers
    TLevels levels{};
    std::vector<TSet> sets;
    int starts = 0;
    ILevelFeed* feed = nullptr;  // told of outside changes, as a backend that can tell them

    std::optional<TEqStartFailure> Start() override {
        ++starts;
        return startFailure;
    }
    UString Model() override { return u"Test equalizer"; }
    TEqCapabilities Capabilities() const override { return {.dbPerLevel = 1.5, .preamp = false, .outsideChanges = true}; }
    void Refresh() override {}
    int Level(std::size_t band) override { return levels[band]; }
    void SetLevels(const TLevels& to, std::uint32_t mask) override {
        sets.push_back({to, mask});
        for (std::size_t band = 0; band < kBandCount; ++band) {
            if (mask & (1u << band)) levels[band] = std::clamp(to[band], kMinLevel, kMaxLevel);
        }
    }
    double Preamp() override { return 0; }
    void SetLevelsAndPreamp(const TLevels& to, std::uint32_t mask, double) override { SetLevels(to, mask); }
    void Step(std::size_t band, int delta) override {
        const int level = std::clamp(levels[band] + delta, kMinLevel, kMaxLevel);
        if (level != levels[band]) SetLevel(band, level);
    }
    void Reset() override { SetLevels(TLevels{}, kAllBands); }
    bool RefreshWouldDrive() override { return false; }
    bool ReadLevels(TLevels& out) override {
        out = levels;
        return true;
    }

    // Another program sets `band` to `level`.
    void OutsideSet(std::size_t band, int level) {
        levels[band] = level;
        if (feed) feed->CardChanged();
    }
};

}  // namespace orv::testing
