#include "app/Biquads.h"

#include <algorithm>
#include <cmath>
#include <limits>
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



TGraphicFit FitGraphic(const std::vector<TGraphicPoint>& points, std::size_t count) {
    constexpr int kGrid = 240;
    std::vector<double> hz, target;
    std::vector<TPoint> at;
    for (int k = 0; k < kGrid; ++k) {
        hz.push_back(20 * std::pow(800.0, static_cast<double>(k) / (kGrid - 1)));
        target.push_back(GraphicDb(points, hz.back()));
        at.push_back(PointAt(hz.back()));
    }
    TGraphicFit best;
    best.rmsDb = std::numeric_limits<double>::infinity();
    if (count == 0 || points.empty()) return best;
    for (const double q : {1.6, 2.0, 2.4}) {
        std::vector<TCorrectionFilter> filters;
        for (std::size_t i = 0; i < count; ++i) {
            // The ends included: a filter at each holds the curve's edges.
            const double centre = 20 * std::pow(800.0, static_cast<double>(i) / static_cast<double>(count - 1));
            filters.push_back({.kind = TCorrectionFilterKind::Peaking, .hz = centre, .gainDb = 0, .q = q});
        }
        const auto response = [&](const TCorrectionFilter& filter, int k) {
            return GainDb(PeakingBiquad(filter.hz, filter.gainDb, filter.q), at[k]);
        };
        // Gauss-Newton on the gains, each filter's slope taken numerically.
        for (int round = 0; round < 12; ++round) {
            std::vector<double> residual(kGrid);
            for (int k = 0; k < kGrid; ++k) {
                double db = 0;
                for (const auto& filter : filters) db += response(filter, k);
                residual[k] = target[k] - db;
            }
            std::vector<std::vector<double>> slope(count, std::vector<double>(kGrid));
            for (std::size_t i = 0; i < count; ++i) {
                TCorrectionFilter up = filters[i];
                up.gainDb += 0.01;
                for (int k = 0; k < kGrid; ++k) slope[i][k] = (response(up, k) - response(filters[i], k)) / 0.01;
            }
            // (JᵀJ + λI) Δ = Jᵀr, by Gaussian elimination.
            std::vector<std::vector<double>> system(count, std::vector<double>(count + 1, 0.0));
            for (std::size_t r = 0; r < count; ++r) {
                for (std::size_t c = 0; c < count; ++c) {
                    double sum = 0;
                    for (int k = 0; k < kGrid; ++k) sum += slope[r][k] * slope[c][k];
                    system[r][c] = sum * (r == c ? 1.01 : 1.0) + (r == c ? 1e-3 : 0);
                }
                double sum = 0;
                for (int k = 0; k < kGrid; ++k) sum += slope[r][k] * residual[k];
                system[r][count] = sum;
            }
            for (std::size_t col = 0; col < count; ++col) {
                std::size_t pivot = col;
                for (std::size_t r = col + 1; r < count; ++r) {
                    if (std::fabs(system[r][col]) > std::fabs(system[pivot][col])) pivot = r;
                }
                std::swap(system[col], system[pivot]);
                if (std::fabs(system[col][col]) < 1e-12) continue;
                for (std::size_t r = 0; r < count; ++r) {
                    if (r == col) continue;
                    const double factor = system[r][col] / system[col][col];
                    for (std::size_t c = col; c <= count; ++c) system[r][c] -= factor * system[col][c];
                }
            }
            for (std::size_t i = 0; i < count; ++i) {
                if (std::fabs(system[i][i]) < 1e-12) continue;
                filters[i].gainDb = std::clamp(filters[i].gainDb + system[i][count] / system[i][i], -30.0, 30.0);
            }
        }
        double squares = 0, worst = 0;
        for (int k = 0; k < kGrid; ++k) {
            double db = 0;
            for (const auto& filter : filters) db += response(filter, k);
            squares += (target[k] - db) * (target[k] - db);
            worst = std::max(worst, std::fabs(target[k] - db));
        }
        const double rms = std::sqrt(squares / kGrid);
        if (rms < best.rmsDb) best = {filters, rms, worst};
    }
    return best;
}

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
