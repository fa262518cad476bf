#include "platform/pipewire/PwConnection.h"

#include <pipewire/data-loop.h>

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace orv {

namespace {

constexpr auto kFirstBackoff = std::chrono::milliseconds(250);

std::string ErrnoText(int error) { return std::strerror(error); }

}  // namespace

// The core's events, on the session's loop thread (its lock held).
struct TPwConnectionEvents {
    static void Done(void* data, std::uint32_t id, int seq) {
        auto& s = *static_cast<TPwSession*>(data);
        if (id != PW_ID_CORE) return;
        {
            std::lock_guard lock(s.fConnection->fMutex);
            s.fDoneSeq = seq;
        }
        s.fConnection->fWake.notify_all();
    }

    static void Error(void* data, std::uint32_t id, int, int res, const char* message) {
        auto& s = *static_cast<TPwSession*>(data);
        if (id == PW_ID_CORE && res == -EPIPE) {
            s.fConnection->Break();
            return;
        }
        s.Error(id, res, message);
    }
};

void TPwSession::Close() {
    if (!loop) return;
    pw_thread_loop_lock(loop);
    Detach();
    if (registry) {
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
        registry = nullptr;
    }
    if (core) {
        spa_hook_remove(&fCoreListener);
        pw_core_disconnect(core);
        core = nullptr;
    }
    pw_thread_loop_unlock(loop);
    pw_thread_loop_stop(loop);
    if (context) pw_context_destroy(context);
    context = nullptr;
    pw_thread_loop_destroy(loop);
    loop = nullptr;
}

TPwConnection::TPwConnection(std::mutex& mutex, std::condition_variable& wake, TPwConnectionOptions options)
    : fMutex(mutex), fWake(wake), fOptions(std::move(options)) {}

TPwConnection::~TPwConnection() { Stop(); }

bool TPwConnection::Open(TPwSession& s, std::string& error) {
    s.fConnection = this;
    s.loop = pw_thread_loop_new(fOptions.threadName, nullptr);
    if (!s.loop) {
        error = "PipeWire: could not create its thread loop: " + ErrnoText(errno);
        return false;
    }
    // client-rt.conf loads libpipewire-module-rt before the data thread starts: it makes that
    // thread SCHED_FIFO itself where the limits allow, else through RTKit (or the portal).
    pw_properties* props =
        fOptions.realtime ? pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr) : nullptr;
    s.context = pw_context_new(pw_thread_loop_get_loop(s.loop), props, 0);
    if (!s.context) {
        error = "PipeWire: could not create a context: " + ErrnoText(errno);
        return false;
    }
    if (pw_thread_loop_start(s.loop) < 0) {
        error = "PipeWire: could not start its thread loop";
        return false;
    }
    pw_thread_loop_lock(s.loop);
    s.core = pw_context_connect(s.context, nullptr, 0);
    if (!s.core) {
        const int code = errno;
        pw_thread_loop_unlock(s.loop);
        const char* dir = std::getenv("PIPEWIRE_RUNTIME_DIR");
        if (!dir) dir = std::getenv("XDG_RUNTIME_DIR");
        error = "no PipeWire server to connect to (" + ErrnoText(code) + ") in " +
                (dir ? std::string(dir) : std::string("(XDG_RUNTIME_DIR is not set)"));
        return false;
    }
    static const pw_core_events coreEvents = [] {
        pw_core_events e{};
        e.version = PW_VERSION_CORE_EVENTS;
        e.done = &TPwConnectionEvents::Done;
        e.error = &TPwConnectionEvents::Error;
        return e;
    }();
    pw_core_add_listener(s.core, &s.fCoreListener, &coreEvents, &s);
    s.registry = pw_core_get_registry(s.core, PW_VERSION_REGISTRY, 0);
    if (!s.registry) {
        pw_thread_loop_unlock(s.loop);
        error = "PipeWire: could not read its registry: " + ErrnoText(errno);
        return false;
    }
    return true;
}

bool TPwConnection::DataThreadRealtime(const TPwSession& s) {
    if (!s.context) return false;
    pw_data_loop* dataLoop = pw_context_get_data_loop(s.context);
    spa_thread* thread = dataLoop ? pw_data_loop_get_thread(dataLoop) : nullptr;
    if (!thread) return false;
    int policy = 0;
    sched_param param{};
    if (pthread_getschedparam(reinterpret_cast<pthread_t>(thread), &policy, &param) != 0) return false;
    policy &= ~SCHED_RESET_ON_FORK;  // RTKit's threads carry it
    return policy == SCHED_FIFO || policy == SCHED_RR;
}

bool TPwConnection::RoundTrip(TPwSession& s, std::chrono::milliseconds timeout, bool whileStopping) {
    pw_thread_loop_lock(s.loop);
    s.fSyncSeq = pw_core_sync(s.core, PW_ID_CORE, s.fSyncSeq);
    const int seq = s.fSyncSeq;
    pw_thread_loop_unlock(s.loop);
    std::unique_lock lock(fMutex);
    fWake.wait_for(lock, timeout,
                   [&] { return s.fDoneSeq == seq || fBroken || (!whileStopping && fStopping); });
    return s.fDoneSeq == seq && !fBroken;
}

void TPwConnection::Break() {
    {
        std::lock_guard lock(fMutex);
        fBroken = true;
    }
    fWake.notify_all();
}

std::string TPwConnection::Start() {
    Stop();
    {
        std::lock_guard lock(fMutex);
        fStopping = false;
        fBroken = false;
    }
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
    std::string error;
    auto session = fOptions.connect(error);
    if (!session) return error;
    {
        std::lock_guard lock(fSessionMutex);
        fSession = std::move(session);
    }
    fSupervisor = std::thread([this] { Supervise(); });
    return {};
}

void TPwConnection::Supervise() {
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
        if (fOptions.lost) fOptions.lost();
        auto backoff = kFirstBackoff;
        std::string lastError;
        for (;;) {
            {
                std::unique_lock lock(fMutex);
                if (fWake.wait_for(lock, backoff, [this] { return fStopping; })) return;
                // What breaks from here on is the new session's.
                fBroken = false;
            }
            std::string error;
            auto session = fOptions.connect(error);
            if (session) {
                std::lock_guard lock(fSessionMutex);
                fSession = std::move(session);
                if (fOptions.back) fOptions.back(*fSession);
                break;
            }
            if (error != lastError && fOptions.failed) fOptions.failed(error);
            lastError = error;
            backoff = std::min<std::chrono::milliseconds>(backoff * 2, fOptions.lastBackoff);
        }
    }
}

void TPwConnection::Stop(const std::function<void(TPwSession& session)>& last) {
    {
        std::lock_guard lock(fMutex);
        fStopping = true;
    }
    fWake.notify_all();
    if (fSupervisor.joinable()) fSupervisor.join();
    std::lock_guard lock(fSessionMutex);
    if (fSession && last) last(*fSession);
    fSession.reset();
}

}  // namespace orv
