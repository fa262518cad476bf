#include "platform/apo/ApoEqFilter.h"

#include "platform/apo/ApoConfig.h"

#include <utility>

namespace orv {

TApoEqFilter::TApoEqFilter(std::unique_ptr<IApoFolder> folder, TApoFilterOptions options)
    : fFolder(std::move(folder)), fOptions(std::move(options)) {}

TApoEqFilter::~TApoEqFilter() { Stop(); }

std::string TApoEqFilter::CurvePath() { return fFolder->Path() + "\\" + kApoCurveFile; }

void TApoEqFilter::Message(const std::string& text) {
    if (fEvents.message) fEvents.message(text);
}

std::string TApoEqFilter::Start(const TGains& gains, TEvents events) {
    const std::string folder = fFolder->Path();
    if (folder.empty()) {
        return "Equalizer APO is not installed (HKEY_LOCAL_MACHINE\\SOFTWARE\\EqualizerAPO has no ConfigPath). "
               "Install Equalizer APO, pick your output device in its Configurator, restart Windows if it asks, "
               "then start Orvatone again.";
    }
    if (!fFolder->Exists()) {
        return "Equalizer APO's configuration folder " + folder +
               " does not exist. Repair or reinstall Equalizer APO and pick your output device in its "
               "Configurator, then start Orvatone again.";
    }
    std::string error;
    if (!fFolder->CanWrite(error)) {
        return "Orvatone cannot write to Equalizer APO's configuration folder " + folder + " (" + error +
               "). Equalizer APO's installer gives users write access to it: repair Equalizer APO or give "
               "your user write access to the folder.";
    }

    std::lock_guard lock(fMutex);
    fEvents = std::move(events);
    // The curve Equalizer APO plays now, when there is one.
    IApoFolder::TRead curve;
    for (int attempt = 0; attempt < fOptions.lockedTries; ++attempt) {
        curve = fFolder->Read(kApoCurveFile);
        if (curve.status != IApoFolder::TStatus::Locked) break;
        if (fOptions.sleep) fOptions.sleep(fOptions.lockedPauseMs);
    }
    bool reportFile = false;
    switch (curve.status) {
        case IApoFolder::TStatus::Ok: {
            const TApoCurve read = ReadApoCurve(curve.bytes);
            fGains = read.gains;
            fPreamp = read.preampDb;
            fWritten = curve.bytes;  // kept as it is until the next change
            reportFile = fGains != gains;
            break;
        }
        case IApoFolder::TStatus::Missing: {
            fGains = gains;
            const std::string text = ApoCurveText(fGains, fPreamp);
            const IApoFolder::TStatus status = Replace(kApoCurveFile, text, error);
            if (status != IApoFolder::TStatus::Ok) {
                fEvents = {};
                return "Orvatone cannot write " + CurvePath() + " (" +
                       (status == IApoFolder::TStatus::Locked ? std::string("locked by another program") : error) +
                       ").";
            }
            fWritten = text;
            break;
        }
        case IApoFolder::TStatus::Locked:
            fEvents = {};
            return CurvePath() + " is locked by another program. Close it, then start Orvatone again.";
        case IApoFolder::TStatus::Failed:
            fEvents = {};
            return "Orvatone cannot read " + CurvePath() + " (" + curve.error + ").";
    }

    // The one include line in the user's config.txt.
    const std::string configPath = folder + "\\" + kApoConfigFile;
    const IApoFolder::TRead config = fFolder->Read(kApoConfigFile);
    if (config.status == IApoFolder::TStatus::Locked || config.status == IApoFolder::TStatus::Failed) {
        fEvents = {};
        return "Orvatone cannot read " + configPath + " (" +
               (config.status == IApoFolder::TStatus::Locked ? std::string("locked by another program") : config.error) +
               ").";
    }
    const TIncludeStep step = AddInclude(config.bytes, kApoCurveFile);
    const std::string includeLine = std::string("Include: ") + kApoCurveFile;
    switch (step.result) {
        case TIncludeStep::TResult::Present:
            if (!fOptions.includeAddedBefore && fOptions.includeAdded) fOptions.includeAdded();
            break;
        case TIncludeStep::TResult::Damaged:
            Message(configPath + " ends in the middle of a character, so Orvatone leaves it alone: add the line \"" +
                    includeLine + "\" to it by hand to hear Orvatone's equalizer.");
            break;
        case TIncludeStep::TResult::Added:
            if (fOptions.includeAddedBefore) {
                // Taken out by hand: the user's word stands.
                Message(configPath + " no longer has the line \"" + includeLine +
                        "\", so Equalizer APO does not play Orvatone's equalizer. Orvatone does not add it again: "
                        "put the line back at the end of config.txt to hear it.");
                break;
            }
            if (Replace(kApoConfigFile, step.bytes, error) != IApoFolder::TStatus::Ok) {
                fEvents = {};
                return "Orvatone cannot add \"" + includeLine + "\" to " + configPath + " (" +
                       (error.empty() ? std::string("locked by another program") : error) +
                       "). Add the line at its end by hand, or close the program that holds it, then start "
                       "Orvatone again.";
            }
            if (fOptions.includeAdded) fOptions.includeAdded();
            if (step.scoped) {
                Message(configPath +
                        " limits its last lines to a device, channel or stage, and the line \"" + includeLine +
                        "\" at its end follows them: move the line up if Orvatone's equalizer should apply "
                        "everywhere.");
            }
            break;
    }

    fWatch = fFolder->Watch([this] { CheckFile(); });
    // The file's curve reaches the levels now, not with the first notice.
    if (reportFile && fEvents.changed) fEvents.changed(fGains);
    return std::string();
}

IApoFolder::TStatus TApoEqFilter::Replace(std::string_view name, const std::string& bytes, std::string& error,
                                          int tries) {
    if (tries <= 0) tries = fOptions.lockedTries;
    IApoFolder::TStatus status = IApoFolder::TStatus::Failed;
    for (int attempt = 0; attempt < tries; ++attempt) {
        if (attempt && fOptions.sleep) fOptions.sleep(fOptions.lockedPauseMs);
        error.clear();
        status = fFolder->Replace(name, bytes, error);
        if (status != IApoFolder::TStatus::Locked) break;
    }
    return status;
}

bool TApoEqFilter::Write(int tries) {
    const std::string text = ApoCurveText(fGains, fPreamp, !fCorrection.empty());
    std::string error;
    IApoFolder::TStatus status = IApoFolder::TStatus::Ok;
    if (!fCorrection.empty()) status = Replace(kApoCorrectionFile, fCorrection, error, tries);
    if (status == IApoFolder::TStatus::Ok) status = Replace(kApoCurveFile, text, error, tries);
    if (status == IApoFolder::TStatus::Ok) {
        fWritten = text;
        fPending = false;
        fLockedTold = false;
        return true;
    }
    fPending = true;
    if (!fLockedTold) {
        fLockedTold = true;
        if (status == IApoFolder::TStatus::Locked) {
            Message(CurvePath() + " is locked by another program (or read-only): Orvatone writes the equalizer's "
                                  "change as soon as it is free.");
        } else {
            Message("Orvatone cannot write " + CurvePath() + " (" + error +
                    "): it tries again with the next change.");
        }
    }
    return false;
}

bool TApoEqFilter::Set(const TGains& gains, std::uint32_t mask) {
    std::lock_guard lock(fMutex);
    for (std::size_t band = 0; band < kFilterBands; ++band) {
        if (mask & (1u << band)) fGains[band] = gains[band];
    }
    return Write(fOptions.lockedTries);
}

bool TApoEqFilter::SetPreamp(float db) {
    std::lock_guard lock(fMutex);
    fPreamp = db;
    return Write(fOptions.lockedTries);
}

bool TApoEqFilter::SetCorrection(const std::vector<TStage>& stages, const std::vector<std::pair<double, double>>& graphic,
                                 float preampDb) {
    std::lock_guard lock(fMutex);
    fCorrection = stages.empty() && graphic.empty() ? std::string() : ApoCorrectionText(stages, graphic);
    fPreamp = preampDb;
    return Write(fOptions.lockedTries);
}

IEqFilter::TGains TApoEqFilter::Gains() {
    std::lock_guard lock(fMutex);
    return fGains;
}

float TApoEqFilter::Preamp() {
    std::lock_guard lock(fMutex);
    return fPreamp;
}

void TApoEqFilter::CheckFile() {
    std::lock_guard lock(fMutex);
    if (fPending) {
        // Ours is the latest word: once the file is free it gets it.
        Write(1);
        return;
    }
    const IApoFolder::TRead read = fFolder->Read(kApoCurveFile);
    if (read.status == IApoFolder::TStatus::Locked || read.status == IApoFolder::TStatus::Failed) return;
    // Gone: Equalizer APO plays no curve of ours now, which reads as flat; the next change
    // writes the file again.
    const std::string bytes = read.status == IApoFolder::TStatus::Ok ? read.bytes : std::string();
    if (bytes == fWritten) return;  // our own write, or nothing new
    fWritten = bytes;
    const TApoCurve curve = ReadApoCurve(bytes);
    fPreamp = curve.preampDb;
    if (curve.gains == fGains) return;
    fGains = curve.gains;
    // Under the lock: a set cannot slip in between, so the report is never older than it.
    if (fEvents.changed) fEvents.changed(fGains);
}

void TApoEqFilter::Stop() {
    fWatch.reset();  // its thread is gone when this returns
    std::lock_guard lock(fMutex);
    fEvents = {};
}

}  // namespace orv
