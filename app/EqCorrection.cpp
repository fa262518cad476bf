#include "app/EqCorrection.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numbers>
#include <span>
#include <string>
#include <utility>

namespace orv {
namespace {

constexpr double kSampleRate = 48000;
constexpr double kNyquistHz = kSampleRate / 2;
constexpr double kBandQ = 1.41;  // the equalizer filter's peaking Q (platform/pipewire)
constexpr double kMaxGainDb = 60;
constexpr double kMaxQ = 100;
// Below this a filter's bandwidth is beyond what any sound has: no filter, only overflow.
constexpr double kMinQ = 0.01;
constexpr double kMinHz = 1;
constexpr double kDefaultShelfSlope = 0.9;  // Equalizer APO's S for a shelf given neither Q nor slope
constexpr std::size_t kMaxGraphicPoints = 4096;
constexpr double kNoBoostLimitDb = 0.5;

// The fit's grid: kFitPoints spread evenly over log frequency, 20 Hz … 16 kHz.
constexpr int kFitPoints = 120;
constexpr double kFitLowHz = 20;
constexpr double kFitHighHz = 16000;
constexpr double kPeakHighHz = 20000;
constexpr double kPeakStep = 1.0145;  // about 48 points an octave
constexpr int kLevelCount = kMaxLevel - kMinLevel + 1;

// ---- Responses ---------------------------------------------------------------------------

struct TBiquad {
    double b0, b1, b2, a0, a1, a2;
};

// RBJ Audio EQ Cookbook, at kSampleRate.
TBiquad PeakingBiquad(double hz, double gainDb, double q) {
    const double a = std::pow(10.0, gainDb / 40);
    const double w0 = 2 * std::numbers::pi * hz / kSampleRate;
    const double alpha = std::sin(w0) / (2 * q);
    const double cosW0 = std::cos(w0);
    return {1 + alpha * a, -2 * cosW0, 1 - alpha * a, 1 + alpha / a, -2 * cosW0, 1 - alpha / a};
}

TBiquad ShelfBiquad(bool low, double hz, double gainDb, double q, double slope) {
    const double a = std::pow(10.0, gainDb / 40);
    const double w0 = 2 * std::numbers::pi * hz / kSampleRate;
    const double alpha = q > 0 ? std::sin(w0) / (2 * q)
                               : std::sin(w0) / 2 * std::sqrt((a + 1 / a) * (1 / slope - 1) + 2);
    const double c = std::cos(w0);
    const double twoSqrtAAlpha = 2 * std::sqrt(a) * alpha;
    if (low) {
        return {a * ((a + 1) - (a - 1) * c + twoSqrtAAlpha), 2 * a * ((a - 1) - (a + 1) * c),
                a * ((a + 1) - (a - 1) * c - twoSqrtAAlpha), (a + 1) + (a - 1) * c + twoSqrtAAlpha,
                -2 * ((a - 1) + (a + 1) * c),           (a + 1) + (a - 1) * c - twoSqrtAAlpha};
    }
    return {a * ((a + 1) + (a - 1) * c + twoSqrtAAlpha), -2 * a * ((a - 1) + (a + 1) * c),
            a * ((a + 1) + (a - 1) * c - twoSqrtAAlpha), (a + 1) - (a - 1) * c + twoSqrtAAlpha,
            2 * ((a - 1) - (a + 1) * c),             (a + 1) - (a - 1) * c - twoSqrtAAlpha};
}

TBiquad FilterBiquad(const TCorrectionFilter& filter) {
    switch (filter.kind) {
    case TCorrectionFilterKind::LowShelf:
        return ShelfBiquad(true, filter.hz, filter.gainDb, filter.q, filter.slope);
    case TCorrectionFilterKind::HighShelf:
        return ShelfBiquad(false, filter.hz, filter.gainDb, filter.q, filter.slope);
    case TCorrectionFilterKind::Peaking:
        break;
    }
    return PeakingBiquad(filter.hz, filter.gainDb, filter.q);
}

// A frequency as the biquads see it: cos ω and cos 2ω.
struct TPoint {
    double cosW, cos2W;
};

TPoint PointAt(double hz) {
    const double w = 2 * std::numbers::pi * hz / kSampleRate;
    return {std::cos(w), std::cos(2 * w)};
}

double GainDb(const TBiquad& f, TPoint p) {
    // |b0 + b1 z⁻¹ + b2 z⁻²|² on the unit circle, over the same for the a's.
    const double num =
        f.b0 * f.b0 + f.b1 * f.b1 + f.b2 * f.b2 + 2 * (f.b0 * f.b1 + f.b1 * f.b2) * p.cosW + 2 * f.b0 * f.b2 * p.cos2W;
    const double den =
        f.a0 * f.a0 + f.a1 * f.a1 + f.a2 * f.a2 + 2 * (f.a0 * f.a1 + f.a1 * f.a2) * p.cosW + 2 * f.a0 * f.a2 * p.cos2W;
    return 10 * std::log10(num / den);
}

double GraphicDb(const std::vector<TGraphicPoint>& points, double hz) {
    if (points.empty()) return 0;
    if (hz <= points.front().hz) return points.front().db;
    if (hz >= points.back().hz) return points.back().db;
    const auto upper = std::upper_bound(points.begin(), points.end(), hz,
                                        [](double f, const TGraphicPoint& point) { return f < point.hz; });
    const auto lower = upper - 1;
    const double t = std::log(hz / lower->hz) / std::log(upper->hz / lower->hz);
    return lower->db + t * (upper->db - lower->db);
}

// ---- Reading -----------------------------------------------------------------------------

struct TLineError {
    std::string message;
};

[[noreturn]] void Fail(std::string message) { throw TLineError{std::move(message)}; }

// Text from the file as a message may quote it: short, printable ASCII only, so that any
// caller can put it in JSON or a dialog as it is.
std::string Quote(std::string_view text) {
    constexpr std::size_t kMaxQuoted = 32;
    std::string quoted = "'";
    for (std::size_t i = 0; i < text.size() && i < kMaxQuoted; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        quoted += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '?';
    }
    if (text.size() > kMaxQuoted) quoted += "...";
    return quoted + "'";
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
    return text;
}

bool SameNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

std::vector<std::string_view> Words(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && IsSpace(text[i])) ++i;
        const std::size_t start = i;
        while (i < text.size() && !IsSpace(text[i])) ++i;
        if (i > start) words.push_back(text.substr(start, i - start));
    }
    return words;
}

