#include "platform/pipewire/PwEqFilter.h"

#include <pipewire/impl-module.h>
#include <spa/param/props.h>
#include <spa/pod/builder.h>
#include <spa/pod/iter.h>
#include <spa/pod/parser.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <sstream>
#include <utility>
#include <vector>

namespace orv {

namespace {

constexpr auto kPendingLife = std::chrono::seconds(2);  // a set's report comes within ms
constexpr auto kLastBackoff = std::chrono::seconds(8);

std::string ControlName(std::size_t band) { return "eq_" + std::to_string(kFilterBandHz[band]) + ":Gain"; }
constexpr const char* kPreampControl = "preamp:Gain";

// The correction's slots, in the order the sound passes them: low shelves, peaking filters,
// high shelves. A slot at 0 dB is no filter at all.
struct TSlotKind {
    const char* prefix;
    const char* label;
    IEqFilter::TStage::TKind kind;
    std::size_t count;
};
constexpr TSlotKind kSlotKinds[] = {
    {"cls", "bq_lowshelf", IEqFilter::TStage::TKind::LowShelf, kPwLowShelfSlots},
    {"cpk", "bq_peaking", IEqFilter::TStage::TKind::Peaking, kPwPeakingSlots},
    {"chs", "bq_highshelf", IEqFilter::TStage::TKind::HighShelf, kPwHighShelfSlots},
};

std::string SlotName(const TSlotKind& kind, std::size_t index) { return kind.prefix + std::to_string(index + 1); }

// A slot's controls for a stage, or 0 dB where there is none.
void AddSlot(spa_pod_builder& builder, const std::string& slot, const IEqFilter::TStage* stage) {
    const auto control = [&](const char* name, float value) {
        const std::string key = slot + ":" + name;
        spa_pod_builder_string(&builder, key.c_str());
        spa_pod_builder_float(&builder, value);
    };
    control("Freq", static_cast<float>(stage ? stage->hz : 1000.0));
    control("Q", static_cast<float>(stage ? stage->q : 0.7071));
    control("Gain", static_cast<float>(stage ? stage->gainDb : 0.0));
}

// The band of "eq_<hz>:Gain", or kFilterBands.
std::size_t BandOfControl(const char* name) {
    for (std::size_t band = 0; band < kFilterBands; ++band) {
        if (ControlName(band) == name) return band;
    }
    return kFilterBands;
}

// A string as SPA JSON quotes it.
std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

bool SameGain(float a, float b) { return std::fabs(a - b) < 1e-4f; }

std::string ErrnoText(int error) { return std::strerror(error); }

}  // namespace

struct TPwEqFilter::TSession final : TPwSession {
    TPwEqFilter* owner = nullptr;
    pw_impl_module* module = nullptr;
    spa_hook moduleListener{};
    spa_hook registryListener{};
    bool listening = false;  // registryListener is on the registry
    pw_node* node = nullptr;  // our sink's proxy
    spa_hook nodeListener{};
    std::uint32_t nodeId = SPA_ID_INVALID;
    // Under the owner's fStateMutex: the node reported its controls; reports are compared
    // with the gains from `ready` on (before it they are the fresh filter's zeros).
    bool haveParams = false;
    bool ready = false;
    std::uint64_t sentVersion = 0;  // fGainsVersion when SetAll read the gains

    ~TSession() override { Close(); }

    void Detach() override {
        if (node) {
            spa_hook_remove(&nodeListener);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(node));
            node = nullptr;
        }
        if (listening) spa_hook_remove(&registryListener);
        listening = false;
        if (module) {
            spa_hook_remove(&moduleListener);
            pw_impl_module_destroy(module);
            module = nullptr;
        }
    }

    void Error(std::uint32_t, int res, const char* message) override {
        owner->Message(std::string("PipeWire: ") + (message ? message : "error") + " (" + ErrnoText(-res) + ")");
    }
};

// The server's events, on the session's loop thread (its lock held).
struct TPwEvents {
    static void ModuleDestroyed(void* data) {
        auto& s = *static_cast<TPwEqFilter::TSession*>(data);
        spa_hook_remove(&s.moduleListener);
        s.module = nullptr;
        s.owner->fConnection.Break();
    }

