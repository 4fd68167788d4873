// The NIED picture work of one layer pass: checking, decoding and sampling a
// 352x400 GIF at 2,000 stations, next to giflib decoding the same file alone
// (the "x_bare_decode" counter is the ratio). The program's path checks the
// picture when it arrives and samples the decoding it kept; the second case
// checks and then samples the bytes, decoding twice. Also the colour matchers
// with and without the per-picture cache.
//
//   ./build/bench/quorvel_bench --benchmark_filter=Nied

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>

#include "../tests/feeds/image_fixtures.hpp"
#include "feeds/nied.hpp"
#include "support/image_decode.hpp"

namespace {

using namespace quorvel;
using namespace quorvel::feeds;

constexpr int station_count = 2'000;

struct Scene {
    std::vector<std::uint8_t> picture;
    std::vector<NiedStationSpec> stations;
    std::vector<test::Rgb> station_colours;
};

// Stations at distinct pixels, painted in scale colours as a real picture would
// show them (many stations share a colour), on a white map.
const Scene& scene() {
    static const Scene built = [] {
        Scene scene;
        std::mt19937 random(42);
        const auto& scale = load_nied_color_scale();
        test::GifCanvas canvas(352, 400);
        std::vector<bool> used(352 * 400, false);
        while (static_cast<int>(scene.stations.size()) < station_count) {
            std::uint32_t x = random() % 352;
            std::uint32_t y = random() % 400;
            if (used[y * 352 + x]) continue;
            used[y * 352 + x] = true;
            const auto& entry = scale[random() % 60];
            test::Rgb colour{static_cast<std::uint8_t>(entry.r), static_cast<std::uint8_t>(entry.g),
                             static_cast<std::uint8_t>(entry.b)};
            canvas.paint(static_cast<int>(x), static_cast<int>(y), colour);
            scene.stations.push_back(NiedStationSpec{"S" + std::to_string(scene.stations.size()), "K_NET", x, y});
            scene.station_colours.push_back(colour);
        }
        scene.picture = canvas.encode();
        return scene;
    }();
    return built;
}

int read_from_span(GifFileType* gif, GifByteType* into, int wanted) {
    auto* source = static_cast<std::pair<const std::vector<std::uint8_t>*, std::size_t>*>(gif->UserData);
    auto count = std::min<std::size_t>(static_cast<std::size_t>(wanted), source->first->size() - source->second);
    std::memcpy(into, source->first->data() + source->second, count);
    source->second += count;
    return static_cast<int>(count);
}

void bare_giflib_decode(const std::vector<std::uint8_t>& bytes) {
    std::pair<const std::vector<std::uint8_t>*, std::size_t> source{&bytes, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&source, read_from_span, &error);
    if (!gif) return;
    benchmark::DoNotOptimize(DGifSlurp(gif));
    benchmark::DoNotOptimize(gif->SavedImages);
    DGifCloseFile(gif, &error);
}

double seconds_per_bare_decode(const std::vector<std::uint8_t>& bytes) {
    constexpr int rounds = 200;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) bare_giflib_decode(bytes);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / rounds;
}

void NiedBareGiflibDecode(benchmark::State& state) {
    const auto& picture = scene().picture;
    for (auto _ : state) bare_giflib_decode(picture);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * picture.size()));
}
BENCHMARK(NiedBareGiflibDecode);

// Runs `pass` (one picture's check and sampling) per iteration and reports it
// against a bare decode. `pass` answers false to stop with an error.
template <class Pass>
void time_picture_passes(benchmark::State& state, Pass pass) {
    const auto& input = scene();
    const double bare = seconds_per_bare_decode(input.picture);
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!pass(input)) {
            state.SkipWithError("the picture did not pass the check");
            break;
        }
    }
    double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                  static_cast<double>(state.iterations());
    state.counters["x_bare_decode"] = ours / bare;
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * station_count));
}

void NiedValidateDecodeSample2000Stations(benchmark::State& state) {
    time_picture_passes(state, [](const Scene& input) {
        auto checked = check_nied_gif(input.picture);
        if (!checked) return false;
        auto samples = sample_nied_pixels(**checked, "surface", input.stations);
        benchmark::DoNotOptimize(samples);
        return true;
    });
}
BENCHMARK(NiedValidateDecodeSample2000Stations);

// Checking and then sampling the bytes: two decodings.
void NiedValidateThenSampleBytes2000Stations(benchmark::State& state) {
    time_picture_passes(state, [](const Scene& input) {
        auto checked = validate_nied_gif(input.picture);
        benchmark::DoNotOptimize(checked);
        auto samples = sample_nied_image(input.picture, "surface", input.stations);
        benchmark::DoNotOptimize(samples);
        return true;
    });
}
BENCHMARK(NiedValidateThenSampleBytes2000Stations);

void NiedIntensityMatchWithoutCache(benchmark::State& state) {
    const auto& colours = scene().station_colours;
    for (auto _ : state) {
        for (const auto& colour : colours) benchmark::DoNotOptimize(match_intensity_color(colour[0], colour[1], colour[2]));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * colours.size()));
}
BENCHMARK(NiedIntensityMatchWithoutCache);

// One cache per picture, as the sampling uses it.
void NiedIntensityMatchWithCache(benchmark::State& state) {
    const auto& colours = scene().station_colours;
    for (auto _ : state) {
        NiedColorCache cache;
        for (const auto& colour : colours) benchmark::DoNotOptimize(cache.intensity(colour[0], colour[1], colour[2]));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * colours.size()));
}
BENCHMARK(NiedIntensityMatchWithCache);

void NiedPgaMatchWithoutCache(benchmark::State& state) {
    const auto& colours = scene().station_colours;
    for (auto _ : state) {
        for (const auto& colour : colours) benchmark::DoNotOptimize(pga_from_color(colour[0], colour[1], colour[2]));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * colours.size()));
}
BENCHMARK(NiedPgaMatchWithoutCache);

void NiedPgaMatchWithCache(benchmark::State& state) {
    const auto& colours = scene().station_colours;
    for (auto _ : state) {
        NiedColorCache cache;
        for (const auto& colour : colours) benchmark::DoNotOptimize(cache.pga(colour[0], colour[1], colour[2]));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * colours.size()));
}
BENCHMARK(NiedPgaMatchWithCache);

}  // namespace
