#include "app/FilterEqualizer.h"

#include "app/Biquads.h"
#include "app/Loudness.h"

#include "app/unMyTools.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <limits>
#include <numbers>
#include <sstream>
#include <utility>

namespace orv {

static_assert(kFilterBands == kBandCount);

TDbPerLevelSetting ReadDbPerLevel(const UString& text) {
    TDbPerLevelSetting setting;
    if (text.empty()) return setting;
    const std::string utf8 = ToUtf8(text);
    double value = 0;
    const auto [end, error] = std::from_chars(utf8.data(), utf8.data() + utf8.size(), value);
    if (error != std::errc() || end != utf8.data() + utf8.size() || !std::isfinite(value)) {
        setting.warning = "Settings: DbPerLevel=" + utf8 + " is not a number: " +
                          std::to_string(kDefaultDbPerLevel).substr(0, 3) + " dB (the default) is used";
        return setting;
    }
    setting.dbPerLevel = std::clamp(value, kMinDbPerLevel, kMaxDbPerLevel);
    if (setting.dbPerLevel != value) {
        std::ostringstream used;
        used << setting.dbPerLevel;
        setting.warning = "Settings: DbPerLevel=" + utf8 + " is outside 0.5 to 4: " + used.str() + " dB is used";
    }
    return setting;
}

int LevelOfGain(float db, double dbPerLevel) {
    if (!std::isfinite(db)) return 0;
    const double steps = std::fabs(static_cast<double>(db)) / dbPerLevel;
    // Nearest, halves toward zero; the margin keeps 3.0 / 2 at 1 despite float noise.
    const double nearest = std::ceil(steps - 0.5 - 1e-6);
    const int level = static_cast<int>(std::min(nearest, static_cast<double>(kMaxLevel)));
    return std::clamp(db < 0 ? -level : level, kMinLevel, kMaxLevel);
}

const std::vector<double>& HeadroomGridHz() {
    // 20 Hz to 20 kHz, 400 points a decade: a peaking filter of Q 6 moves less than
    // 0.01 dB between two of them.
    static const std::vector<double> grid = [] {
        constexpr int kPoints = 1201;
        std::vector<double> hz(kPoints);
        for (int i = 0; i < kPoints; ++i) hz[i] = 20.0 * std::pow(1000.0, static_cast<double>(i) / (kPoints - 1));
        return hz;
    }();
    return grid;
}

double HeadroomPeakDb(const std::vector<double>& correctionDb, const TLevels& levels, double dbPerLevel) {
    static const std::vector<TPoint> points = [] {
        std::vector<TPoint> at;
        for (const double hz : HeadroomGridHz()) at.push_back(PointAt(hz));
        return at;
    }();
    std::vector<TBiquad> bands;
    for (std::size_t band = 0; band < kBandCount; ++band) {
        if (levels[band] != 0) bands.push_back(PeakingBiquad(kFilterBandHz[band], levels[band] * dbPerLevel, kBandQ));
    }
    double peak = -std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < points.size(); ++i) {
        double db = i < correctionDb.size() ? correctionDb[i] : 0.0;
        for (const TBiquad& biquad : bands) db += GainDb(biquad, points[i]);
        peak = std::max(peak, db);
    }
    return peak;
}

TFilterEqualizer::TFilterEqualizer(IEqFilter& filter, IRunTime& runTime, ILevelFeed& feed,
                                   TFilterEqualizerSettings settings, std::function<void(const std::string&)> message)
    : fFilter(filter), fRunTime(runTime), fFeed(feed), fSettings(std::move(settings)), fMessage(std::move(message)) {
    if (!fSettings.curvePath.empty()) fCurveThread = std::thread([this] { CurveWriter(); });
}

TFilterEqualizer::~TFilterEqualizer() { StopCurveWriter(); }