    static void Global(void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
                       const spa_dict* props) {
        auto& s = *static_cast<TPwEqFilter::TSession*>(data);
        if (s.node || std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0 || !props) return;
        const char* name = spa_dict_lookup(props, PW_KEY_NODE_NAME);
        if (!name || std::strcmp(name, kPwSinkName) != 0) return;
        s.node = static_cast<pw_node*>(pw_registry_bind(s.registry, id, type, PW_VERSION_NODE, 0));
        if (!s.node) return;
        s.nodeId = id;
        static const pw_node_events events = [] {
            pw_node_events e{};
            e.version = PW_VERSION_NODE_EVENTS;
            e.param = &TPwEvents::Param;
            return e;
        }();
        pw_node_add_listener(s.node, &s.nodeListener, &events, &s);
        std::uint32_t ids[] = {SPA_PARAM_Props};
        pw_node_subscribe_params(s.node, ids, 1);
        pw_node_enum_params(s.node, 0, SPA_PARAM_Props, 0, UINT32_MAX, nullptr);
    }

    static void GlobalRemove(void* data, std::uint32_t id) {
        auto& s = *static_cast<TPwEqFilter::TSession*>(data);
        if (s.node && id == s.nodeId) s.owner->fConnection.Break();
    }

    // Every report carries all controls; the gains among them are read with a parser
    // (SPA_POD_STRUCT_FOREACH is C only).
    static void Param(void* data, int, std::uint32_t id, std::uint32_t, std::uint32_t, const spa_pod* param) {
        auto& s = *static_cast<TPwEqFilter::TSession*>(data);
        if (id != SPA_PARAM_Props || !param) return;
        const spa_pod_prop* prop = spa_pod_find_prop(param, nullptr, SPA_PROP_params);
        if (!prop) return;
        spa_pod_parser parser;
        spa_pod_frame frame;
        spa_pod_parser_pod(&parser, &prop->value);
        if (spa_pod_parser_push_struct(&parser, &frame) < 0) return;
        TPwEqFilter::TGains reported{};
        std::uint32_t seen = 0;
        for (;;) {
            const char* name = nullptr;
            spa_pod* value = nullptr;
            if (spa_pod_parser_get_string(&parser, &name) < 0 || spa_pod_parser_get_pod(&parser, &value) < 0) break;
            const std::size_t band = BandOfControl(name);
            if (band == kFilterBands) continue;
            float f = 0;
            double d = 0;
            if (spa_pod_get_float(value, &f) == 0) {
                reported[band] = f;
            } else if (spa_pod_get_double(value, &d) == 0) {
                reported[band] = static_cast<float>(d);
            } else {
                continue;
            }
            seen |= 1u << band;
        }
        if (seen == 0) return;
        s.owner->Reported(s, reported, seen);
    }
};

TPwEqFilter::TPwEqFilter(TPwEqFilterOptions options)
    : fOptions(std::move(options)),
      fConnection(fStateMutex, fWake,
                  {.threadName = "orvatone-pw",
                   .lastBackoff = kLastBackoff,
                   .connect = [this](std::string& error) -> std::unique_ptr<TPwSession> { return Connect(error); },
                   .lost = [this] { Message("PipeWire went away: the equalizer reconnects when it returns"); },
                   .back = [this](TPwSession& session) { Restored(static_cast<TSession&>(session)); },
                   .failed = [this](const std::string& error) { Message("PipeWire: " + error + "; trying again"); }}) {}

TPwEqFilter::~TPwEqFilter() { Stop(); }

