#include "platform/pipewire/PwPlayback.h"

#include "platform/pipewire/PwEqFilter.h"

#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>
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
constexpr auto kFirstBackoff = std::chrono::milliseconds(250);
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
    if (output.description.empty() || output.description == output.name) return output.name;
    return output.description + " (" + output.name + ")";
}

}  // namespace

struct TPwNode {
    TPwPlayback::TSession* session = nullptr;
    std::string name, description, mediaClass, binary, appName;
    pw_node_state state = PW_NODE_STATE_SUSPENDED;
    pw_proxy* proxy = nullptr;
    spa_hook listener{};
};

struct TPwPlayback::TSession {
    TPwPlayback* owner = nullptr;
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    spa_hook coreListener{};
    pw_registry* registry = nullptr;
    spa_hook registryListener{};
    pw_metadata* metadata = nullptr;  // the session manager's "default"
    spa_hook metadataListener{};
    std::uint32_t metadataId = SPA_ID_INVALID;
    std::map<std::uint32_t, std::unique_ptr<TPwNode>> nodes;
    // Link id (creation order) -> output node, input node.
    std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> links;
    std::string configured;  // the user's default output as last read
    // What was last pointed at the user's choice: our output's node and the name.
    std::uint32_t targetNode = SPA_ID_INVALID;
    std::string target;
    bool tookDefault = false;  // the equalizer was made the default again at least once
    int syncSeq = -1;
    int doneSeq = -1;
    bool ready = false;  // the first full read is in

    void DropNode(std::uint32_t id) {
        const auto it = nodes.find(id);
        if (it == nodes.end()) return;
        if (it->second->proxy) {
            spa_hook_remove(&it->second->listener);
            pw_proxy_destroy(it->second->proxy);
        }
        nodes.erase(it);
    }

    void DropMetadata() {
        if (!metadata) return;
        spa_hook_remove(&metadataListener);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(metadata));
        metadata = nullptr;
        metadataId = SPA_ID_INVALID;
    }

    std::uint32_t NodeNamed(const std::string& name) const {
        for (const auto& [id, node] : nodes) {
            if (node->name == name) return id;
        }
        return SPA_ID_INVALID;
    }

    void Update();

    ~TSession() {
        if (!loop) return;
        pw_thread_loop_lock(loop);
        while (!nodes.empty()) DropNode(nodes.begin()->first);
        DropMetadata();
        if (registry) {
            spa_hook_remove(&registryListener);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
        }
        if (core) {
            spa_hook_remove(&coreListener);
            pw_core_disconnect(core);
        }
        pw_thread_loop_unlock(loop);
        pw_thread_loop_stop(loop);
        if (context) pw_context_destroy(context);
        pw_thread_loop_destroy(loop);
    }
};

// The server's events, on the session's loop thread (its lock held).
struct TPwPlaybackEvents {
    using TSession = TPwPlayback::TSession;

    static void Broken(TSession& s) {
        {
            std::lock_guard lock(s.owner->fMutex);
            s.owner->fBroken = true;
        }
        s.owner->fWake.notify_all();
    }

    static void CoreDone(void* data, std::uint32_t id, int seq) {
        auto& s = *static_cast<TSession*>(data);
        if (id != PW_ID_CORE) return;
        {
            std::lock_guard lock(s.owner->fMutex);
            s.doneSeq = seq;
        }
        s.owner->fWake.notify_all();
    }

    static void CoreError(void* data, std::uint32_t id, int, int res, const char* message) {
        auto& s = *static_cast<TSession*>(data);
        if (id == PW_ID_CORE && res == -EPIPE) {
            Broken(s);
            return;
        }
        // A node that went while being bound is no news worth a line.
        if (id != PW_ID_CORE) return;
        if (s.owner->fOptions.message) {
            s.owner->fOptions.message(std::string("PipeWire: ") + (message ? message : "error"));
        }
    }

    static void NodeInfo(void* data, const pw_node_info* info) {
        auto& node = *static_cast<TPwNode*>(data);
        if (info->change_mask & PW_NODE_CHANGE_MASK_PROPS) {
            node.description = Prop(info->props, PW_KEY_NODE_DESCRIPTION);
            node.binary = Prop(info->props, PW_KEY_APP_PROCESS_BINARY);
            node.appName = Prop(info->props, PW_KEY_APP_NAME);
        }
        if (info->change_mask & PW_NODE_CHANGE_MASK_STATE) node.state = info->state;
        node.session->Update();
    }