std::optional<TEqStartFailure> TFilterEqualizer::Start() {
    const TKeptCurve curve = LoadCurve();
    IEqFilter::TGains gains{};
    for (std::size_t band = 0; band < kBandCount; ++band) {
        gains[band] = static_cast<float>(curve.levels[band] * fSettings.dbPerLevel);
    }
    {
        std::lock_guard lock(fMutex);
        fLevels = curve.levels;
        fPreampDb = curve.preampDb;
    }
    const std::string error = fFilter.Start(gains, {.changed = [this](const IEqFilter::TGains& g) { OutsideChange(g); },
                                                   .message = fMessage});
    if (!error.empty()) {
        return TEqStartFailure{kEqualizerInitFailedText, FromUtf8(error), FromUtf8(fSettings.model) + u" not found!"};
    }
    // The filter starts at 0 dB; it keeps the preamp from here on, as it keeps the gains.
    if (curve.preampDb != 0) fFilter.SetPreamp(static_cast<float>(curve.preampDb));
    std::lock_guard lock(fMutex);
    fPlayedPreampDb = curve.preampDb;
    return std::nullopt;
}

TLevels TFilterEqualizer::LevelsOf(const IEqFilter::TGains& gains) const {
    TLevels levels{};
    for (std::size_t band = 0; band < kBandCount; ++band) levels[band] = LevelOfGain(gains[band], fSettings.dbPerLevel);
    return levels;
}

void TFilterEqualizer::Refresh() {
    const TLevels levels = LevelsOf(fFilter.Gains());
    std::lock_guard lock(fMutex);
    // While B plays the filter's gains are the comparison's flat ones, not the user's.
    if (fAbPlaying == TAbSide::B) return;
    fLevels = levels;
}

int TFilterEqualizer::Level(std::size_t band) {
    std::lock_guard lock(fMutex);
    return fLevels[band];
}

void TFilterEqualizer::Drive(const TLevels& levels, std::uint32_t mask, std::optional<double> preampDb) {
    if (mask == 0 && !preampDb) return;
    IEqFilter::TGains gains{};
    for (std::size_t band = 0; band < kBandCount; ++band) {
        gains[band] = static_cast<float>(levels[band] * fSettings.dbPerLevel);
    }
    TKeptCurve now;
    double played = 0;
    bool sendPreamp = false;
    {
        std::lock_guard lock(fMutex);
        for (std::size_t band = 0; band < kBandCount; ++band) {
            if (mask & (1u << band)) fLevels[band] = levels[band];
        }
        if (preampDb) fPreampDb = *preampDb;
        now = {fLevels, fPreampDb};
        // A correction's headroom follows the taste: a band raised, the preamp comes down.
        played = PlayedPreampLocked(fLevels, fPreampDb);
        sendPreamp = preampDb.has_value() || (fCorrectionSet && played != fPlayedPreampDb);
        if (sendPreamp) fPlayedPreampDb = played;
    }
    bool engaged = false;
    TAbSide playing = TAbSide::A;
    double abGainDb = 0;
    float aPreamp = 0;
    {
        std::lock_guard lock(fMutex);
        UpdateAbLocked();
        engaged = AbEngagedLocked();
        playing = fAbPlaying;
        abGainDb = fAbGainDb;
        aPreamp = APreampLocked(fPreampDb);
    }
    if (playing == TAbSide::B) {
        // The filter stays flat: the change is heard once A plays. B's matching gain follows
        // A's loudness.
        if (fFilter.HasPreamp()) fFilter.SetWithPreamp(gains, 0, static_cast<float>(abGainDb));
        SaveCurve(now);
        return;
    }
    // While the server is away the set waits: the filter puts the gains back on return. The
    // filter's preamp is the taste's or the correction's headroom (and, matched, the
    // comparison's gain, which follows every change of A).
    if (engaged && fFilter.HasPreamp()) {
        fFilter.SetWithPreamp(gains, mask, aPreamp);
    } else if (sendPreamp) {
        fFilter.SetWithPreamp(gains, mask, static_cast<float>(played));
    } else {
        fFilter.Set(gains, mask);
    }
    SaveCurve(now);
}

void TFilterEqualizer::SetLevels(const TLevels& levels, std::uint32_t mask) {
    // The preamp as it is: left out of the set.
    SetLevelsAndPreamp(levels, mask, Preamp());
}

double TFilterEqualizer::PlayedPreamp() {
    std::lock_guard lock(fMutex);
    return fPlayedPreampDb;
}

