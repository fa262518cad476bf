// The WebSocket hub of /api/events: its sessions, the state pushed to them after every
// change, the presets after every edit, and the reading of the card now and then for
// changes made outside the program where the system sends no notice of them.
#pragma once

#include "app/EqDoor.h"
#include "web/HttpApi.h"
#include "web/HttpConnection.h"
#include "web/WebLimits.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>

namespace orv::web {

class TEventClient;

class TEventHub : public std::enable_shared_from_this<TEventHub> {
public:
    TEventHub(IEqDoor& door, const std::string& model, const TWebLimits& limits, boost::asio::io_context& io);

    // Hears the door's level changes and starts the card's reading.
    void Start();
    // Hears nothing more, forgets every session (the server closes their sockets), ends the
    // reading. Any thread.
    void Stop();

    // Any thread: `message` to every session, in order.
    void Broadcast(const std::string& message);
    // A change notice from the system (any thread): the sessions hear of it, and the reading
    // of the card every watchInterval ends for good.
    void CardChanged();

    // Serves one connection that asked for the WebSocket: the handshake, the state, then
    // every change until it closes. `setCloser` tells the server how to close it; false:
    // the server is stopping, and nothing is served. `activity`: where it says when it was
    // last heard from (null: nowhere).
    boost::asio::awaitable<void> Serve(boost::asio::ip::tcp::socket socket, THttpRequest req,
                                       std::function<bool(std::function<void()> close)> setCloser,
                                       std::shared_ptr<TConnectionActivity> activity = nullptr);

private:
    boost::asio::awaitable<void> WatchCard();

    IEqDoor& fDoor;
    const TWebLimits fLimits;
    boost::asio::io_context& fIo;
    boost::asio::steady_timer fWatch;
    std::atomic<bool> fNotified{false};  // CardChanged has been called: no more polling
    int fListenerId = 0;
    const TStateWriter fStateMessage;  // {"type":"state",…}

    std::mutex fMutex;  // guards the two below
    std::unordered_set<std::shared_ptr<TEventClient>> fClients;
    bool fStopping = false;
};

}  // namespace orv::web
