// The station tools at their limits:
// - one reaction step at 1,000, 5,000 and 16,000 stations, with the id set
//   changed (the neighbour graph is rebuilt) and unchanged; "vs_all_pairs" is
//   how many times faster the step is than the distances of every pair of
//   stations alone (what a search without the latitude band would cost);
// - the full 32 MiB replay through the headless host: "wall_s", the host's peak
//   resident size "host_peak_MiB" and the request's JSON text "json_text_MiB".

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>

#include <nlohmann/json.hpp>

#include "fakes/station_inventory.hpp"
#include "miniseed_reference.hpp"
#include "stations/station_reaction_detector.hpp"
#include "test_support.hpp"

namespace {

using namespace quorvel;
using namespace quorvel::stations;

// The generator is seeded with the same number on every call and the draws follow a fixed order,
// so two calls with equal counts give identical positions and intensities. Only the suffix can
// make them differ: station 0 is "st0" with an empty suffix and "st0b" with "b", at the same
// coordinates.
std::vector<StationReactionSample> bench_stations(std::size_t count, const std::string& suffix) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> latitude(30, 45), longitude(128, 146), intensity(0, 3);
    std::vector<StationReactionSample> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        samples[i].id = "st" + std::to_string(i) + suffix;
        samples[i].latitude = latitude(random);
        samples[i].longitude = longitude(random);
        samples[i].intensity = intensity(random);
    }
    return samples;
}

// Visits ordered pairs, each station with itself included, so 1,000 stations cost 1,000,000
// distance calls and 16,000 cost 256,000,000. The count of near pairs is handed to DoNotOptimize
// because otherwise the compiler could drop the whole loop as unused work.
double all_pairs_seconds(const std::vector<StationReactionSample>& samples) {
    const auto begin = std::chrono::steady_clock::now();
    std::size_t near = 0;
    for (const auto& a : samples)
        for (const auto& b : samples) near += haversine_km(a, b) <= 80;
    benchmark::DoNotOptimize(near);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

void BM_ReactionStep(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const bool ids_change = state.range(1) != 0;
    // Both batches describe the same stations in the same places, so the two variants of the
    // benchmark differ in nothing but whether the ids alternate.
    const std::vector<std::vector<StationReactionSample>> batches = {bench_stations(count, ""),
                                                                     bench_stations(count, ids_change ? "b" : "")};
    StationReactionDetector detector;
    double now = 0;
    // The first step always builds the graph; the timed ones follow it.
    (void)detector.ingest_reaction_samples(batches[1], now);
    // Starting at 0 matters: the untimed step took batch 1, so the timed ones run 0, 1, 0, 1 and
    // each gets a batch other than the one before it. With changing ids, no timed step then meets
    // the id set it has just seen.
    std::size_t turn = 0;
    // Starts above any real step time so that the first pass replaces it. The minimum is kept
    // because it is the pass least disturbed by other work on the machine.
    double fastest = 1e9;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(detector.ingest_reaction_samples(batches[turn++ % 2], now += 1000));
        fastest = std::min(fastest, std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
    }
    // The pairwise pass runs once, after the timed loop, so it adds nothing to the reported step
    // time. A pass of 0.2 s against a fastest step of 0.002 s gives 100.
    state.counters["vs_all_pairs"] = all_pairs_seconds(batches[0]) / fastest;
}
BENCHMARK(BM_ReactionStep)
    ->ArgsProduct({{1000, 5000, 16000}, {0, 1}})
    ->ArgNames({"stations", "ids_changed"})
    ->Unit(benchmark::kMillisecond);

// 8,192 records of 4,096 bytes (480 int32 samples each) in 64 files: exactly
// 33,554,432 bytes and 3,932,160 samples, within the replay's limits.
nlohmann::json full_replay_files() {
    using namespace quorvel::stations::testing;
    const std::vector<std::string> channels = {"EHZ", "EHE", "EHN"};
    nlohmann::json files = nlohmann::json::array();
    nlohmann::json file = nlohmann::json::array();
    std::vector<std::int32_t> samples(480);
    for (int r = 0; r < 8192; ++r) {
        PackRequest request;
        request.encoding = DE_INT32;
        request.record_length = 4096;
        request.channel = channels[r % 3];
        // Three consecutive records share a start time, one for each channel: r = 0, 1 and 2 start
        // together, and r = 3 returns to EHZ one step later. The step is in microseconds, the unit
        // of hptime_t.
        request.start += static_cast<hptime_t>(r / 3) * 4'800'000;  // 4.8 s per record and channel
        // The remainder keeps values within -20 to 20, and r shifts the pattern from record to
        // record. For r = 0, sample 1 is 37 - 20 = 17 and sample 2 is 74 % 41 - 20 = 13.
        for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int32_t>((i * 37 + r) % 41) - 20;
        // Each byte becomes a JSON number of its own, one to three digits and a comma, which is
        // why the request text is larger than the data it carries.
        for (const auto& record : pack_with_reference(request, samples))
            for (auto byte : record) file.push_back(byte);
        // The equality relies on each pass adding exactly 4,096 bytes. A file closes after 128
        // records, and 8192 / 128 leaves no remainder, so nothing is still waiting in the buffer
        // when the loop ends.
        if (file.size() == 128 * 4096) files.push_back(std::exchange(file, nlohmann::json::array()));
    }
    return files;
}

// Reads one numeric field from Linux's per-process status file. The colon in the prefix stops a
// longer field name from matching, and stol skips the padding and stops before the unit. A missing
// file or field gives 0.
long host_status_kib(int pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    }
    return 0;
}

void BM_FullReplayThroughHost(benchmark::State& state) {
    test::StationInventory inventory;
    // Built once, before the loop, so that neither packing the records nor serialising the request
    // counts towards the wall time.
    const std::string line = nlohmann::json{{"id", 1},
                                            {"command", "decode_qwr_miniseed"},
                                            {"args",
                                             {{"files", full_replay_files()},
                                              {"xml", inventory.xml()},
                                              {"network", "AM"},
                                              {"station", "R1234"},
                                              {"location", "00"}}}}
                                 .dump();
    double wall = 0;
    long peak_kib = 0;
    std::size_t answer_bytes = 0;
    for (auto _ : state) {
        test::TempDir home;
        test::IpcHostSession host(home.path());
        const auto begin = std::chrono::steady_clock::now();
        host.send(line);
        auto answer = host.wait_for([](const nlohmann::json& l) { return l.value("id", -1) == 1; },
                                    std::chrono::minutes(5));
        wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        if (answer.is_null() || answer["ok"] != true) state.SkipWithError("the replay failed");
        answer_bytes = host.last_line_text().size();
        // Read before the session is finished, because the status entry disappears with the
        // process. VmHWM is the kernel's high-water mark, so a peak reached during decoding still
        // shows after the answer is out.
        peak_kib = host_status_kib(host.pid(), "VmHWM");
        host.finish();
    }
    state.counters["wall_s"] = wall;
    state.counters["host_peak_MiB"] = static_cast<double>(peak_kib) / 1024.0;
    state.counters["json_text_MiB"] = static_cast<double>(line.size()) / 1048576.0;
    state.counters["answer_MiB"] = static_cast<double>(answer_bytes) / 1048576.0;
}
// The counters are assigned, not summed, so they describe the last pass; with a single iteration
// that is the whole measurement.
BENCHMARK(BM_FullReplayThroughHost)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
