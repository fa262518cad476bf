// One kept connection to the user's PipeWire, as the equalizer filter and the playback watch
// each hold theirs: a session (a thread loop with a core and the registry on it, plus what its
// user binds there), made anew on every connection, and a supervisor thread that notices the
// server going away and connects again, 0.25 s later, doubling the pause up to a longest one.
#pragma once

#include <pipewire/pipewire.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace orv {

class TPwConnection;

// One connection to the server. A user derives its own with what it binds on it; its
// destructor calls Close() while the derived part still exists.
class TPwSession {
public:
    TPwSession() = default;
    virtual ~TPwSession() { Close(); }
    TPwSession(const TPwSession&) = delete;
    TPwSession& operator=(const TPwSession&) = delete;

    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_registry* registry = nullptr;

protected:
    // Takes the session down: Detach() with the loop locked, then the core and the loop.
    // More calls are harmless.
    void Close();
    // Loop lock held, before the core goes: remove the user's listeners and proxies.
    virtual void Detach() {}
    // Loop thread: an error the server reports, other than the core's lost connection.
    virtual void Error(std::uint32_t id, int res, const char* message) {
        (void)id;
        (void)res;
        (void)message;
    }

private:
    friend class TPwConnection;
    friend struct TPwConnectionEvents;
    TPwConnection* fConnection = nullptr;
    spa_hook fCoreListener{};
    int fSyncSeq = -1;
    int fDoneSeq = -1;  // under the connection's mutex
};

struct TPwConnectionOptions {
    const char* threadName = "orvatone-pw";
    // The context is made as PipeWire's own players make theirs (client-rt.conf: the realtime
    // module), so that the audio it processes runs in a realtime data thread where allowed.
    bool realtime = false;
    std::chrono::milliseconds lastBackoff{8000};
    // Makes a session: Open() it, bind what it needs, wait for what it waits for. Null, with
    // `error`, when it could not. The supervisor's thread (or Start's caller).
    std::function<std::unique_ptr<TPwSession>(std::string& error)> connect;
    // The connection broke and its session is gone; the supervisor's thread. May be null.
    std::function<void()> lost;
    // A new session is in place (the session lock held); the supervisor's thread. May be null.
    std::function<void(TPwSession& session)> back;
    // A try to connect again failed for another reason than the last one. May be null.
    std::function<void(const std::string& error)> failed;
};

class TPwConnection {
public:
    // `mutex` and `wake` are the user's: its own waits may then wait for the connection's
    // state too (Broken(), Stopping(), with `mutex` held).
    TPwConnection(std::mutex& mutex, std::condition_variable& wake, TPwConnectionOptions options);
    ~TPwConnection();  // Stop()
    TPwConnection(const TPwConnection&) = delete;
    TPwConnection& operator=(const TPwConnection&) = delete;

    // Connects (options.connect) and supervises. Empty, or why it could not connect.
    std::string Start();
    // Ends the supervision, then hands the session to `last` (the session lock held), when
    // there is one and it is given, and takes it down. More calls are harmless.
    void Stop(const std::function<void(TPwSession& session)>& last = nullptr);

    // For options.connect: the loop, the context, the core and the registry of `session`,
    // the loop started. true with the loop locked; false with `error`.
    bool Open(TPwSession& session, std::string& error);
    // Whether the data thread of `session`'s context (where its filters' audio is processed)
    // runs with a realtime policy.
    static bool DataThreadRealtime(const TPwSession& session);
    // Asks the server for a round trip and waits for it (no lock held): false when it did not
    // come within `timeout`, the connection broke, or (unless `whileStopping`) Stop began.
    bool RoundTrip(TPwSession& session, std::chrono::milliseconds timeout, bool whileStopping = false);
    // The connection broke (any thread, the loop's too): the supervisor takes it from here.
    void Break();

    // With the user's mutex held.
    bool Broken() const { return fBroken; }
    bool Stopping() const { return fStopping; }

    // The session now, null while the server is away; under the lock LockSession() returns.
    std::unique_lock<std::mutex> LockSession() { return std::unique_lock(fSessionMutex); }
    template <class TSession>
    TSession* Session() const {
        return static_cast<TSession*>(fSession.get());
    }

private:
    friend struct TPwConnectionEvents;
    void Supervise();

    std::mutex& fMutex;
    std::condition_variable& fWake;
    TPwConnectionOptions fOptions;
    bool fBroken = false;    // under fMutex
    bool fStopping = false;  // under fMutex
    // Order: fSessionMutex, then a session's loop lock, then fMutex.
    std::mutex fSessionMutex;
    std::unique_ptr<TPwSession> fSession;
    std::thread fSupervisor;
};

}  // namespace orv