double TFilterEqualizer::PlayedPreampLocked(const TLevels& levels, double tasteDb) const {
    if (!fCorrectionSet) return tasteDb;
    if (fSettings.correctionBoost) return LimitPreamp(tasteDb + fCorrectionPreampDb);
    // Exactly enough: the sum's peak brought to 0 dB, or the taste's preamp where the sum
    // stays below it. Not rounded to the preamp's step, which could leave the peak above 0.
    const double peak = HeadroomPeakDb(fCorrectionGridDb, levels, fSettings.dbPerLevel) + tasteDb;
    return std::clamp(tasteDb - std::max(peak, 0.0), kMinPreampDb, kMaxPreampDb);
}

double TFilterEqualizer::Preamp() {
    std::lock_guard lock(fMutex);
    return fPreampDb;
}

void TFilterEqualizer::SetLevelsAndPreamp(const TLevels& levels, std::uint32_t mask, double preampDb) {
    TLevels limited{};
    std::uint32_t changed = 0;
    std::optional<double> preamp;
    {
        std::lock_guard lock(fMutex);
        for (std::size_t band = 0; band < kBandCount; ++band) {
            if (!(mask & (1u << band))) continue;
            limited[band] = std::clamp(levels[band], kMinLevel, kMaxLevel);
            // A band at its level already needs no set: nothing outside the filter to put back.
            if (limited[band] != fLevels[band]) changed |= 1u << band;
        }
        // Likewise the preamp; a filter without one is given none.
        if (fFilter.HasPreamp() && LimitPreamp(preampDb) != fPreampDb) preamp = LimitPreamp(preampDb);
    }
    Drive(limited, changed, preamp);
}

void TFilterEqualizer::Step(std::size_t band, int delta) {
    const int current = Level(band);
    // Never past the range's end; a level beyond it (another program's) steps back into it.
    IEqualizer::SetLevel(band, std::clamp(current + delta, kMinLevel, kMaxLevel));
}

void TFilterEqualizer::Reset() {
    // Every band to 0 in one set, whatever the levels show (another program may have left
    // gains between levels), and the preamp with them: flat is flat.
    Drive(TLevels{}, (1u << kBandCount) - 1, fFilter.HasPreamp() ? std::optional(0.0) : std::nullopt);
    Refresh();
}

bool TFilterEqualizer::RefreshWouldDrive() {
    // Refreshing only reads the filter: it never drives.
    Refresh();
    return false;
}

bool TFilterEqualizer::ReadLevels(TLevels& levels) {
    {
        std::lock_guard lock(fMutex);
        if (fAbPlaying == TAbSide::B) {
            levels = fLevels;  // the filter plays flat for the comparison
            return true;
        }
    }
    levels = LevelsOf(fFilter.Gains());
    return true;
}

void TFilterEqualizer::Stop() {
    fFilter.Stop();
    // Nothing changes the curve any more: write the last one and end the writer.
    StopCurveWriter();
}

void TFilterEqualizer::Flush() {
    std::unique_lock lock(fCurveMutex);
    fCurveWritten.wait(lock, [this] { return !fCurvePending && !fCurveWriting; });
}

void TFilterEqualizer::StopCurveWriter() {
    {
        std::lock_guard lock(fCurveMutex);
        fCurveStop = true;
    }
    fCurveWaiting.notify_all();
    if (fCurveThread.joinable()) fCurveThread.join();
}

void TFilterEqualizer::CurveWriter() {
    std::unique_lock lock(fCurveMutex);
    for (;;) {
        fCurveWaiting.wait(lock, [this] { return fCurvePending || fCurveStop; });
        // A curve handed over before the stop is still written.
        if (!fCurvePending) return;
        const TKeptCurve curve = fCurveToWrite;
        fCurvePending = false;
        fCurveWriting = true;
        lock.unlock();
        WriteCurve(curve);
        lock.lock();
        fCurveWriting = false;
        fCurveWritten.notify_all();
    }
}

