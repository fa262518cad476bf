// The band drivers against the simulated card's message log: clicks, pacing, message
// pumping, nested drives, the give-up bound and raised registry errors.
#include "bridge/obAsusEQ.h"
#include "platform/Errors.h"
#include "platform/sim/SimCard.h"
#include "platform/sim/SimSleeper.h"
#include "tests/support/SimRecorder.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace orv {
namespace {

constexpr std::size_t k30 = 0, k250 = 3, k1K = 5, k16K = 9;

struct Rig {
    explicit Rig(TSimCardConfig config = {}) : card(std::move(config)) {
        EXPECT_EQ(eq.Init(), TEqStatus::Ok);
        recorder.ClearMessages();
        recorder.ClearPauses();
        readsAtStart = card.EqGainReadCount();
    }
    std::size_t Reads() const { return card.EqGainReadCount() - readsAtStart; }

    // Clicks (down+up pairs) in the log, as lParams, after checking each pair's shape.
    std::vector<std::intptr_t> Clicks(std::size_t band) const {
        const auto log = recorder.Messages();
        std::vector<std::intptr_t> clicks;
        EXPECT_EQ(log.size() % 2, 0u);
        for (std::size_t i = 0; i + 1 < log.size(); i += 2) {
            const auto& down = log[i];
            const auto& up = log[i + 1];
            EXPECT_EQ(down.msg, kWmLButtonDown);
            EXPECT_EQ(up.msg, kWmLButtonUp);
            EXPECT_EQ(down.wParam, kMkLButton);
            EXPECT_EQ(up.wParam, kMkLButton);
            EXPECT_EQ(down.lParam, up.lParam);
            EXPECT_EQ(down.window, up.window);
            EXPECT_EQ(down.band, band);
            EXPECT_EQ(down.window, eq.BandWindow(band));
            clicks.push_back(down.lParam);
        }
        return clicks;
    }

    TSimCard card;
    TSimSleeper sleeper{TSimSleeper::TMode::Virtual};
    testing::TSimRecorder recorder{&card, &sleeper};
    TSimMessagePump pump;
    TAsusEq eq{card, card, sleeper, pump};
    std::size_t readsAtStart = 0;
};

TSimCardConfig Gains(std::array<std::int32_t, kSimBandCount> gains, std::int32_t step = 4) {
    TSimCardConfig c;
    c.gains = gains;
    c.step = step;
    return c;
}

const std::intptr_t R = kRaiseClickLParam;
const std::intptr_t L = kLowerClickLParam;

TEST(BandDriver, ClicksAndReadoutsPerBand) {
    struct Case {
        std::int32_t from, to;
        std::vector<std::intptr_t> clicks;
    };
    const Case cases[] = {
        {0, 8, {R, R}},
        {8, -4, {L, L, L}},
        {4, 4, {}},
        {-20, 20, {R, R, R, R, R, R, R, R, R, R}},
    };
    for (std::size_t band = 0; band < kBandCount; ++band) {
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::Message() << "band " << band << ": " << c.from << " -> " << c.to);
            std::array<std::int32_t, kSimBandCount> gains{};
            gains[band] = c.from;
            Rig rig(Gains(gains));
            rig.eq.SetBandGain(band, c.to);
            EXPECT_EQ(rig.Clicks(band), c.clicks);
            EXPECT_EQ(rig.Reads(), c.clicks.size() + 1);  // one readout, then one per click
            EXPECT_EQ(rig.eq.Gain()[band], c.to);
            EXPECT_EQ(rig.card.BandGain(band), c.to);
            EXPECT_EQ(rig.eq.LastDriveStatus(), TEqStatus::Ok);
        }
    }
    // The named drivers reach the same bands.
    Rig rig;
    rig.eq.SetEQ30(-20);
    rig.eq.SetEQ60(-16);
    rig.eq.SetEQ120(-12);
    rig.eq.SetEQ250(-8);
    rig.eq.SetEQ500(-4);
    rig.eq.SetEQ1K(0);
    rig.eq.SetEQ2K(4);
    rig.eq.SetEQ4K(8);
    rig.eq.SetEQ8K(12);
    rig.eq.SetEQ16K(16);
    for (std::size_t band = 0; band < kBandCount; ++band) EXPECT_EQ(rig.card.BandGain(band), 4 * int(band) - 20);
}

