// Band drives on the simulated card with real pauses, against the pacing floor: the sum
// of the pauses a drive must make (two 5 ms pauses per click for 30 Hz, 60 Hz and 16 kHz,
// one for the bands that pump messages). "vs_floor" is measured time ÷ that floor.
#include "bridge/obAsusEQ.h"
#include "platform/sim/SimCard.h"
#include "platform/sim/SimSleeper.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <stdexcept>

namespace orv {
namespace {

constexpr double kPauseMs = 5.0;

bool Pumps(std::size_t band) { return band >= 2 && band <= 8; }

double FloorMs(std::size_t band, std::size_t clicks) {
    return static_cast<double>(clicks) * (Pumps(band) ? kPauseMs : 2 * kPauseMs);
}

struct Rig {
    explicit Rig(std::int32_t start) : card(Config(start)) {
        if (eq.Init() != TEqStatus::Ok) throw std::runtime_error("discovery failed on the simulated card");
        card.SetMessageHook([this](const TSimMessage& m) { clicks[m.band] += m.msg == kWmLButtonUp; });
    }
    static TSimCardConfig Config(std::int32_t start) {
        TSimCardConfig c;
        c.gains.fill(start);
        return c;
    }
    TSimCard card;
    TSimSleeper sleeper{TSimSleeper::TMode::Real};
    TSimMessagePump pump;
    TAsusEq eq{card, card, sleeper, pump};
    std::array<std::size_t, kSimBandCount> clicks{};  // per band, counted at each release
};

// One band from −20 to +20: ten raise clicks.
void FullRange(benchmark::State& state, std::size_t band) {
    Rig rig(-20);
    double measuredMs = 0, floorMs = 0;
    for (auto _ : state) {
        rig.card.SetBandGain(band, -20);
        rig.clicks.fill(0);
        const auto t0 = std::chrono::steady_clock::now();
        rig.eq.SetBandGain(band, 20);
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - t0;
        const std::size_t clicks = rig.clicks[band];
        if (rig.card.BandGain(band) != 20 || clicks != 10) state.SkipWithError("drive did not take ten clicks");
        state.SetIterationTime(took.count() / 1000.0);
        measuredMs += took.count();
        floorMs += FloorMs(band, clicks);
    }
    state.counters["vs_floor"] = measuredMs / floorMs;
    state.counters["floor_ms"] = floorMs / static_cast<double>(state.iterations());
}

void BM_Drive30FullRange(benchmark::State& state) { FullRange(state, 0); }
void BM_Drive1KFullRange(benchmark::State& state) { FullRange(state, 5); }

// Every band from +20 to 0 in band order, as the reset does.
void BM_FullReset(benchmark::State& state) {
    Rig rig(20);
    double measuredMs = 0, floorMs = 0;
    for (auto _ : state) {
        for (std::size_t band = 0; band < kBandCount; ++band) rig.card.SetBandGain(band, 20);
        rig.clicks.fill(0);
        const auto t0 = std::chrono::steady_clock::now();
        for (std::size_t band = 0; band < kBandCount; ++band) rig.eq.SetBandGain(band, 0);
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - t0;
        const auto clicks = rig.clicks;
        double floor = 0;
        for (std::size_t band = 0; band < kBandCount; ++band) {
            if (clicks[band] != 5 || rig.card.BandGain(band) != 0) state.SkipWithError("band did not take five clicks");
            floor += FloorMs(band, clicks[band]);
        }
        state.SetIterationTime(took.count() / 1000.0);
        measuredMs += took.count();
        floorMs += floor;
    }
    state.counters["vs_floor"] = measuredMs / floorMs;
    state.counters["floor_ms"] = floorMs / static_cast<double>(state.iterations());
}

// A drive that cannot succeed (dead 30 Hz slider; a target beyond the card's range) must
// give up within about a second with real pauses.
void GiveUp(benchmark::State& state, bool deadSlider, int target) {
    Rig rig(0);
    if (deadSlider) rig.card.SetSliderDead(0, true);
    for (auto _ : state) {
        rig.card.SetBandGain(0, 0);
        const auto t0 = std::chrono::steady_clock::now();
        rig.eq.SetEQ30(target);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - t0;
        if (rig.eq.LastDriveStatus() != kDriveGaveUp) state.SkipWithError("the drive did not give up");
        state.SetIterationTime(took.count());
    }
}

void BM_GiveUpDeadSlider(benchmark::State& state) { GiveUp(state, true, 20); }
void BM_GiveUpOutOfRange(benchmark::State& state) { GiveUp(state, false, 24); }

BENCHMARK(BM_Drive30FullRange)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_Drive1KFullRange)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_FullReset)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_GiveUpDeadSlider)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_GiveUpOutOfRange)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace orv

BENCHMARK_MAIN();
