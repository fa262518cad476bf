// The feed of level changes beside the door: whoever changed the levels (a command, the
// user's slider, the control panel outside the program), its listeners hear the new ten
// levels (and the preamp, where there is one) once, after the change, never while a command
// runs. The web remote pushes state
// from it; the card's change notices (or a poll, where the system sends none) feed it.
#pragma once

#include "app/EqLevels.h"
#include "app/Equalizer.h"

#include <atomic>
#include <functional>
#include <map>
#include <mutex>

namespace orv {

class TEqDoor;

class ILevelFeed {
public:
    virtual ~ILevelFeed() = default;
    // Listeners are called on the thread that saw the change. Returns an id for Unsubscribe.
    using TListener = std::function<void(const TEqReading&)>;
    virtual int Subscribe(TListener listener) = 0;
    virtual void Unsubscribe(int id) = 0;
    // Any thread: the card may have changed outside the program. Reads it without touching
    // a slider (under the door's rule) and tells the listeners when its levels differ from
    // the last they heard. A burst of calls needs only one readout after it.
    virtual void CardChanged() = 0;
};

class TLevelFeed final : public ILevelFeed {
public:
    // Readouts run through `door`, which also tells this feed after every command.
    explicit TLevelFeed(TEqDoor& door) : fDoor(door) {}

    int Subscribe(TListener listener) override;
    void Unsubscribe(int id) override;
    void CardChanged() override;

    // The door, after a command, under its rule: reads the sliders' levels and the preamp
    // when anyone listens and they differ from the last told; true with `reading` set:
    // Publish it once the rule is released.
    bool TakeChanged(IEqualizer& eq, TEqReading& reading);
    // Tells every listener; one's failure is its own.
    void Publish(const TEqReading& reading);

private:
    TEqDoor& fDoor;
    std::mutex fMutex;  // guards the four below
    std::map<int, TListener> fListeners;
    int fNextId = 1;
    bool fHaveLevels = false;
    TEqReading fLast;  // what the listeners heard last
    std::atomic<bool> fReadoutQueued{false};  // a card readout waits on the main thread
};

}  // namespace orv