TEST(BandDriver, NotPresentSendsNothingAndReadsNothing) {
    TSimCardConfig config;
    config.titles.clear();
    TSimCard card(config);
    TSimSleeper sleeper{TSimSleeper::TMode::Virtual};
    testing::TSimRecorder recorder(&card, &sleeper);
    TSimMessagePump pump;
    TAsusEq eq(card, card, sleeper, pump);
    for (int attempt = 0; attempt < 2; ++attempt) {  // before discovery and after a failed one
        const auto opens = card.KeyOpenCount();
        for (std::size_t band = 0; band < kBandCount; ++band) eq.SetBandGain(band, 8);
        EXPECT_EQ(card.KeyOpenCount(), opens);
        EXPECT_EQ(card.EqGainReadCount(), 0u);
        EXPECT_TRUE(recorder.Messages().empty());
        EXPECT_TRUE(recorder.Pauses().empty());
        EXPECT_EQ(pump.CallCount(), 0u);
        EXPECT_EQ(eq.Init(), TEqStatus::NoAudioCenter);
    }
}

// What follows the release: a pause for 30 Hz, 60 Hz and 16 kHz, pumping for the others;
// and a 5 ms pause always lies between down and up.
TEST(BandDriver, PacingOfAClick) {
    for (std::size_t band = 0; band < kBandCount; ++band) {
        SCOPED_TRACE(::testing::Message() << "band " << band);
        Rig rig;
        std::vector<std::size_t> messagesAtPause;
        rig.recorder.OnPause([&](std::uint32_t) { messagesAtPause.push_back(rig.recorder.Messages().size()); });
        rig.eq.SetBandGain(band, 8);
        const bool pumps = band >= 2 && band <= 8;
        if (pumps) {
            EXPECT_EQ(rig.recorder.Pauses(), (std::vector<std::uint32_t>{5, 5}));
            EXPECT_EQ(messagesAtPause, (std::vector<std::size_t>{1, 3}));
            EXPECT_EQ(rig.pump.CallCount(), 2u);
        } else {
            EXPECT_EQ(rig.recorder.Pauses(), (std::vector<std::uint32_t>{5, 5, 5, 5}));
            EXPECT_EQ(messagesAtPause, (std::vector<std::size_t>{1, 2, 3, 4}));
            EXPECT_EQ(rig.pump.CallCount(), 0u);
        }
    }
}

TEST(BandDriver, UiEventRunsBetweenClicksOnlyForPumpingBands) {
    for (std::size_t band : {k1K, k30}) {
        Rig rig;
        std::size_t messagesWhenRun = 0;
        bool ran = false;
        rig.pump.Post([&] {
            ran = true;
            messagesWhenRun = rig.recorder.Messages().size();
        });
        rig.eq.SetBandGain(band, 8);
        if (band == k1K) {
            EXPECT_TRUE(ran);
            EXPECT_EQ(messagesWhenRun, 2u);  // after the first click, before the second
        } else {
            EXPECT_FALSE(ran);
            EXPECT_EQ(rig.pump.Pending(), 1u);
        }
    }
}

TEST(BandDriver, OvershootIsAnsweredByAClickTheOtherWay) {
    Rig rig;
    // The first click jumps the band past the target, as a coarser panel might.
    bool jumped = false;
    rig.recorder.OnMessage([&](const TSimMessage& m) {
        if (m.msg == kWmLButtonUp && !jumped) {
            jumped = true;
            rig.card.SetBandGain(m.band, 12);
        }
    });
    rig.eq.SetEQ30(8);
    EXPECT_EQ(rig.Clicks(k30), (std::vector<std::intptr_t>{R, L}));
    EXPECT_EQ(rig.card.BandGain(k30), 8);
    EXPECT_EQ(rig.eq.LastDriveStatus(), TEqStatus::Ok);
}

