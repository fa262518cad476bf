// POST /api/import: a published headphone correction (AutoEQ's ParametricEQ, FixedBandEQ or
// GraphicEQ text, or Equalizer APO's lines) in; the ten levels that come closest to it out,
// with the curves the page draws. Nothing is saved or applied here: the caller saves the
// levels as a preset or applies them with the routes it already has, so a bad file can never
// leave half a preset behind.
#pragma once

#include "app/EqCorrection.h"

#include <optional>
#include <string>
#include <string_view>

namespace orv::web {

// {"text":"…the file…"} with optional "noBoost": false (default true: the fitted curve stays at
// or below +0.5 dB where the equalizer has no preamp to take the level down).
struct TImportRequest {
    std::string text;
    bool noBoost = true;
};
std::optional<TImportRequest> ParseImportBody(std::string_view body, std::string& error);

// Points of the curves in the answer: from 20 Hz to 20 kHz, evenly on a log scale.
inline constexpr int kImportCurvePoints = 64;

struct TImportAnswer {
    unsigned status = 200;  // 200: the fit; 400: the file cannot be read (`body` names the line)
    std::string body;       // JSON
};

// Reads and fits the file for an equalizer of `dbPerLevel` dB per level (the card's is not
// known: the fit then assumes the usual 2 dB and the answer says so) with or without a preamp.
//   {"levels":[ten], "preamp":dB, "rms":dB, "peak":dB, "rounded":{"levels":[ten],"rms":dB},
//    "dbPerLevel":2, "dbPerLevelKnown":true,
//    "curve":{"hz":[…], "target":[…dB], "fitted":[…dB]}}
// The target is shifted by the part of its level that is left to the volume, so that the two
// curves lie over each other where the fit is good; "fitted" includes the preamp.
// A file that cannot be read: {"error":"line 3: …","line":3} ("line" 0 for the file as a whole).
TImportAnswer ImportAnswer(const TImportRequest& request, std::optional<double> dbPerLevel, bool hasPreamp);

}  // namespace orv::web
