// How much louder a response makes music-like sound: pink noise (equal power per octave,
// 20 Hz to 20 kHz) weighted as BS.1770 weights loudness (its K filter: the pre-filter's high
// shelf and the RLB high-pass, by their published coefficients at 48 kHz), the power through
// the response against the same power through a flat one. The A/B comparison turns the louder
// state down by it.
#pragma once

#include <functional>

namespace orv {

// The K filter's gain at `hz`, in dB (both of its biquads).
double KWeightingDb(double hz);

// The loudness difference `responseDb` (the gain in dB at each frequency) makes on pink
// noise, in LU: 10·log10 of ∫ pink·K²·|H|² over ∫ pink·K², on a dense log grid.
double PinkLoudnessLu(const std::function<double(double hz)>& responseDb);

}  // namespace orv
