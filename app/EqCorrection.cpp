// The file reader: a published correction's lines, through Equalizer APO's own reader
// (platform/ApoLines.h), checked strictly enough that what is taken is what Equalizer APO
// would apply.
#include "app/EqCorrection.h"

#include "platform/ApoLines.h"

#include <cmath>
#include <string>
#include <utility>

namespace orv {
namespace {

constexpr double kNyquistHz = 24000;  // half the 48 kHz rate the responses are computed at
constexpr double kMaxGainDb = 60;
constexpr double kMaxQ = 100;
constexpr std::size_t kMaxGraphicPoints = 4096;

[[noreturn]] void Fail(std::string message) { throw TApoLineError{std::move(message)}; }

double CheckedGain(double db, std::string_view what) {
    if (std::fabs(db) > kMaxGainDb) Fail(std::string(what) + " must be within -60 dB and +60 dB");
    return db;
}

TCorrectionFilterKind KindOf(TApoFilterKind kind) {
    switch (kind) {
    case TApoFilterKind::LowShelf:
        return TCorrectionFilterKind::LowShelf;
    case TApoFilterKind::HighShelf:
        return TCorrectionFilterKind::HighShelf;
    case TApoFilterKind::Peaking:
        break;
    }
    return TCorrectionFilterKind::Peaking;
}

// "ON PK Fc 1000 Hz Gain 2.0 dB Q 1.41" (the text after "Filter n:"); nullopt for an OFF filter.
std::optional<TCorrectionFilter> ReadFilter(std::string_view text) {
    const auto read = ReadApoFilter(text);
    if (!read) return std::nullopt;
    const bool shelf = read->kind != TApoFilterKind::Peaking;
    // Equalizer APO reads a width in octaves too; the corrections this reads give a Q.
    if (read->bandwidthOct) Fail("unknown field 'BW': expected Fc, Gain or Q");
    if (!read->hz) Fail("missing Fc (the filter's frequency)");
    if (!read->gainDb) Fail("missing Gain");
    if (!read->q && !shelf) Fail("missing Q");
    if (read->q && !(*read->q > 0 && *read->q <= kMaxQ)) Fail("Q must be above 0 and at most 100");
    if (!(*read->hz > 0 && *read->hz < kNyquistHz)) {
        Fail(read->corner ? "the shelf's centre, moved from its corner frequency, is above 24000 Hz"
                          : "Fc must be above 0 and below 24000 Hz (half the 48 kHz rate)");
    }
    TCorrectionFilter filter;
    filter.kind = KindOf(read->kind);
    filter.hz = *read->hz;
    filter.gainDb = CheckedGain(*read->gainDb, "Gain");
    filter.q = read->q.value_or(0);
    if (shelf && !read->q) filter.slope = read->slopeDb ? *read->slopeDb / 12 : 0.9;
    return filter;
}

std::vector<TGraphicPoint> ReadGraphic(std::string_view text) {
    const auto read = ReadApoGraphic(text);
    if (read.size() > kMaxGraphicPoints) Fail("more than " + std::to_string(kMaxGraphicPoints) + " GraphicEQ points");
    std::vector<TGraphicPoint> points;
    for (const TApoGraphicPoint& point : read) {
        const std::string what = "GraphicEQ point " + std::to_string(points.size() + 1);
        CheckedGain(point.db, what + "'s gain");
        if (!(point.hz > 0)) Fail(what + ": the frequency must be above 0 Hz");
        if (!points.empty() && !(point.hz > points.back().hz)) {
            Fail(what + ": the frequencies must increase, and " + std::to_string(point.hz) +
                 " Hz does not come after the one before");
        }
        points.push_back({point.hz, point.db});
    }
    if (points.empty()) Fail("GraphicEQ has no points");
    return points;
}

}  // namespace

TCorrectionParse ParseCorrection(std::string_view text) {
    TCorrectionParse result;
    const auto fail = [&result](int line, std::string message) {
        result.error = {line, std::move(message)};
        return result;
    };
    if (text.size() > kMaxCorrectionBytes) return fail(0, "the file is larger than 1 MiB");
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);

    TCorrection correction;
    bool anyLine = false;
    bool graphicSeen = false;
    int lineNumber = 0;
    // ApoLines drops a last empty line; the numbers count every line break as ApoLines does.
    for (const std::string_view line : ApoLines(text)) {
        ++lineNumber;
        const std::string_view content = ApoLineContent(line);
        if (content.empty()) continue;
        anyLine = true;
        try {
            const auto command = ApoCommandOf(content);
            if (!command) Fail(ApoQuote(content) + " is not a Preamp, Filter or GraphicEQ line");
            if (command->name == "Preamp") {
                std::vector<std::string_view> rest;
                const double db = CheckedGain(ReadApoPreamp(command->parameters, rest), "Preamp");
                if (!rest.empty()) Fail("unexpected " + ApoQuote(rest.front()) + " after the preamp");
                correction.preampDb = CheckedGain(correction.preampDb + db, "The preamps together");
            } else if (IsApoFilterCommand(command->name)) {
                if (auto filter = ReadFilter(command->parameters)) {
                    if (correction.filters.size() == kMaxCorrectionFilters) {
                        Fail("more than " + std::to_string(kMaxCorrectionFilters) + " filters that are ON");
                    }
                    correction.filters.push_back(*filter);
                }
            } else if (command->name == "GraphicEQ") {
                if (graphicSeen) Fail("a second GraphicEQ line: one per file");
                graphicSeen = true;
                correction.graphic = ReadGraphic(command->parameters);
            } else {
                // Letter case too: Equalizer APO ignores a `preamp:` or `filter:` line.
                Fail("unknown line " + ApoQuote(command->name) +
                     ": expected Preamp, Filter or GraphicEQ, spelt as Equalizer APO reads them");
            }
        } catch (const TApoLineError& error) {
            return fail(lineNumber, error.message);
        }
    }
    if (!anyLine) return fail(0, "the file is empty");
    if (correction.filters.empty() && correction.graphic.empty()) {
        return fail(0, "no filters that are ON and no GraphicEQ line: nothing to correct");
    }
    result.correction = std::move(correction);
    return result;
}

}  // namespace orv
