// The cost of one hypocentre estimation in the script runtime: a run that goes
// all the way to the 2,000,000-operation budget (2000 detected stations), and a
// typical one of 30 detected and 300 quiet stations. Each is set against the
// same candidate evaluations done on plain doubles (the ratio is the price of
// the script's dynamic values), and counts heap allocations per operation.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>

#include "hypocentre/jma2001_coefficients.hpp"
#include "hypocentre/srev_hyp.hpp"
#include "hypocentre/srev_hyp_generated.hpp"
#include "hypocentre/srev_runtime.hpp"

namespace {

std::atomic<std::uint64_t> g_allocations{0};

}  // namespace

void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace quorvel::hypocentre;

NativeHypInput event(int detected, int quiet) {
    NativeHypInput input;
    input.detected_count = static_cast<std::uint64_t>(detected);
    input.extent = 100;
    input.frame_at = 30'000;
    for (int i = 0; i < detected; ++i) {
        const double angle = i * 2.4;
        const double radius = 0.05 + 1.5 * i / detected;
        input.stations.push_back({139.7 + radius * std::cos(angle), 35.6 + radius * std::sin(angle),
                                  5'000.0 + 80.0 * radius * 111, std::nullopt});
    }
    for (int i = 0; i < quiet; ++i) {
        const double angle = i * 1.3;
        const double radius = 1.0 + 3.0 * i / quiet;
        input.stations.push_back(
            {139.7 + radius * std::cos(angle), 35.6 + radius * std::sin(angle), std::nullopt, std::nullopt});
    }
    return input;
}

// 2000 detected stations whose onsets point far from the reference station: a
// long walk in which every candidate visits all 2000 stations, until the budget
// runs out.
NativeHypInput budget_event() {
    NativeHypInput input;
    input.detected_count = 2000;
    input.extent = 100;
    input.frame_at = 100'000;
    for (int i = 0; i < 2000; ++i) {
        const double longitude = 138.0 + (i % 50) * 0.08;
        const double latitude = 34.0 + (i / 50) * 0.08;
        const double km = std::hypot((longitude - 141.5) * 90.6, (latitude - 36.5) * 111.0);
        input.stations.push_back({longitude, latitude, 1'000.0 + km / 6.0 * 1000, std::nullopt});
    }
    return input;
}

void run_script(benchmark::State& state, const NativeHypInput& input) {
    std::uint64_t ticks = 0;
    std::uint64_t allocations = 0;
    std::uint64_t runs = 0;
    for (auto _ : state) {
        auto seeded = seed_srev_hyp_state(input);
        const auto before = g_allocations.load();
        auto status = estimate_hypocentre(*seeded, {SrevValue::number(1), SrevValue::number(0)});
        allocations += g_allocations.load() - before;
        ticks += seeded->operation_counter;
        ++runs;
        benchmark::DoNotOptimize(status);
    }
    state.counters["operations"] = static_cast<double>(ticks) / static_cast<double>(runs);
    state.counters["allocations_per_operation"] = static_cast<double>(allocations) / static_cast<double>(ticks);
}

// The same candidate evaluations as plain native arithmetic: distance, travel
// time and the spread of implied origin times at every station, for as many
// candidates as the script evaluated.
double native_candidate(const NativeHypInput& input, double lon, double lat, double depth) {
    const auto& table = jma_travel_time_coefficients();
    constexpr double radians = 3.141592653589793 / 180;
    const std::size_t row = 142 + static_cast<std::size_t>(std::floor(depth / 10 + 0.5));
    double sum = 0, sum_sq = 0;
    for (std::size_t i = 0; i < input.detected_count; ++i) {
        const auto& station = input.stations[i];
        const double cosine = std::sin(lat * radians) * std::sin(station.latitude * radians) +
                              std::cos(lat * radians) * std::cos(station.latitude * radians) *
                                  std::cos((lon - station.longitude) * radians);
        const double distance = 111.31949 * std::acos(std::min(1.0, cosine)) / radians;
        const double x = std::sqrt(distance * distance + depth * depth);
        double travel = 0, power = 1;
        for (std::size_t k = 0; k < 6; ++k) travel += table[6 * row + k] * (power *= x);
        const double implied = *station.onset_at / 1000 - travel;
        sum += implied;
        sum_sq += implied * implied;
    }
    const double n = static_cast<double>(input.detected_count);
    return sum_sq / n - (sum / n) * (sum / n);
}

void run_native(benchmark::State& state, const NativeHypInput& input) {
    auto seeded = seed_srev_hyp_state(input);
    (void)estimate_hypocentre(*seeded, {SrevValue::number(1), SrevValue::number(0)});
    // One evaluation visits every station at about nine operations each.
    const auto candidates = std::max<std::uint64_t>(1, seeded->operation_counter / (9 * input.stations.size()));
    for (auto _ : state) {
        double total = 0;
        for (std::uint64_t c = 0; c < candidates; ++c)
            total += native_candidate(input, 139.7 + 0.001 * static_cast<double>(c % 50), 35.6, 30);
        benchmark::DoNotOptimize(total);
    }
    state.counters["candidates"] = static_cast<double>(candidates);
}

void EstimateAtTheOperationBudget(benchmark::State& state) { run_script(state, budget_event()); }
void NativeDoublesAtTheOperationBudget(benchmark::State& state) { run_native(state, budget_event()); }
void Estimate30Detected300Quiet(benchmark::State& state) { run_script(state, event(30, 300)); }
void NativeDoubles30Detected300Quiet(benchmark::State& state) { run_native(state, event(30, 300)); }

BENCHMARK(EstimateAtTheOperationBudget)->Unit(benchmark::kMillisecond);
BENCHMARK(NativeDoublesAtTheOperationBudget)->Unit(benchmark::kMillisecond);
BENCHMARK(Estimate30Detected300Quiet)->Unit(benchmark::kMillisecond);
BENCHMARK(NativeDoubles30Detected300Quiet)->Unit(benchmark::kMillisecond);

}  // namespace
