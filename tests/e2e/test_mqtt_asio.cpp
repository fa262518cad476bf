// Our own MQTT client (the Windows program's) against a real broker, Debian's mosquitto, on
// a free loopback port with logins: messages both ways, the broker's retained copy marked as
// such, the goodbye, a refused login told once, and a reconnect after the broker restarts.
#include "mqtt/asio/AsioMqttConnection.h"

#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <pwd.h>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace orv::mqtt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::uint16_t FreePort() {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return acceptor.local_endpoint().port();
}

class TBroker {
public:
    explicit TBroker(std::uint16_t port = 0) : fPort(port ? port : FreePort()) {
        char pattern[] = "/tmp/orv-mqtt-asio-XXXXXX";
        fFolder = mkdtemp(pattern);
        const std::string passwords = fFolder + "/passwords";
        const std::string make = "mosquitto_passwd -b -c " + passwords + " eq secret >/dev/null 2>&1";
        if (std::system(make.c_str()) != 0) throw std::runtime_error("mosquitto_passwd failed");
        std::ofstream(fFolder + "/mosquitto.conf")
            << "listener " << fPort << " 127.0.0.1\nallow_anonymous false\npassword_file " << passwords
            << "\npersistence false\nlog_dest file " << fFolder << "/broker.log\nconnection_messages true\nuser "
            << getpwuid(getuid())->pw_name << "\n";
        Start();
    }
    ~TBroker() {
        Kill();
        std::error_code ec;
        fs::remove_all(fFolder, ec);
    }
    void Start() {
        fPid = fork();
        if (fPid == 0) {
            const std::string config = fFolder + "/mosquitto.conf";
            freopen("/dev/null", "w", stdout);
            freopen("/dev/null", "w", stderr);
            execlp("mosquitto", "mosquitto", "-c", config.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 500; ++i) {
            boost::asio::io_context io;
            boost::asio::ip::tcp::socket socket(io);
            boost::system::error_code ec;
            socket.connect({boost::asio::ip::make_address("127.0.0.1"), fPort}, ec);
            if (!ec) return;
            std::this_thread::sleep_for(10ms);
        }
        throw std::runtime_error("the broker did not listen");
    }
    void Kill() {
        if (fPid <= 0) return;
        kill(fPid, SIGTERM);
        waitpid(fPid, nullptr, 0);
        fPid = -1;
    }
    std::uint16_t Port() const { return fPort; }
    // How often the broker's log says `text`.
    int LogCount(const std::string& text) const {
        std::ifstream log(fFolder + "/broker.log");
        int count = 0;
        for (std::string line; std::getline(log, line);) count += line.find(text) != std::string::npos;
        return count;
    }
    std::string Folder() const { return fFolder; }

private:
    std::uint16_t fPort;
    std::string fFolder;
    pid_t fPid = -1;
};

// What one client heard, with a wait for the next thing.
struct THeard {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<TMqttMessage> messages;
    std::vector<std::string> lines;
    int connects = 0;

    TMqttEvents Events(const std::function<void()>& onConnect = nullptr) {
        return {.connected =
                    [this, onConnect] {
                        if (onConnect) onConnect();
                        std::lock_guard lock(mutex);
                        ++connects;
                        changed.notify_all();
                    },
                .message =
                    [this](const TMqttMessage& message) {
                        std::lock_guard lock(mutex);
                        messages.push_back(message);
                        changed.notify_all();
                    },
                .log =
                    [this](const std::string& line) {
                        std::lock_guard lock(mutex);
                        lines.push_back(line);
                        changed.notify_all();
                    }};
    }
    bool WaitFor(const std::function<bool()>& done, std::chrono::seconds timeout = 20s) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, done);
    }
    bool Has(const std::string& topic, const std::string& payload, std::optional<bool> retain = std::nullopt) const {
        for (const auto& m : messages) {
            if (m.topic == topic && m.payload == payload && (!retain || m.retain == *retain)) return true;
        }
        return false;
    }
};

TMqttConnectOptions Options(const TBroker& broker, const std::string& id, const std::string& passwordFile) {
    return {.host = "127.0.0.1", .port = broker.Port(), .user = "eq", .passwordFile = passwordFile,
            .clientId = id, .keepAlive = 5, .willTopic = "dev/" + id + "/status", .willPayload = "offline"};
}

std::string PasswordFile(const TBroker& broker, const std::string& password) {
    const std::string path = broker.Folder() + "/password-" + password;
    std::ofstream(path) << password << "\n";
    return path;
}

