#include "web/WebServer.h"

#include "platform/Errors.h"
#include "web/HostCheck.h"
#include "web/Info.h"
#include "web/PresetStore.h"
#include "web/WebApi.h"
#include "web/WebPage.h"

#include <boost/asio.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <deque>
#include <exception>
#include <functional>
#include <optional>
#include <mutex>
#include <unordered_set>
#include <utility>

namespace orv::web {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using net::awaitable;
constexpr auto kTuple = net::as_tuple(net::use_awaitable);

using TRequest = http::request<http::string_body>;
using TResponse = http::response<http::string_body>;

// Pause before accepting again after the system refused an accept (e.g. no descriptors).
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);

constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; connect-src 'self' ws: wss:; img-src 'self' data:; "
    "style-src 'self' 'unsafe-inline'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'";

TResponse Respond(unsigned status, unsigned version, std::string body, std::string_view type) {
    TResponse res{static_cast<http::status>(status), version};
    res.set(http::field::server, "Orvatone");
    res.set(http::field::content_type, type);
    res.set(http::field::cache_control, "no-store");
    res.set("X-Content-Type-Options", "nosniff");
    res.body() = std::move(body);
    return res;
}

TResponse Json(unsigned status, unsigned version, const TJson& value) {
    return Respond(status, version, value.dump(), "application/json");
}

TResponse JsonText(unsigned status, unsigned version, std::string text) {
    return Respond(status, version, std::move(text), "application/json");
}

// The bytes Beast's serializer would send for `res` (a body of known length, never chunked):
// the status line, the fields in their order, a blank line, the body. Built in one string so
// that a response takes one send.
std::string Serialize(const TResponse& res) {
    const unsigned version = res.version();
    const unsigned code = res.result_int();
    const std::string_view reason = res.reason();
    std::string out;
    out.reserve(160 + reason.size() + res.body().size());
    const char line[] = {'H', 'T', 'T', 'P', '/',
                         static_cast<char>('0' + version / 10), '.', static_cast<char>('0' + version % 10), ' ',
                         static_cast<char>('0' + code / 100), static_cast<char>('0' + code / 10 % 10),
                         static_cast<char>('0' + code % 10), ' '};
    out.append(line, sizeof line);
    out += reason;
    out += "\r\n";
    for (const auto& field : res) {
        out += field.name_string();
        out += ": ";
        out += field.value();
        out += "\r\n";
    }
    out += "\r\n";
    out += res.body();
    return out;
}

TResponse JsonError(unsigned status, unsigned version, std::string_view message) {
    return Respond(status, version, ErrorJson(message), "application/json");
}

// What a command inside the door left: the levels read back, or the failure.
struct TOutcome {
    bool ran = false;
    bool ok = false;
    std::string error;
    TLevels levels{};
};

class TEventClient;

std::string OwnHostName() {
    beast::error_code ec;
    std::string name = net::ip::host_name(ec);
    return ec ? std::string() : name;
}

}  // namespace

struct TWebServer::TCore : std::enable_shared_from_this<TWebServer::TCore> {
    TCore(IEqDoor& d, TPresetStore& p, std::string m, TWebLimits l, TWebSite s, net::io_context& context)
        : door(d), presets(p), model(std::move(m)), limits(l), site(std::move(s)), io(context), watch(context),
          stateAnswer(model), stateMessage(model, "state") {
        hostNames = {hostName, site.webHosts};
    }

    IEqDoor& door;
    TPresetStore& presets;
    std::string model;
    TWebLimits limits;
    TWebSite site;
    net::io_context& io;
    std::string hostName = OwnHostName();
    THostNames hostNames;  // the names the Host check takes
    std::uint16_t webPort = 0;  // the port bound, once started
    std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
    net::steady_timer watch;
    std::atomic<bool> notified{false};  // CardChanged has been called: no more polling
    int listenerId = 0;
    const TStateWriter stateAnswer;   // GET /api/state and the commands' answers
    const TStateWriter stateMessage;  // the WebSocket's {"type":"state",…}

