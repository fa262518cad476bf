// orvatone_pw_xruns: counts what pw-top shows as ERR for each node of a PipeWire server, from
// its start until SIGINT or SIGTERM, and prints "NODE-NAME COUNT" lines then (pw-top itself
// only draws on a terminal). Like pw-top, it listens to the server's profiler: a node's count
// is the cycles it did not finish in (its status other than finished) plus the xruns its
// driver reported meanwhile. Before them, a line "late NAME…" for each cycle some node did not
// finish in, naming them: a node waits for those before it, so who started it shows there.
#include <pipewire/extensions/profiler.h>
#include <pipewire/impl-module.h>
#include <pipewire/pipewire.h>
#include <spa/param/profiler.h>
#include <spa/pod/iter.h>
#include <spa/pod/parser.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr std::int32_t kFinished = 3;  // PW_NODE_ACTIVATION_FINISHED

struct TNode {
    std::string name;
    std::uint32_t driver = SPA_ID_INVALID;
    std::uint64_t errors = 0;
};

struct TDriverXruns {
    bool seen = false;
    std::int32_t first = 0, last = 0;
};

struct TProbe {
    pw_main_loop* loop = nullptr;
    pw_core* core = nullptr;
    pw_registry* registry = nullptr;
    spa_hook registryListener{};
    pw_proxy* profiler = nullptr;
    spa_hook profilerListener{};
    std::map<std::uint32_t, TNode> nodes;
    std::map<std::uint32_t, TDriverXruns> drivers;
    std::vector<std::string> late;  // per cycle with a node unfinished: their names
};

// A block: id, name, prev_signal, signal, awake, finish, status, latency.
bool ParseBlock(const spa_pod* pod, std::uint32_t& id, const char*& name, std::int32_t& status) {
    spa_pod_parser parser;
    spa_pod_frame frame;
    spa_pod_parser_pod(&parser, pod);
    if (spa_pod_parser_push_struct(&parser, &frame) < 0) return false;
    std::int32_t nodeId = 0;
    std::int64_t times[4];
    if (spa_pod_parser_get_int(&parser, &nodeId) < 0 || spa_pod_parser_get_string(&parser, &name) < 0) return false;
    for (auto& t : times) {
        if (spa_pod_parser_get_long(&parser, &t) < 0) return false;
    }
    if (spa_pod_parser_get_int(&parser, &status) < 0) return false;
    id = static_cast<std::uint32_t>(nodeId);
    return true;
}

void Profile(void* data, const spa_pod* pod) {
    auto& probe = *static_cast<TProbe*>(data);
    if (!spa_pod_is_struct(pod)) return;
    // The profile is a struct of objects, one per driver and cycle.
    const auto* body = static_cast<const std::uint8_t*>(SPA_POD_BODY_CONST(pod));
    const std::uint32_t size = SPA_POD_BODY_SIZE(pod);
    for (std::uint32_t offset = 0; offset + sizeof(spa_pod) <= size;) {
        const auto* object = reinterpret_cast<const spa_pod*>(body + offset);
        offset += SPA_ROUND_UP_N(sizeof(spa_pod) + object->size, 8);
        if (!spa_pod_is_object_type(object, SPA_TYPE_OBJECT_Profiler)) continue;
        const auto* obj = reinterpret_cast<const spa_pod_object*>(object);
        std::int32_t xruns = -1;
        std::uint32_t driver = SPA_ID_INVALID;
        std::string late;
        for (const spa_pod_prop* prop = spa_pod_prop_first(&obj->body);
             spa_pod_prop_is_inside(&obj->body, obj->pod.size, prop); prop = spa_pod_prop_next(prop)) {
            std::uint32_t id = 0;
            const char* name = nullptr;
            std::int32_t status = 0;
            if (prop->key == SPA_PROFILER_info) {
                spa_pod_parser parser;
                spa_pod_frame frame;
                spa_pod_parser_pod(&parser, &prop->value);
                std::int64_t count = 0;
                float load[3];
                if (spa_pod_parser_push_struct(&parser, &frame) == 0 && spa_pod_parser_get_long(&parser, &count) == 0 &&
                    spa_pod_parser_get_float(&parser, &load[0]) == 0 &&
                    spa_pod_parser_get_float(&parser, &load[1]) == 0 &&
                    spa_pod_parser_get_float(&parser, &load[2]) == 0) {
                    spa_pod_parser_get_int(&parser, &xruns);
                }
            } else if ((prop->key == SPA_PROFILER_driverBlock || prop->key == SPA_PROFILER_followerBlock) &&
                       ParseBlock(&prop->value, id, name, status)) {
                if (prop->key == SPA_PROFILER_driverBlock) driver = id;
                TNode& node = probe.nodes[id];
                if (name) node.name = name;
                node.driver = driver;
                if (status != kFinished) {
                    ++node.errors;
                    late += " " + node.name;
                }
            }
        }
        if (!late.empty()) probe.late.push_back(late);
        if (driver != SPA_ID_INVALID && xruns >= 0) {
            TDriverXruns& d = probe.drivers[driver];
            if (!d.seen) d.first = xruns;
            d.seen = true;
            d.last = xruns;
        }
    }
}

