#include "app/Biquads.h"
#include "app/EqCorrection.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

namespace orv {
namespace {

constexpr double kNoBoostLimitDb = 0.5;

// The fit's grid: kFitPoints spread evenly over log frequency, 20 Hz … 16 kHz.
constexpr int kFitPoints = 120;
constexpr double kFitLowHz = 20;
constexpr double kFitHighHz = 16000;
constexpr double kPeakHighHz = 20000;
constexpr double kPeakStep = 1.0145;  // about 48 points an octave
constexpr int kLevelCount = kMaxLevel - kMinLevel + 1;

class TFitter {
public:
    TFitter(const TCorrection& target, const TFitOptions& options) : fOptions(options) {
        if (!std::isfinite(fOptions.dbPerLevel)) fOptions.dbPerLevel = kDefaultDbPerLevel;
        fOptions.dbPerLevel = std::clamp(fOptions.dbPerLevel, kMinDbPerLevel, kMaxDbPerLevel);
        // The fit's points, then points that only the peak looks at: fine enough over the
        // whole audible range that the peak between them is within 0.01 dB.
        for (int i = 0; i < kFitPoints; ++i) {
            fHz.push_back(kFitLowHz * std::pow(kFitHighHz / kFitLowHz, static_cast<double>(i) / (kFitPoints - 1)));
        }
        for (double hz = kFitLowHz; hz < kPeakHighHz; hz *= kPeakStep) fHz.push_back(hz);
        fHz.push_back(kPeakHighHz);
        for (const int hz : kFilterBandHz) fHz.push_back(hz);  // a lone band's peak exactly

        std::vector<TPoint> points;
        for (const double hz : fHz) points.push_back(PointAt(hz));
        fBandDb.assign(kBandCount * kLevelCount * fHz.size(), 0.0);
        for (std::size_t band = 0; band < kBandCount; ++band) {
            for (int level = 1; level <= kMaxLevel; ++level) {
                // A peaking cut is the boost's inverse: its dB are the boost's negated.
                static_assert(kMinLevel == -kMaxLevel);
                const TBiquad biquad = PeakingBiquad(kFilterBandHz[band], level * fOptions.dbPerLevel, kBandQ);
                double* boost = MutableCurve(band, level);
                double* cut = MutableCurve(band, -level);
                for (std::size_t i = 0; i < points.size(); ++i) {
                    boost[i] = GainDb(biquad, points[i]);
                    cut[i] = -boost[i];
                }
            }
        }
        for (int i = 0; i < kFitPoints; ++i) fTargetDb.push_back(CorrectionResponseDb(target, fHz[i]));
    }

    struct TScore {
        double rmsDb = std::numeric_limits<double>::infinity();
        double preampDb = 0;
        double volumeDb = 0;
        double peakDb = 0;
    };

    // The shape's error at `levels` over the fit's points: the overall level is the preamp's
    // and the volume's, so it is left out (RMS around the mean difference).
    double ShapeRms(const TLevels& levels) const {
        TMisses miss;
        Misses(levels, miss);
        return RmsAroundMean(miss);
    }

    // The highest gain of the equalizer's curve at `levels`, over every point.
    double Highest(const TLevels& levels) const {
        double highest = -std::numeric_limits<double>::infinity();
        for (std::size_t i = 0; i < fHz.size(); ++i) {
            double db = 0;
            for (std::size_t band = 0; band < kBandCount; ++band) db += Curve(band, levels[band])[i];
            highest = std::max(highest, db);
        }
        return highest;
    }

    // Without a preamp nothing but the bands can keep the curve from boosting.
    bool Allowed(const TLevels& levels) const {
        return fOptions.hasPreamp || !fOptions.noBoost || Highest(levels) <= kNoBoostLimitDb + 1e-9;
    }