std::string TPwEqFilter::ModuleArguments(const TPwEqFilterOptions& options) {
    std::ostringstream args;
    args << "{ node.description = " << Quoted(kPwSinkDescription) << " media.name = " << Quoted(kPwSinkDescription)
         << " audio.channels = 2 audio.position = [ FL FR ]"
         << " filter.graph = { nodes = ["
         // In front of the bands, a gain stage: a high shelf at 0 Hz is its gain alone, exact at
         // every frequency. (The builtin mixer, the other choice, copies a lone input without
         // its gain in PipeWire 0.3.65.)
         << " { type = builtin name = preamp label = bq_highshelf control = { \"Freq\" = 0.0 \"Q\" = 1.0 \"Gain\" = 0.0 } }";
    // Then the correction's slots, then the bands: one chain.
    std::vector<std::string> chain{"preamp"};
    for (const TSlotKind& kind : kSlotKinds) {
        for (std::size_t i = 0; i < kind.count; ++i) {
            chain.push_back(SlotName(kind, i));
            args << " { type = builtin name = " << chain.back() << " label = " << kind.label
                 << " control = { \"Freq\" = 1000.0 \"Q\" = 0.7071 \"Gain\" = 0.0 } }";
        }
    }
    for (std::size_t band = 0; band < kFilterBands; ++band) {
        args << " { type = builtin name = eq_" << kFilterBandHz[band] << " label = bq_peaking control = { \"Freq\" = "
             << kFilterBandHz[band] << ".0 \"Q\" = 1.41 \"Gain\" = 0.0 } }";
    }
    args << " ] links = [";
    for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
        args << " { output = \"" << chain[i] << ":Out\" input = \"" << chain[i + 1] << ":In\" }";
    }
    args << " { output = \"" << chain.back() << ":Out\" input = \"eq_" << kFilterBandHz[0] << ":In\" }";
    for (std::size_t band = 0; band + 1 < kFilterBands; ++band) {
        args << " { output = \"eq_" << kFilterBandHz[band] << ":Out\" input = \"eq_" << kFilterBandHz[band + 1]
             << ":In\" }";
    }
    args << " ] inputs = [ \"preamp:In\" ] outputs = [ \"eq_" << kFilterBandHz[kFilterBands - 1] << ":Out\" ] }";
    args << " capture.props = { node.name = " << Quoted(kPwSinkName)
         << " node.description = " << Quoted(kPwSinkDescription) << " media.class = Audio/Sink";
    // WirePlumber makes the sink of the highest session priority the default output (unless
    // the user chose one in the desktop's settings).
    if (options.makeDefault) args << " priority.session = 2000";
    args << " }";
    args << " playback.props = { node.name = " << Quoted(std::string(kPwSinkName) + ".output")
         << " node.description = " << Quoted(std::string(kPwSinkDescription) + " output")
         << " node.passive = true";
    if (!options.output.empty()) args << " target.object = " << Quoted(options.output);
    args << " } }";
    return args.str();
}

std::string TPwEqFilter::Start(const TGains& gains, TEvents events) {
    Stop();
    {
        std::lock_guard lock(fStateMutex);
        fGains = gains;
        fPreampDb = 0;
        for (auto& pending : fPending) pending.clear();
    }
    fEvents = std::move(events);
    return fConnection.Start();
}

std::unique_ptr<TPwEqFilter::TSession> TPwEqFilter::Connect(std::string& error) {
    auto s = std::make_unique<TSession>();
    s->owner = this;
    if (!fConnection.Open(*s, error)) {
        if (error.starts_with("no PipeWire server")) {
            error += ": start PipeWire and WirePlumber for this user, or run with --equalizer sim";
        }
        return nullptr;
    }
    const std::string args = ModuleArguments(fOptions);
    s->module = pw_context_load_module(s->context, "libpipewire-module-filter-chain", args.c_str(), nullptr);
    if (!s->module) {
        const int code = errno;
        pw_thread_loop_unlock(s->loop);
        error = "PipeWire's filter-chain module (libpipewire-module-filter-chain) could not load the equalizer: " +
                ErrnoText(code);
        return nullptr;
    }
    static const pw_impl_module_events moduleEvents = [] {
        pw_impl_module_events e{};
        e.version = PW_VERSION_IMPL_MODULE_EVENTS;
        e.destroy = &TPwEvents::ModuleDestroyed;
        return e;
    }();
    pw_impl_module_add_listener(s->module, &s->moduleListener, &moduleEvents, s.get());

    static const pw_registry_events registryEvents = [] {
        pw_registry_events e{};
        e.version = PW_VERSION_REGISTRY_EVENTS;
        e.global = &TPwEvents::Global;
        e.global_remove = &TPwEvents::GlobalRemove;
        return e;
    }();
    pw_registry_add_listener(s->registry, &s->registryListener, &registryEvents, s.get());
    s->listening = true;
    pw_thread_loop_unlock(s->loop);

    {
        std::unique_lock lock(fStateMutex);
        const bool found = fWake.wait_for(lock, fOptions.nodeTimeout,
                                          [&] { return s->haveParams || fConnection.Broken() || fConnection.Stopping(); });
        if (fConnection.Broken() || fConnection.Stopping()) {
            error = "PipeWire closed the connection while the equalizer was being set up";
            return nullptr;
        }
        if (!found) {
            error = std::string("the equalizer's node \"") + kPwSinkName + "\" did not appear in PipeWire within " +
                    std::to_string(fOptions.nodeTimeout.count()) + " ms";
            return nullptr;
        }
    }
    SetAll(*s);
    return s;
}

