// The command parser and the number rule against a second, independent reading of the
// protocol's rules: any line, any bytes. A difference or a sanitizer report is a fault.
#include "remote/obTcpServer.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace {

using orv::TRemoteCommand;

// Written from the rules, not from the parser: wide arithmetic instead of early overflow
// checks, explicit digit sets, the prefix taken only after the sign.
std::optional<std::int32_t> ReferenceNumber(std::string_view token) {
    bool negative = false;
    if (!token.empty() && (token.front() == '+' || token.front() == '-')) {
        negative = token.front() == '-';
        token.remove_prefix(1);
    }
    unsigned base = 10;
    if (token.starts_with("0x") || token.starts_with("0X")) {
        base = 16;
        token.remove_prefix(2);
    } else if (token.starts_with("$") || token.starts_with("x") || token.starts_with("X")) {
        base = 16;
        token.remove_prefix(1);
    }
    if (token.empty()) return std::nullopt;
    unsigned __int128 magnitude = 0;
    for (char c : token) {
        unsigned digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        magnitude = magnitude * base + digit;
        if (magnitude > (static_cast<unsigned __int128>(1) << 40)) return std::nullopt;  // far out of range
    }
    if (base == 16) {
        if (magnitude > 0xFFFFFFFFu) return std::nullopt;
        std::uint32_t bits = static_cast<std::uint32_t>(magnitude);
        if (negative) bits = ~bits + 1u;
        return static_cast<std::int32_t>(bits);
    }
    const auto value = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
    if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

std::string_view Token(std::string_view& rest) {
    const auto space = rest.find(' ');
    std::string_view token = rest.substr(0, space);
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    return token;
}

std::optional<TRemoteCommand> ReferenceCommand(std::string_view line) {
    std::string_view rest = line;
    const auto code = ReferenceNumber(Token(rest));
    if (!code) return std::nullopt;
    TRemoteCommand command;
    if (*code < 1 || *code > 5) return command;
    command.code = *code;
    if (*code >= 3) {
        const auto band = ReferenceNumber(Token(rest));
        if (!band) return std::nullopt;
        command.band = *band;
    }
    if (*code == 3) {
        const auto level = ReferenceNumber(Token(rest));
        if (!level) return std::nullopt;
        command.level = *level;
    }
    return command;
}

[[noreturn]] void Differs(const char* what, std::string_view input) {
    std::fprintf(stderr, "%s differs for %zu bytes\n", what, input.size());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (orv::ParseProtocolNumber(input) != ReferenceNumber(input)) Differs("number rule", input);
    if (orv::ParseCommandLine(input) != ReferenceCommand(input)) Differs("command line", input);
    return 0;
}