// The number at the start of `word`; `rest` gets what follows it (a unit written without a
// space). A comma is a decimal separator unless it could group thousands ("1,000").
double ReadNumber(std::string_view word, std::string_view& rest, std::string_view what) {
    std::string number;
    std::size_t i = 0;
    if (i < word.size() && (word[i] == '+' || word[i] == '-')) number += word[i++];
    const std::size_t wholeStart = i;
    while (i < word.size() && IsDigit(word[i])) number += word[i++];
    const std::string_view whole = word.substr(wholeStart, i - wholeStart);
    char separator = 0;
    std::size_t fractionDigits = 0;
    if (i < word.size() && (word[i] == '.' || word[i] == ',')) {
        separator = word[i++];
        number += '.';
        while (i < word.size() && IsDigit(word[i])) {
            number += word[i++];
            ++fractionDigits;
        }
    }
    if (whole.empty() && fractionDigits == 0) Fail(std::string(what) + " " + Quote(word) + " is not a number");
    if (i < word.size() && (word[i] == '.' || word[i] == ',')) {
        Fail(std::string(what) + " " + Quote(word) + " has more than one decimal separator");
    }
    if (separator == ',' && fractionDigits == 3 && whole.find_first_not_of('0') != std::string_view::npos) {
        Fail(std::string(what) + " " + Quote(word) +
             " is ambiguous: the comma may separate thousands; write it with a decimal point or without a comma");
    }
    if (i + 1 < word.size() && (word[i] == 'e' || word[i] == 'E') &&
        (IsDigit(word[i + 1]) ||
         (i + 2 < word.size() && (word[i + 1] == '+' || word[i + 1] == '-') && IsDigit(word[i + 2])))) {
        number += word[i++];
        if (!IsDigit(word[i])) number += word[i++];
        while (i < word.size() && IsDigit(word[i])) number += word[i++];
    }
    double value = 0;
    const char* begin = number.data();
    if (*begin == '+') ++begin;  // from_chars takes no plus sign
    const auto [end, error] = std::from_chars(begin, number.data() + number.size(), value);
    if (error != std::errc() || end != number.data() + number.size() || !std::isfinite(value)) {
        Fail(std::string(what) + " " + Quote(word) + " is not a number");
    }
    rest = word.substr(i);
    return value;
}

