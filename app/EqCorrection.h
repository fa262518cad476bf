// Headphone correction: reads a published correction and finds this equalizer's ten levels
// that come closest to it.
//
//   const TCorrectionParse parsed = ParseCorrection(fileText);
//   if (!parsed.correction) Show(parsed.error);       // line number and what is wrong
//   const TFitResult fit = FitCorrection(*parsed.correction, {.dbPerLevel = 2});
//   Apply(fit.levels);                                // fit.rmsDb, fit.peakDb to show
//
// Files read: AutoEQ's ParametricEQ.txt and FixedBandEQ.txt ("Preamp: -6.2 dB",
// "Filter 1: ON LSC Fc 105 Hz Gain 5.5 dB Q 0.70"), its GraphicEQ.txt ("GraphicEQ: 20 -3.1;
// 21 -3.0; ...") and the same lines as Equalizer APO writes them, through the reader the
// Equalizer APO backend uses too (platform/ApoLines.h: names and words in their letter case,
// `Filter`, `Filter 3` or `Filter3`):
//   PK (PEQ)   peaking; Fc, Gain and Q.
//   LSC, HSC   shelves whose Fc is the centre (half the gain); Q, or a slope in dB per
//              octave after the type ("HSC 6 dB": RBJ's S = slope / 12), else S = 0.9.
//   LS, HS     the same with Fc the corner frequency ("LS 12dB" too), moved to the centre
//              as Equalizer APO does.
// Several Preamp lines add up, and filters and one GraphicEQ line may come together (their
// gains add, as in Equalizer APO). OFF filters, "#" comments, blank lines, LF, CRLF or CR line
// ends and a UTF-8 BOM are fine; a number may have a decimal comma ("5,5") unless it could be
// a thousands separator ("1,000"), and a unit may follow with or without a space ("105Hz",
// "105 Hz"). A line Equalizer APO would ignore (`preamp:`, `on pk`) is refused, not
// skipped. Limits: 32 ON filters, 4096 GraphicEQ points, 1 MiB, gains within ±60 dB, Fc
// below 24 kHz. Any other line (Equalizer APO's Include, Channel, Device … change what the
// filters apply to, which no fit could follow), or anything wrong in one, fails the whole
// file with its line number: never a partial result.
//
// Responses are those of biquads at 48 kHz (RBJ Audio EQ Cookbook). The equalizer modelled
// is the ten peaking filters (Q 1.41) at the bands' centres, each at level × dbPerLevel dB.
// Pure computation, no state: safe from any thread.
#pragma once

// The band model (centres, level range, dB per level) and the correction's values.
#include "app/Correction.h"
#include "app/FilterEqualizer.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

inline constexpr std::size_t kMaxCorrectionBytes = 1 << 20;

struct TCorrectionError {
    int line = 0;  // 1 = the first line; 0 = the file as a whole (empty, too large)
    std::string message;
};

struct TCorrectionParse {
    std::optional<TCorrection> correction;  // empty exactly when `error` says why
    TCorrectionError error;
};

TCorrectionParse ParseCorrection(std::string_view text);

// The correction's gain at `hz` in dB: preamp, filters, and the GraphicEQ points joined by
// straight lines over log frequency (flat beyond the first and last point).
double CorrectionResponseDb(const TCorrection& correction, double hz);

// This equalizer's gain at `hz` in dB at `levels` (no preamp).
double EqualizerResponseDb(const TLevels& levels, double dbPerLevel, double hz);

struct TFitOptions {
    double dbPerLevel = kDefaultDbPerLevel;  // limited to kMinDbPerLevel … kMaxDbPerLevel
    bool hasPreamp = false;                  // the equalizer has a preamp for the overall level
    // The fitted curve (preamp included) stays at or below +0.5 dB, so nothing clips.
    bool noBoost = true;
};

// What the fit chose. The error is the RMS over 120 points spread evenly on a log scale from
// 20 Hz to 16 kHz, of the curve's shape: the overall level is left to the preamp and the
// user's volume. A preamp takes the level in 0.1 dB steps, as far as no-boost allows;
// without one, no-boost keeps the bands' summed curve at or below +0.5 dB.
struct TFitResult {
    TLevels levels{};
    double preampDb = 0;  // 0 without a preamp
    double volumeDb = 0;  // how much louder the target is than levels and preamp: the volume's part
    double rmsDb = 0;
    double peakDb = 0;  // the highest gain of the fitted curve up to 20 kHz, preamp included
    // Each band's best continuous gain rounded to the nearest level (all lowered together
    // until nothing boosts, where that is asked and there is no preamp), for comparison.
    TLevels roundedLevels{};
    double roundedRmsDb = 0;
};

// Integer levels minimising the error: rounding first, then a search over neighbouring
// levels; never worse than rounding. A few milliseconds (bench/bench_fit.cpp).
TFitResult FitCorrection(const TCorrection& target, const TFitOptions& options = {});

}  // namespace orv
