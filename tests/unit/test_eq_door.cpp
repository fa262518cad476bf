#include "app/EqDoor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace orv {

TEST(TEqDoor, TasksRunInOrderOnTheDrainingThreadAndNeverInsideABusySection) {
    int wakes = 0;
    TEqDoor queue([&] { ++wakes; });
    std::vector<int> order;
    std::vector<bool> done;
    {
        TEqDoor::Busy busy(queue);  // a slider drive in progress
        queue.Submit([&] { order.push_back(1); }, [&](bool ran) { done.push_back(ran); });
        queue.Submit([&] { order.push_back(2); }, [&](bool ran) { done.push_back(ran); });
        queue.RunPending();  // reached through the drive's message pump
        EXPECT_TRUE(order.empty());
    }  // the outermost section drains the queue
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(done, (std::vector<bool>{true, true}));
    EXPECT_EQ(wakes, 2);
}

TEST(TEqDoor, CloseFailsWaitingTasksAndRefusesNewOnes) {
    TEqDoor queue(nullptr);
    bool ran = false;
    std::vector<bool> done;
    queue.Submit([&] { ran = true; }, [&](bool r) { done.push_back(r); });
    queue.Close();
    EXPECT_EQ(done, (std::vector<bool>{false}));
    EXPECT_FALSE(queue.Submit([&] { ran = true; }, [&](bool r) { done.push_back(r); }));
    queue.RunPending();
    EXPECT_FALSE(ran);
    EXPECT_EQ(done.size(), 1u);
}

TEST(TEqDoor, RunHereOnlyWhenAllowedAndNothingElseIsQueuedOrRunning) {
    TEqDoor queue(nullptr);
    int runs = 0;
    EXPECT_FALSE(queue.TryRunHere([&] { ++runs; }));  // off by default (Windows)

    queue.SetRunHereAllowed(true);
    EXPECT_TRUE(queue.TryRunHere([&] {
        ++runs;
        // Inside, slider handling needs no further exclusion and no pump is due.
        TEqDoor::Busy busy(queue);
        EXPECT_FALSE(queue.IsBusy());
    }));
    EXPECT_EQ(runs, 1);

    queue.Submit([] {}, nullptr);  // queued work is never overtaken
    EXPECT_FALSE(queue.TryRunHere([&] { ++runs; }));
    queue.RunPending();
    EXPECT_TRUE(queue.TryRunHere([&] { ++runs; }));

    queue.Close();
    EXPECT_FALSE(queue.TryRunHere([&] { ++runs; }));
    EXPECT_EQ(runs, 2);
}

TEST(TEqDoor, RunHereNeverOverlapsTheMainThreadsTaskOrSliderHandling) {
    TEqDoor queue(nullptr);
    queue.SetRunHereAllowed(true);
    std::promise<void> inside;
    std::promise<void> release;
    auto releaseFuture = release.get_future().share();

    std::thread mainThread([&] {
        TEqDoor::Busy busy(queue);  // e.g. the user's own drive
        EXPECT_TRUE(queue.IsBusy());
        inside.set_value();
        releaseFuture.wait();
    });
    inside.get_future().wait();
    bool ran = false;
    EXPECT_FALSE(queue.TryRunHere([&] { ran = true; }));
    release.set_value();
    mainThread.join();
    EXPECT_FALSE(ran);
    EXPECT_TRUE(queue.TryRunHere([&] { ran = true; }));
    EXPECT_TRUE(ran);
}

TEST(TEqDoor, ConcurrentRunHereAndQueuedTasksAreMutuallyExclusive) {
    TEqDoor queue(nullptr);
    queue.SetRunHereAllowed(true);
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
        while (!stop) queue.RunPending();
        queue.RunPending();
    });
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w) {
        workers.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                if (!queue.TryRunHere(task)) queue.Submit(task, nullptr);
            }
        });
    }
    for (auto& t : workers) t.join();
    stop = true;
    mainThread.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(total.load(), 2000);
}

}  // namespace orv
