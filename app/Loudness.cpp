#include "app/Loudness.h"

#include "app/Biquads.h"

#include <cmath>

namespace orv {

namespace {

// BS.1770's two stages at 48 kHz, a0 = 1.
constexpr TBiquad kPreFilter{1.53512485958697, -2.69169618940638, 1.19839281085285,
                             1.0,              -1.69065929318241, 0.73248077421585};
constexpr TBiquad kRlbHighPass{1.0, -2.0, 1.0, 1.0, -1.99004745483398, 0.99007225036621};

// Points per decade over three decades: the narrowest filter the program runs (Q 10 or so)
// spans a few dozen of them.
constexpr int kPointsPerDecade = 200;
constexpr double kLowHz = 20;
constexpr int kPoints = 3 * kPointsPerDecade + 1;  // 20 Hz … 20 kHz

}  // namespace

double KWeightingDb(double hz) {
    const TPoint point = PointAt(hz);
    return GainDb(kPreFilter, point) + GainDb(kRlbHighPass, point);
}

double PinkLoudnessLu(const std::function<double(double hz)>& responseDb) {
    // Pink noise has equal power in equal ratios of frequency, so on a log grid each point
    // carries the same share of it: the weights are K's alone.
    double through = 0, flat = 0;
    for (int k = 0; k < kPoints; ++k) {
        const double hz = kLowHz * std::pow(10.0, static_cast<double>(k) / kPointsPerDecade);
        // The ends carry half a step each (the trapezoid rule).
        const double share = (k == 0 || k == kPoints - 1) ? 0.5 : 1.0;
        const double k2 = share * std::pow(10.0, KWeightingDb(hz) / 10);
        flat += k2;
        through += k2 * std::pow(10.0, responseDb(hz) / 10);
    }
    return 10 * std::log10(through / flat);
}

}  // namespace orv
