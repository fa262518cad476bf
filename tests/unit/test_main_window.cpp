#include "test_main_window_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace orv {

using testing::TMainWindowRig;

namespace {

const char* kExampleGains = "gains=8,-4,0,20,-20,4,0,0,12,-8";
const std::vector<int> kExamplePositions = {-2, 1, 0, -5, 5, -1, 0, 0, -3, 2};

std::vector<std::size_t> ClickedBands(const testing::TSimRecorder& recorder) {
    std::vector<std::size_t> bands;
    for (const auto& m : recorder.Messages()) {
        if (m.msg == kWmLButtonDown) bands.push_back(m.band);
    }
    return bands;
}

}  // namespace

TEST(MainWindow, UpdateEqSetsPositionsFromGainsWithoutClicking) {
    TMainWindowRig rig(TMainWindowRig::Config(kExampleGains));
    ASSERT_EQ(rig.Discover(), TEqStatus::Ok);
    rig.frm.UpdateEQ();
    EXPECT_EQ(rig.Positions(), kExamplePositions);
    EXPECT_EQ(rig.Clicks(), 0u);
}

TEST(MainWindow, GainBeyondTheRangePutsTheSliderAtItsEnd) {
    // Moved there: the drive brings the band down to 20.
    TMainWindowRig moved(TMainWindowRig::Config("gains=24,0,0,0,0,0,0,0,0,0;max=24"));
    ASSERT_EQ(moved.Discover(), TEqStatus::Ok);
    moved.frm.UpdateEQ();
    EXPECT_EQ(moved.frm.tb30.Position(), -5);
    EXPECT_EQ(moved.card.BandGain(0), 20);

    // Already there: nothing is driven and the band stays at 24.
    TMainWindowRig there(TMainWindowRig::Config("gains=24,0,0,0,0,0,0,0,0,0;max=24"));
    there.frm.tb30.SetPosition(-5);  // before the bridge exists: no drive
    ASSERT_EQ(there.Discover(), TEqStatus::Ok);
    there.frm.UpdateEQ();
    EXPECT_EQ(there.frm.tb30.Position(), -5);
    EXPECT_EQ(there.card.BandGain(0), 24);
    EXPECT_EQ(there.Clicks(), 0u);
}

TEST(MainWindow, SliderChangeDrivesItsBandWithGainPositionTimesMinusFour) {
    TMainWindowRig rig;
    ASSERT_EQ(rig.Discover(), TEqStatus::Ok);
    const int targets[kBandCount] = {-5, -4, -3, -2, -1, 1, 2, 3, 4, 5};
    for (std::size_t band = 0; band < kBandCount; ++band) rig.frm.Slider(band).SetPosition(targets[band]);
    for (std::size_t band = 0; band < kBandCount; ++band) {
        EXPECT_EQ(rig.card.BandGain(band), targets[band] * -4) << "band " << band;
    }
}

TEST(MainWindow, UserDragDrivesOncePerNotification) {
    TMainWindowRig rig;
    ASSERT_EQ(rig.Discover(), TEqStatus::Ok);
    for (int p : {-1, -2, -3, -4, -5, -5}) rig.frm.tb30.UserScroll(p);
    EXPECT_EQ(rig.card.BandGain(0), 20);
    EXPECT_EQ(ClickedBands(rig.recorder), std::vector<std::size_t>(5, 0));  // one step per drive
}

TEST(MainWindow, ResetDrivesEveryBandToZeroInBandOrder) {
    TMainWindowRig rig(TMainWindowRig::Config(kExampleGains));
    ASSERT_EQ(rig.Discover(), TEqStatus::Ok);
    rig.frm.UpdateEQ();
    rig.recorder.ClearMessages();
    rig.frm.ResetEQ();
    EXPECT_EQ(rig.card.Gains(), (std::array<std::int32_t, kSimBandCount>{}));
    EXPECT_EQ(rig.Positions(), std::vector<int>(kBandCount, 0));
    const auto bands = ClickedBands(rig.recorder);
    EXPECT_FALSE(bands.empty());
    EXPECT_TRUE(std::is_sorted(bands.begin(), bands.end()));
}

TEST(MainWindow, FailedReadoutUsesTheLastGains) {
    TMainWindowRig rig(TMainWindowRig::Config(kExampleGains));
    ASSERT_EQ(rig.Discover(), TEqStatus::Ok);  // discovery ends with a readout
    rig.card.RemoveEqGain();
    rig.frm.UpdateEQ();
    EXPECT_EQ(rig.Positions(), kExamplePositions);
}

