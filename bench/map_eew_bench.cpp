// The cost of the map EEW store on the warning road with 1,000 retained records:
// taking one record, building the snapshot that is rebuilt twice a second, and the
// whole step from a Wolfx message text to a snapshot ready to compare and publish.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "feeds/map_eew.hpp"
#include "feeds/wolfx_eew.hpp"
#include "support/rfc3339.hpp"

namespace {

using namespace quorvel;
using namespace quorvel::feeds;
using nlohmann::json;

// Four benchmarks, each filling a store of its own with the same synthetic records and then timing
// work on it. Three of them feed it a higher revision or serial on each turn, so no turn repeats
// an earlier input, while the snapshot benchmark changes only the time it passes. Times derive
// from one fixed instant rather than the real clock, which keeps the records' ages equal from run
// to run. Making the input is part of the timed loop.
constexpr std::int64_t kT0 = 1'704'093'030'000;  // 2024-01-01T07:10:30Z
// The ingest loops name the last filled record literally as "e999", so a change here needs the
// same change there.
constexpr int kRetained = 1000;

// All three timestamps take issued_at, and cenc changes only the source label and the intensity
// scale; the source descriptor stays the Wolfx one.
json record(const std::string& event_id, std::uint64_t revision, std::int64_t issued_at, bool final, bool cenc) {
    return json{{"source", wolfx_source_descriptor()},
                {"sourceEventId", event_id},
                {"revision", revision},
                {"messageType", revision == 1 ? "new" : "update"},
                {"issuedAt", format_rfc3339_ms(issued_at)},
                {"receivedAt", format_rfc3339_ms(issued_at)},
                {"processedAt", format_rfc3339_ms(issued_at)},
                {"severity", "moderate"},
                {"isTest", false},
                {"isFinal", final},
                {"rawSourceLabel", cenc ? "中国地震台网" : "日本气象厅"},
                {"epicenter", "石川県能登地方"},
                {"latitude", 37.5},
                {"longitude", 137.2},
                {"depthKm", 10.0},
                {"magnitude", 5.1},
                {"maximumIntensity", "5-"},
                {"intensityScale", cenc ? "china" : "jma"},
                {"calculationMethod", "normal"}};
}

// 1,000 records of the last hours: mostly ended JMA and CENC events, a few live.
MapEewStore filled_store() {
    MapEewStore store;
    for (int i = 0; i < kRetained; ++i) {
        // One record a minute: i = 0 lies 1,000 minutes before kT0, i = 999 one minute before.
        const std::int64_t at = kT0 - (kRetained - i) * 60'000LL;
        const bool live = i >= kRetained - 5;
        // The last five, e995 to e999, are issued 5 to 1 ms before kT0 and are not final, so they
        // count as live at kT0.
        const std::int64_t issued = live ? kT0 - (kRetained - i) : at;
        // Every third ended record is a CENC one. 999 divides by 3 too, but e999 is live and so
        // stays a JMA record, matching the updates sent to it later.
        store.ingest_map_eew_record(record("e" + std::to_string(i), 1, issued, !live, !live && i % 3 == 0),
                                    "fp-" + std::to_string(i), live ? kT0 : at);
    }
    return store;
}

void IngestWith1000Retained(benchmark::State& state) {
    MapEewStore store = filled_store();
    std::uint64_t revision = 1;
    for (auto _ : state) {
        ++revision;
        // The fill left e999 at revision 1 and this loop starts at 2, so each turn updates an
        // event the store was already given.
        bool taken = store.ingest_map_eew_record(record("e999", revision, kT0, false, false),
                                                 "fp-r" + std::to_string(revision), kT0);
        benchmark::DoNotOptimize(taken);
    }
    state.counters["records"] = static_cast<double>(store.record_count());
}
BENCHMARK(IngestWith1000Retained);

void SnapshotWith1000Retained(benchmark::State& state) {
    MapEewStore store = filled_store();
    std::int64_t now = kT0;
    for (auto _ : state) {
        // Each build gets a time 1 ms later than the one before.
        json snapshot = store.build_map_eew_snapshot(true, ++now);
        benchmark::DoNotOptimize(snapshot);
    }
}
BENCHMARK(SnapshotWith1000Retained);

void IngestThenSnapshotWith1000Retained(benchmark::State& state) {
    MapEewStore store = filled_store();
    std::uint64_t revision = 1;
    // Built before the loop so that the first comparison has a predecessor.
    json held = store.build_map_eew_snapshot(true, kT0);
    for (auto _ : state) {
        ++revision;
        store.ingest_map_eew_record(record("e999", revision, kT0, false, false), "fp-r" + std::to_string(revision),
                                    kT0);
        json snapshot = store.build_map_eew_snapshot(true, kT0);
        benchmark::DoNotOptimize(same_map_eew_snapshot(held, snapshot));
        // The move must follow the comparison, since it leaves snapshot without its contents.
        held = std::move(snapshot);
    }
}
BENCHMARK(IngestThenSnapshotWith1000Retained);

// From the socket's text to the snapshot, as the Wolfx task does for each warning.
void WolfxMessageToSnapshotWith1000Retained(benchmark::State& state) {
    MapEewStore store = filled_store();
    // Raised before use, so the first message carries serial 2; its EventID is none of the filled
    // ones.
    std::uint64_t serial = 1;
    for (auto _ : state) {
        ++serial;
        std::string text =
            R"({"type":"jma_eew","Title":"緊急地震速報（予報）","CodeType":"Ｍ、最大予測震度及び主要動到達予測時刻の緊急地震速報",)"
            R"("Issue":{"Source":"東京","Status":"通常"},"EventID":"20240101161010","Serial":)" +
            std::to_string(serial) +
            R"(,"AnnouncedTime":"2024/01/01 16:10:22","OriginTime":"2024/01/01 16:10:09","Hypocenter":"石川県能登地方",)"
            R"("Latitude":37.5,"Longitude":137.2,"Magunitude":7.4,"Depth":10,"MaxIntensity":"6強",)"
            R"("isSea":false,"isTraining":false,"isAssumption":false,"isWarn":true,"isFinal":false,"isCancel":false})";
        json message = json::parse(text);
        if (parse_wolfx_eew(store, message, kT0)) {
            json snapshot = store.build_map_eew_snapshot(true, kT0);
            benchmark::DoNotOptimize(snapshot);
        }
    }
}
BENCHMARK(WolfxMessageToSnapshotWith1000Retained);

}  // namespace
