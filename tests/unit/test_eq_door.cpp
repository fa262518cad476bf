#include "app/EqCommand.h"
#include "app/EqDoor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <future>
#include <thread>
#include <vector>

namespace orv {

// The door's private ways to run a task, for its own tests.
struct TEqDoorProbe {
    static bool Submit(TEqDoor& door, std::function<void()> task, std::function<void(bool)> done) {
        return door.Submit(std::move(task), std::move(done));
    }
    static bool TryRunHere(TEqDoor& door, const std::function<void()>& task) { return door.TryRunHere(task); }
};

TEST(TEqDoor, TasksRunInOrderOnTheDrainingThreadAndNeverInsideABusySection) {
    int wakes = 0;
    TEqDoor door([&] { ++wakes; });
    std::vector<int> order;
    std::vector<bool> done;
    {
        TEqDoor::TBusy busy(door);  // a slider drive in progress
        TEqDoorProbe::Submit(door, [&] { order.push_back(1); }, [&](bool ran) { done.push_back(ran); });
        TEqDoorProbe::Submit(door, [&] { order.push_back(2); }, [&](bool ran) { done.push_back(ran); });
        door.RunPending();  // reached through the drive's message pump
        EXPECT_TRUE(order.empty());
    }  // the outermost section drains the door
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(done, (std::vector<bool>{true, true}));
    EXPECT_EQ(wakes, 2);
}

TEST(TEqDoor, CloseFailsWaitingTasksAndRefusesNewOnes) {
    TEqDoor door(nullptr);
    bool ran = false;
    std::vector<bool> done;
    TEqDoorProbe::Submit(door, [&] { ran = true; }, [&](bool r) { done.push_back(r); });
    door.Close();
    EXPECT_EQ(done, (std::vector<bool>{false}));
    EXPECT_FALSE(TEqDoorProbe::Submit(door, [&] { ran = true; }, [&](bool r) { done.push_back(r); }));
    door.RunPending();
    EXPECT_FALSE(ran);
    EXPECT_EQ(done.size(), 1u);
}

TEST(TEqDoor, RunHereOnlyWhenAllowedAndNothingElseIsQueuedOrRunning) {
    TEqDoor door(nullptr);
    int runs = 0;
    EXPECT_FALSE(TEqDoorProbe::TryRunHere(door, [&] { ++runs; }));  // off by default (Windows)

    door.SetRunHereAllowed(true);
    EXPECT_TRUE(TEqDoorProbe::TryRunHere(door, [&] {
        ++runs;
        // Inside, slider handling needs no further exclusion and no pump is due.
        TEqDoor::TBusy busy(door);
        EXPECT_FALSE(door.IsBusy());
    }));
    EXPECT_EQ(runs, 1);

    TEqDoorProbe::Submit(door, [] {}, nullptr);  // queued work is never overtaken
    EXPECT_FALSE(TEqDoorProbe::TryRunHere(door, [&] { ++runs; }));
    door.RunPending();
    EXPECT_TRUE(TEqDoorProbe::TryRunHere(door, [&] { ++runs; }));

    door.Close();
    EXPECT_FALSE(TEqDoorProbe::TryRunHere(door, [&] { ++runs; }));
    EXPECT_EQ(runs, 2);
}

TEST(TEqDoor, RunHereNeverOverlapsTheMainThreadsTaskOrSliderHandling) {
    TEqDoor door(nullptr);
    door.SetRunHereAllowed(true);
    std::promise<void> inside;
    std::promise<void> release;
    auto releaseFuture = release.get_future().share();

    std::thread mainThread([&] {
        TEqDoor::TBusy busy(door);  // e.g. the user's own drive
        EXPECT_TRUE(door.IsBusy());
        inside.set_value();
        releaseFuture.wait();
    });
    inside.get_future().wait();
    bool ran = false;
    EXPECT_FALSE(TEqDoorProbe::TryRunHere(door, [&] { ran = true; }));
    release.set_value();
    mainThread.join();
    EXPECT_FALSE(ran);
    EXPECT_TRUE(TEqDoorProbe::TryRunHere(door, [&] { ran = true; }));
    EXPECT_TRUE(ran);
}

TEST(TEqDoor, ConcurrentRunHereAndQueuedTasksAreMutuallyExclusive) {
    TEqDoor door(nullptr);
    door.SetRunHereAllowed(true);
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> total{0};
    auto task = [&] {
        if (inside.fetch_add(1) != 0) ++overlaps;
        std::this_thread::yield();
        inside.fetch_sub(1);
        ++total;
    };
    std::atomic<bool> stop{false};
    std::thread mainThread([&] {
        while (!stop) door.RunPending();
        door.RunPending();
    });
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w) {
        workers.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                if (!TEqDoorProbe::TryRunHere(door, task)) TEqDoorProbe::Submit(door, task, nullptr);
            }
        });
    }
    for (auto& t : workers) t.join();
    stop = true;
    mainThread.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(total.load(), 2000);
}

