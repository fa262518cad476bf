// The headphone corrections the program keeps, one per output, and the one that plays: the
// file read (app/EqCorrection.h), kept in corrections.json beside the presets (written the
// same safe way: a new file replacing the old), and applied through the door as a command of
// its own, so that it sits in front of the ten bands and no preset, rule or hotkey moves it.
//
//   TCorrections corrections(folder / kCorrectionsFileName, door);
//   corrections.Start(TCorrectionMode::Exact, /*perOutput=*/true);
//   corrections.OutputChanged(playback.output);            // the output in use changed
//   corrections.Apply(text, "HD 600", "Headphones", done); // done(answer) once it plays
//
// Where the equalizer follows outputs (PipeWire), a correction belongs to an output as the
// rules name it (the port in use, "Headphones", else the output's description); elsewhere
// there is one (output ""). Thread-safe: calls come from io threads and the playback
// watch's; every change is one command through the door.
#pragma once

#include "app/Correction.h"
#include "app/EqCommand.h"
#include "platform/Playback.h"

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orv {

inline constexpr const char* kCorrectionsFileName = "corrections.json";

struct TKeptCorrection {
    std::string output;  // as corrections name it; "" where there is one correction
    std::string name;
    TCorrection correction;  // every filter with its Q (a shelf's slope turned into one)
    bool operator==(const TKeptCorrection& other) const;
};

// The key a correction of `output` is kept under: its port's description where it has one,
// else its description, else its name.
std::string CorrectionOutputKey(const TPlaybackOutput& output);
// Whether `key` names `output`: its name, description, or its port's description or name.
bool CorrectionNamesOutput(std::string_view key, const TPlaybackOutput& output);

// What the file keeps, as text, and back (nullopt: not a corrections file).
struct TCorrectionsFile {
    bool on = true;
    std::vector<TKeptCorrection> corrections;
};
std::string SerializeCorrections(const TCorrectionsFile& file);
std::optional<TCorrectionsFile> ParseCorrections(std::string_view text);

class TCorrections {
public:
    // Reads `path` at once (missing: none kept; unreadable: none, and saving fails until it
    // is mended or removed, so a damaged file is never overwritten).
    TCorrections(std::filesystem::path path, IEqDoor& door);

    // Once the equalizer runs: how it applies corrections, and whether they follow outputs.
    // Applies the one kept for the output in use.
    void Start(TCorrectionMode mode, bool perOutput);

    struct TView {
        TCorrectionMode mode = TCorrectionMode::None;
        bool on = true;
        std::string output;                    // the output in use, as corrections name it
        std::optional<TKeptCorrection> active;  // kept for it
        TCorrectionApplied applied;            // what the equalizer made of it
        std::vector<TKeptCorrection> kept;      // every output's, in the file's order
    };
    TView View() const;

    enum class TResult { Done, BadFile, NotHere, WriteFailed, Closed };
    struct TAnswer {
        TResult result = TResult::Done;
        std::string error;  // BadFile: "line 3: …"; NotHere, WriteFailed: why
        int line = 0;       // BadFile: the file's line (0: the file as a whole)
    };
    using TDone = std::function<void(const TAnswer&)>;

    // Reads `text` and keeps it as `output`'s correction (nullopt: the output in use),
    // named `name` (empty: "Correction"); a file that cannot be read changes nothing. Plays
    // at once when it is the output in use's.
    void Apply(std::string_view text, std::string name, std::optional<std::string> output, TDone done);
    // On, or bypassed: the taste plays alone.
    void SetOn(bool on, TDone done);
    // Forgets `output`'s (nullopt: the output in use's).
    void Clear(std::optional<std::string> output, TDone done);
    // The playback watch: the output in use now (nullopt: none known).
    void OutputChanged(const std::optional<TPlaybackOutput>& output);

    // Told after every change of the view (on whichever thread made it).
    std::function<void()> onChanged;
    // Where set (before Start): the preamp the equalizer plays now, any thread; the view's
    // `applied.preampDb` follows it, so that it follows the taste's changes too.
    std::function<double()> playedPreamp;

private:
    // Under fMutex: the correction that should play now (null: none).
    std::shared_ptr<const TCorrection> WantedLocked() const;
    std::optional<TKeptCorrection> ActiveLocked() const;
    // Writes the file; false when it cannot (the error in `why`).
    bool WriteLocked(const TCorrectionsFile& next, std::string& why);
    // Plays what is wanted now, then `done`.
    void Play(TDone done);

    std::filesystem::path fPath;
    IEqDoor& fDoor;
    mutable std::mutex fMutex;
    TCorrectionsFile fFile;
    bool fUnreadable = false;
    TCorrectionMode fMode = TCorrectionMode::None;
    bool fPerOutput = false;
    std::string fOutput;  // the output in use's key; "" while none is known
    std::optional<TPlaybackOutput> fOutputSeen;
    TCorrectionApplied fApplied;
    bool fPlayed = false;  // a correction was given to the equalizer once
};

}  // namespace orv