struct TUnit {
    std::string_view name;
    double factor;
};

// A field's value at words[at] with its unit, attached ("105Hz") or the next word ("105 Hz"),
// or none; advances `at` past them.
double ReadValue(const std::vector<std::string_view>& words, std::size_t& at, std::string_view what,
                 std::span<const TUnit> units) {
    if (at >= words.size()) Fail(std::string(what) + " has no value");
    std::string_view unit;
    double value = ReadNumber(words[at], unit, what);
    ++at;
    if (unit.empty() && at < words.size()) {
        for (const TUnit& known : units) {
            if (SameNoCase(words[at], known.name)) {
                unit = words[at++];
                break;
            }
        }
    }
    if (unit.empty()) return value;
    if (units.empty()) Fail(std::string(what) + " " + Quote(words[at - 1]) + " is not a number");
    for (const TUnit& known : units) {
        if (SameNoCase(unit, known.name)) return value * known.factor;
    }
    Fail(std::string(what) + " has an unknown unit " + Quote(unit));
}

constexpr std::array<TUnit, 2> kHzUnits = {{{"Hz", 1}, {"kHz", 1000}}};
constexpr std::array<TUnit, 1> kDbUnits = {{{"dB", 1}}};

double CheckedGain(double db, std::string_view what) {
    if (std::fabs(db) > kMaxGainDb) Fail(std::string(what) + " must be within -60 dB and +60 dB");
    return db;
}

bool IsNumberStart(std::string_view word) {
    return !word.empty() && (IsDigit(word[0]) || word[0] == '+' || word[0] == '-' || word[0] == '.' || word[0] == ',');
}

