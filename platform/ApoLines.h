// Equalizer APO's configuration lines, read as Equalizer APO reads them: the one reader of
// both the headphone-correction import (app/EqCorrection.cpp) and the Equalizer APO backend
// (platform/apo/ApoConfig.cpp). What it follows, from Equalizer APO's configuration
// reference and its filter factories:
//   - a line is `Command: Parameters`; anything else (a `#` comment, no colon) is no command;
//   - command names are matched exactly, letter case included: `Preamp` is a command,
//     `preamp` none (Equalizer APO ignores the line);
//   - `Filter <n>:` is numbered or not, the number written apart or not (`Filter:`,
//     `Filter 3:`, `Filter3:`): the number is not interpreted;
//   - a filter's words are matched exactly too: ON or OFF, the type (PK, PEQ, LSC, LS, HSC,
//     HS), Fc … Hz, Gain … dB, Q, BW Oct; a unit may be attached ("105Hz");
//   - a decimal comma is read as a point (Equalizer APO turns every comma into one).
// Pure text, no state: safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

// What a line cannot be read as: the words of the message say why.
struct TApoLineError {
    std::string message;
};

// The lines of a UTF-8 text, without their line breaks (CRLF, LF or a lone CR).
std::vector<std::string_view> ApoLines(std::string_view text);

// A command line split at its first colon, both sides trimmed: "Filter 2: ON PK …" →
// {"Filter 2", "ON PK …"}. None for a line without a colon or one starting with `#` (a
// comment). The readers below leave out a `#` comment after a line's parameters.
struct TApoCommand {
    std::string_view name;
    std::string_view parameters;
};
std::optional<TApoCommand> ApoCommandOf(std::string_view line);
// The line without its comment and surrounding blanks (empty for a blank or comment line).
std::string_view ApoLineContent(std::string_view line);

// "Filter", "Filter 3", "Filter3".
bool IsApoFilterCommand(std::string_view name);

enum class TApoFilterKind { Peaking, LowShelf, HighShelf };

// One filter line's parameters as written. A corner-frequency shelf (LS, HS) has its
// frequency moved to the centre, as Equalizer APO places it, once Gain and Fc are known.
struct TApoFilter {
    TApoFilterKind kind = TApoFilterKind::Peaking;
    std::string type;  // as written: "PK", "LSC", …
    std::optional<double> hz;
    std::optional<double> gainDb;
    std::optional<double> q;
    std::optional<double> bandwidthOct;  // BW Oct n
    std::optional<double> slopeDb;       // a shelf's slope after its type ("LSC 12 dB")
    bool corner = false;                 // LS, HS: `hz` was the corner
};
// The parameters after `Filter n:`; nullopt for an OFF filter. Throws TApoLineError for
// anything Equalizer APO would not read as one of these filters (another type, a field it
// does not know, a value that is no number).
std::optional<TApoFilter> ReadApoFilter(std::string_view parameters);

// The dB of a `Preamp:` line ("-6.5 dB", "-6 db"); `rest` gets the words after it.
double ReadApoPreamp(std::string_view parameters, std::vector<std::string_view>& rest);

struct TApoGraphicPoint {
    double hz = 0;
    double db = 0;
};
// "20 -3.1; 21 -3.0; ..." (after `GraphicEQ:`): the points as written, in order.
std::vector<TApoGraphicPoint> ReadApoGraphic(std::string_view parameters);

// Text quoted in a message: short, printable ASCII only, so that any caller can put it in
// JSON or a dialog as it is.
std::string ApoQuote(std::string_view text);

}  // namespace orv
