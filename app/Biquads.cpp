#include "app/Biquads.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace orv {

// RBJ Audio EQ Cookbook, at kBiquadSampleRate.
TBiquad PeakingBiquad(double hz, double gainDb, double q) {
    const double a = std::pow(10.0, gainDb / 40);
    const double w0 = 2 * std::numbers::pi * hz / kBiquadSampleRate;
    const double alpha = std::sin(w0) / (2 * q);
    const double cosW0 = std::cos(w0);
    return {1 + alpha * a, -2 * cosW0, 1 - alpha * a, 1 + alpha / a, -2 * cosW0, 1 - alpha / a};
}

TBiquad ShelfBiquad(bool low, double hz, double gainDb, double q, double slope) {
    const double a = std::pow(10.0, gainDb / 40);
    const double w0 = 2 * std::numbers::pi * hz / kBiquadSampleRate;
    const double alpha = q > 0 ? std::sin(w0) / (2 * q)
                               : std::sin(w0) / 2 * std::sqrt((a + 1 / a) * (1 / slope - 1) + 2);
    const double c = std::cos(w0);
    const double twoSqrtAAlpha = 2 * std::sqrt(a) * alpha;
    if (low) {
        return {a * ((a + 1) - (a - 1) * c + twoSqrtAAlpha), 2 * a * ((a - 1) - (a + 1) * c),
                a * ((a + 1) - (a - 1) * c - twoSqrtAAlpha), (a + 1) + (a - 1) * c + twoSqrtAAlpha,
                -2 * ((a - 1) + (a + 1) * c),           (a + 1) + (a - 1) * c - twoSqrtAAlpha};
    }
    return {a * ((a + 1) + (a - 1) * c + twoSqrtAAlpha), -2 * a * ((a - 1) + (a + 1) * c),
            a * ((a + 1) + (a - 1) * c - twoSqrtAAlpha), (a + 1) - (a - 1) * c + twoSqrtAAlpha,
            2 * ((a - 1) - (a + 1) * c),             (a + 1) - (a - 1) * c - twoSqrtAAlpha};
}

TBiquad FilterBiquad(const TCorrectionFilter& filter) {
    switch (filter.kind) {
    case TCorrectionFilterKind::LowShelf:
        return ShelfBiquad(true, filter.hz, filter.gainDb, filter.q, filter.slope);
    case TCorrectionFilterKind::HighShelf:
        return ShelfBiquad(false, filter.hz, filter.gainDb, filter.q, filter.slope);
    case TCorrectionFilterKind::Peaking:
        break;
    }
    return PeakingBiquad(filter.hz, filter.gainDb, filter.q);
}

TPoint PointAt(double hz) {
    const double w = 2 * std::numbers::pi * hz / kBiquadSampleRate;
    return {std::cos(w), std::cos(2 * w)};
}

double GainDb(const TBiquad& f, TPoint p) {
    // |b0 + b1 z⁻¹ + b2 z⁻²|² on the unit circle, over the same for the a's.
    const double num =
        f.b0 * f.b0 + f.b1 * f.b1 + f.b2 * f.b2 + 2 * (f.b0 * f.b1 + f.b1 * f.b2) * p.cosW + 2 * f.b0 * f.b2 * p.cos2W;
    const double den =
        f.a0 * f.a0 + f.a1 * f.a1 + f.a2 * f.a2 + 2 * (f.a0 * f.a1 + f.a1 * f.a2) * p.cosW + 2 * f.a0 * f.a2 * p.cos2W;
    return 10 * std::log10(num / den);
}

double ShelfQOf(const TCorrectionFilter& filter) {
    if (filter.q > 0 || filter.kind == TCorrectionFilterKind::Peaking) return filter.q;
    const double a = std::pow(10.0, filter.gainDb / 40);
    return 1 / std::sqrt((a + 1 / a) * (1 / filter.slope - 1) + 2);
}

double FixedShelfErrorDb(const std::vector<TCorrectionFilter>& filters) {
    constexpr double kFixedQ = 0.70710678118654752;
    double worst = 0;
    for (double hz = 20; hz <= 20000; hz *= 1.02) {
        const TPoint point = PointAt(hz);
        double difference = 0;
        for (const TCorrectionFilter& filter : filters) {
            if (filter.kind == TCorrectionFilterKind::Peaking) continue;
            const bool low = filter.kind == TCorrectionFilterKind::LowShelf;
            difference += GainDb(FilterBiquad(filter), point) -
                          GainDb(ShelfBiquad(low, filter.hz, filter.gainDb, kFixedQ, 0), point);
        }
        worst = std::max(worst, std::fabs(difference));
    }
    return worst;
}

namespace {

double GraphicDb(const std::vector<TGraphicPoint>& points, double hz) {
    if (points.empty()) return 0;
    if (hz <= points.front().hz) return points.front().db;
    if (hz >= points.back().hz) return points.back().db;
    const auto upper = std::upper_bound(points.begin(), points.end(), hz,
                                        [](double f, const TGraphicPoint& point) { return f < point.hz; });
    const auto lower = upper - 1;
    const double t = std::log(hz / lower->hz) / std::log(upper->hz / lower->hz);
    return lower->db + t * (upper->db - lower->db);
}

}  // namespace

double CorrectionResponseDb(const TCorrection& correction, double hz) {
    const TPoint point = PointAt(hz);
    double db = correction.preampDb + GraphicDb(correction.graphic, hz);
    for (const TCorrectionFilter& filter : correction.filters) db += GainDb(FilterBiquad(filter), point);
    return db;
}

double EqualizerResponseDb(const TLevels& levels, double dbPerLevel, double hz) {
    const TPoint point = PointAt(hz);
    double db = 0;
    for (std::size_t band = 0; band < kBandCount; ++band) {
        if (levels[band] != 0) db += GainDb(PeakingBiquad(kFilterBandHz[band], levels[band] * dbPerLevel, kBandQ), point);
    }
    return db;
}

}  // namespace orv
