// A connection to an MQTT broker as Home Assistant's side of the program sees it: publish,
// subscribe, and hear when the broker accepted us and what it sends. The connection keeps
// itself up (reconnecting with backoff) on a thread of its own; nothing here ever waits on
// the broker. The client library behind it is the program's choice (mqtt/mosquitto/ on the
// Linux host).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace orv::mqtt {

struct TMqttMessage {
    std::string topic;
    std::string payload;
    bool retain = false;  // delivered from the broker's store, not sent just now
};

struct TMqttEvents {
    // The broker accepted the connection (the first time and after every reconnect): subscribe
    // and publish everything again here. On the connection's thread.
    std::function<void()> connected;
    // A message on a subscribed topic. On the connection's thread.
    std::function<void(const TMqttMessage&)> message;
    // A line for the user (connected, lost, refused); never carries the password. Any thread.
    std::function<void(const std::string&)> log;
};

struct TMqttConnectOptions {
    std::string host;
    std::uint16_t port = 1883;
    std::string user;
    // Holds the password (its first line); read when the connection starts, never logged. The
    // connection refuses a file that others may read.
    std::string passwordFile;
    bool tls = false;
    std::string caFile;
    std::string clientId;
    int keepAlive = 60;
    // The last will: the broker publishes it (retained) when we vanish without a goodbye.
    std::string willTopic;
    std::string willPayload;
};

class IMqttConnection {
public:
    virtual ~IMqttConnection() = default;
    // Its thread starts and connects when it can. Once, before anything else.
    virtual void Start() = 0;
    // Any thread. Queues the message for the connection's thread; false (dropped) while not
    // connected: everything is published again on the next connect.
    virtual bool Publish(const std::string& topic, const std::string& payload, bool retain) = 0;
    // Any thread, best from `connected`.
    virtual void Subscribe(const std::string& topic) = 0;
    // Publishes `payload` retained on `topic` when connected, says goodbye to the broker
    // (so that it does not send the last will) and ends the thread. Once; the destructor
    // does it without a message.
    virtual void Stop(const std::string& topic, const std::string& payload) = 0;
};

// Sets up a connection, not yet started: its events may come as soon as Start is called.
// Raises std::runtime_error (a line for the user) when the options cannot work at all.
using TMqttConnectionFactory =
    std::function<std::unique_ptr<IMqttConnection>(const TMqttConnectOptions& options, TMqttEvents events)>;

}  // namespace orv::mqtt
