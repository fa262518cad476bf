// The line protocol with the equalizer filter in place of the card: every reply, error and
// closing rule is the same, byte for byte, as on the simulated card; outside changes reach
// the feed rounded to levels.
#include "tests/reliability/InProcessHost.h"
#include "tests/support/FakeEqFilter.h"
#include "tests/unit/test_listener_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace orv {
namespace {

using namespace std::chrono_literals;
using testing::TFakeEqFilter;
using testing::TInProcessHost;
using testing::TTestClient;

struct TTranscript {
    std::string bytes;
    bool endedCleanly = false;
    bool stillOpen = false;
};

// One connection: the script, then the replies until the server closes or falls quiet.
TTranscript Converse(std::uint16_t port, const std::string& script) {
    TTestClient client;
    EXPECT_TRUE(client.Connect("127.0.0.1", port));
    client.SendQuietly(script);
    TTranscript t;
    // Replies come within milliseconds; a connection still open after that is one the
    // rules keep open.
    while (!client.Ended() && !client.Quiet(300ms)) {
    }
    t.bytes = client.ReadToEnd(0ms);
    t.endedCleanly = client.EndedCleanly();
    t.stillOpen = !client.Ended();
    return t;
}

TEST(FilterProtocol, SameRepliesErrorsAndClosingAsTheCard) {
    auto filter = std::make_unique<TFakeEqFilter>();
    TFakeEqFilter& fake = *filter;
    TInProcessHost card(TSimCardConfig{});
    TInProcessHost pipewire(TSimCardConfig{}, std::move(filter));
    // Each script on a connection of its own, in this order on both (state carries over).
    const std::vector<std::string> scripts = {
        "1\n",
        "3 1000 3\n3 30 -9\n4 60\n5 16000\n5 16000 9 tail\n1\n",
        "3 1000 2147483647\n3 1000 -2147483648\n3 1234 2\n4 0\n1\n",
        "0\n-1\n6\n99\n6 garbage\n1\n",
        "2\n1\n",
        "3 1000 x\n1\n",
        "hello\n1\n",
        "4\n",
        "\r\n",
        "1\r\r\n",
        "3 1000\n",
        "3 $3E8 -$2 tail\n4 $3E8\n1\n",
        "1\n1\r\n1 x \xff y\n",
    };
    for (const auto& script : scripts) {
        const TTranscript expected = Converse(card.Port(), script);
        const TTranscript actual = Converse(pipewire.Port(), script);
        EXPECT_EQ(actual.bytes, expected.bytes) << script;
        EXPECT_EQ(actual.endedCleanly, expected.endedCleanly) << script;
        EXPECT_EQ(actual.stillOpen, expected.stillOpen) << script;
        EXPECT_NE(expected.bytes, "") << script;
    }
    // The filter saw one parameter set per band drive, each level 2 dB.
    const auto sets = fake.Sets();
    ASSERT_FALSE(sets.empty());
    EXPECT_EQ(sets.front().mask, 1u << 5);
    EXPECT_FLOAT_EQ(sets.front().gains[5], 6.0f);
}

TEST(FilterProtocol, OutsideChangeReachesTheFeedRoundedAndIsKept) {
    auto filter = std::make_unique<TFakeEqFilter>();
    TFakeEqFilter& fake = *filter;
    TInProcessHost host(TSimCardConfig{}, std::move(filter));
    std::promise<TLevels> heard;
    bool once = false;
    host.Host().Door().Feed().Subscribe([&](const TEqReading& reading) {
        if (!once) {
            once = true;
            heard.set_value(reading.levels);
        }
    });
    // 5 dB at 2 dB a level is 2.5 levels: the half goes toward zero.
    fake.OutsideSet(5, 5.0f);
    auto future = heard.get_future();
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(future.get(), (TLevels{0, 0, 0, 0, 0, 2, 0, 0, 0, 0}));
    // The line protocol shows it too, and a set from there goes on from the rounded level.
    const TTranscript t = Converse(host.Port(), "5 1000\n");
    EXPECT_NE(t.bytes.find("\r\n3\r\n"), std::string::npos) << t.bytes;
    EXPECT_FLOAT_EQ(fake.Sets().back().gains[5], 6.0f);
}

}  // namespace
}  // namespace orv
