// What is playing and where it goes: the source the automatic presets follow on the Linux
// host, beside the program in front (platform/Foreground.h) that Windows follows.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace orv {

// A program whose sound passes through the equalizer right now.
struct TPlayingProgram {
    std::string binary;  // its executable's file name ("steam"); may be empty
    std::string name;    // the name it gives itself ("Firefox"); may be empty
    bool operator==(const TPlayingProgram&) const = default;
};

// The output the equalizer plays to.
struct TPlaybackOutput {
    std::string name;         // the sound server's name for it ("alsa_output.pci-0000_00_1f.3.analog-stereo")
    std::string description;  // as the desktop shows it ("Built-in Audio Analog Stereo")
    // The port of the card in use, as the desktop shows it ("Headphones") and by its name
    // ("analog-output-headphones"); empty where the output has none (a virtual sink).
    std::string route;
    std::string routeName;
    bool operator==(const TPlaybackOutput&) const = default;
};

struct TPlayback {
    std::vector<TPlayingProgram> programs;  // in the order they started
    std::optional<TPlaybackOutput> output;  // nullopt: connected to no output
    bool operator==(const TPlayback&) const = default;
};

class IPlaybackSource {
public:
    virtual ~IPlaybackSource() = default;
    // Starts following, once the equalizer runs. Empty, or why it cannot follow.
    virtual std::string Start() = 0;
    // Ends it; no change is told after it returns. More calls are harmless.
    virtual void Stop() = 0;
    // What plays now; the source says when it changes (its own way of telling).
    virtual TPlayback Playback() = 0;
};

}  // namespace orv
