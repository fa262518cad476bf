// The simulated card itself: its text form, what its registry and windows show, the
// click answers, the late-appearing Audio Center, the sleeper and the message pump.
#include "bridge/obAsusEQ.h"
#include "platform/sim/SimCard.h"
#include "platform/sim/SimSleeper.h"
#include "tests/support/SimRecorder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace orv {
namespace {

const UString kClass = u"\\SYSTEM\\ControlSet001\\Control\\Class\\{4D36E96C-E325-11CE-BFC1-08002BE10318}";

TEST(SimCardConfigText, ParsesEveryKey) {
    const auto c = ParseSimCardConfig(
        "model=D2;gains=8,-4,0,20,-20,4,0,0,12,-8;step=4;min=-20;max=20;appear_after=3");
    EXPECT_EQ(c.titles, (std::vector<UString>{kSimTitleD2}));
    EXPECT_EQ(c.gains, (std::array<std::int32_t, 10>{8, -4, 0, 20, -20, 4, 0, 0, 12, -8}));
    EXPECT_EQ(c.appearAfter, 3);

    const auto d = ParseSimCardConfig(
        " model = STX+D2X ; step=2; min=-24 ;max=+24;devices=0000:hdaudio.sys,0001,0002:!locked,0003:!dword,"
        "0004:cmudaxp.sys;card=0004;settings=0;class_key=0;missing_step=19;eqgain=00 00 08 00 FF;"
        "eqgain_type=multi_sz;\n");
    EXPECT_EQ(d.titles, (std::vector<UString>{kSimTitleSTX, kSimTitleD2X}));
    EXPECT_EQ(d.step, 2);
    EXPECT_EQ(d.minGain, -24);
    EXPECT_EQ(d.maxGain, 24);
    ASSERT_EQ(d.devices.size(), 5u);
    EXPECT_EQ(d.devices[0].driver, UString(u"hdaudio.sys"));
    EXPECT_FALSE(d.devices[1].driver.has_value());
    EXPECT_FALSE(d.devices[2].openable);
    EXPECT_EQ(d.devices[3].driverType, TRegValueType::Dword);
    EXPECT_EQ(d.devices[4].name, u"0004");
    EXPECT_EQ(d.cardSubkey, u"0004");
    EXPECT_FALSE(d.settingsPresent);
    EXPECT_FALSE(d.classKeyPresent);
    EXPECT_EQ(d.missingWalkStep, 19);
    EXPECT_EQ(d.rawEqGain, (std::vector<std::uint8_t>{0, 0, 8, 0, 0xFF}));
    EXPECT_EQ(d.eqGainType, TRegValueType::MultiSz);

    EXPECT_TRUE(ParseSimCardConfig("model=none").titles.empty());
    EXPECT_FALSE(ParseSimCardConfig("eqgain=missing").eqGainPresent);
    EXPECT_EQ(ParseSimCardConfig("eqgain=").rawEqGain, std::vector<std::uint8_t>{});
    EXPECT_EQ(ParseSimCardConfig("").titles, TSimCardConfig{}.titles);
}

TEST(SimCardConfigText, RejectsBadInput) {
    const std::pair<const char*, const char*> cases[] = {
        {"colour=red", "colour"},
        {"step=0", "step"},
        {"step=x", "step"},
        {"step=4x", "step"},
        {"gains=1,2,3", "gains"},
        {"gains=1,2,3,4,5,6,7,8,9,ten", "gains"},
        {"model=D3", "model"},
        {"min=10;max=-10", "min"},
        {"missing_step=20", "missing_step"},
        {"appear_after=-1", "appear_after"},
        {"eqgain=0g", "eqgain"},
        {"eqgain=000", "eqgain"},
        {"settings=yes", "settings"},
        {"eqgain_type=word", "eqgain_type"},
        {"devices=0000:a.sys,,0001", "devices"},
        {"justtext", "justtext"},
    };
    for (const auto& [text, key] : cases) {
        try {
            ParseSimCardConfig(text);
            ADD_FAILURE() << "accepted: " << text;
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(key), std::string::npos) << e.what();
        }
    }
}

