// orvatone_pw_audible: a recorder of a sink's monitor that stamps every cycle with PipeWire's
// own clock, for the set-to-audible benchmark (bench/set_to_audible.py), and the bare floor:
// a parameter set on the equalizer's node straight from here.
//
//   orvatone_pw_audible SINK NODE
//
// Records SINK's monitor (mono, 48 kHz, float) from the start. Commands on stdin, one a line:
//   now                    prints "now NS": CLOCK_MONOTONIC, the clock PipeWire stamps cycles with
//   set CONTROL VALUE      sets NODE's CONTROL ("eq_1000:Gain") to VALUE and prints "sent NS",
//                          the time just before pw_node_set_param
//   dump                   prints "c NOW_NS FRAMES LEVEL" for every cycle recorded, then "end"
//   quit
// NOW_NS is pw_stream_get_time_n's `now`, the time the cycle started; LEVEL the amplitude of
// a 1 kHz tone in the cycle's samples.
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/param/props.h>
#include <spa/pod/builder.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct TCycle {
    std::int64_t now;
    std::uint32_t frames;
    float level;  // the 1 kHz tone's amplitude
};

struct TRecorder {
    pw_thread_loop* loop = nullptr;
    pw_stream* stream = nullptr;
    spa_hook streamListener{};
    pw_core* core = nullptr;
    pw_registry* registry = nullptr;
    spa_hook registryListener{};
    pw_node* node = nullptr;
    std::string nodeName;
    // Written by the audio thread only, read after `count`: no lock in the cycle.
    std::vector<TCycle> cycles = std::vector<TCycle>(1u << 20);
    std::atomic<std::size_t> count{0};
    std::uint64_t sample = 0;  // samples recorded so far: the tone's phase
};

constexpr std::uint64_t kPeriod = 48;  // samples of 1 kHz at 48 kHz

std::int64_t MonotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void Process(void* data) {
    auto& r = *static_cast<TRecorder*>(data);
    pw_buffer* b = pw_stream_dequeue_buffer(r.stream);
    if (!b) return;
    spa_buffer* buf = b->buffer;
    const auto* samples = static_cast<const float*>(buf->datas[0].data);
    if (samples && buf->datas[0].chunk) {
        const std::uint32_t frames = buf->datas[0].chunk->size / sizeof(float);
        samples += buf->datas[0].chunk->offset / sizeof(float);
        // The 1 kHz tone's amplitude in this cycle alone, by least squares (a·sin + b·cos): a
        // cycle holds no whole number of its periods, so an RMS would move with the phase.
        double ss = 0, cc = 0, sc = 0, xs = 0, xc = 0;
        for (std::uint32_t i = 0; i < frames; ++i) {
            const double phase = 2 * M_PI * static_cast<double>((r.sample + i) % kPeriod) / kPeriod;
            const double sn = std::sin(phase), cs = std::cos(phase), x = samples[i];
            ss += sn * sn, cc += cs * cs, sc += sn * cs, xs += x * sn, xc += x * cs;
        }
        r.sample += frames;
        const double det = ss * cc - sc * sc;
        const double sinPart = det > 0 ? (xs * cc - xc * sc) / det : 0;
        const double cosPart = det > 0 ? (xc * ss - xs * sc) / det : 0;
        pw_time t{};
        pw_stream_get_time_n(r.stream, &t, sizeof t);
        const std::size_t at = r.count.load(std::memory_order_relaxed);
        if (at < r.cycles.size()) {
            r.cycles[at] = {t.now, frames, static_cast<float>(std::hypot(sinPart, cosPart))};
            r.count.store(at + 1, std::memory_order_release);
        }
    }
    pw_stream_queue_buffer(r.stream, b);
}

void Global(void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t, const spa_dict* props) {
    auto& r = *static_cast<TRecorder*>(data);
    if (r.node || std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0 || !props) return;
    const char* name = spa_dict_lookup(props, PW_KEY_NODE_NAME);
    if (!name || r.nodeName != name) return;
    r.node = static_cast<pw_node*>(pw_registry_bind(r.registry, id, type, PW_VERSION_NODE, 0));
}

