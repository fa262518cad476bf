// The network server under TTCPServer, over real loopback sockets, with stand-in handlers:
// endpoints, the line reader's limits, the close sequence, stop and the connection limit.
#include "platform/Errors.h"
#include "platform/ServedCount.h"
#include "remote/NetworkServer.h"
#include "test_listener_client.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orv {
namespace {

using orv::testing::TTestClient;
using namespace std::chrono_literals;

constexpr std::string_view kTestError = "ERR\r\n";

bool HaveIpv6Loopback() {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor(io);
    boost::system::error_code ec;
    acceptor.open(boost::asio::ip::tcp::v6(), ec);
    if (ec) return false;
    acceptor.bind({boost::asio::ip::make_address("::1"), 0}, ec);
    return !ec;
}

// Echo handlers: "hello" on connect; each line comes back in brackets. "fail" answers with
// the error reply, "drop" closes, "hold" keeps the connection waiting until Release().
class ListenerTest : public ::testing::Test {
protected:
    ListenerTest() { fServer = MakeServer(fLimits); }
    // The io threads use the fields below: they end first.
    ~ListenerTest() override { fServer.reset(); }

    std::unique_ptr<TNetworkServer> MakeServer(TNetworkLimits limits) {
        limits.errorReply = std::string(kTestError);
        limits.drainTime = 200ms;
        TNetworkHandlers handlers;
        handlers.onConnect = [](const std::shared_ptr<TConnectionContext>& c) { c->Reply("hello\r\n"); };
        handlers.onLine = [this](const std::shared_ptr<TConnectionContext>& c, std::string line) {
            {
                std::lock_guard lock(fMutex);
                fLines.push_back(line);
            }
            fChanged.notify_all();
            if (line == "fail") return c->Fail();
            if (line == "drop") return c->Drop();
            if (line == "hold") {
                std::lock_guard lock(fMutex);
                fHeld.push_back(c);
                return;
            }
            c->Reply("[" + line + "]\r\n");
        };
        return std::make_unique<TNetworkServer>(std::move(handlers), limits);
    }

    std::uint16_t Start() {
        fServer->Start(0);
        return fServer->BoundPorts().at(0);
    }

    std::vector<std::string> Lines() {
        std::lock_guard lock(fMutex);
        return fLines;
    }
    // Waits until `count` lines have reached the handler.
    bool WaitForLines(std::size_t count) {
        std::unique_lock lock(fMutex);
        return fChanged.wait_for(lock, 10s, [&] { return fLines.size() >= count; });
    }
    void Release(std::string reply) {
        std::vector<std::shared_ptr<TConnectionContext>> held;
        {
            std::lock_guard lock(fMutex);
            held.swap(fHeld);
        }
        for (auto& c : held) c->Reply(reply);
    }

    TTestClient& Connect(std::uint16_t port, const std::string& address = "127.0.0.1") {
        fClients.push_back(std::make_unique<TTestClient>());
        EXPECT_TRUE(fClients.back()->Connect(address, port));
        EXPECT_EQ(fClients.back()->ReadLines(1), "hello\r\n");
        return *fClients.back();
    }

