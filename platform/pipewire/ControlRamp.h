// A filter's control moving from where it is to its target over a set number of samples, in
// a straight line: what keeps a change of the equalizer from clicking. PipeWire's own filters
// take a new value at the next cycle in one step; the equalizer's filters (filters/) run
// every control through one of these, so any control set on them (a drag, a preset, a rule,
// a switch between two curves) glides there. Nothing allocates: it runs in the audio thread.
#pragma once

#include <cstdint>

namespace orv {

class TControlRamp {
public:
    // Stands at `value`, not moving.
    void Reset(double value) {
        fValue = fTarget = value;
        fStep = 0;
        fLeft = 0;
    }

    // From where it stands now (mid-way through an earlier ramp too) to `target` in `samples`
    // (0: at once).
    void Set(double target, std::uint32_t samples) {
        fTarget = target;
        if (samples == 0 || target == fValue) {
            Reset(target);
            return;
        }
        fStep = (target - fValue) / samples;
        fLeft = samples;
    }

    // `samples` further along; it stops on the target exactly.
    void Advance(std::uint32_t samples) {
        if (samples >= fLeft) {
            Reset(fTarget);
            return;
        }
        fLeft -= samples;
        fValue += fStep * samples;
    }

    double Value() const { return fValue; }
    double Target() const { return fTarget; }
    bool Moving() const { return fLeft != 0; }

private:
    double fValue = 0;
    double fTarget = 0;
    double fStep = 0;
    std::uint32_t fLeft = 0;  // samples until the target
};

}  // namespace orv