TEST(BandDriver, StepEightCardOvershootsBothWaysThenGivesUp) {
    Rig rig(Gains({}, 8));
    rig.eq.SetEQ1K(4);
    const auto clicks = rig.Clicks(k1K);
    ASSERT_GE(clicks.size(), 3u);
    EXPECT_EQ(clicks[0], R);  // 0 -> 8, past 4
    EXPECT_EQ(clicks[1], L);  // 8 -> 0, past 4 again
    EXPECT_EQ(clicks[2], R);
    EXPECT_EQ(rig.eq.LastDriveStatus(), kDriveGaveUp);
    EXPECT_LE(clicks.size(), std::size_t(kDriveMaxStalledClicks) + 1);
}

TEST(BandDriver, NestedDriveOfAnotherBandRunsToItsEnd) {
    Rig rig;
    rig.pump.Post([&] { rig.eq.SetEQ250(-12); });
    rig.eq.SetEQ1K(8);
    EXPECT_EQ(rig.card.BandGain(k1K), 8);
    EXPECT_EQ(rig.card.BandGain(k250), -12);
    EXPECT_EQ(rig.eq.Gain().b1K, 8);
    EXPECT_EQ(rig.eq.Gain().b250, -12);
    EXPECT_EQ(rig.eq.LastDriveStatus(), TEqStatus::Ok);
    const auto log = rig.recorder.Messages();
    ASSERT_EQ(log.size(), 2u * 5);
    // 1 kHz click, the three 250 Hz clicks inside its pump, then the second 1 kHz click.
    const std::size_t bands[] = {k1K, k250, k250, k250, k1K};
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(log[2 * i].band, bands[i]) << i;
}

TEST(BandDriver, NestedChangeOfTheSameBandThenBackToTheOuterTarget) {
    Rig rig;
    // The slider moves again after the third click: the inner drive takes the band to the
    // bottom, and the outer one climbs back over more stalled clicks than its bound allows
    // within one account — a fresh account after the nested drive keeps it going.
    int ups = 0;
    rig.recorder.OnMessage([&](const TSimMessage& m) {
        if (m.msg == kWmLButtonUp && ++ups == 3) rig.pump.Post([&] { rig.eq.SetEQ1K(-20); });
    });
    rig.eq.SetEQ1K(20);
    EXPECT_EQ(rig.card.BandGain(k1K), 20);
    EXPECT_EQ(rig.eq.LastDriveStatus(), TEqStatus::Ok);
    std::vector<std::intptr_t> expected(3, R);       // 0 -> 12
    expected.insert(expected.end(), 8, L);          // inner: 12 -> -20
    expected.insert(expected.end(), 10, R);         // outer: -20 -> 20
    EXPECT_EQ(rig.Clicks(k1K), expected);
}

