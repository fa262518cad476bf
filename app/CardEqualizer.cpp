#include "app/CardEqualizer.h"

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

void TCardEqualizer::SetLevels(const TLevels& levels, std::uint32_t mask) {
    TEqDoor::TBusy busy(fServices.door);
    for (std::size_t band = 0; band < kBandCount; ++band) {
        if (mask & (1u << band)) DriveBand(band, PositionOf(levels[band]));
    }
}

void TCardEqualizer::Step(std::size_t band, int delta) {
    const int position = std::clamp(fPositions[band] - delta, kMinLevel, kMaxLevel);
    if (position != fPositions[band]) DriveBand(band, position);
}

void TCardEqualizer::UpdateEQ() {
    // One slider handling section: no remote command may run between two bands.
    TEqDoor::TBusy busy(fServices.door);
    if (!EQ) return;
    EQ->ReadEqGain();  // on failure the last readout's gains are used
    for (std::size_t band = 0; band < kBandCount; ++band) {
        // Read each gain at its turn: the drive of the band before may have refreshed them.
        const int position = PositionOfGain(EQ->Gain()[band]);
        if (position != fPositions[band]) DriveBand(band, position);
    }
}

void TCardEqualizer::ResetEQ() {
    TEqDoor::TBusy busy(fServices.door);
    if (!EQ) return;
    EQ->SetEQ30(0);
    EQ->SetEQ60(0);
    EQ->SetEQ120(0);
    EQ->SetEQ250(0);
    EQ->SetEQ500(0);
    EQ->SetEQ1K(0);
    EQ->SetEQ2K(0);
    EQ->SetEQ4K(0);
    EQ->SetEQ8K(0);
    EQ->SetEQ16K(0);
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

void TCardEqualizer::PumpMessages() {
    // Only inside a hand-off: the door then defers any other command that the pump would
    // otherwise start inside this one.
    if (fServices.door.IsBusy()) fServices.pump.ProcessMessages();
}

}  // namespace orv
