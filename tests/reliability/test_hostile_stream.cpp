// A client that goes on streaming after its error reply, as fast as loopback allows: the
// read-and-drop that protects the error reply must end within its own bound, and other
// connections must be served meanwhile.
#include "remote/NetworkServer.h"
#include "../unit/test_listener_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace orv::testing {
namespace {

using namespace std::chrono_literals;

TEST(HostileStream, DrainAfterErrorReplyEndsInItsBoundWhileClientsStream) {
    TNetworkHandlers handlers;
    handlers.onConnect = [](const std::shared_ptr<TConnectionContext>& c) { c->Reply("hi\r\n"); };
    handlers.onLine = [](const std::shared_ptr<TConnectionContext>& c, std::string line) {
        c->Reply(line + "\r\n");
    };
    TNetworkLimits limits;
    limits.maxLineLength = 64;
    limits.errorReply = "ERR\r\n";
    // A drain long beside what a loaded machine adds to it (the bound was 200 ms against
    // 700 ms, which a busy machine crossed): before the fix a 1 s drain ran 2 to 3.7 s.
    limits.drainTime = 1s;
    limits.ioThreads = 2;
    TNetworkServer server(std::move(handlers), limits);
    server.Start(0);
    const std::uint16_t port = server.BoundPorts().at(0);

    // As many streaming clients as io threads, each writing without pause until closed.
    constexpr int kStreams = 2;
    std::atomic<int> closedWithin{0};
    std::atomic<bool> answered{false};
    std::atomic<int> endedFirst{0};  // streams closed before the ordinary client was answered
    std::vector<std::thread> streams;
    for (int i = 0; i < kStreams; ++i) {
        streams.emplace_back([&] {
            boost::asio::io_context io;
            boost::asio::ip::tcp::socket socket(io);
            socket.connect({boost::asio::ip::make_address("127.0.0.1"), port});
            const std::string block(1 << 20, 'A');
            const auto start = std::chrono::steady_clock::now();
            boost::system::error_code ec;
            while (!ec && std::chrono::steady_clock::now() - start < 10s) boost::asio::write(socket, boost::asio::buffer(block), ec);
            if (std::chrono::steady_clock::now() - start < 1900ms) ++closedWithin;
            if (!answered) ++endedFirst;
        });
    }
    // Meanwhile an ordinary client is greeted and answered promptly.
    std::this_thread::sleep_for(100ms);
    TTestClient client;
    ASSERT_TRUE(client.Connect("127.0.0.1", port));
    // Served while the streams go on: a drain that held the io threads would answer it only
    // after they ended.
    EXPECT_EQ(client.ReadLines(1, 10s), "hi\r\n");
    client.Send("ping\n");
    EXPECT_EQ(client.ReadLines(1, 10s), "ping\r\n");
    answered = true;
    for (auto& t : streams) t.join();
    EXPECT_EQ(closedWithin.load(), kStreams) << "a drain of 1 s ran far past its bound";
    EXPECT_EQ(endedFirst.load(), 0) << "the ordinary client waited for the drains";
}

}  // namespace
}  // namespace orv::testing