    // What the fit reports for `levels`; an infinite error where they may not be used.
    TScore Score(const TLevels& levels) const {
        TScore score;
        if (!Allowed(levels)) return score;
        const double highest = Highest(levels);
        double meanDiff = 0;
        for (int i = 0; i < kFitPoints; ++i) {
            double db = 0;
            for (std::size_t band = 0; band < kBandCount; ++band) db += Curve(band, levels[band])[i];
            meanDiff += (fTargetDb[i] - db) / kFitPoints;
        }
        // A preamp takes what it can of the level, in 0.1 dB steps, as far as boosting
        // allows; the volume the rest.
        if (fOptions.hasPreamp) {
            score.preampDb = std::round(meanDiff * 10) / 10;
            if (fOptions.noBoost) {
                score.preampDb = std::min(score.preampDb, std::floor((kNoBoostLimitDb - highest) * 10 + 1e-9) / 10);
            }
        }
        // Within the preamp's range; the volume takes what lies beyond it.
        if (fOptions.hasPreamp) score.preampDb = std::clamp(score.preampDb, kMinPreampDb, kMaxPreampDb);
        score.preampDb += 0.0;  // no "-0 dB"
        score.volumeDb = meanDiff - score.preampDb;
        score.peakDb = highest + score.preampDb;
        score.rmsDb = ShapeRms(levels);
        return score;
    }

    // Each band's least-squares gain in levels (one level's curve standing for the band's
    // shape, the overall level free).
    std::array<double, kBandCount> ContinuousLevels() const {
        constexpr std::size_t kUnknowns = kBandCount + 1;  // the levels, then the offset
        std::array<std::array<double, kUnknowns + 1>, kUnknowns> system{};
        for (int i = 0; i < kFitPoints; ++i) {
            std::array<double, kUnknowns> row{};
            for (std::size_t band = 0; band < kBandCount; ++band) row[band] = Curve(band, 1)[i];
            row[kBandCount] = 1;
            for (std::size_t r = 0; r < kUnknowns; ++r) {
                for (std::size_t c = 0; c < kUnknowns; ++c) system[r][c] += row[r] * row[c];
                system[r][kUnknowns] += row[r] * fTargetDb[i];
            }
        }
        // A little weight against large levels keeps the solution sane where bands overlap
        // the offset (all ten bands up is almost a louder volume).
        for (std::size_t band = 0; band < kBandCount; ++band) system[band][band] += 1e-3;
        const auto solution = Solve(system);
        std::array<double, kBandCount> levels{};
        for (std::size_t band = 0; band < kBandCount; ++band) {
            levels[band] = std::isfinite(solution[band]) ? solution[band] : 0;
        }
        return levels;
    }

    // `levels` + `shift` rounded to the nearest levels; where boosting is not allowed, all
    // bands come down together until the curve no longer boosts.
    TLevels Rounded(const std::array<double, kBandCount>& levels, double shift) const {
        TLevels rounded{};
        for (std::size_t band = 0; band < kBandCount; ++band) {
            rounded[band] = static_cast<int>(std::clamp(std::round(levels[band] + shift), static_cast<double>(kMinLevel),
                                                        static_cast<double>(kMaxLevel)));
        }
        for (int step = kMinLevel; step < kMaxLevel && !Allowed(rounded); ++step) {
            for (int& level : rounded) level = std::max(level - 1, kMinLevel);
        }
        return rounded;
    }

    // From `current`, the best of the nearby level sets while one is better: one band at any
    // other level, two bands moved together, every band ±1. A neighbour's misses are the
    // current ones corrected for the bands it changes.
    TLevels Search(TLevels current) const {
        TMisses base;
        TMisses moved;
        for (;;) {
            Misses(current, base);
            double best = RmsAroundMean(base);
            TLevels bestLevels = current;
            const auto consider = [&](const TLevels& levels) {
                moved = base;
                for (std::size_t band = 0; band < kBandCount; ++band) {
                    if (levels[band] == current[band]) continue;
                    const double* from = Curve(band, current[band]);
                    const double* to = Curve(band, levels[band]);
                    for (int i = 0; i < kFitPoints; ++i) moved[i] += from[i] - to[i];
                }
                const double rms = RmsAroundMean(moved);
                if (rms < best - 1e-12 && Allowed(levels)) {
                    best = rms;
                    bestLevels = levels;
                }
            };
            const auto inRange = [](int level) { return level >= kMinLevel && level <= kMaxLevel; };
            for (std::size_t band = 0; band < kBandCount; ++band) {
                for (int level = kMinLevel; level <= kMaxLevel; ++level) {
                    if (level == current[band]) continue;
                    TLevels levels = current;
                    levels[band] = level;
                    consider(levels);
                }
            }
            for (std::size_t band = 0; band + 1 < kBandCount; ++band) {
                for (std::size_t other = band + 1; other < kBandCount; ++other) {
                    // Neighbours overlap most: they move by up to 2 each, others by 1.
                    const int reach = other == band + 1 ? 2 : 1;
                    for (int first = -reach; first <= reach; ++first) {
                        for (int second = -reach; second <= reach; ++second) {
                            if (first == 0 || second == 0) continue;
                            TLevels levels = current;
                            levels[band] += first;
                            levels[other] += second;
                            if (inRange(levels[band]) && inRange(levels[other])) consider(levels);
                        }
                    }
                }
            }
            for (const int delta : {-1, 1}) {
                TLevels levels = current;
                for (int& level : levels) level = std::clamp(level + delta, kMinLevel, kMaxLevel);
                if (levels != current) consider(levels);
            }
            if (bestLevels == current) return current;
            current = bestLevels;
        }
    }

private:
    using TMisses = std::array<double, kFitPoints>;

