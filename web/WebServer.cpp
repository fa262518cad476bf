#include "web/WebServer.h"

#include "app/Presets.h"
#include "platform/Listeners.h"
#include "web/CorrectionApi.h"
#include "web/EventHub.h"
#include "web/HostCheck.h"
#include "web/HttpApi.h"
#include "web/HttpConnection.h"
#include "web/Info.h"
#include "web/PairingGate.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/host_name.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <functional>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

namespace orv::web {

namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using net::awaitable;
constexpr auto kTuple = net::as_tuple(net::use_awaitable);

// Pause before accepting again after the system refused an accept (e.g. no descriptors).
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);

std::string OwnHostName() {
    boost::system::error_code ec;
    std::string name = net::ip::host_name(ec);
    return ec ? std::string() : name;
}

}  // namespace

struct TWebServer::TCore : std::enable_shared_from_this<TWebServer::TCore> {
    TCore(IEqDoor& door, TPresetStore& presets, const std::string& model, TWebLimits l, TWebSite s,
          net::io_context& context)
        : limits(l), site(std::move(s)), io(context),
          api(door, presets, model, THostNames{OwnHostName(), site.webHosts}),
          hub(std::make_shared<TEventHub>(door, model, limits, context)) {}

    TWebLimits limits;
    TWebSite site;
    net::io_context& io;
    THttpApi api;
    std::shared_ptr<TEventHub> hub;
    std::unique_ptr<TPairingGate> gate;  // null: anyone, no pairing routes
    TPairing* pairing = nullptr;
    std::uint16_t webPort = 0;  // the port bound, once started
    TServedCount requestsServed;  // requests answered on every connection
    std::vector<std::unique_ptr<tcp::acceptor>> acceptors;

    // Every open connection's closer, so that Stop reaches them all.
    struct TConnection {
        net::any_io_executor executor;
        std::function<void()> close;  // on `executor`
        std::shared_ptr<TConnectionActivity> activity;
        std::string device;           // the paired device it last served; "" none
    };
    mutable std::mutex mutex;  // guards the three below
    std::unordered_map<std::uint64_t, TConnection> connections;
    std::uint64_t nextConnection = 1;
    bool stopping = false;

    void Admit(tcp::socket socket);
    awaitable<void> AcceptAll(tcp::acceptor& acceptor);
    bool SetCloser(std::uint64_t id, std::function<void()> close);
    void Forget(std::uint64_t id);
    bool MarkDevice(std::uint64_t id, const std::string& device);
    void Revoked(const std::string& device);
    TSiteInfo Info() const;
};

using TCore = TWebServer::TCore;

bool TCore::SetCloser(std::uint64_t id, std::function<void()> close) {
    std::lock_guard lock(mutex);
    if (stopping) return false;
    const auto it = connections.find(id);
    // Closed to make room before it got this far.
    if (it == connections.end()) return false;
    it->second.close = std::move(close);
    return true;
}

void TCore::Forget(std::uint64_t id) {
    std::lock_guard lock(mutex);
    connections.erase(id);
}

bool TCore::MarkDevice(std::uint64_t id, const std::string& device) {
    {
        std::lock_guard lock(mutex);
        const auto it = connections.find(id);
        if (it != connections.end()) it->second.device = device;
    }
    // Revoked between the key's check and the mark: Revoked may have looked already.
    return pairing->Known(device);
}

void TCore::Revoked(const std::string& device) {
    std::vector<TConnection> revoked;
    {
        std::lock_guard lock(mutex);
        for (auto& [id, connection] : connections) {
            if (connection.device == device) revoked.push_back(connection);
        }
    }
    for (auto& connection : revoked) {
        if (connection.close) net::post(connection.executor, connection.close);
    }
}

namespace {

// The PC itself: a loopback address, also as an IPv4-mapped IPv6 one.
TPeer PeerOf(const tcp::socket& socket) {
    boost::system::error_code ec;
    const auto endpoint = socket.remote_endpoint(ec);
    if (ec) return {};
    auto address = endpoint.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        address = net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6());
    }
    return {address.to_string(), address.is_loopback()};
}

}  // namespace