// "ON PK Fc 1000 Hz Gain 2.0 dB Q 1.41" (the text after "Filter n:"); nullopt for an OFF filter.
std::optional<TCorrectionFilter> ReadFilter(std::string_view text) {
    const auto words = Words(text);
    if (words.empty()) Fail("the filter is empty: expected ON or OFF, then its type");
    if (SameNoCase(words[0], "OFF")) return std::nullopt;
    if (!SameNoCase(words[0], "ON")) Fail("expected ON or OFF at the filter's start, found " + Quote(words[0]));
    if (words.size() < 2) Fail("the filter has no type after ON");

    const std::string_view type = words[1];
    TCorrectionFilter filter;
    bool corner = false;
    if (SameNoCase(type, "PK") || SameNoCase(type, "PEQ")) {
        filter.kind = TCorrectionFilterKind::Peaking;
    } else if (SameNoCase(type, "LSC") || SameNoCase(type, "LS")) {
        filter.kind = TCorrectionFilterKind::LowShelf;
        corner = SameNoCase(type, "LS");
    } else if (SameNoCase(type, "HSC") || SameNoCase(type, "HS")) {
        filter.kind = TCorrectionFilterKind::HighShelf;
        corner = SameNoCase(type, "HS");
    } else {
        Fail("unknown filter type " + Quote(type) + ": expected PK, LSC, HSC, LS or HS");
    }
    const bool shelf = filter.kind != TCorrectionFilterKind::Peaking;

    std::size_t at = 2;
    std::optional<double> slopeDb, hz, gainDb, q;
    if (at < words.size() && IsNumberStart(words[at])) {
        // "LSC 12 dB", "LS 6dB": the shelf's slope in dB per octave.
        if (!shelf) Fail("a slope after the type is only for shelf filters");
        slopeDb = ReadValue(words, at, "the slope", kDbUnits);
        if (!(*slopeDb >= 0.1 && *slopeDb <= 12)) Fail("the slope must be above 0 (0.1 at least) and at most 12 dB per octave");
    }
    while (at < words.size()) {
        const std::string_view key = words[at++];
        std::optional<double>* field = nullptr;
        std::span<const TUnit> units;
        if (SameNoCase(key, "Fc")) {
            field = &hz;
            units = kHzUnits;
        } else if (SameNoCase(key, "Gain")) {
            field = &gainDb;
            units = kDbUnits;
        } else if (SameNoCase(key, "Q")) {
            field = &q;
        } else {
            Fail("unknown field " + Quote(key) + ": expected Fc, Gain or Q");
        }
        if (field->has_value()) Fail(Quote(key) + " is given twice");
        *field = ReadValue(words, at, key, units);
    }
    if (!hz) Fail("missing Fc (the filter's frequency)");
    if (!gainDb) Fail("missing Gain");
    if (!q && !shelf) Fail("missing Q");
    if (q && slopeDb) Fail("both a slope and a Q: give one");
    if (!(*hz >= kMinHz && *hz < kNyquistHz)) Fail("Fc must be from 1 Hz to below 24000 Hz (half the 48 kHz rate)");
    if (q && !(*q >= kMinQ && *q <= kMaxQ)) Fail("Q must be above 0 (0.01 at least) and at most 100");

    filter.hz = *hz;
    filter.gainDb = CheckedGain(*gainDb, "Gain");
    filter.q = q.value_or(0);
    if (shelf && !q) filter.slope = slopeDb ? *slopeDb / 12 : kDefaultShelfSlope;
    if (corner && filter.gainDb != 0) {
        // LS and HS name the corner; the biquad wants the centre, |gain| / (80 S) decades
        // inside it, as Equalizer APO places it. A Q is turned into the same S first.
        const double a = std::pow(10.0, filter.gainDb / 40);
        const double s = q ? 1 / ((1 / (*q * *q) - 2) / (a + 1 / a) + 1) : filter.slope;
        if (!(s > 0 && std::isfinite(s))) Fail("Q is too high for a shelf at a corner frequency: use LSC or HSC");
        const double factor = std::pow(10.0, std::fabs(filter.gainDb) / (80 * s));
        filter.hz = filter.kind == TCorrectionFilterKind::LowShelf ? filter.hz * factor : filter.hz / factor;
        if (!(filter.hz < kNyquistHz)) Fail("the shelf's centre, moved from its corner frequency, is above 24000 Hz");
    }
    return filter;
}

// "20 -3.1; 21 -3.0; ..." (the text after "GraphicEQ:").
std::vector<TGraphicPoint> ReadGraphic(std::string_view text) {
    std::vector<TGraphicPoint> points;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(';', start), text.size());
        const std::string_view item = Trim(text.substr(start, end - start));
        start = end + 1;
        if (item.empty()) continue;
        const std::string what = "GraphicEQ point " + std::to_string(points.size() + 1);
        if (points.size() == kMaxGraphicPoints) Fail("more than " + std::to_string(kMaxGraphicPoints) + " GraphicEQ points");
        const auto words = Words(item);
        std::size_t at = 0;
        TGraphicPoint point;
        point.hz = ReadValue(words, at, what + "'s frequency", kHzUnits);
        point.db = CheckedGain(ReadValue(words, at, what + "'s gain", kDbUnits), what + "'s gain");
        if (at != words.size()) Fail(what + " " + Quote(item) + " is not a frequency and a gain");
        if (!(point.hz > 0)) Fail(what + ": the frequency must be above 0 Hz");
        if (!points.empty() && !(point.hz > points.back().hz)) {
            Fail(what + ": the frequencies must increase, and " + Quote(words[0]) + " does not come after the one before");
        }
        points.push_back(point);
    }
    if (points.empty()) Fail("GraphicEQ has no points");
    return points;
}