// ---- The door's policy and its change notices, on a fake equalizer ----

namespace {

// Sliders as plain numbers, and a card that can be changed behind the program's back.
class TFakeEqualizer : public IEqualizer {
public:
    TLevels sliders{};
    TLevels card{};
    int refreshes = 0;
    int readouts = 0;
    void Refresh() override {
        ++refreshes;
        sliders = card;
    }
    int Level(std::size_t band) override { return sliders[band]; }
    std::optional<TEqStartFailure> Start() override { return std::nullopt; }
    UString Model() override { return u"Asus Xonar D2X"; }
    TEqCapabilities Capabilities() const override { return {}; }
    void SetLevels(const TLevels& levels, std::uint32_t mask) override {
        for (std::size_t band = 0; band < kBandCount; ++band) {
            if (mask & (1u << band)) sliders[band] = card[band] = levels[band];
        }
    }
    double Preamp() override { return 0; }
    void SetLevelsAndPreamp(const TLevels& levels, std::uint32_t mask, double) override { SetLevels(levels, mask); }
    void Step(std::size_t band, int delta) override { SetLevel(band, sliders[band] + delta); }
    void Reset() override { sliders = card = TLevels{}; }
    bool RefreshWouldDrive() override {
        ++checks;
        return sliders != card;
    }
    int checks = 0;  // card reads made to decide where a query runs
    bool ReadLevels(TLevels& levels) override {
        ++readouts;
        levels = card;
        return true;
    }
};

}  // namespace

TEST(TEqDoorNotices, EveryChangeIsToldOnceWhoeverMadeIt) {
    TEqDoor door(nullptr);
    TFakeEqualizer eq;
    door.Attach(&eq);
    std::vector<TLevels> heard;
    door.Feed().Subscribe([&](const TEqReading& reading) { heard.push_back(reading.levels); });

    door.Execute([](IEqualizer& e) { e.SetLevel(5, 2); }, nullptr, IEqDoor::TPlace::MainThread);
    door.RunPending();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard.back()[5], 2);

    door.Execute([](IEqualizer& e) { e.Refresh(); }, nullptr, IEqDoor::TPlace::MainThread);
    door.RunPending();
    EXPECT_EQ(heard.size(), 1u);  // nothing changed, nothing told

    // Changed in the control panel: the watch reads the card and tells, without a slider.
    eq.card[0] = -3;
    door.Feed().CardChanged();
    door.RunPending();
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard.back()[0], -3);
    EXPECT_EQ(eq.sliders[0], 0);
    door.Feed().CardChanged();
    door.RunPending();
    EXPECT_EQ(heard.size(), 2u);
    // The next command's refresh brings the sliders to what was told already: no second notice.
    door.Execute([](IEqualizer& e) { e.Refresh(); }, nullptr, IEqDoor::TPlace::MainThread);
    door.RunPending();
    EXPECT_EQ(heard.size(), 2u);

    // The user's own slider move is a command too.
    door.UserSliderMove([&] { eq.SetLevel(9, 5); });
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_EQ(heard.back()[9], 5);
    door.Attach(nullptr);
}

TEST(TEqDoorNotices, ABurstOfChangeNoticesWaitsAsOneReadout) {
    TEqDoor door(nullptr);
    TFakeEqualizer eq;
    door.Attach(&eq);
    std::vector<TLevels> heard;
    door.Feed().Subscribe([&](const TEqReading& reading) { heard.push_back(reading.levels); });
    eq.card[2] = 1;
    for (int i = 0; i < 3; ++i) door.Feed().CardChanged();  // a drive's clicks, each a notice
    door.RunPending();
    EXPECT_EQ(eq.readouts, 1);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard.back()[2], 1);
    // Once read, the next notice queues a readout of its own.
    eq.card[2] = 2;
    door.Feed().CardChanged();
    door.RunPending();
    EXPECT_EQ(eq.readouts, 2);
    ASSERT_EQ(heard.size(), 2u);
    door.Attach(nullptr);
}