TCorrectionApplied TFilterEqualizer::SetCorrection(const TCorrection* correction) {
    const IEqFilter::TCorrectionSlots slots = fFilter.CorrectionSlots();
    TCorrectionApplied result;
    std::vector<IEqFilter::TStage> stages;
    std::vector<std::pair<double, double>> graphic;
    if (correction) {
        std::size_t peaking = 0, low = 0, high = 0;
        for (const TCorrectionFilter& filter : correction->filters) {
            IEqFilter::TStage stage{.hz = filter.hz, .gainDb = filter.gainDb, .q = ShelfQOf(filter)};
            switch (filter.kind) {
            case TCorrectionFilterKind::Peaking:
                ++peaking;
                break;
            case TCorrectionFilterKind::LowShelf:
                stage.kind = IEqFilter::TStage::TKind::LowShelf;
                ++low;
                break;
            case TCorrectionFilterKind::HighShelf:
                stage.kind = IEqFilter::TStage::TKind::HighShelf;
                ++high;
                break;
            }
            stages.push_back(stage);
        }
        for (const TGraphicPoint& point : correction->graphic) graphic.emplace_back(point.hz, point.db);
        if (peaking > slots.peaking || low > slots.lowShelves || high > slots.highShelves) {
            result.why = "the correction has " + std::to_string(peaking) + " peaking filters, " + std::to_string(low) +
                         " low and " + std::to_string(high) + " high shelves; this equalizer runs at most " +
                         std::to_string(slots.peaking) + ", " + std::to_string(slots.lowShelves) + " and " +
                         std::to_string(slots.highShelves);
            return result;
        }
        if (!slots.shelfQ) {
            // Its shelves run at Q 1/sqrt(2): say how far that is from the file's, never silently.
            result.errorDb = FixedShelfErrorDb(correction->filters);
            result.rmsDb = result.errorDb;
            result.exact = result.errorDb < kExactWithinDb;
        }
        if (!graphic.empty() && !slots.graphic) {
            // A filter that runs no GraphicEQ line gets its points as the free peaking filters.
            constexpr std::size_t kFewestForGraphic = 8;
            const std::size_t free = slots.peaking - peaking;
            if (free < kFewestForGraphic) {
                result.why = "this equalizer runs a GraphicEQ line's points as peaking filters, and has " +
                             std::to_string(free) + " left";
                return result;
            }
            const TGraphicFit fit = FitGraphic(correction->graphic, free);
            for (const TCorrectionFilter& filter : fit.filters) {
                stages.push_back({.hz = filter.hz, .gainDb = filter.gainDb, .q = filter.q});
            }
            graphic.clear();
            result.exact = false;
            result.errorDb = std::max(result.errorDb, fit.maxDb);
            result.rmsDb = std::max(result.rmsDb, fit.rmsDb);
        }
    }
    const double correctionPreampDb = correction ? correction->preampDb : 0.0;
    bool engaged = false;
    TAbSide playing = TAbSide::A;
    double abGainDb = 0;
    float preamp = 0;
    // The filters as they play (fixed-Q shelves at their Q, a GraphicEQ as its fit), for the
    // headroom.
    std::vector<double> gridDb;
    if (correction) {
        TCorrection asPlayed;
        for (const IEqFilter::TStage& stage : stages) {
            TCorrectionFilter filter{.hz = stage.hz, .gainDb = stage.gainDb, .q = stage.q};
            if (stage.kind == IEqFilter::TStage::TKind::LowShelf) filter.kind = TCorrectionFilterKind::LowShelf;
            if (stage.kind == IEqFilter::TStage::TKind::HighShelf) filter.kind = TCorrectionFilterKind::HighShelf;
            if (filter.kind != TCorrectionFilterKind::Peaking && !slots.shelfQ) filter.q = std::numbers::sqrt2 / 2;
            asPlayed.filters.push_back(filter);
        }
        for (const auto& [hz, db] : graphic) asPlayed.graphic.push_back({hz, db});
        for (const double hz : HeadroomGridHz()) gridDb.push_back(CorrectionResponseDb(asPlayed, hz));
    }
    double played = 0;
    {
        std::lock_guard lock(fMutex);
        // None before and none now: the filter stays as it is (its preamp may be an outside
        // edit's, which is the filter's to keep).
        if (!correction && !fCorrectionSet) return result;
        fCorrectionSet = correction != nullptr;
        fCorrectionPreampDb = correctionPreampDb;
        fCorrection = correction ? std::optional(*correction) : std::nullopt;
        fCorrectionStages = stages;
        fCorrectionGraphic = graphic;
        fCorrectionGridDb = std::move(gridDb);
        played = PlayedPreampLocked(fLevels, fPreampDb);
        fPlayedPreampDb = played;
        UpdateAbLocked();
        engaged = AbEngagedLocked();
        playing = fAbPlaying;
        abGainDb = fAbGainDb;
        preamp = engaged ? APreampLocked(fPreampDb) : static_cast<float>(played);
    }
    result.applied = correction != nullptr;
    result.preampDb = played;
    if (playing == TAbSide::B) {
        // Kept for A; B stays flat, its matching gain following A's loudness.
        if (fFilter.HasPreamp()) fFilter.SetWithPreamp({}, 0, static_cast<float>(abGainDb));
        return result;
    }
    fFilter.SetCorrection(stages, graphic, preamp);
    return result;
}

