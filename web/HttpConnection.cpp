#include "web/HttpConnection.h"

#include "web/AwaitCallback.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
// g++ 12 with the sanitizers at -O2 finds that Beast's parser "may" read its content length,
// a boost::optional, uninitialised: a false positive inside Boost, silenced for Boost only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/beast/http.hpp>
#pragma GCC diagnostic pop
#include <boost/beast/websocket/rfc6455.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

// g++ 12 at -O1 with the sanitizers takes the coroutine frame's own operator delete (Asio's
// awaitable_frame_base recycles frames) for a mismatch with the global new: a false positive
// of that compiler on coroutines, silenced for this file's coroutines only.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace orv::web {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using net::awaitable;
constexpr auto kTuple = net::as_tuple(net::use_awaitable);

// One HTTP connection's socket, and the deadline its watchdog holds the reads and writes to
// (a request's head within the limit, also between keep-alive requests). One timer per
// connection that moves only when it fires: a deadline set per request costs a store.
class THttpConnection : public std::enable_shared_from_this<THttpConnection> {
public:
    using TClock = std::chrono::steady_clock;
    THttpConnection(tcp::socket socket, std::chrono::milliseconds limit)
        : fSocket(std::move(socket)), fWatchdog(fSocket.get_executor()), fLimit(limit) {}

    tcp::socket& Socket() { return fSocket; }
    // On the connection's executor, as everything below.
    void StartWatchdog() { Watch(); }
    // What is read or written from now on must be done within the limit.
    void Arm() { fDeadline = TClock::now() + fLimit; }
    // No deadline: a request is being carried out.
    void Pause() { fDeadline = TClock::time_point::max(); }
    // The socket goes elsewhere (a WebSocket) or is closed: the watchdog ends.
    void Release() {
        fReleased = true;
        fWatchdog.cancel();
    }
    void Close() {
        Release();
        beast::error_code ignored;
        fSocket.shutdown(tcp::socket::shutdown_both, ignored);
        fSocket.close(ignored);
    }

private:
    void Watch() {
        // While paused it looks again after one limit: a command's drive is far shorter.
        const auto wake = fDeadline == TClock::time_point::max() ? TClock::now() + fLimit : fDeadline;
        fWatchdog.expires_at(wake);
        fWatchdog.async_wait([self = shared_from_this()](const beast::error_code&) {
            if (self->fReleased) return;
            // Closing fails the read or write in progress, which ends the connection.
            if (self->fDeadline <= TClock::now()) return self->Close();
            self->Watch();
        });
    }

    tcp::socket fSocket;  // its executor is the connection's strand
    net::steady_timer fWatchdog;
    std::chrono::milliseconds fLimit;
    TClock::time_point fDeadline = TClock::time_point::max();
    bool fReleased = false;
};

// Bytes taken from the socket per read at most (Beast's own figure for its reads).
constexpr std::size_t kMaxRead = 65536;

// Hands what `buffer` holds to `parser`. true: the request is complete, or `ec` says why it
// cannot be; false: more bytes are needed.
bool FeedParser(beast::flat_buffer& buffer, http::request_parser<http::string_body>& parser,
                beast::error_code& ec) {
    while (buffer.size() > 0) {
        const std::size_t used = parser.put(buffer.data(), ec);
        buffer.consume(used);
        if (ec == http::error::need_more) {
            ec = {};
            return false;
        }
        if (ec || parser.is_done()) return true;
        if (used == 0) return false;
    }
    return parser.is_done();
}

// Reads what the socket has without waiting. false with `ec` set when the peer closed or the
// connection broke; `full`: the read filled the space offered, so more may be waiting.
bool ReadAvailable(tcp::socket& socket, beast::flat_buffer& buffer, bool& full, beast::error_code& ec) {
    const std::size_t size = beast::read_size(buffer, kMaxRead);
    const std::size_t n = socket.read_some(buffer.prepare(size), ec);
    full = false;
    if (ec == net::error::would_block || ec == net::error::try_again) {
        ec = {};
        return true;
    }
    if (ec) return false;
    buffer.commit(n);
    full = n == size;
    return true;
}

// Writes `bytes` whole: by one send when the socket takes them at once (the usual case),
// else by waiting (the caller arms the connection's deadline).
awaitable<beast::error_code> WriteAll(THttpConnection& connection, const std::string& bytes) {
    beast::error_code ec;
    std::size_t written = connection.Socket().write_some(net::buffer(bytes), ec);
    if (ec == net::error::would_block || ec == net::error::try_again) {
        ec = {};
        written = 0;
    }
    if (ec || written == bytes.size()) co_return ec;
    auto [wec, n] = co_await net::async_write(connection.Socket(),
                                              net::buffer(bytes.data() + written, bytes.size() - written), kTuple);
    co_return wec;
}

}  // namespace

