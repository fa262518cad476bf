#include "mqtt/mosquitto/MosquittoConnection.h"

#include <mosquitto.h>
#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

namespace orv::mqtt {

namespace {

constexpr int kFirstRetrySeconds = 1;
constexpr int kLastRetrySeconds = 30;
// How long one turn of the loop may wait for the socket before looking at Stop again.
constexpr int kLoopTimeoutMs = 200;
// A clean stop waits this long for the goodbye to reach the broker.
constexpr auto kGoodbyeTime = std::chrono::seconds(2);

// The password: the file's first line. A file others may read is refused, as ssh refuses
// such a key: the password would not be the user's alone.
std::string ReadPasswordFile(const std::string& path) {
    if (path.empty()) return {};
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) return {};  // no password: a broker without logins, or a user without one
        throw std::runtime_error("MQTT: cannot read the password file " + path + ": " + std::strerror(errno));
    }
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        throw std::runtime_error("MQTT: the password file " + path +
                                 " can be read by other users; make it the user's alone (chmod 600 " + path +
                                 "). Not connecting.");
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("MQTT: cannot read the password file " + path);
    std::string password;
    std::getline(file, password);
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return password;
}

class TMosquittoConnection final : public IMqttConnection {
public:
    TMosquittoConnection(const TMqttConnectOptions& options, TMqttEvents events)
        : fOptions(options), fEvents(std::move(events)) {
        static std::once_flag init;
        std::call_once(init, [] { mosquitto_lib_init(); });
        const std::string password = ReadPasswordFile(options.passwordFile);
        fMosq = mosquitto_new(options.clientId.c_str(), true, this);
        if (!fMosq) throw std::runtime_error("MQTT: cannot create the client: " + std::string(std::strerror(errno)));
        mosquitto_threaded_set(fMosq, true);
        mosquitto_int_option(fMosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
        // A state is a few bytes: sent at once, not held back for the broker's delayed ack
        // (Nagle's rule cost 40 ms per change).
        mosquitto_int_option(fMosq, MOSQ_OPT_TCP_NODELAY, 1);
        if (!options.user.empty()) {
            Check(mosquitto_username_pw_set(fMosq, options.user.c_str(), password.empty() ? nullptr : password.c_str()),
                  "the login");
        }
        if (!options.willTopic.empty()) {
            Check(mosquitto_will_set(fMosq, options.willTopic.c_str(), static_cast<int>(options.willPayload.size()),
                                     options.willPayload.data(), 1, true),
                  "the last will");
        }
        if (options.tls) {
            // Without a CA file, the system's certificates; the broker's name is checked either way.
            Check(mosquitto_tls_set(fMosq, options.caFile.empty() ? nullptr : options.caFile.c_str(),
                                    options.caFile.empty() ? "/etc/ssl/certs" : nullptr, nullptr, nullptr, nullptr),
                  "TLS (CAFile=" + options.caFile + ")");
        }
        mosquitto_connect_callback_set(fMosq, &OnConnect);
        mosquitto_disconnect_callback_set(fMosq, &OnDisconnect);
        mosquitto_message_callback_set(fMosq, &OnMessage);
    }

    void Start() override {
        if (!fThread.joinable()) fThread = std::thread([this] { Run(); });
    }

    ~TMosquittoConnection() override {
        Finish(std::nullopt);
        mosquitto_destroy(fMosq);
    }

    bool Publish(const std::string& topic, const std::string& payload, bool retain) override {
        if (!fConnected.load()) return false;
        return mosquitto_publish(fMosq, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 0,
                                 retain) == MOSQ_ERR_SUCCESS;
    }

    void Subscribe(const std::string& topic) override { mosquitto_subscribe(fMosq, nullptr, topic.c_str(), 0); }

    void Stop(const std::string& topic, const std::string& payload) override {
        Finish(std::make_pair(topic, payload));
    }

private:
    void Check(int rc, const std::string& what) {
        if (rc == MOSQ_ERR_SUCCESS) return;
        mosquitto_destroy(fMosq);
        throw std::runtime_error("MQTT: cannot set up " + what + ": " + mosquitto_strerror(rc));
    }

    std::string Broker() const { return fOptions.host + ":" + std::to_string(fOptions.port); }

    // One line per kind of trouble until the next success: a broker that stays away for a
    // day does not fill the log.
    void Problem(const std::string& text) {
        if (text == fLastProblem) return;
        fLastProblem = text;
        if (fEvents.log) fEvents.log(text);
    }

    void Run() {
        pthread_setname_np(pthread_self(), "orvatone-mqtt");
        int retry = kFirstRetrySeconds;
        bool first = true;
        while (!fStopping.load()) {
            int rc = first ? mosquitto_connect_async(fMosq, fOptions.host.c_str(), fOptions.port, fOptions.keepAlive)
                           : mosquitto_reconnect_async(fMosq);
            first = false;
            while (rc == MOSQ_ERR_SUCCESS && !fStopping.load()) rc = mosquitto_loop(fMosq, kLoopTimeoutMs, 1);
            if (fStopping.load()) break;
            fConnected.store(false);
            if (fRefused.exchange(false)) {
                // Told already, by OnConnect.
            } else if (rc == MOSQ_ERR_TLS) {
                Problem("MQTT: the TLS handshake with " + Broker() + " failed (is the broker's certificate for " +
                        fOptions.host + ", signed by " +
                        (fOptions.caFile.empty() ? std::string("a CA the system trusts") : "the CA in " + fOptions.caFile) +
                        "?); trying again");
            } else if (fWasConnected.exchange(false)) {
                Problem("MQTT: lost the connection to " + Broker() + " (" + Reason(rc) + "); trying again");
            } else {
                Problem("MQTT: cannot reach the broker at " + Broker() + " (" + Reason(rc) + "); trying again");
            }
            if (fAccepted.exchange(false)) retry = kFirstRetrySeconds;
            std::unique_lock lock(fWaitMutex);
            fWake.wait_for(lock, std::chrono::seconds(retry), [this] { return fStopping.load(); });
            retry = std::min(retry * 2, kLastRetrySeconds);
        }
        if (fConnected.exchange(false)) {
            // The goodbye: the final state, then DISCONNECT, which keeps the broker from
            // sending the last will; both leave before the loop sees the connection closed.
            if (fGoodbye) {
                mosquitto_publish(fMosq, nullptr, fGoodbye->first.c_str(), static_cast<int>(fGoodbye->second.size()),
                                  fGoodbye->second.data(), 0, true);
            }
            mosquitto_disconnect(fMosq);
            const auto deadline = std::chrono::steady_clock::now() + kGoodbyeTime;
            while (std::chrono::steady_clock::now() < deadline && mosquitto_loop(fMosq, kLoopTimeoutMs, 1) == MOSQ_ERR_SUCCESS) {
            }
        }
    }

    // The library's texts end in a full stop; ours go on after them.
    static std::string Trimmed(std::string text) {
        while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
        return text;
    }
    static std::string Reason(int rc) { return Trimmed(rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc)); }