    // Every open connection's closer, so that Stop reaches them all.
    struct TConnection {
        net::any_io_executor executor;
        std::function<void()> close;  // on `executor`
    };
    mutable std::mutex mutex;  // guards the three below
    std::unordered_map<std::uint64_t, TConnection> connections;
    std::unordered_set<std::shared_ptr<TEventClient>> eventClients;
    std::uint64_t nextConnection = 1;
    bool stopping = false;

    void Broadcast(const std::string& message);
    awaitable<TOutcome> RunInDoor(IEqDoor::TTask task, IEqDoor::TPlace place);
    awaitable<TResponse> Handle(const TRequest& req);
    awaitable<TResponse> Command(const TRequest& req, IEqDoor::TTask task, IEqDoor::TPlace place);
    void PresetsChanged();
    TSiteInfo Info() const;
};

namespace {

using TCore = TWebServer::TCore;

// One command handed to the door, and the wait for it when it does not run at once.
struct TDoorCall {
    std::mutex mutex;  // guards the three below
    bool finished = false;
    bool ran = false;
    std::function<void(bool)> resume;  // set when the caller waits
    TOutcome outcome;                  // written by the task, read once finished
};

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

// One WebSocket client of /api/events: messages go out in order, and a client that falls
// too far behind (one that never reads) is dropped before it holds memory or delays anyone.
class TEventClient : public std::enable_shared_from_this<TEventClient> {
public:
    TEventClient(std::shared_ptr<TCore> core, websocket::stream<beast::tcp_stream> ws)
        : fCore(std::move(core)), fWs(std::move(ws)) {}

    auto Executor() { return fWs.get_executor(); }

    // Any thread.
    void Send(std::shared_ptr<const std::string> message) {
        net::post(fWs.get_executor(), [self = shared_from_this(), message = std::move(message)] {
            if (self->fClosed) return;
            if (self->fQueue.size() >= self->fCore->limits.maxQueuedMessages) return self->Close();
            self->fQueue.push_back(message);
            if (!self->fWriting) {
                self->fWriting = true;
                net::co_spawn(self->fWs.get_executor(), self->WriteAll(), net::detached);
            }
        });
    }

    // On the client's executor.
    void Close() {
        if (fClosed) return;
        fClosed = true;
        fQueue.clear();
        beast::error_code ignored;
        beast::get_lowest_layer(fWs).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(fWs).socket().close(ignored);
    }

    awaitable<void> ReadAll() {
        beast::flat_buffer buffer;
        for (;;) {
            // Messages from the page carry nothing we act on; reading keeps pings and the
            // close handshake going.
            auto [ec, n] = co_await fWs.async_read(buffer, kTuple);
            if (ec) break;
            buffer.consume(buffer.size());
        }
        Close();
    }

    websocket::stream<beast::tcp_stream>& Ws() { return fWs; }

private:
    awaitable<void> WriteAll() {
        auto self = shared_from_this();
        while (!fClosed && !fQueue.empty()) {
            auto message = fQueue.front();
            fWs.text(true);
            auto [ec, n] = co_await fWs.async_write(net::buffer(*message), kTuple);
            if (ec) {
                Close();
                break;
            }
            if (!fQueue.empty()) fQueue.pop_front();
        }
        fWriting = false;
    }

    std::shared_ptr<TCore> fCore;
    websocket::stream<beast::tcp_stream> fWs;
    std::deque<std::shared_ptr<const std::string>> fQueue;  // [0] is being written
    bool fWriting = false;
    bool fClosed = false;
};

std::shared_ptr<const std::string> StateMessage(const TCore& core, const TLevels& levels) {
    return std::make_shared<const std::string>(core.stateMessage(levels));
}

awaitable<void> ServeEvents(std::shared_ptr<TCore> core, tcp::socket socket, TRequest req, std::uint64_t id) {
    websocket::stream<beast::tcp_stream> ws(std::move(socket));
    ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws.read_message_max(core->limits.maxMessageBytes);
    ws.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(http::field::server, "Orvatone"); }));
    auto client = std::make_shared<TEventClient>(core, std::move(ws));
    {
        std::lock_guard lock(core->mutex);
        if (core->stopping) co_return;
        core->connections[id].close = [weak = std::weak_ptr<TEventClient>(client)] {
            if (auto c = weak.lock()) c->Close();
        };
    }
    beast::get_lowest_layer(client->Ws()).expires_never();
    auto [ec] = co_await client->Ws().async_accept(req, kTuple);
    if (ec) co_return;

    // The state first, then every change.
    const IEqDoor::TTask read = [](IEqualizer&) {};
    const TOutcome now = co_await core->RunInDoor(read, IEqDoor::TPlace::AnyThread);
    if (!now.ran) {
        client->Close();
        co_return;
    }
    {
        std::lock_guard lock(core->mutex);
        if (core->stopping) co_return;
        core->eventClients.insert(client);
    }
    if (now.ok) client->Send(StateMessage(*core, now.levels));
    co_await client->ReadAll();
    std::lock_guard lock(core->mutex);
    core->eventClients.erase(client);
}

