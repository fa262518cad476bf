// The control panel's side of the simulated card: the Audio Center windows, the chain of
// child windows the bridge walks down to the ten band sliders, and how a slider answers the
// mouse. Internal to the simulated card: every member is called with the card's lock held.
#pragma once

#include "platform/WindowManager.h"
#include "platform/sim/SimCardConfig.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace orv {

// One message sent to a band slider window, as the card's message hook sees it.
struct TSimMessage {
    WindowHandle window = 0;
    std::size_t band = 0;  // 0 = 30 Hz … 9 = 16 kHz
    std::uint32_t msg = 0;
    std::uintptr_t wParam = 0;
    std::intptr_t lParam = 0;
    bool delivered = false;  // false: the window was gone or its slider was dead
    bool operator==(const TSimMessage&) const = default;
};

namespace sim {

class TWindowTree {
public:
    explicit TWindowTree(const TSimCardConfig& config);

    // The Audio Center's windows exist only once the bridge has looked for the card more
    // often than the configuration's appear_after; the card reports each attempt.
    void SetDiscoveryAttempts(std::size_t attempts) { fAttempts = attempts; }

    WindowHandle FindWindowEx(WindowHandle parent, WindowHandle childAfter, const char16_t* className,
                              const char16_t* title) const;
    WindowHandle GetWindow(WindowHandle window, TGetWindowCmd cmd) const;

    // What became of a message: nullopt when the window is not a band slider (the message
    // is ignored), else the message as delivered and, when it ended a click, its direction.
    struct TSliderAnswer {
        TSimMessage message;
        int click = 0;  // +1: the upper half was clicked (gain up), -1: the lower half, 0: no click
    };
    std::optional<TSliderAnswer> Deliver(WindowHandle window, std::uint32_t msg, std::uintptr_t wParam,
                                         std::intptr_t lParam);

    // The first Audio Center's windows (0 when it has none or it is not there now).
    WindowHandle MainWindow() const;
    WindowHandle SliderWindow(std::size_t band) const;
    bool AudioCenterVisible() const;

    void SetSliderDead(std::size_t band, bool dead);
    void DestroyAudioCenter();

private:
    struct TSimWindow {
        UString title;
        UString className;
        WindowHandle parent = 0;
        std::vector<WindowHandle> children;
        bool panel = false;  // part of an Audio Center (appears late, can be destroyed)
    };

    bool PanelVisible() const;
    bool Exists(WindowHandle h) const;
    WindowHandle Add(WindowHandle parent, UString title, UString className, bool panel);
    const std::vector<WindowHandle>* Siblings(WindowHandle h) const;
    void BuildAudioCenter(const UString& title, int missingStep);

    std::map<WindowHandle, TSimWindow> fWindows;
    std::vector<WindowHandle> fTopLevel;
    std::vector<WindowHandle> fMainWindows;
    std::vector<std::array<WindowHandle, kSimBandCount>> fSliders;  // per Audio Center
    std::map<WindowHandle, std::size_t> fSliderBand;
    std::array<bool, kSimBandCount> fDead{};
    std::map<WindowHandle, std::intptr_t> fPressedAt;  // button down, not yet released
    WindowHandle fNextHandle = 0x10010;
    std::size_t fAppearAfter = 0;
    std::size_t fAttempts = 0;
    bool fDestroyed = false;
};

}  // namespace sim
}  // namespace orv
