#include "programs/linux/LinuxBackends.h"

#include "app/unMain.h"
#include "app/unMyTools.h"
#include "platform/pipewire/PwEqFilter.h"
#include "platform/pipewire/PwPlayback.h"

#include <array>
#include <memory>
#include <string>

namespace orv {

namespace {

constexpr const char16_t* kMakeDefaultKey = u"MakeDefault";
constexpr const char16_t* kOutputKey = u"Output";

// The equalizer's filters are installed beside the program (build/…/, /usr/lib/orvatone/).
std::string FiltersPath(IRunTime& runTime) {
    const std::string exe = ToUtf8(runTime.ExecutablePath());
    const auto slash = exe.rfind('/');
    return slash == std::string::npos ? std::string() : exe.substr(0, slash + 1) + "orvatone-filters.so";
}

TMadeEqualizer MakePipeWireEqualizer(const TEqBackendContext& context) {
    const TFilterSetup setup = ReadFilterSetup(*context.runTime.OpenIniFile(context.settingsPath));
    if (!setup.dbPerLevel.warning.empty() && context.message) context.message("Warning: " + setup.dbPerLevel.warning);
    auto filter = std::make_shared<TPwEqFilter>(TPwEqFilterOptions{
        .makeDefault = setup.makeDefault, .output = setup.output, .filtersPath = FiltersPath(context.runTime)});
    return MakeFilterEqualizer(std::move(filter), context,
                               {.dbPerLevel = setup.dbPerLevel.dbPerLevel,
                                .curvePath = context.settingsFolder + u"/pipewire-curve.ini",
                                .model = std::string("PipeWire: ") + kPwSinkDescription});
}

// What plays through the filter and to where; it also keeps the filter the default output.
std::unique_ptr<IPlaybackSource> MakePipeWirePlayback(const TPlaybackContext& context) {
    const TFilterSetup setup = ReadFilterSetup(*context.runTime.OpenIniFile(context.settingsPath));
    return std::make_unique<TPwPlayback>(TPwPlaybackOptions{.holdDefault = setup.makeDefault,
                                                            .output = setup.output,
                                                            .message = context.message,
                                                            .changed = context.changed});
}

const std::array<TEqBackend, 2> kLinuxBackends = {{
    {.name = "sim",
     .about = "the simulated card built into the program",
     .can = {.dbPerLevel = std::nullopt, .preamp = false, .outsideChanges = true},
     .make = MakeCardEqualizer},
    {.name = "pipewire",
     .about = "a ten-band equalizer filter in the user's PipeWire",
     .can = {.dbPerLevel = kDefaultDbPerLevel, .preamp = true, .outsideChanges = true, .cheapChanges = true},
     .make = MakePipeWireEqualizer,
     .playback = MakePipeWirePlayback},
}};

}  // namespace

std::span<const TEqBackend> LinuxEqBackends() { return kLinuxBackends; }

TFilterSetup ReadFilterSetup(IIniFile& ini) {
    TFilterSetup setup;
    setup.dbPerLevel = ReadDbPerLevel(ini.ReadString(kSettingsSection, kDbPerLevelKey, u""));
    setup.makeDefault = StrToIntDef(ini.ReadString(kSettingsSection, kMakeDefaultKey, u"1"), 1) != 0;
    setup.output = ToUtf8(ini.ReadString(kSettingsSection, kOutputKey, u""));
    return setup;
}

}  // namespace orv