void TCore::Admit(tcp::socket socket) {
    std::uint64_t id = 0;
    auto activity = std::make_shared<TConnectionActivity>();
    std::optional<TConnection> evicted;
    {
        std::lock_guard lock(mutex);
        if (!stopping && connections.size() >= limits.maxConnections) {
            // Full: room is made by closing the one that has waited longest for its request
            // (or not been heard from longest), so that whoever holds the rest idle or sends
            // slowly cannot keep a phone out. One carrying out a command is left alone.
            auto oldest = connections.end();
            for (auto it = connections.begin(); it != connections.end(); ++it) {
                const auto& a = it->second.activity;
                if (!it->second.close || a->busy) continue;
                if (oldest == connections.end() || a->since < oldest->second.activity->since) oldest = it;
            }
            if (oldest != connections.end()) {
                evicted = std::move(oldest->second);
                connections.erase(oldest);
            }
        }
        if (!stopping && connections.size() < limits.maxConnections) {
            id = nextConnection++;
            // Reserved now, so that the limit counts connections still starting.
            connections[id] = {socket.get_executor(), nullptr, activity};
        }
    }
    // Its closer ends it on its own executor; its Forget then finds nothing to erase.
    if (evicted) net::post(evicted->executor, evicted->close);
    if (id == 0) {
        boost::system::error_code ignored;
        socket.close(ignored);  // over the limit, or stopping: closed at once
        return;
    }
    auto self = shared_from_this();
    THttpServing serving{
        .limits = limits,
        .api = &api,
        .served = &requestsServed,
        .setCloser = [self, id](std::function<void()> close) { return self->SetCloser(id, std::move(close)); },
        .forget = [self, id] { self->Forget(id); },
        .admit = nullptr,
        .serveEvents = [self, id, activity](tcp::socket events, THttpRequest req) {
            return self->hub->Serve(std::move(events), std::move(req),
                                    [self, id](std::function<void()> close) { return self->SetCloser(id, std::move(close)); },
                                    activity);
        },
        .activity = activity};
    if (gate) {
        serving.admit = [self, id, peer = PeerOf(socket)](const THttpRequest& req,
                                                          bool upgrade) -> std::optional<THttpResponse> {
            auto admission = self->gate->Admit(req, peer, upgrade);
            if (!admission.device.empty() && !self->MarkDevice(id, admission.device)) {
                return JsonError(401, req.version(), "this device's pairing was revoked");
            }
            return std::move(admission.answer);
        };
    }
    auto executor = socket.get_executor();
    net::co_spawn(executor, ServeHttp(std::move(socket), std::move(serving)),
                  [self, id](std::exception_ptr) { self->Forget(id); });
}

awaitable<void> TCore::AcceptAll(tcp::acceptor& acceptor) {
    const auto self = shared_from_this();  // the acceptor is ours
    for (;;) {
        auto [ec, socket] = co_await acceptor.async_accept(ConnectionExecutor(io, limits.ioThreads), kTuple);
        if (!acceptor.is_open() || ec == net::error::operation_aborted) co_return;
        if (ec) {
            // Out of descriptors or similar: accepting again at once would spin.
            net::steady_timer retry(co_await net::this_coro::executor, kAcceptRetry);
            co_await retry.async_wait(kTuple);
            continue;
        }
        Admit(std::move(socket));
    }
}

