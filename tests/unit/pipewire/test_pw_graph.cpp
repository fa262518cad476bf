// What the PipeWire watch makes of the graph around the equalizer: which streams count as
// playing (running, not paused or corked), the output its playback side feeds, and that
// output's port in use, read from a card's Route params (a real card has them; the test
// stack's null sinks do not, so the routes are fed here as a card reports them).
#include "platform/pipewire/PwGraph.h"

#include <gtest/gtest.h>
#include <spa/param/route.h>
#include <spa/pod/builder.h>

#include <cstdint>
#include <string>
#include <vector>

namespace orv {
namespace {

constexpr std::uint32_t kEq = 40, kEqOutput = 41, kSpeakers = 50, kHdmi = 51, kCard = 60;

TPwGraphNode Stream(const char* binary, bool running, bool corked = false) {
    TPwGraphNode node;
    node.name = std::string(binary) + ".stream";
    node.mediaClass = "Stream/Output/Audio";
    node.binary = binary;
    node.appName = binary;
    node.running = running;
    node.corked = corked;
    return node;
}

// The equalizer's sink and playback side, and two sinks of one card: analog (its output 0)
// and HDMI (its output 1).
TPwGraph Graph() {
    TPwGraph graph;
    graph.nodes[kEq] = {.name = "orvatone.eq", .description = "Orvatone Equalizer", .mediaClass = "Audio/Sink"};
    graph.nodes[kEqOutput] = {.name = "orvatone.eq.output", .mediaClass = "Stream/Output/Audio", .running = true};
    graph.nodes[kSpeakers] = {.name = "alsa_output.pci.analog-stereo",
                              .description = "Built-in Audio Analog Stereo",
                              .mediaClass = "Audio/Sink",
                              .device = kCard,
                              .profileDevice = 0};
    graph.nodes[kHdmi] = {.name = "alsa_output.pci.hdmi-stereo",
                                .description = "Built-in Audio HDMI",
                                .mediaClass = "Audio/Sink",
                                .device = kCard,
                                .profileDevice = 1};
    return graph;
}

TEST(PwGraph, StreamsCountWhileRunningAndNotCorked) {
    TPwGraph graph = Graph();
    const struct {
        const char* binary;
        bool running, corked;
        std::uint32_t into;
    } streams[] = {
        {"steam", true, false, kEq},
        {"idle", false, false, kEq},             // paused, or suspended: state idle or suspended
        {"corked", true, true, kEq},             // paused through pipewire-pulse, still running
        {"elsewhere", true, false, kSpeakers},   // plays around the equalizer
        {"steam", true, false, kEq},             // a second stream of the same program
        {"firefox-esr", true, false, kEq},
    };
    std::uint32_t id = 100;
    for (const auto& s : streams) {
        graph.nodes[id] = Stream(s.binary, s.running, s.corked);
        graph.links[id + 1000] = {id, s.into};
        ++id;
    }
    graph.links[2000] = {kEqOutput, kSpeakers};
    const TPlayback playback = PlaybackOf(graph, kEq, kEqOutput);
    EXPECT_EQ(playback.programs,
              (std::vector<TPlayingProgram>{{"steam", "steam"}, {"firefox-esr", "firefox-esr"}}));

    // Uncorked (the program played on): it counts again, in its link's place.
    graph.nodes[102].corked = false;
    EXPECT_EQ(PlaybackOf(graph, kEq, kEqOutput).programs,
              (std::vector<TPlayingProgram>{{"steam", "steam"}, {"corked", "corked"}, {"firefox-esr", "firefox-esr"}}));
}

TEST(PwGraph, TheOutputWithThePortItsCardHasInUse) {
    TPwGraph graph = Graph();
    EXPECT_EQ(PlaybackOf(graph, kEq, kEqOutput).output, std::nullopt);  // not linked yet

    graph.links[1] = {kEqOutput, kSpeakers};
    EXPECT_EQ(PlaybackOf(graph, kEq, kEqOutput).output,
              (TPlaybackOutput{"alsa_output.pci.analog-stereo", "Built-in Audio Analog Stereo", "", ""}));

    // The card's routes: an input's on the same device number, the HDMI output's, then the
    // analog output's; a later report for the same output replaces it (headphones plugged in).
    auto& routes = graph.routes[kCard];
    KeepRoute(routes, {.output = false, .device = 0, .name = "analog-input-mic", .description = "Microphone"});
    KeepRoute(routes, {.output = true, .device = 1, .name = "hdmi-output-0", .description = "HDMI / DisplayPort"});
    KeepRoute(routes, {.output = true, .device = 0, .name = "analog-output-speaker", .description = "Speakers"});
    EXPECT_EQ(PlaybackOf(graph, kEq, kEqOutput).output->route, "Speakers");
    KeepRoute(routes, {.output = true, .device = 0, .name = "analog-output-headphones", .description = "Headphones"});
    EXPECT_EQ(routes.size(), 3u);
    EXPECT_EQ(PlaybackOf(graph, kEq, kEqOutput).output,
              (TPlaybackOutput{"alsa_output.pci.analog-stereo", "Built-in Audio Analog Stereo", "Headphones",
                               "analog-output-headphones"}));

    // Moved to the HDMI sink: its own route.
    graph.links.erase(1);
    graph.links[2] = {kEqOutput, kHdmi};
    EXPECT_EQ(PlaybackOf(graph, kEq, kEqOutput).output->routeName, "hdmi-output-0");

    // A sink with no card (a virtual one), or a card that reported nothing for it.
    graph.nodes[kHdmi].profileDevice = 7;
    EXPECT_EQ(PlaybackOf(graph, kEq, kEqOutput).output->route, "");
}

// A Route param as a card's device reports it.
struct TRoutePod {
    std::uint8_t buffer[1024];
    const spa_pod* pod = nullptr;

