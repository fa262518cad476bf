// The glide every control of the equalizer's own filters makes to a new setting: straight, in
// the samples it is given, onto the target exactly, and from wherever it stands when a new
// target comes mid-way (a drag sends the next level before the last has arrived).
#include "platform/pipewire/ControlRamp.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

TEST(ControlRamp, GlidesStraightOntoTheTarget) {
    TControlRamp ramp;
    ramp.Reset(-6);
    ramp.Set(6, 480);
    EXPECT_TRUE(ramp.Moving());
    ramp.Advance(120);
    EXPECT_DOUBLE_EQ(ramp.Value(), -3);
    ramp.Advance(240);
    EXPECT_DOUBLE_EQ(ramp.Value(), 3);
    ramp.Advance(1000);  // past the end: on the target, still
    EXPECT_FALSE(ramp.Moving());
    EXPECT_EQ(ramp.Value(), 6);
}

TEST(ControlRamp, ANewTargetStartsFromWhereItStands) {
    TControlRamp ramp;
    ramp.Reset(0);
    ramp.Set(10, 100);
    ramp.Advance(50);
    ramp.Set(0, 100);  // back, from 5 dB, over the whole time again
    ramp.Advance(50);
    EXPECT_DOUBLE_EQ(ramp.Value(), 2.5);
    ramp.Advance(50);
    EXPECT_EQ(ramp.Value(), 0);
    EXPECT_FALSE(ramp.Moving());
}

TEST(ControlRamp, JumpsWithNoTimeOrNoChange) {
    struct TCase {
        double from, to;
        std::uint32_t samples;
    };
    for (const TCase c : {TCase{1, 4, 0}, TCase{2, 2, 480}}) {
        TControlRamp ramp;
        ramp.Reset(c.from);
        ramp.Set(c.to, c.samples);
        EXPECT_FALSE(ramp.Moving()) << c.from << " to " << c.to;
        EXPECT_EQ(ramp.Value(), c.to);
        EXPECT_EQ(ramp.Target(), c.to);
    }
}

}  // namespace
}  // namespace orv
