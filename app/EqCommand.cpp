#include "app/EqCommand.h"

#include "app/Presets.h"

#include <algorithm>
#include <array>
#include <exception>
#include <stdexcept>
#include <memory>
#include <utility>

namespace orv {

namespace {

bool IsBand(std::size_t band) { return band < kBandCount; }

void Query(IEqualizer&, const TEqCommand&) {}
void Reset(IEqualizer& eq, const TEqCommand&) { eq.Reset(); }
void SetBand(IEqualizer& eq, const TEqCommand& c) {
    eq.Refresh();
    // A band already at its level is left alone, as a slider that does not move.
    if (IsBand(c.band) && eq.Level(c.band) != std::clamp<std::int32_t>(c.level, kMinLevel, kMaxLevel)) {
        eq.SetLevel(c.band, std::clamp<std::int32_t>(c.level, kMinLevel, kMaxLevel));
    }
}
void StepBand(IEqualizer& eq, const TEqCommand& c) {
    eq.Refresh();
    if (!IsBand(c.band)) return;
    // Single steps, so that N of them end where N requests of one would, at the range's end
    // included; more than the whole range could never move further.
    const int count = std::clamp(c.step < 0 ? -c.step : c.step, 1, kMaxLevel - kMinLevel);
    for (int i = 0; i < count; ++i) eq.Step(c.band, c.step < 0 ? -1 : +1);
}
void ApplyCurve(IEqualizer& eq, const TEqCommand& c) {
    // A preset whose curve was never looked up must not read as the flat curve.
    if (!c.curve) throw std::logic_error("apply " + c.preset + ": no curve to apply");
    // Every band that changes, and the preamp, in one set: one parameter set where the
    // equalizer has them.
    ApplyLevels(eq, *c.curve, c.preamp);
}

// Read and written in one command, so no other command can change a band in between.
void SetBands(IEqualizer& eq, const TEqCommand& c) {
    eq.Refresh();
    TLevels levels{};
    for (std::size_t band = 0; band < kBandCount; ++band) levels[band] = c.bands[band].value_or(eq.Level(band));
    ApplyLevels(eq, levels, c.preamp);
}

void SetCorrection(IEqualizer& eq, const TEqCommand& c) {
    const TCorrectionApplied applied = eq.SetCorrection(c.correction.get());
    if (c.applied) *c.applied = applied;
}

void SetAb(IEqualizer& eq, const TEqCommand& c) {
    std::optional<TAbState> state = c.abRequest ? eq.SetAb(*c.abRequest) : eq.Ab();
    if (c.ab) *c.ab = state;
}

using TPlace = IEqDoor::TPlace;
// A query clicks nothing in the normal case and is over in microseconds, so it may run
// where it is asked; everything that moves a slider goes to the main thread.
constexpr std::array<TCommandRow, static_cast<std::size_t>(TCommandKind::Count)> kCommandTable = {{
    {TCommandKind::Query, "query", TPlace::AnyThread, &Query},
    {TCommandKind::Reset, "reset", TPlace::MainThread, &Reset},
    {TCommandKind::SetBand, "set band", TPlace::MainThread, &SetBand},
    {TCommandKind::StepBand, "step band", TPlace::MainThread, &StepBand},
    {TCommandKind::ApplyCurve, "apply curve", TPlace::MainThread, &ApplyCurve},
    {TCommandKind::SetBands, "set bands", TPlace::MainThread, &SetBands},
    {TCommandKind::ApplyPreset, "apply preset", TPlace::MainThread, &ApplyCurve},
    {TCommandKind::SetCorrection, "set correction", TPlace::MainThread, &SetCorrection},
    {TCommandKind::SetAb, "a/b", TPlace::MainThread, &SetAb},
}};

// A kind without its row, or a row out of place, does not build.
constexpr bool EveryKindHasItsRow() {
    for (std::size_t i = 0; i < kCommandTable.size(); ++i) {
        if (kCommandTable[i].routine == nullptr || static_cast<std::size_t>(kCommandTable[i].kind) != i) return false;
    }
    return true;
}
static_assert(EveryKindHasItsRow(), "every command kind needs exactly one row, in the kinds' order");

}  // namespace

const TCommandRow& CommandRow(TCommandKind kind) { return kCommandTable.at(static_cast<std::size_t>(kind)); }

void RunRoutine(IEqualizer& eq, const TEqCommand& command) { CommandRow(command.kind).routine(eq, command); }

void RunCommand(IEqDoor& door, const TPresetStore* presets, const TEqCommand& command, TCommandDone done) {
    TEqCommand resolved = command;
    if (command.kind == TCommandKind::ApplyPreset) {
        // Looked up before the door: an unknown name runs nothing.
        const auto preset = presets ? presets->Find(command.preset) : std::nullopt;
        if (!preset) {
            TCommandAnswer answer;
            answer.status = TCommandAnswer::TStatus::NoSuchPreset;
            return done(std::move(answer));
        }
        resolved.curve = preset->levels;
        // A preset is the whole sound it was saved with: one saved without a preamp (on the
        // card, or before there were preamps) had none, so it sounds as saved at 0 dB. A
        // headphone correction applied after another thus never keeps the other's preamp.
        resolved.preamp = preset->preamp.value_or(0.0);
    }
    const TCommandRow& row = CommandRow(resolved.kind);
    // One allocation for the command's whole way: what it is, its answer and who hears it.
    // The task reaches it through a plain pointer (held in the function object's own
    // storage), `finish` owns it; the door keeps both until `finish` has run.
    struct TRun {
        TEqCommand command;
        TCommandAnswer answer;
        TCommandDone done;
    };
    auto run = std::make_shared<TRun>(TRun{std::move(resolved), {}, std::move(done)});
    // Until the routine ends well: the door may report a command run whose own readout
    // raised before the routine started (a query's check on the Linux host).
    run->answer.status = TCommandAnswer::TStatus::Failed;
    TRun* const state = run.get();
    IEqDoor::TTask task = [state](IEqualizer& eq) {
        TCommandAnswer& answer = state->answer;
        try {
            RunRoutine(eq, state->command);
            // Every answer is read back from the card after the command.
            eq.Refresh();
            const TEqReading reading = ReadingOf(eq);
            answer.levels = reading.levels;
            answer.preamp = reading.preamp;
            answer.status = TCommandAnswer::TStatus::Done;
        } catch (const std::exception& e) {
            answer.status = TCommandAnswer::TStatus::Failed;
            answer.error = e.what();
        } catch (...) {
            answer.status = TCommandAnswer::TStatus::Failed;
            answer.error = "unknown error";
        }
    };
    // The door calls `finish` or, when it is closed already, nobody does: then it is here.
    std::shared_ptr<TRun> kept = run;
    auto finish = [run = std::move(run)](bool ran) {
        if (!ran) run->answer.status = TCommandAnswer::TStatus::Closed;
        run->done(std::move(run->answer));
    };
    if (!door.Execute(std::move(task), std::move(finish), row.place)) kept->done(TCommandAnswer{});
}

}  // namespace orv