double TFilterEqualizer::ALoudnessLuLocked() const {
    const double correctionPreampDb = fCorrection ? fCorrection->preampDb : 0.0;
    // As the filter plays it: the taste's preamp, or the correction's headroom.
    const double preampDb = PlayedPreampLocked(fLevels, fPreampDb);
    const TLevels levels = fLevels;
    const double dbPerLevel = fSettings.dbPerLevel;
    const TCorrection* correction = fCorrection ? &*fCorrection : nullptr;
    return PinkLoudnessLu([&](double hz) {
        double db = preampDb + EqualizerResponseDb(levels, dbPerLevel, hz);
        if (correction) db += CorrectionResponseDb(*correction, hz) - correctionPreampDb;
        return db;
    });
}

void TFilterEqualizer::UpdateAbLocked() {
    if (!AbEngagedLocked()) {
        fAbGainDb = 0;
        return;
    }
    fAbDifferenceLu = ALoudnessLuLocked();
    const TAbGains gains = AbGainsFor(fAbDifferenceLu, fAbMatched);
    fAbGainDb = fAbPlaying == TAbSide::A ? gains.a : gains.b;
}

float TFilterEqualizer::APreampLocked(double tastePreampDb) const {
    const double base = PlayedPreampLocked(fLevels, tastePreampDb);
    return static_cast<float>(std::clamp(base + (fAbPlaying == TAbSide::A ? fAbGainDb : 0.0), kMinPreampDb, kMaxPreampDb));
}

TAbState TFilterEqualizer::AbStateLocked() const {
    return {.playing = fAbPlaying, .matched = fAbMatched, .gainDb = fAbGainDb, .differenceLu = fAbDifferenceLu};
}

std::optional<TAbState> TFilterEqualizer::SetAb(const TAbRequest& request) {
    IEqFilter::TGains gains{};
    std::vector<IEqFilter::TStage> stages;
    std::vector<std::pair<double, double>> graphic;
    bool correctionSet = false;
    float preamp = 0;
    TAbState state;
    {
        std::lock_guard lock(fMutex);
        fAbPlaying = AbSideFor(request, fAbPlaying);
        // Matching moves the preamp: a filter without one plays both sides as they are.
        fAbMatched = request.matched && fFilter.HasPreamp();
        fAbDifferenceLu = ALoudnessLuLocked();
        UpdateAbLocked();
        state = AbStateLocked();
        correctionSet = fCorrectionSet;
        if (fAbPlaying == TAbSide::A) {
            for (std::size_t band = 0; band < kBandCount; ++band) {
                gains[band] = static_cast<float>(fLevels[band] * fSettings.dbPerLevel);
            }
            stages = fCorrectionStages;
            graphic = fCorrectionGraphic;
            preamp = APreampLocked(fPreampDb);
        } else {
            preamp = static_cast<float>(fAbGainDb);
        }
    }
    // Every filter and the preamp, each a parameter set the filter glides to (no click).
    if (correctionSet) fFilter.SetCorrection(stages, graphic, preamp);
    if (fFilter.HasPreamp()) {
        fFilter.SetWithPreamp(gains, kAllBands, preamp);
    } else {
        fFilter.Set(gains, kAllBands);
    }
    return state;
}

std::optional<TAbState> TFilterEqualizer::Ab() {
    std::lock_guard lock(fMutex);
    // Worked out when asked while the comparison adds nothing (A as it is).
    if (!AbEngagedLocked()) fAbDifferenceLu = ALoudnessLuLocked();
    return AbStateLocked();
}