TEST(AsioMqtt, MessagesBothWaysRetainedCopiesAndTheGoodbye) {
    TBroker broker;
    const std::string password = PasswordFile(broker, "secret");
    THeard watcher;
    IMqttConnection* watching = nullptr;
    auto watch = MakeAsioMqttConnection(Options(broker, "watcher", password),
                                        watcher.Events([&watching] { watching->Subscribe("dev/#"); }));
    watching = watch.get();
    watch->Start();
    ASSERT_TRUE(watcher.WaitFor([&] { return watcher.connects == 1; }));

    THeard device;
    IMqttConnection* self = nullptr;
    auto connection = MakeAsioMqttConnection(Options(broker, "a", password), device.Events([&self] {
        self->Subscribe("dev/a/set");
        self->Publish("dev/a/status", "online", true);
    }));
    self = connection.get();
    connection->Start();
    ASSERT_TRUE(watcher.WaitFor([&] { return watcher.Has("dev/a/status", "online", false); }));
    EXPECT_EQ(device.lines.front(), "MQTT: connected to 127.0.0.1:" + std::to_string(broker.Port()));

    // Both ways, with a payload longer than one byte of remaining length holds.
    const std::string big(300, 'x');
    watch->Publish("dev/a/set", big, false);
    ASSERT_TRUE(device.WaitFor([&] { return device.Has("dev/a/set", big, false); }));
    // A retained message reaches a later subscriber marked as the broker's copy.
    watch->Publish("dev/a/set", "kept", true);
    THeard late;
    IMqttConnection* lateSelf = nullptr;
    auto lateConnection = MakeAsioMqttConnection(Options(broker, "late", password),
                                                 late.Events([&lateSelf] { lateSelf->Subscribe("dev/a/set"); }));
    lateSelf = lateConnection.get();
    lateConnection->Start();
    ASSERT_TRUE(late.WaitFor([&] { return late.Has("dev/a/set", "kept", true); }));

    // A clean stop: the goodbye, and no last will after it (the will itself is in the
    // CONNECT packet's test, and the Windows program's SIGKILL scenario).
    connection->Stop("dev/a/status", "bye");
    ASSERT_TRUE(watcher.WaitFor([&] { return watcher.Has("dev/a/status", "bye", false); }));
    watch->Publish("dev/probe", "1", false);
    ASSERT_TRUE(watcher.WaitFor([&] { return watcher.Has("dev/probe", "1"); }));
    EXPECT_FALSE(watcher.Has("dev/a/status", "offline"));
}

TEST(AsioMqtt, RefusedLoginToldOnce) {
    TBroker broker;
    THeard refused;
    auto wrong = MakeAsioMqttConnection(Options(broker, "wrong", PasswordFile(broker, "nope")), refused.Events());
    wrong->Start();
    // The first attempt and two retries (after 1 s and 2 s more), as the broker saw them.
    for (int i = 0; i < 1000 && broker.LogCount("not authorised") < 3; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_GE(broker.LogCount("not authorised"), 3);
    std::lock_guard lock(refused.mutex);
    ASSERT_EQ(refused.lines.size(), 1u) << refused.lines.back();
    EXPECT_NE(refused.lines[0].find("refused the login of user eq: check [MQTT] User="), std::string::npos)
        << refused.lines[0];
    EXPECT_EQ(refused.lines[0].find("nope"), std::string::npos);
    EXPECT_EQ(refused.connects, 0);
}

TEST(AsioMqtt, ReconnectsAfterTheBrokerRestarts) {
    TBroker broker;
    THeard device;
    auto connection = MakeAsioMqttConnection(Options(broker, "b", PasswordFile(broker, "secret")), device.Events());
    connection->Start();
    ASSERT_TRUE(device.WaitFor([&] { return device.connects == 1; }));
    broker.Kill();
    ASSERT_TRUE(device.WaitFor([&] { return device.lines.size() >= 2; }));
    EXPECT_NE(device.lines[1].find("MQTT: lost the connection to 127.0.0.1"), std::string::npos) << device.lines[1];
    EXPECT_FALSE(connection->Publish("x", "y", false));  // dropped while away
    broker.Start();
    ASSERT_TRUE(device.WaitFor([&] { return device.connects == 2; }, 40s));
    EXPECT_EQ(device.lines.back(), "MQTT: connected to 127.0.0.1:" + std::to_string(broker.Port()));
}

}  // namespace
}  // namespace orv::mqtt
