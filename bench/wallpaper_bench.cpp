// The wallpaper texture path: our LZ4 block decoder against liblz4's
// LZ4_decompress_safe on a 64 MB texture, and the Lanczos downscale of an
// 8192 x 4096 picture to 4096 x 2048 beside a plain copy of the same buffer.

#include <benchmark/benchmark.h>

#include <lz4.h>

#include <cstring>
#include <random>
#include <vector>

#include "desktop/wallpaper_image.hpp"
#include "desktop/wallpaper_texture.hpp"

namespace {

using quorvel::image::RgbaImage;

// A 4096 x 4096 RGBA texture: smooth gradients with some noise, roughly as
// compressible as a painted wallpaper.
const std::vector<std::uint8_t>& raw_texture() {
    // Built on the first call and then shared, so the compressor, the check and both decoders work
    // from the same 67,108,864 bytes.
    static const std::vector<std::uint8_t> pixels = [] {
        const std::size_t side = 4096;
        std::vector<std::uint8_t> out(side * side * 4);
        std::mt19937 random(7);
        for (std::size_t y = 0; y < side; ++y) {
            for (std::size_t x = 0; x < side; ++x) {
                std::uint8_t* p = &out[(y * side + x) * 4];
                // About one pixel in sixteen draws a second number, from 0 to 3, and only the red
                // channel receives it. That breaks up some of the long matches the gradients would
                // otherwise give.
                const std::uint8_t noise = (random() & 0x0f) == 0 ? static_cast<std::uint8_t>(random() & 3) : 0;
                // The gradient alone reaches 4095 / 16 = 255, so noise at the right edge wraps
                // round: 255 + 3 is stored as 2.
                p[0] = static_cast<std::uint8_t>(x / 16 + noise);
                p[1] = static_cast<std::uint8_t>(y / 16);
                p[2] = static_cast<std::uint8_t>((x + y) / 32);
                p[3] = 255;
            }
        }
        return out;
    }();
    return pixels;
}

const std::vector<std::uint8_t>& compressed_texture() {
    static const std::vector<std::uint8_t> block = [] {
        const auto& raw = raw_texture();
        // The bound is the worst case for incompressible input, so the compressor cannot run out
        // of room. The vector is cut to the real length afterwards, since the decoders take the
        // block's end from its size.
        std::vector<std::uint8_t> out(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(raw.size()))));
        const int size = LZ4_compress_default(reinterpret_cast<const char*>(raw.data()), reinterpret_cast<char*>(out.data()),
                                              static_cast<int>(raw.size()), static_cast<int>(out.size()));
        out.resize(static_cast<std::size_t>(size));
        return out;
    }();
    return block;
}

void Lz4Ours(benchmark::State& state) {
    const auto& block = compressed_texture();
    const std::size_t size = raw_texture().size();
    // One decode is compared with the source before timing starts, so a fast but wrong decoder
    // reports no figure. It also builds both static buffers outside the timed loop.
    auto check = quorvel::desktop::lz4_decompress_block(block, size);
    if (!check || *check != raw_texture()) state.SkipWithError("decoded bytes differ");
    // Each pass allocates its output, as the texture decoding does.
    for (auto _ : state) {
        auto out = quorvel::desktop::lz4_decompress_block(block, size);
        benchmark::DoNotOptimize(out);
    }
    // Throughput is counted in decoded bytes, not compressed ones, in both LZ4 benchmarks, so
    // their rates compare directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(Lz4Ours)->Unit(benchmark::kMillisecond);

void Lz4Reference(benchmark::State& state) {
    const auto& block = compressed_texture();
    const std::size_t size = raw_texture().size();
    // A fresh output per pass, as for our decoder: fresh pages cost about as
    // much as the decoding itself.
    for (auto _ : state) {
        // The vector's constructor zero-fills the whole output, and that fill is part of the timed
        // pass.
        std::vector<std::uint8_t> out(size);
        const int got = LZ4_decompress_safe(reinterpret_cast<const char*>(block.data()), reinterpret_cast<char*>(out.data()),
                                            static_cast<int>(block.size()), static_cast<int>(size));
        // LZ4_decompress_safe returns a negative number for a malformed block and otherwise the
        // bytes written, so this one comparison catches both an error and a short result.
        if (got != static_cast<int>(size)) state.SkipWithError("reference failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(Lz4Reference)->Unit(benchmark::kMillisecond);

const RgbaImage& large_picture() {
    static const RgbaImage picture = [] {
        RgbaImage image;
        image.width = 8192;
        image.height = 4096;
        // The width is widened first so that the product is computed in size_t. It comes to
        // 134,217,728 bytes, twice the LZ4 texture.
        image.pixels.resize(std::size_t{image.width} * image.height * 4);
        for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<std::uint8_t>(i * 7 / 5);
        return image;
    }();
    return picture;
}

// Halves each side, so the result holds a quarter of the pixels, 32 MiB. The resize returns a new
// image on each pass, so producing that buffer is timed too.
void LanczosDownscale(benchmark::State& state) {
    const auto& picture = large_picture();
    for (auto _ : state) {
        auto out = quorvel::desktop::lanczos3_resize(picture, 4096, 2048);
        benchmark::DoNotOptimize(out.pixels.data());
    }
}
BENCHMARK(LanczosDownscale)->Unit(benchmark::kMillisecond);

void PlainCopyOfTheBuffer(benchmark::State& state) {
    const auto& picture = large_picture();
    // Allocated and zero-filled once, outside the loop, so the passes copy into pages already in
    // use. Each pass moves the full source picture, not the smaller amount the downscale writes.
    std::vector<std::uint8_t> out(picture.pixels.size());
    for (auto _ : state) {
        std::memcpy(out.data(), picture.pixels.data(), out.size());
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(PlainCopyOfTheBuffer)->Unit(benchmark::kMillisecond);

}  // namespace
