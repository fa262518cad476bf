// The biquads of the correction and the equalizer, at 48 kHz (RBJ Audio EQ Cookbook), and their
// gains: what the fit, the responses and the backends that run the filters compute alike.
#pragma once

#include "app/EqCorrection.h"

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

}  // namespace orv
