// The one door through which every command reaches the equalizer, whoever sends it: a
// protocol line, a web request, the user's slider, a tray or menu command.
//
// The rule it owns: commands never overlap each other, nor the main thread's own slider
// handling. Every command runs on the main thread (which owns the sliders, the bridge and
// the control panel's windows), one at a time and never inside another:
//  - a command from another thread is queued and run by the main thread (Execute);
//  - where the main thread has no slider handling of its own (the headless Linux host), a
//    state query may run on the thread that asks, under the same exclusion, unless the card
//    changed outside the program: then its refresh would drive, and it goes to the main
//    thread too, so no io thread ever sits through a drive;
//  - while a command or a slider drive runs on the main thread (a message pump inside a
//    drive may dispatch our wake-up or a user's input), queued commands wait for the
//    outermost one to end, a user's slider move is dropped (a deferred move would replay a
//    stale position) and a user's menu or tray command is deferred behind it.
// After each command it tells its level feed (app/LevelFeed.h), which tells the listeners.
#pragma once

#include "app/EqLevels.h"
#include "app/Equalizer.h"
#include "app/LevelFeed.h"
#include "platform/PlatformTypes.h"

#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace orv {

// What became of a command.
enum class TCommandFate { Ran, Deferred, Dropped };

// The door as command sources see it (the line protocol, the web remote).
class IEqDoor {
public:
    virtual ~IEqDoor() = default;
    using TTask = std::function<void(IEqualizer&)>;
    // Where a task may run.
    enum class TPlace {
        MainThread,  // anything that may drive a band
        AnyThread,   // a state query: may run on the calling thread when that overlaps nothing
    };
    // Any thread. Runs `task` under the rule, then `done(true)`; `done(false)` when the
    // door closed before it ran (shutdown). Returns false, calling nothing, when the door
    // is closed already. `done` runs on the thread that ran the task.
    virtual bool Execute(TTask task, std::function<void(bool ran)> done, TPlace place) = 0;

    // The feed of level changes, whoever made them.
    virtual ILevelFeed& Feed() = 0;
};

class TEqDoor final : public IEqDoor {
public:
    // `wake` is called (from any thread) when work is queued: the platform arranges for
    // RunPending to be called soon on the main thread (PostMessage, an eventfd).
    explicit TEqDoor(std::function<void()> wake);

    // The program's equalizer, which every command gets; set once by the main window.
    void Attach(IEqualizer* equalizer) { fEqualizer = equalizer; }

    bool Execute(TTask task, std::function<void(bool ran)> done, TPlace place) override;
    ILevelFeed& Feed() override { return fFeed; }

    // Main thread: `task` (no command: the window's own housekeeping, e.g. closing) once the
    // command or drive running further up this stack has ended. false when closed.
    bool RunAfterCommand(std::function<void()> task) { return Submit(std::move(task), nullptr); }

    // Main thread, at the end of every command handed to the main thread, still inside it:
    // the card dispatches its pending messages there. Set once by whoever needs it; null: none.
    void SetCommandEnd(std::function<void()> end) { fCommandEnd = std::move(end); }

    // Main thread. Runs queued tasks in order unless a command or slider section is running
    // further up this thread's stack.
    void RunPending();

    // Where the main thread does no slider handling of its own (the headless Linux host):
    // AnyThread tasks may run on the thread that asks. Off by default: on Windows the
    // user-interface thread owns the sliders.
    void SetRunHereAllowed(bool allowed) { fRunHereAllowed = allowed; }

    // Main thread: a user's slider move (`move` runs the slider's change handler). Dropped
    // while a command runs further up this stack.
    TCommandFate UserSliderMove(const std::function<void()>& move);
    // Main thread: a user's menu, tray or hotkey command that moves sliders. Deferred behind
    // a command, drive or user's command that runs further up this stack.
    TCommandFate UserCommand(std::function<void()> command);

    // Main thread. Fails every waiting task (done(false)) and refuses new ones.
    void Close();
    bool Closed() const;

    // Main thread: marks slider handling in progress. Nestable. Inside a task run by
    // TryRunHere it is a no-op: that task already excludes everything else.
    class TBusy {
    public:
        explicit TBusy(TEqDoor& door);
        ~TBusy();
        TBusy(const TBusy&) = delete;
        TBusy& operator=(const TBusy&) = delete;

    private:
        TEqDoor& fDoor;
    };
    // true on the main thread inside a task or a TBusy section; false on any other thread.
    bool IsBusy() const;

private:
    friend class TLevelFeed;     // its card readouts
    friend struct TEqDoorProbe;  // the door's own tests

    struct TItem {
        std::function<void()> task;
        std::function<void(bool)> done;
        bool publish = true;  // tell the feed when it changed the levels
    };
    // Any thread. Queues a plain task for the main thread: `done(true)` right after it
    // ran, `done(false)` when the door closed first. false (nothing called) when closed.
    bool Submit(std::function<void()> task, std::function<void(bool ran)> done);
    // Any thread. Runs `task` now, on the calling thread, when that overlaps nothing: running
    // here is allowed, the door is open and its queue empty, no task or section is running.
    // false: it did not run. `publish`: tell the feed when the task changed the levels.
    bool TryRunHere(const std::function<void()>& task, bool publish = true);
    // Any thread: a card readout that touches no slider (the feed's), here when it may,
    // else on the main thread; false when it cannot run (no equalizer, closed).
    bool RunReadout(const std::function<void(IEqualizer&)>& readout);
    bool Enqueue(TItem item);
    void RunLocked(const std::function<void()>& task, bool publish);
    void RunUserSection(const std::function<void()>& section);
    // Under the run mutex: the levels and preamp now, to publish once it is released.
    bool TakeChangedLevels(TEqReading& reading);

    std::function<void()> fWake;
    IEqualizer* fEqualizer = nullptr;
    std::function<void()> fCommandEnd;
    mutable std::mutex fMutex;
    std::deque<TItem> fItems;
    bool fClosed = false;
    // Written by the main thread only; atomic so that IsBusy, asked from any thread, reads
    // a whole value (another thread always gets false).
    std::atomic<int> fBusyDepth{0};
    std::atomic<std::thread::id> fBusyThread{};  // the main thread while fBusyDepth > 0
    int fUserDepth = 0;  // main thread: user's slider moves and commands in progress
    // Held by every task and TBusy section: the one thing that keeps a task run elsewhere
    // from overlapping the main thread's. Recursive, since TBusy sections nest in tasks.
    std::recursive_mutex fRunMutex;
    std::atomic<bool> fRunHereAllowed{false};
    std::atomic<std::thread::id> fHereThread{};  // the thread inside TryRunHere's task
    TLevelFeed fFeed{*this};

    bool OnHereThread() const { return fHereThread.load() == std::this_thread::get_id(); }
};

}  // namespace orv