// "Filter", "Filter 3", "Filter3".
bool IsFilterCommand(std::string_view name) {
    if (name.size() < 6 || !SameNoCase(name.substr(0, 6), "Filter")) return false;
    const std::string_view number = Trim(name.substr(6));
    return std::all_of(number.begin(), number.end(), IsDigit);
}

// ---- The fit -----------------------------------------------------------------------------

class TFitter {
public:
    TFitter(const TCorrection& target, const TFitOptions& options) : fOptions(options) {
        if (!std::isfinite(fOptions.dbPerLevel)) fOptions.dbPerLevel = kDefaultDbPerLevel;
        fOptions.dbPerLevel = std::clamp(fOptions.dbPerLevel, kMinDbPerLevel, kMaxDbPerLevel);
        // The fit's points, then points that only the peak looks at: fine enough over the
        // whole audible range that the peak between them is within 0.01 dB.
        for (int i = 0; i < kFitPoints; ++i) {
            fHz.push_back(kFitLowHz * std::pow(kFitHighHz / kFitLowHz, static_cast<double>(i) / (kFitPoints - 1)));
        }
        for (double hz = kFitLowHz; hz < kPeakHighHz; hz *= kPeakStep) fHz.push_back(hz);
        fHz.push_back(kPeakHighHz);
        for (const int hz : kFilterBandHz) fHz.push_back(hz);  // a lone band's peak exactly

        std::vector<TPoint> points;
        for (const double hz : fHz) points.push_back(PointAt(hz));
        fBandDb.assign(kBandCount * kLevelCount * fHz.size(), 0.0);
        for (std::size_t band = 0; band < kBandCount; ++band) {
            for (int level = 1; level <= kMaxLevel; ++level) {
                // A peaking cut is the boost's inverse: its dB are the boost's negated.
                static_assert(kMinLevel == -kMaxLevel);
                const TBiquad biquad = PeakingBiquad(kFilterBandHz[band], level * fOptions.dbPerLevel, kBandQ);
                double* boost = MutableCurve(band, level);
                double* cut = MutableCurve(band, -level);
                for (std::size_t i = 0; i < points.size(); ++i) {
                    boost[i] = GainDb(biquad, points[i]);
                    cut[i] = -boost[i];
                }
            }
        }
        for (int i = 0; i < kFitPoints; ++i) fTargetDb.push_back(CorrectionResponseDb(target, fHz[i]));
    }

    struct TScore {
        double rmsDb = std::numeric_limits<double>::infinity();
        double preampDb = 0;
        double volumeDb = 0;
        double peakDb = 0;
    };

    // The shape's error at `levels` over the fit's points: the overall level is the preamp's
    // and the volume's, so it is left out (RMS around the mean difference).
    double ShapeRms(const TLevels& levels) const {
        TMisses miss;
        Misses(levels, miss);
        return RmsAroundMean(miss);
    }

    // The highest gain of the equalizer's curve at `levels`, over every point.
    double Highest(const TLevels& levels) const {
        double highest = -std::numeric_limits<double>::infinity();
        for (std::size_t i = 0; i < fHz.size(); ++i) {
            double db = 0;
            for (std::size_t band = 0; band < kBandCount; ++band) db += Curve(band, levels[band])[i];
            highest = std::max(highest, db);
        }
        return highest;
    }

    // Without a preamp nothing but the bands can keep the curve from boosting.
    bool Allowed(const TLevels& levels) const {
        return fOptions.hasPreamp || !fOptions.noBoost || Highest(levels) <= kNoBoostLimitDb + 1e-9;
    }

