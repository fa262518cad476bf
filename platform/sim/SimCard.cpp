#include "platform/sim/SimCard.h"

#include "platform/sim/SimCardState.h"

#include <algorithm>

namespace orv {

TSimCard::TImpl::TImpl(const TSimCardConfig& c)
    : registry(c, mutex), windows(c), gains(c.gains), step(c.step), minGain(c.minGain), maxGain(c.maxGain) {
    // Raw "eqGain" bytes of the driver's size say where the card's own gains start.
    if (c.eqGainPresent && c.rawEqGain && c.rawEqGain->size() == sim::kEqGainBytes) {
        for (std::size_t b = 0; b < kSimBandCount; ++b) gains[b] = sim::DecodeGainGroup(&(*c.rawEqGain)[b * 4]);
    }
}

void TSimCard::TImpl::Click(std::size_t band, int direction) {
    std::int32_t& g = gains[band];
    if (direction > 0) {
        if (g < maxGain) g = std::min(g + step, maxGain);
    } else {
        if (g > minGain) g = std::max(g - step, minGain);
    }
    registry.WriteGain(band, g);
}

TSimCard::TSimCard(TSimCardConfig config) : fConfig(std::move(config)) {
    CheckSimCardConfig(fConfig);
    fImpl = std::make_unique<TImpl>(fConfig);
}

TSimCard::~TSimCard() = default;

std::unique_ptr<IRegistryKey> TSimCard::OpenKeyReadOnly(const UString& path) {
    std::lock_guard lock(fImpl->mutex);
    auto key = fImpl->registry.Open(path);
    fImpl->windows.SetDiscoveryAttempts(fImpl->registry.ClassKeyOpens());
    return key;
}

TRegValueRead TSimCard::ReadValue(const UString& path, const UString& name, std::uint8_t* buffer,
                                  std::size_t size) {
    std::lock_guard lock(fImpl->mutex);
    const TRegValueRead read = fImpl->registry.ReadValue(path, name, buffer, size);
    fImpl->windows.SetDiscoveryAttempts(fImpl->registry.ClassKeyOpens());
    return read;
}

WindowHandle TSimCard::FindWindowExW(WindowHandle parent, WindowHandle childAfter, const char16_t* className,
                                     const char16_t* title) {
    std::lock_guard lock(fImpl->mutex);
    return fImpl->windows.FindWindowEx(parent, childAfter, className, title);
}

WindowHandle TSimCard::GetWindow(WindowHandle window, TGetWindowCmd cmd) {
    std::lock_guard lock(fImpl->mutex);
    return fImpl->windows.GetWindow(window, cmd);
}

std::intptr_t TSimCard::SendMessageW(WindowHandle window, std::uint32_t msg, std::uintptr_t wParam,
                                     std::intptr_t lParam) {
    std::optional<sim::TWindowTree::TSliderAnswer> answer;
    std::function<void(const TSimMessage&)> hook;
    {
        std::lock_guard lock(fImpl->mutex);
        answer = fImpl->windows.Deliver(window, msg, wParam, lParam);
        if (!answer) return 0;
        if (answer->click != 0) fImpl->Click(answer->message.band, answer->click);
        hook = fImpl->messageHook;
    }
    if (hook) hook(answer->message);
    return 0;
}

std::array<std::int32_t, kSimBandCount> TSimCard::Gains() const {
    std::lock_guard lock(fImpl->mutex);
    return fImpl->gains;
}

std::int32_t TSimCard::BandGain(std::size_t band) const {
    std::lock_guard lock(fImpl->mutex);
    return fImpl->gains.at(band);
}

void TSimCard::SetBandGain(std::size_t band, std::int32_t gain) {
    std::lock_guard lock(fImpl->mutex);
    fImpl->gains.at(band) = gain;
    fImpl->registry.WriteGain(band, gain);
}

std::optional<std::vector<std::uint8_t>> TSimCard::EqGainBytes() const {
    std::lock_guard lock(fImpl->mutex);
    return fImpl->registry.EqGainBytes();
}

WindowHandle TSimCard::MainWindow() const {
    std::lock_guard lock(fImpl->mutex);
    return fImpl->windows.MainWindow();
}

WindowHandle TSimCard::SliderWindow(std::size_t band) const {
    std::lock_guard lock(fImpl->mutex);
    return fImpl->windows.SliderWindow(band);
}

bool TSimCard::AudioCenterVisible() const {
    std::lock_guard lock(fImpl->mutex);
    return fImpl->windows.AudioCenterVisible();
}

std::size_t TSimCard::EqGainReadCount() const {
    std::lock_guard lock(fImpl->mutex);
    return fImpl->registry.EqGainReads();
}

std::size_t TSimCard::ClassKeyOpenCount() const {
    std::lock_guard lock(fImpl->mutex);
    return fImpl->registry.ClassKeyOpens();
}

std::size_t TSimCard::KeyOpenCount() const {
    std::lock_guard lock(fImpl->mutex);
    return fImpl->registry.KeyOpens();
}

std::size_t TSimCard::OpenKeysNow() const {
    std::lock_guard lock(fImpl->mutex);
    return fImpl->registry.OpenNow();
}

void TSimCard::SetMessageHook(std::function<void(const TSimMessage&)> hook) {
    std::lock_guard lock(fImpl->mutex);
    fImpl->messageHook = std::move(hook);
}

}  // namespace orv
