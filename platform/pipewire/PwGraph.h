// What the playback watch (PwPlayback.h) knows of PipeWire's graph around the equalizer, as
// plain values, and what plays through it by them: apart from the server's connection, so that
// the decisions are tested without a server.
#pragma once

#include "platform/Playback.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct spa_pod;

namespace orv {

inline constexpr std::uint32_t kPwNoId = 0xffffffffu;  // SPA_ID_INVALID

struct TPwGraphNode {
    std::string name, description, mediaClass, binary, appName;
    bool running = false;  // its state is "running": not idle, suspended or in error
    // pulse.corked: a program playing through pipewire-pulse paused its stream, which may
    // stay running for a while.
    bool corked = false;
    // A sink's card (device.id) and which of the card's outputs it is (card.profile.device).
    std::uint32_t device = kPwNoId;
    int profileDevice = -1;
};

// A port of a card in use (the card's Route param): "analog-output-headphones", "Headphones".
struct TPwRoute {
    bool output = false;
    int device = -1;  // the card's output (or input) it is the port of
    std::string name, description;
    bool operator==(const TPwRoute&) const = default;
};

struct TPwGraph {
    std::map<std::uint32_t, TPwGraphNode> nodes;
    // Link id (creation order) -> output node, input node.
    std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> links;
    // Card (device id) -> the routes it reported in use.
    std::map<std::uint32_t, std::vector<TPwRoute>> routes;

    std::uint32_t NodeNamed(const std::string& name) const;
};

// The programs playing into `sink`, in the order of their links (a stream counts while it is
// running and not corked), and the output that `sinkOutput` (its playback side) plays to,
// with the port in use where that output's card has one.
TPlayback PlaybackOf(const TPwGraph& graph, std::uint32_t sink, std::uint32_t sinkOutput);

// A Route param's values; nullopt when it is none or has no name.
std::optional<TPwRoute> ParseRoute(const spa_pod* param);
// Takes a reported route in: it replaces the one for the same output (or input) of the card.
void KeepRoute(std::vector<TPwRoute>& routes, TPwRoute route);

}  // namespace orv