    void Finish(std::optional<std::pair<std::string, std::string>> goodbye) {
        if (!fThread.joinable()) return;
        {
            std::lock_guard lock(fWaitMutex);
            fGoodbye = std::move(goodbye);
            fStopping.store(true);
        }
        fWake.notify_all();
        fThread.join();
    }

    static void OnConnect(mosquitto*, void* self, int rc) { static_cast<TMosquittoConnection*>(self)->Connected(rc); }
    static void OnDisconnect(mosquitto*, void* self, int) {
        static_cast<TMosquittoConnection*>(self)->fConnected.store(false);
    }
    static void OnMessage(mosquitto*, void* self, const mosquitto_message* message) {
        auto* connection = static_cast<TMosquittoConnection*>(self);
        if (!connection->fEvents.message || !message->topic) return;
        TMqttMessage received{.topic = message->topic,
                              .payload = std::string(static_cast<const char*>(message->payload),
                                                     static_cast<std::size_t>(std::max(message->payloadlen, 0))),
                              .retain = message->retain};
        connection->fEvents.message(received);
    }

    void Connected(int rc) {
        if (rc != 0) {
            fRefused.store(true);
            std::string text;
            if (rc == 4 || rc == 5) {
                text = "MQTT: the broker at " + Broker() + " refused the login" +
                       (fOptions.user.empty() ? " (no [MQTT] User= is set)"
                                              : " of user " + fOptions.user +
                                                    ": check [MQTT] User= and the password file");
            } else {
                text = "MQTT: the broker at " + Broker() + " refused the connection (" + Trimmed(mosquitto_connack_string(rc)) + ")";
            }
            Problem(text + "; trying again now and then");
            return;
        }
        fConnected.store(true);
        fWasConnected.store(true);
        fAccepted.store(true);
        fLastProblem.clear();
        if (fEvents.log) fEvents.log("MQTT: connected to " + Broker());
        if (fEvents.connected) fEvents.connected();
    }

    const TMqttConnectOptions fOptions;
    const TMqttEvents fEvents;
    mosquitto* fMosq = nullptr;
    std::thread fThread;
    std::atomic<bool> fStopping{false};
    std::atomic<bool> fConnected{false};
    std::atomic<bool> fWasConnected{false};  // since the last failure: a loss, not a failed attempt
    std::atomic<bool> fAccepted{false};      // since the last failure: start the backoff again
    std::atomic<bool> fRefused{false};       // the last attempt's CONNACK said no (told already)
    std::string fLastProblem;                // the connection's thread only
    std::mutex fWaitMutex;
    std::condition_variable fWake;
    std::optional<std::pair<std::string, std::string>> fGoodbye;  // under fWaitMutex until the thread ends
};

}  // namespace

std::unique_ptr<IMqttConnection> MakeMosquittoConnection(const TMqttConnectOptions& options, TMqttEvents events) {
    return std::make_unique<TMosquittoConnection>(options, std::move(events));
}

}  // namespace orv::mqtt