    // What the fit reports for `levels`; an infinite error where they may not be used.
    TScore Score(const TLevels& levels) const {
        TScore score;
        if (!Allowed(levels)) return score;
        const double highest = Highest(levels);
        double meanDiff = 0;
        for (int i = 0; i < kFitPoints; ++i) {
            double db = 0;
            for (std::size_t band = 0; band < kBandCount; ++band) db += Curve(band, levels[band])[i];
            meanDiff += (fTargetDb[i] - db) / kFitPoints;
        }
        // A preamp takes what it can of the level, in 0.1 dB steps, as far as boosting
        // allows; the volume the rest.
        if (fOptions.hasPreamp) {
            score.preampDb = std::round(meanDiff * 10) / 10;
            if (fOptions.noBoost) {
                score.preampDb = std::min(score.preampDb, std::floor((kNoBoostLimitDb - highest) * 10 + 1e-9) / 10);
            }
        }
        // Within the preamp's range; the volume takes what lies beyond it.
        if (fOptions.hasPreamp) score.preampDb = std::clamp(score.preampDb, kMinPreampDb, kMaxPreampDb);
        score.preampDb += 0.0;  // no "-0 dB"
        score.volumeDb = meanDiff - score.preampDb;
        score.peakDb = highest + score.preampDb;
        score.rmsDb = ShapeRms(levels);
        return score;
    }

    // Each band's least-squares gain in levels (one level's curve standing for the band's
    // shape, the overall level free).
    std::array<double, kBandCount> ContinuousLevels() const {
        constexpr std::size_t kUnknowns = kBandCount + 1;  // the levels, then the offset
        std::array<std::array<double, kUnknowns + 1>, kUnknowns> system{};
        for (int i = 0; i < kFitPoints; ++i) {
            std::array<double, kUnknowns> row{};
            for (std::size_t band = 0; band < kBandCount; ++band) row[band] = Curve(band, 1)[i];
            row[kBandCount] = 1;
            for (std::size_t r = 0; r < kUnknowns; ++r) {
                for (std::size_t c = 0; c < kUnknowns; ++c) system[r][c] += row[r] * row[c];
                system[r][kUnknowns] += row[r] * fTargetDb[i];
            }
        }
        // A little weight against large levels keeps the solution sane where bands overlap
        // the offset (all ten bands up is almost a louder volume).
        for (std::size_t band = 0; band < kBandCount; ++band) system[band][band] += 1e-3;
        const auto solution = Solve(system);
        std::array<double, kBandCount> levels{};
        for (std::size_t band = 0; band < kBandCount; ++band) {
            levels[band] = std::isfinite(solution[band]) ? solution[band] : 0;
        }
        return levels;
    }

    // `levels` + `shift` rounded to the nearest levels; where boosting is not allowed, all
    // bands come down together until the curve no longer boosts.
    TLevels Rounded(const std::array<double, kBandCount>& levels, double shift) const {
        TLevels rounded{};
        for (std::size_t band = 0; band < kBandCount; ++band) {
            rounded[band] = static_cast<int>(std::clamp(std::round(levels[band] + shift), static_cast<double>(kMinLevel),
                                                        static_cast<double>(kMaxLevel)));
        }
        for (int step = kMinLevel; step < kMaxLevel && !Allowed(rounded); ++step) {
            for (int& level : rounded) level = std::max(level - 1, kMinLevel);
        }
        return rounded;
    }