TEST(TEqDoorNotices, AQueryThatWouldDriveGoesToTheMainThread) {
    int wakes = 0;
    TEqDoor door([&] { ++wakes; });
    door.SetRunHereAllowed(true);
    TFakeEqualizer eq;
    door.Attach(&eq);
    bool ran = false;
    door.Execute(
        [&](IEqualizer& e) {
            e.Refresh();  // the door's own readout stands in for this one
            e.SetLevel(2, 1);
            e.Refresh();  // after a move: a real refresh
            ran = true;
        },
        [](bool) {}, IEqDoor::TPlace::AnyThread);
    EXPECT_TRUE(ran);  // nothing to drive: ran right here
    EXPECT_EQ(wakes, 0);
    EXPECT_EQ(eq.checks, 1);     // the card read once to decide,
    EXPECT_EQ(eq.refreshes, 1);  // and once more only after the move

    eq.card[3] = 4;  // a change made outside: the refresh would drive
    ran = false;
    door.Execute([&](IEqualizer& e) { e.Refresh(); ran = true; }, [](bool) {}, IEqDoor::TPlace::AnyThread);
    EXPECT_FALSE(ran);
    EXPECT_EQ(wakes, 1);
    door.RunPending();
    EXPECT_TRUE(ran);
    // Anything that may drive never runs here.
    ran = false;
    door.Execute([&](IEqualizer&) { ran = true; }, [](bool) {}, IEqDoor::TPlace::MainThread);
    EXPECT_FALSE(ran);
    door.Attach(nullptr);
}

TEST(TEqDoorNotices, UserInputInsideACommandIsDroppedOrDeferredAndOnlyAMoveNestsInTheUsersOwn) {
    TEqDoor door(nullptr);
    std::vector<std::string> log;
    TEqDoorProbe::Submit(door, 
        [&] {
            // A drive's message pump dispatches the user's input here.
            EXPECT_EQ(door.UserSliderMove([&] { log.push_back("move in command"); }), TCommandFate::Dropped);
            EXPECT_EQ(door.UserCommand([&] { log.push_back("menu in command"); }), TCommandFate::Deferred);
            log.push_back("command");
        },
        nullptr);
    door.RunPending();
    EXPECT_EQ(log, (std::vector<std::string>{"command", "menu in command"}));

    log.clear();
    EXPECT_EQ(door.UserSliderMove([&] {
        EXPECT_EQ(door.UserSliderMove([&] { log.push_back("inner move"); }), TCommandFate::Ran);
        log.push_back("outer move");
    }),
              TCommandFate::Ran);
    EXPECT_EQ(log, (std::vector<std::string>{"inner move", "outer move"}));

    // A second user's command (a hotkey pressed twice) waits for the first to set its curve.
    log.clear();
    EXPECT_EQ(door.UserCommand([&] {
        EXPECT_EQ(door.UserCommand([&] { log.push_back("inner command"); }), TCommandFate::Deferred);
        log.push_back("outer command");
    }),
              TCommandFate::Ran);
    door.RunPending();
    EXPECT_EQ(log, (std::vector<std::string>{"outer command", "inner command"}));
}

}  // namespace orv

namespace orv {

// Each kind's routine on the fake: a step moves by its own count whatever SetBand's field holds, and
// a preset command whose curve was never looked up refuses instead of flattening the card.
TEST(TEqCommandTable, RoutinesDoWhatTheirKindSays) {
    TFakeEqualizer eq;
    eq.card = eq.sliders = TLevels{1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    TEqCommand step = TEqCommand::StepBand(2, -1);
    step.level = 4;  // not the step's field
    RunRoutine(eq, step);
    EXPECT_EQ(eq.card[2], 0);
    RunRoutine(eq, TEqCommand::StepBand(2, +3));  // a count: three single steps
    EXPECT_EQ(eq.card[2], 3);
    RunRoutine(eq, TEqCommand::SetBand(3, 5));
    EXPECT_EQ(eq.card[3], 5);
    std::array<std::optional<std::int32_t>, kBandCount> some{};
    some[1] = -1;
    some[5] = 2;
    RunRoutine(eq, TEqCommand::SetBands(some));  // the others stay as they are
    EXPECT_EQ(eq.card, (TLevels{1, -1, 3, 5, 1, 2, 1, 1, 1, 1}));
    RunRoutine(eq, TEqCommand::ApplyCurve(TLevels{5, 4, 3, 2, 1, 0, -1, -2, -3, -4}));
    EXPECT_EQ(eq.card, (TLevels{5, 4, 3, 2, 1, 0, -1, -2, -3, -4}));
    EXPECT_THROW(RunRoutine(eq, TEqCommand::ApplyPreset("Movies")), std::logic_error);
    EXPECT_EQ(eq.card, (TLevels{5, 4, 3, 2, 1, 0, -1, -2, -3, -4}));
    for (std::size_t kind = 0; kind < static_cast<std::size_t>(TCommandKind::Count); ++kind) {
        EXPECT_EQ(CommandRow(static_cast<TCommandKind>(kind)).kind, static_cast<TCommandKind>(kind));
    }
}

}  // namespace orv
