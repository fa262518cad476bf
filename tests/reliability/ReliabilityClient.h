// Client side helpers shared by the in-process reliability tests: a greeted connection and
// a strict reading of the state reply.
#pragma once

#include "../unit/test_listener_client.h"

#include <array>
#include <optional>
#include <string>

namespace orv::testing {

inline constexpr std::string_view kErrorReplyText = "500-Unknown internal Festrik Error\r\n.\r\n";

// The ten levels of a well-formed state reply ("1", ten levels -5…5, "."), else nullopt.
inline std::optional<std::array<int, 10>> ParseStateReply(const std::string& reply) {
    std::array<int, 10> levels{};
    std::size_t pos = 0;
    auto line = [&](std::string& out) {
        const std::size_t end = reply.find("\r\n", pos);
        if (end == std::string::npos) return false;
        out = reply.substr(pos, end - pos);
        pos = end + 2;
        return true;
    };
    std::string text;
    if (!line(text) || text != "1") return std::nullopt;
    static const char* kLevels[] = {"-5", "-4", "-3", "-2", "-1", "0", "1", "2", "3", "4", "5"};
    for (int& level : levels) {
        if (!line(text)) return std::nullopt;
        bool found = false;
        for (int i = 0; i < 11; ++i) {
            if (text == kLevels[i]) {
                level = i - 5;
                found = true;
            }
        }
        if (!found) return std::nullopt;
    }
    if (!line(text) || text != "." || pos != reply.size()) return std::nullopt;
    return levels;
}

// A connection that has read its greeting.
inline bool ConnectGreeted(TTestClient& client, std::uint16_t port) {
    return client.Connect("127.0.0.1", port) && client.ReadLines(1) == "200 Welcome\r\n";
}

// Sends one command line and reads its twelve-line reply.
inline std::optional<std::array<int, 10>> Command(TTestClient& client, const std::string& line) {
    client.Send(line + "\n");
    return ParseStateReply(client.ReadLines(12));
}

}  // namespace orv::testing