awaitable<void> ServeHttp(std::shared_ptr<TCore> core, tcp::socket socket, std::uint64_t id) {
    // Shared with the closer that Stop may post and with the watchdog: neither may outlive it.
    auto connection = std::make_shared<THttpConnection>(std::move(socket), core->limits.headerTimeout);
    {
        std::lock_guard lock(core->mutex);
        if (core->stopping) co_return;
        core->connections[id] = {connection->Socket().get_executor(),
                                 [weak = std::weak_ptr<THttpConnection>(connection)] {
                                     if (auto c = weak.lock()) c->Close();
                                 }};
    }
    // Closes the connection and forgets it, however the coroutine ends.
    struct TForget {
        std::shared_ptr<TCore> core;
        std::shared_ptr<THttpConnection> connection;
        std::uint64_t id;
        ~TForget() {
            connection->Close();
            std::lock_guard lock(core->mutex);
            core->connections.erase(id);
        }
    } forget{core, connection, id};
    tcp::socket& sock = connection->Socket();
    beast::error_code mode;
    // Reads and writes are tried at once and waited for only when the socket has nothing.
    sock.non_blocking(true, mode);
    if (mode) co_return;
    connection->Arm();
    connection->StartWatchdog();

    beast::flat_buffer buffer;
    bool mayHaveMore = false;  // the last read filled its space
    for (;;) {
        http::request_parser<http::string_body> parser;
        parser.header_limit(static_cast<std::uint32_t>(core->limits.maxHeaderBytes));
        parser.body_limit(core->limits.maxBodyBytes);
        parser.eager(true);
        // Until the request is whole: what is buffered, then what the socket has, waiting
        // for it when it has nothing. The watchdog closes the socket at the deadline.
        beast::error_code ec;
        while (!FeedParser(buffer, parser, ec)) {
            if (!mayHaveMore) {
                auto [wec] = co_await sock.async_wait(tcp::socket::wait_read, kTuple);
                if (wec) {
                    ec = wec;
                    break;
                }
            }
            if (!ReadAvailable(sock, buffer, mayHaveMore, ec)) break;
        }
        std::optional<TResponse> refusal;
        if (ec == http::error::header_limit) {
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
        TRequest req = parser.release();

        if (websocket::is_upgrade(req)) {
            const TRoute route = ParseRoute(req.method_string(), req.target());
            const auto host = req[http::field::host];
            const auto origin = req.find(http::field::origin);
            const bool allowed = HostAllowed(host, core->hostNames) &&
                                 (origin == req.end() || OriginMatchesHost(origin->value(), host));
            if (route.kind == TRouteKind::Events && allowed) {
                // The connection becomes the WebSocket's; this coroutine's socket is left empty.
                connection->Release();
                co_await ServeEvents(core, std::move(sock), std::move(req), id);
                co_return;
            }
            TResponse res = allowed ? JsonError(route.kind == TRouteKind::Error ? route.status : 400,
                                                req.version(), "no WebSocket here")
                                    : JsonError(403, req.version(), "forbidden");
            res.keep_alive(false);
            res.prepare_payload();
            connection->Arm();
            const std::string bytes = Serialize(res);
            co_await WriteAll(*connection, bytes);
            break;
        }

        TResponse res = co_await core->Handle(req);
        res.keep_alive(req.keep_alive() && res.keep_alive());
        res.prepare_payload();
        const std::string bytes = Serialize(res);
        // The write and then the next request's head, each within the limit.
        connection->Arm();
        const beast::error_code wec = co_await WriteAll(*connection, bytes);
        if (wec || !res.keep_alive()) break;
        connection->Arm();
    }
    // `forget` closes the socket on the way out, here as on every other path.
}

void Admit(const std::shared_ptr<TCore>& core, tcp::socket socket) {
    std::uint64_t id = 0;
    {
        std::lock_guard lock(core->mutex);
        if (!core->stopping && core->connections.size() < core->limits.maxConnections) {
            id = core->nextConnection++;
            // Reserved now, so that the limit counts connections still starting.
            core->connections[id] = {socket.get_executor(), nullptr};
        }
    }
    if (id == 0) {
        beast::error_code ignored;
        socket.close(ignored);  // over the limit, or stopping: closed at once
        return;
    }
    auto executor = socket.get_executor();
    net::co_spawn(executor, ServeHttp(core, std::move(socket), id), [core, id](std::exception_ptr) {
        std::lock_guard lock(core->mutex);
        core->connections.erase(id);
    });
}

awaitable<void> AcceptAll(std::shared_ptr<TCore> core, tcp::acceptor& acceptor) {
    for (;;) {
        auto [ec, socket] = co_await acceptor.async_accept(net::make_strand(core->io), kTuple);
        if (!acceptor.is_open() || ec == net::error::operation_aborted) co_return;
        if (ec) {
            // Out of descriptors or similar: accepting again at once would spin.
            net::steady_timer retry(co_await net::this_coro::executor, kAcceptRetry);
            co_await retry.async_wait(kTuple);
            continue;
        }
        Admit(core, std::move(socket));
    }
}

// Reads the card now and then for changes made in the control panel, while anyone listens.
awaitable<void> WatchCard(std::shared_ptr<TCore> core) {
    for (;;) {
        core->watch.expires_after(core->limits.watchInterval);
        auto [ec] = co_await core->watch.async_wait(kTuple);
        bool listening = false;
        {
            std::lock_guard lock(core->mutex);
            if (core->stopping || core->notified) co_return;
            listening = !core->eventClients.empty();
        }
        if (listening) core->door.WatchCard();
    }
}

}  // namespace

