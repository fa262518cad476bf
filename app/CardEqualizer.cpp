#include "app/CardEqualizer.h"

#include "app/EqCorrection.h"

#include <algorithm>
#include <utility>

namespace orv {

namespace {

// The band drivers in band order, 30 Hz first.
constexpr void (TAsusEq::*kBandDrivers[kBandCount])(int) = {
    &TAsusEq::SetEQ30,  &TAsusEq::SetEQ60, &TAsusEq::SetEQ120, &TAsusEq::SetEQ250, &TAsusEq::SetEQ500,
    &TAsusEq::SetEQ1K,  &TAsusEq::SetEQ2K, &TAsusEq::SetEQ4K,  &TAsusEq::SetEQ8K,  &TAsusEq::SetEQ16K};

int PositionOf(int level) { return -std::clamp(level, kMinLevel, kMaxLevel); }

// The position a gain shows as: the nearest in range.
int PositionOfGain(std::int32_t gain) { return std::clamp(gain / kGainPerPosition, kMinLevel, kMaxLevel); }

}  // namespace

TCardEqualizer::TCardEqualizer(TCardServices services) : fServices(std::move(services)) {
    fServices.door.SetCommandEnd([this] { PumpMessages(); });
}

TCardEqualizer::~TCardEqualizer() { fServices.door.SetCommandEnd(nullptr); }

TEqStatus TCardEqualizer::Discover() {
    EQ = std::make_unique<TAsusEq>(fServices.registry, fServices.windows, fServices.sleeper, fServices.pump);
    return EQ->Init();
}

std::optional<TEqStartFailure> TCardEqualizer::Start() {
    TEqStatus code = Discover();
    for (int retry = 0; retry < kDiscoveryRetries && code != TEqStatus::Ok; ++retry) {
        if (fServices.discoveryPause) {
            fServices.discoveryPause(kDiscoveryPauseMs);
        } else {
            fServices.sleeper.Sleep(kDiscoveryPauseMs);
        }
        code = EQ->Init();
    }
    if (code != TEqStatus::Ok) code = EQ->Init();  // one last attempt, at once
    if (code == TEqStatus::Ok) return std::nullopt;
    return TEqStartFailure{kInitFailedText, EQ->GetError(code)};
}

// Each drive is a slider handling section: a message pump inside it must not start a
// remote command, which would move the positions under it.
void TCardEqualizer::DriveBand(std::size_t band, int position) {
    TEqDoor::TBusy busy(fServices.door);
    fPositions.at(band) = position;
    const auto driver = kBandDrivers[band];
    if (EQ) ((*EQ).*driver)(position * kGainPerPosition);
}

int TCardEqualizer::PositionFor(std::size_t band, int taste) const { return PositionOf(taste + fCorrection[band]); }

int TCardEqualizer::TasteOf(std::size_t band, int cardLevel) const {
    if (cardLevel == -PositionFor(band, fTaste[band])) return fTaste[band];
    return std::clamp(cardLevel - fCorrection[band], kMinLevel, kMaxLevel);
}

void TCardEqualizer::SetLevels(const TLevels& levels, std::uint32_t mask) {
    TEqDoor::TBusy busy(fServices.door);
    for (std::size_t band = 0; band < kBandCount; ++band) {
        if (!(mask & (1u << band))) continue;
        fTaste[band] = std::clamp(levels[band], kMinLevel, kMaxLevel);
        DriveBand(band, PositionFor(band, fTaste[band]));
    }
}

void TCardEqualizer::Step(std::size_t band, int delta) {
    const int taste = std::clamp(fTaste[band] + delta, kMinLevel, kMaxLevel);
    if (taste == fTaste[band]) return;
    fTaste[band] = taste;
    const int position = PositionFor(band, taste);
    if (position != fPositions[band]) DriveBand(band, position);
}

TCorrectionApplied TCardEqualizer::SetCorrection(const TCorrection* correction) {
    TCorrectionApplied applied;
    TLevels fitted{};
    if (correction) {
        // The panel does not say what a level is in dB: the usual 2 dB, and no boost, as the
        // import fits for it.
        const TFitResult fit = FitCorrection(*correction, {.dbPerLevel = kDefaultDbPerLevel, .hasPreamp = false});
        fitted = fit.levels;
        applied = {.applied = true, .exact = false, .errorDb = fit.rmsDb, .rmsDb = fit.rmsDb};
    }
    TEqDoor::TBusy busy(fServices.door);
    fCorrection = fitted;
    for (std::size_t band = 0; band < kBandCount; ++band) {
        const int position = PositionFor(band, fTaste[band]);
        if (position != fPositions[band]) DriveBand(band, position);
    }
    return applied;
}

void TCardEqualizer::UpdateEQ() {
    // One slider handling section: no remote command may run between two bands.
    TEqDoor::TBusy busy(fServices.door);
    if (!EQ) return;
    EQ->ReadEqGain();  // on failure the last readout's gains are used
    for (std::size_t band = 0; band < kBandCount; ++band) {
        // Read each gain at its turn: the drive of the band before may have refreshed them.
        const int position = PositionOfGain(EQ->Gain()[band]);
        const int taste = TasteOf(band, -position);
        if (position != fPositions[band]) DriveBand(band, position);
        fTaste[band] = taste;
    }
}

void TCardEqualizer::ResetEQ() {
    TEqDoor::TBusy busy(fServices.door);
    if (!EQ) return;
    // The taste to 0: the card to the correction's levels (0 without one).
    fTaste = {};
    const auto gain = [this](std::size_t band) { return PositionFor(band, 0) * kGainPerPosition; };
    EQ->SetEQ30(gain(0));
    EQ->SetEQ60(gain(1));
    EQ->SetEQ120(gain(2));
    EQ->SetEQ250(gain(3));
    EQ->SetEQ500(gain(4));
    EQ->SetEQ1K(gain(5));
    EQ->SetEQ2K(gain(6));
    EQ->SetEQ4K(gain(7));
    EQ->SetEQ8K(gain(8));
    EQ->SetEQ16K(gain(9));
    UpdateEQ();
}

bool TCardEqualizer::RefreshWouldDrive() {
    if (!EQ) return false;
    EQ->ReadEqGain();
    for (std::size_t band = 0; band < kBandCount; ++band) {
        if (PositionOfGain(EQ->Gain()[band]) != fPositions[band]) return true;
    }
    return false;
}

bool TCardEqualizer::ReadCardLevels(TLevels& levels) {
    if (!EQ || !EQ->ReadEqGain()) return false;
    for (std::size_t band = 0; band < kBandCount; ++band) levels[band] = -PositionOfGain(EQ->Gain()[band]);
    return true;
}

bool TCardEqualizer::ReadLevels(TLevels& levels) {
    if (!ReadCardLevels(levels)) return false;
    for (std::size_t band = 0; band < kBandCount; ++band) levels[band] = TasteOf(band, levels[band]);
    return true;
}

void TCardEqualizer::PumpMessages() {
    // Only inside a hand-off: the door then defers any other command that the pump would
    // otherwise start inside this one.
    if (fServices.door.IsBusy()) fServices.pump.ProcessMessages();
}

}  // namespace orv
