// The remote protocol: the number rule and command lines as tables, then the whole road
// of a command over loopback sockets against TfrmMain on a simulated card, with the main
// thread's loop on a test thread.
#include "app/CardEqualizer.h"
#include "app/EqCommand.h"
#include "app/Presets.h"
#include "app/unMain.h"
#include "platform/Errors.h"
#include "platform/sim/SimCard.h"
#include "platform/sim/SimSleeper.h"
#include "programs/servers/ProgramServers.h"
#include "remote/obTcpServer.h"
#include "test_listener_client.h"
#include "tests/support/SimRecorder.h"
#include "tests/support/TestMainLoop.h"
#include "tests/support/TestRunTime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace orv {
namespace {

using orv::testing::TTestClient;
using namespace std::chrono_literals;
// Command codes, as the table below writes them.
enum Kind : std::int32_t { Ignore = 0, Query = 1, Reset = 2, Set = 3, Lower = 4, Raise = 5 };

TEST(ProtocolNumber, NumberRuleTable) {
    struct Case {
        std::string_view token;
        std::optional<std::int32_t> value;
    };
    const Case cases[] = {
        {"2", 2}, {"+2", 2}, {"02", 2}, {"$2", 2}, {"x2", 2}, {"X2", 2}, {"0x2", 2}, {"0X02", 2},
        {"-2", -2}, {"-$2", -2}, {"+$a", 10}, {"$fF", 255}, {"0", 0}, {"-0", 0}, {"000001", 1},
        {"2147483647", 2147483647}, {"-2147483648", INT32_MIN}, {"+0002147483647", 2147483647},
        {"$FFFFFFFF", -1}, {"-$FFFFFFFF", 1}, {"$80000000", INT32_MIN}, {"-$80000000", INT32_MIN},
        {"$000000000001", 1}, {"0x7fffffff", 2147483647},
        // Not numbers.
        {"", std::nullopt}, {"+", std::nullopt}, {"-", std::nullopt}, {"$", std::nullopt},
        {"x", std::nullopt}, {"0x", std::nullopt}, {"-$", std::nullopt}, {"2a", std::nullopt},
        {"2.0", std::nullopt}, {"2.5", std::nullopt}, {"--2", std::nullopt}, {"+-2", std::nullopt},
        {"2147483648", std::nullopt}, {"-2147483649", std::nullopt}, {"$100000000", std::nullopt},
        {"$g", std::nullopt}, {" 1", std::nullopt}, {"1 ", std::nullopt}, {"1\r", std::nullopt},
        {std::string_view("1\0", 2), std::nullopt}, {"1\xef\xbf\xbd", std::nullopt},
        {"\x80", std::nullopt}, {"$-1", std::nullopt}, {"0x-1", std::nullopt}, {"1e3", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const auto& tc : cases) {
        EXPECT_EQ(ParseProtocolNumber(tc.token), tc.value) << "token '" << tc.token << "'";
    }
}

TEST(ProtocolLine, CommandLineTable) {
    struct Case {
        std::string_view line;
        std::optional<TRemoteCommand> command;
    };
    const auto cmd = [](std::int32_t kind, std::int32_t band = 0, std::int32_t level = 0) {
        return std::optional<TRemoteCommand>(TRemoteCommand{kind, band, level});
    };
    const std::optional<TRemoteCommand> error;
    const Case cases[] = {
        {"1", cmd(Query)}, {"+1", cmd(Query)}, {"01", cmd(Query)},
        {"$1", cmd(Query)}, {"x1", cmd(Query)}, {"0x1", cmd(Query)},
        {"1 ", cmd(Query)}, {"1 x y", cmd(Query)}, {"1 \xff", cmd(Query)},
        {"2", cmd(Reset)},
        {"3 1000 2", cmd(Set, 1000, 2)}, {"3 $3E8 -$2 tail", cmd(Set, 1000, -2)},
        {"3 1234 2", cmd(Set, 1234, 2)}, {"3 1000 9", cmd(Set, 1000, 9)},
        {"4 30", cmd(Lower, 30)}, {"4 30 9", cmd(Lower, 30)}, {"4 0", cmd(Lower, 0)},
        {"5 16000 ", cmd(Raise, 16000)},
        // Other numbers: ignored, nothing after them examined.
        {"0", cmd(Ignore)}, {"-1", cmd(Ignore)}, {"6", cmd(Ignore)},
        {"99", cmd(Ignore)}, {"6 x", cmd(Ignore)}, {"2147483647 \xff", cmd(Ignore)},
        // The error reply.
        {"", error}, {" 1", error}, {"1\r", error}, {"abc", error}, {"\t1", error}, {"1\xff", error},
        {"3 1000", error}, {"3 1000 x", error}, {"3 1000 2.5", error}, {"3  1000 2", error},
        {"3 1000  2", error}, {"3 x 2", error}, {"3 1000 \xff", error}, {"4", error},
        {"4 ", error}, {"5 abc", error}, {"4\t30", error},
    };
    for (const auto& tc : cases) {
        EXPECT_EQ(ParseCommandLine(tc.line), tc.command) << "line '" << tc.line << "'";
    }
}

// ---- The whole road, over sockets ----

class TStubView : public IMainView {
public:
    void SetEqCaption(const UString&) override {}
    void ShowMainWindow() override {}
    void SetWindowMinimised(bool) override {}
    void BringToFront() override {}
    void HideMainWindow() override {}
    void SetTrayIconVisible(bool) override {}
    void CloseMainWindow() override {}
    void ShowErrorMessage(const UString&, const UString&, const UString&, const UString&) override {}
    void ShowErrorBox(const UString&) override {}
    int ShowSetupDialog(TfrmSetup&) override { return 2; }
    void ShowAboutBox() override {}
};

class ProtocolServerTest : public ::testing::Test {
protected:
    void Open(TSimCardConfig config = {}) {
        fCard = std::make_unique<TSimCard>(std::move(config));
        fClicks = std::make_unique<testing::TSimRecorder>(fCard.get(), nullptr);
        fServers = std::make_unique<TProgramServers>(fDoor, *fCard);
        fEq = std::make_unique<TCardEqualizer>(TCardServices{*fCard, *fCard, fSleeper, fPump, fDoor, nullptr});
        fFrm = std::make_unique<TfrmMain>(TPlatformServices{fRunTime, *fEq, fView, fDoor, fServers.get()});
        ASSERT_EQ(fEq->Discover(), TEqStatus::Ok);
        fLoop.Start([this] { fDoor.RunPending(); });
        fServers->StartListener(0);
        fPort = fServers->Listener()->BoundPorts().at(0);
    }

    void TearDown() override {
        if (fServers) fServers->Stop();
        fLoop.Stop();
        fClients.clear();
        fFrm.reset();
        fServers.reset();
    }

    TTestClient& Connect() {
        fClients.push_back(std::make_unique<TTestClient>());
        EXPECT_TRUE(fClients.back()->Connect("127.0.0.1", fPort));
        EXPECT_EQ(fClients.back()->Read(kGreeting.size()), kGreeting);
        return *fClients.back();
    }

    static std::string State(const std::array<int, 10>& levels) {
        std::string s = "1\r\n";
        for (int level : levels) s += std::to_string(level) + "\r\n";
        return s + ".\r\n";
    }

    std::array<std::int32_t, kSimBandCount> Gains() const { return fCard->Gains(); }

    testing::TTempFolder fAppData;
    testing::TTestRunTime fRunTime{fAppData.Path()};
    TStubView fView;
    TSimSleeper fSleeper{TSimSleeper::TMode::Virtual};
    TSimMessagePump fPump;
    testing::TTestMainLoop fLoop;
    TEqDoor fDoor{[this] { fLoop.Wake(); }};
    std::unique_ptr<TSimCard> fCard;
    std::unique_ptr<testing::TSimRecorder> fClicks;  // what reached the sliders
    std::unique_ptr<TProgramServers> fServers;
    std::unique_ptr<TCardEqualizer> fEq;
    std::unique_ptr<TfrmMain> fFrm;
    std::uint16_t fPort = 0;
    std::vector<std::unique_ptr<TTestClient>> fClients;
};

TSimCardConfig WithGains(std::array<std::int32_t, 10> gains) {
    TSimCardConfig config;
    config.gains = gains;
    return config;
}

constexpr std::array<std::int32_t, 10> kMixedGains = {8, -4, 0, 20, -20, 4, 0, 0, 12, -8};
constexpr std::array<int, 10> kMixedLevels = {2, -1, 0, 5, -5, 1, 0, 0, 3, -2};

TEST_F(ProtocolServerTest, GreetingThenStateForLfCrLfAndIgnoredTail) {
    Open(WithGains(kMixedGains));
    TTestClient& c = Connect();
    c.Send("1\n1\r\n1 x \xff y\n");
    const std::string state = State(kMixedLevels);
    EXPECT_EQ(c.ReadLines(36), state + state + state);
    EXPECT_TRUE(c.Quiet(50ms));
    EXPECT_TRUE(fClicks->Messages().empty());  // a readout moves nothing
}

TEST_F(ProtocolServerTest, IgnoredCodesGiveNoOutputThenCommandsStillWork) {
    Open();
    TTestClient& c = Connect();
    c.Send("0\n-1\n6\n99\n6 garbage\n");
    EXPECT_TRUE(c.Quiet(100ms));
    c.Send("1\n");
    EXPECT_EQ(c.ReadLines(12), State({}));
    EXPECT_TRUE(c.Quiet(50ms));
}

TEST_F(ProtocolServerTest, UnusableLinesGetErrorReplyCloseAndChangeNothing) {
    Open(WithGains(kMixedGains));
    const std::string lines[] = {"\n", "\r\n", " 1\n", "1\r\r\n", "hello\n", "3 1000\n",
                                 "3 1000 x\n", "3 1000 2.5\n", "3  1000 2\n", "3 1000 \x80\n",
                                 "\x80\n", "4\n"};
    for (const auto& line : lines) {
        TTestClient& c = Connect();
        c.Send(line + "1\n");  // the line after an error is never carried out
        EXPECT_EQ(c.ReadToEnd(), kErrorReply) << line;
        EXPECT_TRUE(c.EndedCleanly()) << line;
    }
    EXPECT_EQ(Gains(), kMixedGains);
    EXPECT_TRUE(fClicks->Messages().empty());
}

TEST_F(ProtocolServerTest, SetStepAndClampThroughTheSliders) {
    Open();
    TTestClient& c = Connect();
    struct Step {
        std::string line;
        int band;      // index of the band to look at
        int level;     // its level in the reply
        std::int32_t gain;  // and on the card
    };
    const Step steps[] = {
        {"3 1000 2", 5, 2, 8},         {"3 1000 9", 5, 5, 20},
        {"3 1000 -9", 5, -5, -20},     {"3 1000 2147483647", 5, 5, 20},
        {"3 1000 -2147483648", 5, -5, -20},  // the lowest level must not wrap to the top
        {"3 $3E8 0", 5, 0, 0},         {"3 30 -5", 0, -5, -20},
        {"4 30", 0, -5, -20},          // already at the bottom: unchanged
        {"3 16000 5", 9, 5, 20},       {"5 16000", 9, 5, 20},
        {"3 60 2", 1, 2, 8},           {"4 60", 1, 1, 4},
        {"5 60", 1, 2, 8},             {"3 1234 2", 1, 2, 8},
        {"4 0", 1, 2, 8},              {"5 60 9 ignored", 1, 3, 12},
    };
    for (const auto& step : steps) {
        c.Send(step.line + "\n");
        const std::string reply = c.ReadLines(12);
        ASSERT_FALSE(reply.empty()) << step.line;
        // Line band+2 of the reply.
        std::size_t pos = 0;
        for (int i = 0; i <= step.band; ++i) pos = reply.find("\r\n", pos) + 2;
        EXPECT_EQ(reply.substr(pos, reply.find("\r\n", pos) - pos), std::to_string(step.level))
            << step.line;
        EXPECT_EQ(Gains()[static_cast<std::size_t>(step.band)], step.gain) << step.line;
    }
}

// The card has no preamp: a preset's preamp is ignored and its levels are driven as always.
TEST_F(ProtocolServerTest, TheCardIgnoresAPresetsPreamp) {
    Open();
    EXPECT_FALSE(fEq->Capabilities().preamp);
    TPresetStore presets(fAppData.Path() / "presets.json");
    ASSERT_EQ(presets.Save({.name = "Cans", .levels = {2, 1, 0, 0, 0, 0, -1, 0, 0, 0}, .preamp = -6.4}),
              TPresetStore::TResult::Done);
    std::promise<TCommandAnswer> done;
    RunCommand(fDoor, &presets, TEqCommand::ApplyPreset("Cans"), [&](TCommandAnswer&& a) { done.set_value(std::move(a)); });
    auto future = done.get_future();
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    const TCommandAnswer answer = future.get();
    ASSERT_TRUE(answer.Done()) << answer.error;
    EXPECT_EQ(answer.levels, (TLevels{2, 1, 0, 0, 0, 0, -1, 0, 0, 0}));
    EXPECT_EQ(answer.preamp, std::nullopt);
    EXPECT_EQ(Gains(), (std::array<std::int32_t, kSimBandCount>{8, 4, 0, 0, 0, 0, -4, 0, 0, 0}));
}

TEST_F(ProtocolServerTest, OneClickPerLevelAndNoClickAtRangeEnd) {
    Open();
    TTestClient& c = Connect();
    c.Send("3 1000 2\n");
    EXPECT_EQ(c.ReadLines(12), State({0, 0, 0, 0, 0, 2, 0, 0, 0, 0}));
    std::size_t downs = 0;
    for (const auto& m : fClicks->Messages()) {
        EXPECT_EQ(m.band, 5u);
        if (m.msg == kWmLButtonDown) ++downs;
    }
    EXPECT_EQ(downs, 2u);  // 0 → 8 at 4 per click
    fClicks->ClearMessages();
    c.Send("3 1000 5\n5 1000\n");
    c.ReadLines(24);
    fClicks->ClearMessages();
    c.Send("5 1000\n");
    EXPECT_EQ(c.ReadLines(12), State({0, 0, 0, 0, 0, 5, 0, 0, 0, 0}));
    EXPECT_TRUE(fClicks->Messages().empty());
}

TEST_F(ProtocolServerTest, PipelinedQueryAndResetAnsweredInOrder) {
    Open(WithGains(kMixedGains));
    TTestClient& c = Connect();
    c.Send("1\n2\n");
    EXPECT_EQ(c.ReadLines(24), State(kMixedLevels) + State({}));
    EXPECT_EQ(Gains(), (std::array<std::int32_t, 10>{}));
}

TEST_F(ProtocolServerTest, RegistryErrorDuringCommandGivesErrorReplyAndOthersGoOn) {
    Open();
    TTestClient& bystander = Connect();
    TTestClient& c = Connect();
    fCard->SetEqGainDword();  // the readout now raises
    c.Send("1\n");
    EXPECT_EQ(c.ReadToEnd(), kErrorReply);
    EXPECT_TRUE(c.EndedCleanly());
    EXPECT_FALSE(bystander.Ended());
    fCard->SetEqGainRaw(std::vector<std::uint8_t>(40, 0), TRegValueType::Binary);
    bystander.Send("1\n");
    EXPECT_EQ(bystander.ReadLines(12), State({}));
}

TEST_F(ProtocolServerTest, ManyClientsSettingOneBandEachSeeTheirOwnLevel) {
    Open();
    constexpr int kClients = 22;
    for (int i = 0; i < kClients; ++i) Connect();
    for (int round = 0; round < 3; ++round) {
        std::vector<std::thread> threads;
        std::vector<std::string> replies(kClients);
        for (int i = 0; i < kClients; ++i) {
            threads.emplace_back([&, i] {
                const int level = (i + round) % 11 - 5;
                fClients[static_cast<std::size_t>(i)]->Send("3 1000 " + std::to_string(level) + "\n");
                replies[static_cast<std::size_t>(i)] = fClients[static_cast<std::size_t>(i)]->ReadLines(12);
            });
        }
        for (auto& t : threads) t.join();
        for (int i = 0; i < kClients; ++i) {
            std::array<int, 10> levels{};
            levels[5] = (i + round) % 11 - 5;
            EXPECT_EQ(replies[static_cast<std::size_t>(i)], State(levels)) << "client " << i;
        }
    }
}

TEST_F(ProtocolServerTest, QueriesRunHereBesideQueuedSetsWithoutOverlap) {
    // As on the Linux host: state queries may run on the io thread; sets go to the main
    // thread. Each set still sees its own level and every query a whole, settled state.
    fDoor.SetRunHereAllowed(true);
    Open();
    constexpr int kSetters = 6;
    constexpr int kQueriers = 6;
    for (int i = 0; i < kSetters + kQueriers; ++i) Connect();
    std::vector<std::thread> threads;
    std::vector<std::string> failures(kSetters + kQueriers);
    for (int i = 0; i < kSetters + kQueriers; ++i) {
        threads.emplace_back([&, i] {
            TTestClient& client = *fClients[static_cast<std::size_t>(i)];
            for (int round = 0; round < 20; ++round) {
                std::array<int, 10> levels{};
                if (i < kSetters) {
                    levels[5] = (i + round) % 11 - 5;
                    client.Send("3 1000 " + std::to_string(levels[5]) + "\n");
                    if (client.ReadLines(12) != State(levels)) failures[static_cast<std::size_t>(i)] = "set";
                } else {
                    client.Send("1\n");
                    const std::string reply = client.ReadLines(12);
                    bool whole = false;
                    for (int level = -5; level <= 5 && !whole; ++level) {
                        levels[5] = level;
                        whole = reply == State(levels);
                    }
                    if (!whole) failures[static_cast<std::size_t>(i)] = "query: " + reply;
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < kSetters + kQueriers; ++i) EXPECT_EQ(failures[static_cast<std::size_t>(i)], "") << "client " << i;
}

TEST_F(ProtocolServerTest, ShutdownClosesEveryClientWithoutFurtherBytes) {
    Open();
    TTestClient& idle = Connect();
    TTestClient& waiting = Connect();
    fLoop.Hold(true);  // the main thread is busy elsewhere: the command waits in the door
    waiting.Send("2\n");
    std::this_thread::sleep_for(50ms);
    const auto before = std::chrono::steady_clock::now();
    fFrm->StopServer();  // as "Quit" does: fail the waiting hand-off, close everything
    EXPECT_LT(std::chrono::steady_clock::now() - before, 20s);  // the held main thread never frees it
    for (TTestClient* c : {&idle, &waiting}) {
        EXPECT_EQ(c->ReadToEnd(), "");
        EXPECT_TRUE(c->Ended());
    }
    fLoop.Hold(false);
    EXPECT_TRUE(fClicks->Messages().empty());  // the reset never ran
}

TEST_F(ProtocolServerTest, ActivationRulesAndPortInUse) {
    Open();
    TTCPServer& server = *fServers->Listener();
    EXPECT_TRUE(server.Active());
    server.SetActive(true);  // the present value again: nothing
    EXPECT_EQ(server.BoundPorts().at(0), fPort);

    // A second listener on the same port cannot bind and listens on nothing.
    TTCPServer second(fDoor);
    EXPECT_FALSE(second.Active());
    EXPECT_EQ(second.Port(), 0);
    second.SetPort(fPort);
    EXPECT_THROW(second.SetActive(true), NetworkError);
    EXPECT_TRUE(second.BoundPorts().empty());

    // Off, a new port, on: only the new port listens.
    server.SetActive(false);
    EXPECT_TRUE(server.BoundPorts().empty());
    server.SetPort(0);
    server.SetActive(true);
    const std::uint16_t next = server.BoundPorts().at(0);
    TTestClient old;
    if (next != fPort) {
        EXPECT_FALSE(old.Connect("127.0.0.1", fPort));
    }
    fPort = next;
    Connect().Send("1\n");
    EXPECT_EQ(fClients.back()->ReadLines(12), State({}));
}

}  // namespace
}  // namespace orv
