// The corrected clock is read on hot paths (every debug-log line, every
// station record, every signed request).
#include <benchmark/benchmark.h>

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

void BM_NetworkTimeSnapshot(benchmark::State& state) {
    auto& clock = shared_clock();
    for (auto _ : state) benchmark::DoNotOptimize(clock.snapshot());
}
BENCHMARK(BM_NetworkTimeSnapshot);

}  // namespace
