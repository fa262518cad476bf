// The one vocabulary of commands: every source (a protocol line, a web route, a tray or menu
// item) maps its input into a command and the answer into its own reply. A command is a
// value; the table below gives each kind its place and its routine, and RunCommand runs it
// through the door and answers the levels read back. No source calls the equalizer's
// operations or picks a place itself.
#pragma once

#include "app/EqDoor.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orv {

class TPresetStore;

enum class TCommandKind {
    Query,        // read the card: the levels as they are
    Reset,        // every band to 0
    SetBand,      // `band` to `level` (limited to the level range)
    StepBand,     // `band` |`step`| levels up (`step` > 0) or down, one at a time
    ApplyCurve,   // every band to `curve`, and the preamp to `preamp` when given
    SetBands,     // the bands `bands` gives to their levels, the others as they are; `preamp` too
    ApplyPreset,  // every band to the preset `preset`'s curve, the preamp to its preamp (none: 0 dB)
    SetCorrection,  // the correction in front of the bands to `correction` (null: none); the bands stay
    SetAb,        // the A/B comparison as `abRequest` asks (none: as it is); what plays lands in `ab`
    Count,        // keep last: the number of kinds, which the table below must match
};

// A band index outside 0…9 moves nothing: the command only refreshes (the line protocol's
// unknown band codes are answered with the state, as the protocol says).
inline constexpr std::size_t kNoBand = static_cast<std::size_t>(-1);

struct TEqCommand {
    TCommandKind kind = TCommandKind::Query;
    std::size_t band = kNoBand;
    std::int32_t level = 0;  // SetBand
    int step = 0;            // StepBand: levels up (> 0) or down (< 0)
    // SetBands: a level for each band to set, nullopt for a band left as it is.
    std::array<std::optional<std::int32_t>, kBandCount> bands{};
    // ApplyCurve; ApplyPreset once its preset is looked up (RunCommand). Without one, the
    // routine refuses rather than setting every band to 0.
    std::optional<TLevels> curve;
    std::string preset;
    // ApplyCurve, SetBands: the preamp in dB, nullopt to leave it; ApplyPreset: the preset's,
    // once looked up. An equalizer without a preamp ignores it.
    std::optional<double> preamp;
    // SetCorrection: the correction, null for none; what the equalizer made of it lands in
    // `applied` (shared with the caller, who reads it once the command is done).
    std::shared_ptr<const TCorrection> correction;
    std::shared_ptr<TCorrectionApplied> applied;

    // SetAb: the switch asked for, none to read the comparison's state; the state after it
    // lands in `ab` (none: the equalizer has no A/B), shared with the caller.
    std::optional<TAbRequest> abRequest;
    std::shared_ptr<std::optional<TAbState>> ab;

    static TEqCommand Query() { return {}; }
    static TEqCommand Reset() { return {.kind = TCommandKind::Reset}; }
    static TEqCommand SetBand(std::size_t band, std::int32_t level) {
        return {.kind = TCommandKind::SetBand, .band = band, .level = level};
    }
    static TEqCommand StepBand(std::size_t band, int delta) {
        return {.kind = TCommandKind::StepBand, .band = band, .step = delta};
    }
    static TEqCommand ApplyCurve(const TLevels& curve, std::optional<double> preamp = std::nullopt) {
        return {.kind = TCommandKind::ApplyCurve, .curve = curve, .preamp = preamp};
    }
    static TEqCommand SetBands(const std::array<std::optional<std::int32_t>, kBandCount>& levels,
                               std::optional<double> preamp = std::nullopt) {
        return {.kind = TCommandKind::SetBands, .bands = levels, .preamp = preamp};
    }
    static TEqCommand ApplyPreset(std::string name) {
        return {.kind = TCommandKind::ApplyPreset, .preset = std::move(name)};
    }
    static TEqCommand SetCorrection(std::shared_ptr<const TCorrection> correction) {
        return {.kind = TCommandKind::SetCorrection,
                .correction = std::move(correction),
                .applied = std::make_shared<TCorrectionApplied>()};
    }
    static TEqCommand SetAb(std::optional<TAbRequest> request) {
        return {.kind = TCommandKind::SetAb,
                .abRequest = request,
                .ab = std::make_shared<std::optional<TAbState>>()};
    }
};

// One row per kind, in the kinds' order (checked when this builds): its name (for messages
// and tests), where it runs, and its routine.
struct TCommandRow {
    TCommandKind kind;
    std::string_view name;
    IEqDoor::TPlace place;
    void (*routine)(IEqualizer& eq, const TEqCommand& command);
};
const TCommandRow& CommandRow(TCommandKind kind);

// What became of a command.
struct TCommandAnswer {
    enum class TStatus {
        Done,          // ran: `levels` (and `preamp`) are the equalizer's, read back after it
        Closed,        // the door closed before it ran (shutdown)
        Failed,        // a raised failure ended it: `error` says what
        NoSuchPreset,  // ApplyPreset: no preset of that name; nothing ran
    };
    TStatus status = TStatus::Closed;
    std::string error;
    TLevels levels{};
    std::optional<double> preamp;  // where the equalizer has one
    bool Done() const { return status == TStatus::Done; }
};
using TCommandDone = std::function<void(TCommandAnswer&&)>;

// Runs `command` through the door at its row's place: the routine, then a refresh, the ten
// levels read back, and the main thread's pending messages (only inside a hand-off). `done`
// is called exactly once, on the thread that ran the command, or at once on this one when
// the door is closed or the preset unknown. `presets` may be null where no preset is
// applied (the line protocol).
void RunCommand(IEqDoor& door, const TPresetStore* presets, const TEqCommand& command, TCommandDone done);

// The row's routine alone, on the thread that calls it: for the main thread's own menu and
// tray commands, which the door runs as the user's (TfrmMain::UserCommand) and which answer
// nothing. ApplyPreset needs its curve filled in, else it raises. Raised failures pass to
// the caller.
void RunRoutine(IEqualizer& eq, const TEqCommand& command);

}  // namespace orv
