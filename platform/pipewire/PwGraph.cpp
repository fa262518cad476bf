#include "platform/pipewire/PwGraph.h"

#include <spa/param/route.h>
#include <spa/pod/iter.h>
#include <spa/utils/defs.h>

#include <algorithm>

namespace orv {

namespace {

constexpr const char* kStreamClass = "Stream/Output/Audio";

std::string StringProp(const spa_pod* object, std::uint32_t key) {
    const spa_pod_prop* prop = spa_pod_find_prop(object, nullptr, key);
    const char* value = nullptr;
    if (!prop || spa_pod_get_string(&prop->value, &value) < 0 || !value) return {};
    return value;
}

}  // namespace

std::uint32_t TPwGraph::NodeNamed(const std::string& name) const {
    for (const auto& [id, node] : nodes) {
        if (node.name == name) return id;
    }
    return kPwNoId;
}

TPlayback PlaybackOf(const TPwGraph& graph, std::uint32_t sink, std::uint32_t sinkOutput) {
    TPlayback playback;
    for (const auto& [linkId, ends] : graph.links) {
        const auto from = graph.nodes.find(ends.first);
        const auto to = graph.nodes.find(ends.second);
        if (from == graph.nodes.end() || to == graph.nodes.end()) continue;
        if (sink != kPwNoId && ends.second == sink && ends.first != sinkOutput) {
            const TPwGraphNode& stream = from->second;
            if (stream.mediaClass != kStreamClass || !stream.running || stream.corked) continue;
            const TPlayingProgram program{stream.binary, stream.appName};
            if (std::find(playback.programs.begin(), playback.programs.end(), program) == playback.programs.end()) {
                playback.programs.push_back(program);
            }
        } else if (sinkOutput != kPwNoId && ends.first == sinkOutput && !playback.output) {
            const TPwGraphNode& output = to->second;
            TPlaybackOutput out{output.name, output.description, {}, {}};
            if (const auto card = graph.routes.find(output.device); card != graph.routes.end()) {
                for (const TPwRoute& route : card->second) {
                    if (route.output && route.device == output.profileDevice) {
                        out.route = route.description.empty() ? route.name : route.description;
                        out.routeName = route.name;
                    }
                }
            }
            playback.output = std::move(out);
        }
    }
    return playback;
}

std::optional<TPwRoute> ParseRoute(const spa_pod* param) {
    if (!param || !spa_pod_is_object_type(param, SPA_TYPE_OBJECT_ParamRoute)) return std::nullopt;
    TPwRoute route;
    route.name = StringProp(param, SPA_PARAM_ROUTE_name);
    if (route.name.empty()) return std::nullopt;
    route.description = StringProp(param, SPA_PARAM_ROUTE_description);
    std::uint32_t direction = SPA_DIRECTION_INPUT;
    if (const spa_pod_prop* prop = spa_pod_find_prop(param, nullptr, SPA_PARAM_ROUTE_direction)) {
        spa_pod_get_id(&prop->value, &direction);
    }
    route.output = direction == SPA_DIRECTION_OUTPUT;
    std::int32_t device = -1;
    if (const spa_pod_prop* prop = spa_pod_find_prop(param, nullptr, SPA_PARAM_ROUTE_device)) {
        spa_pod_get_int(&prop->value, &device);
    }
    route.device = device;
    return route;
}

void KeepRoute(std::vector<TPwRoute>& routes, TPwRoute route) {
    const auto same = std::find_if(routes.begin(), routes.end(), [&](const TPwRoute& kept) {
        return kept.output == route.output && kept.device == route.device;
    });
    if (same != routes.end()) {
        *same = std::move(route);
    } else {
        routes.push_back(std::move(route));
    }
}

}  // namespace orv
