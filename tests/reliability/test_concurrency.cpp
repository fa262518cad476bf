// Many clients at once against the whole host, meant for the ThreadSanitizer build (also
// run under ASan): every reply well formed, each set command's reply shows the level it
// set, and at the end the card's registry value and the sliders agree. Then shutdown with
// a hundred clients connected and a reset in progress.
#include "bridge/obAsusEQ.h"
#include "InProcessHost.h"
#include "ReliabilityClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <random>
#include <semaphore>
#include <thread>

namespace orv::testing {
namespace {

using namespace std::chrono_literals;

constexpr int kClients = 50;
constexpr int kCommandsPerClient = 200;

// One client's run; failures are counted, not asserted, since gtest asserts belong to
// the test's own thread.
struct TClientTally {
    int replies = 0;
    int errors = 0;      // error replies to lines that were bad on purpose
    int faults = 0;      // anything else: a malformed reply, a wrong level, a lost answer
    std::string firstFault;
};

// Fifty clients connecting in the same instant would overflow the Windows listen backlog of
// 15, and a connection whose handshake the kernel dropped waits a retransmission or more for
// its greeting. That is the backlog's business (tests/e2e), not this test's: connects go ten
// at a time.
std::counting_semaphore<kClients> gConnectGate(10);

bool ConnectPaced(TTestClient& client, std::uint16_t port) {
    gConnectGate.acquire();
    const bool greeted = ConnectGreeted(client, port);
    gConnectGate.release();
    return greeted;
}

void RunClient(std::uint16_t port, unsigned seed, TClientTally& tally) {
    std::mt19937 random(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    auto fault = [&](const std::string& what) {
        if (tally.faults++ == 0) tally.firstFault = what;
    };
    auto client = std::make_unique<TTestClient>();
    if (!ConnectPaced(*client, port)) return fault("no greeting");

    for (int i = 0; i < kCommandsPerClient; ++i) {
        const int bandIndex = pick(0, 9);
        const std::string band = std::to_string(kBandFrequencies[static_cast<std::size_t>(bandIndex)]);
        const int roll = pick(0, 99);
        if (roll < 2) {
            // A bad line: error reply, the server closes; start a new connection.
            client->Send("3 " + band + " x\n");
            if (client->ReadToEnd() != kErrorReplyText) fault("bad line without the error reply");
            ++tally.errors;
            client = std::make_unique<TTestClient>();
            if (!ConnectPaced(*client, port)) return fault("no greeting after reconnect");
            continue;
        }
        if (roll < 5) {
            client->Send(std::to_string(pick(6, 99)) + "\n");  // ignored: no output at all
            continue;
        }
        std::string line;
        int wanted = 99;  // the level a set must show, when known
        if (roll < 30) {
            line = "1";
        } else if (roll < 35) {
            line = "2";
        } else if (roll < 75) {
            const int level = pick(-7, 7);
            line = "3 " + band + " " + std::to_string(level);
            wanted = std::clamp(level, -5, 5);
        } else if (roll < 85) {
            line = "4 " + band;
        } else if (roll < 95) {
            line = "5 " + band;
        } else {
            line = "3 1234 " + std::to_string(pick(-5, 5));  // names no band
        }
        client->Send(line + "\n");
        const std::string raw = client->ReadLines(12, 30s);
        const auto reply = ParseStateReply(raw);
        if (!reply) {
            fault("malformed reply to '" + line + "': '" + raw + "'");
            return;
        }
        ++tally.replies;
        if (line == "2" && *reply != std::array<int, 10>{}) fault("reset did not show flat");
        if (wanted != 99 && (*reply)[static_cast<std::size_t>(bandIndex)] != wanted) {
            fault("'" + line + "' shows " + std::to_string((*reply)[static_cast<std::size_t>(bandIndex)]));
        }
    }
}

TEST(Concurrency, FiftyClientsOfRandomCommands) {
    TInProcessHost host{TSimCardConfig{}};
    std::vector<TClientTally> tallies(kClients);
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back(RunClient, host.Port(), 1000u + static_cast<unsigned>(i), std::ref(tallies[static_cast<std::size_t>(i)]));
    }
    for (auto& t : clients) t.join();

    int replies = 0, errors = 0;
    for (const auto& tally : tallies) {
        EXPECT_EQ(tally.faults, 0) << tally.firstFault;
        replies += tally.replies;
        errors += tally.errors;
    }
    EXPECT_GT(replies, kClients * kCommandsPerClient * 8 / 10);
    EXPECT_GT(errors, 0);

    // The registry value, the card and the sliders agree once everyone is done.
    const auto bytes = host.Card().EqGainBytes();
    ASSERT_TRUE(bytes && bytes->size() == kEqGainSize);
    host.RunOnMain([&] {
        for (std::size_t band = 0; band < kBandCount; ++band) {
            const std::int32_t registryGain = TAsusEq::RoundGain(TAsusEq::DecodeGainGroup(bytes->data() + 4 * band));
            EXPECT_EQ(registryGain, host.Card().BandGain(band)) << band;
            EXPECT_EQ(host.Main().Slider(band).Position(), registryGain / -4) << band;
        }
    });
    // Every client has closed: the host holds no connection any more.
    for (int i = 0; i < 500 && host.Servers().Listener()->ConnectionCount() != 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(host.Servers().Listener()->ConnectionCount(), 0u);
}

// A hundred clients connected, one of them waiting on a reset that is still driving, then
// the host quits: it must end promptly and every client must see a clean end of stream,
// with at most the complete reply of a command that had finished.
TEST(Shutdown, HundredClientsAndAResetInProgressTwentyTimes) {
    for (int round = 0; round < 20; ++round) {
        TSimCardConfig config;
        config.gains = {20, -20, 20, -20, 20, -20, 20, -20, 20, -20};
        auto host = std::make_unique<TInProcessHost>(config);
        std::atomic<bool> resetStarted{false};
        // Make each click take real time so the reset is still running at the quit.
        host->Sleeper().SetHook([&](std::uint32_t) {
            resetStarted = true;
            std::this_thread::sleep_for(200us);
        });
        std::vector<std::unique_ptr<TTestClient>> clients;
        for (int i = 0; i < 100; ++i) {
            clients.push_back(std::make_unique<TTestClient>());
            ASSERT_TRUE(ConnectGreeted(*clients.back(), host->Port())) << round;
        }
        clients[0]->Send("2\n");
        while (!resetStarted) std::this_thread::sleep_for(100us);

        const auto start = std::chrono::steady_clock::now();
        host->Stop();
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took, 2s) << round;

        for (std::size_t i = 0; i < clients.size(); ++i) {
            const std::string rest = clients[i]->ReadToEnd(5s);
            EXPECT_TRUE(clients[i]->EndedCleanly()) << round << " client " << i << ": " << clients[i]->EndError().message();
            if (i == 0 && !rest.empty()) {
                EXPECT_TRUE(ParseStateReply(rest)) << "partial reply: " << rest;
            } else {
                EXPECT_EQ(rest, "") << round << " client " << i;
            }
        }
        host.reset();
    }
}


// The card changed outside the program to a gain the sliders cannot show: the next state
// query's refresh drives the band back into range. That drive belongs on the main thread;
// on the io thread it would hold every other connection, a new client's greeting included.
// The drive's first pause waits until the new client is greeted (at most 5 s, which only
// the fault uses up), so the outcome does not depend on the machine's speed.
TEST(Concurrency, AQueryThatDrivesLeavesOtherClientsServed) {
    TInProcessHost host{TSimCardConfig{}};
    TTestClient asker;
    ASSERT_TRUE(ConnectGreeted(asker, host.Port()));

    std::mutex mutex;
    std::condition_variable changed;
    bool driving = false;
    bool greeted = false;
    host.Sleeper().SetHook([&](std::uint32_t) {
        std::unique_lock lock(mutex);
        if (driving) return;
        driving = true;
        changed.notify_all();
        changed.wait_for(lock, 5s, [&] { return greeted; });
    });
    host.Card().SetBandGain(0, 24);  // from this thread, as the control panel would
    asker.Send("1\n");
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return driving; })) << "the query did not drive";
    }
    TTestClient newcomer;
    const bool connected = newcomer.Connect("127.0.0.1", host.Port());
    const std::string greeting = connected ? newcomer.ReadLines(1, 2s) : std::string();
    {
        std::lock_guard lock(mutex);
        greeted = true;
    }
    changed.notify_all();
    EXPECT_EQ(greeting, "200 Welcome\r\n") << "the new client waited for another client's drive";

    // The query itself is answered after its drive, with the band back in range.
    const auto reply = ParseStateReply(asker.ReadLines(12));
    host.Sleeper().SetHook(nullptr);
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)[0], 5);
    EXPECT_EQ(host.Card().BandGain(0), 20);
    // The newcomer is served as usual.
    EXPECT_EQ(Command(newcomer, "1"), reply);
}

}  // namespace
}  // namespace orv::testing
