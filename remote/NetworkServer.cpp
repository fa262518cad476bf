#include "remote/NetworkServer.h"

#include "platform/Errors.h"
#include "platform/Listeners.h"
#include "platform/ServedCount.h"
#include "remote/LineFramer.h"

#include <boost/asio.hpp>

#include <array>
#include <atomic>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>
#include <utility>

namespace orv {

namespace {

using tcp = boost::asio::ip::tcp;

// Bytes taken from the socket per read; with no read while a line is in hand, a
// connection never holds more than one line plus one chunk.
constexpr std::size_t kReadChunk = 4096;
// The read a waiting connection has posted goes into a small buffer of its own (a request
// line fits); a full one means more may wait, which is read at once into a chunk on the
// stack. A read rather than a readiness wait: Asio re-arms epoll for every wait, not for a
// read.
constexpr std::size_t kWaitingRead = 128;
// Lines answered in one go before the connection lets the others have the thread.
constexpr std::size_t kLinesPerTurn = 32;
// Chunks read and dropped per wake-up while draining after an error reply.
constexpr std::size_t kDrainChunksPerWake = 16;

class TConnection;

}  // namespace

struct TNetworkServer::TCore : std::enable_shared_from_this<TNetworkServer::TCore> {
    // `given`: serve on it (its owner runs it); null: on an io context and threads of our own.
    TCore(TNetworkHandlers h, TNetworkLimits l, boost::asio::io_context* given)
        : ownIo(given ? nullptr : std::make_unique<boost::asio::io_context>()),
          io(given ? *given : *ownIo),
          handlers(std::move(h)),
          limits(std::move(l)) {
        if (ownIo) work.emplace(boost::asio::make_work_guard(io));
    }

    struct TListener {
        explicit TListener(boost::asio::io_context& io)
            : strand(boost::asio::make_strand(io)), acceptor(strand), retry(strand) {}
        boost::asio::strand<boost::asio::io_context::executor_type> strand;
        tcp::acceptor acceptor;
        boost::asio::steady_timer retry;
    };

    void Admit(tcp::socket socket);
    void Remove(const std::shared_ptr<TConnection>& connection);

    std::unique_ptr<boost::asio::io_context> ownIo;
    boost::asio::io_context& io;
    TNetworkHandlers handlers;
    TNetworkLimits limits;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
    std::vector<std::thread> threads;
    std::vector<std::unique_ptr<TListener>> listeners;

    mutable std::mutex mutex;  // guards the two below
    std::unordered_set<std::shared_ptr<TConnection>> connections;
    bool stopping = false;