TSiteInfo TCore::Info() const {
    TSiteInfo info;
    info.hostName = api.HostName();
    info.webPort = webPort;
    info.linePort = site.linePort;
    if (site.addresses) info.addresses = site.addresses();
    info.dbPerLevel = site.dbPerLevel;
    info.preamp = site.preamp;
    info.cheapChanges = site.cheapChanges;
    info.correction = site.correction;
    if (site.output) info.output = site.output();
    if (site.announcedName) info.announcedName = site.announcedName();
    return info;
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
        if (BindListener(*acceptor, family, port,
                         [port](const std::string& reason) { return WebBindFailedMessage(port, reason); })) {
            core->acceptors.push_back(std::move(acceptor));
        }
    }
    for (auto& acceptor : core->acceptors) StartListening(*acceptor, net::socket_base::max_listen_connections);

    {
        boost::system::error_code ec;
        const auto endpoint = core->acceptors.front()->local_endpoint(ec);
        if (!ec) core->webPort = endpoint.port();
    }
    if (fPairing) {
        core->pairing = fPairing;
        core->gate = std::make_unique<TPairingGate>(fAccess, *fPairing, core->api);
        std::weak_ptr<TCore> revoking = core;
        fPairing->onRevoked = [revoking](const std::string& device) {
            if (auto c = revoking.lock()) c->Revoked(device);
        };
    }
    std::weak_ptr<TCore> weakCore = core;
    core->api.siteInfo = [weakCore] {
        auto c = weakCore.lock();
        return c ? c->Info() : TSiteInfo{};
    };
    std::weak_ptr<TEventHub> hub = core->hub;
    THttpApi* api = &core->api;
    core->api.onPresetsChanged = [hub, api] {
        if (auto h = hub.lock()) h->Broadcast(api->PresetsAnswer("presets").dump());
    };
    core->api.onAbChanged = [hub](const std::string& message) {
        if (auto h = hub.lock()) h->Broadcast(message);
    };
    if (fAutoPresets) {
        core->api.autoPresets = fAutoPresets;
        TAutoPresets* rules = fAutoPresets;
        rules->onChanged = [hub, rules] {
            auto h = hub.lock();
            if (!h) return;
            TJson message = TJson::object();
            message["type"] = "rules";
            const TJson state = RulesStateJson(*rules);  // named: items() must not outlive it
            for (const auto& item : state.items()) message[item.key()] = item.value();
            h->Broadcast(message.dump());
        };
    }
    if (fCorrections) {
        core->api.corrections = fCorrections;
        TCorrections* corrections = fCorrections;
        corrections->onChanged = [hub, corrections] {
            if (auto h = hub.lock()) h->Broadcast(CorrectionJson(corrections->View(), "correction").dump());
        };
    }
    core->hub->Start();
    for (auto& acceptor : core->acceptors) {
        net::co_spawn(acceptor->get_executor(), core->AcceptAll(*acceptor), net::detached);
    }
    fCore = std::move(core);
}

void TWebServer::Stop() {
    if (!fCore) return;
    std::shared_ptr<TCore> core = std::move(fCore);
    fCore.reset();
    std::vector<TCore::TConnection> open;
    {
        std::lock_guard lock(core->mutex);
        core->stopping = true;
        for (auto& [id, connection] : core->connections) open.push_back(connection);
    }
    core->hub->Stop();
    for (auto& acceptor : core->acceptors) {
        net::post(acceptor->get_executor(), [a = acceptor.get(), core] {
            boost::system::error_code ignored;
            a->close(ignored);
        });
    }
    for (auto& connection : open) {
        if (connection.close) net::post(connection.executor, connection.close);
    }
}

void TWebServer::CardChanged() {
    std::shared_ptr<TCore> core = fCore;
    if (core) core->hub->CardChanged();
}

void TWebServer::SetSite(TWebSite site) { fSite = std::move(site); }

void TWebServer::SetPairing(TPairing* pairing, TWebAccess access) {
    fPairing = pairing;
    fAccess = access;
}

TSiteInfo TWebServer::Info() const {
    if (fCore) return fCore->Info();
    TSiteInfo info;
    info.linePort = fSite.linePort;
    if (fSite.addresses) info.addresses = fSite.addresses();
    info.dbPerLevel = fSite.dbPerLevel;
    info.preamp = fSite.preamp;
    info.cheapChanges = fSite.cheapChanges;
    if (fSite.output) info.output = fSite.output();
    if (fSite.announcedName) info.announcedName = fSite.announcedName();
    return info;
}

std::vector<std::uint16_t> TWebServer::BoundPorts() const {
    std::vector<std::uint16_t> ports;
    if (!fCore) return ports;
    for (const auto& acceptor : fCore->acceptors) {
        boost::system::error_code ec;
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
