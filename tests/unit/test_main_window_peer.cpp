// The main window on an equalizer that is not the card: its sliders show whatever the
// equalizer's levels are, whoever changed them, and a drag hands the slider's level to it.
#include "test_main_window_fixture.h"
#include "tests/support/FakeEqualizer.h"

#include "app/EqCommand.h"

#include <gtest/gtest.h>

namespace orv {

namespace {

struct TPeerRig {
    TPeerRig() { eq.feed = &door.Feed(); }

    std::vector<int> Positions() {
        std::vector<int> positions;
        for (std::size_t band = 0; band < kBandCount; ++band) positions.push_back(frm.Slider(band).Position());
        return positions;
    }
    // A command from another source (a protocol line, the page), as the door runs it.
    TCommandAnswer Run(const TEqCommand& command) {
        TCommandAnswer answer;
        RunCommand(door, nullptr, command, [&](TCommandAnswer&& a) { answer = std::move(a); });
        door.RunPending();
        return answer;
    }

    testing::TFakeRunTime runTime;
    testing::TFakeView view;
    TEqDoor door{[] {}};
    testing::TFakeEqualizer eq;
    TfrmMain frm{TPlatformServices{runTime, eq, view, door}};
};

}  // namespace

TEST(MainWindowOnAnyEqualizer, StartUpShowsItsModelAndLevels) {
    TPeerRig rig;
    rig.eq.levels = {1, 2, 3, 4, 5, -1, -2, -3, -4, -5};
    rig.frm.FormCreate();
    EXPECT_EQ(rig.eq.starts, 1);
    EXPECT_EQ(rig.frm.EqCaption(), u"Test equalizer");
    EXPECT_EQ(rig.Positions(), (std::vector<int>{-1, -2, -3, -4, -5, 1, 2, 3, 4, 5}));
    EXPECT_TRUE(rig.eq.sets.empty());  // showing the levels sets nothing
    EXPECT_TRUE(rig.frm.tb30.Enabled());
}

TEST(MainWindowOnAnyEqualizer, StartFailureIsItsOwnErrorAndDisablesTheSliders) {
    TPeerRig rig;
    rig.eq.startFailure = TEqStartFailure{u"The test equalizer could not start!", u"no test server"};
    rig.frm.FormCreate();
    EXPECT_EQ(rig.view.calls,
              (std::vector<std::string>{"error dialog Error | The test equalizer could not start! | no test server | ",
                                        "caption No Asus Xonar found!"}));
    for (std::size_t band = 0; band < kBandCount; ++band) EXPECT_FALSE(rig.frm.Slider(band).Enabled());

    // An equalizer that names itself in its failure is named on the caption (not the card).
    TPeerRig named;
    named.eq.startFailure = TEqStartFailure{u"The equalizer could not be started!", u"no folder", u"Equalizer APO not found!"};
    named.frm.FormCreate();
    ASSERT_FALSE(named.view.calls.empty());
    EXPECT_EQ(named.view.calls.back(), "caption Equalizer APO not found!");
}

TEST(MainWindowOnAnyEqualizer, SlidersFollowEveryChangeWhoeverMadeIt) {
    TPeerRig rig;
    rig.frm.FormCreate();

    // Commands of other sources, through the door.
    EXPECT_TRUE(rig.Run(TEqCommand::SetBand(3, 4)).Done());
    EXPECT_EQ(rig.frm.tb250.Position(), -4);
    EXPECT_TRUE(rig.Run(TEqCommand::ApplyCurve({5, 4, 3, 2, 1, 0, -1, -2, -3, -4})).Done());
    EXPECT_EQ(rig.Positions(), (std::vector<int>{-5, -4, -3, -2, -1, 0, 1, 2, 3, 4}));
    // A curve is one set of every band that changes (band 5 stays at 0).
    ASSERT_EQ(rig.eq.sets.size(), 2u);
    EXPECT_EQ(rig.eq.sets[1].mask, kAllBands & ~(1u << 5));
    EXPECT_TRUE(rig.Run(TEqCommand::Reset()).Done());
    EXPECT_EQ(rig.Positions(), std::vector<int>(kBandCount, 0));

    // Another program, told through the feed.
    rig.eq.OutsideSet(9, -3);
    rig.door.RunPending();
    EXPECT_EQ(rig.frm.tb16k.Position(), 3);
    // Showing a level hands nothing back to the equalizer.
    EXPECT_EQ(rig.eq.sets.size(), 3u);
}

TEST(MainWindowOnAnyEqualizer, UserDragHandsTheSlidersLevelToTheEqualizer) {
    TPeerRig rig;
    rig.frm.FormCreate();
    EXPECT_EQ(rig.door.UserSliderMove([&] { rig.frm.tb1K.UserScroll(-3); }), TCommandFate::Ran);
    ASSERT_EQ(rig.eq.sets.size(), 1u);
    EXPECT_EQ(rig.eq.sets[0].mask, 1u << 5);
    EXPECT_EQ(rig.eq.sets[0].levels[5], 3);
    EXPECT_EQ(rig.eq.levels[5], 3);

    // Inside a running command the drag is dropped: nothing reaches the equalizer.
    rig.door.Execute(
        [&](IEqualizer&) {
            EXPECT_EQ(rig.door.UserSliderMove([&] { rig.frm.tb30.UserScroll(2); }), TCommandFate::Dropped);
        },
        nullptr, IEqDoor::TPlace::MainThread);
    rig.door.RunPending();
    EXPECT_EQ(rig.eq.sets.size(), 1u);

    // The tray's "Update" and the window's reset go to the equalizer too, whatever it is.
    rig.eq.levels[0] = 4;
    rig.frm.muUpdateClick();
    EXPECT_EQ(rig.frm.tb30.Position(), -4);
    rig.frm.ResetEQ();
    EXPECT_EQ(rig.eq.sets.back().mask, kAllBands);
    EXPECT_EQ(rig.Positions(), std::vector<int>(kBandCount, 0));
}

}  // namespace orv