    // From `current`, the best of the nearby level sets while one is better: one band at any
    // other level, two bands moved together, every band ±1. A neighbour's misses are the
    // current ones corrected for the bands it changes.
    TLevels Search(TLevels current) const {
        TMisses base;
        TMisses moved;
        for (;;) {
            Misses(current, base);
            double best = RmsAroundMean(base);
            TLevels bestLevels = current;
            const auto consider = [&](const TLevels& levels) {
                moved = base;
                for (std::size_t band = 0; band < kBandCount; ++band) {
                    if (levels[band] == current[band]) continue;
                    const double* from = Curve(band, current[band]);
                    const double* to = Curve(band, levels[band]);
                    for (int i = 0; i < kFitPoints; ++i) moved[i] += from[i] - to[i];
                }
                const double rms = RmsAroundMean(moved);
                if (rms < best - 1e-12 && Allowed(levels)) {
                    best = rms;
                    bestLevels = levels;
                }
            };
            const auto inRange = [](int level) { return level >= kMinLevel && level <= kMaxLevel; };
            for (std::size_t band = 0; band < kBandCount; ++band) {
                for (int level = kMinLevel; level <= kMaxLevel; ++level) {
                    if (level == current[band]) continue;
                    TLevels levels = current;
                    levels[band] = level;
                    consider(levels);
                }
            }
            for (std::size_t band = 0; band + 1 < kBandCount; ++band) {
                for (std::size_t other = band + 1; other < kBandCount; ++other) {
                    // Neighbours overlap most: they move by up to 2 each, others by 1.
                    const int reach = other == band + 1 ? 2 : 1;
                    for (int first = -reach; first <= reach; ++first) {
                        for (int second = -reach; second <= reach; ++second) {
                            if (first == 0 || second == 0) continue;
                            TLevels levels = current;
                            levels[band] += first;
                            levels[other] += second;
                            if (inRange(levels[band]) && inRange(levels[other])) consider(levels);
                        }
                    }
                }
            }
            for (const int delta : {-1, 1}) {
                TLevels levels = current;
                for (int& level : levels) level = std::clamp(level + delta, kMinLevel, kMaxLevel);
                if (levels != current) consider(levels);
            }
            if (bestLevels == current) return current;
            current = bestLevels;
        }
    }

private:
    using TMisses = std::array<double, kFitPoints>;

    // Target minus the equalizer's curve at `levels`, at each of the fit's points.
    void Misses(const TLevels& levels, TMisses& miss) const {
        std::copy_n(fTargetDb.begin(), kFitPoints, miss.begin());
        for (std::size_t band = 0; band < kBandCount; ++band) {
            const double* curve = Curve(band, levels[band]);
            for (int i = 0; i < kFitPoints; ++i) miss[i] -= curve[i];
        }
    }

    static double RmsAroundMean(const TMisses& miss) {
        double sum = 0;
        double squares = 0;
        for (const double m : miss) {
            sum += m;
            squares += m * m;
        }
        const double mean = sum / kFitPoints;
        return std::sqrt(std::max(0.0, squares / kFitPoints - mean * mean));
    }

    double* MutableCurve(std::size_t band, int level) {
        return fBandDb.data() + (band * kLevelCount + static_cast<std::size_t>(level - kMinLevel)) * fHz.size();
    }

    const double* Curve(std::size_t band, int level) const {
        return fBandDb.data() + (band * kLevelCount + static_cast<std::size_t>(level - kMinLevel)) * fHz.size();
    }

    // Gaussian elimination with partial pivoting; a singular system leaves its unknowns at 0.
    template <std::size_t N>
    static std::array<double, N> Solve(std::array<std::array<double, N + 1>, N> system) {
        for (std::size_t col = 0; col < N; ++col) {
            std::size_t pivot = col;
            for (std::size_t r = col + 1; r < N; ++r) {
                if (std::fabs(system[r][col]) > std::fabs(system[pivot][col])) pivot = r;
            }
            std::swap(system[col], system[pivot]);
            if (std::fabs(system[col][col]) < 1e-12) continue;
            for (std::size_t r = 0; r < N; ++r) {
                if (r == col) continue;
                const double factor = system[r][col] / system[col][col];
                for (std::size_t c = col; c <= N; ++c) system[r][c] -= factor * system[col][c];
            }
        }
        std::array<double, N> x{};
        for (std::size_t r = 0; r < N; ++r) x[r] = std::fabs(system[r][r]) < 1e-12 ? 0 : system[r][N] / system[r][r];
        return x;
    }

