// The command line of `orvatone`: options, command, bands and levels, turned into a plain
// request before any socket is opened. Kept free of I/O so every rule can be tested.
#pragma once

#include "platform/EqBands.h"

#include "OrvatoneVersion.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv::client {

inline constexpr const auto& kBands = orv::kBandHz;
using orv::kMaxLevel;
using orv::kMinLevel;

// Exit statuses, as documented in docs/cli.md.
enum TExitStatus : int { kExitOk = 0, kExitRefused = 1, kExitUsage = 2, kExitNoConnection = 3 };

// "1k", "1K", "1000" → 1000; nullopt for anything that names no band.
std::optional<int> ParseBand(std::string_view text);
// "-5" … "5", "+2"; nullopt for anything else (out of range included).
std::optional<int> ParseLevel(std::string_view text);
// The position of a band in kBands; -1 when it is none.
int BandIndex(int hz);
// The short name people write: 30, 60, …, 1k, 2k, 16k.
std::string BandName(int hz);
// "30, 60, … 8k, 16k" (every band's short name), for error messages.
std::string BandList();

enum class TClientCommand {
    Show, Get, Set, Up, Down, Reset, Curve,
    PresetList, PresetApply, PresetSave, PresetRemove, PresetRename, Watch, Discover, Import, Preamp,
    Pair, Devices, DeviceRemove, Correction, Ab, Abx,
};

// abx: what to do in the blind session.
enum class TAbxAction { Show, Start, Play, Answer };

// ab: what to switch to; Show switches nothing.
enum class TAbAction { Show, On, Off, Toggle };

// correction: what to do with it.
enum class TCorrectionAction { Show, Apply, On, Off, Clear };

struct TClientRequest {
    std::string host = "localhost";
    std::uint16_t port = kDefaultPort;
    std::uint16_t webPort = kDefaultWebPort;
    bool portGiven = false;                     // by --port or ORVATONE_PORT, not the default
    bool webPortGiven = false;                  // by --web-port or ORVATONE_WEB_PORT
    bool json = false;
    double timeoutSeconds = 5.0;

    TClientCommand command = TClientCommand::Show;
    int band = 0;                               // get, up, down: its frequency
    int steps = 1;                              // up, down
    std::vector<std::pair<int, int>> levels;    // set: (hz, level), in band order
    std::array<int, 10> curve{};                // curve: 30 Hz first
    std::string presetName;                     // preset apply/save/rm/mv
    std::string newPresetName;                  // preset mv: the new name
    bool reconnect = true;                      // watch: keep watching across a lost connection
    std::string importFile;                     // import: the correction file, "-" for standard input
    bool importApply = false;                   // import: set the equalizer to the fit
    bool importBoost = false;                   // import: let the fitted curve boost (no headroom kept)
    double preampDb = 0;                        // preamp: the dB to set
    std::string pairCode;                       // pair: the code the PC shows; "" ask the PC for one
    std::string deviceName;                     // devices rm: the device's name
    TCorrectionAction correction = TCorrectionAction::Show;  // correction: FILE (Apply), on, off, clear
    std::string correctionFile;                 // correction FILE; "-" for standard input
    std::string correctionName;                 // correction FILE --name
    std::optional<std::string> correctionOutput;  // correction --output; none: the output in use
    TAbAction ab = TAbAction::Show;             // ab: on (A, the equalizer), off (B, flat), toggle
    bool abMatched = true;                      // ab: false with --unmatched
    TAbxAction abx = TAbxAction::Show;          // abx: show, start [N], play A|B|X, answer A|B
    int abxTrials = 16;                         // abx start N
    std::string abxWhich;                       // abx play: "A", "B", "X"; abx answer: "A", "B"
};

// What parsing ended in: a request to carry out, or a status to exit with at once
// (--help, --version, a usage error) together with the text for stdout / stderr.
struct TParseOutcome {
    std::optional<TClientRequest> request;
    int exitStatus = kExitOk;
    std::string out;
    std::string err;
};

// Looks up an environment variable; nullopt when unset.
using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;

// `args` excludes the program name. Flags win over ORVATONE_HOST / ORVATONE_PORT /
// ORVATONE_WEB_PORT from `env`, which win over the defaults.
TParseOutcome ParseCommandLine(const std::vector<std::string>& args, const EnvLookup& env);

}  // namespace orv::client