awaitable<void> ServeHttp(tcp::socket socket, THttpServing serving) {
    // Shared with the closer that Stop may post and with the watchdog: neither may outlive it.
    auto connection = std::make_shared<THttpConnection>(std::move(socket), serving.limits.headerTimeout);
    // Closes the connection and forgets it, however the coroutine ends.
    struct TForget {
        std::shared_ptr<THttpConnection> connection;
        std::function<void()> forget;
        ~TForget() {
            connection->Close();
            if (forget) forget();
        }
    } forget{connection, serving.forget};
    if (!serving.setCloser([weak = std::weak_ptr<THttpConnection>(connection)] {
            if (auto c = weak.lock()) c->Close();
        })) {
        co_return;
    }
    THttpApi& api = *serving.api;
    tcp::socket& sock = connection->Socket();
    beast::error_code mode;
    // Reads and writes are tried at once and waited for only when the socket has nothing.
    sock.non_blocking(true, mode);
    if (mode) co_return;
    connection->Arm();
    connection->StartWatchdog();

    beast::flat_buffer buffer;
    bool mayHaveMore = false;  // the last read filled its space
    bool afterReply = false;   // the next read is the first since a reply went out
    TServedMark served;
    for (;;) {
        http::request_parser<http::string_body> parser;
        parser.header_limit(static_cast<std::uint32_t>(serving.limits.maxHeaderBytes));
        parser.body_limit(serving.limits.maxBodyBytes);
        parser.eager(true);
        // Until the request is whole: what is buffered, then what the socket has, waiting
        // for it when it has nothing. The watchdog closes the socket at the deadline.
        beast::error_code ec;
        bool chunkHeadTooLong = false;
        while (!FeedParser(buffer, parser, ec)) {
            // What stays buffered once the head is parsed is one chunk's size line or the
            // trailers, which the parser takes only whole: held to their limit, so that an
            // endless one neither grows the buffer nor is scanned again and again.
            if (parser.is_header_done() && buffer.size() > serving.limits.maxChunkHeadBytes) {
                chunkHeadTooLong = true;
                break;
            }
            if (!mayHaveMore) {
                // Right after a reply, with the others busy: read after their turn.
                const bool yield = afterReply && serving.served && served.OthersBusy(*serving.served);
                afterReply = false;
                if (yield) {
                    co_await net::defer(sock.get_executor(), net::use_awaitable);
                    // A plain read, which usually finds the request; with nothing there, the
                    // wait below as usual.
                    const std::size_t before = buffer.size();
                    if (!ReadAvailable(sock, buffer, mayHaveMore, ec)) break;
                    if (buffer.size() > before) continue;
                }
                // A read rather than a readiness wait: Asio re-arms epoll for every wait.
                const std::size_t size = beast::read_size(buffer, kMaxRead);
                auto [rec, n] = co_await sock.async_read_some(buffer.prepare(size), kTuple);
                if (rec) {
                    ec = rec;
                    break;
                }
                buffer.commit(n);
                mayHaveMore = n == size;
                continue;
            }
            if (!ReadAvailable(sock, buffer, mayHaveMore, ec)) break;
        }
        std::optional<THttpResponse> refusal;
        if (chunkHeadTooLong) {
            refusal = JsonError(431, 11, "a chunk's size line or the trailer fields too large (8 KiB at most)");
        } else if (ec == http::error::header_limit) {
            refusal = JsonError(431, 11, "request header fields too large (8 KiB at most)");
        } else if (ec == http::error::body_limit) {
            refusal = JsonError(413, 11, "request body too large (16 KiB at most)");
        } else if (ec) {
            break;  // closed, timed out, or not HTTP
        }
        if (refusal) {
            refusal->keep_alive(false);
            refusal->prepare_payload();
            connection->Arm();
            const std::string bytes = Serialize(*refusal);
            co_await WriteAll(*connection, bytes);
            break;
        }
        connection->Pause();
        // Not to be closed to make room while its command runs (nor while it is upgraded).
        if (serving.activity) serving.activity->busy = true;
        THttpRequest req = parser.release();

        if (serving.admit) {
            const bool upgrade = websocket::is_upgrade(req);
            if (auto answer = serving.admit(req, upgrade)) {
                const THttpReply reply = Finish(std::move(*answer), req.keep_alive() && !upgrade);
                connection->Arm();
                const beast::error_code wec = co_await WriteAll(*connection, reply.bytes);
                if (wec || !reply.keepAlive) break;
                connection->Arm();
                continue;
            }
        }
        if (websocket::is_upgrade(req)) {
            const TRouteMatch route = THttpApi::Route(req.method_string(), req.target());
            const bool allowed = api.UpgradeAllowed(req);
            if (THttpApi::IsEvents(route) && allowed) {
                // The connection becomes the WebSocket's; this coroutine's socket is left empty.
                connection->Release();
                if (serving.activity) serving.activity->busy = false;
                co_await serving.serveEvents(std::move(sock), std::move(req));
                co_return;
            }
            THttpResponse res = allowed ? JsonError(route.Matched() ? 400 : route.status,
                                                req.version(), "no WebSocket here")
                                    : JsonError(403, req.version(), "forbidden");
            res.keep_alive(false);
            res.prepare_payload();
            connection->Arm();
            const std::string bytes = Serialize(res);
            co_await WriteAll(*connection, bytes);
            break;
        }

        std::function<void(THttpApi::TReply)> serve = [&api, &req](THttpApi::TReply reply) {
            api.Serve(req, std::move(reply));
        };
        const THttpReply reply = co_await AwaitCallback<THttpReply>(std::move(serve));
        // The write and then the next request's head, each within the limit.
        connection->Arm();
        const beast::error_code wec = co_await WriteAll(*connection, reply.bytes);
        if (wec || !reply.keepAlive) break;
        if (serving.served) served.Served(*serving.served);
        afterReply = true;
        connection->Arm();
        if (serving.activity) {
            serving.activity->Waiting();
            serving.activity->busy = false;
        }
    }
    // `forget` closes the socket on the way out, here as on every other path.
}

}  // namespace orv::web