void TPwEqFilter::SetAll(TSession& session) {
    pw_thread_loop_lock(session.loop);
    TGains gains;
    float preampDb = 0;
    std::vector<TStage> correction;
    {
        std::lock_guard lock(fStateMutex);
        gains = fGains;
        preampDb = fPreampDb;
        correction = fCorrection;
        session.sentVersion = fGainsVersion;
        for (auto& pending : fPending) pending.clear();
    }
    // Reports from here on are compared: the fresh filter's zeros came before.
    Send(session, gains, (1u << kFilterBands) - 1, preampDb, &correction);
    {
        std::lock_guard lock(fStateMutex);
        session.ready = true;
    }
    pw_thread_loop_unlock(session.loop);
}

void TPwEqFilter::Send(TSession& session, const TGains& gains, std::uint32_t mask, std::optional<float> preampDb,
                       const std::vector<TStage>* correction) {
    if (!session.node) return;
    // Every slot's three controls fit, with the bands and the preamp.
    std::uint8_t buffer[16384];
    spa_pod_builder builder;
    spa_pod_builder_init(&builder, buffer, sizeof buffer);
    spa_pod_frame frames[2];
    spa_pod_builder_push_object(&builder, &frames[0], SPA_TYPE_OBJECT_Props, SPA_PARAM_Props);
    spa_pod_builder_prop(&builder, SPA_PROP_params, 0);
    spa_pod_builder_push_struct(&builder, &frames[1]);
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(fStateMutex);
        for (std::size_t band = 0; band < kFilterBands; ++band) {
            if (!(mask & (1u << band))) continue;
            const std::string name = ControlName(band);
            spa_pod_builder_string(&builder, name.c_str());
            spa_pod_builder_float(&builder, gains[band]);
            fPending[band].push_back({gains[band], now});
        }
    }
    // The preamp's reports are not compared: another program's preamp is not the levels'.
    if (preampDb) {
        spa_pod_builder_string(&builder, kPreampControl);
        spa_pod_builder_float(&builder, *preampDb);
    }
    if (correction) {
        // Every slot of a kind, in the stages' order; the rest at 0 dB.
        for (const TSlotKind& kind : kSlotKinds) {
            std::size_t slot = 0;
            for (const TStage& stage : *correction) {
                if (stage.kind != kind.kind || slot == kind.count) continue;
                AddSlot(builder, SlotName(kind, slot++), &stage);
            }
            for (; slot < kind.count; ++slot) AddSlot(builder, SlotName(kind, slot), nullptr);
        }
    }
    spa_pod_builder_pop(&builder, &frames[1]);
    auto* pod = static_cast<spa_pod*>(spa_pod_builder_pop(&builder, &frames[0]));
    pw_node_set_param(session.node, SPA_PARAM_Props, 0, pod);
}