TEST(BandDriver, GiveUpBound) {
    struct Case {
        const char* name;
        std::function<void(TSimCard&, std::size_t band)> fault;
        int target;
    };
    const Case cases[] = {
        {"dead slider", [](TSimCard& c, std::size_t band) { c.SetSliderDead(band, true); }, 8},
        {"eqGain removed", [](TSimCard& c, std::size_t) { c.RemoveEqGain(); }, 8},
        {"eqGain short", [](TSimCard& c, std::size_t) { c.SetEqGainRaw(std::vector<std::uint8_t>(20), TRegValueType::Binary); }, 8},
        {"Settings removed", [](TSimCard& c, std::size_t) { c.RemoveSettingsKey(); }, 8},
        {"Audio Center gone", [](TSimCard& c, std::size_t) { c.DestroyAudioCenter(); }, 8},
        {"target 6", [](TSimCard&, std::size_t) {}, 6},
        {"target 24", [](TSimCard&, std::size_t) {}, 24},
        {"target -21", [](TSimCard&, std::size_t) {}, -21},
    };
    for (const auto& c : cases) {
        for (std::size_t band : {k30, k1K, k16K}) {
            SCOPED_TRACE(::testing::Message() << c.name << ", band " << band);
            Rig rig;
            c.fault(rig.card, band);
            rig.eq.SetBandGain(band, c.target);
            EXPECT_EQ(rig.eq.LastDriveStatus(), kDriveGaveUp);
            EXPECT_EQ(rig.eq.GetError(rig.eq.LastDriveStatus()), u"Band did not reach its target gain!");
            const auto clicks = rig.recorder.Messages().size() / 2;
            EXPECT_GE(clicks, std::size_t(kDriveMaxStalledClicks));
            EXPECT_LE(clicks, std::size_t(kDriveMaxClicks));
            // Paced for real, such a drive ends well within a second.
            EXPECT_LE(rig.recorder.TotalMilliseconds(), 1000u);
            // The next good drive reports success again.
            if (std::string(c.name).rfind("target", 0) == 0) {
                rig.eq.SetBandGain(band, 12);
                EXPECT_EQ(rig.eq.LastDriveStatus(), TEqStatus::Ok);
            }
        }
    }
}

TEST(BandDriver, LegitimateDrivesNeverHitTheBound) {
    struct Case {
        std::int32_t step, from, to;
    };
    const Case cases[] = {{4, -20, 20}, {4, 20, -20}, {2, -20, 20}, {2, 20, -20}, {1, -20, 20}, {3, -20, 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "step " << c.step << ": " << c.from << " -> " << c.to);
        std::array<std::int32_t, kSimBandCount> gains{};
        gains.fill(c.from);
        Rig rig(Gains(gains, c.step));
        rig.eq.SetEQ30(c.to);
        rig.eq.SetEQ1K(c.to);
        EXPECT_EQ(rig.eq.LastDriveStatus(), TEqStatus::Ok);
        EXPECT_EQ(rig.eq.Gain().b30, c.to);
        EXPECT_EQ(rig.eq.Gain().b1K, c.to);
    }
}

TEST(BandDriver, RegistryErrorMidDriveEndsItAndPassesThrough) {
    Rig rig;
    rig.recorder.OnMessage([&](const TSimMessage& m) {
        if (m.msg == kWmLButtonUp) rig.card.SetEqGainDword();
    });
    EXPECT_THROW(rig.eq.SetEQ1K(8), InvalidDataTypeError);
    EXPECT_EQ(rig.recorder.Messages().size(), 2u);  // the click was completed, no further one
    EXPECT_EQ(rig.eq.Gain().b1K, 0);
    EXPECT_EQ(rig.card.OpenKeysNow(), 0u);

    Rig unreadable;
    unreadable.card.SetDataReadFails(true);
    EXPECT_THROW(unreadable.eq.SetEQ30(8), DataReadError);
    EXPECT_TRUE(unreadable.recorder.Messages().empty());
}

TEST(BandDriver, FaultInjectedFromAnotherThreadMidDrive) {
    Rig rig;
    std::promise<void> clicking, injected;
    auto injectedFuture = injected.get_future();
    bool first = true;
    rig.recorder.OnPause([&](std::uint32_t) {
        if (!first) return;
        first = false;
        clicking.set_value();
        injectedFuture.wait();
    });
    std::thread injector([&, started = clicking.get_future()]() mutable {
        started.wait();
        rig.card.SetSliderDead(k30, true);
        injected.set_value();
    });
    rig.eq.SetEQ30(20);
    injector.join();
    EXPECT_EQ(rig.eq.LastDriveStatus(), kDriveGaveUp);
    EXPECT_EQ(rig.card.BandGain(k30), 0);  // the button went up on a dead slider
}

}  // namespace
}  // namespace orv
