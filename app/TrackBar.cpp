#include "app/TrackBar.h"

#include <algorithm>

namespace orv {

void TTrackBar::SetPosition(int value) {
    const int clamped = std::clamp(value, fMin, fMax);
    if (clamped == fPosition) return;
    fPosition = clamped;
    if (OnPositionShown) OnPositionShown(fPosition);
    if (OnChange) OnChange(*this);
}

void TTrackBar::ShowPosition(int value) {
    const int clamped = std::clamp(value, fMin, fMax);
    if (clamped == fPosition) return;
    fPosition = clamped;
    if (OnPositionShown) OnPositionShown(fPosition);
}

void TTrackBar::UserScroll(int nativePosition) {
    if (!fEnabled) return;
    fPosition = std::clamp(nativePosition, fMin, fMax);
    // Fires on every notification, also when the position did not change.
    if (OnChange) OnChange(*this);
}

void TTrackBar::SetEnabled(bool value) {
    if (fEnabled == value) return;
    fEnabled = value;
    if (OnEnabledShown) OnEnabledShown(fEnabled);
}

}  // namespace orv
