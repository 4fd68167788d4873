// Rendering of wallpaper textures and pictures to PNG: the signature order, the
// raw texture formats with known pixel values, the LZ4 block rules, the crop
// and the fit into 4096 x 4096. Answers are decoded with libpng to compare.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>

#include "desktop/wallpaper_image.hpp"
#include "desktop/wallpaper_render.hpp"
#include "desktop/wallpaper_texture.hpp"
#include "feeds/image_fixtures.hpp"
#include "support/image_decode.hpp"
#include "wallpaper_fixtures.hpp"

namespace quorvel {
namespace {

using test::Bytes;
using Pixel = std::array<int, 4>;

// A missing answer or a PNG that does not decode is recorded as a non-fatal failure and gives a
// default image. The test goes on from there, so an ASSERT on the width is what stops it before it
// reads pixels of a picture that never came.
image::RgbaImage decoded(const std::optional<Bytes>& png) {
    EXPECT_TRUE(png.has_value());
    if (!png) return {};
    auto image = image::decode_png_rgba(*png, {16384, 16384});
    EXPECT_TRUE(image.ok()) << image.error();
    return image ? *image : image::RgbaImage{};
}

// The channels are widened from bytes to int, so that failures print numbers instead of characters
// and sums such as `left + right` in the Lanczos test cannot wrap.
Pixel pixel_at(const image::RgbaImage& image, std::uint32_t x, std::uint32_t y) {
    const auto* p = image.pixel(x, y);
    return {p[0], p[1], p[2], p[3]};
}

std::optional<Bytes> render(const Bytes& bytes) { return desktop::render_wallpaper_png(std::span(bytes)); }

// Reads only the dimensions, without comparing pixels. A PNG that cannot be read gives 0 x 0,
// which equals no expected size, so the caller's comparison fails as well.
std::pair<std::uint32_t, std::uint32_t> png_size(const Bytes& png) {
    auto size = image::image_dimensions(png);
    EXPECT_TRUE(size.has_value());
    return size ? std::pair{size->width, size->height} : std::pair{0u, 0u};
}

// An opaque picture with one grey value in R, G and B. It comes from the program's own encoder, so
// the tests that use it feed the renderer PNGs of the kind it writes.
Bytes blank_png(std::uint32_t width, std::uint32_t height, std::uint8_t grey) {
    image::RgbaImage picture;
    picture.width = width;
    picture.height = height;
    picture.pixels.assign(std::size_t{width} * height * 4, grey);
    // The fill above also put the grey into the alpha bytes; from index 3 on, each fourth byte is
    // set back to opaque.
    for (std::size_t i = 3; i < picture.pixels.size(); i += 4) picture.pixels[i] = 255;
    return *desktop::encode_png_rgba(picture);
}

// With a0 <= a1 the alpha table has four steps in fifths between the two ends, then fixed 0 and
// 255 for codes 6 and 7.
TEST(WallpaperTextureDxt, Dxt5AlphaTableWithA0BelowA1) {
    const auto white = test::rgb565(31, 63, 31);
    // Pixel i gets code i for the first eight pixels; the other eight keep code 0. The colour half
    // is white at both ends with index 0 throughout, so only alpha varies.
    Bytes block = test::dxt5_alpha(0, 255, {0, 1, 2, 3, 4, 5, 6, 7});
    test::put_bytes(block, test::dxt1_block(white, white, {}));
    auto image = decoded(render(test::make_texture({4, 4, 4, 4, 4, block})));
    ASSERT_EQ(image.width, 4u);
    // Code 2 is (4 * 0 + 1 * 255) / 5 = 51, and codes 3 to 5 add another 51 each time.
    const int expected[8] = {0, 255, 51, 102, 153, 204, 0, 255};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(pixel_at(image, i % 4, i / 4), (Pixel{255, 255, 255, expected[i]})) << i;
}

// With a0 > a1 the six codes 2 to 7 lie in sevenths between the ends, and no code stands for a
// fixed 0 or 255.
TEST(WallpaperTextureDxt, Dxt5AlphaTableWithA0AboveA1HasSevenSteps) {
    Bytes block = test::dxt5_alpha(255, 0, {0, 1, 2, 3, 4, 5, 6, 7});
    test::put_bytes(block, test::dxt1_block(0, 0, {}));
    auto image = decoded(render(test::make_texture({4, 4, 4, 4, 4, block})));
    // The sevenths round down: code 2 is (6 * 255 + 0) / 7 = 218.57, giving 218, and code 6 is 2 *
    // 255 / 7 = 72.86, giving 72.
    const int expected[8] = {255, 0, 218, 182, 145, 109, 72, 36};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(pixel_at(image, i % 4, i / 4)[3], expected[i]) << i;
}

TEST(WallpaperTextureDxt, Dxt1PalettesForEqualAndOrderedColours) {
    const auto red = test::rgb565(31, 0, 0);
    // c0 = c1: entry 2 is the mean (c0 itself), entry 3 transparent black.
    auto equal = decoded(render(test::make_texture({7, 4, 4, 4, 4, test::dxt1_block(red, red, {0, 1, 2, 3})})));
    EXPECT_EQ(pixel_at(equal, 0, 0), (Pixel{255, 0, 0, 255}));
    EXPECT_EQ(pixel_at(equal, 2, 0), (Pixel{255, 0, 0, 255}));
    EXPECT_EQ(pixel_at(equal, 3, 0), (Pixel{0, 0, 0, 0}));
    // c0 > c1: thirds, all opaque; channels expand rounding down (16/31 -> 131, 33/63 -> 133).
    const auto white = test::rgb565(31, 63, 31);
    const auto middle = test::rgb565(16, 33, 16);
    // White as c0 and 0 as c1 select the four-colour palette: index 2 is (2 * 255 + 0) / 3 = 170
    // and index 3 is 85. The fifth index belongs to pixel 4, the first of the second row, and so
    // checks the row step.
    auto ordered = decoded(render(test::make_texture({7, 4, 4, 4, 4, test::dxt1_block(white, 0, {0, 1, 2, 3, 0})})));
    EXPECT_EQ(pixel_at(ordered, 1, 0), (Pixel{0, 0, 0, 255}));
    EXPECT_EQ(pixel_at(ordered, 2, 0), (Pixel{170, 170, 170, 255}));
    EXPECT_EQ(pixel_at(ordered, 3, 0), (Pixel{85, 85, 85, 255}));
    EXPECT_EQ(pixel_at(ordered, 0, 1), (Pixel{255, 255, 255, 255}));
    auto expanded = decoded(render(test::make_texture({7, 4, 4, 4, 4, test::dxt1_block(middle, 0, {0})})));
    EXPECT_EQ(pixel_at(expanded, 0, 0), (Pixel{131, 133, 131, 255}));
}

TEST(WallpaperTextureDxt, Dxt3AlphaNibblesAndBlocksRowByRowWithPartialEdgeBlocks) {
    // 6 x 5 texture: 2 x 2 blocks, the right and bottom ones partly outside.
    const auto blue = test::rgb565(0, 0, 31);
    // Pixel i of a block carries alpha nibble i, so the decoded alpha tells which place inside its
    // block a pixel was read from.
    std::vector<int> nibbles(16);
    for (int i = 0; i < 16; ++i) nibbles[i] = i;
    Bytes data;
    // Only the last block is blue, so its colour shows that blocks are stored left to right and
    // then top to bottom, with block 3 at the bottom right.
    for (int block = 0; block < 4; ++block) {
        test::put_bytes(data, test::dxt3_alpha(nibbles));
        test::put_bytes(data, test::dxt1_block(block == 3 ? blue : 0, 0, {}));
    }
    auto image = decoded(render(test::make_texture({6, 6, 5, 6, 5, data})));
    ASSERT_EQ(image.width, 6u);
    ASSERT_EQ(image.height, 5u);
    // Pixel (1, 2) has index 2 * 4 + 1 = 9 in the first block. A nibble is scaled by 17, which
    // takes 15 to exactly 255.
    EXPECT_EQ(pixel_at(image, 1, 2), (Pixel{0, 0, 0, 9 * 17}));
    // x = 5 and y = 4 fall in block 3 at its inner place (1, 0), hence blue with nibble 1. A
    // decoder that packed the partial blocks differently would miss this.
    EXPECT_EQ(pixel_at(image, 5, 4), (Pixel{0, 0, 255, 1 * 17}));
    EXPECT_EQ(pixel_at(image, 3, 3), (Pixel{0, 0, 0, 15 * 17}));
    // Too little data for the block count: no picture.
    data.resize(data.size() - 1);
    EXPECT_FALSE(render(test::make_texture({6, 6, 5, 6, 5, data})));
}

TEST(WallpaperTextureFormats, PlainChannelsBecomeRgbaAndTheImageSizeCrops) {
    // The data of a case is uniform, so `first` is also the value expected at the far corner that
    // the loop reads.
    struct Case {
        std::uint32_t format;
        Bytes data;
        Pixel first;
    };
    // Format 0 has four bytes per pixel, copied as they are; format 8 has two, which become red
    // and green with blue 0 and opaque alpha; format 9 has one, repeated as grey.
    const std::vector<Case> cases = {
        {0, Bytes(8 * 8 * 4, 7), {7, 7, 7, 7}},
        {8, Bytes(8 * 8 * 2, 9), {9, 9, 0, 255}},
        {9, Bytes(8 * 8, 200), {200, 200, 200, 255}},
    };
    for (const auto& c : cases) {
        // The image claims more than the texture holds: the texture size wins.
        auto image = decoded(render(test::make_texture({c.format, 8, 8, 100, 5, c.data})));
        EXPECT_EQ(image.width, 8u) << c.format;
        EXPECT_EQ(image.height, 5u) << c.format;
        EXPECT_EQ(pixel_at(image, 7, 4), c.first) << c.format;
    }
}

// The pixels encode their own position, so a wrong row stride shows as a wrong value: rows are
// 2048 pixels apart in the texture but only 1920 in the picture.
TEST(WallpaperTextureFormats, LargeRawTextureKeepsTheTopLeftOfItsImageSize) {
    const std::uint32_t side = 2048;
    Bytes data(std::size_t{side} * side * 4);
    for (std::uint32_t y = 0; y < side; ++y) {
        for (std::uint32_t x = 0; x < side; ++x) {
            std::uint8_t* p = &data[(std::size_t{y} * side + x) * 4];
            p[0] = static_cast<std::uint8_t>(x);
            p[1] = static_cast<std::uint8_t>(y);
            // The high bits of x go to the low nibble and those of y to the high nibble. Both stay
            // within 0 to 7 for a side of 2048, so no two pixels are equal.
            p[2] = static_cast<std::uint8_t>((x >> 8) | (y >> 8) << 4);
            // Not 255: FF D8 FF across two pixels would read as an embedded JPEG.
            p[3] = 200;
        }
    }
    auto image = decoded(render(test::make_texture({0, side, side, 1920, 1080, data})));
    ASSERT_EQ(image.width, 1920u);
    ASSERT_EQ(image.height, 1080u);
    EXPECT_EQ(pixel_at(image, 0, 0), (Pixel{0, 0, 0, 200}));
    // 1919 is 7 * 256 + 127 and 1079 is 4 * 256 + 55, so the last kept pixel is (127, 55, 71,
    // 200).
    EXPECT_EQ(pixel_at(image, 1919, 1079), (Pixel{1919 & 255, 1079 & 255, 7 | 4 << 4, 200}));
    EXPECT_EQ(pixel_at(image, 300, 700), (Pixel{300 & 255, 700 & 255, 1 | 2 << 4, 200}));
}

TEST(WallpaperTextureFormats, HeaderAndFormatChecksGiveNoPicture) {
    const Bytes grey(16 * 16, 1);
    struct Case {
        const char* what;
        test::TextureSpec spec;
    };
    // The format rows carry ample data, so the format number alone decides them. The width of
    // 16385 is one past the limit that the last check of this test still accepts.
    const std::vector<Case> cases = {
        {"format 5", {5, 16, 16, 16, 16, Bytes(16 * 16 * 4, 1)}},
        {"format 10", {10, 16, 16, 16, 16, Bytes(16 * 16 * 4, 1)}},
        {"texture width 16385", {9, 16385, 1, 16, 1, Bytes(16385, 1)}},
        {"texture height 0", {9, 16, 0, 16, 16, grey}},
        {"image width 0", {9, 16, 16, 0, 16, grey}},
        {"stored data too short", {9, 16, 16, 16, 16, Bytes(16 * 16 - 1, 1)}},
    };
    for (const auto& c : cases) EXPECT_FALSE(render(test::make_texture(c.spec))) << c.what;
    // The stored size claims more than the file holds.
    Bytes cut = test::make_texture({9, 16, 16, 16, 16, grey});
    // Unlike the "stored data too short" row, where header and data agree on 255 bytes, the header
    // here still promises 256 while the file ends one byte early.
    cut.pop_back();
    EXPECT_FALSE(render(cut));
    // A texture width of 16384 is still accepted.
    EXPECT_TRUE(render(test::make_texture({9, 16384, 1, 16384, 1, Bytes(16384, 3)})));
}

// Without the three marked bytes this would be a valid 16 x 16 grey texture. The signature search
// comes before the texture reading, and a failed JPEG decode does not fall back to the raw bytes.
TEST(WallpaperTextureFormats, RawBytesHoldingAJpegSignatureAreTakenForAJpeg) {
    Bytes data(16 * 16, 0);
    data[20] = 0xff;
    data[21] = 0xd8;
    data[22] = 0xff;
    EXPECT_FALSE(render(test::make_texture({9, 16, 16, 16, 16, data})));
}

TEST(WallpaperTextureLz4, DecompressesToExactlyTheRequiredSize) {
    const Bytes pattern = {10, 20, 30, 255};
    // 32 * 32 * 4 = 4096 bytes: four pattern literals, a match of 4087 at offset 4, and five
    // closing literals. The header's uncompressed size and the real output must both equal this
    // number.
    const std::size_t required = 32 * 32 * 4;
    auto image = decoded(render(test::make_texture({0, 32, 32, 32, 32, test::lz4_repeating(pattern, required), true,
                                                    static_cast<std::uint32_t>(required)})));
    // The last pixel is bytes 4092 to 4095, which come from the closing literals, so it is right
    // only if the long match had its exact length.
    EXPECT_EQ(pixel_at(image, 31, 31), (Pixel{10, 20, 30, 255}));

    // The flag with an uncompressed size other than the format's: no picture.
    EXPECT_FALSE(render(test::make_texture({0, 32, 32, 32, 32, test::lz4_repeating(pattern, required), true,
                                            static_cast<std::uint32_t>(required + 4)})));
    // A block that decompresses to fewer bytes: no picture.
    EXPECT_FALSE(render(test::make_texture({0, 32, 32, 32, 32, test::lz4_repeating(pattern, required - 4), true,
                                            static_cast<std::uint32_t>(required)})));
}

TEST(WallpaperTextureLz4, RefusesBadOffsetsAndLengthsPastEitherEnd) {
    using test::make_lz4_block;
    const Bytes abcd = test::bytes_of("abcd");
    // `expected` is the exact output size asked of the decompressor; an empty `output` means that
    // the block must be refused.
    struct Case {
        const char* what;
        Bytes block;
        std::size_t expected;
        std::optional<std::string> output;
    };
    // The token still announces four literals, but only three bytes follow it.
    Bytes literal_overrun = make_lz4_block({{abcd, 0, 0}});
    literal_overrun.pop_back();
    // The overlapping match copies 8 bytes from 4 back, so it reads bytes it has just written: 4 +
    // 8 + 1 = 13. The 300 literals need the continuation bytes 255 and 30. Two accepted blocks end
    // on a match, without closing literals. In "offset 0" the nonzero match length keeps the
    // builder from taking the sequence for the last one.
    const std::vector<Case> cases = {
        {"literals only", make_lz4_block({{abcd, 0, 0}}), 4, "abcd"},
        {"overlapping match", make_lz4_block({{abcd, 4, 8}, {test::bytes_of("e"), 0, 0}}), 13, "abcdabcdabcde"},
        {"run of one byte", make_lz4_block({{test::bytes_of("z"), 1, 20}}), 21, std::string(21, 'z')},
        {"long literal run", make_lz4_block({{Bytes(300, 'q'), 0, 0}}), 300, std::string(300, 'q')},
        {"far match then literals",
         make_lz4_block({{test::bytes_of("0123456789abcdefghij"), 20, 45}, {test::bytes_of("xyz"), 0, 0}}), 68,
         "0123456789abcdefghij0123456789abcdefghij0123456789abcdefghij01234xyz"},
        {"far match ending the output", make_lz4_block({{test::bytes_of("0123456789abcdefg"), 17, 20}}), 37,
         "0123456789abcdefg0123456789abcdefg012"},
        {"offset 0", make_lz4_block({{abcd, 0, 4}, {abcd, 0, 0}}), 12, std::nullopt},
        {"offset before the start", make_lz4_block({{abcd, 5, 4}}), 8, std::nullopt},
        {"match past the expected size", make_lz4_block({{abcd, 4, 8}}), 11, std::nullopt},
        {"literals past the expected size", make_lz4_block({{abcd, 0, 0}}), 3, std::nullopt},
        {"literals past the block", literal_overrun, 4, std::nullopt},
        {"shorter than expected", make_lz4_block({{abcd, 0, 0}}), 5, std::nullopt},
        {"offset cut off", Bytes{0x40, 'a', 'b', 'c', 'd', 4}, 8, std::nullopt},
        {"empty block", Bytes{}, 1, std::nullopt},
    };
    for (const auto& c : cases) {
        auto output = desktop::lz4_decompress_block(c.block, c.expected);
        // Fatal, because the comparison below dereferences `c.output` and relies on both sides
        // holding a value.
        ASSERT_EQ(output.has_value(), c.output.has_value()) << c.what;
        if (output) {
            EXPECT_EQ(std::string(output->begin(), output->end()), *c.output) << c.what;
        }
    }
}

TEST(WallpaperEmbeddedPictures, AFittingPngComesBackByteForByte) {
    const Bytes png = blank_png(4096, 2048, 90);
    // Bytes before and after the PNG must not reach the answer: the start is found by the
    // signature, and the end by the PNG's own chunks rather than by the end of the data.
    Bytes texture = test::bytes_of("TEXV0005 some header");
    test::put_bytes(texture, png);
    test::put_bytes(texture, test::bytes_of("trailing bytes"));
    auto answer = render(texture);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(*answer == png);
}

TEST(WallpaperEmbeddedPictures, OversizedPngsShrinkToFitWithTheShortSideAtLeastOne) {
    struct Case {
        std::uint32_t width, height, fitted_width, fitted_height;
    };
    // For 10000 x 1 the scaled short side is 0.41, which rounds to 0 and is raised to 1.
    for (const Case& c : {Case{8192, 4096, 4096, 2048}, Case{10000, 1, 4096, 1}}) {
        auto answer = render(blank_png(c.width, c.height, 90));
        ASSERT_TRUE(answer) << c.width;
        EXPECT_EQ(png_size(*answer), (std::pair{c.fitted_width, c.fitted_height}));
        // A uniform picture stays uniform through the filter.
        auto image = decoded(answer);
        // The far corner is where the filter window runs past the picture; weights that did not
        // add up to one there would change the grey.
        EXPECT_EQ(pixel_at(image, c.fitted_width - 1, c.fitted_height - 1), (Pixel{90, 90, 90, 255}));
    }
}

TEST(WallpaperEmbeddedPictures, APngWhoseChunksRunPastTheEndIsNotEmbedded) {
    Bytes png = blank_png(8, 8, 10);
    png.resize(png.size() - 1);  // the IEND chunk's CRC is cut
    EXPECT_FALSE(render(png));
    // A PNG signature with a too-short body: no picture.
    Bytes tiny = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
    // An IEND chunk of length 0 closes the chunk list properly, but without an IHDR there is no
    // picture to decode.
    test::put_bytes(tiny, Bytes{0, 0, 0, 0, 'I', 'E', 'N', 'D', 0, 0, 0, 0});
    EXPECT_FALSE(render(tiny));
}

TEST(WallpaperEmbeddedPictures, JpegAndGifAreDecodedFromTheirSignatureOn) {
    Bytes jpeg_texture = test::bytes_of("TEXV0005 prefix ");
    test::put_bytes(jpeg_texture, test::solid_jpeg(24, 16, 200, 40, 10));
    auto jpeg = decoded(render(jpeg_texture));
    ASSERT_EQ(jpeg.width, 24u);
    ASSERT_EQ(jpeg.height, 16u);
    // The middle of the picture, compared with a tolerance because JPEG is lossy; alpha has to be
    // 255 since JPEG stores none.
    auto colour = pixel_at(jpeg, 12, 8);
    EXPECT_NEAR(colour[0], 200, 4);
    EXPECT_NEAR(colour[1], 40, 4);
    EXPECT_NEAR(colour[2], 10, 4);
    EXPECT_EQ(colour[3], 255);

    test::GifCanvas canvas(5, 3);
    canvas.paint(4, 2, test::Rgb{0, 128, 255}).paint_transparent(0, 0);
    Bytes gif_texture = test::bytes_of("xx");
    test::put_bytes(gif_texture, canvas.encode());
    auto gif = decoded(render(gif_texture));
    ASSERT_EQ(gif.width, 5u);
    EXPECT_EQ(pixel_at(gif, 4, 2), (Pixel{0, 128, 255, 255}));
    EXPECT_EQ(pixel_at(gif, 0, 0)[3], 0);
    // A pixel neither painted nor made transparent shows the canvas's opaque white.
    EXPECT_EQ(pixel_at(gif, 1, 0), (Pixel{255, 255, 255, 255}));

    // A JPEG cut short: no picture, and the later cases are not tried.
    Bytes broken = test::solid_jpeg(24, 16, 1, 2, 3);
    // 40 bytes keep the signature but end among the header tables, before any image data.
    broken.resize(40);
    EXPECT_FALSE(render(broken));
    EXPECT_FALSE(desktop::render_wallpaper_png(std::nullopt));
}

#if defined(__SANITIZE_ADDRESS__)
// GCC defines the macro tested here, while Clang answers through __has_feature. That query is
// nested in its own #if because a preprocessor without it could not parse the call.
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// Runs `work` in a child process whose address space may grow by at most
// `headroom` bytes beyond what it has; true when `work` answered true there
// without running out of memory.
bool runs_within_memory(std::uint64_t headroom, const std::function<bool()>& work) {
    // The limit is set in a child so that the test process keeps its own address space unbounded.
    // Expectations recorded inside `work` would be lost with the child, which is why it answers
    // with a bool.
    const pid_t child = ::fork();
    if (child == 0) {
        std::uint64_t pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        // The first number in statm is the total program size in pages. RLIMIT_AS bounds the whole
        // address space, so what is already mapped has to be added to the headroom.
        const rlim_t limit = pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) + headroom;
        const rlimit bound{limit, limit};
        ::setrlimit(RLIMIT_AS, &bound);
        bool answered = false;
        // An exception such as std::bad_alloc ends the child with 3, and a false answer with 2.
        // _exit skips the exit handlers and buffered output inherited from the test process.
        try {
            answered = work();
        } catch (...) {
            ::_exit(3);
        }
        ::_exit(answered ? 0 : 2);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by a signal did not exit normally and counts as a failure too.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A small JPEG whose frame header declares another size.
Bytes jpeg_declaring(std::uint16_t width, std::uint16_t height) {
    Bytes jpeg = test::solid_jpeg(16, 16, 90, 90, 90);
    // Looks for the baseline frame marker FF C0. After it come two length bytes and one precision
    // byte, then the height and the width, both high byte first: a width of 8200 is written as 20
    // 08 in hex. The loop bound keeps the four writes inside the data.
    for (std::size_t i = 0; i + 9 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xff && jpeg[i + 1] == 0xc0) {
            jpeg[i + 5] = static_cast<std::uint8_t>(height >> 8);
            jpeg[i + 6] = static_cast<std::uint8_t>(height);
            jpeg[i + 7] = static_cast<std::uint8_t>(width >> 8);
            jpeg[i + 8] = static_cast<std::uint8_t>(width);
            break;
        }
    }
    return jpeg;
}

TEST(WallpaperLimits, PicturesThatDeclareTooManyPixelsAreRefusedBeforeAllocating) {
    // Under 100 bytes: a 16384 x 16384 RGBA texture whose LZ4 block claims 1 GiB.
    const Bytes lz4_block(2, 0);
    // 16384 * 16384 * 4 is exactly 1 << 30, so the claimed size agrees with the format and the
    // size comparison alone would not refuse it.
    const Bytes lz4_texture = test::make_texture({0, 16384, 16384, 16384, 16384, lz4_block, true, 1u << 30});
    EXPECT_LT(lz4_texture.size(), 100u);
    const Bytes huge_jpeg = jpeg_declaring(16384, 16384);
    // Just past the pixel limit, within the side limit.
    const Bytes wide_jpeg = jpeg_declaring(8200, 4700);

    const auto all_refused = [&] {
        return !render(lz4_texture) && !render(huge_jpeg) && !render(wide_jpeg) &&
               !desktop::lz4_decompress_block(lz4_block, 1u << 30);
    };
    // Run once without a bound, so that a refusal is known to come from the checks and not from a
    // lack of memory.
    EXPECT_TRUE(all_refused());
    if (kAddressSanitizer) GTEST_SKIP() << "the sanitizer reserves address space; the memory bound is checked without it";
    // 64 MiB is less than even the smallest of the declared pictures would need at three bytes per
    // pixel, about 115 MB.
    EXPECT_TRUE(runs_within_memory(64u << 20, all_refused));
    // The same check lets an ordinary picture through.
    EXPECT_TRUE(runs_within_memory(512u << 20, [] { return render(test::solid_jpeg(512, 288, 1, 2, 3)).has_value(); }));
}

TEST(WallpaperFit, SidesRoundHalfAwayFromZeroAndStayAtLeastOne) {
    struct Case {
        std::uint32_t width, height, fitted_width, fitted_height;
    };
    // 8192 x 3 halves to 1.5 and gives 2; 12288 x 2 scales to 0.67 and gives 1; 100000 x 1 scales
    // to 0.04 and is held at 1.
    for (const Case& c : {Case{4096, 4096, 4096, 4096}, Case{8192, 4096, 4096, 2048}, Case{8192, 3, 4096, 2},
                          Case{8192, 1, 4096, 1}, Case{100000, 1, 4096, 1}, Case{4097, 4097, 4096, 4096},
                          Case{12288, 2, 4096, 1}}) {
        EXPECT_EQ(desktop::fitted_size(c.width, c.height, 4096), (std::pair{c.fitted_width, c.fitted_height}))
            << c.width << "x" << c.height;
    }
}

TEST(WallpaperFit, LanczosKeepsAnEdgeSharpAndItsSidesFlat) {
    // Left half black, right half white, halved: the halves stay flat away from
    // the edge and the two pixels at the edge mirror each other.
    image::RgbaImage picture;
    picture.width = 64;
    picture.height = 8;
    picture.pixels.assign(64 * 8 * 4, 255);
    // Only three bytes per pixel are cleared in columns 0 to 31, so alpha stays 255 across the
    // whole picture.
    for (std::uint32_t y = 0; y < 8; ++y)
        for (std::uint32_t x = 0; x < 32; ++x) std::memset(&picture.pixels[(y * 64 + x) * 4], 0, 3);
    auto half = desktop::lanczos3_resize(picture, 32, 4);
    EXPECT_EQ(pixel_at(half, 2, 1), (Pixel{0, 0, 0, 255}));
    EXPECT_EQ(pixel_at(half, 29, 3), (Pixel{255, 255, 255, 255}));
    // Output columns 15 and 16 lie on either side of the edge at source column 32. The filter is
    // symmetric, so the white that leaks into one equals the black that leaks into the other, and
    // the two add up to 255.
    const int left = pixel_at(half, 15, 0)[0];
    const int right = pixel_at(half, 16, 0)[0];
    EXPECT_LT(left, 64);
    EXPECT_EQ(left + right, 255);
    // Halving widens the filter to six source pixels each way; column 12 is centred on 25 and so
    // ends just short of the edge at 32.
    EXPECT_LE(pixel_at(half, 12, 0)[0], 2);
}

}  // namespace
}  // namespace quorvel