UString TFilterEqualizer::Model() { return FromUtf8(fSettings.model); }

void TFilterEqualizer::OutsideChange(const IEqFilter::TGains& gains) {
    const TLevels levels = LevelsOf(gains);
    TKeptCurve now;
    {
        std::lock_guard lock(fMutex);
        // While B plays the filter is the comparison's: another program's set there is not
        // the user's curve (A puts the user's back).
        if (fAbPlaying == TAbSide::B) return;
        if (levels == fLevels) return;
        fLevels = levels;
        now = {fLevels, fPreampDb};
    }
    SaveCurve(now);
    fFeed.CardChanged();
}

void TFilterEqualizer::SaveCurve(const TKeptCurve& curve) {
    if (fSettings.curvePath.empty()) return;
    {
        std::lock_guard lock(fCurveMutex);
        if (!fCurveStop) {
            fCurveToWrite = curve;  // replaces one not written yet: only the latest counts
            fCurvePending = true;
            fCurveWaiting.notify_one();
            return;
        }
    }
    WriteCurve(curve);  // after the stop (no writer): at once
}

void TFilterEqualizer::WriteCurve(const TKeptCurve& curve) {
    std::string text;
    for (std::size_t band = 0; band < kBandCount; ++band) {
        if (band) text += ',';
        text += std::to_string(curve.levels[band]);
    }
    std::lock_guard lock(fSaveMutex);
    try {
        auto ini = fRunTime.OpenIniFile(fSettings.curvePath);
        ini->WriteString(kCurveSection, kCurveLevelsKey, FromUtf8(text));
        if (fFilter.HasPreamp()) {
            char number[32];
            const auto end = std::to_chars(number, number + sizeof number, curve.preampDb).ptr;
            ini->WriteString(kCurveSection, kCurvePreampKey, FromUtf8(std::string(number, end)));
        }
        ini->UpdateFile();
        fSaveFailed = false;
    } catch (const std::exception& e) {
        // The sound is set all the same; say so once per run of failures.
        if (!fSaveFailed && fMessage) fMessage(std::string("The curve is not kept: ") + e.what());
        fSaveFailed = true;
    }
}

TFilterEqualizer::TKeptCurve TFilterEqualizer::LoadCurve() {
    TKeptCurve curve;
    if (fSettings.curvePath.empty()) return curve;
    const auto ini = fRunTime.OpenIniFile(fSettings.curvePath);
    if (fFilter.HasPreamp()) {
        const std::string preamp = ToUtf8(ini->ReadString(kCurveSection, kCurvePreampKey, u""));
        double db = 0;
        const auto [end, error] = std::from_chars(preamp.data(), preamp.data() + preamp.size(), db);
        if (!preamp.empty() && (error != std::errc() || end != preamp.data() + preamp.size() || !std::isfinite(db))) {
            if (fMessage) {
                fMessage("The kept preamp (" + ToUtf8(fSettings.curvePath) + ": Preamp=" + preamp +
                         ") is not a number: the preamp starts at 0 dB");
            }
            db = 0;
        }
        curve.preampDb = LimitPreamp(db);
    }
    curve.levels = LoadLevels(*ini);
    return curve;
}

TLevels TFilterEqualizer::LoadLevels(IIniFile& ini) {
    TLevels levels{};
    const UString text = ini.ReadString(kCurveSection, kCurveLevelsKey, u"");
    if (text.empty()) return levels;
    std::size_t band = 0;
    std::size_t start = 0;
    bool ok = true;
    while (ok && band < kBandCount) {
        const std::size_t comma = text.find(u',', start);
        const auto value = TryStrToInt(text.substr(start, comma == UString::npos ? UString::npos : comma - start));
        ok = value.has_value();
        if (ok) levels[band++] = std::clamp(*value, kMinLevel, kMaxLevel);
        if (comma == UString::npos) break;
        start = comma + 1;
    }
    if (!ok || band != kBandCount) {
        if (fMessage) {
            fMessage("The kept curve (" + ToUtf8(fSettings.curvePath) + ": Levels=" + ToUtf8(text) +
                     ") is not ten levels: the equalizer starts flat");
        }
        return TLevels{};
    }
    return levels;
}

}  // namespace orv
