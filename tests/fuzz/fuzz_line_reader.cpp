// The network server's line reader over a real loopback connection: the fuzzer's bytes are
// sent in the chunks it chooses, and what the handler receives must be exactly the lines a
// plain reading of the rules gives (LF ends a line, one CR before it is dropped, a line over
// the limit, with or without its LF, gets the error reply and the close). Every connection
// must be gone afterwards, so none is leaked.
#include "remote/NetworkServer.h"

#include <boost/asio.hpp>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using tcp = boost::asio::ip::tcp;
using namespace std::chrono_literals;

// Small, so the fuzzer reaches the limit with small inputs; the code path is the one that
// guards the real 16384.
constexpr std::size_t kLimit = 48;
constexpr std::string_view kError = "ERR\n";

[[noreturn]] void Fault(const char* what, const std::string& got, const std::string& want) {
    std::fprintf(stderr, "line reader: %s\n got:  %s\n want: %s\n", what, got.c_str(), want.c_str());
    std::abort();
}

std::string Hex(std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The server answers each line with "L<hex of the line>\n", except that lines starting
// with 'q' get no output at all (an ignored command).
orv::TNetworkServer& Server() {
    static orv::TNetworkServer* server = [] {
        orv::TNetworkHandlers handlers;
        handlers.onConnect = [](const std::shared_ptr<orv::TConnectionContext>& c) { c->Reply("hi\n"); };
        handlers.onLine = [](const std::shared_ptr<orv::TConnectionContext>& c, std::string line) {
            if (!line.empty() && line[0] == 'q') return c->Reply({});
            c->Reply("L" + Hex(line) + "\n");
        };
        orv::TNetworkLimits limits;
        limits.maxLineLength = kLimit;
        limits.errorReply = std::string(kError);
        limits.drainTime = 2000ms;
        auto* s = new orv::TNetworkServer(std::move(handlers), limits);
        s->Start(0);
        return s;
    }();
    return *server;
}

std::string Expected(std::string_view stream) {
    std::string out = "hi\n";
    std::size_t start = 0;
    for (;;) {
        const std::size_t lf = stream.find('\n', start);
        if (lf == std::string_view::npos) {
            if (stream.size() - start > kLimit) out += kError;
            return out;  // an incomplete last line is dropped at the end of stream
        }
        std::string_view line = stream.substr(start, lf - start);
        if (line.size() > kLimit) return out + std::string(kError);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line[0] != 'q') out += "L" + Hex(line) + "\n";
        start = lf + 1;
    }
}

// Runs one asynchronous operation to its end. Every socket call goes through Asio's reactor,
// which retries what libFuzzer's timer signal interrupts (EINTR); a blocking connect, read or
// write would fail with "Interrupted system call" instead.
template <class Start>
boost::system::error_code Await(boost::asio::io_context& io, Start start) {
    boost::system::error_code result = boost::asio::error::would_block;
    start([&result](boost::system::error_code ec, auto&&...) { result = ec; });
    io.restart();
    io.run();
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return 0;
    orv::TNetworkServer& server = Server();
    const std::uint16_t port = server.BoundPorts().at(0);

    // Input: pairs of (chunk length byte, then that many bytes).
    std::vector<std::string> chunks;
    std::string stream;
    for (std::size_t i = 0; i < size;) {
        const std::size_t length = std::min<std::size_t>(data[i] % 64 + 1, size - i - 1);
        ++i;
        chunks.emplace_back(reinterpret_cast<const char*>(data + i), length);
        stream += chunks.back();
        i += length;
    }

    boost::asio::io_context io;
    tcp::socket socket(io);
    boost::system::error_code ec =
        Await(io, [&](auto done) { socket.async_connect({boost::asio::ip::make_address("127.0.0.1"), port}, done); });
    if (ec) Fault("cannot connect", ec.message(), "connected");
    socket.set_option(tcp::no_delay(true));
    for (const auto& chunk : chunks) {
        ec = Await(io, [&](auto done) { boost::asio::async_write(socket, boost::asio::buffer(chunk), done); });
        if (ec) break;  // the server may have closed after an error reply
    }
    socket.shutdown(tcp::socket::shutdown_send, ec);
    std::string got;
    ec = Await(io, [&](auto done) { boost::asio::async_read(socket, boost::asio::dynamic_buffer(got), done); });
    if (ec != boost::asio::error::eof) Fault("not an orderly end of stream", ec.message(), "eof");
    const std::string want = Expected(stream);
    if (got != want) Fault("replies differ", got, want);
    socket.close();

    // The connection is removed just after its close; give it a moment.
    for (int i = 0; i < 2000 && server.ConnectionCount() != 0; ++i) std::this_thread::sleep_for(1ms);
    if (server.ConnectionCount() != 0) Fault("connection leaked", std::to_string(server.ConnectionCount()), "0");
    return 0;
}
