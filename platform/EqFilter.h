// A ten-band equalizer filter of the system's sound server (PipeWire's filter chain on
// Linux), whose gains are decibels. The app drives it through this interface alone: the
// sound server's own API stays in its platform folder.
#pragma once

#include "platform/EqBands.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orv {

inline constexpr std::size_t kFilterBands = kBandCount;
// The bands' centre frequencies, 30 Hz first (the card's ten bands).
inline constexpr const auto& kFilterBandHz = kBandHz;

class IEqFilter {
public:
    using TGains = std::array<float, kFilterBands>;  // dB, band order
    struct TEvents {
        // Another program changed the gains (our own sets are not reported). Called on the
        // filter's own thread; must not block on anything that waits for the filter.
        std::function<void(const TGains&)> changed;
        // What the user should hear about: the server went away, came back, a set failed.
        std::function<void(const std::string&)> message;
    };
    virtual ~IEqFilter() = default;
    // Creates the filter with `gains` and keeps it while running: after the server restarts
    // it reconnects by itself and puts the gains back. Empty when the filter runs, else what
    // is missing (no server, no filter module).
    virtual std::string Start(const TGains& gains, TEvents events) = 0;
    // Sets the bands whose bit is in `mask` to their gain in `gains`, in one parameter set.
    // false: the server is away now; the gains are put back once it returns.
    virtual bool Set(const TGains& gains, std::uint32_t mask) = 0;
    // The gains now: the last set or reported.
    virtual TGains Gains() = 0;
    // A preamp in front of the bands, in dB (0: none). A filter without one keeps these
    // defaults: HasPreamp false, and SetPreamp refuses.
    virtual bool HasPreamp() const { return false; }
    // false: no preamp, or the server is away now (it is put back once it returns).
    virtual bool SetPreamp(float db) {
        (void)db;
        return false;
    }
    // The bands in `mask` (none: the preamp alone) and the preamp together, in one parameter
    // set where the filter can; by default Set, then SetPreamp. false as theirs.
    virtual bool SetWithPreamp(const TGains& gains, std::uint32_t mask, float preampDb) {
        const bool bands = mask == 0 || Set(gains, mask);
        return SetPreamp(preampDb) && bands;
    }
    // A correction's filters in front of the bands: centre frequency, gain and Q as the
    // filter runs them.
    struct TStage {
        enum class TKind { Peaking, LowShelf, HighShelf } kind = TKind::Peaking;
        double hz = 1000;
        double gainDb = 0;
        double q = 0.7071;
    };
    // How many of each the filter runs; `shelfQ` false: its shelves have a fixed Q of
    // 1/sqrt(2) whatever they are given; `graphic`: it runs a GraphicEQ's points itself.
    struct TCorrectionSlots {
        std::size_t peaking = 0;
        std::size_t lowShelves = 0;
        std::size_t highShelves = 0;
        bool shelfQ = true;
        bool graphic = false;
    };
    virtual TCorrectionSlots CorrectionSlots() const { return {}; }
    // The correction's stages (within CorrectionSlots(); empty: none), its GraphicEQ points
    // (hz, dB; only where `graphic`) and the preamp in front of everything (the taste's and
    // the correction's together), in one parameter set. false: more than the slots, or the
    // server is away now (it is put back once it returns).
    virtual bool SetCorrection(const std::vector<TStage>& stages, const std::vector<std::pair<double, double>>& graphic,
                               float preampDb) {
        (void)stages;
        (void)graphic;
        (void)preampDb;
        return false;
    }
    // Removes the filter; no event is called after it returns. More calls are harmless.
    virtual void Stop() = 0;
};

}  // namespace orv
