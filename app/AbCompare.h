// The A/B comparison: A is the sound with the equalizer (the taste and the correction), B
// the sound without it (every filter flat). Matched, the louder of the two is turned down by
// the loudness difference their curves make (app/Loudness.h), so that neither wins for being
// louder. The levels and the preamp stay the user's: the comparison is a state of its own,
// which the equalizer applies on top of them.
#pragma once

#include <optional>
#include <string_view>

namespace orv {

enum class TAbSide { A, B };

struct TAbState {
    TAbSide playing = TAbSide::A;
    bool matched = false;
    // The gain the comparison adds to the side that plays, in dB (0 or below).
    double gainDb = 0;
    // How much louder A is than B, in LU (below 0: quieter), whether matched or not.
    double differenceLu = 0;
};

struct TAbRequest {
    enum class TWhich { A, B, Toggle } which = TWhich::Toggle;
    bool matched = true;
};

// The side `request` asks for, from `now`.
TAbSide AbSideFor(const TAbRequest& request, TAbSide now);

// The gains that match A and B: the louder is turned down by the difference, the quieter
// plays as it is; unmatched, both play as they are.
struct TAbGains {
    double a = 0;
    double b = 0;
};
TAbGains AbGainsFor(double differenceLu, bool matched);

std::string_view AbSideName(TAbSide side);  // "A", "B"

}  // namespace orv