    // Target minus the equalizer's curve at `levels`, at each of the fit's points.
    void Misses(const TLevels& levels, TMisses& miss) const {
        std::copy_n(fTargetDb.begin(), kFitPoints, miss.begin());
        for (std::size_t band = 0; band < kBandCount; ++band) {
            const double* curve = Curve(band, levels[band]);
            for (int i = 0; i < kFitPoints; ++i) miss[i] -= curve[i];
        }
    }

    static double RmsAroundMean(const TMisses& miss) {
        double sum = 0;
        double squares = 0;
        for (const double m : miss) {
            sum += m;
            squares += m * m;
        }
        const double mean = sum / kFitPoints;
        return std::sqrt(std::max(0.0, squares / kFitPoints - mean * mean));
    }

    double* MutableCurve(std::size_t band, int level) {
        return fBandDb.data() + (band * kLevelCount + static_cast<std::size_t>(level - kMinLevel)) * fHz.size();
    }

    const double* Curve(std::size_t band, int level) const {
        return fBandDb.data() + (band * kLevelCount + static_cast<std::size_t>(level - kMinLevel)) * fHz.size();
    }

    // Gaussian elimination with partial pivoting; a singular system leaves its unknowns at 0.
    template <std::size_t N>
    static std::array<double, N> Solve(std::array<std::array<double, N + 1>, N> system) {
        for (std::size_t col = 0; col < N; ++col) {
            std::size_t pivot = col;
            for (std::size_t r = col + 1; r < N; ++r) {
                if (std::fabs(system[r][col]) > std::fabs(system[pivot][col])) pivot = r;
            }
            std::swap(system[col], system[pivot]);
            if (std::fabs(system[col][col]) < 1e-12) continue;
            for (std::size_t r = 0; r < N; ++r) {
                if (r == col) continue;
                const double factor = system[r][col] / system[col][col];
                for (std::size_t c = col; c <= N; ++c) system[r][c] -= factor * system[col][c];
            }
        }
        std::array<double, N> x{};
        for (std::size_t r = 0; r < N; ++r) x[r] = std::fabs(system[r][r]) < 1e-12 ? 0 : system[r][N] / system[r][r];
        return x;
    }

    TFitOptions fOptions;
    std::vector<double> fHz;
    std::vector<double> fBandDb;  // band, level, point
    std::vector<double> fTargetDb;
};

}  // namespace

TFitResult FitCorrection(const TCorrection& target, const TFitOptions& options) {
    const TFitter fitter(target, options);
    const auto continuous = fitter.ContinuousLevels();
    TFitResult result;
    result.roundedLevels = fitter.Rounded(continuous, 0);
    const auto rounded = fitter.Score(result.roundedLevels);
    result.roundedRmsDb = rounded.rmsDb;

    // The overall level being free, the continuous answer moved up or down is as good, and
    // rounds to other patterns: the search starts from each of them.
    TLevels bestLevels = result.roundedLevels;
    double best = rounded.rmsDb;
    std::vector<TLevels> starts;
    for (int eighth = -4; eighth < 4; ++eighth) {
        const TLevels start = fitter.Rounded(continuous, eighth / 8.0);
        if (std::find(starts.begin(), starts.end(), start) != starts.end()) continue;
        starts.push_back(start);
        const TLevels levels = fitter.Search(start);
        const double rms = fitter.ShapeRms(levels);
        if (rms < best - 1e-12) {
            best = rms;
            bestLevels = levels;
        }
    }
    const auto score = fitter.Score(bestLevels);
    result.levels = bestLevels;
    result.preampDb = score.preampDb;
    result.volumeDb = score.volumeDb;
    result.rmsDb = score.rmsDb;
    result.peakDb = score.peakDb;
    return result;
}

}  // namespace orv
