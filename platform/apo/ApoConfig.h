// Equalizer APO's configuration text, as far as Orvatone writes and reads it: the lines of
// orvatone.txt (ten peaking filters at the bands and a preamp), reading them back from
// whatever is in the file now (a user's edit, comments, other filters, a damaged file), and
// the one `Include: orvatone.txt` line added to the user's config.txt, which keeps every
// byte of theirs. No file access here: callers hand bytes in and take bytes out.
#pragma once

#include "platform/EqFilter.h"
#include "platform/PlatformTypes.h"
#include "platform/Registry.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv {

inline constexpr const char* kApoCurveFile = "orvatone.txt";
inline constexpr const char* kApoConfigFile = "config.txt";
// The headphone correction's filters, in a file of their own that orvatone.txt includes
// while there is one: reading orvatone.txt back then never takes them for the bands.
inline constexpr const char* kApoCorrectionFile = "orvatone-correction.txt";
inline constexpr const char16_t* kApoRegistryKey = u"SOFTWARE\\EqualizerAPO";
inline constexpr const char16_t* kApoConfigPathValue = u"ConfigPath";
// Every band's filter is this wide (the card's octave bands).
inline constexpr const char* kApoBandQ = "1.41";

// How a text file is encoded, told by its first bytes; Equalizer APO reads all of these.
enum class TTextEncoding { Utf8, Utf8Bom, Utf16Le, Utf16Be };
TTextEncoding DetectEncoding(std::string_view bytes);
// The text as UTF-8, byte-order mark left out. A UTF-16 file with an odd byte at the end
// loses that byte; unpaired surrogates become U+FFFD.
std::string DecodeText(std::string_view bytes);

// The gains and preamp as orvatone.txt's lines (UTF-8, CRLF, ending in a newline);
// `withCorrection`: an `Include:` of the correction's file after them.
std::string ApoCurveText(const IEqFilter::TGains& gains, float preampDb, bool withCorrection = false);
// The correction's filters as Equalizer APO's lines, every number as written (the shortest
// text that reads back as the same double): `Filter n: ON PK|LSC|HSC Fc … Hz Gain … dB Q …`,
// then its `GraphicEQ:` line where it has points.
std::string ApoCorrectionText(const std::vector<IEqFilter::TStage>& stages,
                              const std::vector<std::pair<double, double>>& graphic);

// What a configuration text says about the ten bands.
struct TApoCurve {
    IEqFilter::TGains gains{};  // dB; a band with no filter of its own is 0
    float preampDb = 0;         // every Preamp line added up, as Equalizer APO does
    std::uint32_t bandsFound = 0;  // bands with at least one peaking filter
};
// Reads every line that Equalizer APO would apply as a peaking filter at one of the bands'
// frequencies (several add up), and every Preamp line; anything else (comments, other
// filters, lines cut short, lines turned OFF) counts for nothing. Never fails.
TApoCurve ReadApoCurve(std::string_view bytes);

// The include step on config.txt's bytes.
struct TIncludeStep {
    enum class TResult {
        Present,  // an active `Include:` of the file is there already: nothing to write
        Added,    // `bytes` is the file with the line appended
        Damaged,  // UTF-16 with a byte too many at its end: not touched
    } result = TResult::Present;
    std::string bytes;  // Added: what to write
    // A Device:, Channel: or Stage: line comes before the end of the file, so an appended
    // include applies only where that line says.
    bool scoped = false;
};
// Whether config.txt (`bytes`, any encoding above) includes `fileName` in an active line,
// and when not, the file with `Include: fileName` appended in its own encoding and line
// ending (CRLF when it has none yet), after a line break where its last line has none.
TIncludeStep AddInclude(std::string_view bytes, std::string_view fileName);

// Equalizer APO's configuration folder from the registry (HKLM\SOFTWARE\EqualizerAPO,
// ConfigPath); empty when it is not installed.
UString ApoConfigPath(IRegistry& registry);

}  // namespace orv
