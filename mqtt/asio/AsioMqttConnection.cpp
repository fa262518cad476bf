#include "mqtt/asio/AsioMqttConnection.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace orv::mqtt {

namespace {

namespace net = boost::asio;
using net::ip::tcp;
using namespace std::chrono_literals;

constexpr int kFirstRetrySeconds = 1;
constexpr int kLastRetrySeconds = 30;
// A broker that takes TCP but does not answer CONNECT within this is given up on.
constexpr auto kConnectTimeout = 10s;
// A clean stop waits this long for the goodbye to leave.
constexpr auto kGoodbyeTime = 2s;
// Home Assistant's messages are small; a broker sending more is not one we talk to.
constexpr std::size_t kMaxPacketBytes = 1 << 20;

enum : std::uint8_t {
    kConnect = 0x10,
    kConnack = 0x20,
    kPublish = 0x30,
    kPuback = 0x40,
    kSubscribe = 0x82,
    kPingreq = 0xC0,
    kDisconnect = 0xE0,
};

void PutU16(std::string& out, std::size_t value) {
    out += static_cast<char>((value >> 8) & 0xFF);
    out += static_cast<char>(value & 0xFF);
}

void PutString(std::string& out, std::string_view text) {
    PutU16(out, std::min<std::size_t>(text.size(), 0xFFFF));
    out.append(text.substr(0, 0xFFFF));
}

std::string Packet(std::uint8_t header, const std::string& body) {
    std::string packet(1, static_cast<char>(header));
    packet += MqttRemainingLength(body.size());
    packet += body;
    return packet;
}

// The password: the file's first line; none when there is no file. The Windows program's
// settings folder is in the user's profile, which only the user can read.
std::string ReadPassword(const std::string& path) {
    if (path.empty()) return {};
    std::ifstream file(path, std::ios::binary);
    if (!file) return {};
    std::string password;
    std::getline(file, password);
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return password;
}

class TAsioMqttConnection final : public IMqttConnection {
public:
    TAsioMqttConnection(const TMqttConnectOptions& options, TMqttEvents events)
        : fOptions(options), fEvents(std::move(events)), fPassword(ReadPassword(options.passwordFile)) {
        if (options.tls) {
            throw std::runtime_error("MQTT: this program has no TLS for MQTT yet; use the broker's plain port (TLS=0)");
        }
    }

    ~TAsioMqttConnection() override { Finish(std::nullopt); }

    void Start() override {
        if (fThread.joinable()) return;
        net::co_spawn(fIo, Run(), net::detached);
        fThread = std::thread([this] { fIo.run(); });
    }

    bool Publish(const std::string& topic, const std::string& payload, bool retain) override {
        if (!fConnected.load()) return false;
        net::post(fIo, [this, packet = MqttPublishPacket(topic, payload, retain)]() mutable { Queue(std::move(packet)); });
        return true;
    }

    void Subscribe(const std::string& topic) override {
        net::post(fIo, [this, topic] { Queue(MqttSubscribePacket(topic, NextId())); });
    }

    void Stop(const std::string& topic, const std::string& payload) override { Finish(std::make_pair(topic, payload)); }

private:
    std::string Broker() const { return fOptions.host + ":" + std::to_string(fOptions.port); }

    void Problem(const std::string& text) {
        if (text == fLastProblem) return;
        fLastProblem = text;
        if (fEvents.log) fEvents.log(text);
    }

    std::uint16_t NextId() {
        if (++fNextId == 0) fNextId = 1;
        return fNextId;
    }

    // io thread: a packet to the broker, after the ones before it.
    void Queue(std::string packet) {
        if (!fSocket.is_open()) return;
        fOut.push_back(std::move(packet));
        if (!fWriting) {
            fWriting = true;
            net::co_spawn(fIo, Write(fSession), net::detached);
        }
    }

    net::awaitable<void> Write(std::uint64_t session) {
        boost::system::error_code ec;
        while (!fOut.empty() && session == fSession) {
            co_await net::async_write(fSocket, net::buffer(fOut.front()), net::redirect_error(net::use_awaitable, ec));
            if (ec || session != fSession) break;
            fOut.pop_front();
        }
        if (session != fSession) co_return;
        fWriting = false;
        if (ec || (fClosing && fOut.empty())) Close();
    }

    void Close() {
        boost::system::error_code ignored;
        fSocket.shutdown(tcp::socket::shutdown_both, ignored);
        fSocket.close(ignored);
    }