void TCore::Broadcast(const std::string& message) {
    auto shared = std::make_shared<const std::string>(message);
    std::lock_guard lock(mutex);
    for (const auto& client : eventClients) client->Send(shared);
}

TSiteInfo TCore::Info() const {
    TSiteInfo info;
    info.hostName = hostName;
    info.webPort = webPort;
    info.linePort = site.linePort;
    if (site.addresses) info.addresses = site.addresses();
    return info;
}

void TCore::PresetsChanged() {
    Broadcast(PresetsJson(presets.List(), "presets").dump());
}

awaitable<TOutcome> TCore::RunInDoor(IEqDoor::TTask task, IEqDoor::TPlace place) {
    auto call = std::make_shared<TDoorCall>();
    // Built before the co_await: g++ 12 mishandles captures made inside its expression.
    IEqDoor::TTask wrapped = [call, task = std::move(task)](IEqualizer& eq) {
        TOutcome& outcome = call->outcome;
        try {
            task(eq);
            // Every answer is read back from the card after the command.
            eq.Refresh();
            for (std::size_t band = 0; band < kBandCount; ++band) outcome.levels[band] = eq.Level(band);
            outcome.ok = true;
        } catch (const std::exception& e) {
            outcome.error = e.what();
        } catch (...) {
            outcome.error = "unknown error";
        }
    };
    std::function<void(bool)> done = [call](bool ran) {
        std::function<void(bool)> resume;
        {
            std::lock_guard lock(call->mutex);
            call->finished = true;
            call->ran = ran;
            resume = std::move(call->resume);
        }
        if (resume) resume(ran);
    };
    if (!door.Execute(std::move(wrapped), std::move(done), place)) co_return TOutcome{};
    {
        // A state query the door ran here and now: no trip through the io queue.
        std::lock_guard lock(call->mutex);
        if (call->finished) {
            call->outcome.ran = call->ran;
            co_return std::move(call->outcome);
        }
    }
    // Elsewhere (the main thread): wait, on this coroutine's executor, for its end.
    auto initiate = [call](auto handler) {
        auto executor = net::get_associated_executor(handler);
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        std::function<void(bool)> resume = [shared, executor](bool ran) {
            net::post(executor, [shared, ran]() mutable { (*shared)(ran); });
        };
        std::unique_lock lock(call->mutex);
        if (call->finished) {
            lock.unlock();
            resume(call->ran);
            return;
        }
        call->resume = std::move(resume);
    };
    const bool ran = co_await net::async_initiate<decltype(net::use_awaitable), void(bool)>(initiate, net::use_awaitable);
    std::lock_guard lock(call->mutex);
    call->outcome.ran = ran;
    co_return std::move(call->outcome);
}

