// The faults a test injects into the simulated card; each may come from another thread while
// a drive runs, and lands between two of the bridge's calls.
#include "platform/sim/SimCardState.h"

namespace orv {

void TSimCard::SetSliderDead(std::size_t band, bool dead) {
    std::lock_guard lock(fImpl->mutex);
    fImpl->windows.SetSliderDead(band, dead);
}

void TSimCard::RemoveEqGain() {
    std::lock_guard lock(fImpl->mutex);
    fImpl->registry.RemoveEqGain();
}

void TSimCard::SetEqGainDword() { SetEqGainRaw({0, 0, 0, 0}, TRegValueType::Dword); }

void TSimCard::SetEqGainRaw(std::vector<std::uint8_t> bytes, TRegValueType type) {
    std::lock_guard lock(fImpl->mutex);
    fImpl->registry.SetEqGain(std::move(bytes), type);
}

void TSimCard::RemoveSettingsKey() {
    std::lock_guard lock(fImpl->mutex);
    fImpl->registry.RemoveSettingsKey();
}

void TSimCard::SetDataReadFails(bool fails) {
    std::lock_guard lock(fImpl->mutex);
    fImpl->registry.SetDataReadFails(fails);
}

void TSimCard::DestroyAudioCenter() {
    std::lock_guard lock(fImpl->mutex);
    fImpl->windows.DestroyAudioCenter();
}

}  // namespace orv
