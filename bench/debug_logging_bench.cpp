// One debug-log line: the front end's lines are written synchronously, one
// open, write and close each.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include "app/debug_logging.hpp"
#include "app/network_time.hpp"

namespace {

namespace fs = std::filesystem;

// Only builds a path and creates nothing on disk; a draw of 42 gives "quorvel-bench-log-42" under
// the temp directory, so runs are unlikely to share a folder.
fs::path fresh_folder() {
    std::random_device random;
    return fs::temp_directory_path() / ("quorvel-bench-log-" + std::to_string(random()));
}

quorvel::DebugLogger quiet_logger(const fs::path& folder) {
    // The folder is captured by value because the logger outlives this call, and the backlog
    // benchmark passes a temporary. The second callback returns a null console.
    return quorvel::DebugLogger([folder]() -> quorvel::Result<fs::path> { return folder; },
                                [](const fs::path&) { return std::unique_ptr<quorvel::DebugConsole>(); });
}

void BM_AppendDebugLogLine(benchmark::State& state) {
    quorvel::NetworkTime clock{quorvel::NetworkTimeEndpoints{}};
    fs::path folder = fresh_folder();
    auto logger = quiet_logger(folder);
    (void)quorvel::set_debug_logging(logger, clock, true);
    const std::string message = "GET https://api.example.com/v1/observations/latest 200 (34 ms)";
    for (auto _ : state) benchmark::DoNotOptimize(quorvel::append_debug_log(logger, clock, "network:fetch", message));
    // Stopped before the folder is removed, and outside the loop, so neither step is timed.
    quorvel::stop_debug_logger(logger, clock);
    // With an error code, a failed removal doesn't throw; the folder just stays behind.
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}
BENCHMARK(BM_AppendDebugLogLine);

// Unlike the benchmark above, this never calls set_debug_logging, so it times appends to a logger
// that was not switched on.
void BM_AppendDebugLogBacklog(benchmark::State& state) {
    quorvel::NetworkTime clock{quorvel::NetworkTimeEndpoints{}};
    auto logger = quiet_logger(fresh_folder());
    const std::string message = "GET https://api.example.com/v1/observations/latest 200 (34 ms)";
    for (auto _ : state) benchmark::DoNotOptimize(quorvel::append_debug_log(logger, clock, "network:fetch", message));
}
BENCHMARK(BM_AppendDebugLogBacklog);

}  // namespace
