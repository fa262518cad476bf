// Watches the user's PipeWire around the equalizer's sink (PwEqFilter.h): which programs play
// through it, which output its sound goes to, and who the default output is.
//
// While the equalizer is meant to be the default output, a user who picks another output
// (the desktop's sound settings, `wpctl set-default`) means "play there": WirePlumber would
// otherwise move every program that follows the default straight onto that output, around
// the equalizer. So the choice is taken as the equalizer's output, and the equalizer is made
// the default again; the user's choice is put back when the host stops. With a fixed output
// (Output=) the equalizer stays on it.
#pragma once

#include "platform/Playback.h"
#include "platform/pipewire/PwConnection.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace orv {

struct TPwPlaybackOptions {
    // The equalizer is to stay the default output (MakeDefault=1).
    bool holdDefault = true;
    // The output it is fixed to (Output=); empty: it follows the user's choice.
    std::string output;
    // A line for the user (stderr); any thread.
    std::function<void(const std::string&)> message;
    // What plays, or where to, changed; on the watch's own thread: read Playback().
    std::function<void()> changed;
};

class TPwPlayback final : public IPlaybackSource {
public:
    explicit TPwPlayback(TPwPlaybackOptions options);
    ~TPwPlayback() override;  // Stop()
    TPwPlayback(const TPwPlayback&) = delete;
    TPwPlayback& operator=(const TPwPlayback&) = delete;

    // Connects and reads the graph once; keeps reconnecting when PipeWire goes away. Empty,
    // or why it could not connect.
    std::string Start() override;
    // Gives the default output back to the user's choice, then disconnects.
    void Stop() override;

    TPlayback Playback() override;

    struct TSession;  // one connection (PwPlayback.cpp)

private:
    friend struct TPwPlaybackEvents;
    std::unique_ptr<TSession> Connect(std::string& error);
    void GiveBack(TSession& session);  // the user's choice as the default again
    void Publish(const TPlayback& playback);  // loop thread, or the supervisor's

    TPwPlaybackOptions fOptions;
    std::mutex fMutex;  // guards the members below and the connection's state, with fWake
    std::condition_variable fWake;
    TPlayback fPlayback;
    // The output the user chose last (taken from the default), kept across reconnections.
    std::string fUserOutput;
    TPwConnection fConnection;  // last: it stops first
};

}  // namespace orv
