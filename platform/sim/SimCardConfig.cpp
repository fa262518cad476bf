#include "platform/sim/SimCardConfig.h"

#include <cctype>
#include <charconv>
#include <stdexcept>
#include <string>

namespace orv {

namespace {

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

std::vector<std::string_view> Split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const auto pos = s.find(sep, start);
        parts.push_back(Trim(s.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start)));
        if (pos == std::string_view::npos) return parts;
        start = pos + 1;
    }
}

[[noreturn]] void Bad(std::string_view key, std::string_view value, std::string_view why) {
    throw std::invalid_argument("sim card config: bad value '" + std::string(value) + "' for '" +
                                std::string(key) + "': " + std::string(why));
}

std::int32_t ParseInt(std::string_view key, std::string_view value) {
    std::int32_t n = 0;
    const char* end = value.data() + value.size();
    const char* first = value.data();
    if (first != end && *first == '+') ++first;
    const auto [p, ec] = std::from_chars(first, end, n);
    if (value.empty() || ec != std::errc() || p != end) Bad(key, value, "expected an integer");
    return n;
}

bool ParseFlag(std::string_view key, std::string_view value) {
    if (value == "1") return true;
    if (value == "0") return false;
    Bad(key, value, "expected 0 or 1");
}

TRegValueType ParseType(std::string_view key, std::string_view value) {
    static const std::pair<std::string_view, TRegValueType> names[] = {
        {"none", TRegValueType::None},          {"sz", TRegValueType::Sz},
        {"expand_sz", TRegValueType::ExpandSz}, {"binary", TRegValueType::Binary},
        {"dword", TRegValueType::Dword},        {"multi_sz", TRegValueType::MultiSz},
        {"qword", TRegValueType::Qword}};
    for (const auto& [name, type] : names) {
        if (value == name) return type;
    }
    const auto n = ParseInt(key, value);
    if (n < 0) Bad(key, value, "a type number cannot be negative");
    return static_cast<TRegValueType>(n);
}

std::vector<std::uint8_t> ParseHex(std::string_view key, std::string_view value) {
    std::string digits;
    for (char ch : value) {
        if (ch == ' ') continue;
        if (!std::isxdigit(static_cast<unsigned char>(ch))) Bad(key, value, "expected hexadecimal bytes");
        digits += ch;
    }
    if (digits.size() % 2 != 0) Bad(key, value, "odd number of hexadecimal digits");
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

}  // namespace

TSimCardConfig ParseSimCardConfig(std::string_view text) {
    TSimCardConfig config;
    for (std::string_view pair : Split(text, ';')) {
        if (pair.empty()) continue;
        const auto eq = pair.find('=');
        if (eq == std::string_view::npos) {
            throw std::invalid_argument("sim card config: expected key=value, got '" + std::string(pair) + "'");
        }
        const std::string_view key = Trim(pair.substr(0, eq));
        const std::string_view value = Trim(pair.substr(eq + 1));

        if (key == "model") {
            config.titles.clear();
            if (value == "none") continue;
            for (auto m : Split(value, '+')) {
                if (m == "D2X") {
                    config.titles.push_back(kSimTitleD2X);
                } else if (m == "D2") {
                    config.titles.push_back(kSimTitleD2);
                } else if (m == "STX") {
                    config.titles.push_back(kSimTitleSTX);
                } else {
                    Bad(key, value, "expected D2X, D2, STX or none");
                }
            }
        } else if (key == "gains") {
            const auto parts = Split(value, ',');
            if (parts.size() != kSimBandCount) Bad(key, value, "expected ten gains");
            for (std::size_t b = 0; b < kSimBandCount; ++b) config.gains[b] = ParseInt(key, parts[b]);
        } else if (key == "eqgain") {
            if (value == "missing") {
                config.eqGainPresent = false;
            } else {
                config.rawEqGain = ParseHex(key, value);
                config.eqGainPresent = true;
            }
        } else if (key == "eqgain_type") {
            config.eqGainType = ParseType(key, value);
        } else if (key == "step") {
            config.step = ParseInt(key, value);
            if (config.step <= 0) Bad(key, value, "must be greater than 0");
        } else if (key == "min") {
            config.minGain = ParseInt(key, value);
        } else if (key == "max") {
            config.maxGain = ParseInt(key, value);
        } else if (key == "devices") {
            config.devices.clear();
            for (auto item : Split(value, ',')) {
                if (item.empty()) Bad(key, value, "empty device name");
                TSimDevice d;
                const auto colon = item.find(':');
                d.name = FromUtf8(Trim(item.substr(0, colon)));
                if (d.name.empty()) Bad(key, value, "empty device name");
                if (colon == std::string_view::npos) {
                    d.driver.reset();
                } else {
                    const auto drv = Trim(item.substr(colon + 1));
                    if (drv == "!locked") {
                        d.openable = false;
                    } else if (drv == "!dword") {
                        d.driverType = TRegValueType::Dword;
                    } else {
                        d.driver = FromUtf8(drv);
                    }
                }
                config.devices.push_back(std::move(d));
            }
        } else if (key == "card") {
            config.cardSubkey = FromUtf8(value);
        } else if (key == "settings") {
            config.settingsPresent = ParseFlag(key, value);
        } else if (key == "class_key") {
            config.classKeyPresent = ParseFlag(key, value);
        } else if (key == "missing_step") {
            config.missingWalkStep = ParseInt(key, value);
            if (config.missingWalkStep < 0 || config.missingWalkStep > kSimWalkSteps) Bad(key, value, "expected 0 … 19");
        } else if (key == "appear_after") {
            config.appearAfter = ParseInt(key, value);
            if (config.appearAfter < 0) Bad(key, value, "must be 0 or more");
        } else {
            throw std::invalid_argument("sim card config: unknown key '" + std::string(key) + "'");
        }
    }
    CheckSimCardConfig(config);
    return config;
}

void CheckSimCardConfig(const TSimCardConfig& c) {
    // The driver keeps a gain of -256 … -1 in two bytes and anything else in four: the range
    // stays where both forms can be told apart.
    if (c.step <= 0) throw std::invalid_argument("sim card config: step must be greater than 0");
    if (c.minGain < -256 || c.maxGain > 32767 || c.minGain > c.maxGain) {
        throw std::invalid_argument("sim card config: the range min … max must lie within -256 … 32767");
    }
    for (auto g : c.gains) {
        if (g < -256 || g > 32767) throw std::invalid_argument("sim card config: a gain lies outside -256 … 32767");
    }
    if (c.missingWalkStep < 0 || c.missingWalkStep > kSimWalkSteps) {
        throw std::invalid_argument("sim card config: missing_step must be 0 … 19");
    }
    if (c.appearAfter < 0) throw std::invalid_argument("sim card config: appear_after must be 0 or more");
}

}  // namespace orv
