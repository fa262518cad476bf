#include "test_main_window_fixture.h"

#include "remote/obTcpServer.h"

#include <gtest/gtest.h>

namespace orv {

using testing::TMainWindowRig;

namespace {

const UString kIniPath = u"C:\\Users\\u\\AppData\\Roaming\\OrvatoneServer\\OrvatoneServer.ini";

// A rig whose settings file names `port`, so a successful start-up listens there.
std::unique_ptr<TMainWindowRig> RigWithPort(const char* config, int port) {
    auto rig = std::make_unique<TMainWindowRig>(TMainWindowRig::Config(config));
    // No web remote: its port is fixed, and two of these running at once would fight over it.
    rig->runTime.files.files[kIniPath] = "[Setup]\r\nPort=" + std::to_string(port) + "\r\nWebPort=0\r\n";
    return rig;
}

const std::string kNotRunning = "Could not find Asus Audio Center! Please check if it's running!";

}  // namespace

TEST(StartUp, DiscoveryRetries) {
    struct Case {
        const char* config;
        std::size_t attempts;
        std::size_t pauses;
        bool found;
    };
    const Case cases[] = {
        {"model=D2X", 1, 0, true},                  // first try: no pause at all
        {"model=D2;appear_after=3", 4, 3, true},    // started about 2.5 s after us
        {"model=STX;appear_after=4", 5, 4, true},   // the last attempt after a pause
        {"model=D2X;appear_after=5", 6, 4, true},   // the last attempt, at once
        {"model=none", 6, 4, false},                // never: six attempts, four pauses
        {"model=D2X;appear_after=6", 6, 4, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config);
        auto rig = RigWithPort(c.config, 0);
        rig->frm.FormCreate();
        EXPECT_EQ(rig->card.ClassKeyOpenCount(), c.attempts);
        EXPECT_EQ(rig->pauses, std::vector<std::uint32_t>(c.pauses, 1000));
        EXPECT_TRUE(rig->recorder.Pauses().empty());  // the pause goes through the services
        EXPECT_EQ(rig->servers.Listener() != nullptr, c.found);
    }
}

TEST(StartUp, SuccessShowsTheModelAndStartsTheListenerLast) {
    auto rig = RigWithPort("model=D2;gains=8,-4,0,20,-20,4,0,0,12,-8", 0);
    rig->frm.FormCreate();
    EXPECT_EQ(rig->frm.EqCaption(), u"Asus Xonar D2");
    EXPECT_EQ(rig->view.calls, std::vector<std::string>{"caption Asus Xonar D2"});
    ASSERT_NE(rig->servers.Listener(), nullptr);
    EXPECT_TRUE(rig->servers.Listener()->Active());
    EXPECT_EQ(rig->servers.Listener()->Port(), 0);
    EXPECT_FALSE(rig->servers.Listener()->BoundPorts().empty());
    // Start-up does not move the sliders, whatever the card holds, and clicks nothing.
    EXPECT_EQ(rig->Positions(), std::vector<int>(kBandCount, 0));
    for (std::size_t band = 0; band < kBandCount; ++band) EXPECT_TRUE(rig->frm.Slider(band).Enabled());
    EXPECT_EQ(rig->Clicks(), 0u);
    EXPECT_EQ(rig->frm.State(), TMainWindowState::InTrayAtStart);

    rig->frm.StopServer();
    EXPECT_FALSE(rig->servers.Listener()->Active());
    EXPECT_TRUE(rig->door.Closed());
}

TEST(StartUp, FailureShowsTheErrorDialogThenDisablesTheSlidersInBandOrder) {
    TMainWindowRig rig(TMainWindowRig::Config("model=none"));
    std::vector<std::size_t> disabled;
    for (std::size_t band = 0; band < kBandCount; ++band) {
        rig.frm.Slider(band).OnEnabledShown = [&, band](bool enabled) {
            if (!enabled) disabled.push_back(band);
        };
    }
    bool enabledWhileDialogOpen = false;
    rig.view.onErrorMessage = [&] { enabledWhileDialogOpen = rig.frm.tb30.Enabled(); };
    rig.frm.FormCreate();
    EXPECT_EQ(rig.view.calls,
              (std::vector<std::string>{
                  "error dialog Error | Asus Xonar initialization failed! | " + kNotRunning + " | ",
                  "caption No Asus Xonar found!"}));
    EXPECT_TRUE(enabledWhileDialogOpen);
    EXPECT_EQ(disabled, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(rig.servers.Listener(), nullptr);
    EXPECT_NE(rig.eq.EQ, nullptr);  // kept for the whole run
}

TEST(StartUp, TheLastAttemptsCodeIsReported) {
    struct Case {
        const char* config;
        TEqStatus code;
    };
    const Case cases[] = {
        {"class_key=0", TEqStatus::NoClassKey},  // the same code every time
        // Five attempts find no panel (-5); the sixth finds one whose walk breaks off at
        // its third step (-20): that is the one reported.
        {"appear_after=5;missing_step=3", TEqStatus::NoH2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        TMainWindowRig rig(TMainWindowRig::Config(c.config));
        rig.frm.FormCreate();
        EXPECT_EQ(rig.card.ClassKeyOpenCount(), 6u);
        ASSERT_FALSE(rig.view.calls.empty());
        ASSERT_FALSE(rig.eq.EQ->GetError(c.code).empty());
        EXPECT_EQ(rig.view.calls[0], "error dialog Error | Asus Xonar initialization failed! | " +
                                         ToUtf8(rig.eq.EQ->GetError(c.code)) + " | ");
    }
}

TEST(StartUp, RaisedRegistryErrorEndsStartUpWithoutRetrying) {
    TMainWindowRig rig(TMainWindowRig::Config("devices=0000:!dword"));
    EXPECT_FALSE(rig.frm.RunHandler([&] { rig.frm.FormCreate(); }));
    EXPECT_EQ(rig.card.ClassKeyOpenCount(), 1u);
    EXPECT_TRUE(rig.pauses.empty());
    // Only the standard error box: no error dialog, no caption, sliders enabled, no listener.
    EXPECT_EQ(rig.view.calls, std::vector<std::string>{"error box Invalid data type for 'Driver'"});
    EXPECT_TRUE(rig.frm.EqCaption().empty());
    EXPECT_TRUE(rig.frm.tb16k.Enabled());
    EXPECT_EQ(rig.servers.Listener(), nullptr);
}

TEST(StartUp, PortInUseLeavesTheModelShownAndTheListenerInactive) {
    auto first = RigWithPort("model=D2X", 0);
    first->frm.FormCreate();
    ASSERT_NE(first->servers.Listener(), nullptr);
    const int taken = first->servers.Listener()->BoundPorts().at(0);

    auto second = RigWithPort("model=D2X", taken);
    EXPECT_FALSE(second->frm.RunHandler([&] { second->frm.FormCreate(); }));
    EXPECT_EQ(second->view.calls,
              (std::vector<std::string>{"caption Asus Xonar D2X", "error box " + BindFailedMessage(static_cast<std::uint16_t>(taken))}));
    ASSERT_NE(second->servers.Listener(), nullptr);
    EXPECT_TRUE(second->servers.Listener()->BoundPorts().empty());  // no client can connect
}

}  // namespace orv
