// The one equalizer interface: every equalizer the program drives is a peer behind it (the
// card through its vendor panel, the PipeWire filter, and whatever comes next). The door
// hands it to commands; the main window's sliders only show its levels and send the user's
// drags to it. Each backend says at the top of its header what it can, and returns the same
// as TEqCapabilities for the servers to read.
#pragma once

#include "app/AbCompare.h"
#include "app/Correction.h"
#include "app/EqLevels.h"
#include "platform/PlatformTypes.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace orv {

// What an equalizer can, as the servers and the page need to know it.
struct TEqCapabilities {
    // Decibels per level; none where the equalizer does not tell (the card's panel).
    std::optional<double> dbPerLevel;
    // A preamp of its own, in front of the bands.
    bool preamp = false;
    // Changes made outside the program reach the level feed (a registry watch, the sound
    // server's own notices).
    bool outsideChanges = false;
    // A change costs next to nothing (a filter's parameter set), so a dragged slider may send
    // every frame; the card's is a drive of its panel's slider, which the page throttles.
    bool cheapChanges = false;
    // How it applies a headphone correction in front of the bands.
    TCorrectionMode correction = TCorrectionMode::None;
};

// Why an equalizer could not start: the error dialog's text and its detail.
struct TEqStartFailure {
    UString text;    // "Asus Xonar initialization failed!"
    UString detail;  // what is missing
    // What the caption says instead of the model's name; empty: the card's "No Asus Xonar
    // found!", which is also what a failed start of the card shows.
    UString caption;
};

// Every band of the mask.
inline constexpr std::uint32_t kAllBands = (1u << kBandCount) - 1;

// A preamp's range and step, in dB. Published corrections lower the level by a few dB to
// make room for their boosts; a boost beyond +12 dB is the volume's job, not the preamp's.
inline constexpr double kMinPreampDb = -30;
inline constexpr double kMaxPreampDb = 12;
inline constexpr double kPreampStepsPerDb = 10;  // 0.1 dB
// `db` limited to the range and rounded to the step (not a number: 0).
double LimitPreamp(double db);

// What an equalizer sounds like now, as the feed tells it and the answers report it: the ten
// levels, and the preamp where it has one.
struct TEqReading {
    TLevels levels{};
    std::optional<double> preamp;
    bool operator==(const TEqReading&) const = default;
};

class IEqualizer {
public:
    virtual ~IEqualizer() = default;

    // Start-up, once, on the main thread: nothing when it serves, else why not.
    virtual std::optional<TEqStartFailure> Start() = 0;
    // The model's name, as the caption and the web remote show it ("Asus Xonar D2X").
    virtual UString Model() = 0;
    virtual TEqCapabilities Capabilities() const = 0;

    // Brings the levels in line with the equalizer (the card's UpdateEQ: a gain that is no
    // level is driven to the nearest level in range).
    virtual void Refresh() = 0;
    // The band's level as last set or refreshed.
    virtual int Level(std::size_t band) = 0;
    // Sets every band whose bit is in `mask` to its level in `levels` (limited to the level
    // range), in one call: one parameter set where the equalizer has them. A band in the
    // mask is set even when it shows that level already (the card's drive then puts back a
    // gain changed outside); callers leave unchanged bands out.
    virtual void SetLevels(const TLevels& levels, std::uint32_t mask) = 0;
    // The preamp in dB as last set; 0 where there is none (Capabilities().preamp).
    virtual double Preamp() = 0;
    // SetLevels and the preamp to `preampDb` (LimitPreamp) in one call: one parameter set
    // where the equalizer has them. An equalizer without a preamp sets the levels alone.
    virtual void SetLevelsAndPreamp(const TLevels& levels, std::uint32_t mask, double preampDb) = 0;
    // One level up (+1) or down (−1); nothing at the range's end.
    virtual void Step(std::size_t band, int delta) = 0;
    // Every band to 0, and the preamp where there is one, then Refresh (ResetEQ).
    virtual void Reset() = 0;
    // Reads the equalizer (no click): would Refresh drive a band? When it would not, the
    // levels are as just read, as after a Refresh.
    virtual bool RefreshWouldDrive() = 0;
    // Reads the equalizer (no click, no level changed): its levels as it has them now,
    // whoever set them (the card's registry, the filter's gains), or false when the readout
    // failed.
    virtual bool ReadLevels(TLevels& levels) = 0;

    // The headphone correction in front of the bands, in one call (one parameter set where
    // the equalizer has them); null: none. The levels and the preamp stay the taste's: the
    // equalizer adds the correction's preamp to theirs. One whose capabilities say it
    // applies none keeps this default and says so.
    virtual TCorrectionApplied SetCorrection(const TCorrection* correction) {
        TCorrectionApplied none;
        if (correction) none.why = "this equalizer applies no correction";
        return none;
    }

    // The A/B comparison (app/AbCompare.h): switches as `request` asks and answers what plays
    // now. The levels and the preamp stay the user's. None where the equalizer has no A/B
    // (this default); matched only where it has a preamp.
    virtual std::optional<TAbState> SetAb(const TAbRequest& request) {
        (void)request;
        return std::nullopt;
    }
    // What the comparison plays now; none as SetAb.
    virtual std::optional<TAbState> Ab() { return std::nullopt; }

    // One band, through SetLevels.
    void SetLevel(std::size_t band, int level) {
        TLevels levels{};
        levels[band] = level;
        SetLevels(levels, 1u << band);
    }
};

// Sets every band whose level differs from `levels`, and the preamp to `preampDb` where it
// is given and the equalizer has one, in one call (a preset's curve).
void ApplyLevels(IEqualizer& eq, const TLevels& levels, std::optional<double> preampDb = std::nullopt);

// The levels as last set or refreshed, and the preamp where there is one.
TEqReading ReadingOf(IEqualizer& eq);

}  // namespace orv