TEST(MainWindow, UpdateAfterFailedDiscoveryMovesDisabledSlidersAndClicksNothing) {
    // No panel at all, and panels whose slider walk breaks off: at its first step (-10),
    // at the 30 Hz slider (-55, no band window found yet) and at the 16 kHz slider (-100,
    // nine band windows found). The outer bands sit beyond the sliders' range, so a present
    // panel would be driven (30 Hz to 20, 16 kHz to -20); after a failed discovery none is.
    struct Case {
        const char* config;
        int code;
    };
    const Case cases[] = {{"model=none", -5}, {"missing_step=1", -10}, {"missing_step=10", -55},
                          {"missing_step=19", -100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        const std::string config = std::string(c.config) + ";gains=24,-4,0,20,-20,4,0,0,12,-24;min=-24;max=24";
        TMainWindowRig rig(TMainWindowRig::Config(config.c_str()));
        rig.frm.FormCreate();
        ASSERT_FALSE(rig.frm.tb30.Enabled());
        ASSERT_FALSE(rig.view.calls.empty());
        EXPECT_NE(rig.view.calls[0].find(ToUtf8(rig.eq.EQ->GetError(c.code))), std::string::npos)
            << rig.view.calls[0];
        rig.frm.muUpdateClick();
        EXPECT_EQ(rig.Positions(), (std::vector<int>{-5, 1, 0, -5, 5, -1, 0, 0, -3, 5}));
        EXPECT_EQ(rig.Clicks(), 0u);
        EXPECT_EQ(rig.card.BandGain(0), 24);
        EXPECT_EQ(rig.card.BandGain(9), -24);
    }
}

TEST(MainWindow, ShowMinimiseQuit) {
    TMainWindowRig rig(TMainWindowRig::Config(kExampleGains));
    ASSERT_EQ(rig.Discover(), TEqStatus::Ok);
    std::vector<int> positionsWhenShown;
    rig.frm.tb30.OnPositionShown = [&](int) { positionsWhenShown.push_back(static_cast<int>(rig.view.calls.size())); };

    EXPECT_EQ(rig.frm.State(), TMainWindowState::InTrayAtStart);
    rig.frm.Show1Click();
    EXPECT_EQ(rig.view.calls, (std::vector<std::string>{"show", "state normal", "front", "tray hidden"}));
    EXPECT_EQ(positionsWhenShown, std::vector<int>{0});  // sliders followed the card before showing
    EXPECT_EQ(rig.Positions(), kExamplePositions);
    EXPECT_EQ(rig.frm.State(), TMainWindowState::Shown);

    rig.view.calls.clear();
    rig.frm.ApplicationEvents1Minimize();
    EXPECT_EQ(rig.view.calls, (std::vector<std::string>{"hide", "state minimised", "tray shown"}));
    EXPECT_EQ(rig.frm.State(), TMainWindowState::InTrayMinimised);

    rig.view.calls.clear();
    rig.frm.TrayIcon1DblClick();
    EXPECT_EQ(rig.view.calls, (std::vector<std::string>{"show", "state normal", "front", "tray hidden"}));
    EXPECT_EQ(rig.frm.State(), TMainWindowState::Shown);

    rig.view.calls.clear();
    rig.frm.muQuitClick();
    EXPECT_EQ(rig.view.calls, std::vector<std::string>{"close"});
    EXPECT_EQ(rig.frm.State(), TMainWindowState::Ended);
}

TEST(MainWindow, QuitFromTheTrayWhileHidden) {
    TMainWindowRig rig;
    rig.frm.Quit1Click();
    EXPECT_EQ(rig.view.calls, std::vector<std::string>{"close"});
    EXPECT_EQ(rig.frm.State(), TMainWindowState::Ended);
}

TEST(MainWindow, RegistryErrorDuringShowKeepsTheWindowHidden) {
    TMainWindowRig rig(TMainWindowRig::Config(kExampleGains));
    ASSERT_EQ(rig.Discover(), TEqStatus::Ok);
    rig.card.SetEqGainDword();
    EXPECT_FALSE(rig.frm.RunHandler([&] { rig.frm.Show1Click(); }));
    EXPECT_EQ(rig.view.calls, std::vector<std::string>{"error box Invalid data type for 'eqGain'"});
    EXPECT_EQ(rig.frm.State(), TMainWindowState::InTrayAtStart);
    EXPECT_EQ(rig.Positions(), std::vector<int>(kBandCount, 0));
}

TEST(MainWindow, NoQueuedCommandRunsInsideADrive) {
    TMainWindowRig rig;
    ASSERT_EQ(rig.Discover(), TEqStatus::Ok);
    // At the first click a command is queued and the platform's wake-up posted; the 1 kHz
    // drive pumps messages after each click, which dispatches the wake-up.
    bool queued = false;
    int gainSeenByCommand = -1;
    rig.recorder.OnMessage([&](const TSimMessage&) {
        if (queued) return;
        queued = true;
        rig.door.Execute([&](IEqualizer&) { gainSeenByCommand = rig.card.BandGain(5); }, nullptr, IEqDoor::TPlace::MainThread);
        rig.pump.Post([&] { rig.door.RunPending(); });
    });
    rig.frm.tb1K.SetPosition(-2);
    EXPECT_TRUE(queued);
    EXPECT_GT(rig.pump.CallCount(), 0u);
    EXPECT_EQ(gainSeenByCommand, 8);  // ran after the drive had finished
}

TEST(MainWindow, NoQueuedCommandRunsBetweenTheSlidersOfOneUpdate) {
    TMainWindowRig rig(TMainWindowRig::Config(kExampleGains));
    ASSERT_EQ(rig.Discover(), TEqStatus::Ok);
    std::vector<int> positionsSeenByCommand;
    rig.door.Execute([&](IEqualizer&) { positionsSeenByCommand = rig.Positions(); }, nullptr, IEqDoor::TPlace::MainThread);
    rig.frm.UpdateEQ();
    EXPECT_EQ(positionsSeenByCommand, kExamplePositions);
}

TEST(MainWindow, RunHandlerShowsTheMessageWithTheFullStopRule) {
    TMainWindowRig rig;
    EXPECT_TRUE(rig.frm.RunHandler([] {}));
    EXPECT_FALSE(rig.frm.RunHandler([] { throw IniWriteError("C:\\a\\b.ini"); }));
    EXPECT_FALSE(rig.frm.RunHandler([] { throw NetworkError(kBindFailedMessage); }));
    EXPECT_EQ(rig.view.calls, (std::vector<std::string>{"error box Unable to write to C:\\a\\b.ini.",
                                                         "error box " + std::string(kBindFailedMessage)}));
}

}  // namespace orv