awaitable<TResponse> TCore::Command(const TRequest& req, IEqDoor::TTask task, IEqDoor::TPlace place) {
    const TOutcome outcome = co_await RunInDoor(task, place);
    if (!outcome.ran) {
        TResponse res = JsonError(503, req.version(), "the program is shutting down");
        res.keep_alive(false);
        co_return res;
    }
    // A card failure: the command ends there, and the program carries on.
    if (!outcome.ok) co_return JsonError(500, req.version(), outcome.error);
    co_return JsonText(200, req.version(), stateAnswer(outcome.levels));
}

awaitable<TResponse> TCore::Handle(const TRequest& req) {
    const unsigned version = req.version();
    const auto host = req[http::field::host];
    if (host.empty()) co_return JsonError(400, version, "a request needs a Host header");
    if (!HostAllowed(host, hostNames)) {
        // A browser that was sent here by a name we do not answer to gets a page that says how
        // to allow it; API clients keep the JSON.
        if (AcceptsHtml(req[http::field::accept])) {
            TResponse res = Respond(403, version, RefusalPage(host), "text/html; charset=utf-8");
            res.set("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; frame-ancestors 'none'");
            co_return res;
        }
        co_return JsonError(403, version, "forbidden: unknown host name");
    }
    if (req.method() != http::verb::get) {
        const auto origin = req.find(http::field::origin);
        if (origin != req.end() && !OriginMatchesHost(origin->value(), host)) {
            co_return JsonError(403, version, "forbidden: cross-site request");
        }
    }

    const TRoute route = ParseRoute(req.method_string(), req.target());
    if (route.kind == TRouteKind::Error) {
        TResponse res = JsonError(route.status, version, route.error);
        if (!route.allow.empty()) res.set(http::field::allow, route.allow);
        co_return res;
    }
    if (!req.body().empty()) {
        const auto type = req[http::field::content_type];
        if (!IsJsonContentType(type)) co_return JsonError(415, version, "the body must be application/json");
    }

    using TPlace = IEqDoor::TPlace;
    const std::size_t band = route.band;
    // The band commands below fill these in; the door runs them after the switch.
    IEqDoor::TTask task;
    TPlace place = TPlace::MainThread;
    switch (route.kind) {
    case TRouteKind::Page: {
        const auto file = FindPageFile(route.name);
        if (!file) co_return JsonError(404, version, "not found");
        TResponse res = Respond(200, version, std::string(file->bytes), file->contentType);
        res.set(http::field::cache_control, "no-cache");
        res.set("Content-Security-Policy", kContentSecurityPolicy);
        res.set("X-Frame-Options", "DENY");
        res.set("Referrer-Policy", "no-referrer");
        co_return res;
    }
    case TRouteKind::State:
        task = [](IEqualizer&) {};
        place = TPlace::AnyThread;
        break;
    case TRouteKind::SetBand: {
        std::string error;
        const auto level = ParseLevelBody(req.body(), error);
        if (!level) co_return JsonError(400, version, error);
        task = [band, l = *level](IEqualizer& eq) {
            eq.Refresh();
            eq.SetLevel(band, l);
        };
        break;
    }
    case TRouteKind::BandUp:
    case TRouteKind::BandDown: {
        const int delta = route.kind == TRouteKind::BandUp ? +1 : -1;
        task = [band, delta](IEqualizer& eq) {
            eq.Refresh();
            eq.Step(band, delta);
        };
        break;
    }
    case TRouteKind::Reset:
        task = [](IEqualizer& eq) { eq.Reset(); };
        break;
    case TRouteKind::Presets:
        co_return Json(200, version, PresetsJson(presets.List()));
    case TRouteKind::SavePreset: {
        std::string error;
        const auto body = ParsePresetBody(req.body(), error);
        if (!body) co_return JsonError(400, version, error);
        TPreset preset{route.name, {}};
        if (body->levels) {
            preset.levels = *body->levels;
        } else {
            const IEqDoor::TTask read = [](IEqualizer&) {};
            const TOutcome now = co_await RunInDoor(read, TPlace::AnyThread);
            if (!now.ran) co_return JsonError(503, version, "the program is shutting down");
            if (!now.ok) co_return JsonError(500, version, now.error);
            preset.levels = now.levels;
        }
        switch (presets.Save(preset)) {
        case TPresetStore::TResult::Done:
            break;
        case TPresetStore::TResult::Full:
            co_return JsonError(409, version, "there are 100 presets already: delete one first");
        case TPresetStore::TResult::Unreadable:
            co_return JsonError(500, version, "the presets file cannot be read, so it is left as it is");
        default:
            co_return JsonError(500, version, "the presets could not be saved");
        }
        PresetsChanged();
        co_return Json(200, version, PresetJson(preset));
    }
    case TRouteKind::DeletePreset:
        switch (presets.Remove(route.name)) {
        case TPresetStore::TResult::Done: {
            PresetsChanged();
            TResponse res{http::status::no_content, version};
            res.set(http::field::server, "Orvatone");
            co_return res;
        }
        case TPresetStore::TResult::NotFound:
            co_return JsonError(404, version, "no such preset");
        default:
            co_return JsonError(500, version, "the presets could not be saved");
        }
    case TRouteKind::RenamePreset: {
        std::string error;
        const auto to = ParseRenameBody(req.body(), error);
        if (!to) co_return JsonError(400, version, error);
        switch (presets.Rename(route.name, *to)) {
        case TPresetStore::TResult::Done:
            break;
        case TPresetStore::TResult::NotFound:
            co_return JsonError(404, version, "no such preset");
        case TPresetStore::TResult::Exists:
            co_return JsonError(409, version, "there is a preset with that name already");
        case TPresetStore::TResult::Unreadable:
            co_return JsonError(500, version, "the presets file cannot be read, so it is left as it is");
        default:
            co_return JsonError(500, version, "the presets could not be saved");
        }
        PresetsChanged();
        // Another request may have removed it since; then it is gone, as it would be a moment later.
        const auto renamed = presets.Find(*to);
        if (!renamed) co_return JsonError(404, version, "no such preset");
        co_return Json(200, version, PresetJson(*renamed));
    }
    case TRouteKind::ApplyPreset: {
        const auto preset = presets.Find(route.name);
        if (!preset) co_return JsonError(404, version, "no such preset");
        task = [levels = preset->levels](IEqualizer& eq) { ApplyLevels(eq, levels); };
        break;
    }
    case TRouteKind::Events:
        co_return JsonError(426, version, "/api/events is a WebSocket");
    case TRouteKind::Info:
        co_return JsonText(200, version, InfoJson(Info()));
    case TRouteKind::Error:
        co_return JsonError(404, version, "not found");
    }
    co_return co_await Command(req, task, place);
}