    TFitOptions fOptions;
    std::vector<double> fHz;
    std::vector<double> fBandDb;  // band, level, point
    std::vector<double> fTargetDb;
};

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
    std::size_t start = 0;
    while (start < text.size()) {
        // Lines end in LF, CRLF or a lone CR.
        const std::size_t end = std::min(text.find_first_of("\r\n", start), text.size());
        std::string_view line = text.substr(start, end - start);
        start = end + (text.substr(end, 2) == "\r\n" ? 2 : 1);
        ++lineNumber;
        line = Trim(line.substr(0, line.find('#')));
        if (line.empty()) continue;
        anyLine = true;
        try {
            const std::size_t colon = line.find(':');
            if (colon == std::string_view::npos) {
                Fail(Quote(line) + " is not a Preamp, Filter or GraphicEQ line");
            }
            const std::string_view command = Trim(line.substr(0, colon));
            const std::string_view rest = line.substr(colon + 1);
            if (SameNoCase(command, "Preamp")) {
                const auto words = Words(rest);
                std::size_t at = 0;
                const double db = CheckedGain(ReadValue(words, at, "Preamp", kDbUnits), "Preamp");
                if (at != words.size()) Fail("unexpected " + Quote(words[at]) + " after the preamp");
                correction.preampDb = CheckedGain(correction.preampDb + db, "The preamps together");
            } else if (IsFilterCommand(command)) {
                if (auto filter = ReadFilter(rest)) {
                    if (correction.filters.size() == kMaxCorrectionFilters) {
                        Fail("more than " + std::to_string(kMaxCorrectionFilters) + " filters that are ON");
                    }
                    correction.filters.push_back(*filter);
                }
            } else if (SameNoCase(command, "GraphicEQ")) {
                if (graphicSeen) Fail("a second GraphicEQ line: one per file");
                graphicSeen = true;
                correction.graphic = ReadGraphic(rest);
            } else {
                Fail("unknown line " + Quote(command) + ": expected Preamp, Filter or GraphicEQ");
            }
        } catch (const TLineError& error) {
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

double CorrectionResponseDb(const TCorrection& correction, double hz) {
    const TPoint point = PointAt(hz);
    double db = correction.preampDb + GraphicDb(correction.graphic, hz);
    for (const TCorrectionFilter& filter : correction.filters) db += GainDb(FilterBiquad(filter), point);
    return db;
}

double EqualizerResponseDb(const TLevels& levels, double dbPerLevel, double hz) {
    const TPoint point = PointAt(hz);
    double db = 0;
    for (std::size_t band = 0; band < kBandCount; ++band) {
        if (levels[band] != 0) db += GainDb(PeakingBiquad(kFilterBandHz[band], levels[band] * dbPerLevel, kBandQ), point);
    }
    return db;
}

TFitResult FitCorrection(const TCorrection& target, const TFitOptions& options) {
    const TFitter fitter(target, options);
    const auto continuous = fitter.ContinuousLevels();
    TFitResult result;
    result.roundedLevels = fitter.Rounded(continuous, 0);
    const auto rounded = fitter.Score(result.roundedLevels);
    result.roundedRmsDb = rounded.rmsDb;

    // The overall level being free, the continuous answer moved up or down is as good, and
    // rounds to other patterns: the search starts from each of them.
    TLevels bestLevels = result.roundedLevels;
    double best = rounded.rmsDb;
    std::vector<TLevels> starts;
    for (int eighth = -4; eighth < 4; ++eighth) {
        const TLevels start = fitter.Rounded(continuous, eighth / 8.0);
        if (std::find(starts.begin(), starts.end(), start) != starts.end()) continue;
        starts.push_back(start);
        const TLevels levels = fitter.Search(start);
        const double rms = fitter.ShapeRms(levels);
        if (rms < best - 1e-12) {
            best = rms;
            bestLevels = levels;
        }
    }
    const auto score = fitter.Score(bestLevels);
    result.levels = bestLevels;
    result.preampDb = score.preampDb;
    result.volumeDb = score.volumeDb;
    result.rmsDb = score.rmsDb;
    result.peakDb = score.peakDb;
    return result;
}

}  // namespace orv
