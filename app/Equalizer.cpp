#include "app/Equalizer.h"

#include <algorithm>
#include <cmath>

namespace orv {

double LimitPreamp(double db) {
    if (!std::isfinite(db)) return 0;
    // Divided, not multiplied by 0.1: -6.2 comes out as the double nearest to -6.2.
    return std::round(std::clamp(db, kMinPreampDb, kMaxPreampDb) * kPreampStepsPerDb) / kPreampStepsPerDb + 0.0;
}

void ApplyLevels(IEqualizer& eq, const TLevels& levels, std::optional<double> preampDb) {
    eq.Refresh();
    std::uint32_t changed = 0;
    for (std::size_t band = 0; band < kBandCount; ++band) {
        if (eq.Level(band) != std::clamp(levels[band], kMinLevel, kMaxLevel)) changed |= 1u << band;
    }
    if (preampDb && eq.Capabilities().preamp && LimitPreamp(*preampDb) != eq.Preamp()) {
        eq.SetLevelsAndPreamp(levels, changed, *preampDb);
    } else if (changed) {
        eq.SetLevels(levels, changed);
    }
}

const char* CorrectionModeName(TCorrectionMode mode) {
    switch (mode) {
    case TCorrectionMode::Exact:
        return "exact";
    case TCorrectionMode::Fitted:
        return "fitted";
    case TCorrectionMode::None:
        break;
    }
    return "";
}

TEqReading ReadingOf(IEqualizer& eq) {
    TEqReading reading;
    for (std::size_t band = 0; band < kBandCount; ++band) reading.levels[band] = eq.Level(band);
    if (eq.Capabilities().preamp) reading.preamp = eq.Preamp();
    return reading;
}

}  // namespace orv
