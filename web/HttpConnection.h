// One HTTP connection of the web remote: the socket, the watchdog that holds a request's
// head to its time limit, reads tried at once and waited for only when the socket has
// nothing, and each response written from one buffer. It reads a request, hands it to the
// API, writes the answer; an upgrade to /api/events goes to the WebSocket hub.
#pragma once

#include "web/HttpApi.h"
#include "web/WebLimits.h"
#include "platform/ServedCount.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace orv::web {

// What the server weighs when it must make room: since when a connection has been waiting
// for its request (or, a WebSocket, since it was last heard from), and whether a command of
// it is being carried out. Written by the connection, read by the server on any thread.
struct TConnectionActivity {
    static std::int64_t Now() {
        return std::chrono::steady_clock::now().time_since_epoch() / std::chrono::nanoseconds(1);
    }
    std::atomic<std::int64_t> since{Now()};
    std::atomic<bool> busy{false};
    void Waiting() { since = Now(); }
};

// What a connection needs from its server.
struct THttpServing {
    TWebLimits limits;
    THttpApi* api = nullptr;
    // The requests the server has answered: a connection whose neighbours kept the thread busy
    // reads its next request after their turn.
    TServedCount* served = nullptr;
    // Tells the server how to close this connection (on the connection's executor); false:
    // the server is stopping, and nothing is served.
    std::function<bool(std::function<void()> close)> setCloser;
    // The connection has ended (any way): the server forgets it.
    std::function<void()> forget;
    // Asked first for every request, WebSocket upgrades too: a response answers it here (the
    // pairing routes, a device that is not paired); nullopt: served as usual. Unset: all are.
    std::function<std::optional<THttpResponse>(const THttpRequest& req, bool upgrade)> admit;
    // Serves the connection as /api/events' WebSocket, once the upgrade request is allowed.
    std::function<boost::asio::awaitable<void>(boost::asio::ip::tcp::socket, THttpRequest)> serveEvents;
    // Where the connection says how long it has waited; null: nowhere.
    std::shared_ptr<TConnectionActivity> activity;
};

boost::asio::awaitable<void> ServeHttp(boost::asio::ip::tcp::socket socket, THttpServing serving);

}  // namespace orv::web
