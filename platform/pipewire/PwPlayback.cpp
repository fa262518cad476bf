#include "platform/pipewire/PwPlayback.h"

#include "platform/pipewire/PwEqFilter.h"
#include "platform/pipewire/PwGraph.h"

#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>
#include <spa/param/param.h>
#include <spa/utils/json.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>

namespace orv {

namespace {

// What `wpctl set-default` and the desktop's sound settings write: the user's choice.
constexpr const char* kConfiguredSinkKey = "default.configured.audio.sink";
constexpr const char* kStreamClass = "Stream/Output/Audio";
constexpr auto kLastBackoff = std::chrono::seconds(4);
constexpr auto kRoundtripTimeout = std::chrono::seconds(2);

std::string OutputNodeName() { return std::string(kPwSinkName) + ".output"; }

std::string Prop(const spa_dict* props, const char* key) {
    const char* value = props ? spa_dict_lookup(props, key) : nullptr;
    return value ? value : "";
}

// The node's name in a default-node value, { "name": "speakers" }; empty when none.
std::string DefaultNodeName(const char* value) {
    if (!value) return {};
    spa_json it[2];
    spa_json_init(&it[0], value, std::strlen(value));
    if (spa_json_enter_object(&it[0], &it[1]) <= 0) return {};
    char key[64];
    while (spa_json_get_string(&it[1], key, sizeof key) > 0) {
        if (std::strcmp(key, "name") == 0) {
            char name[512];
            return spa_json_get_string(&it[1], name, sizeof name) > 0 ? std::string(name) : std::string();
        }
        const char* skipped = nullptr;
        if (spa_json_next(&it[1], &skipped) <= 0) break;
    }
    return {};
}

std::string DefaultNodeValue(const std::string& name) {
    std::string out = "{\"name\":\"";
    for (char c : name) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"}";
}

std::string Describe(const TPlaybackOutput& output) {
    std::string text = output.description.empty() || output.description == output.name
                           ? output.name
                           : output.description + " (" + output.name + ")";
    if (!output.route.empty()) {
        text += ", port " + output.route;
        if (!output.routeName.empty() && output.routeName != output.route) text += " (" + output.routeName + ")";
    }
    return text;
}

// A property as a number; `fallback` when absent or not one.
long NumberProp(const spa_dict* props, const char* key, long fallback) {
    const std::string text = Prop(props, key);
    if (text.empty()) return fallback;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    return end && *end == '\0' ? value : fallback;
}

}  // namespace

// A node (a stream or a sink) or a card whose events the watch listens to.
struct TPwBound {
    TPwPlayback::TSession* session = nullptr;
    std::uint32_t id = SPA_ID_INVALID;
    pw_proxy* proxy = nullptr;
    spa_hook listener{};
};

struct TPwPlayback::TSession final : TPwSession {
    TPwPlayback* owner = nullptr;
    spa_hook registryListener{};
    bool listening = false;  // registryListener is on the registry
    pw_metadata* metadata = nullptr;  // the session manager's "default"
    spa_hook metadataListener{};
    std::uint32_t metadataId = SPA_ID_INVALID;
    TPwGraph graph;
    std::map<std::uint32_t, std::unique_ptr<TPwBound>> bound;
    std::string configured;  // the user's default output as last read
    // What was last pointed at the user's choice: our output's node and the name.
    std::uint32_t targetNode = SPA_ID_INVALID;
    std::string target;
    bool tookDefault = false;  // the equalizer was made the default again at least once
    bool ready = false;  // the first full read is in

    ~TSession() override { Close(); }

    void Unbind(std::uint32_t id) {
        const auto it = bound.find(id);
        if (it == bound.end()) return;
        spa_hook_remove(&it->second->listener);
        pw_proxy_destroy(it->second->proxy);
        bound.erase(it);
    }

    void DropMetadata() {
        if (!metadata) return;
        spa_hook_remove(&metadataListener);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(metadata));
        metadata = nullptr;
        metadataId = SPA_ID_INVALID;
    }

