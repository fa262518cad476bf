// An equalizer filter in memory: records every parameter set, and lets a test play another
// program changing the gains (the report the sound server would send). With `preamp` it has
// a preamp, and a set of bands and preamp together is one parameter set.
#pragma once

#include "platform/EqFilter.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orv::testing {

class TFakeEqFilter final : public IEqFilter {
public:
    struct TSet {
        TGains gains;
        std::uint32_t mask;
        std::optional<float> preamp;  // set in this parameter set
    };

    std::string startError;  // what Start returns
    bool away = false;       // Set returns false (the server is away)
    bool preamp = false;     // HasPreamp
    TCorrectionSlots slots;  // CorrectionSlots: none unless a test gives some
    // The correction's last parameter set: its stages and the preamp with it.
    struct TCorrectionSet {
        std::vector<TStage> stages;
        float preampDb = 0;
    };
    std::vector<TCorrectionSet> correctionSets;

    std::string Start(const TGains& gains, TEvents events) override {
        std::lock_guard lock(fMutex);
        fGains = gains;
        fStartGains = gains;
        fEvents = std::move(events);
        return startError;
    }
    bool Set(const TGains& gains, std::uint32_t mask) override {
        std::lock_guard lock(fMutex);
        for (std::size_t band = 0; band < kFilterBands; ++band) {
            if (mask & (1u << band)) fGains[band] = gains[band];
        }
        fSets.push_back({gains, mask, std::nullopt});
        return !away;
    }
    TGains Gains() override {
        std::lock_guard lock(fMutex);
        return fGains;
    }
    bool HasPreamp() const override { return preamp; }
    bool SetPreamp(float db) override { return SetWithPreamp({}, 0, db); }
    bool SetWithPreamp(const TGains& gains, std::uint32_t mask, float db) override {
        if (!preamp) return false;
        std::lock_guard lock(fMutex);
        for (std::size_t band = 0; band < kFilterBands; ++band) {
            if (mask & (1u << band)) fGains[band] = gains[band];
        }
        fPreampDb = db;
        fSets.push_back({gains, mask, db});
        return !away;
    }
    TCorrectionSlots CorrectionSlots() const override { return slots; }
    bool SetCorrection(const std::vector<TStage>& stages, const std::vector<std::pair<double, double>>& graphic,
                       float db) override {
        if (!graphic.empty() && !slots.graphic) return false;
        std::lock_guard lock(fMutex);
        fPreampDb = db;
        correctionSets.push_back({stages, db});
        return !away;
    }
    float PreampDb() {
        std::lock_guard lock(fMutex);
        return fPreampDb;
    }
    void Stop() override {
        std::lock_guard lock(fMutex);
        fEvents = {};
    }

    // Another program sets `band` to `db`.
    void OutsideSet(std::size_t band, float db) {
        TEvents events;
        TGains gains;
        {
            std::lock_guard lock(fMutex);
            fGains[band] = db;
            gains = fGains;
            events = fEvents;
        }
        if (events.changed) events.changed(gains);
    }
    std::vector<TSet> Sets() {
        std::lock_guard lock(fMutex);
        return fSets;
    }
    TGains StartGains() {
        std::lock_guard lock(fMutex);
        return fStartGains;
    }

private:
    std::mutex fMutex;
    TGains fGains{};
    TGains fStartGains{};
    float fPreampDb = 0;
    TEvents fEvents;
    std::vector<TSet> fSets;
};

}  // namespace orv::testing
