// A headphone correction as the program keeps and applies it: the filters of a published
// correction file and its preamp, a stage of its own in front of the ten bands (which stay
// the user's taste). Plain values, no dependencies beyond the standard library.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace orv {

inline constexpr std::size_t kMaxCorrectionFilters = 32;  // ON filters in one file

// How an equalizer applies a correction (its capabilities say which).
enum class TCorrectionMode {
    None,    // it applies none
    Exact,   // every filter as written (PipeWire, Equalizer APO)
    Fitted,  // fitted into its ten bands, summed with the taste (the card)
};
// "exact", "fitted"; "" for None.
const char* CorrectionModeName(TCorrectionMode mode);

enum class TCorrectionFilterKind { Peaking, LowShelf, HighShelf };

// The kind as the corrections file and the web API write it.
inline const char* CorrectionFilterTypeName(TCorrectionFilterKind kind) {
    switch (kind) {
    case TCorrectionFilterKind::LowShelf:
        return "lowshelf";
    case TCorrectionFilterKind::HighShelf:
        return "highshelf";
    case TCorrectionFilterKind::Peaking:
        break;
    }
    return "peaking";
}

// One ON filter, its frequency already the centre (a corner frequency is moved there).
struct TCorrectionFilter {
    TCorrectionFilterKind kind = TCorrectionFilterKind::Peaking;
    double hz = 1000;
    double gainDb = 0;
    double q = 0;      // the width as a Q; 0 when a shelf's slope is given instead
    double slope = 0;  // a shelf's RBJ slope S (0 < S ≤ 1); 0 when q is given
};

struct TGraphicPoint {
    double hz = 0;
    double db = 0;
};

struct TCorrection {
    double preampDb = 0;
    std::vector<TCorrectionFilter> filters;  // file order
    std::vector<TGraphicPoint> graphic;      // GraphicEQ points, frequency increasing; may be empty
};

// What an equalizer made of a correction it was given.
struct TCorrectionApplied {
    bool applied = false;  // false: none given, or the equalizer applies none
    // Every filter as written; false: `errorDb` is the largest difference, 20 Hz to 20 kHz,
    // between what plays and the file's own filters (an equalizer's filter that cannot take
    // the file's Q).
    bool exact = true;
    double errorDb = 0;
    double rmsDb = 0;  // the same difference's RMS
    // The preamp played in front, in dB, when applied: the headroom's where the equalizer
    // keeps the sum at or below 0 dB, else the file's and the taste's.
    double preampDb = 0;
    std::string why;  // not applied: why not
};

}  // namespace orv
