// The equalizer as a filter of the sound server's (platform/EqFilter.h): levels are
// DbPerLevel decibels each, a change is one parameter set, another program's change is
// rounded to the nearest level and told to the feed, and the curve is kept in the settings
// folder so that the next start puts it back. The curve file is written on a thread of its
// own, the latest curve only, so that a set's reply does not wait for the disk; Flush and
// Stop wait until it is written.
//
// Can: DbPerLevel dB per level (0.5 … 4); a preamp where the filter has one (set with the
// bands in one parameter set, kept in the curve file beside them); outside changes to the
// bands (another program's parameter sets) it tells the level feed itself; cheap changes
// (a parameter set each); a correction applied exactly where the filter runs correction
// filters (its slots). While a correction plays, the preamp in front is exactly what keeps
// correction plus taste from rising above 0 dB anywhere from 20 Hz to 20 kHz (the taste's
// preamp counts in that sum, the file's is left out); [Setup] CorrectionBoost=1 plays the
// file's preamp plus the taste's as they are instead, boosts and all.
// The A/B comparison: B as every filter flat, matched through the preamp where there is one.
#pragma once

#include "app/Equalizer.h"
#include "app/LevelFeed.h"
#include "platform/EqFilter.h"
#include "platform/RunTime.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orv {

inline constexpr double kDefaultDbPerLevel = 2.0;
inline constexpr double kMinDbPerLevel = 0.5;
inline constexpr double kMaxDbPerLevel = 4.0;
inline constexpr const char16_t* kDbPerLevelKey = u"DbPerLevel";
inline constexpr const char16_t* kCurveSection = u"Curve";
inline constexpr const char16_t* kCurveLevelsKey = u"Levels";
inline constexpr const char16_t* kCurvePreampKey = u"Preamp";  // dB; absent (older files): 0
inline constexpr const char16_t* kCorrectionBoostKey = u"CorrectionBoost";  // [Setup]: 1 allows a boost
inline constexpr const char16_t* kEqualizerInitFailedText = u"The equalizer could not be started!";

// DbPerLevel as the host reads it: the default when it is no number, limited to 0.5 … 4;
// `warning` says when the value used is not what the text says.
struct TDbPerLevelSetting {
    double dbPerLevel = kDefaultDbPerLevel;
    std::string warning;
};
TDbPerLevelSetting ReadDbPerLevel(const UString& text);

// The level nearest to `db` (halves toward zero), limited to the levels' range.
int LevelOfGain(float db, double dbPerLevel);

struct TFilterEqualizerSettings {
    double dbPerLevel = kDefaultDbPerLevel;
    UString curvePath;  // the file the levels are kept in; empty: not kept
    std::string model;  // as the web remote reports it
    // A correction's own preamp plays as the file has it, even where correction plus taste
    // then rise above 0 dB; false: the headroom preamp.
    bool correctionBoost = false;
};

// The highest gain, in dB, of `correctionDb` (the correction's filters without its preamp,
// on HeadroomGridHz()) plus the ten bands at `levels`.
const std::vector<double>& HeadroomGridHz();
double HeadroomPeakDb(const std::vector<double>& correctionDb, const TLevels& levels, double dbPerLevel);

class TFilterEqualizer final : public IEqualizer {
public:
    // `feed` hears of other programs' changes; `message` gets what the user should read.
    TFilterEqualizer(IEqFilter& filter, IRunTime& runTime, ILevelFeed& feed, TFilterEqualizerSettings settings,
                     std::function<void(const std::string&)> message);
    ~TFilterEqualizer() override;  // the last curve is written first
    TFilterEqualizer(const TFilterEqualizer&) = delete;
    TFilterEqualizer& operator=(const TFilterEqualizer&) = delete;

