#include "platform/apo/ApoConfig.h"

#include "platform/ApoLines.h"
#include "platform/Errors.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <vector>

namespace orv {

namespace {

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::string_view Trim(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

// The band whose frequency is within 5 % of `hz` (so that a fixed-band file's 31, 62 and
// 125 Hz land on 30, 60 and 120 Hz), else none.
std::optional<std::size_t> BandOf(double hz) {
    for (std::size_t band = 0; band < kFilterBands; ++band) {
        const double centre = kFilterBandHz[band];
        if (std::fabs(hz - centre) <= centre * 0.05) return band;
    }
    return std::nullopt;
}

// A filter line's parameters: "ON PK Fc 1000 Hz Gain 2.0 dB Q 1.41" → band and gain; none
// for any other filter, or a line Equalizer APO would not read.
struct TPeak {
    std::size_t band;
    double gain;
};
std::optional<TPeak> PeakOf(std::string_view parameters) {
    std::optional<TApoFilter> filter;
    try {
        filter = ReadApoFilter(parameters);
    } catch (const TApoLineError&) {
        return std::nullopt;
    }
    if (!filter || filter->kind != TApoFilterKind::Peaking || !filter->hz || !filter->gainDb) return std::nullopt;
    const auto band = BandOf(*filter->hz);
    if (!band) return std::nullopt;
    return TPeak{*band, *filter->gainDb};
}

// dB as orvatone.txt shows them: two decimals at most, at least one ("2.0", "-3.5", "3.75").
std::string FormatDb(double db) {
    double rounded = std::round(db * 100) / 100;
    if (rounded == 0) rounded = 0;  // no "-0.0"
    char buffer[32];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, rounded, std::chars_format::fixed, 2);
    std::string text(buffer, error == std::errc() ? end : buffer);
    if (text.size() > 3 && text.back() == '0') text.pop_back();
    return text;
}

}  // namespace

TTextEncoding DetectEncoding(std::string_view bytes) {
    if (StartsWith(bytes, "\xEF\xBB\xBF")) return TTextEncoding::Utf8Bom;
    if (StartsWith(bytes, "\xFF\xFE")) return TTextEncoding::Utf16Le;
    if (StartsWith(bytes, "\xFE\xFF")) return TTextEncoding::Utf16Be;
    return TTextEncoding::Utf8;
}

std::string DecodeText(std::string_view bytes) {
    const TTextEncoding encoding = DetectEncoding(bytes);
    if (encoding == TTextEncoding::Utf8) return std::string(bytes);
    if (encoding == TTextEncoding::Utf8Bom) return std::string(bytes.substr(3));
    const bool little = encoding == TTextEncoding::Utf16Le;
    // The code units as they stand; ToUtf8 pairs the surrogates and replaces a lone one.
    UString units;
    units.reserve(bytes.size() / 2);
    for (std::size_t at = 2; at + 1 < bytes.size(); at += 2) {
        const auto lo = static_cast<unsigned char>(bytes[little ? at : at + 1]);
        const auto hi = static_cast<unsigned char>(bytes[little ? at + 1 : at]);
        units += static_cast<char16_t>(hi << 8 | lo);
    }
    return ToUtf8(units);
}

namespace {

// The shortest text that reads back as `value`.
std::string Exact(double value) {
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value + 0.0);
    return std::string(buffer, error == std::errc() ? end : buffer);
}

}  // namespace

std::string ApoCorrectionText(const std::vector<IEqFilter::TStage>& stages,
                              const std::vector<std::pair<double, double>>& graphic) {
    std::string text =
        "# Orvatone's headphone correction for Equalizer APO (orvatone.txt includes this file while\r\n"
        "# there is one). Orvatone rewrites it with every change of the correction.\r\n";
    int number = 0;
    for (const IEqFilter::TStage& stage : stages) {
        const char* type = stage.kind == IEqFilter::TStage::TKind::LowShelf    ? "LSC"
                           : stage.kind == IEqFilter::TStage::TKind::HighShelf ? "HSC"
                                                                               : "PK";
        text += "Filter " + std::to_string(++number) + ": ON " + type + " Fc " + Exact(stage.hz) + " Hz Gain " +
                Exact(stage.gainDb) + " dB Q " + Exact(stage.q) + "\r\n";
    }
    if (!graphic.empty()) {
        text += "GraphicEQ:";
        for (std::size_t i = 0; i < graphic.size(); ++i) {
            text += (i ? "; " : " ") + Exact(graphic[i].first) + " " + Exact(graphic[i].second);
        }
        text += "\r\n";
    }
    return text;
}