    // One packet: its first byte and its body.
    net::awaitable<std::pair<std::uint8_t, std::string>> Read() {
        std::uint8_t header = 0;
        co_await net::async_read(fSocket, net::buffer(&header, 1), net::use_awaitable);
        std::size_t length = 0;
        for (int shift = 0;; shift += 7) {
            std::uint8_t byte = 0;
            co_await net::async_read(fSocket, net::buffer(&byte, 1), net::use_awaitable);
            length |= static_cast<std::size_t>(byte & 0x7F) << shift;
            if ((byte & 0x80) == 0) break;
            if (shift >= 21) throw boost::system::system_error(net::error::invalid_argument);
        }
        if (length > kMaxPacketBytes) throw boost::system::system_error(net::error::message_size);
        std::string body(length, '\0');
        if (length > 0) co_await net::async_read(fSocket, net::buffer(body), net::use_awaitable);
        fLastIn = std::chrono::steady_clock::now();
        co_return std::make_pair(header, std::move(body));
    }

    void Received(std::uint8_t header, const std::string& body) {
        if ((header & 0xF0) != kPublish || body.size() < 2) return;  // acks, PINGRESP: nothing to do
        const std::size_t topicLength = (static_cast<std::uint8_t>(body[0]) << 8) | static_cast<std::uint8_t>(body[1]);
        const int qos = (header >> 1) & 0x03;
        std::size_t at = 2 + topicLength;
        if (at > body.size()) return;
        TMqttMessage message{.topic = body.substr(2, topicLength), .payload = {}, .retain = (header & 0x01) != 0};
        if (qos > 0) {
            if (at + 2 > body.size()) return;
            std::string ack;
            ack += body[at];
            ack += body[at + 1];
            if (qos == 1) Queue(Packet(kPuback, ack));
            at += 2;
        }
        message.payload = body.substr(at);
        if (fEvents.message) fEvents.message(message);
    }

    // Pings while the session lasts; a broker silent for two keep-alives is gone.
    net::awaitable<void> KeepAlive(std::uint64_t session) {
        const auto interval = std::chrono::seconds(std::max(1, fOptions.keepAlive / 2));
        boost::system::error_code ec;
        while (session == fSession && !fStopping.load()) {
            fPing.expires_after(interval);
            co_await fPing.async_wait(net::redirect_error(net::use_awaitable, ec));
            if (session != fSession || fStopping.load()) co_return;
            if (std::chrono::steady_clock::now() - fLastIn > std::chrono::seconds(2 * fOptions.keepAlive)) {
                Close();
                co_return;
            }
            Queue(std::string{static_cast<char>(kPingreq), '\0'});
        }
    }

    net::awaitable<void> Run() {
        int retry = kFirstRetrySeconds;
        while (!fStopping.load()) {
            std::string failure;
            bool wasConnected = false;
            bool refused = false;
            const std::uint64_t session = ++fSession;
            try {
                const auto endpoints =
                    co_await fResolver.async_resolve(fOptions.host, std::to_string(fOptions.port), net::use_awaitable);
                fDeadline.expires_after(kConnectTimeout);
                fDeadline.async_wait([this, session](const boost::system::error_code& ec) {
                    if (!ec && session == fSession && !fConnected.load()) Close();
                });
                bool open = false;
                boost::system::error_code ec;
                for (const auto& entry : endpoints) {
                    Close();
                    co_await fSocket.async_connect(entry.endpoint(), net::redirect_error(net::use_awaitable, ec));
                    if (!ec) {
                        open = true;
                        break;
                    }
                    if (fStopping.load()) break;
                }
                if (!open) throw boost::system::system_error(ec ? ec : net::error::host_not_found);
                fSocket.set_option(tcp::no_delay(true), ec);
                co_await net::async_write(fSocket, net::buffer(MqttConnectPacket(fOptions, fPassword)), net::use_awaitable);
                const auto [header, body] = co_await Read();
                if (header != kConnack || body.size() != 2) throw boost::system::system_error(net::error::invalid_argument);
                if (const int rc = static_cast<std::uint8_t>(body[1]); rc != 0) {
                    refused = true;
                    if (rc == 4 || rc == 5) {
                        Problem("MQTT: the broker at " + Broker() + " refused the login" +
                                (fOptions.user.empty() ? std::string(" (no [MQTT] User= is set)")
                                                       : " of user " + fOptions.user +
                                                             ": check [MQTT] User= and the password file") +
                                "; trying again now and then");
                    } else {
                        Problem("MQTT: the broker at " + Broker() + " refused the connection (code " +
                                std::to_string(rc) + "); trying again now and then");
                    }
                    throw boost::system::system_error(net::error::connection_refused);
                }
                fDeadline.cancel();
                retry = kFirstRetrySeconds;
                fConnected.store(true);
                wasConnected = true;
                fLastProblem.clear();
                if (fEvents.log) fEvents.log("MQTT: connected to " + Broker());
                net::co_spawn(fIo, KeepAlive(session), net::detached);
                if (fEvents.connected) fEvents.connected();
                for (;;) {
                    const auto [type, packet] = co_await Read();
                    Received(type, packet);
                }
            } catch (const boost::system::system_error& e) {
                failure = e.code().message();
            }
            fConnected.store(false);
            ++fSession;  // the writer and the pinger of this session end
            fOut.clear();
            fWriting = false;
            fDeadline.cancel();
            fPing.cancel();
            Close();
            if (fStopping.load()) break;
            if (!refused) {
                Problem(wasConnected ? "MQTT: lost the connection to " + Broker() + " (" + failure + "); trying again"
                                     : "MQTT: cannot reach the broker at " + Broker() + " (" + failure + "); trying again");
            }
            fRetry.expires_after(std::chrono::seconds(retry));
            boost::system::error_code ignored;
            co_await fRetry.async_wait(net::redirect_error(net::use_awaitable, ignored));
            retry = std::min(retry * 2, kLastRetrySeconds);
        }
    }