void TPwEqFilter::Reported(TSession& session, const TGains& reported, std::uint32_t seen) {
    TGains changed;
    bool outside = false;
    {
        std::lock_guard lock(fStateMutex);
        if (!session.haveParams) {
            session.haveParams = true;
            fWake.notify_all();
        }
        const auto now = std::chrono::steady_clock::now();
        for (std::size_t band = 0; band < kFilterBands; ++band) {
            if (!(seen & (1u << band))) continue;
            const float value = reported[band];
            if (!session.ready) {
                fReported[band] = value;  // the fresh filter's, before our gains
                continue;
            }
            auto& pending = fPending[band];
            while (!pending.empty() && now - pending.front().at > kPendingLife) pending.pop_front();
            bool ours = false;
            for (std::size_t i = 0; i < pending.size(); ++i) {
                if (SameGain(pending[i].gain, value)) {
                    // Our set's report: what stands is the set's value (a later set may follow).
                    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(i) + 1);
                    ours = true;
                    break;
                }
            }
            if (ours || SameGain(fReported[band], value)) {
                // Ours, or no news: every report carries all controls, and one sent before our
                // set shows the gain from before it.
                fReported[band] = value;
                continue;
            }
            // Another program's value.
            pending.clear();
            fReported[band] = value;
            if (!SameGain(fGains[band], value)) {
                fGains[band] = value;
                outside = true;
            }
        }
        changed = fGains;
    }
    if (outside && fEvents.changed) fEvents.changed(changed);
}

bool TPwEqFilter::Set(const TGains& gains, std::uint32_t mask) { return SetSome(gains, mask, std::nullopt); }

bool TPwEqFilter::SetPreamp(float db) { return SetSome({}, 0, db); }

bool TPwEqFilter::SetWithPreamp(const TGains& gains, std::uint32_t mask, float preampDb) {
    return SetSome(gains, mask, preampDb);
}

bool TPwEqFilter::SetSome(const TGains& gains, std::uint32_t mask, std::optional<float> preampDb) {
    // Updated first: a reconnection puts back what was asked for last.
    {
        std::lock_guard lock(fStateMutex);
        for (std::size_t band = 0; band < kFilterBands; ++band) {
            if (mask & (1u << band)) fGains[band] = gains[band];
        }
        if (preampDb) fPreampDb = *preampDb;
        ++fGainsVersion;
    }
    const auto sessionLock = fConnection.LockSession();
    TSession* session = fConnection.Session<TSession>();
    if (!session || !session->node) return false;
    {
        std::lock_guard lock(fStateMutex);
        if (fConnection.Broken()) return false;
    }
    pw_thread_loop_lock(session->loop);
    Send(*session, gains, mask, preampDb);
    pw_thread_loop_unlock(session->loop);
    return true;
}

bool TPwEqFilter::SetCorrection(const std::vector<TStage>& stages, const std::vector<std::pair<double, double>>& graphic,
                                float preampDb) {
    const TCorrectionSlots slots = CorrectionSlots();
    std::size_t counts[3] = {};
    for (const TStage& stage : stages) ++counts[static_cast<int>(stage.kind)];
    if (!graphic.empty() || counts[0] > slots.peaking || counts[1] > slots.lowShelves || counts[2] > slots.highShelves) {
        return false;
    }
    {
        std::lock_guard lock(fStateMutex);
        fCorrection = stages;
        fPreampDb = preampDb;
        ++fGainsVersion;
    }
    const auto sessionLock = fConnection.LockSession();
    TSession* session = fConnection.Session<TSession>();
    if (!session || !session->node) return false;
    {
        std::lock_guard lock(fStateMutex);
        if (fConnection.Broken()) return false;
    }
    pw_thread_loop_lock(session->loop);
    Send(*session, {}, 0, preampDb, &stages);
    pw_thread_loop_unlock(session->loop);
    return true;
}

IEqFilter::TGains TPwEqFilter::Gains() {
    std::lock_guard lock(fStateMutex);
    return fGains;
}

void TPwEqFilter::Message(const std::string& text) {
    if (fEvents.message) fEvents.message(text);
}

void TPwEqFilter::Restored(TSession& session) {
    bool missed = false;
    {
        std::lock_guard state(fStateMutex);
        missed = session.sentVersion != fGainsVersion;
    }
    if (missed) SetAll(session);
    Message("PipeWire is back: the equalizer is restored");
}

void TPwEqFilter::Stop() { fConnection.Stop(); }

}  // namespace orv