std::string ApoCurveText(const IEqFilter::TGains& gains, float preampDb, bool withCorrection) {
    std::string text =
        "# Orvatone's equalizer for Equalizer APO (config.txt includes this file). Orvatone\r\n"
        "# rewrites it with every change; an edit here shows in Orvatone, rounded to its levels.\r\n"
        "# Lines of your own belong in config.txt.\r\n";
    text += "Preamp: " + FormatDb(preampDb) + " dB\r\n";
    for (std::size_t band = 0; band < kFilterBands; ++band) {
        text += "Filter: ON PK Fc " + std::to_string(kFilterBandHz[band]) + " Hz Gain " + FormatDb(gains[band]) +
                " dB Q " + kApoBandQ + "\r\n";
    }
    if (withCorrection) text += std::string("Include: ") + kApoCorrectionFile + "\r\n";
    return text;
}

TApoCurve ReadApoCurve(std::string_view bytes) {
    TApoCurve curve;
    const std::string text = DecodeText(bytes);
    double gains[kFilterBands] = {};
    double preamp = 0;
    for (std::string_view line : ApoLines(text)) {
        const auto command = ApoCommandOf(line);
        if (!command) continue;
        if (command->name == "Preamp") {
            std::vector<std::string_view> rest;
            try {
                preamp += ReadApoPreamp(command->parameters, rest);
            } catch (const TApoLineError&) {
                // Equalizer APO skips a preamp it cannot read.
            }
        } else if (IsApoFilterCommand(command->name)) {
            if (const auto peak = PeakOf(command->parameters)) {
                gains[peak->band] += peak->gain;
                curve.bandsFound |= 1u << peak->band;
            }
        }
    }
    for (std::size_t band = 0; band < kFilterBands; ++band) curve.gains[band] = static_cast<float>(gains[band]);
    curve.preampDb = static_cast<float>(preamp);
    return curve;
}

TIncludeStep AddInclude(std::string_view bytes, std::string_view fileName) {
    TIncludeStep step;
    const TTextEncoding encoding = DetectEncoding(bytes);
    const std::string text = DecodeText(bytes);
    std::string_view lastDevice = "all";
    std::string_view lastChannel = "all";
    for (std::string_view line : ApoLines(text)) {
        const auto command = ApoCommandOf(line);
        if (!command) continue;
        if (command->name == "Device") lastDevice = command->parameters;
        if (command->name == "Channel") lastChannel = command->parameters;
        if (command->name == "Stage") step.scoped = true;
        if (command->name != "Include") continue;
        // Several files are separated by semicolons; a path counts by its last part.
        std::string_view files = command->parameters;
        while (!files.empty()) {
            const std::size_t semicolon = files.find(';');
            std::string_view file = Trim(files.substr(0, semicolon));
            const std::size_t slash = file.find_last_of("\\/");
            if (slash != std::string_view::npos) file.remove_prefix(slash + 1);
            if (EqualsNoCase(file, fileName)) return step;  // Present
            if (semicolon == std::string_view::npos) break;
            files.remove_prefix(semicolon + 1);
        }
    }
    step.scoped = step.scoped || !EqualsNoCase(lastDevice, "all") || !EqualsNoCase(lastChannel, "all");

    const bool utf16 = encoding == TTextEncoding::Utf16Le || encoding == TTextEncoding::Utf16Be;
    const std::size_t bom = encoding == TTextEncoding::Utf8Bom ? 3 : utf16 ? 2 : 0;
    const std::string_view body = text;
    const bool crlf = body.find("\r\n") != std::string_view::npos || body.find('\n') == std::string_view::npos;
    const std::string newline = crlf ? "\r\n" : "\n";
    std::string added;
    if (!body.empty() && body.back() != '\n' && body.back() != '\r') added += newline;
    added += "Include: " + std::string(fileName) + newline;

    // A UTF-16 file cut off inside a character: a line appended to it would not be read as
    // text, and dropping the stray byte would change the user's file. Left alone.
    if (utf16 && (bytes.size() - bom) % 2 != 0) {
        step.result = TIncludeStep::TResult::Damaged;
        return step;
    }
    step.result = TIncludeStep::TResult::Added;
    step.bytes = std::string(bytes);
    for (char c : added) {
        // The line is ASCII: one code unit a byte.
        if (encoding == TTextEncoding::Utf16Le) {
            step.bytes += c;
            step.bytes += '\0';
        } else if (encoding == TTextEncoding::Utf16Be) {
            step.bytes += '\0';
            step.bytes += c;
        } else {
            step.bytes += c;
        }
    }
    return step;
}

UString ApoConfigPath(IRegistry& registry) {
    TRegistryReader reader(registry);
    if (!reader.OpenKeyReadOnly(kApoRegistryKey)) return UString();
    UString path;
    try {
        path = reader.ReadString(kApoConfigPathValue);
    } catch (const RegistryError&) {
        return UString();  // not a text: as good as missing
    }
    while (path.size() > 1 && (path.back() == u'\\' || path.back() == u'/')) path.pop_back();
    return path;
}

}  // namespace orv