    // Any thread but the connection's: the goodbye when connected, then the thread ends.
    void Finish(std::optional<std::pair<std::string, std::string>> goodbye) {
        if (!fThread.joinable()) return;
        net::post(fIo, [this, goodbye = std::move(goodbye)] {
            fStopping.store(true);
            fResolver.cancel();
            fRetry.cancel();
            fPing.cancel();
            if (fConnected.load()) {
                if (goodbye) Queue(MqttPublishPacket(goodbye->first, goodbye->second, true));
                Queue(std::string{static_cast<char>(kDisconnect), '\0'});
                fClosing = true;  // closed once written (or after kGoodbyeTime)
                fDeadline.expires_after(kGoodbyeTime);
                fDeadline.async_wait([this](const boost::system::error_code& ec) {
                    if (!ec) Close();
                });
            } else {
                fDeadline.cancel();
                Close();
            }
        });
        fThread.join();
    }

    const TMqttConnectOptions fOptions;
    const TMqttEvents fEvents;
    const std::string fPassword;
    net::io_context fIo{1};
    tcp::socket fSocket{fIo};
    tcp::resolver fResolver{fIo};
    net::steady_timer fDeadline{fIo};  // CONNECT's answer, the goodbye
    net::steady_timer fPing{fIo};
    net::steady_timer fRetry{fIo};
    std::thread fThread;
    std::atomic<bool> fConnected{false};
    std::atomic<bool> fStopping{false};
    // The io thread's alone:
    std::uint64_t fSession = 0;  // one per connection attempt: a writer or pinger of an older one stops
    std::deque<std::string> fOut;
    bool fWriting = false;
    bool fClosing = false;
    std::uint16_t fNextId = 0;
    std::chrono::steady_clock::time_point fLastIn{};
    std::string fLastProblem;
};

}  // namespace

std::string MqttRemainingLength(std::size_t length) {
    std::string bytes;
    do {
        std::uint8_t byte = length % 128;
        length /= 128;
        if (length > 0) byte |= 0x80;
        bytes += static_cast<char>(byte);
    } while (length > 0);
    return bytes;
}

std::string MqttConnectPacket(const TMqttConnectOptions& options, const std::string& password) {
    std::string body;
    PutString(body, "MQTT");
    body += static_cast<char>(4);  // 3.1.1
    std::uint8_t flags = 0x02;      // a clean session: everything is published again anyway
    if (!options.willTopic.empty()) flags |= 0x04 | 0x08 | 0x20;  // a will, QoS 1, retained
    if (!options.user.empty()) {
        flags |= 0x80;
        if (!password.empty()) flags |= 0x40;
    }
    body += static_cast<char>(flags);
    PutU16(body, static_cast<std::size_t>(std::clamp(options.keepAlive, 0, 0xFFFF)));
    PutString(body, options.clientId);
    if (!options.willTopic.empty()) {
        PutString(body, options.willTopic);
        PutString(body, options.willPayload);
    }
    if (!options.user.empty()) {
        PutString(body, options.user);
        if (!password.empty()) PutString(body, password);
    }
    return Packet(kConnect, body);
}

std::string MqttPublishPacket(std::string_view topic, std::string_view payload, bool retain) {
    std::string body;
    PutString(body, topic);
    body.append(payload);
    return Packet(static_cast<std::uint8_t>(kPublish | (retain ? 0x01 : 0x00)), body);
}

std::string MqttSubscribePacket(std::string_view topic, std::uint16_t packetId) {
    std::string body;
    PutU16(body, packetId);
    PutString(body, topic);
    body += '\0';  // QoS 0
    return Packet(kSubscribe, body);
}

std::unique_ptr<IMqttConnection> MakeAsioMqttConnection(const TMqttConnectOptions& options, TMqttEvents events) {
    return std::make_unique<TAsioMqttConnection>(options, std::move(events));
}

}  // namespace orv::mqtt