    std::optional<TEqStartFailure> Start() override;
    UString Model() override;
    TEqCapabilities Capabilities() const override {
        return {.dbPerLevel = fSettings.dbPerLevel,
                .preamp = fFilter.HasPreamp(),
                .outsideChanges = true,
                .cheapChanges = true,
                .correction = fFilter.CorrectionSlots().peaking > 0 ? TCorrectionMode::Exact : TCorrectionMode::None};
    }
    TCorrectionApplied SetCorrection(const TCorrection* correction) override;
    void Refresh() override;
    int Level(std::size_t band) override;
    void SetLevels(const TLevels& levels, std::uint32_t mask) override;
    double Preamp() override;
    void SetLevelsAndPreamp(const TLevels& levels, std::uint32_t mask, double preampDb) override;
    void Step(std::size_t band, int delta) override;
    void Reset() override;
    bool RefreshWouldDrive() override;
    bool ReadLevels(TLevels& levels) override;
    std::optional<TAbState> SetAb(const TAbRequest& request) override;
    std::optional<TAbState> Ab() override;
    // The preamp the filter plays now: the taste's, or while a correction plays, the
    // headroom's (or the file's and the taste's with CorrectionBoost). Any thread.
    double PlayedPreamp();
    double DbPerLevel() const { return fSettings.dbPerLevel; }
    // Shutdown: the filter is removed (no outside change is told after it returns) and the
    // last curve is on disk.
    void Stop();
    // Waits until the last curve handed to the writer is on disk.
    void Flush();

private:
    // What the curve file keeps.
    struct TKeptCurve {
        TLevels levels{};
        double preampDb = 0;
    };

    TLevels LevelsOf(const IEqFilter::TGains& gains) const;
    // Sets the bands in `mask` to `levels` and the preamp when given, in one parameter set,
    // then keeps the curve.
    void Drive(const TLevels& levels, std::uint32_t mask, std::optional<double> preampDb = std::nullopt);
    void OutsideChange(const IEqFilter::TGains& gains);
    // Hands the curve to the writer (written at once where there is none). Not inlined:
    // GCC 12 (MinGW, -O3) takes the copy under the lock for a dangling pointer once it is.
    [[gnu::noinline]] void SaveCurve(const TKeptCurve& curve);
    void WriteCurve(const TKeptCurve& curve);
    void CurveWriter();
    void StopCurveWriter();
    TKeptCurve LoadCurve();
    TLevels LoadLevels(IIniFile& ini);
    // Under fMutex: how much louder A (the levels, the preamps, the correction) is than flat.
    double ALoudnessLuLocked() const;
    // Under fMutex: the comparison's gain for the side that plays, after any change of A.
    void UpdateAbLocked();
    bool AbEngagedLocked() const { return fAbPlaying == TAbSide::B || fAbMatched; }
    // Under fMutex: the preamp the filter plays while A plays.
    float APreampLocked(double tastePreampDb) const;
    TAbState AbStateLocked() const;
    // Under fMutex: the preamp to play at `levels` and the taste's preamp `tasteDb`.
    double PlayedPreampLocked(const TLevels& levels, double tasteDb) const;

    IEqFilter& fFilter;
    IRunTime& fRunTime;
    ILevelFeed& fFeed;
    TFilterEqualizerSettings fSettings;
    std::function<void(const std::string&)> fMessage;
    std::mutex fMutex;  // fLevels, fPreampDb: commands and the filter's thread
    TLevels fLevels{};
    double fPreampDb = 0;
    double fCorrectionPreampDb = 0;  // added to fPreampDb in what the filter is given
    bool fCorrectionSet = false;     // the filter was given a correction last
    // The correction as last set, to put back when A plays again and to work out A's loudness.
    std::optional<TCorrection> fCorrection;
    std::vector<IEqFilter::TStage> fCorrectionStages;
    std::vector<std::pair<double, double>> fCorrectionGraphic;
    // The A/B comparison (fMutex): B plays every filter flat. While B plays or the sides are
    // matched, fAbGainDb is what the comparison adds to the preamp of the side that plays.
    TAbSide fAbPlaying = TAbSide::A;
    bool fAbMatched = false;
    double fAbGainDb = 0;
    double fAbDifferenceLu = 0;
    std::vector<double> fCorrectionGridDb;  // its filters' gain on HeadroomGridHz() (no preamp)
    double fPlayedPreampDb = 0;             // what the filter was given last
    std::mutex fSaveMutex;  // one writer of the curve file at a time
    bool fSaveFailed = false;
    // The curve writer's hand-over: the latest curve not written yet, and whether one is
    // being written. A burst of sets is one write.
    std::mutex fCurveMutex;
    std::condition_variable fCurveWaiting;  // the writer waits for a curve or the stop
    std::condition_variable fCurveWritten;  // Flush waits for the writer
    TKeptCurve fCurveToWrite{};
    bool fCurvePending = false;  // fCurveToWrite waits for the writer
    bool fCurveWriting = false;
    bool fCurveStop = false;
    std::thread fCurveThread;  // last: started once the rest is built
};

}  // namespace orv