TEST(SimCard, RegistryShowsTheDriverKeys) {
    TSimCardConfig config;
    config.devices = {{u"0000", u"hdaudio.sys"}, {u"0001", u"cmudaxp.sys"}};
    config.gains = {8, -4, 20, -20, 0, 0, 0, 0, 0, 0};
    TSimCard card(config);
    TRegistryReader reader(card);
    // Leading "\" or none, any letter case, as Windows matches paths.
    ASSERT_TRUE(reader.OpenKeyReadOnly(kClass));
    EXPECT_EQ(reader.GetKeyNames(), (std::vector<UString>{u"0000", u"0001"}));
    ASSERT_TRUE(reader.OpenKeyReadOnly(u"system\\controlset001\\control\\class\\{4d36e96c-e325-11ce-bfc1-08002be10318}\\0001"));
    EXPECT_EQ(reader.ReadString(u"Driver"), u"cmudaxp.sys");
    EXPECT_FALSE(reader.OpenKeyReadOnly(kClass + u"\\0002"));
    EXPECT_FALSE(reader.OpenKeyReadOnly(u"\\SYSTEM\\CurrentControlSet\\Control\\Class"));
    ASSERT_TRUE(reader.OpenKeyReadOnly(kClass + u"\\0001\\Settings"));
    std::uint8_t buf[40];
    ASSERT_EQ(reader.ReadBinaryData(u"eqGain", buf, 40), 40u);
    const std::uint8_t expected[16] = {0, 0, 8, 0, 0, 0, 0xFC, 0xFF, 0, 0, 20, 0, 0, 0, 0xEC, 0xFF};
    EXPECT_TRUE(std::equal(std::begin(expected), std::end(expected), buf));
    reader.CloseKey();
    EXPECT_EQ(card.OpenKeysNow(), 0u);
}

TEST(SimCard, WindowLookupAsWindowsDoesIt) {
    TSimCard card;
    const WindowHandle main = card.FindWindowExW(0, 0, nullptr, u"xonar d2x AUDIO center");
    ASSERT_NE(main, 0u);
    EXPECT_EQ(main, card.MainWindow());
    EXPECT_EQ(card.FindWindowExW(0, 0, nullptr, kSimTitleD2), 0u);
    // Direct children only; childAfter starts after that child.
    EXPECT_EQ(card.FindWindowExW(main, 0, nullptr, u"UserDef"), 0u);
    const WindowHandle first = card.GetWindow(main, TGetWindowCmd::Child);
    EXPECT_EQ(card.FindWindowExW(main, 0, nullptr, u"vocalfx"), first);
    const WindowHandle vocal = card.FindWindowExW(main, first, nullptr, u"VocalFx");
    EXPECT_NE(vocal, 0u);
    EXPECT_NE(vocal, first);
    EXPECT_EQ(card.FindWindowExW(main, vocal, nullptr, u"VocalFx"), 0u);
    EXPECT_EQ(card.FindWindowExW(main, 0xBAD0, nullptr, nullptr), 0u);  // not a child
    // The 30 Hz slider is the third sibling after "UserDef", the others follow in order.
    const WindowHandle h3 = card.GetWindow(card.GetWindow(vocal, TGetWindowCmd::HwndNext), TGetWindowCmd::HwndNext);
    const WindowHandle h4 = card.GetWindow(card.GetWindow(h3, TGetWindowCmd::Child), TGetWindowCmd::HwndNext);
    WindowHandle w = card.FindWindowExW(h4, 0, nullptr, u"UserDef");
    ASSERT_NE(w, 0u);
    for (int i = 0; i < 3; ++i) w = card.GetWindow(w, TGetWindowCmd::HwndNext);
    for (std::size_t band = 0; band < kSimBandCount; ++band) {
        EXPECT_EQ(w, card.SliderWindow(band));
        w = card.GetWindow(w, TGetWindowCmd::HwndNext);
    }
    testing::TSimRecorder recorder(&card, nullptr);
    EXPECT_EQ(card.SendMessageW(0xDEAD, kWmLButtonDown, kMkLButton, 0), 0);
    EXPECT_EQ(card.SendMessageW(main, kWmLButtonDown, kMkLButton, 0), 0);
    EXPECT_TRUE(recorder.Messages().empty());  // only the sliders answer
}

