// A blocking loopback client for the listener tests, with a deadline on every read so a
// fault shows as a failed expectation instead of a hung test.
#pragma once

#include <boost/asio.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace orv::testing {

class TTestClient {
public:
    using tcp = boost::asio::ip::tcp;

    // Connects to `address` ("127.0.0.1", "::1"); false when refused.
    bool Connect(const std::string& address, std::uint16_t port) {
        boost::system::error_code ec;
        fSocket.connect(tcp::endpoint(boost::asio::ip::make_address(address), port), ec);
        return !ec;
    }

    void Send(std::string_view bytes) { boost::asio::write(fSocket, boost::asio::buffer(bytes)); }
    // Like Send, but a connection the server has closed is not an error.
    void SendQuietly(std::string_view bytes) {
        boost::system::error_code ec;
        boost::asio::write(fSocket, boost::asio::buffer(bytes), ec);
    }
    void ShutdownSend() {
        boost::system::error_code ec;
        fSocket.shutdown(tcp::socket::shutdown_send, ec);
    }
    void Close() {
        boost::system::error_code ec;
        fSocket.close(ec);
    }

    // Reads until `bytes` bytes have arrived (or end of stream, reset, or the deadline)
    // and returns them.
    std::string Read(std::size_t bytes, std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
        ReadWhile([&] { return fBuffer.size() < bytes; }, deadline);
        std::string out = fBuffer.substr(0, bytes);
        fBuffer.erase(0, out.size());
        return out;
    }

    // Reads until `lines` CR LF-ended lines have arrived; returns them with their CR LF.
    std::string ReadLines(int lines, std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
        auto end = [&] {
            std::size_t pos = 0;
            for (int i = 0; i < lines; ++i) {
                pos = fBuffer.find("\r\n", pos);
                if (pos == std::string::npos) return std::string::npos;
                pos += 2;
            }
            return pos;
        };
        ReadWhile([&] { return end() == std::string::npos; }, deadline);
        const std::size_t n = end() == std::string::npos ? fBuffer.size() : end();
        std::string out = fBuffer.substr(0, n);
        fBuffer.erase(0, n);
        return out;
    }

    // Everything up to the end of stream. `Closed()` tells whether it was an orderly one.
    std::string ReadToEnd(std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
        ReadWhile([] { return true; }, deadline);
        std::string out;
        out.swap(fBuffer);
        return out;
    }

    // Waits up to `wait` for input; true when nothing arrived and the stream is still open.
    bool Quiet(std::chrono::milliseconds wait) {
        const std::size_t before = fBuffer.size();
        ReadWhile([&] { return fBuffer.size() == before; }, wait);
        return fBuffer.size() == before && !fEnded;
    }

    bool Ended() const { return fEnded; }
    bool EndedCleanly() const { return fEnded && fError == boost::asio::error::eof; }
    boost::system::error_code EndError() const { return fError; }

private:
    template <class Pred>
    void ReadWhile(Pred more, std::chrono::milliseconds deadline) {
        const auto until = std::chrono::steady_clock::now() + deadline;
        while (!fEnded && more()) {
            const auto left = until - std::chrono::steady_clock::now();
            if (left <= std::chrono::milliseconds(0)) return;
            bool done = false;
            fSocket.async_read_some(boost::asio::buffer(fChunk), [&](const boost::system::error_code& ec, std::size_t n) {
                done = true;
                if (ec) {
                    fEnded = true;
                    fError = ec;
                } else {
                    fBuffer.append(fChunk.data(), n);
                }
            });
            fIo.restart();
            fIo.run_for(std::chrono::duration_cast<std::chrono::milliseconds>(left));
            if (!done) {
                fSocket.cancel();
                fIo.restart();
                fIo.run();
                if (fEnded && fError == boost::asio::error::operation_aborted) {
                    fEnded = false;
                    fError = {};
                }
                return;
            }
        }
    }

    boost::asio::io_context fIo;
    tcp::socket fSocket{fIo};
    std::array<char, 65536> fChunk{};
    std::string fBuffer;
    bool fEnded = false;
    boost::system::error_code fError;
};

}  // namespace orv::testing