    TNetworkLimits fLimits;
    std::unique_ptr<TNetworkServer> fServer;
    std::vector<std::unique_ptr<TTestClient>> fClients;
    std::mutex fMutex;
    std::condition_variable fChanged;
    std::vector<std::string> fLines;
    std::vector<std::shared_ptr<TConnectionContext>> fHeld;
};

TEST_F(ListenerTest, LinesEndAtLfAndLoseOneCrPipelinedInOrder) {
    TTestClient& c = Connect(Start());
    // One CR before the LF goes; any other stays in the line. Pipelined lines in turn.
    c.Send("a\nb\r\nc\r\r\nd\re\n\nlast");
    EXPECT_EQ(c.ReadLines(5), "[a]\r\n[b]\r\n[c\r]\r\n[d\re]\r\n[]\r\n");
    EXPECT_TRUE(c.Quiet(50ms));  // "last" has no LF yet
    c.Send("\n");
    EXPECT_EQ(c.ReadLines(1), "[last]\r\n");
}

// Clients taking turns keep the others busy while each waits, so each connection's next
// read waits for the others' turn: every reply still reaches its own client in order, and a
// client that closes while its read waits is let go.
TEST_F(ListenerTest, ClientsTakingTurnsEachGetTheirOwnRepliesInOrder) {
    const std::uint16_t port = Start();
    constexpr int kClients = 8;
    std::vector<TTestClient*> clients;
    for (int i = 0; i < kClients; ++i) clients.push_back(&Connect(port));
    for (int round = 0; round < 40; ++round) {
        for (int i = 0; i < kClients; ++i) {
            if (i == kClients - 1 && round == 20) {
                clients[i]->Close();
                continue;
            }
            if (i == kClients - 1 && round > 20) continue;
            const std::string line = std::to_string(i) + "/" + std::to_string(round);
            clients[i]->Send(line + "\n");
            ASSERT_EQ(clients[i]->ReadLines(1), "[" + line + "]\r\n");
        }
    }
    // Polled: on a loaded machine the server may take its time to notice the close.
    for (int i = 0; i < 3000 && fServer->ConnectionCount() != kClients - 1; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(fServer->ConnectionCount(), std::size_t{kClients - 1});
}

TEST(ServedMarkTest, YieldsOnlyWhenTheOthersWereServedWhileItWaited) {
    TServedCount all;
    TServedMark a;
    TServedMark b;
    // Alone: its own requests never count as the others'.
    for (int i = 0; i < 10; ++i) {
        a.Served(all);
        EXPECT_FALSE(a.OthersBusy(all)) << i;
    }
    // A few requests of another connection in between: not yet worth a pass through epoll.
    for (std::uint64_t i = 0; i + 1 < TServedMark::kOthersBeforeYielding; ++i) b.Served(all);
    a.Served(all);
    EXPECT_FALSE(a.OthersBusy(all));
    // Enough of them: yield; the count starts again from there.
    for (std::uint64_t i = 0; i < TServedMark::kOthersBeforeYielding; ++i) b.Served(all);
    a.Served(all);
    EXPECT_TRUE(a.OthersBusy(all));
    a.Served(all);
    EXPECT_FALSE(a.OthersBusy(all));
}

TEST_F(ListenerTest, LineOfMaxLengthIsReadOneMoreIsRefused) {
    const std::uint16_t port = Start();
    struct Case {
        std::string line;  // bytes before the LF
        bool accepted;
    };
    const std::string full(16384, 'x');
    const Case cases[] = {
        {full, true},
        {std::string(16383, 'x') + "\r", true},  // the dropped CR counts
        {full + "y", false},
        {full + "\r", false},
    };
    for (const auto& tc : cases) {
        TTestClient& c = Connect(port);
        c.Send(tc.line + "\n");
        if (tc.accepted) {
            std::string expected = tc.line;
            if (expected.back() == '\r') expected.pop_back();
            EXPECT_EQ(c.ReadLines(1), "[" + expected + "]\r\n");
            EXPECT_FALSE(c.Ended());
        } else {
            EXPECT_EQ(c.ReadToEnd(), kTestError) << tc.line.size();
            EXPECT_TRUE(c.EndedCleanly()) << c.EndError().message();
        }
    }
}

TEST_F(ListenerTest, InputWithoutLfIsBounded) {
    const std::uint16_t port = Start();
    // 16384 bytes without a LF may still become a valid line.
    TTestClient& waiting = Connect(port);
    waiting.Send(std::string(16384, 'x'));
    EXPECT_TRUE(waiting.Quiet(100ms));
    // One more byte cannot: error reply, then an orderly close — also when the client
    // keeps sending, since what it sends is drained rather than reset.
    TTestClient& flooding = Connect(port);
    flooding.Send(std::string(16385, 'x'));
    flooding.SendQuietly(std::string(200000, 'y'));
    EXPECT_EQ(flooding.ReadToEnd(), kTestError);
    EXPECT_TRUE(flooding.EndedCleanly()) << flooding.EndError().message();
    EXPECT_TRUE(Lines().empty());
}

TEST_F(ListenerTest, ErrorReplyReachesClientThatSentMoreThenCloses) {
    TTestClient& c = Connect(Start());
    c.Send("fail\nnever\nread\n");
    EXPECT_EQ(c.ReadToEnd(), kTestError);
    EXPECT_TRUE(c.EndedCleanly());
    EXPECT_EQ(Lines(), std::vector<std::string>{"fail"});
}

TEST_F(ListenerTest, DropClosesWithoutAnotherByte) {
    TTestClient& c = Connect(Start());
    c.Send("drop\n");
    EXPECT_EQ(c.ReadToEnd(), "");
    EXPECT_TRUE(c.Ended());
}

TEST_F(ListenerTest, CompleteLinesBeforeClientCloseAreStillCarriedOut) {
    TTestClient& c = Connect(Start());
    c.Send("one\ntwo\nincomplete");
    c.ShutdownSend();
    EXPECT_EQ(c.ReadToEnd(), "[one]\r\n[two]\r\n");
    EXPECT_TRUE(c.EndedCleanly());
    EXPECT_EQ(Lines(), (std::vector<std::string>{"one", "two"}));
}

TEST_F(ListenerTest, NoFurtherLineIsReadUntilTheHandlerAnswers) {
    TTestClient& c = Connect(Start());
    c.Send("hold\nnext\n");
    ASSERT_TRUE(WaitForLines(1));
    EXPECT_TRUE(c.Quiet(100ms));
    EXPECT_EQ(Lines().size(), 1u);
    Release("held\r\n");
    EXPECT_EQ(c.ReadLines(2), "held\r\n[next]\r\n");
}

TEST_F(ListenerTest, IdleClientStaysConnected) {
    TTestClient& c = Connect(Start());
    EXPECT_TRUE(c.Quiet(300ms));
    EXPECT_EQ(fServer->ConnectionCount(), 1u);
    c.Send("still\n");
    EXPECT_EQ(c.ReadLines(1), "[still]\r\n");
}

TEST_F(ListenerTest, ReachableThroughIpv4AndIpv6Loopback) {
    const std::uint16_t port = Start();
    if (!HaveIpv6Loopback()) {
        EXPECT_EQ(fServer->BoundPorts().size(), 1u);
        GTEST_SKIP() << "no IPv6 on this system";
    }
    ASSERT_EQ(fServer->BoundPorts().size(), 2u);
    fServer->Stop();
    // Both endpoints on one fixed port.
    fServer->Start(port);
    ASSERT_EQ(fServer->BoundPorts(), (std::vector<std::uint16_t>{port, port}));
    TTestClient& v4 = Connect(port, "127.0.0.1");
    TTestClient& v6 = Connect(port, "::1");
    v4.Send("four\n");
    v6.Send("six\n");
    EXPECT_EQ(v6.ReadLines(1), "[six]\r\n");
    EXPECT_EQ(v4.ReadLines(1), "[four]\r\n");
}

TEST_F(ListenerTest, PortInUseFailsActivationAndNothingListens) {
    // Held by another listener on IPv4, then (where there is IPv6) on IPv6 only.
    std::vector<std::string> holders = {"0.0.0.0"};
    if (HaveIpv6Loopback()) holders.push_back("::");
    for (const auto& holderAddress : holders) {
        boost::asio::io_context io;
        boost::asio::ip::tcp::acceptor holder(io);
        const auto address = boost::asio::ip::make_address(holderAddress);
        holder.open(address.is_v4() ? boost::asio::ip::tcp::v4() : boost::asio::ip::tcp::v6());
        if (address.is_v6()) holder.set_option(boost::asio::ip::v6_only(true));
        holder.bind({address, 0});
        holder.listen();
        const std::uint16_t port = holder.local_endpoint().port();
        try {
            fServer->Start(port);
            FAIL() << "bound a port in use on " << holderAddress;
        } catch (const NetworkError& e) {
            EXPECT_EQ(e.what(), BindFailedMessage(port));  // the program's own words and the port
        }
        EXPECT_FALSE(fServer->Listening());
        EXPECT_TRUE(fServer->BoundPorts().empty());
        holder.close();
        // Whatever the server had bound before the failure was let go again.
        TTestClient probe;
        EXPECT_FALSE(probe.Connect(address.is_v4() ? "127.0.0.1" : "::1", port));
        boost::asio::ip::tcp::acceptor again(io);
        again.open(boost::asio::ip::tcp::v4());
        EXPECT_NO_THROW(again.bind({boost::asio::ip::address_v4::any(), port}));
    }
}

TEST_F(ListenerTest, StopClosesEveryConnectionAndForgetsEndpoints) {
    const std::uint16_t port = Start();
    TTestClient& idle = Connect(port);
    TTestClient& partial = Connect(port);
    partial.Send("no lf yet");
    TTestClient& holding = Connect(port);
    holding.Send("hold\n");
    ASSERT_TRUE(WaitForLines(1));

    const auto before = std::chrono::steady_clock::now();
    fServer->Stop();  // must not wait for the held command, which never ends
    EXPECT_LT(std::chrono::steady_clock::now() - before, 20s);
    for (TTestClient* c : {&idle, &partial, &holding}) {
        EXPECT_EQ(c->ReadToEnd(), "");
        EXPECT_TRUE(c->Ended());
    }
    Release("late\r\n");  // an answer after the stop goes nowhere
    EXPECT_FALSE(fServer->Listening());
    EXPECT_TRUE(fServer->BoundPorts().empty());
    TTestClient probe;
    EXPECT_FALSE(probe.Connect("127.0.0.1", port));

    // A new activation listens afresh.
    const std::uint16_t next = Start();
    Connect(next).Send("again\n");
    EXPECT_EQ(fClients.back()->ReadLines(1), "[again]\r\n");
}

TEST_F(ListenerTest, ConnectionOverTheLimitIsClosedAtOnce) {
    TNetworkLimits limits;
    limits.maxConnections = 2;
    fServer = MakeServer(limits);
    const std::uint16_t port = Start();
    TTestClient& first = Connect(port);
    TTestClient& second = Connect(port);
    TTestClient over;
    ASSERT_TRUE(over.Connect("127.0.0.1", port));
    EXPECT_EQ(over.ReadToEnd(), "");
    EXPECT_TRUE(over.Ended());
    first.Send("1\n");
    second.Send("2\n");
    EXPECT_EQ(first.ReadLines(1), "[1]\r\n");
    EXPECT_EQ(second.ReadLines(1), "[2]\r\n");
    // A place freed by a close is taken by the next client.
    first.Send("drop\n");
    EXPECT_EQ(first.ReadToEnd(), "");
    for (int i = 0; i < 3000 && fServer->ConnectionCount() > 1; ++i) std::this_thread::sleep_for(10ms);
    Connect(port);
}

}  // namespace
}  // namespace orv
