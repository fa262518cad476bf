#include "app/EqualizerBackends.h"

#include "app/CardEqualizer.h"
#include "app/unMain.h"
#include "app/unMyTools.h"

#include <utility>

namespace orv {

const TEqBackend* FindEqBackend(std::span<const TEqBackend> table, std::string_view name) {
    for (const TEqBackend& row : table) {
        if (row.name == name) return &row;
    }
    return nullptr;
}

std::string EqBackendNames(std::span<const TEqBackend> table, std::string_view separator) {
    std::string names;
    for (const TEqBackend& row : table) {
        if (!names.empty()) names += separator;
        names += row.name;
    }
    return names;
}

TMadeEqualizer MakeCardEqualizer(const TEqBackendContext& context) {
    return {.equalizer = std::make_shared<TCardEqualizer>(TCardServices{.registry = context.registry,
                                                                        .windows = context.windows,
                                                                        .sleeper = context.sleeper,
                                                                        .pump = context.pump,
                                                                        .door = context.door,
                                                                        .discoveryPause = context.discoveryPause}),
            .stop = nullptr};
}

namespace {

// The filter and its equalizer, which holds a reference to it: they live and go together.
struct TFilterParts {
    TFilterParts(std::shared_ptr<IEqFilter> f, const TEqBackendContext& context, TFilterEqualizerSettings settings)
        : filter(std::move(f)),
          equalizer(*filter, context.runTime, context.door.Feed(), std::move(settings), context.message) {}
    std::shared_ptr<IEqFilter> filter;
    TFilterEqualizer equalizer;
};

}  // namespace

TMadeEqualizer MakeFilterEqualizer(std::shared_ptr<IEqFilter> filter, const TEqBackendContext& context,
                                   TFilterEqualizerSettings settings) {
    if (!context.settingsPath.empty()) {
        const auto ini = context.runTime.OpenIniFile(context.settingsPath);
        settings.correctionBoost = StrToIntDef(ini->ReadString(kSettingsSection, kCorrectionBoostKey, u"0"), 0) != 0;
    }
    auto parts = std::make_shared<TFilterParts>(std::move(filter), context, std::move(settings));
    return {.equalizer = std::shared_ptr<IEqualizer>(parts, &parts->equalizer),
            .stop = [parts] { parts->equalizer.Stop(); }};
}

}  // namespace orv
