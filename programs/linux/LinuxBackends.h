// The Linux host's table of equalizer backends: the simulated card ("sim", the default) and
// the equalizer filter in the user's PipeWire ("pipewire"). [Setup] Equalizer= and
// --equalizer pick a row by its name.
#pragma once

#include "app/EqualizerBackends.h"
#include "app/FilterEqualizer.h"
#include "platform/RunTime.h"

#include <span>
#include <string>

namespace orv {

inline constexpr const char16_t* kEqualizerKey = u"Equalizer";
inline constexpr const char* kDefaultLinuxBackend = "sim";

std::span<const TEqBackend> LinuxEqBackends();

// The PipeWire filter's own settings in [Setup], as start-up reads them, with what is odd
// about them (for the help text and the start-up warning).
struct TFilterSetup {
    TDbPerLevelSetting dbPerLevel;
    bool makeDefault = true;
    std::string output;
};
TFilterSetup ReadFilterSetup(IIniFile& ini);

}  // namespace orv
