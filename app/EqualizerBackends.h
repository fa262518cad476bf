// The equalizer backends a program can drive, as one table each program keeps: a row is the
// backend's name ([Setup] Equalizer=), what it can, and how to make it. Start-up picks the
// row by name and hands the made equalizer to the main window; everything after that is the
// same code for every backend.
//
// A new backend is one file (or folder) with its class behind IEqualizer (app/Equalizer.h)
// plus one row in the program's table: programs/linux/LinuxBackends.cpp, and
// programs/windows/WinMain.cpp's. A backend that can tell what plays through it (PipeWire)
// fills the row's `playback` too: the automatic presets then follow that.
#pragma once

#include "app/EqDoor.h"
#include "app/Equalizer.h"
#include "app/FilterEqualizer.h"
#include "platform/EqFilter.h"
#include "platform/PlatformTypes.h"
#include "platform/Playback.h"
#include "platform/Registry.h"
#include "platform/RunTime.h"
#include "platform/WindowManager.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace orv {

// Everything a backend may need to make its equalizer, from the program.
struct TEqBackendContext {
    IRegistry& registry;
    IWindowManager& windows;
    ISleeper& sleeper;
    IMessagePump& pump;
    TEqDoor& door;  // its feed hears of outside changes
    IRunTime& runTime;
    // The program's settings file ([Setup] holds a backend's own keys) and its folder.
    UString settingsPath;
    UString settingsFolder;
    // The pause between the card's discovery attempts; null: the sleeper's.
    std::function<void(std::uint32_t ms)> discoveryPause;
    // What the user should read (the Linux host: a line on stderr); may be null.
    std::function<void(const std::string&)> message;
};

// An equalizer as its backend made it; `equalizer` owns whatever it lives on.
struct TMadeEqualizer {
    std::shared_ptr<IEqualizer> equalizer;
    // Shutdown, once the servers have stopped: no outside change is told after it returns,
    // and what the equalizer keeps on disk is written. Null: nothing to stop.
    std::function<void()> stop;
};

// Everything a backend's playback source may need, from the program.
struct TPlaybackContext {
    IRunTime& runTime;
    UString settingsPath;  // the program's settings file ([Setup] holds the backend's keys)
    // What the user should read (the Linux host: a line on stderr); may be null.
    std::function<void(const std::string&)> message;
    // What plays, or where to, changed (on the source's own thread): read its Playback().
    std::function<void()> changed;
};

struct TEqBackend {
    std::string_view name;   // as [Setup] Equalizer= and the command line name it
    std::string_view about;  // one line for the help text
    // What it can at its default settings (the made equalizer's Capabilities() are the truth).
    TEqCapabilities can;
    std::function<TMadeEqualizer(const TEqBackendContext& context)> make;
    // What plays through the equalizer and to where, started once it runs: the automatic
    // presets' source. Null for a backend that cannot tell (the card, Equalizer APO).
    std::function<std::unique_ptr<IPlaybackSource>(const TPlaybackContext& context)> playback = nullptr;
};

// The row named `name`, else null.
const TEqBackend* FindEqBackend(std::span<const TEqBackend> table, std::string_view name);
// The names, joined by `separator` ("sim|pipewire").
std::string EqBackendNames(std::span<const TEqBackend> table, std::string_view separator);

// The card: discovery and drives through the registry and windows of the context.
TMadeEqualizer MakeCardEqualizer(const TEqBackendContext& context);
// The filter equalizer over `filter` (PipeWire's, or a test's): its curve kept beside the
// settings, its messages to the context's.
TMadeEqualizer MakeFilterEqualizer(std::shared_ptr<IEqFilter> filter, const TEqBackendContext& context,
                                   TFilterEqualizerSettings settings);

}  // namespace orv
