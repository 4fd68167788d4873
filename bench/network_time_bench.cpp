// The corrected clock is read on hot paths (every debug-log line, every
// station record, every signed request).
#include <benchmark/benchmark.h>

#include <time.h>

#include "app/network_time.hpp"

namespace {

quorvel::NetworkTime& shared_clock() {
    static quorvel::NetworkTime clock{quorvel::NetworkTimeEndpoints{}};
    static bool synchronised = [] {
        clock.apply_sample(clock.corrected_now(), "time.example");
        clock.apply_sample(clock.corrected_now() + 5000, "a-long-source-label-that-would-not-fit-in-small-buffers.example");
        return true;
    }();
    (void)synchronised;
    return clock;
}

void BM_CorrectedNow(benchmark::State& state) {
    auto& clock = shared_clock();
    for (auto _ : state) benchmark::DoNotOptimize(clock.corrected_now());
}
BENCHMARK(BM_CorrectedNow)->Threads(1)->Threads(4);

// The floor the corrected clock is measured against: one bare vDSO read.
void BM_ClockGettime(benchmark::State& state) {
    for (auto _ : state) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        benchmark::DoNotOptimize(now);
    }
}
BENCHMARK(BM_ClockGettime)->Threads(1)->Threads(4);

// Readers on four threads while one more thread keeps applying samples: the
// sequence lock's retry path.
void BM_CorrectedNowWhileSynchronising(benchmark::State& state) {
    auto& clock = shared_clock();
    for (auto _ : state) {
        if (state.thread_index() == 0) {
            clock.apply_sample(clock.corrected_now() + 1, "time.example");
        } else {
            benchmark::DoNotOptimize(clock.corrected_now());
        }
    }
}
BENCHMARK(BM_CorrectedNowWhileSynchronising)->Threads(5);

void BM_NetworkTimeSnapshot(benchmark::State& state) {
    auto& clock = shared_clock();
    for (auto _ : state) benchmark::DoNotOptimize(clock.snapshot());
}
BENCHMARK(BM_NetworkTimeSnapshot);

}  // namespace
