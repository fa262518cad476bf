#include "app/EqDoor.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace orv {

namespace {

// The equalizer as a query sees it right after the door has read the card and found the
// sliders already showing it: the query's first Refresh would read the same card again and
// move nothing, so that readout stands in for it. Anything that may move a slider ends the
// stand-in.
class TJustRefreshed final : public IEqualizer {
public:
    explicit TJustRefreshed(IEqualizer& eq) : fEq(eq) {}

    std::optional<TEqStartFailure> Start() override { return fEq.Start(); }
    UString Model() override { return fEq.Model(); }
    TEqCapabilities Capabilities() const override { return fEq.Capabilities(); }
    void Refresh() override {
        if (fFresh) {
            fFresh = false;
        } else {
            fEq.Refresh();
        }
    }
    int Level(std::size_t band) override { return fEq.Level(band); }
    void SetLevels(const TLevels& levels, std::uint32_t mask) override {
        fFresh = false;
        fEq.SetLevels(levels, mask);
    }
    double Preamp() override { return fEq.Preamp(); }
    void SetLevelsAndPreamp(const TLevels& levels, std::uint32_t mask, double preampDb) override {
        fFresh = false;
        fEq.SetLevelsAndPreamp(levels, mask, preampDb);
    }
    void Step(std::size_t band, int delta) override {
        fFresh = false;
        fEq.Step(band, delta);
    }
    void Reset() override {
        fFresh = false;
        fEq.Reset();
    }
    bool RefreshWouldDrive() override { return fEq.RefreshWouldDrive(); }
    bool ReadLevels(TLevels& levels) override { return fEq.ReadLevels(levels); }

private:
    IEqualizer& fEq;
    bool fFresh = true;
};

}  // namespace

TEqDoor::TEqDoor(std::function<void()> wake) : fWake(std::move(wake)) {}

// ---- Commands from other threads ----

bool TEqDoor::Submit(std::function<void()> task, std::function<void(bool)> done) {
    return Enqueue({std::move(task), std::move(done), true});
}

bool TEqDoor::Enqueue(TItem item) {
    {
        std::lock_guard lock(fMutex);
        if (fClosed) return false;
        fItems.push_back(std::move(item));
    }
    if (fWake) fWake();
    return true;
}

bool TEqDoor::Execute(TTask task, std::function<void(bool)> done, TPlace place) {
    IEqualizer* equalizer = fEqualizer;
    if (!equalizer) return false;
    if (place == TPlace::AnyThread && fRunHereAllowed) {
        // A query clicks nothing unless the card changed outside the program: then its
        // refresh would drive, and the drive belongs on the main thread. Otherwise the card
        // was read once, here, and that readout is the query's refresh.
        // Reached through one pointer, so that the function object keeps it in its own
        // storage: a query allocates nothing here.
        struct THere {
            IEqualizer* equalizer;
            TTask* task;
            bool wouldDrive = false;
        } here{equalizer, &task};
        if (TryRunHere([h = &here] {
                h->wouldDrive = h->equalizer->RefreshWouldDrive();
                if (h->wouldDrive) return;
                TJustRefreshed refreshed(*h->equalizer);
                (*h->task)(refreshed);
            }) &&
            !here.wouldDrive) {
            if (done) done(true);
            return true;
        }
    }
    return Submit(
        [this, equalizer, task = std::move(task)] {
            task(*equalizer);
            if (fCommandEnd) fCommandEnd();
        },
        std::move(done));
}

void TEqDoor::RunPending() {
    // A task or a slider drive is running further up this thread's stack (we were reached
    // through a message pump): leave the queue for the outermost one to drain.
    if (fBusyDepth > 0) return;
    for (;;) {
        TItem item;
        {
            std::lock_guard lock(fMutex);
            if (fItems.empty()) return;
            item = std::move(fItems.front());
            fItems.pop_front();
        }
        RunLocked(item.task, item.publish);
        if (item.done) item.done(true);
    }
}

