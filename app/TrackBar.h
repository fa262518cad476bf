// The slider model. The platform's native trackbar, where there is one, is only a view:
// the position is stored here and read from here.
#pragma once

#include "platform/EqBands.h"

#include <functional>

namespace orv {

class TTrackBar {
public:
    TTrackBar(int min = kMinLevel, int max = kMaxLevel) : fMin(min), fMax(max) {}

    int Position() const { return fPosition; }
    // From the program: clamps to Min … Max; when the clamped value differs from the
    // present position, stores it, moves the native control (OnPositionShown) and fires
    // OnChange once, synchronously, before returning.
    void SetPosition(int value);
    // From the equalizer the slider shows: clamps and moves the native control like
    // SetPosition, but fires no OnChange (the level came from there).
    void ShowPosition(int value);
    // From the user (a scroll notification of the native control): takes the control's
    // position and fires OnChange on every notification, also when it did not change.
    // Ignored while the slider is disabled.
    void UserScroll(int nativePosition);

    bool Enabled() const { return fEnabled; }
    void SetEnabled(bool value);

    int Min() const { return fMin; }
    int Max() const { return fMax; }

    std::function<void(TTrackBar&)> OnChange;
    // The view's hooks: move the native control / enable it. Optional.
    std::function<void(int position)> OnPositionShown;
    std::function<void(bool enabled)> OnEnabledShown;

private:
    int fMin;
    int fMax;
    int fPosition = 0;
    bool fEnabled = true;
};

}  // namespace orv