// ---- TWebServer ----

TWebServer::TWebServer(IEqDoor& door, TPresetStore& presets, std::string model, TWebLimits limits)
    : fDoor(door), fPresets(presets), fModel(std::move(model)), fLimits(limits) {}

TWebServer::~TWebServer() { Stop(); }

void TWebServer::Start(net::io_context& io, std::uint16_t port) {
    if (fCore) return;
    auto core = std::make_shared<TCore>(fDoor, fPresets, fModel, fLimits, fSite, io);
    const tcp families[] = {tcp::v4(), tcp::v6()};
    for (const tcp& family : families) {
        auto acceptor = std::make_unique<tcp::acceptor>(net::make_strand(io));
        beast::error_code ec;
        acceptor->open(family, ec);
        if (ec) {
            if (family == tcp::v6() && (ec == net::error::address_family_not_supported ||
                                        ec == net::error::no_protocol_option)) {
                continue;  // no IPv6 on this system: IPv4 alone
            }
            throw NetworkError(ec.message());
        }
        if (family == tcp::v6()) acceptor->set_option(net::ip::v6_only(true), ec);
#if !defined(_WIN32)
        // On POSIX systems this lets a restarted program bind while connections of the last
        // run linger in TIME_WAIT; it never lets two listeners share the port. (On Windows it
        // would.)
        acceptor->set_option(net::socket_base::reuse_address(true), ec);
#endif
        const auto any = family == tcp::v4() ? net::ip::address(net::ip::address_v4::any())
                                              : net::ip::address(net::ip::address_v6::any());
        acceptor->bind(tcp::endpoint(any, port), ec);
        if (ec) throw NetworkError(WebBindFailedMessage(port, ec.message()));
        acceptor->listen(net::socket_base::max_listen_connections, ec);
        if (ec) throw NetworkError(ec.message());
        core->acceptors.push_back(std::move(acceptor));
    }

    {
        beast::error_code ec;
        const auto endpoint = core->acceptors.front()->local_endpoint(ec);
        if (!ec) core->webPort = endpoint.port();
    }
    std::weak_ptr<TCore> weak = core;
    core->listenerId = fDoor.Subscribe([weak](const TLevels& levels) {
        if (auto c = weak.lock()) c->Broadcast(c->stateMessage(levels));
    });
    for (auto& acceptor : core->acceptors) {
        net::co_spawn(acceptor->get_executor(), AcceptAll(core, *acceptor), net::detached);
    }
    net::co_spawn(io, WatchCard(core), net::detached);
    fCore = std::move(core);
}

