// The MQTT connection over libmosquitto (Debian's libmosquitto-dev), on a thread of its own
// named "orvatone-mqtt": it connects without blocking, runs the library's loop, reconnects
// after 1, 2, 4 … 30 s while the broker is away, and tells each kind of trouble once.
// Other threads only queue messages for it (the library is told it is used from several).
#pragma once

#include "mqtt/MqttConnection.h"

namespace orv::mqtt {

std::unique_ptr<IMqttConnection> MakeMosquittoConnection(const TMqttConnectOptions& options, TMqttEvents events);

}  // namespace orv::mqtt
