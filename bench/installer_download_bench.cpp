// Downloading a 200 MB installer from the local HTTPS release host, segmented
// (the host honours ranges) and as one stream (it ignores them): throughput and
// peak memory of the download, against `curl -o` followed by `sha256sum` of the
// same file from the same host in the same run.
//
// Counters: "bytes_per_second" of the program's download; "peak_rss_growth_MiB"
// how far the process's peak resident size rose above its size before the
// download (the host's copy of the file is already resident); "curl_sha256sum_s"
// the mean time of the reference; "ratio" the program's mean time over it.
// Run: ./build/bench/quorvel_bench --benchmark_filter=InstallerDownload

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "desktop/installer_download.hpp"
#include "fakes/release_host.hpp"
#include "test_support.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kFileBytes = 200'000'000;

std::shared_ptr<const std::string> installer_file() {
    static auto bytes = [] {
        auto text = std::make_shared<std::string>(kFileBytes, '\0');
        std::uint64_t state = 0x9e3779b97f4a7c15ull;
        for (std::size_t i = 0; i + 8 <= text->size(); i += 8) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            std::memcpy(text->data() + i, &state, 8);
        }
        return std::shared_ptr<const std::string>(std::move(text));
    }();
    return bytes;
}

// A field of /proc/self/status in kB ("VmRSS", "VmHWM").
long status_kib(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field + ":")) return std::atol(line.c_str() + field.size() + 1);
    }
    return 0;
}

// Lets the peak resident size start again from the present one.
void reset_peak_rss() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

double curl_and_sha256sum_seconds(const std::string& url, const fs::path& folder) {
    const fs::path out = folder / "curl-copy.exe";
    const std::string command = "curl -sS --fail --cacert '" + test::TestCa::instance().ca_file().string() +
                                "' -o '" + out.string() + "' '" + url + "' && sha256sum '" + out.string() +
                                "' > /dev/null";
    auto started = Clock::now();
    int status = std::system(command.c_str());
    double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    fs::remove(out);
    return status == 0 ? seconds : -1;
}

void run_download(benchmark::State& state, bool ranges) {
    test::TempDir folder;
    test::FakeReleaseHost host;
    const std::string path = ranges ? "/downloads/segmented.exe" : "/downloads/single.exe";
    host.publish(path, installer_file(), ranges);
    const std::string sha256 = test::sha256_hex_of(*installer_file());
    const std::string url = host.url(path);

    double ours = 0;
    double reference = 0;
    long peak_growth_kib = 0;
    for (auto _ : state) {
        const long before = status_kib("VmRSS");
        reset_peak_rss();
        desktop::ProgressSink progress([](std::string) {}, Clock::now());
        auto started = Clock::now();
        auto downloaded = desktop::download_installer(url, sha256, progress,
                                                      {folder.path(), test::TestCa::instance().ca_file()});
        double seconds = std::chrono::duration<double>(Clock::now() - started).count();
        peak_growth_kib = std::max(peak_growth_kib, status_kib("VmHWM") - before);
        if (!downloaded) {
            state.SkipWithError(downloaded.error().c_str());
            return;
        }
        fs::remove(*downloaded);
        state.SetIterationTime(seconds);
        ours += seconds;

        double curl = curl_and_sha256sum_seconds(url, folder.path());
        if (curl < 0) {
            state.SkipWithError("curl -o and sha256sum failed");
            return;
        }
        reference += curl;
    }
    const double iterations = static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kFileBytes));
    state.counters["peak_rss_growth_MiB"] = static_cast<double>(peak_growth_kib) / 1024.0;
    state.counters["curl_sha256sum_s"] = reference / iterations;
    state.counters["ratio"] = ours / reference;
}

void BM_InstallerDownloadSegmented(benchmark::State& state) { run_download(state, true); }
void BM_InstallerDownloadSingleStream(benchmark::State& state) { run_download(state, false); }

BENCHMARK(BM_InstallerDownloadSegmented)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InstallerDownloadSingleStream)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvel
