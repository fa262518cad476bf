// The client's two ways to a server: the line protocol (any server that speaks it) and the
// web remote's HTTP API and event stream. Blocking calls, each step bounded by the timeout;
// every failure is a ClientError saying what happened and where.
#pragma once

#include "client/EqState.h"

#include <boost/asio/io_context.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/verb.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orv::client {

// "host:port", with an IPv6 literal in brackets.
std::string HostAndPort(const std::string& host, std::uint16_t port);
// Every byte but the unreserved ones as %XX, so a name is one path segment whatever it holds.
std::string PercentEncode(std::string_view text);

class TLineClient {
public:
    // Connects (trying every resolved address) and reads the greeting.
    TLineClient(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout);
    // Sends one command line (without its LF) and reads the state reply.
    TEqState Command(const std::string& line);

private:
    std::string ReadLine();

    boost::asio::io_context fIo;
    boost::beast::tcp_stream fStream;
    std::string fWhere;
    std::chrono::milliseconds fTimeout;
    std::string fBuffer;
};

class TWebClient {
public:
    TWebClient(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout);
    // One request on its own connection; the answer's JSON body (null for 204). An HTTP
    // error status is a ClientError with status 1 and the server's error text.
    nlohmann::json Request(boost::beast::http::verb method, const std::string& target,
                           const std::optional<nlohmann::json>& body = std::nullopt);
    // Follows /api/events and calls `onState` for every state message until the process is
    // interrupted. A stream that ends is a ClientError, unless `reconnect` is set and it had
    // been open: then it is opened again, after 0.25 s doubling to 5 s between attempts, and
    // `onNotice` hears once that it was lost and once that it is back.
    [[noreturn]] void Watch(const std::function<void(const TEqState&)>& onState, bool reconnect = false,
                            const std::function<void(const std::string&)>& onNotice = {});
    // While watching: the automatic presets applied one, and why ("Games: steam is playing");
    // once per new reason.
    std::function<void(const std::string& why)> onRulesApplied;
    // While watching: the headphone correction changed (the message's JSON).
    std::function<void(const nlohmann::json& correction)> onCorrection;

private:
    // One connection's worth of Watch; calls `onOpen` once the stream is open.
    [[noreturn]] void WatchOnce(const std::function<void(const TEqState&)>& onState,
                                const std::function<void()>& onOpen);

    std::string fHost;
    std::uint16_t fPort;
    std::string fWhere;
    std::chrono::milliseconds fTimeout;
};

}  // namespace orv::client