    void Detach() override {
        while (!bound.empty()) Unbind(bound.begin()->first);
        DropMetadata();
        if (listening) spa_hook_remove(&registryListener);
        listening = false;
    }

    void Error(std::uint32_t id, int, const char* message) override {
        // A node that went while being bound is no news worth a line.
        if (id != PW_ID_CORE || !owner->fOptions.message) return;
        owner->fOptions.message(std::string("PipeWire: ") + (message ? message : "error"));
    }

    void Update();
};

// The server's events, on the session's loop thread (its lock held).
struct TPwPlaybackEvents {
    using TSession = TPwPlayback::TSession;

    static void NodeInfo(void* data, const pw_node_info* info) {
        auto& bound = *static_cast<TPwBound*>(data);
        TPwGraphNode& node = bound.session->graph.nodes[bound.id];
        if (info->change_mask & PW_NODE_CHANGE_MASK_PROPS) {
            node.description = Prop(info->props, PW_KEY_NODE_DESCRIPTION);
            node.binary = Prop(info->props, PW_KEY_APP_PROCESS_BINARY);
            node.appName = Prop(info->props, PW_KEY_APP_NAME);
            node.corked = Prop(info->props, "pulse.corked") == "true";
            node.device = static_cast<std::uint32_t>(NumberProp(info->props, PW_KEY_DEVICE_ID, SPA_ID_INVALID));
            node.profileDevice = static_cast<int>(NumberProp(info->props, "card.profile.device", -1));
        }
        if (info->change_mask & PW_NODE_CHANGE_MASK_STATE) node.running = info->state == PW_NODE_STATE_RUNNING;
        bound.session->Update();
    }

    // A card's port in use: every Route param it reports (again on each change).
    static void DeviceParam(void* data, int, std::uint32_t id, std::uint32_t, std::uint32_t, const spa_pod* param) {
        auto& bound = *static_cast<TPwBound*>(data);
        if (id != SPA_PARAM_Route) return;
        auto route = ParseRoute(param);
        if (!route) return;
        KeepRoute(bound.session->graph.routes[bound.id], std::move(*route));
        bound.session->Update();
    }

    static int Property(void* data, std::uint32_t subject, const char* key, const char*, const char* value) {
        auto& s = *static_cast<TSession*>(data);
        if (subject == PW_ID_CORE && (!key || std::strcmp(key, kConfiguredSinkKey) == 0)) {
            s.configured = key ? DefaultNodeName(value) : std::string();
            s.Update();
        }
        return 0;
    }