void TWebServer::Stop() {
    if (!fCore) return;
    std::shared_ptr<TCore> core = std::move(fCore);
    fCore.reset();
    fDoor.Unsubscribe(core->listenerId);
    std::vector<TCore::TConnection> open;
    {
        std::lock_guard lock(core->mutex);
        core->stopping = true;
        for (auto& [id, connection] : core->connections) open.push_back(connection);
        core->eventClients.clear();
    }
    for (auto& acceptor : core->acceptors) {
        net::post(acceptor->get_executor(), [a = acceptor.get(), core] {
            beast::error_code ignored;
            a->close(ignored);
        });
    }
    net::post(core->io, [core] { core->watch.cancel(); });
    for (auto& connection : open) {
        if (connection.close) net::post(connection.executor, connection.close);
    }
}

void TWebServer::CardChanged() {
    std::shared_ptr<TCore> core = fCore;
    if (!core) return;
    core->notified = true;
    bool listening = false;
    {
        std::lock_guard lock(core->mutex);
        listening = !core->stopping && !core->eventClients.empty();
    }
    if (listening) core->door.WatchCard();
}

void TWebServer::SetSite(TWebSite site) { fSite = std::move(site); }

TSiteInfo TWebServer::Info() const {
    if (fCore) return fCore->Info();
    TSiteInfo info;
    info.linePort = fSite.linePort;
    if (fSite.addresses) info.addresses = fSite.addresses();
    return info;
}

std::vector<std::uint16_t> TWebServer::BoundPorts() const {
    std::vector<std::uint16_t> ports;
    if (!fCore) return ports;
    for (const auto& acceptor : fCore->acceptors) {
        beast::error_code ec;
        const auto endpoint = acceptor->local_endpoint(ec);
        if (!ec) ports.push_back(endpoint.port());
    }
    return ports;
}

std::size_t TWebServer::ConnectionCount() const {
    if (!fCore) return 0;
    std::lock_guard lock(fCore->mutex);
    return fCore->connections.size();
}

}  // namespace orv::web