void Global(void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t, const spa_dict*) {
    auto& probe = *static_cast<TProbe*>(data);
    if (probe.profiler || std::strcmp(type, PW_TYPE_INTERFACE_Profiler) != 0) return;
    probe.profiler = static_cast<pw_proxy*>(pw_registry_bind(probe.registry, id, type, PW_VERSION_PROFILER, 0));
    if (!probe.profiler) return;
    static const pw_profiler_events events = [] {
        pw_profiler_events e{};
        e.version = PW_VERSION_PROFILER_EVENTS;
        e.profile = &Profile;
        return e;
    }();
    pw_proxy_add_object_listener(probe.profiler, &probe.profilerListener, &events, &probe);
    std::fputs("listening\n", stderr);
}

void Quit(void* data, int) { pw_main_loop_quit(static_cast<TProbe*>(data)->loop); }

}  // namespace

int main(int argc, char** argv) {
    pw_init(&argc, &argv);
    TProbe probe;
    probe.loop = pw_main_loop_new(nullptr);
    pw_loop* loop = pw_main_loop_get_loop(probe.loop);
    pw_loop_add_signal(loop, SIGINT, Quit, &probe);
    pw_loop_add_signal(loop, SIGTERM, Quit, &probe);
    pw_context* context = pw_context_new(loop, nullptr, 0);
    // The profiler's protocol is the module's: without it the bind makes no proxy.
    if (context) pw_context_load_module(context, "libpipewire-module-profiler", nullptr, nullptr);
    probe.core = context ? pw_context_connect(context, nullptr, 0) : nullptr;
    if (!probe.core) {
        std::fputs("orvatone_pw_xruns: no PipeWire server\n", stderr);
        return 1;
    }
    probe.registry = pw_core_get_registry(probe.core, PW_VERSION_REGISTRY, 0);
    static const pw_registry_events registryEvents = [] {
        pw_registry_events e{};
        e.version = PW_VERSION_REGISTRY_EVENTS;
        e.global = &Global;
        return e;
    }();
    pw_registry_add_listener(probe.registry, &probe.registryListener, &registryEvents, &probe);
    pw_main_loop_run(probe.loop);
    for (const std::string& names : probe.late) std::printf("late%s\n", names.c_str());
    for (const auto& [id, node] : probe.nodes) {
        std::uint64_t count = node.errors;
        if (const auto d = probe.drivers.find(node.driver); d != probe.drivers.end()) {
            count += static_cast<std::uint64_t>(d->second.last - d->second.first);
        }
        std::printf("%s %llu\n", node.name.c_str(), static_cast<unsigned long long>(count));
    }
    if (probe.profiler) {
        spa_hook_remove(&probe.profilerListener);
        pw_proxy_destroy(probe.profiler);
    }
    spa_hook_remove(&probe.registryListener);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(probe.registry));
    pw_core_disconnect(probe.core);
    pw_context_destroy(context);
    pw_main_loop_destroy(probe.loop);
    pw_deinit();
    return 0;
}