TEST(SimCard, ClickAnswers) {
    struct Case {
        std::int32_t from;
        std::intptr_t lParam;
        std::int32_t to;
    };
    const auto at = [](int x, int y) { return static_cast<std::intptr_t>((y << 16) | x); };
    const Case cases[] = {
        {0, at(0, 0), 4},    {0, at(5, 50), -4},   {0, at(3, 49), 4},     {0, at(0, 99), -4},
        {20, at(0, 0), 20},  {-20, at(5, 50), -20}, {18, at(0, 0), 20},   {24, at(0, 0), 24},
        {24, at(5, 50), 20}, {-24, at(5, 50), -24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.from << " lParam " << c.lParam);
        TSimCardConfig config;
        config.gains[5] = c.from;
        TSimCard card(config);
        const WindowHandle slider = card.SliderWindow(5);
        std::optional<std::vector<std::uint8_t>> bytesAtUp;
        testing::TSimRecorder recorder(&card, nullptr);
        recorder.OnMessage([&](const TSimMessage& m) {
            if (m.msg == kWmLButtonUp) bytesAtUp = card.EqGainBytes();
        });
        card.SendMessageW(slider, kWmLButtonDown, kMkLButton, c.lParam);
        EXPECT_EQ(card.BandGain(5), c.from);  // nothing happens on the press alone
        card.SendMessageW(slider, kWmLButtonUp, kMkLButton, c.lParam);
        EXPECT_EQ(card.BandGain(5), c.to);
        ASSERT_TRUE(bytesAtUp.has_value());  // written before the release returned
        EXPECT_EQ(TAsusEq::DecodeGainGroup(bytesAtUp->data() + 20), c.to);
        const auto log = recorder.Messages();
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(log[1], (TSimMessage{slider, 5, kWmLButtonUp, kMkLButton, c.lParam, true}));
    }
    // A release alone, or at another point than the press, is no click.
    TSimCard card;
    testing::TSimRecorder recorder(&card, nullptr);
    const WindowHandle slider = card.SliderWindow(0);
    card.SendMessageW(slider, kWmLButtonUp, kMkLButton, 0);
    card.SendMessageW(slider, kWmLButtonDown, kMkLButton, 0);
    card.SendMessageW(slider, kWmLButtonUp, kMkLButton, 0x00320005);
    EXPECT_EQ(card.BandGain(0), 0);
    EXPECT_EQ(recorder.Messages().size(), 3u);
}

TEST(SimCard, FaultsStopTheAnswers) {
    TSimCard card;
    testing::TSimRecorder recorder(&card, nullptr);
    const WindowHandle s30 = card.SliderWindow(0);
    card.SetSliderDead(0, true);
    card.SendMessageW(s30, kWmLButtonDown, kMkLButton, 0);
    card.SendMessageW(s30, kWmLButtonUp, kMkLButton, 0);
    EXPECT_EQ(card.BandGain(0), 0);
    EXPECT_FALSE(recorder.Messages().back().delivered);

    // With the value gone the card moves, but the registry shows nothing.
    card.RemoveEqGain();
    const WindowHandle s60 = card.SliderWindow(1);
    card.SendMessageW(s60, kWmLButtonDown, kMkLButton, 0);
    card.SendMessageW(s60, kWmLButtonUp, kMkLButton, 0);
    EXPECT_FALSE(card.EqGainBytes().has_value());

    card.DestroyAudioCenter();
    EXPECT_EQ(card.FindWindowExW(0, 0, nullptr, kSimTitleD2X), 0u);
    EXPECT_EQ(card.GetWindow(s60, TGetWindowCmd::HwndNext), 0u);
    card.SendMessageW(s60, kWmLButtonDown, kMkLButton, 0);
    card.SendMessageW(s60, kWmLButtonUp, kMkLButton, 0);
    EXPECT_EQ(card.BandGain(1), 4);
    EXPECT_FALSE(recorder.Messages().back().delivered);
}