    static void Bind(TSession& s, std::uint32_t id, const char* type, std::uint32_t version) {
        auto bound = std::make_unique<TPwBound>();
        bound->session = &s;
        bound->id = id;
        bound->proxy = static_cast<pw_proxy*>(pw_registry_bind(s.registry, id, type, version, 0));
        if (!bound->proxy) return;
        if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
            static const pw_node_events events = [] {
                pw_node_events e{};
                e.version = PW_VERSION_NODE_EVENTS;
                e.info = &TPwPlaybackEvents::NodeInfo;
                return e;
            }();
            pw_node_add_listener(reinterpret_cast<pw_node*>(bound->proxy), &bound->listener, &events, bound.get());
        } else {
            static const pw_device_events events = [] {
                pw_device_events e{};
                e.version = PW_VERSION_DEVICE_EVENTS;
                e.param = &TPwPlaybackEvents::DeviceParam;
                return e;
            }();
            auto* device = reinterpret_cast<pw_device*>(bound->proxy);
            pw_device_add_listener(device, &bound->listener, &events, bound.get());
            std::uint32_t ids[] = {SPA_PARAM_Route};
            pw_device_subscribe_params(device, ids, 1);
            pw_device_enum_params(device, 0, SPA_PARAM_Route, 0, UINT32_MAX, nullptr);
        }
        s.Unbind(id);
        s.bound.emplace(id, std::move(bound));
    }

    static void Global(void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
                       const spa_dict* props) {
        auto& s = *static_cast<TSession*>(data);
        if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
            TPwGraphNode node;
            node.name = Prop(props, PW_KEY_NODE_NAME);
            node.description = Prop(props, PW_KEY_NODE_DESCRIPTION);
            node.mediaClass = Prop(props, PW_KEY_MEDIA_CLASS);
            // Streams for who plays and how; sinks for their descriptions and cards.
            const bool listen = node.mediaClass == kStreamClass || node.mediaClass == "Audio/Sink";
            s.graph.nodes[id] = std::move(node);
            if (listen) Bind(s, id, type, PW_VERSION_NODE);
            s.Update();
        } else if (std::strcmp(type, PW_TYPE_INTERFACE_Device) == 0 && Prop(props, PW_KEY_MEDIA_CLASS) == "Audio/Device") {
            // Cards, for the port in use behind a sink.
            Bind(s, id, type, PW_VERSION_DEVICE);
        } else if (std::strcmp(type, PW_TYPE_INTERFACE_Link) == 0) {
            const std::string out = Prop(props, PW_KEY_LINK_OUTPUT_NODE);
            const std::string in = Prop(props, PW_KEY_LINK_INPUT_NODE);
            if (out.empty() || in.empty()) return;
            s.graph.links[id] = {static_cast<std::uint32_t>(std::strtoul(out.c_str(), nullptr, 10)),
                                 static_cast<std::uint32_t>(std::strtoul(in.c_str(), nullptr, 10))};
            s.Update();
        } else if (std::strcmp(type, PW_TYPE_INTERFACE_Metadata) == 0 && !s.metadata &&
                   Prop(props, PW_KEY_METADATA_NAME) == "default") {
            s.metadata = static_cast<pw_metadata*>(pw_registry_bind(s.registry, id, type, PW_VERSION_METADATA, 0));
            if (!s.metadata) return;
            s.metadataId = id;
            static const pw_metadata_events events = [] {
                pw_metadata_events e{};
                e.version = PW_VERSION_METADATA_EVENTS;
                e.property = &TPwPlaybackEvents::Property;
                return e;
            }();
            pw_metadata_add_listener(s.metadata, &s.metadataListener, &events, &s);
        }
    }

    static void GlobalRemove(void* data, std::uint32_t id) {
        auto& s = *static_cast<TSession*>(data);
        if (id == s.metadataId) {
            s.DropMetadata();
            s.configured.clear();
        }
        s.Unbind(id);
        s.graph.nodes.erase(id);
        s.graph.links.erase(id);
        s.graph.routes.erase(id);
        if (id == s.targetNode) s.targetNode = SPA_ID_INVALID;
        s.Update();
    }
};

// Loop thread: keeps the default and the output as the user meant them, then tells what plays.
void TPwPlayback::TSession::Update() {
    const TPwPlaybackOptions& options = owner->fOptions;
    const std::uint32_t eq = graph.NodeNamed(kPwSinkName);
    const std::uint32_t eqOutput = graph.NodeNamed(OutputNodeName());
    std::string userOutput;
    bool stopping = false;
    {
        std::lock_guard lock(owner->fMutex);
        stopping = owner->fConnection.Stopping();  // the user's choice is being given back
    }
    if (options.holdDefault && !stopping && metadata && eq != SPA_ID_INVALID && !configured.empty() &&
        configured != kPwSinkName) {
        // Another output was picked: that is where the sound is to go, through the equalizer.
        const std::string chosen = configured;
        {
            std::lock_guard lock(owner->fMutex);
            owner->fUserOutput = chosen;
        }
        configured = kPwSinkName;
        tookDefault = true;
        pw_metadata_set_property(metadata, PW_ID_CORE, kConfiguredSinkKey, "Spa:String:JSON",
                                 DefaultNodeValue(kPwSinkName).c_str());
        if (options.message) {
            if (options.output.empty()) {
                options.message("The default output was set to " + chosen + ": the equalizer plays to it and "
                                "stays the default, so the sound keeps passing through it");
            } else {
                options.message("The default output was set to " + chosen + ": the equalizer stays the default "
                                "and keeps playing to " + options.output + " (Output=" + options.output + ")");
            }
        }
    }
    {
        std::lock_guard lock(owner->fMutex);
        userOutput = owner->fUserOutput;
    }
    if (options.output.empty() && metadata && eqOutput != SPA_ID_INVALID && !userOutput.empty() &&
        (targetNode != eqOutput || target != userOutput)) {
        // The session manager moves the equalizer's output there (never onto its own sink:
        // that name is never taken as a choice).
        pw_metadata_set_property(metadata, eqOutput, "target.object", "Spa:String", userOutput.c_str());
        targetNode = eqOutput;
        target = userOutput;
    }
    if (!ready) return;
    owner->Publish(PlaybackOf(graph, eq, eqOutput));
}

