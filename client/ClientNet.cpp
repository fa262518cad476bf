#include "client/ClientNet.h"

#include "client/ClientArgs.h"
#include "client/ClientOutput.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <cctype>
#include <charconv>
#include <sstream>
#include <thread>

namespace orv::client {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

constexpr std::size_t kMaxLine = 64 * 1024;
constexpr std::size_t kMaxBody = 1024 * 1024;
constexpr const char* kUserAgent = "orvatone/1.4.0";

std::string Seconds(std::chrono::milliseconds timeout) {
    std::ostringstream out;
    out << static_cast<double>(timeout.count()) / 1000.0 << " s";
    return out.str();
}

// Short, lower-case reasons for the failures people meet; the system's text for the rest.
std::string Describe(const error_code& ec, std::chrono::milliseconds timeout) {
    if (ec == asio::error::connection_refused) return "connection refused";
    if (ec == beast::error::timeout || ec == asio::error::timed_out) return "timed out after " + Seconds(timeout);
    if (ec == asio::error::host_unreachable) return "host unreachable";
    if (ec == asio::error::network_unreachable) return "network unreachable";
    if (ec == asio::error::connection_reset) return "connection reset";
    if (ec == asio::error::eof) return "connection closed";
    if (ec == asio::error::host_not_found || ec == asio::error::host_not_found_try_again) return "no such host";
    std::string text = ec.message();
    while (!text.empty() && (text.back() == '.' || std::isspace(static_cast<unsigned char>(text.back()))))
        text.pop_back();
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

// Runs the io_context until the operation just started has completed.
void RunOne(asio::io_context& io) {
    io.restart();
    io.run();
}

// Resolves `host` (every address: localhost is both ::1 and 127.0.0.1) and connects to
// the first that answers.
void Connect(asio::io_context& io, beast::tcp_stream& stream, const std::string& host, std::uint16_t port,
             std::chrono::milliseconds timeout, const std::string& hintWhenRefused = {}) {
    tcp::resolver resolver(io);
    error_code ec;
    tcp::resolver::results_type results;
    bool resolved = false;
    // No address_configured flag: it drops ::1 on machines without a global IPv6 address.
    resolver.async_resolve(host, std::to_string(port), tcp::resolver::numeric_service,
                           [&](const error_code& e, tcp::resolver::results_type r) {
                               ec = e;
                               results = std::move(r);
                               resolved = true;
                           });
    io.restart();
    io.run_for(timeout);
    if (!resolved) {
        resolver.cancel();
        RunOne(io);
        throw ClientError(kExitNoConnection, "cannot resolve " + host + ": timed out after " + Seconds(timeout));
    }
    if (ec) throw ClientError(kExitNoConnection, "cannot resolve " + host + ": " + Describe(ec, timeout));

    stream.expires_after(timeout);
    stream.async_connect(results, [&](const error_code& e, const tcp::endpoint&) { ec = e; });
    RunOne(io);
    if (ec) {
        std::string message = "cannot connect to " + HostAndPort(host, port) + ": " + Describe(ec, timeout);
        if (ec == asio::error::connection_refused && !hintWhenRefused.empty()) message += " (" + hintWhenRefused + ")";
        throw ClientError(kExitNoConnection, message);
    }
}

std::optional<int> ParseInt(const std::string& text) {
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

const char* kWebOffHint = "the web remote may be off: see the WebPort setting";

// An answer that is not HTTP at all: most likely the line protocol's greeting, from --web-port
// set to the server's Port.
bool NotHttp(const error_code& ec) {
    return ec.category() == make_error_code(http::error::bad_version).category() &&
           ec != http::error::end_of_stream && ec != http::error::body_limit;
}
std::string NotHttpMessage(const std::string& where) {
    return where + " does not speak HTTP: is it the line protocol's port? The web remote listens on the "
                   "server's WebPort (default 52080): give that with --web-port";
}

}  // namespace

std::string HostAndPort(const std::string& host, std::uint16_t port) {
    const bool ipv6 = host.find(':') != std::string::npos;
    return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::string PercentEncode(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

// ---- line protocol

TLineClient::TLineClient(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout)
    : fStream(fIo), fWhere(HostAndPort(host, port)), fTimeout(timeout) {
    Connect(fIo, fStream, host, port, timeout);
    const std::string greeting = ReadLine();
    if (greeting.rfind("200", 0) != 0)
        throw ClientError(kExitRefused, fWhere + " greeted with '" + greeting + "', not '200 Welcome'");
}

std::string TLineClient::ReadLine() {
    for (;;) {
        const auto end = fBuffer.find('\n');
        if (end != std::string::npos) {
            std::string line = fBuffer.substr(0, end);
            fBuffer.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
        if (fBuffer.size() > kMaxLine) throw ClientError(kExitRefused, fWhere + " sent an endless line");
        char chunk[4096];
        error_code ec;
        std::size_t got = 0;
        fStream.expires_after(fTimeout);
        fStream.async_read_some(asio::buffer(chunk), [&](const error_code& e, std::size_t n) {
            ec = e;
            got = n;
        });
        RunOne(fIo);
        if (ec == beast::error::timeout)
            throw ClientError(kExitNoConnection, "no answer from " + fWhere + " within " + Seconds(fTimeout));
        if (ec) throw ClientError(kExitNoConnection, fWhere + ": " + Describe(ec, fTimeout));
        fBuffer.append(chunk, got);
    }
}

TEqState TLineClient::Command(const std::string& line) {
    error_code ec;
    const std::string bytes = line + "\n";
    fStream.expires_after(fTimeout);
    asio::async_write(fStream, asio::buffer(bytes), [&](const error_code& e, std::size_t) { ec = e; });
    RunOne(fIo);
    if (ec) throw ClientError(kExitNoConnection, fWhere + ": " + Describe(ec, fTimeout));

    const std::string first = ReadLine();
    if (first.rfind("500", 0) == 0) {
        // The error reply ends with "." and the server closes; what it said is the message.
        throw ClientError(kExitRefused, fWhere + " refused '" + line + "': " + first);
    }
    if (first != "1") throw ClientError(kExitRefused, fWhere + " answered '" + line + "' with '" + first + "'");
    TEqState state;
    for (auto& level : state.levels) {
        const std::string text = ReadLine();
        const auto value = ParseInt(text);
        if (!value) throw ClientError(kExitRefused, fWhere + " sent '" + text + "' for a level");
        level = *value;
    }
    const std::string end = ReadLine();
    if (end != ".") throw ClientError(kExitRefused, fWhere + " sent '" + end + "' after the ten levels");
    return state;
}

// ---- web remote

TWebClient::TWebClient(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout)
    : fHost(host), fPort(port), fWhere(HostAndPort(host, port)), fTimeout(timeout) {}

nlohmann::json TWebClient::Request(http::verb method, const std::string& target,
                                  const std::optional<nlohmann::json>& body) {
    asio::io_context io;
    beast::tcp_stream stream(io);
    Connect(io, stream, fHost, fPort, fTimeout, kWebOffHint);

    http::request<http::string_body> request{method, target, 11};
    request.set(http::field::host, fWhere);
    request.set(http::field::user_agent, kUserAgent);
    request.set(http::field::accept, "application/json");
    request.keep_alive(false);
    if (body) {
        request.set(http::field::content_type, "application/json");
        request.body() = body->dump();
    }
    request.prepare_payload();

    const std::string what = std::string(http::to_string(method)) + " " + target;
    error_code ec;
    stream.expires_after(fTimeout);
    http::async_write(stream, request, [&](const error_code& e, std::size_t) { ec = e; });
    RunOne(io);
    if (ec) throw ClientError(kExitNoConnection, fWhere + ": " + what + ": " + Describe(ec, fTimeout));

    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(kMaxBody);
    stream.expires_after(fTimeout);
    http::async_read(stream, buffer, parser, [&](const error_code& e, std::size_t) { ec = e; });
    RunOne(io);
    if (ec == beast::error::timeout)
        throw ClientError(kExitNoConnection, "no answer from " + fWhere + " to " + what + " within " + Seconds(fTimeout));
    if (NotHttp(ec)) throw ClientError(kExitRefused, NotHttpMessage(fWhere));
    if (ec) throw ClientError(kExitNoConnection, fWhere + ": " + what + ": " + Describe(ec, fTimeout));

    const auto& response = parser.get();
    const auto json = nlohmann::json::parse(response.body(), nullptr, false);
    const unsigned status = response.result_int();
    if (status >= 300) {
        std::string message = fWhere + ": " + what + ": " + std::to_string(status) + " " +
                              std::string(response.reason());
        if (json.is_object() && json.contains("error") && json["error"].is_string())
            message += ": " + json["error"].get<std::string>();
        throw ClientError(kExitRefused, message);
    }
    if (status == 204) return nullptr;
    if (json.is_discarded()) throw ClientError(kExitRefused, fWhere + ": " + what + ": the answer is not JSON");
    return json;
}

void TWebClient::Watch(const std::function<void(const TEqState&)>& onState, bool reconnect,
                      const std::function<void(const std::string&)>& onNotice) {
    bool everOpen = false;
    bool lost = false;
    auto delay = std::chrono::milliseconds(250);
    const auto notice = [&](const std::string& text) {
        if (onNotice) onNotice(text);
    };
    for (;;) {
        try {
            WatchOnce(onState, [&] {
                if (lost) notice("connected to " + fWhere + " again");
                everOpen = true;
                lost = false;
                delay = std::chrono::milliseconds(250);
            });
        } catch (const ClientError& e) {
            // The first connection must work: a wrong host or port is not worth waiting for.
            if (!reconnect || !everOpen) throw;
            if (!lost) notice(std::string("lost the connection: ") + e.what() + "; reconnecting");
            lost = true;
            std::this_thread::sleep_for(delay);
            delay = std::min<std::chrono::milliseconds>(delay * 2, std::chrono::seconds(5));
        }
    }
}

void TWebClient::WatchOnce(const std::function<void(const TEqState&)>& onState, const std::function<void()>& onOpen) {
    asio::io_context io;
    websocket::stream<beast::tcp_stream> ws(io);
    Connect(io, beast::get_lowest_layer(ws), fHost, fPort, fTimeout, kWebOffHint);
    // The stream's own timeouts from here on: the handshake is bounded, waiting for the
    // next change is not.
    beast::get_lowest_layer(ws).expires_never();
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = fTimeout;
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws.set_option(timeouts);
    ws.set_option(websocket::stream_base::decorator(
        [](websocket::request_type& request) { request.set(http::field::user_agent, kUserAgent); }));
    ws.read_message_max(kMaxBody);

    error_code ec;
    websocket::response_type response;
    ws.async_handshake(response, fWhere, "/api/events", [&](const error_code& e) { ec = e; });
    RunOne(io);
    if (ec == websocket::error::upgrade_declined) {
        throw ClientError(kExitRefused, fWhere + ": GET /api/events: " + std::to_string(response.result_int()) +
                                            " " + std::string(response.reason()));
    }
    if (NotHttp(ec)) throw ClientError(kExitRefused, NotHttpMessage(fWhere));
    if (ec) throw ClientError(kExitNoConnection, fWhere + ": GET /api/events: " + Describe(ec, fTimeout));
    onOpen();

    std::string lastWhy;
    for (;;) {
        beast::flat_buffer buffer;
        ws.async_read(buffer, [&](const error_code& e, std::size_t) { ec = e; });
        RunOne(io);
        if (ec == websocket::error::closed || ec == asio::error::eof || ec == asio::error::not_connected ||
            ec == asio::error::connection_reset || ec == asio::error::connection_aborted)
            throw ClientError(kExitNoConnection, fWhere + " closed the event stream");
        if (ec) throw ClientError(kExitNoConnection, fWhere + ": event stream: " + Describe(ec, fTimeout));
        const auto message = nlohmann::json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
        if (!message.is_object()) continue;
        const std::string type = message.value("type", "");
        if (type == "state") onState(StateFromJson(message));
        if (type == "correction" && onCorrection) onCorrection(message);
        if (type == "rules" && onRulesApplied && message.contains("why") && message["why"].is_string() &&
            message["why"].get<std::string>() != lastWhy) {
            lastWhy = message["why"].get<std::string>();
            onRulesApplied(lastWhy);
        }
    }
}

}  // namespace orv::client