void SetControl(TRecorder& r, const std::string& control, float value) {
    std::uint8_t buffer[512];
    spa_pod_builder builder;
    spa_pod_builder_init(&builder, buffer, sizeof buffer);
    spa_pod_frame frames[2];
    spa_pod_builder_push_object(&builder, &frames[0], SPA_TYPE_OBJECT_Props, SPA_PARAM_Props);
    spa_pod_builder_prop(&builder, SPA_PROP_params, 0);
    spa_pod_builder_push_struct(&builder, &frames[1]);
    spa_pod_builder_string(&builder, control.c_str());
    spa_pod_builder_float(&builder, value);
    spa_pod_builder_pop(&builder, &frames[1]);
    auto* pod = static_cast<spa_pod*>(spa_pod_builder_pop(&builder, &frames[0]));
    pw_node_set_param(r.node, SPA_PARAM_Props, 0, pod);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SINK NODE\n", argv[0]);
        return 2;
    }
    pw_init(&argc, &argv);
    TRecorder r;
    r.nodeName = argv[2];
    r.loop = pw_thread_loop_new("audible", nullptr);
    pw_thread_loop_lock(r.loop);
    pw_thread_loop_start(r.loop);
    // As PipeWire's own recorder: its audio thread realtime, so that the load does not delay it.
    pw_context* context = pw_context_new(pw_thread_loop_get_loop(r.loop),
                                         pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
    r.core = context ? pw_context_connect(context, nullptr, 0) : nullptr;
    if (!r.core) {
        pw_thread_loop_unlock(r.loop);
        std::fputs("orvatone_pw_audible: no PipeWire server\n", stderr);
        return 1;
    }
    r.registry = pw_core_get_registry(r.core, PW_VERSION_REGISTRY, 0);
    static const pw_registry_events registryEvents = [] {
        pw_registry_events e{};
        e.version = PW_VERSION_REGISTRY_EVENTS;
        e.global = &Global;
        return e;
    }();
    pw_registry_add_listener(r.registry, &r.registryListener, &registryEvents, &r);

    pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture",
                                             PW_KEY_MEDIA_ROLE, "Production", PW_KEY_TARGET_OBJECT, argv[1],
                                             PW_KEY_STREAM_CAPTURE_SINK, "true", PW_KEY_NODE_DONT_RECONNECT, "true",
                                             nullptr);
    static const pw_stream_events streamEvents = [] {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.process = &Process;
        return e;
    }();
    r.stream = pw_stream_new(r.core, "orvatone-audible", props);
    pw_stream_add_listener(r.stream, &r.streamListener, &streamEvents, &r);
    std::uint8_t buffer[1024];
    spa_pod_builder builder;
    spa_pod_builder_init(&builder, buffer, sizeof buffer);
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32;
    info.rate = 48000;
    info.channels = 1;
    info.position[0] = SPA_AUDIO_CHANNEL_MONO;
    const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
    pw_stream_connect(r.stream, PW_DIRECTION_INPUT, PW_ID_ANY,
                      static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                                   PW_STREAM_FLAG_RT_PROCESS),
                      params, 1);
    pw_thread_loop_unlock(r.loop);

    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "now") {
            std::printf("now %lld\n", static_cast<long long>(MonotonicNs()));
        } else if (line.rfind("set ", 0) == 0) {
            const auto space = line.rfind(' ');
            const std::string control = line.substr(4, space - 4);
            const float value = std::stof(line.substr(space + 1));
            pw_thread_loop_lock(r.loop);
            const std::int64_t sent = MonotonicNs();
            if (r.node) SetControl(r, control, value);
            pw_thread_loop_unlock(r.loop);
            if (r.node) {
                std::printf("sent %lld\n", static_cast<long long>(sent));
            } else {
                std::printf("error no node %s\n", r.nodeName.c_str());
            }
        } else if (line == "dump") {
            const std::size_t n = r.count.load(std::memory_order_acquire);
            for (std::size_t i = 0; i < n; ++i) {
                std::printf("c %lld %u %.7g\n", static_cast<long long>(r.cycles[i].now), r.cycles[i].frames,
                            static_cast<double>(r.cycles[i].level));
            }
            std::printf("end\n");
        } else if (line == "quit") {
            break;
        }
        std::fflush(stdout);
    }
    pw_thread_loop_lock(r.loop);
    pw_stream_destroy(r.stream);
    if (r.node) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(r.node));
    spa_hook_remove(&r.registryListener);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(r.registry));
    pw_core_disconnect(r.core);
    pw_thread_loop_unlock(r.loop);
    pw_thread_loop_stop(r.loop);
    pw_context_destroy(context);
    pw_thread_loop_destroy(r.loop);
    pw_deinit();
    return 0;
}
