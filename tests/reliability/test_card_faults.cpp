// Faults of the card in the middle of a run, through the whole host over loopback: a slider
// that stops answering, "eqGain" removed or turned into a REG_DWORD, the control panel gone.
// Each command must still get its answer in bounded time and the next one must work.
#include "InProcessHost.h"
#include "ReliabilityClient.h"
#include "bridge/obAsusEQ.h"
#include "tests/support/SimRecorder.h"

#include <gtest/gtest.h>

#include <atomic>

namespace orv::testing {
namespace {

constexpr std::size_t k1K = 5;
constexpr std::size_t k250 = 3;

std::vector<std::uint8_t> FlatEqGain() { return std::vector<std::uint8_t>(40, 0); }

// "eqGain" bytes for the card's own gains (small gains: g3 = 255 marks a negative one).
std::vector<std::uint8_t> EqGainOf(const std::array<std::int32_t, kSimBandCount>& gains) {
    std::vector<std::uint8_t> bytes;
    for (const std::int32_t gain : gains) {
        const bool negative = gain < 0;
        bytes.push_back(negative ? 0xFF : 0);
        bytes.push_back(negative ? 0xFF : 0);
        bytes.push_back(static_cast<std::uint8_t>(gain & 0xFF));
        bytes.push_back(negative ? 0xFF : static_cast<std::uint8_t>((gain >> 8) & 0xFF));
    }
    return bytes;
}

class CardFaultTest : public ::testing::Test {
protected:
    // The host's threads end before the recorder goes.
    void TearDown() override { fHost.Stop(); }

    // Clicks sent to a band since the last ClearMessages.
    std::size_t Clicks(std::size_t band) {
        std::size_t n = 0;
        for (const auto& m : fRecord.Messages()) n += m.band == band && m.msg == 0x0201;  // down
        return n;
    }

    TInProcessHost fHost{TSimCardConfig{}};
    TSimRecorder fRecord{&fHost.Card(), &fHost.Sleeper()};
};

TEST_F(CardFaultTest, SliderThatStopsAnsweringEndsInBoundAndNextCommandWorks) {
    // The 1 kHz slider dies after its first click of the drive to level 5.
    std::atomic<bool> armed{true};
    fRecord.OnMessage([&](const TSimMessage& m) {
        if (m.band == k1K && m.msg == 0x0202 && armed.exchange(false)) fHost.Card().SetSliderDead(k1K, true);
    });
    TTestClient client;
    ASSERT_TRUE(ConnectGreeted(client, fHost.Port()));
    fRecord.ClearMessages();
    const auto stuck = Command(client, "3 1000 5");
    ASSERT_TRUE(stuck) << "the client must get its answer";
    EXPECT_EQ((*stuck)[k1K], 1);  // one step of 4 made it before the slider died
    EXPECT_LE(Clicks(k1K), 1u + kDriveMaxStalledClicks + 1u) << "the drive's bound must end it";

    // The same connection goes on: a query, and a drive once the slider answers again.
    ASSERT_TRUE(Command(client, "1"));
    fHost.Card().SetSliderDead(k1K, false);
    const auto after = Command(client, "3 1000 -2");
    ASSERT_TRUE(after);
    EXPECT_EQ((*after)[k1K], -2);
}

TEST_F(CardFaultTest, EqGainRemovedGivesStateRepliesFromTheLastReadout) {
    TTestClient client;
    ASSERT_TRUE(ConnectGreeted(client, fHost.Port()));
    ASSERT_EQ((*Command(client, "3 1000 2"))[k1K], 2);
    fHost.Card().RemoveEqGain();
    // A status, not a raised failure: the reply shows what was last read and the
    // connection stays open; a drive that cannot read back ends in its bound.
    const auto query = Command(client, "1");
    ASSERT_TRUE(query);
    EXPECT_EQ((*query)[k1K], 2);
    const auto set = Command(client, "3 60 3");
    ASSERT_TRUE(set);
    EXPECT_EQ((*set)[1], 0);
    EXPECT_FALSE(client.Ended());
    // Once the value is back, the card's real state shows again.
    fHost.Card().SetEqGainRaw(FlatEqGain(), TRegValueType::Binary);
    const auto back = Command(client, "3 60 3");
    ASSERT_TRUE(back);
    EXPECT_EQ((*back)[1], 3);
}

TEST_F(CardFaultTest, EqGainAsDwordFailsOnlyTheCommandsThatReadIt) {
    TTestClient a, b;
    ASSERT_TRUE(ConnectGreeted(a, fHost.Port()));
    ASSERT_TRUE(ConnectGreeted(b, fHost.Port()));
    fHost.Card().SetEqGainDword();
    a.Send("1\n");
    EXPECT_EQ(a.ReadToEnd(), kErrorReplyText);
    EXPECT_TRUE(a.EndedCleanly()) << a.EndError().message();

    // The host goes on: the other connection, idle meanwhile, is served once the value
    // reads again, and new connections are greeted.
    fHost.Card().SetEqGainRaw(FlatEqGain(), TRegValueType::Binary);
    ASSERT_TRUE(Command(b, "3 1000 1"));
    TTestClient c;
    ASSERT_TRUE(ConnectGreeted(c, fHost.Port()));
    EXPECT_EQ((*Command(c, "1"))[k1K], 1);
}

TEST_F(CardFaultTest, EqGainTurnsDwordInTheMiddleOfADrive) {
    std::atomic<bool> armed{true};
    fRecord.OnMessage([&](const TSimMessage& m) {
        if (m.band == k250 && m.msg == 0x0202 && armed.exchange(false)) fHost.Card().SetEqGainDword();
    });
    TTestClient client;
    ASSERT_TRUE(ConnectGreeted(client, fHost.Port()));
    client.Send("3 250 4\n");
    EXPECT_EQ(client.ReadToEnd(), kErrorReplyText);
    // The band stays where the last completed click left it; nothing is undone.
    EXPECT_EQ(fHost.Card().BandGain(k250), 4);
    fHost.Card().SetEqGainRaw(EqGainOf(fHost.Card().Gains()), TRegValueType::Binary);
    TTestClient next;
    ASSERT_TRUE(ConnectGreeted(next, fHost.Port()));
    ASSERT_TRUE(Command(next, "1"));
}

TEST_F(CardFaultTest, ControlPanelGoneEveryCommandStillAnswered) {
    TTestClient client;
    ASSERT_TRUE(ConnectGreeted(client, fHost.Port()));
    ASSERT_EQ((*Command(client, "3 1000 2"))[k1K], 2);
    fHost.Card().DestroyAudioCenter();
    fRecord.ClearPauses();
    // Clicks go nowhere: each drive ends in its bound and the reply shows the card as it is.
    for (const char* line : {"3 1000 -3", "4 30", "5 16000", "2", "1"}) {
        const auto reply = Command(client, line);
        ASSERT_TRUE(reply) << line;
        EXPECT_EQ((*reply)[k1K], 2) << line;
    }
    // Bounded: a reset with no panel is ten drives of at most the stall bound each.
    EXPECT_LE(fRecord.TotalMilliseconds(), 2u * 5u * 12u * (kDriveMaxStalledClicks + 1u));
}

}  // namespace
}  // namespace orv::testing
