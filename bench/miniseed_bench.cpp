// miniSEED decoding throughput against the reference library on the same
// records, and the station measurement of one second of three-axis data as a
// multiple of real time, beside the bare transforms of its chain.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "miniseed_reference.hpp"
#include "station_signals.hpp"
#include "stations/miniseed.hpp"
#include "stations/station_analysis.hpp"
#include "stations/station_measurement.hpp"

namespace {

using namespace quorvel::stations;
using namespace quorvel::stations::testing;

std::vector<Bytes> records_of(int encoding) {
    PackRequest request;
    request.encoding = encoding;
    if (encoding == DE_FLOAT64) {
        std::vector<double> values;
        for (auto v : random_walk(20000, 12, 11)) values.push_back(v / 3.0);
        return pack_with_reference(request, values);
    }
    return pack_with_reference(request, random_walk(20000, encoding == DE_STEIM1 ? 14 : 10, 11));
}

template <class Decode>
double seconds_for(const std::vector<Bytes>& records, int passes, Decode decode) {
    const auto begin = std::chrono::steady_clock::now();
    for (int pass = 0; pass < passes; ++pass)
        for (const auto& record : records) decode(record);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

// Samples per second of our decoder; "vs_reference" is its speed over msr_unpack's
// on the same records (goal: at least 1.0).
void BM_DecodeMiniseed(benchmark::State& state) {
    const int encoding = static_cast<int>(state.range(0));
    const auto records = records_of(encoding);
    std::size_t samples = 0;
    for (const auto& record : records) samples += unpack_with_reference(record).samples.size();
    for (auto _ : state)
        for (const auto& record : records) benchmark::DoNotOptimize(decode_miniseed_record(record, 0));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * samples));

    // Alternating passes, the fastest of each: robust against a busy machine.
    std::vector<Bytes> copies = records;
    double ours = 1e9, reference = 1e9;
    for (int pass = 0; pass < 30; ++pass) {
        ours = std::min(ours, seconds_for(records, 1, [](const Bytes& r) {
            benchmark::DoNotOptimize(decode_miniseed_record(r, 0));
        }));
        reference = std::min(reference, seconds_for(copies, 1, [](const Bytes& r) {
            MSRecord* msr = nullptr;
            msr_unpack(const_cast<char*>(reinterpret_cast<const char*>(r.data())), static_cast<int>(r.size()), &msr, 1, 0);
            msr_free(&msr);
        }));
    }
    state.counters["vs_reference"] = reference / ours;
}
BENCHMARK(BM_DecodeMiniseed)->ArgName("encoding")->Arg(DE_STEIM1)->Arg(DE_STEIM2)->Arg(DE_INT32)->Arg(DE_FLOAT64);

MiniseedRecord second_of(const char* channel, std::uint32_t rate, double start_ms, std::size_t axis, double t0) {
    static const SensorResponse response = geophone_response();
    std::vector<double> samples(rate);
    for (std::uint32_t i = 0; i < rate; ++i)
        samples[i] = geophone_counts(response, 0.1 + 0.05 * axis, 2.0, t0 + static_cast<double>(i) / rate);
    return station_record(channel, start_ms, rate, std::move(samples));
}

// One second of EHZ, EHE and EHN through the engine, after a full window;
// "x_real_time" is one second over the time it took (goal: 1000 at 100 Hz).
void BM_IngestStationSecond(benchmark::State& state) {
    const auto rate = static_cast<std::uint32_t>(state.range(0));
    MeasurementEngineState engine(geophone_response());
    const char* channels[3] = {"EHZ", "EHE", "EHN"};
    std::size_t second = 0;
    const auto feed = [&] {
        std::size_t outputs = 0;
        const double start = 1.7e12 + 1000.0 * static_cast<double>(second);
        for (std::size_t k = 0; k < 3; ++k)
            outputs += ingest_station_samples(engine, second_of(channels[k], rate, start, k, static_cast<double>(second)),
                                              start + 1000.0)
                           .size();
        ++second;
        return outputs;
    };
    for (int i = 0; i < 10; ++i) feed();
    for (auto _ : state) benchmark::DoNotOptimize(feed());
    state.counters["x_real_time"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_IngestStationSecond)->ArgName("rate")->Arg(100)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);

// The bare transforms over one ten-second axis: detrend, taper, low-pass and one deconvolution.
void BM_StationTransforms(benchmark::State& state) {
    const auto rate = static_cast<std::uint32_t>(state.range(0));
    const SensorResponse response = geophone_response();
    std::vector<double> window(10 * rate);
    for (std::size_t i = 0; i < window.size(); ++i)
        window[i] = geophone_counts(response, 0.2, 2.0, static_cast<double>(i) / rate);
    for (auto _ : state) {
        std::vector<double> x = window;
        detrend_linear(x);
        taper_cosine_ends(x);
        x = deconvolve_geophone(x, rate, response, 0, GroundMotion::acceleration);
        lowpass_butterworth4(x, rate, std::min(0.45 * rate, 10.0));
        benchmark::DoNotOptimize(x.data());
    }
}
BENCHMARK(BM_StationTransforms)->ArgName("rate")->Arg(100)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace
