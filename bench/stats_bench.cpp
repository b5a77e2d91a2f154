// The statistics of a run and the long trend, with no window: 10 million frames through the
// statistics (goal: at most 0.5 s), and the trend's decimation to 1,000 pixel columns for 100
// frames against an hour of frames. "allocs" is heap allocations per iteration.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "bench/alloc_count.h"
#include "stats/run_statistics.h"
#include "stats/trend.h"

namespace {

constexpr long long TEN_MILLION = 10000000;
constexpr double FRAME_PERIOD = 72.0 / 1920.0; // seconds between frames at 19200 baud
constexpr int COLUMNS = 1000;

// A drifting, noisy measured value around setpoint 1024 +/- 20 counts.
std::vector<MeasuredFrame> Frames(size_t count) {
    std::mt19937 random(1);
    std::normal_distribution<double> noise(0, 6);
    std::vector<MeasuredFrame> frames(count);
    for (size_t k = 0; k < count; ++k) {
        MeasuredFrame &f = frames[k];
        f.values.Mvalue = uint16_t(1024 + 10 * std::sin(k / 500.0) + noise(random));
        f.values.umValue = 31750u * f.values.Mvalue / 1000u + 20000u;
        f.values.tol = 20;
        f.setpoint = 1024;
        f.inTolerance = std::abs(int(f.values.Mvalue) - 1024) <= 20;
        f.time = double(k) * FRAME_PERIOD;
    }
    return frames;
}

void StatisticsOfTenMillionFrames(benchmark::State &state) {
    const std::vector<MeasuredFrame> frames = Frames(4096);
    uint64_t allocations = 0;
    for (auto _ : state) {
        RunStatistics run;
        const uint64_t before = AllocationCount();
        for (long long k = 0; k < TEN_MILLION; ++k)
            run.OnFrame(frames[size_t(k) & 4095]);
        allocations += AllocationCount() - before;
        benchmark::DoNotOptimize(run.Summary().counts.SampleDeviation());
    }
    state.counters["allocs"] = double(allocations) / double(state.iterations());
    state.SetLabel("goal: at most 0.5 s");
}
BENCHMARK(StatisticsOfTenMillionFrames)->Unit(benchmark::kMillisecond);

// The trend of `frames` frames drawn into 1,000 columns: an hour is about 94,000 frames.
void TrendDecimation(benchmark::State &state) {
    const size_t count = size_t(state.range(0));
    TrendStore store;
    for (const MeasuredFrame &f : Frames(count))
        store.OnFrame(f);
    std::vector<TrendColumn> columns(COLUMNS);
    const double from = store.At(0).time, to = store.At(count - 1).time + FRAME_PERIOD;
    uint64_t allocations = 0;
    for (auto _ : state) {
        const uint64_t before = AllocationCount();
        store.Decimate(from, to, TrendUnit::MILLIMETRES, columns.data(), COLUMNS);
        allocations += AllocationCount() - before;
        benchmark::DoNotOptimize(columns.data());
    }
    state.counters["allocs"] = double(allocations) / double(state.iterations());
}
BENCHMARK(TrendDecimation)->Arg(100)->Arg(96000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
