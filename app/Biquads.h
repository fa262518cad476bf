// The biquads of the correction and the equalizer, at 48 kHz (RBJ Audio EQ Cookbook), and their
// gains: what the fit, the responses and the backends that run the filters compute alike.
#pragma once

#include "app/EqCorrection.h"

#include <vector>

namespace orv {

inline constexpr double kBiquadSampleRate = 48000;
inline constexpr double kBandQ = 1.41;  // the equalizer filter's peaking Q (platform/pipewire)

struct TBiquad {
    double b0, b1, b2, a0, a1, a2;
};

TBiquad PeakingBiquad(double hz, double gainDb, double q);
// A shelf by its Q, or (q 0) by RBJ's slope S.
TBiquad ShelfBiquad(bool low, double hz, double gainDb, double q, double slope);
TBiquad FilterBiquad(const TCorrectionFilter& filter);

// A frequency as the biquads see it: cos ω and cos 2ω.
struct TPoint {
    double cosW, cos2W;
};
TPoint PointAt(double hz);
double GainDb(const TBiquad& f, TPoint p);

// A filter's width as a Q: a shelf given by its slope S has the Q that S makes at its gain.
double ShelfQOf(const TCorrectionFilter& filter);
// A correction applied where shelves run at Q 1/sqrt(2) whatever the file says: the largest
// difference, 20 Hz to 20 kHz, from the file's own filters, in dB.
double FixedShelfErrorDb(const std::vector<TCorrectionFilter>& filters);
// A GraphicEQ's points as `count` peaking filters, for an equalizer that runs no GraphicEQ
// line: centres spread evenly over log frequency, 20 Hz to 16 kHz, their gains (and one Q for
// all, the best of a few) fitted to the points joined over log frequency. The error is over
// 20 Hz to 16 kHz, in dB (above it a published GraphicEQ is an average, not a measurement).
struct TGraphicFit {
    std::vector<TCorrectionFilter> filters;
    double rmsDb = 0;
    double maxDb = 0;
};
TGraphicFit FitGraphic(const std::vector<TGraphicPoint>& points, std::size_t count);

// Differences below this are the floats' and the rounding of controls: exact.
inline constexpr double kExactWithinDb = 0.01;

}  // namespace orv