    TServedCount linesServed;  // lines handed to the protocol, on every connection
};

namespace {

using TCore = TNetworkServer::TCore;

void CloseQuietly(tcp::socket& socket) {
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    socket.close(ignored);
}

class TConnection final : public TConnectionContext,
                          public std::enable_shared_from_this<TConnection> {
public:
    TConnection(std::shared_ptr<TCore> core, tcp::socket socket)
        : fCore(std::move(core)), fSocket(std::move(socket)), fDrainTimer(fSocket.get_executor()) {
        if (const auto* strand = fSocket.get_executor().target<TStrand>()) fStrand = *strand;
    }

    void Start() {
        Post([self = shared_from_this()] {
            boost::system::error_code ec;
            self->fSocket.non_blocking(true, ec);
            if (ec) return self->CloseNow();
            self->Call([&] { self->fCore->handlers.onConnect(self); });
        });
    }

    void Reply(std::string bytes) override {
        // Answered inside the line's own handler (a query run on this thread): ProcessInput
        // writes it when the handler returns, with no hand-off through the queue.
        if (RunsHere() && fInLine) {
            fLineReply = std::move(bytes);
            fLineAnswered = true;
            return;
        }
        Post([self = shared_from_this(), bytes = std::move(bytes)]() mutable {
            if (self->IsClosed()) return;
            if (bytes.empty()) return self->ProcessInput();
            self->fOutput = std::move(bytes);
            boost::asio::async_write(self->fSocket, boost::asio::buffer(self->fOutput),
                              [self](const boost::system::error_code& ec, std::size_t) {
                                  if (ec) return self->CloseNow();
                                  self->fOutput.clear();
                                  self->ProcessInput();
                              });
        });
    }

    void Fail() override {
        Post([self = shared_from_this()] { self->FailNow(); });
    }

    void Drop() override {
        Post([self = shared_from_this()] { self->CloseNow(); });
    }

    // Server stop: nothing more is read or written; the socket is closed on the strand.
    void Abandon() {
        std::lock_guard lock(fMutex);
        if (fClosed) return;
        fClosed = true;
        boost::asio::post(fSocket.get_executor(), [self = shared_from_this()] { self->CloseNow(); });
    }

private:
    template <class F>
    void Post(F&& f) {
        // Under the lock, so that a stopped server never gets work posted after its stop.
        std::lock_guard lock(fMutex);
        if (fClosed) return;
        boost::asio::post(fSocket.get_executor(), std::forward<F>(f));
    }

    // On this connection's strand, or with one thread, on the io thread.
    bool RunsHere() const {
        if (fStrand) return fStrand->running_in_this_thread();
        return fCore->io.get_executor().running_in_this_thread();
    }

    // Read without the lock, which only orders a stop against new posts.
    bool IsClosed() const { return fClosed.load(std::memory_order_acquire); }

    // A handler that raises leaves the connection with the error reply.
    template <class F>
    void Call(F&& f) {
        try {
            f();
        } catch (...) {
            FailNow();
        }
    }

    // Hands the next complete line to the protocol, or reads more. A line answered while its
    // handler runs is written here and the next one taken, up to a turn's worth.
    void ProcessInput() {
        for (std::size_t lines = 0;; ++lines) {
            if (IsClosed()) return;
            if (lines == kLinesPerTurn) {
                Post([self = shared_from_this()] { self->ProcessInput(); });
                return;
            }
            std::string line;
            switch (fFramer.Next(line)) {
            case TLineFramer::TResult::TooLong:
                return FailNow();
            case TLineFramer::TResult::Line: {
                auto self = shared_from_this();
                fServed.Served(fCore->linesServed);
                fInLine = true;
                fLineAnswered = false;
                Call([&] { fCore->handlers.onLine(self, std::move(line)); });
                fInLine = false;
                // Not answered yet: the reply comes from another thread and goes on from there.
                if (!fLineAnswered) return;
                if (!WriteLineReply()) return;
                continue;
            }
            case TLineFramer::TResult::NeedMore:
                break;
            }
            // The client closed: an incomplete last line is discarded.
            if (fEof) return CloseNow();
            // Right after a reply, with the others busy: read after their turn.
            if (fServed.OthersBusy(fCore->linesServed) && lines > 0) {
                // Deferred from inside this connection's own handler, so the io context runs
                // and no stop can come between: the queue of this thread takes it, unlocked.
                // Then a plain read, which usually finds the line: no reactor operation, no
                // second hand-off of its completion; with nothing there, the wait as usual.
                boost::asio::defer(fSocket.get_executor(), [self = shared_from_this()] {
                    if (!self->IsClosed()) self->ReadAvailable();
                });
                return;
            }
            return WaitForInput();
        }
    }

    // Writes the reply made inside the line's handler: at once as far as the socket takes
    // it, the rest in the background. true: all written, go on with the next line.
    bool WriteLineReply() {
        if (fLineReply.empty()) return true;  // an ignored line: nothing to say
        boost::system::error_code ec;
        std::size_t n = fSocket.write_some(boost::asio::buffer(fLineReply), ec);
        if (ec == boost::asio::error::would_block || ec == boost::asio::error::try_again) {
            n = 0;
        } else if (ec) {
            CloseNow();
            return false;
        }
        if (n == fLineReply.size()) return true;
        fOutput.assign(fLineReply, n);
        boost::asio::async_write(fSocket, boost::asio::buffer(fOutput),
                                 [self = shared_from_this()](const boost::system::error_code& wec, std::size_t) {
                                     if (wec) return self->CloseNow();
                                     self->fOutput.clear();
                                     self->ProcessInput();
                                 });
        return false;
    }

    void WaitForInput() {
        fSocket.async_read_some(boost::asio::buffer(fWaitingRead),
                                [self = shared_from_this()](const boost::system::error_code& ec, std::size_t n) {
                                    if (self->IsClosed()) return;
                                    if (ec == boost::asio::error::eof) {
                                        self->fEof = true;
                                    } else if (ec) {
                                        return self->CloseNow();
                                    } else {
                                        self->fFramer.Append({self->fWaitingRead.data(), n});
                                        if (n == self->fWaitingRead.size()) return self->ReadAvailable();
                                    }
                                    self->ProcessInput();
                                });
    }

    // After a full waiting read, or after the others' turn: what the socket holds now, one
    // chunk at most. With nothing there, ProcessInput goes back to waiting.
    void ReadAvailable() {
        std::array<char, kReadChunk> chunk;
        boost::system::error_code ec;
        const std::size_t n = fSocket.read_some(boost::asio::buffer(chunk), ec);
        if (ec == boost::asio::error::would_block || ec == boost::asio::error::try_again) {
            // nothing more now
        } else if (ec == boost::asio::error::eof) {
            fEof = true;
        } else if (ec) {
            return CloseNow();
        } else {
            fFramer.Append({chunk.data(), n});
        }
        ProcessInput();
    }

    void FailNow() {
        if (IsClosed()) return;
        fOutput = fCore->limits.errorReply;
        boost::asio::async_write(fSocket, boost::asio::buffer(fOutput),
                          [self = shared_from_this()](const boost::system::error_code& ec, std::size_t) {
                              if (self->IsClosed()) return;
                              if (ec) return self->CloseNow();
                              boost::system::error_code ignored;
                              self->fSocket.shutdown(tcp::socket::shutdown_send, ignored);
                              self->StartDrain();
                          });
    }

    // Reads and drops what the client still sends, for a bounded while, so that closing
    // with unread input does not reset the connection before the error reply is read.
    void StartDrain() {
        fFramer.Clear();
        fDrainTimer.expires_after(fCore->limits.drainTime);
        fDrainTimer.async_wait([self = shared_from_this()](const boost::system::error_code&) { self->CloseNow(); });
        Drain();
    }

    void Drain() {
        fSocket.async_wait(tcp::socket::wait_read,
                           [self = shared_from_this()](const boost::system::error_code& ec) {
                               if (self->IsClosed()) return;
                               if (ec) return self->CloseNow();
                               std::array<char, kReadChunk> chunk;
                               boost::system::error_code rec;
                               // A bounded batch per wake-up: a client that sends as fast as we
                               // read would otherwise hold this io thread, and the drain timer
                               // on this strand, for as long as it likes.
                               for (std::size_t i = 0; i < kDrainChunksPerWake && !rec; ++i) {
                                   self->fSocket.read_some(boost::asio::buffer(chunk), rec);
                               }
                               if (!rec || rec == boost::asio::error::would_block || rec == boost::asio::error::try_again)
                                   return self->Drain();
                               self->CloseNow();  // end of stream or a broken connection
                           });
    }

    // Shut down sending, then close. Idempotent; on the strand.
    void CloseNow() {
        {
            std::lock_guard lock(fMutex);
            fClosed = true;
        }
        fDrainTimer.cancel();
        if (fSocket.is_open()) CloseQuietly(fSocket);
        fFramer.Clear();
        fCore->Remove(shared_from_this());
    }

    using TStrand = boost::asio::strand<boost::asio::io_context::executor_type>;

    // Declared first: the io context must outlive the socket and the timer.
    std::shared_ptr<TCore> fCore;
    tcp::socket fSocket;  // its executor is this connection's strand
    std::optional<TStrand> fStrand;  // the same, to ask whether it runs here
    boost::asio::steady_timer fDrainTimer;
    TLineFramer fFramer{fCore->limits.maxLineLength};
    std::string fOutput;     // the write in flight
    bool fEof = false;
    std::array<char, kWaitingRead> fWaitingRead;
    // On the strand only: a line's handler is running, and what it answered there.
    bool fInLine = false;
    bool fLineAnswered = false;
    std::string fLineReply;
    TServedMark fServed;  // in this connection's handlers only

    std::mutex fMutex;  // fClosed is set under it; Post checks it under it
    std::atomic<bool> fClosed{false};
};

void Accept(const std::shared_ptr<TCore>& core, TCore::TListener& listener) {
    if (!listener.acceptor.is_open()) return;
    listener.acceptor.async_accept(
        ConnectionExecutor(core->io, core->limits.ioThreads), [core, &listener](const boost::system::error_code& ec, tcp::socket socket) {
            if (!listener.acceptor.is_open() || ec == boost::asio::error::operation_aborted) return;
            if (ec) {
                // Out of descriptors or similar: the pending connection stays queued, so
                // accepting again at once would spin. Try again after a pause.
                listener.retry.expires_after(core->limits.acceptRetry);
                listener.retry.async_wait([core, &listener](const boost::system::error_code& tec) {
                    if (!tec) Accept(core, listener);
                });
                return;
            }
            try {
                core->Admit(std::move(socket));
            } catch (...) {
                // No memory for this connection: it is dropped, the listener goes on.
            }
            Accept(core, listener);
        });
}

}  // namespace

void TCore::Admit(tcp::socket socket) {
    std::shared_ptr<TConnection> connection;
    {
        std::lock_guard lock(mutex);
        if (!stopping && connections.size() < limits.maxConnections) {
            connection = std::make_shared<TConnection>(shared_from_this(), std::move(socket));
            connections.insert(connection);
        }
    }
    if (!connection) {
        CloseQuietly(socket);  // over the limit, or stopping: closed at once, the others go on
        return;
    }
    connection->Start();
}

void TCore::Remove(const std::shared_ptr<TConnection>& connection) {
    std::lock_guard lock(mutex);
    connections.erase(connection);
}

// ---- TNetworkServer ----

TNetworkServer::TNetworkServer(TNetworkHandlers handlers, TNetworkLimits limits)
    : fHandlers(std::move(handlers)), fLimits(std::move(limits)) {}

TNetworkServer::TNetworkServer(TNetworkHandlers handlers, TNetworkLimits limits, boost::asio::io_context& io)
    : fHandlers(std::move(handlers)), fLimits(std::move(limits)), fIo(&io) {}

TNetworkServer::~TNetworkServer() { Stop(); }

void TNetworkServer::Start(std::uint16_t port, bool loopbackOnly) {
    if (fCore) return;
    auto core = std::make_shared<TCore>(fHandlers, fLimits, fIo);

    // Round one: make and bind every endpoint; round two: listen on each. A failure drops
    // the whole core, which closes whatever was bound before it.
    const tcp families[] = {tcp::v4(), tcp::v6()};
    for (const tcp& family : families) {
        auto listener = std::make_unique<TCore::TListener>(core->io);
        if (BindListener(listener->acceptor, family, port, [port](const std::string&) { return BindFailedMessage(port); },
                         loopbackOnly)) {
            core->listeners.push_back(std::move(listener));
        }
    }
    for (auto& listener : core->listeners) StartListening(listener->acceptor, kListenBacklog);

    std::vector<std::uint16_t> ports;
    for (auto& listener : core->listeners) ports.push_back(listener->acceptor.local_endpoint().port());
    for (auto& listener : core->listeners) Accept(core, *listener);

    // On a given io context its owner runs the threads.
    const unsigned count = core->ownIo ? std::max(1u, fLimits.ioThreads) : 0u;
    try {
        for (unsigned i = 0; i < count; ++i) {
            core->threads.emplace_back([io = &core->io] {
                for (;;) {
                    try {
                        io->run();
                        return;
                    } catch (...) {
                        // A handler's failure ends only its own connection; keep serving.
                    }
                }
            });
        }
    } catch (...) {
        fCore = core;
        Stop();
        throw;
    }
    fCore = std::move(core);
    fBoundPorts = std::move(ports);
}

void TNetworkServer::Stop() {
    if (!fCore) return;
    std::shared_ptr<TCore> core = std::move(fCore);
    fCore.reset();
    fBoundPorts.clear();

    std::vector<std::shared_ptr<TConnection>> open;
    {
        std::lock_guard lock(core->mutex);
        core->stopping = true;
        open.assign(core->connections.begin(), core->connections.end());
    }
    std::vector<std::future<void>> closed;
    for (auto& listener : core->listeners) {
        auto done = std::make_shared<std::promise<void>>();
        closed.push_back(done->get_future());
        boost::asio::post(listener->strand, [l = listener.get(), done] {
            boost::system::error_code ignored;
            l->acceptor.close(ignored);
            l->retry.cancel();
            done->set_value();
        });
    }
    for (auto& connection : open) connection->Abandon();
    open.clear();

    // On a given io context its owner runs the threads (and is never one of them here): the
    // ports are free once this returns, as with threads of our own; the connections finish
    // closing on those threads, which the owner waits for.
    if (!core->ownIo) {
        for (auto& f : closed) f.wait();
        return;
    }
    // Nothing here waits for the main thread: a connection whose command sits in the main
    // thread's queue has no socket operation pending, so the io threads run dry.
    core->work.reset();
    for (auto& thread : core->threads) thread.join();
    core->threads.clear();

    std::lock_guard lock(core->mutex);
    core->connections.clear();
}

bool TNetworkServer::Listening() const { return fCore != nullptr; }

std::vector<std::uint16_t> TNetworkServer::BoundPorts() const { return fBoundPorts; }

std::size_t TNetworkServer::ConnectionCount() const {
    if (!fCore) return 0;
    std::lock_guard lock(fCore->mutex);
    return fCore->connections.size();
}

}  // namespace orv
