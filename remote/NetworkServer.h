// The network server under TTCPServer: IPv4 and IPv6 listening endpoints, accepted
// connections, and each connection's line reader and writer, on a few Asio io threads.
// Portable (Linux and MinGW): no POSIX or Windows calls here.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace boost::asio {
class io_context;
}

namespace orv {

// One accepted connection as the protocol handlers see it. The connection reads no further
// line until the handler answers with exactly one of Reply, Fail or Drop; all three may be
// called from any thread.
class TConnectionContext {
public:
    virtual ~TConnectionContext() = default;
    // Sends `bytes` as one write (nothing when empty), then goes on with the next line.
    virtual void Reply(std::string bytes) = 0;
    // Sends the error reply, then closes the connection.
    virtual void Fail() = 0;
    // Closes the connection without sending anything more.
    virtual void Drop() = 0;
};

struct TNetworkHandlers {
    // Once per connection, before any line is read.
    std::function<void(const std::shared_ptr<TConnectionContext>&)> onConnect;
    // Once per complete line (LF and the one CR before it removed).
    std::function<void(const std::shared_ptr<TConnectionContext>&, std::string line)> onLine;
};

struct TNetworkLimits {
    std::size_t maxLineLength = 16384;   // bytes before the LF, CR included
    std::size_t maxConnections = 4096;   // a connection beyond this is closed at once
    std::string errorReply;              // what Fail sends
    // After an error reply, how long the client's further input is read and dropped before
    // the close, so that the reply reaches it instead of a reset.
    std::chrono::milliseconds drainTime{1000};
    // Pause before accepting again after the system refused an accept (e.g. no descriptors).
    std::chrono::milliseconds acceptRetry{100};
    // The threads that run the io context: its own, or its owner's when it is given one. One is
    // plenty: the io thread only moves bytes (commands run under the main thread's rule), and a
    // second one mostly adds wake-ups between the two. With one, connections need no strand.
    unsigned ioThreads = 1;
};

class TNetworkServer {
public:
    // On an io context and `limits.ioThreads` threads of its own.
    TNetworkServer(TNetworkHandlers handlers, TNetworkLimits limits);
    // On `io`, which its owner runs; Stop then closes everything on those threads without
    // waiting, and the owner waits for them (after this server has stopped).
    TNetworkServer(TNetworkHandlers handlers, TNetworkLimits limits, boost::asio::io_context& io);
    ~TNetworkServer();  // Stop()

    TNetworkServer(const TNetworkServer&) = delete;
    TNetworkServer& operator=(const TNetworkServer&) = delete;

    // Binds 0.0.0.0 and, where the system can make IPv6 sockets, :: (IPv6 only) on `port`
    // (0: the system chooses per endpoint), listens (backlog 15 on Windows, the system's
    // largest elsewhere) and starts serving.
    // Raises NetworkError and leaves nothing bound or listening on failure.
    // `loopbackOnly`: 127.0.0.1 and ::1 instead, reachable from this machine alone.
    void Start(std::uint16_t port, bool loopbackOnly = false);
    // Stops listening, closes every connection without a further byte, waits for its own io
    // threads. Never waits for the main thread. Nothing when not started.
    void Stop();

    bool Listening() const;
    std::vector<std::uint16_t> BoundPorts() const;
    std::size_t ConnectionCount() const;

    struct TCore;  // the running io context, acceptors and connections of one activation

private:
    TNetworkHandlers fHandlers;
    TNetworkLimits fLimits;
    boost::asio::io_context* fIo = nullptr;  // given; null: its own
    std::shared_ptr<TCore> fCore;
    std::vector<std::uint16_t> fBoundPorts;
};

}  // namespace orv