TPwPlayback::TPwPlayback(TPwPlaybackOptions options)
    : fOptions(std::move(options)),
      fConnection(fMutex, fWake,
                  {.threadName = "orvatone-pw-watch",
                   .lastBackoff = kLastBackoff,
                   .connect = [this](std::string& error) -> std::unique_ptr<TPwSession> { return Connect(error); },
                   .lost = [this] { Publish({}); },
                   .back = nullptr,
                   .failed = nullptr}) {}

TPwPlayback::~TPwPlayback() { Stop(); }

TPlayback TPwPlayback::Playback() {
    std::lock_guard lock(fMutex);
    return fPlayback;
}

void TPwPlayback::Publish(const TPlayback& playback) {
    std::optional<TPlaybackOutput> announce;
    {
        std::lock_guard lock(fMutex);
        if (playback == fPlayback) return;
        // Between the old link's end and the new one's start there is no output: no news.
        if (playback.output && playback.output != fPlayback.output) announce = playback.output;
        fPlayback = playback;
    }
    if (announce && fOptions.message) fOptions.message("The equalizer plays to " + Describe(*announce));
    if (fOptions.changed) fOptions.changed();
}

std::string TPwPlayback::Start() { return fConnection.Start(); }

std::unique_ptr<TPwPlayback::TSession> TPwPlayback::Connect(std::string& error) {
    auto s = std::make_unique<TSession>();
    s->owner = this;
    if (!fConnection.Open(*s, error)) return nullptr;
    static const pw_registry_events registryEvents = [] {
        pw_registry_events e{};
        e.version = PW_VERSION_REGISTRY_EVENTS;
        e.global = &TPwPlaybackEvents::Global;
        e.global_remove = &TPwPlaybackEvents::GlobalRemove;
        return e;
    }();
    pw_registry_add_listener(s->registry, &s->registryListener, &registryEvents, s.get());
    s->listening = true;
    pw_thread_loop_unlock(s->loop);
    // Two round trips: the globals, then what binding them brought (node infos, routes, metadata).
    for (int round = 0; round < 2; ++round) {
        if (!fConnection.RoundTrip(*s, kRoundtripTimeout)) {
            error = "PipeWire did not answer while its graph was being read";
            return nullptr;
        }
    }
    pw_thread_loop_lock(s->loop);
    s->ready = true;
    s->Update();
    pw_thread_loop_unlock(s->loop);
    return s;
}

void TPwPlayback::GiveBack(TSession& s) {
    std::string userOutput;
    {
        std::lock_guard lock(fMutex);
        userOutput = fUserOutput;
    }
    pw_thread_loop_lock(s.loop);
    const bool giveBack = s.tookDefault && s.metadata && !userOutput.empty();
    if (giveBack) {
        pw_metadata_set_property(s.metadata, PW_ID_CORE, kConfiguredSinkKey, "Spa:String:JSON",
                                 DefaultNodeValue(userOutput).c_str());
    }
    pw_thread_loop_unlock(s.loop);
    // The user's choice outlives the equalizer; wait for the server to have it.
    if (giveBack) fConnection.RoundTrip(s, kRoundtripTimeout, true);
}

void TPwPlayback::Stop() {
    fConnection.Stop([this](TPwSession& session) { GiveBack(static_cast<TSession&>(session)); });
}

}  // namespace orv
