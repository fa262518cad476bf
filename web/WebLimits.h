// The web remote's limits, named once next to nothing else.
#pragma once

#include <chrono>
#include <cstddef>

namespace orv::web {

struct TWebLimits {
    std::size_t maxHeaderBytes = 8 * 1024;   // 431 beyond
    std::size_t maxBodyBytes = 16 * 1024;    // 413 beyond
    std::size_t maxMessageBytes = 4 * 1024;  // a WebSocket message beyond closes it
    // A chunked body's size line (with its extensions), or its trailer fields, all in one
    // piece: the bytes buffered for it beyond this answer 431 and close. The rest of a body is
    // taken as it comes (and counts against maxBodyBytes).
    std::size_t maxChunkHeadBytes = 8 * 1024;
    std::chrono::milliseconds headerTimeout{10000};  // a request's head within this, or close
    // When this many are open, a new connection closes the one that has waited longest for
    // its request to arrive (or been heard from longest ago, a WebSocket), never one whose
    // command is being carried out; only when every one is busy is the new one closed.
    std::size_t maxConnections = 256;
    // A WebSocket client this many messages behind (one that does not read) is dropped.
    std::size_t maxQueuedMessages = 16;
    // How often the card is read for changes made outside the program, while anyone listens.
    std::chrono::milliseconds watchInterval{500};
    // The threads that run the io context the server is given. With one, a connection runs on
    // the io context itself: a strand then only costs a lock and a hand-off for every handler.
    unsigned ioThreads = 1;
};

}  // namespace orv::web
