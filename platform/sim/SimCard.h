// The simulated card: an in-process registry and window tree showing exactly what the
// Xonar driver and its Audio Center show (class key, device subkeys, "eqGain", window
// titles, the slider window chain and the click answers). The Linux host and every core
// test run against it. What it shows is configured by TSimCardConfig (SimCardConfig.h, which
// also gives the text form); the registry lives in SimRegistry, the windows in SimWindows,
// the faults a test injects in SimFaults.cpp.
//
// The card keeps no record of what was sent to it, since the Linux host runs on it for
// months: a test that checks the clicks or pauses records them through the message hook
// (tests/support/SimRecorder.h).
#pragma once

#include "platform/PlatformTypes.h"
#include "platform/Registry.h"
#include "platform/WindowManager.h"
#include "platform/sim/SimCardConfig.h"
#include "platform/sim/SimWindows.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orv {

class TSimCard : public IRegistry, public IWindowManager {
public:
    explicit TSimCard(TSimCardConfig config = {});
    ~TSimCard() override;
    TSimCard(const TSimCard&) = delete;
    TSimCard& operator=(const TSimCard&) = delete;

    // IRegistry
    std::unique_ptr<IRegistryKey> OpenKeyReadOnly(const UString& path) override;
    TRegValueRead ReadValue(const UString& path, const UString& name, std::uint8_t* buffer,
                            std::size_t size) override;
    // IWindowManager
    WindowHandle FindWindowExW(WindowHandle parent, WindowHandle childAfter,
                               const char16_t* className, const char16_t* title) override;
    WindowHandle GetWindow(WindowHandle window, TGetWindowCmd cmd) override;
    std::intptr_t SendMessageW(WindowHandle window, std::uint32_t msg, std::uintptr_t wParam,
                               std::intptr_t lParam) override;

    const TSimCardConfig& Config() const { return fConfig; }

    // The card's own band gains (not rounded), and setting one as the panel's user would.
    // A click or SetBandGain rewrites the band's group of "eqGain" only while that value is
    // 40 bytes of a non-string, non-DWORD type, as the driver keeps it; a damaged or removed
    // value stays as the fault left it.
    std::array<std::int32_t, kSimBandCount> Gains() const;
    std::int32_t BandGain(std::size_t band) const;
    void SetBandGain(std::size_t band, std::int32_t gain);
    // The current "eqGain" bytes; nullopt when the value or its key is gone.
    std::optional<std::vector<std::uint8_t>> EqGainBytes() const;

    // Windows of the first Audio Center (0 when it has none or it is not there now).
    WindowHandle MainWindow() const;
    WindowHandle SliderWindow(std::size_t band) const;
    bool AudioCenterVisible() const;

    // Faults, safe to inject from another thread while a drive runs (SimFaults.cpp).
    void SetSliderDead(std::size_t band, bool dead);  // the slider ignores clicks
    void RemoveEqGain();
    void SetEqGainDword();                            // "eqGain" becomes a REG_DWORD
    void SetEqGainRaw(std::vector<std::uint8_t> bytes, TRegValueType type);
    void RemoveSettingsKey();
    void SetDataReadFails(bool fails);  // sizing "eqGain" works, reading its data fails
    void DestroyAudioCenter();          // every Audio Center window is gone

    // Counters (they do not grow with the card's age, only count).
    std::size_t EqGainReadCount() const;   // reads of "eqGain" (one per readout)
    std::size_t ClassKeyOpenCount() const; // successful or not: one per discovery attempt
    std::size_t KeyOpenCount() const;      // every key open attempt
    std::size_t OpenKeysNow() const;       // keys opened and not yet closed
    // Called after each message to a slider window has been handled, outside the card's
    // lock (a test may record it, inject a fault or read the card from it).
    void SetMessageHook(std::function<void(const TSimMessage&)> hook);

    struct TImpl;

private:
    TSimCardConfig fConfig;
    std::unique_ptr<TImpl> fImpl;
};

}  // namespace orv
