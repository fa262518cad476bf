#include "platform/ApoLines.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <span>

namespace orv {

namespace {

constexpr double kDefaultShelfSlope = 0.9;  // Equalizer APO's S for a shelf given neither Q nor slope

[[noreturn]] void Fail(std::string message) { throw TApoLineError{std::move(message)}; }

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
// space). A comma is a decimal point, unless it could group thousands ("1,000"): a reader
// would take that for a thousand, so it is refused rather than read either way.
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
    if (whole.empty() && fractionDigits == 0) Fail(std::string(what) + " " + ApoQuote(word) + " is not a number");
    if (i < word.size() && (word[i] == '.' || word[i] == ',')) {
        Fail(std::string(what) + " " + ApoQuote(word) + " has more than one decimal separator");
    }
    if (separator == ',' && fractionDigits == 3 && whole.find_first_not_of('0') != std::string_view::npos) {
        Fail(std::string(what) + " " + ApoQuote(word) +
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
        Fail(std::string(what) + " " + ApoQuote(word) + " is not a number");
    }
    rest = word.substr(i);
    return value;
}

// A field's value at words[at] with its unit, attached ("105Hz") or the next word ("105 Hz"),
// or none; advances `at` past them. `anyCase`: the unit's letter case does not matter.
double ReadValue(const std::vector<std::string_view>& words, std::size_t& at, std::string_view what,
                 std::span<const std::string_view> units, bool anyCase = false) {
    if (at >= words.size()) Fail(std::string(what) + " has no value");
    const auto same = [anyCase](std::string_view a, std::string_view b) { return anyCase ? SameNoCase(a, b) : a == b; };
    std::string_view unit;
    const double value = ReadNumber(words[at], unit, what);
    ++at;
    if (unit.empty() && at < words.size()) {
        for (const std::string_view known : units) {
            if (same(words[at], known)) {
                unit = words[at++];
                break;
            }
        }
    }
    if (unit.empty()) return value;
    if (units.empty()) Fail(std::string(what) + " " + ApoQuote(words[at - 1]) + " is not a number");
    for (const std::string_view known : units) {
        if (same(unit, known)) return value;
    }
    Fail(std::string(what) + " has an unknown unit " + ApoQuote(unit));
}

constexpr std::string_view kHz[] = {"Hz"};
constexpr std::string_view kDb[] = {"dB"};

bool IsNumberStart(std::string_view word) {
    return !word.empty() && (IsDigit(word[0]) || word[0] == '+' || word[0] == '-' || word[0] == '.' || word[0] == ',');
}

}  // namespace

std::string ApoQuote(std::string_view text) {
    constexpr std::size_t kMaxQuoted = 32;
    std::string quoted = "'";
    for (std::size_t i = 0; i < text.size() && i < kMaxQuoted; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        quoted += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '?';
    }
    if (text.size() > kMaxQuoted) quoted += "...";
    return quoted + "'";
}

std::vector<std::string_view> ApoLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n' && text[i] != '\r') continue;
        lines.push_back(text.substr(start, i - start));
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

std::string_view ApoLineContent(std::string_view line) { return Trim(line.substr(0, line.find('#'))); }

std::optional<TApoCommand> ApoCommandOf(std::string_view line) {
    line = Trim(line);
    const std::size_t colon = line.find(':');
    // "# Filter: …" names no command: that is how a line is commented out.
    if (colon == std::string_view::npos || line.front() == '#') return std::nullopt;
    return TApoCommand{Trim(line.substr(0, colon)), Trim(line.substr(colon + 1))};
}

bool IsApoFilterCommand(std::string_view name) {
    if (name.substr(0, 6) != "Filter") return false;
    const std::string_view number = Trim(name.substr(6));
    return std::all_of(number.begin(), number.end(), IsDigit);
}

std::optional<TApoFilter> ReadApoFilter(std::string_view parameters) {
    // Equalizer APO looks for the fields it knows: a comment after them changes nothing.
    const auto words = Words(ApoLineContent(parameters));
    if (words.empty()) Fail("the filter is empty: expected ON or OFF, then its type");
    if (words[0] == "OFF") return std::nullopt;
    if (words[0] != "ON") Fail("expected ON or OFF at the filter's start, found " + ApoQuote(words[0]));
    if (words.size() < 2) Fail("the filter has no type after ON");

    TApoFilter filter;
    filter.type = std::string(words[1]);
    const std::string_view type = words[1];
    if (type == "PK" || type == "PEQ") {
        filter.kind = TApoFilterKind::Peaking;
    } else if (type == "LSC" || type == "LS") {
        filter.kind = TApoFilterKind::LowShelf;
        filter.corner = type == "LS";
    } else if (type == "HSC" || type == "HS") {
        filter.kind = TApoFilterKind::HighShelf;
        filter.corner = type == "HS";
    } else {
        Fail("unknown filter type " + ApoQuote(type) + ": expected PK, LSC, HSC, LS or HS");
    }
    const bool shelf = filter.kind != TApoFilterKind::Peaking;

    std::size_t at = 2;
    if (at < words.size() && IsNumberStart(words[at])) {
        // "LSC 12 dB", "LS 6dB": the shelf's slope in dB per octave.
        if (!shelf) Fail("a slope after the type is only for shelf filters");
        filter.slopeDb = ReadValue(words, at, "the slope", kDb);
        if (!(*filter.slopeDb > 0 && *filter.slopeDb <= 12)) Fail("the slope must be above 0 and at most 12 dB per octave");
    }
    while (at < words.size()) {
        const std::string_view key = words[at++];
        std::optional<double>* field = nullptr;
        std::span<const std::string_view> units;
        if (key == "Fc") {
            field = &filter.hz;
            units = kHz;
        } else if (key == "Gain") {
            field = &filter.gainDb;
            units = kDb;
        } else if (key == "Q") {
            field = &filter.q;
        } else if (key == "BW" && at < words.size() && words[at] == "Oct") {
            ++at;
            field = &filter.bandwidthOct;
        } else {
            Fail("unknown field " + ApoQuote(key) + ": expected Fc, Gain or Q");
        }
        if (field->has_value()) Fail(ApoQuote(key) + " is given twice");
        *field = ReadValue(words, at, key, units);
    }
    if (filter.q && filter.slopeDb) Fail("both a slope and a Q: give one");
    if (filter.corner && filter.hz && filter.gainDb && *filter.gainDb != 0) {
        // LS and HS name the corner; the biquad wants the centre, |gain| / (80 S) decades
        // inside it, as Equalizer APO places it. A Q is turned into the same S first.
        const double a = std::pow(10.0, *filter.gainDb / 40);
        const double slope = filter.slopeDb ? *filter.slopeDb / 12 : kDefaultShelfSlope;
        const double s = filter.q ? 1 / ((1 / (*filter.q * *filter.q) - 2) / (a + 1 / a) + 1) : slope;
        if (!(s > 0 && std::isfinite(s))) Fail("Q is too high for a shelf at a corner frequency: use LSC or HSC");
        const double factor = std::pow(10.0, std::fabs(*filter.gainDb) / (80 * s));
        *filter.hz = filter.kind == TApoFilterKind::LowShelf ? *filter.hz * factor : *filter.hz / factor;
    }
    return filter;
}

double ReadApoPreamp(std::string_view parameters, std::vector<std::string_view>& rest) {
    const auto words = Words(ApoLineContent(parameters));
    std::size_t at = 0;
    // Equalizer APO's own example writes "-6 db".
    const double db = ReadValue(words, at, "Preamp", kDb, true);
    rest.assign(words.begin() + static_cast<std::ptrdiff_t>(at), words.end());
    return db;
}

std::vector<TApoGraphicPoint> ReadApoGraphic(std::string_view parameters) {
    std::vector<TApoGraphicPoint> points;
    parameters = ApoLineContent(parameters);
    std::size_t start = 0;
    while (start <= parameters.size()) {
        const std::size_t end = std::min(parameters.find(';', start), parameters.size());
        const std::string_view item = Trim(parameters.substr(start, end - start));
        start = end + 1;
        if (item.empty()) continue;
        const std::string what = "GraphicEQ point " + std::to_string(points.size() + 1);
        const auto words = Words(item);
        std::size_t at = 0;
        TApoGraphicPoint point;
        point.hz = ReadValue(words, at, what + "'s frequency", kHz);
        point.db = ReadValue(words, at, what + "'s gain", kDb);
        if (at != words.size()) Fail(what + " " + ApoQuote(item) + " is not a frequency and a gain");
        points.push_back(point);
    }
    return points;
}

}  // namespace orv
