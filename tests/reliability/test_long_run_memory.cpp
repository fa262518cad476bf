// The Linux host runs on the simulated card for months: clicking its sliders and pausing
// between clicks must not make the card or the sleeper hold more memory as time goes on.
// (They once kept every message and pause for the tests; tests now record through the hooks.)
#include "platform/sim/SimCard.h"
#include "platform/sim/SimSleeper.h"

#include <gtest/gtest.h>

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ORV_SANITIZER_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ORV_SANITIZER_HEAP 1
#endif
#endif

#ifdef ORV_SANITIZER_HEAP
// The sanitizers' run-time keeps the heap itself (GCC ships no header for this).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace orv {
namespace {

// Bytes the program has allocated and not yet freed.
std::size_t HeapInUse() {
#ifdef ORV_SANITIZER_HEAP
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

TEST(LongRun, ClicksAndPausesHoldNoMemory) {
    TSimCard card;
    TSimSleeper sleeper(TSimSleeper::TMode::Virtual);
    const WindowHandle slider = card.SliderWindow(0);
    ASSERT_NE(slider, 0u);
    // A click in the upper half raises, in the lower half lowers: up and down in turn.
    auto click = [&](int i) {
        const std::intptr_t point = (i % 2 == 0) ? 0 : (80 << 16);
        card.SendMessageW(slider, kWmLButtonDown, kMkLButton, point);
        sleeper.Sleep(5);
        card.SendMessageW(slider, kWmLButtonUp, kMkLButton, point);
        sleeper.Sleep(5);
    };
    for (int i = 0; i < 100; ++i) click(i);  // whatever the first clicks set up

    const std::size_t before = HeapInUse();
    constexpr int kClicks = 50000;
    for (int i = 0; i < kClicks; ++i) click(i);
    const std::size_t after = HeapInUse();

    EXPECT_EQ(card.BandGain(0), 0);  // the clicks did land
    EXPECT_LT(after, before + 16 * 1024) << "grew by " << (after - before) << " bytes over " << kClicks << " clicks";
}

}  // namespace
}  // namespace orv