    TRoutePod(std::uint32_t objectType, const char* name, const char* description, spa_direction direction,
              int device) {
        spa_pod_builder b;
        spa_pod_builder_init(&b, buffer, sizeof buffer);
        spa_pod_frame frame;
        spa_pod_builder_push_object(&b, &frame, objectType, SPA_PARAM_Route);
        spa_pod_builder_prop(&b, SPA_PARAM_ROUTE_index, 0);
        spa_pod_builder_int(&b, 3);
        spa_pod_builder_prop(&b, SPA_PARAM_ROUTE_direction, 0);
        spa_pod_builder_id(&b, direction);
        spa_pod_builder_prop(&b, SPA_PARAM_ROUTE_device, 0);
        spa_pod_builder_int(&b, device);
        if (name) {
            spa_pod_builder_prop(&b, SPA_PARAM_ROUTE_name, 0);
            spa_pod_builder_string(&b, name);
        }
        if (description) {
            spa_pod_builder_prop(&b, SPA_PARAM_ROUTE_description, 0);
            spa_pod_builder_string(&b, description);
        }
        pod = static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &frame));
    }
};

TEST(PwGraph, ReadsARouteParam) {
    const TRoutePod headphones(SPA_TYPE_OBJECT_ParamRoute, "analog-output-headphones", "Headphones",
                               SPA_DIRECTION_OUTPUT, 2);
    EXPECT_EQ(ParseRoute(headphones.pod),
              (TPwRoute{.output = true, .device = 2, .name = "analog-output-headphones", .description = "Headphones"}));
    const TRoutePod mic(SPA_TYPE_OBJECT_ParamRoute, "analog-input-mic", nullptr, SPA_DIRECTION_INPUT, 0);
    EXPECT_EQ(ParseRoute(mic.pod), (TPwRoute{.output = false, .device = 0, .name = "analog-input-mic"}));

    EXPECT_EQ(ParseRoute(TRoutePod(SPA_TYPE_OBJECT_ParamRoute, nullptr, "Headphones", SPA_DIRECTION_OUTPUT, 0).pod),
              std::nullopt);  // no name
    EXPECT_EQ(ParseRoute(TRoutePod(SPA_TYPE_OBJECT_Props, "x", "y", SPA_DIRECTION_OUTPUT, 0).pod), std::nullopt);
    EXPECT_EQ(ParseRoute(nullptr), std::nullopt);
}

}  // namespace
}  // namespace orv
