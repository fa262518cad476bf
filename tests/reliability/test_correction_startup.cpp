// A kept headphone correction plays from the start, also where the web remote is off:
// the host's own wiring, with the equalizer filter in place of PipeWire.
#include "app/Corrections.h"
#include "tests/reliability/InProcessHost.h"
#include "tests/support/FakeEqFilter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace orv {
namespace {

using testing::TFakeEqFilter;
using testing::TInProcessHost;

TEST(CorrectionStartUp, AKeptCorrectionPlaysAtStartWithoutTheWebRemote) {
    TCorrectionsFile kept;
    kept.corrections.push_back(
        {.output = "",
         .name = "Cans",
         .correction = {.preampDb = -3,
                        .filters = {{.kind = TCorrectionFilterKind::Peaking, .hz = 1000, .gainDb = 3, .q = 1.41}}}});
    auto filter = std::make_unique<TFakeEqFilter>();
    TFakeEqFilter& fake = *filter;
    fake.preamp = true;
    fake.slots = {.peaking = 8, .lowShelves = 1, .highShelves = 1, .shelfQ = true, .graphic = false};
    TInProcessHost host(TSimCardConfig{}, std::move(filter),
                        {{kCorrectionsFileName, SerializeCorrections(kept)},
                         {"OrvatoneServer.ini", "[Setup]\nPort=0\nWebPort=0\n"}});
    ASSERT_EQ(host.Servers().WebRemotePort(), 0);
    host.RunOnMain([] {});  // after the start's commands
    ASSERT_FALSE(fake.correctionSets.empty());
    ASSERT_EQ(fake.correctionSets.back().stages.size(), 1u);
    EXPECT_DOUBLE_EQ(fake.correctionSets.back().stages[0].gainDb, 3.0);
    // With its headroom: +3 dB at 1 kHz, so 3 dB down, whatever the file's preamp says.
    EXPECT_NEAR(fake.correctionSets.back().preampDb, -3.0, 0.01);
    TCorrections* started = host.Servers().Corrections();
    ASSERT_NE(started, nullptr);
    ASSERT_TRUE(started->View().active);
    EXPECT_NEAR(started->View().applied.preampDb, -3.0, 0.01);
}

}  // namespace
}  // namespace orv