    static int Property(void* data, std::uint32_t subject, const char* key, const char*, const char* value) {
        auto& s = *static_cast<TSession*>(data);
        if (subject == PW_ID_CORE && (!key || std::strcmp(key, kConfiguredSinkKey) == 0)) {
            s.configured = key ? DefaultNodeName(value) : std::string();
            s.Update();
        }
        return 0;
    }

    static void Global(void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
                       const spa_dict* props) {
        auto& s = *static_cast<TSession*>(data);
        if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
            auto node = std::make_unique<TPwNode>();
            node->session = &s;
            node->name = Prop(props, PW_KEY_NODE_NAME);
            node->description = Prop(props, PW_KEY_NODE_DESCRIPTION);
            node->mediaClass = Prop(props, PW_KEY_MEDIA_CLASS);
            // Streams for who plays and how; sinks for their descriptions.
            if (node->mediaClass == kStreamClass || node->mediaClass == "Audio/Sink") {
                node->proxy = static_cast<pw_proxy*>(pw_registry_bind(s.registry, id, type, PW_VERSION_NODE, 0));
                if (node->proxy) {
                    static const pw_node_events events = [] {
                        pw_node_events e{};
                        e.version = PW_VERSION_NODE_EVENTS;
                        e.info = &TPwPlaybackEvents::NodeInfo;
                        return e;
                    }();
                    pw_node_add_listener(reinterpret_cast<pw_node*>(node->proxy), &node->listener, &events,
                                         node.get());
                }
            }
            s.DropNode(id);
            s.nodes.emplace(id, std::move(node));
            s.Update();
        } else if (std::strcmp(type, PW_TYPE_INTERFACE_Link) == 0) {
            const std::string out = Prop(props, PW_KEY_LINK_OUTPUT_NODE);
            const std::string in = Prop(props, PW_KEY_LINK_INPUT_NODE);
            if (out.empty() || in.empty()) return;
            s.links[id] = {static_cast<std::uint32_t>(std::strtoul(out.c_str(), nullptr, 10)),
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
        s.DropNode(id);
        s.links.erase(id);
        if (id == s.targetNode) s.targetNode = SPA_ID_INVALID;
        s.Update();
    }
};

// Loop thread: keeps the default and the output as the user meant them, then tells what plays.
void TPwPlayback::TSession::Update() {
    const TPwPlaybackOptions& options = owner->fOptions;
    const std::uint32_t eq = NodeNamed(kPwSinkName);
    const std::uint32_t eqOutput = NodeNamed(OutputNodeName());
    std::string userOutput;
    bool stopping = false;
    {
        std::lock_guard lock(owner->fMutex);
        stopping = owner->fStopping;  // the user's choice is being given back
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
    TPlayback playback;
    for (const auto& [linkId, ends] : links) {
        const auto from = nodes.find(ends.first);
        const auto to = nodes.find(ends.second);
        if (from == nodes.end() || to == nodes.end()) continue;
        if (ends.second == eq && ends.first != eqOutput && from->second->mediaClass == kStreamClass &&
            from->second->state == PW_NODE_STATE_RUNNING) {
            const TPlayingProgram program{from->second->binary, from->second->appName};
            if (std::find(playback.programs.begin(), playback.programs.end(), program) == playback.programs.end()) {
                playback.programs.push_back(program);
            }
        } else if (ends.first == eqOutput && eqOutput != SPA_ID_INVALID && !playback.output) {
            playback.output = TPlaybackOutput{to->second->name, to->second->description, {}};
        }
    }
    owner->Publish(playback);
}

TPwPlayback::TPwPlayback(TPwPlaybackOptions options) : fOptions(std::move(options)) {}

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

std::string TPwPlayback::Start() {
    Stop();
    {
        std::lock_guard lock(fMutex);
        fStopping = false;
        fBroken = false;
    }
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
    std::string error;
    auto session = Connect(error);
    if (!session) return error;
    {
        std::lock_guard lock(fSessionMutex);
        fSession = std::move(session);
    }
    fSupervisor = std::thread([this] { Supervise(); });
    return {};
}

std::unique_ptr<TPwPlayback::TSession> TPwPlayback::Connect(std::string& error) {
    {
        std::lock_guard lock(fMutex);
        fBroken = false;
    }
    auto s = std::make_unique<TSession>();
    s->owner = this;
    s->loop = pw_thread_loop_new("orvatone-pw-watch", nullptr);
    if (!s->loop) {
        error = "PipeWire: could not create a thread loop";
        return nullptr;
    }
    s->context = pw_context_new(pw_thread_loop_get_loop(s->loop), nullptr, 0);
    if (!s->context || pw_thread_loop_start(s->loop) < 0) {
        error = "PipeWire: could not start a context";
        return nullptr;
    }
    pw_thread_loop_lock(s->loop);
    s->core = pw_context_connect(s->context, nullptr, 0);
    if (!s->core) {
        pw_thread_loop_unlock(s->loop);
        error = std::string("no PipeWire server to connect to (") + std::strerror(errno) + ")";
        return nullptr;
    }
    static const pw_core_events coreEvents = [] {
        pw_core_events e{};
        e.version = PW_VERSION_CORE_EVENTS;
        e.done = &TPwPlaybackEvents::CoreDone;
        e.error = &TPwPlaybackEvents::CoreError;
        return e;
    }();
    pw_core_add_listener(s->core, &s->coreListener, &coreEvents, s.get());
    s->registry = pw_core_get_registry(s->core, PW_VERSION_REGISTRY, 0);
    static const pw_registry_events registryEvents = [] {
        pw_registry_events e{};
        e.version = PW_VERSION_REGISTRY_EVENTS;
        e.global = &TPwPlaybackEvents::Global;
        e.global_remove = &TPwPlaybackEvents::GlobalRemove;
        return e;
    }();
    pw_registry_add_listener(s->registry, &s->registryListener, &registryEvents, s.get());
    // Two round trips: the globals, then what binding them brought (node infos, metadata).
    for (int round = 0; round < 2; ++round) {
        s->syncSeq = pw_core_sync(s->core, PW_ID_CORE, s->syncSeq);
        const int seq = s->syncSeq;
        pw_thread_loop_unlock(s->loop);
        {
            std::unique_lock lock(fMutex);
            const bool done = fWake.wait_for(lock, kRoundtripTimeout,
                                             [&] { return s->doneSeq == seq || fBroken || fStopping; });
            if (!done || fBroken || fStopping) {
                error = "PipeWire did not answer while its graph was being read";
                return nullptr;
            }
        }
        pw_thread_loop_lock(s->loop);
    }
    s->ready = true;
    s->Update();
    pw_thread_loop_unlock(s->loop);
    return s;
}

void TPwPlayback::Supervise() {
    for (;;) {
        {
            std::unique_lock lock(fMutex);
            fWake.wait(lock, [this] { return fBroken || fStopping; });
            if (fStopping) return;
        }
        {
            std::lock_guard lock(fSessionMutex);
            fSession.reset();
        }
        Publish({});
        auto backoff = kFirstBackoff;
        for (;;) {
            {
                std::unique_lock lock(fMutex);
                if (fWake.wait_for(lock, backoff, [this] { return fStopping; })) return;
            }
            std::string error;
            auto session = Connect(error);
            if (session) {
                std::lock_guard lock(fSessionMutex);
                fSession = std::move(session);
                break;
            }
            backoff = std::min<std::chrono::milliseconds>(backoff * 2, kLastBackoff);
        }
    }
}

void TPwPlayback::Stop() {
    {
        std::lock_guard lock(fMutex);
        fStopping = true;
    }
    fWake.notify_all();
    if (fSupervisor.joinable()) fSupervisor.join();
    std::lock_guard sessionLock(fSessionMutex);
    if (!fSession) return;
    TSession& s = *fSession;
    std::string userOutput;
    {
        std::lock_guard lock(fMutex);
        userOutput = fUserOutput;
    }
    pw_thread_loop_lock(s.loop);
    if (s.tookDefault && s.metadata && !userOutput.empty()) {
        // The user's choice outlives the equalizer; wait for the server to have it.
        pw_metadata_set_property(s.metadata, PW_ID_CORE, kConfiguredSinkKey, "Spa:String:JSON",
                                 DefaultNodeValue(userOutput).c_str());
        s.syncSeq = pw_core_sync(s.core, PW_ID_CORE, s.syncSeq);
        const int seq = s.syncSeq;
        pw_thread_loop_unlock(s.loop);
        {
            std::unique_lock lock(fMutex);
            fWake.wait_for(lock, kRoundtripTimeout, [&] { return s.doneSeq == seq || fBroken; });
        }
    } else {
        pw_thread_loop_unlock(s.loop);
    }
    fSession.reset();
}

}  // namespace orv