bool TEqDoor::TryRunHere(const std::function<void()>& task, bool publish) {
    if (!fRunHereAllowed) return false;
    std::unique_lock run(fRunMutex, std::try_to_lock);
    if (!run.owns_lock()) return false;  // a task or a TBusy section runs: queue behind it
    {
        // Queued work came first; never overtake it.
        std::lock_guard lock(fMutex);
        if (fClosed || !fItems.empty()) return false;
    }
    fHereThread = std::this_thread::get_id();
    try {
        task();
    } catch (...) {
        // As in RunPending: tasks report their own failures.
    }
    fHereThread = std::thread::id();
    TEqReading reading;
    const bool changed = publish && TakeChangedLevels(reading);
    run.unlock();
    if (changed) fFeed.Publish(reading);
    return true;
}

// Runs one task on the main thread as the outermost section, then tells the listeners.
void TEqDoor::RunLocked(const std::function<void()>& task, bool publish) {
    TEqReading reading;
    bool changed = false;
    {
        std::lock_guard run(fRunMutex);
        fBusyThread = std::this_thread::get_id();
        ++fBusyDepth;
        try {
            task();
        } catch (...) {
            // Tasks report their own failures; nothing may escape into the message loop.
        }
        --fBusyDepth;
        changed = publish && TakeChangedLevels(reading);
    }
    if (changed) fFeed.Publish(reading);
}

// ---- The main thread's own commands ----

TCommandFate TEqDoor::UserSliderMove(const std::function<void()>& move) {
    // Inside a command: no drive may start there. Inside the user's own drive (a pump in
    // it dispatched this move): it runs nested inside that one, as any event a message pump
    // dispatches runs inside the handler that pumped.
    if (IsBusy() && fUserDepth == 0) return TCommandFate::Dropped;
    RunUserSection(move);
    return TCommandFate::Ran;
}

TCommandFate TEqDoor::UserCommand(std::function<void()> command) {
    // Behind the user's own running command too: a command sets several bands, and one run
    // inside another (a second hotkey the first one's drive pumped) would leave a curve that
    // is neither.
    if (IsBusy()) {
        Submit(std::move(command), nullptr);
        return TCommandFate::Deferred;
    }
    RunUserSection(command);
    return TCommandFate::Ran;
}

void TEqDoor::RunUserSection(const std::function<void()>& section) {
    TBusy busy(*this);
    // Counted inside the TBusy section, so that the mark is gone before the section's end
    // drains the queue: a command run from there is not the user's.
    struct TUserMark {
        int& depth;
        explicit TUserMark(int& d) : depth(d) { ++depth; }
        ~TUserMark() { --depth; }
    } mark(fUserDepth);
    try {
        section();
    } catch (...) {
        // The caller's handler reports its own failures.
    }
}

bool TEqDoor::IsBusy() const {
    return !OnHereThread() && fBusyDepth > 0 && fBusyThread.load() == std::this_thread::get_id();
}

void TEqDoor::Close() {
    std::deque<TItem> failed;
    {
        std::lock_guard lock(fMutex);
        fClosed = true;
        failed.swap(fItems);
    }
    for (auto& item : failed) {
        if (item.done) item.done(false);
    }
}

bool TEqDoor::Closed() const {
    std::lock_guard lock(fMutex);
    return fClosed;
}

TEqDoor::TBusy::TBusy(TEqDoor& door) : fDoor(door) {
    if (fDoor.OnHereThread()) return;
    fDoor.fRunMutex.lock();
    fDoor.fBusyThread = std::this_thread::get_id();
    ++fDoor.fBusyDepth;
}

TEqDoor::TBusy::~TBusy() {
    if (fDoor.OnHereThread()) return;
    const bool outermost = --fDoor.fBusyDepth == 0;
    TEqReading reading;
    const bool changed = outermost && fDoor.TakeChangedLevels(reading);
    fDoor.fRunMutex.unlock();
    if (changed) fDoor.fFeed.Publish(reading);
    if (outermost) fDoor.RunPending();
}

// ---- Level changes ----

bool TEqDoor::TakeChangedLevels(TEqReading& reading) {
    IEqualizer* equalizer = fEqualizer;
    return equalizer && fFeed.TakeChanged(*equalizer, reading);
}

bool TEqDoor::RunReadout(const std::function<void(IEqualizer&)>& readout) {
    IEqualizer* equalizer = fEqualizer;
    if (!equalizer) return false;
    // A readout clicks nothing: it may run wherever a query may. It tells the feed itself;
    // the sliders may lag behind the card until the next command.
    auto task = [equalizer, readout] { readout(*equalizer); };
    return TryRunHere(task, false) || Enqueue({task, nullptr, false});
}

}  // namespace orv
