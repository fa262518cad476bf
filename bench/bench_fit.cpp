// What fitting the equalizer's ten levels to a headphone correction costs: one fit of a
// ten-filter ParametricEQ and of a 125-point GraphicEQ (made-up corrections,
// tests/support/EqCorrectionSamples.h), at the default 2 dB per level, no boost, and
// without and with a preamp. Reading the file is timed apart.
//
// Each fit's error and rounding's error (dB RMS) are reported as counters, for every
// sample: bench_fit --benchmark_filter=Errors
#include "app/EqCorrection.h"
#include "tests/support/EqCorrectionSamples.h"

#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>

namespace orv {
namespace {

using testing::kCorrectionSamples;

TCorrection Sample(std::string_view name) {
    for (const auto& sample : kCorrectionSamples) {
        if (sample.name != name) continue;
        TCorrectionParse parsed = ParseCorrection(sample.text);
        if (!parsed.correction) throw std::runtime_error(parsed.error.message);
        return *parsed.correction;
    }
    throw std::runtime_error("no sample " + std::string(name));
}

void BM_FitParametric(benchmark::State& state) {
    const TCorrection target = Sample("ParametricEQ over-ear closed");
    const TFitOptions options{.dbPerLevel = 2, .hasPreamp = state.range(0) != 0, .noBoost = true};
    for (auto _ : state) benchmark::DoNotOptimize(FitCorrection(target, options));
}
BENCHMARK(BM_FitParametric)->ArgName("preamp")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_FitGraphic(benchmark::State& state) {
    const TCorrection target = Sample("GraphicEQ over-ear closed");
    const TFitOptions options{.dbPerLevel = 2, .hasPreamp = state.range(0) != 0, .noBoost = true};
    for (auto _ : state) benchmark::DoNotOptimize(FitCorrection(target, options));
}
BENCHMARK(BM_FitGraphic)->ArgName("preamp")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ParseGraphic(benchmark::State& state) {
    const std::string_view text = kCorrectionSamples[6].text;
    for (auto _ : state) benchmark::DoNotOptimize(ParseCorrection(text));
}
BENCHMARK(BM_ParseGraphic)->Unit(benchmark::kMicrosecond);

// Not a timing: the fit's and rounding's errors for each sample, no boost, 2 dB per level.
void BM_Errors(benchmark::State& state) {
    const auto& sample = kCorrectionSamples[state.range(0)];
    const TCorrection target = Sample(sample.name);
    const TFitOptions options{.dbPerLevel = 2, .hasPreamp = state.range(1) != 0, .noBoost = true};
    TFitResult fit;
    for (auto _ : state) fit = FitCorrection(target, options);
    state.SetLabel(std::string(sample.name));
    state.counters["fit_dB"] = fit.rmsDb;
    state.counters["rounded_dB"] = fit.roundedRmsDb;
    state.counters["peak_dB"] = fit.peakDb;
}
BENCHMARK(BM_Errors)
    ->ArgNames({"sample", "preamp"})
    ->ArgsProduct({benchmark::CreateDenseRange(0, std::size(kCorrectionSamples) - 1, 1), {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orv

BENCHMARK_MAIN();
