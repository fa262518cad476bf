// The web remote's limits, named once next to nothing else.
#pragma once

#include <chrono>
#include <cstddef>

namespace orv::web {

struct TWebLimits {
    std::size_t maxHeaderBytes = 8 * 1024;   // 431 beyond
    std::size_t maxBodyBytes = 16 * 1024;    // 413 beyond
    std::size_t maxMessageBytes = 4 * 1024;  // a WebSocket message beyond closes it
    std::chrono::milliseconds headerTimeout{10000};  // a request's head within this, or close
    std::size_t maxConnections = 256;        // a connection beyond is closed at once
    // A WebSocket client this many messages behind (one that does not read) is dropped.
    std::size_t maxQueuedMessages = 16;
    // How often the card is read for changes made outside the program, while anyone listens.
    std::chrono::milliseconds watchInterval{500};
    // The threads that run the io context the server is given. With one, a connection runs on
    // the io context itself: a strand then only costs a lock and a hand-off for every handler.
    unsigned ioThreads = 1;
};

}  // namespace orv::web
