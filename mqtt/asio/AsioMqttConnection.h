// An MQTT 3.1.1 client of our own over Boost.Asio, for the Windows program, which has no
// client library to link (Debian builds none for MinGW-w64). It speaks what Home Assistant's
// side needs and nothing more: CONNECT with a login and a last will, PUBLISH at QoS 0 both
// ways, SUBSCRIBE, PINGREQ, DISCONNECT. Its own io context runs on a thread of its own;
// other threads only queue. Reconnects after 1, 2, 4 … 30 s, and tells each kind of trouble
// once. No TLS: the options are refused with TLS=1.
#pragma once

#include "mqtt/MqttConnection.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orv::mqtt {

std::unique_ptr<IMqttConnection> MakeAsioMqttConnection(const TMqttConnectOptions& options, TMqttEvents events);

// The packets, for the client and its tests.
std::string MqttConnectPacket(const TMqttConnectOptions& options, const std::string& password);
std::string MqttPublishPacket(std::string_view topic, std::string_view payload, bool retain);
std::string MqttSubscribePacket(std::string_view topic, std::uint16_t packetId);
// A packet's remaining length as MQTT writes it: seven bits a byte, low ones first.
std::string MqttRemainingLength(std::size_t length);

}  // namespace orv::mqtt