TEST(SimCard, AudioCenterAppearsAfterNAttempts) {
    TSimCard card(ParseSimCardConfig("appear_after=3"));
    TSimSleeper sleeper(TSimSleeper::TMode::Virtual);
    TSimMessagePump pump;
    TAsusEq eq(card, card, sleeper, pump);
    EXPECT_FALSE(card.AudioCenterVisible());
    for (int attempt = 1; attempt <= 3; ++attempt) EXPECT_EQ(eq.Init(), TEqStatus::NoAudioCenter) << attempt;
    EXPECT_EQ(eq.Init(), TEqStatus::Ok);
    EXPECT_EQ(card.ClassKeyOpenCount(), 4u);
    EXPECT_TRUE(card.AudioCenterVisible());
}

TEST(SimCard, ConcurrentClicksAndFaults) {
    TSimCard card;
    testing::TSimRecorder recorder(&card, nullptr);
    const WindowHandle slider = card.SliderWindow(3);
    std::thread faults([&] {
        for (int i = 0; i < 200; ++i) {
            card.SetSliderDead(3, i % 2 == 0);
            (void)card.EqGainBytes();
        }
        card.SetSliderDead(3, false);
    });
    for (int i = 0; i < 200; ++i) {
        const std::intptr_t point = i % 3 == 0 ? 0x00320005 : 0;
        card.SendMessageW(slider, kWmLButtonDown, kMkLButton, point);
        card.SendMessageW(slider, kWmLButtonUp, kMkLButton, point);
    }
    faults.join();
    const auto g = card.BandGain(3);
    EXPECT_GE(g, -20);
    EXPECT_LE(g, 20);
    EXPECT_EQ(TAsusEq::DecodeGainGroup(card.EqGainBytes()->data() + 12), g);
    EXPECT_EQ(recorder.Messages().size(), 400u);
}

TEST(SimSleeper, VirtualReturnsAtOnceRealSleeps) {
    TSimSleeper virt(TSimSleeper::TMode::Virtual);
    testing::TSimRecorder recorder(nullptr, &virt);
    const auto t0 = std::chrono::steady_clock::now();
    virt.Sleep(5);
    virt.Sleep(1000);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
    EXPECT_EQ(recorder.Pauses(), (std::vector<std::uint32_t>{5, 1000}));  // the hook sees each
    EXPECT_EQ(recorder.TotalMilliseconds(), 1005u);

    TSimSleeper real;
    const auto t1 = std::chrono::steady_clock::now();
    real.Sleep(3);
    EXPECT_GE(std::chrono::steady_clock::now() - t1, std::chrono::milliseconds(3));
}

TEST(SimMessagePump, RunsWhatEventsQueueAndNestedPumps) {
    TSimMessagePump pump;
    std::vector<int> order;
    pump.Post([&] {
        order.push_back(1);
        pump.Post([&] { order.push_back(3); });
        pump.Post([&] {
            order.push_back(4);
            pump.Post([&] { order.push_back(5); });
            pump.ProcessMessages();  // a drive inside an event pumps too
            order.push_back(6);
        });
    });
    pump.Post([&] { order.push_back(2); });
    EXPECT_EQ(pump.Pending(), 2u);
    pump.ProcessMessages();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(pump.Pending(), 0u);
    EXPECT_EQ(pump.CallCount(), 2u);
    pump.ProcessMessages();  // nothing waiting: returns at once
    EXPECT_EQ(pump.CallCount(), 3u);
}

}  // namespace
}  // namespace orv
