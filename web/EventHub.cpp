#include "web/EventHub.h"

#include "app/EqCommand.h"
#include "web/AwaitCallback.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <deque>
#include <utility>

namespace orv::web {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using net::awaitable;

namespace {
constexpr auto kTuple = net::as_tuple(net::use_awaitable);
}  // namespace

// One WebSocket client of /api/events: messages go out in order, and a client that falls
// too far behind (one that never reads) is dropped before it holds memory or delays anyone.
class TEventClient : public std::enable_shared_from_this<TEventClient> {
public:
    TEventClient(std::size_t maxQueued, websocket::stream<beast::tcp_stream> ws)
        : fMaxQueued(maxQueued), fWs(std::move(ws)) {}

    // Any thread.
    void Send(std::shared_ptr<const std::string> message) {
        net::post(fWs.get_executor(), [self = shared_from_this(), message = std::move(message)] {
            if (self->fClosed) return;
            if (self->fQueue.size() >= self->fMaxQueued) return self->Close();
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

    awaitable<void> ReadAll(TConnectionActivity* activity) {
        beast::flat_buffer buffer;
        if (activity) {
            // A pong (the answer to the keep-alive ping) is hearing from it, as a message is.
            fWs.control_callback([activity](websocket::frame_type kind, beast::string_view) {
                if (kind == websocket::frame_type::pong) activity->Waiting();
            });
        }
        for (;;) {
            // Messages from the page carry nothing we act on; reading keeps pings and the
            // close handshake going.
            auto [ec, n] = co_await fWs.async_read(buffer, kTuple);
            if (ec) break;
            if (activity) activity->Waiting();
            buffer.consume(buffer.size());
        }
        Close();
    }

    websocket::stream<beast::tcp_stream>& Ws() { return fWs; }

private:
    awaitable<void> WriteAll() {
        // Keeps the client alive while the write is in flight.
        const auto self = shared_from_this();
        while (!fClosed && !fQueue.empty()) {
            const auto message = fQueue.front();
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

    const std::size_t fMaxQueued;
    websocket::stream<beast::tcp_stream> fWs;
    std::deque<std::shared_ptr<const std::string>> fQueue;  // [0] is being written
    bool fWriting = false;
    bool fClosed = false;
};

TEventHub::TEventHub(IEqDoor& door, const std::string& model, const TWebLimits& limits, net::io_context& io)
    : fDoor(door), fLimits(limits), fIo(io), fWatch(io), fStateMessage(model, "state") {}

void TEventHub::Start() {
    std::weak_ptr<TEventHub> weak = shared_from_this();
    fListenerId = fDoor.Feed().Subscribe([weak](const TEqReading& reading) {
        if (auto hub = weak.lock()) hub->Broadcast(hub->fStateMessage(reading.levels, reading.preamp));
    });
    net::co_spawn(fIo, [self = shared_from_this()] { return self->WatchCard(); }, net::detached);
}

void TEventHub::Stop() {
    fDoor.Feed().Unsubscribe(fListenerId);
    {
        std::lock_guard lock(fMutex);
        fStopping = true;
        fClients.clear();
    }
    net::post(fIo, [self = shared_from_this()] { self->fWatch.cancel(); });
}

void TEventHub::Broadcast(const std::string& message) {
    auto shared = std::make_shared<const std::string>(message);
    std::lock_guard lock(fMutex);
    for (const auto& client : fClients) client->Send(shared);
}

void TEventHub::CardChanged() {
    fNotified = true;
    bool listening = false;
    {
        std::lock_guard lock(fMutex);
        listening = !fStopping && !fClients.empty();
    }
    if (listening) fDoor.Feed().CardChanged();
}

// Reads the card now and then for changes made in the control panel, while anyone listens.
awaitable<void> TEventHub::WatchCard() {
    for (;;) {
        fWatch.expires_after(fLimits.watchInterval);
        // Woken early only by Stop, which the check below sees.
        co_await fWatch.async_wait(kTuple);
        bool listening = false;
        {
            std::lock_guard lock(fMutex);
            if (fStopping || fNotified) co_return;
            listening = !fClients.empty();
        }
        if (listening) fDoor.Feed().CardChanged();
    }
}

awaitable<void> TEventHub::Serve(tcp::socket socket, THttpRequest req,
                                 std::function<bool(std::function<void()> close)> setCloser,
                                 std::shared_ptr<TConnectionActivity> activity) {
    if (activity) activity->Waiting();
    websocket::stream<beast::tcp_stream> ws(std::move(socket));
    ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws.read_message_max(fLimits.maxMessageBytes);
    ws.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(http::field::server, kServerName); }));
    auto client = std::make_shared<TEventClient>(fLimits.maxQueuedMessages, std::move(ws));
    const bool serving = setCloser([weak = std::weak_ptr<TEventClient>(client)] {
        if (auto c = weak.lock()) c->Close();
    });
    if (!serving) co_return;
    beast::get_lowest_layer(client->Ws()).expires_never();
    auto [ec] = co_await client->Ws().async_accept(req, kTuple);
    if (ec) co_return;

    // The state first, then every change.
    std::function<void(std::function<void(TCommandAnswer&&)>)> query = [this](std::function<void(TCommandAnswer&&)> answer) {
        RunCommand(fDoor, nullptr, TEqCommand::Query(), std::move(answer));
    };
    const TCommandAnswer now = co_await AwaitCallback<TCommandAnswer>(std::move(query));
    if (now.status == TCommandAnswer::TStatus::Closed) {
        client->Close();
        co_return;
    }
    {
        std::lock_guard lock(fMutex);
        if (fStopping) co_return;
        fClients.insert(client);
    }
    if (now.Done()) client->Send(std::make_shared<const std::string>(fStateMessage(now.levels, now.preamp)));
    co_await client->ReadAll(activity.get());
    std::lock_guard lock(fMutex);
    fClients.erase(client);
}

}  // namespace orv::web
