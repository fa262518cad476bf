// The Linux host runs on the simulated card for months: the card's and the sleeper's
// records of clicks and pauses must stay bounded, keeping the latest, and the totals exact.
#include "platform/sim/SimCard.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

TEST(LongRunRecords, ClicksAndPausesKeepTheLatestWithinABound) {
    TSimCard card;
    const WindowHandle slider = card.SliderWindow(0);
    ASSERT_NE(slider, 0u);
    constexpr int kClicks = 50000;
    for (int i = 0; i < kClicks; ++i) {
        card.SendMessageW(slider, 0x0201, 1, i);  // a press each at a new point: never a click
    }
    const auto messages = card.Messages();
    EXPECT_LE(messages.size(), 8192u);
    EXPECT_GE(messages.size(), 4096u);
    EXPECT_EQ(messages.back().lParam, kClicks - 1);

    TSimSleeper sleeper(TSimSleeper::Mode::Virtual);
    for (int i = 0; i < kClicks; ++i) sleeper.Sleep(5);
    EXPECT_LE(sleeper.Pauses().size(), 8192u);
    EXPECT_EQ(sleeper.TotalMilliseconds(), 5u * kClicks);
}

}  // namespace
}  // namespace orv
