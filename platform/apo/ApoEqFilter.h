// Equalizer APO as the program's equalizer filter: ten peaking filters at the bands in
// orvatone.txt, which config.txt in Equalizer APO's configuration folder includes. Equalizer
// APO watches that folder and reloads within milliseconds, so a set is one file written
// (a new file renamed over the old one: it never reads half a curve). The folder is watched
// in turn: another program's edit of orvatone.txt is read back and reported; our own writes
// are not (the bytes we wrote are kept to tell them apart).
//
// Can: gains in dB, a preamp (orvatone.txt's `Preamp:` line), outside changes (the folder
// watch, with a poll behind it). The folder's own file operations are IApoFolder's
// (platform/win32/Win32ApoFolder.h on Windows; the tests' in memory).
#pragma once

#include "platform/EqFilter.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace orv {

// A running watch; it stops, and its calls with it, when destroyed.
class IApoWatch {
public:
    virtual ~IApoWatch() = default;
};

// Equalizer APO's configuration folder and the files in it, by name.
class IApoFolder {
public:
    enum class TStatus {
        Ok,
        Missing,  // no such file
        Locked,   // another program holds the file: try again later
        Failed,   // anything else: `error` says what
    };
    struct TRead {
        TStatus status = TStatus::Failed;
        std::string bytes;
        std::string error;
    };
    virtual ~IApoFolder() = default;
    // The folder as the user reads it (UTF-8); empty: Equalizer APO is not installed.
    virtual std::string Path() = 0;
    virtual bool Exists() = 0;
    // Whether a file can be made in the folder (one is made and removed); `error` says why not.
    virtual bool CanWrite(std::string& error) = 0;
    virtual TRead Read(std::string_view name) = 0;
    // Writes `bytes` to a new file in the folder and renames it over `name`: on any failure
    // the old file is left whole. Never Missing.
    virtual TStatus Replace(std::string_view name, const std::string& bytes, std::string& error) = 0;
    // Calls `changed` on a thread of the watch's own when the folder's files may have
    // changed, and now and then besides (so a lost notice only delays a change).
    virtual std::unique_ptr<IApoWatch> Watch(std::function<void()> changed) = 0;
};

struct TApoFilterOptions {
    // The settings say the include was added to this folder's config.txt before: a missing
    // include then is the user's choice, told and not undone.
    bool includeAddedBefore = false;
    // The include is in config.txt (added now, or found): the settings remember it.
    std::function<void()> includeAdded;
    // Between tries on a locked file; null: no pause.
    std::function<void(std::uint32_t ms)> sleep;
    int lockedTries = 10;
    std::uint32_t lockedPauseMs = 50;
};

class TApoEqFilter final : public IEqFilter {
public:
    TApoEqFilter(std::unique_ptr<IApoFolder> folder, TApoFilterOptions options);
    ~TApoEqFilter() override;  // Stop()
    TApoEqFilter(const TApoEqFilter&) = delete;
    TApoEqFilter& operator=(const TApoEqFilter&) = delete;

    // orvatone.txt's curve wins over `gains` where the file is there (it is what Equalizer
    // APO plays): it is kept as it is and its gains are reported through `changed` before
    // Start returns. Where it is missing it is written with `gains`.
    std::string Start(const TGains& gains, TEvents events) override;
    // false: orvatone.txt stayed locked (the message said so once); the watch writes the
    // latest gains as soon as it is free.
    bool Set(const TGains& gains, std::uint32_t mask) override;
    TGains Gains() override;
    bool HasPreamp() const override { return true; }
    bool SetPreamp(float db) override;
    // Every filter as written, and a GraphicEQ line: Equalizer APO runs them all.
    TCorrectionSlots CorrectionSlots() const override {
        return {.peaking = kMaxFilters, .lowShelves = kMaxFilters, .highShelves = kMaxFilters, .shelfQ = true,
                .graphic = true};
    }
    // The correction's file, then orvatone.txt with its include and the preamp.
    bool SetCorrection(const std::vector<TStage>& stages, const std::vector<std::pair<double, double>>& graphic,
                       float preampDb) override;
    void Stop() override;

    float Preamp();
    // What the watch does on a notice: writes a curve left waiting by a locked file, else
    // reads orvatone.txt and reports another program's change.
    void CheckFile();

private:
    // The folder's Replace, tried again while the file is locked (`tries` in all; 0: the
    // options' count).
    IApoFolder::TStatus Replace(std::string_view name, const std::string& bytes, std::string& error, int tries = 0);
    // Writes fGains and fPreamp (fMutex held); `tries` on a locked file.
    bool Write(int tries);
    void Message(const std::string& text);
    std::string CurvePath();

    std::unique_ptr<IApoFolder> fFolder;
    TApoFilterOptions fOptions;
    // Held while the file is written, and while it is read and its change reported, so that
    // a report never carries a curve older than our own last write.
    std::mutex fMutex;
    TEvents fEvents;
    TGains fGains{};
    float fPreamp = 0;
    std::string fWritten;  // orvatone.txt's bytes as last written or read
    std::string fCorrection;  // the correction file's text; empty: none
    static constexpr std::size_t kMaxFilters = 64;
    bool fPending = false;       // a curve waits for a locked file
    bool fLockedTold = false;    // the user has heard of this run of failures
    std::unique_ptr<IApoWatch> fWatch;
};

}  // namespace orv
