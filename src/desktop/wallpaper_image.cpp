/*
 * Decodes JPEG through libjpeg, resamples RGBA pictures with a Lanczos filter and encodes them
 * through libpng. encode_fitted_png chains the output side: crop, compute the fitted size,
 * resample if it differs, encode. Both C libraries leave a failed call by a long jump, so a small
 * helper makes the calls that may jump, while the function around it owns the buffers and destroys
 * the library's struct after success and failure alike. Pictures are rows of four-byte pixels with
 * no padding, so row y begins at y x width x 4.
 */
#include "desktop/wallpaper_image.hpp"
#include "desktop/wallpaper_render.hpp"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <string>

#include <jpeglib.h>
#include <png.h>

namespace quorvel::desktop {
namespace {

// ---------------------------------------------------------------------------
// JPEG

struct JpegFailure {
    // Must stay the first member: jpeg_fail gets a pointer to the manager and casts it back to the
    // whole JpegFailure.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg requires its error handler not to return. The text is formatted into the failure record
// before the jump, so decode_jpeg_rgba can still report it afterwards.
[[noreturn]] void jpeg_fail(j_common_ptr info) {
    auto* failure = reinterpret_cast<JpegFailure*>(info->err);
    failure->manager.format_message(info, failure->message);
    std::longjmp(failure->jump, 1);
}

// Replaces libjpeg's default, which prints warnings and traces to stderr. Damage that libjpeg
// treats as a warning therefore does not stop the decoding.
void jpeg_quiet(j_common_ptr, int) {}

enum class JpegOutcome { decoded, too_large, failed };

// libjpeg reports errors by longjmp into this frame, so nothing here owns a
// resource: the caller holds the decoder and the picture.
JpegOutcome read_jpeg(jpeg_decompress_struct& decoder, JpegFailure& failure, std::span<const std::uint8_t> bytes,
                      image::DecodeLimits limits, image::RgbaImage& picture) {
    // Returns 0 when first called; an error in a libjpeg call below lands here again with 1. The
    // picture may then be sized and partly filled, and the caller drops it.
    if (setjmp(failure.jump)) return JpegOutcome::failed;
    jpeg_mem_src(&decoder, bytes.data(), static_cast<unsigned long>(bytes.size()));
    // Without a backing store, the decoder fails rather than pass this; a
    // progressive picture keeps all its coefficients in memory.
    decoder.mem->max_memory_to_use = kMaxJpegDecoderMemory;
    jpeg_read_header(&decoder, TRUE);
    const std::uint64_t pixels = std::uint64_t{decoder.image_width} * decoder.image_height;
    // Runs before the pixel buffer is allocated. Both sides and the product need a test: 16384 x
    // 16384 can pass a side limit of 16384 and still hold 268435456 pixels. A max_pixels of 0
    // means no limit on the product.
    if (decoder.image_width == 0 || decoder.image_height == 0 || decoder.image_width > limits.max_width ||
        decoder.image_height > limits.max_height || (limits.max_pixels != 0 && pixels > limits.max_pixels))
        return JpegOutcome::too_large;
    // Set after jpeg_read_header, which resets the output settings to defaults, and before
    // jpeg_start_decompress, which acts on them. Grey and colour files alike then come out as four
    // bytes per pixel.
    decoder.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&decoder);
    // The buffer size and the row offsets below assume four bytes per pixel and the size that was
    // checked against the limits.
    if (decoder.output_width != decoder.image_width || decoder.output_height != decoder.image_height ||
        decoder.output_components != 4)
        return JpegOutcome::failed;
    picture.width = decoder.output_width;
    picture.height = decoder.output_height;
    picture.pixels.assign(static_cast<std::size_t>(picture.width) * picture.height * 4, 0);
    // jpeg_read_scanlines advances output_scanline by the rows it delivers, which both moves the
    // target row and ends the loop.
    while (decoder.output_scanline < decoder.output_height) {
        JSAMPROW row = picture.pixels.data() + static_cast<std::size_t>(decoder.output_scanline) * picture.width * 4;
        jpeg_read_scanlines(&decoder, &row, 1);
    }
    jpeg_finish_decompress(&decoder);
    return JpegOutcome::decoded;
}

// ---------------------------------------------------------------------------
// PNG

struct PngWriteContext {
    std::vector<std::uint8_t>* out = nullptr;
};

// libpng's error handler must not return either; the jump goes to the setjmp in write_png.
[[noreturn]] void png_write_fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void png_write_quiet(png_structp, png_const_charp) {}

void png_write_bytes(png_structp png, png_bytep data, png_size_t length) {
    auto* context = static_cast<PngWriteContext*>(png_get_io_ptr(png));
    context->out->insert(context->out->end(), data, data + length);
}

void png_flush_nothing(png_structp) {}

bool write_png(png_structp png, png_infop info, const image::RgbaImage& picture, png_bytepp rows) {
    // An error in the calls below returns here with 1. The output may already hold part of a PNG
    // by then, which encode_png_rgba discards.
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_IHDR(png, info, picture.width, picture.height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    return true;
}

// ---------------------------------------------------------------------------
// Lanczos

double lanczos3(double x) {
    x = std::abs(x);
    if (x >= 3) return 0;
    // At zero the formula would be 0 / 0; its limit there is 1.
    if (x < 1e-12) return 1;
    const double pi_x = std::numbers::pi * x;
    // For x = 1.5 this is 3 x (-1) x 1 / 22.2, about -0.135. Weights can be negative, so a blended
    // channel can leave 0..255.
    return 3 * std::sin(pi_x) * std::sin(pi_x / 3) / (pi_x * pi_x);
}

// The source samples and weights that make one output sample along an axis.
struct Contribution {
    // weights[k] belongs to source sample first + k.
    std::uint32_t first = 0;
    std::vector<float> weights;
};

std::vector<Contribution> axis_contributions(std::uint32_t source_size, std::uint32_t target_size) {
    // Halving 8192 samples to 4096 gives a ratio of 2 and a support of 6. Output sample 100 is
    // then centred at 201 and blends source samples 195 to 206. When enlarging, `widen` stays 1
    // and the filter keeps its radius of 3 source samples.
    const double ratio = static_cast<double>(source_size) / target_size;
    const double widen = std::max(ratio, 1.0);
    const double support = 3 * widen;
    std::vector<Contribution> contributions(target_size);
    for (std::uint32_t i = 0; i < target_size; ++i) {
        const double centre = (i + 0.5) * ratio;
        // The window is cut off at both ends of the axis, so the resize loops never index outside
        // the source.
        const auto first = static_cast<std::int64_t>(std::max(0.0, std::floor(centre - support)));
        const auto end = static_cast<std::int64_t>(std::min<double>(source_size, std::ceil(centre + support)));
        Contribution& contribution = contributions[i];
        contribution.first = static_cast<std::uint32_t>(first);
        double total = 0;
        std::vector<double> weights;
        for (std::int64_t j = first; j < end; ++j) {
            weights.push_back(lanczos3((static_cast<double>(j) + 0.5 - centre) / widen));
            total += weights.back();
        }
        if (weights.empty() || total == 0) {
            // Cannot happen for real sizes; keep the nearest sample then.
            contribution.first = std::min(static_cast<std::uint32_t>(centre), source_size - 1);
            contribution.weights = {1.0f};
            continue;
        }
        // Dividing by the total makes the weights add up to 1, so a flat colour keeps its value
        // even where the window was cut off at an edge.
        for (double weight : weights) contribution.weights.push_back(static_cast<float>(weight / total));
    }
    return contributions;
}

std::uint8_t to_channel(float value) {
    return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

}  // namespace

Result<image::RgbaImage> decode_jpeg_rgba(std::span<const std::uint8_t> bytes, image::DecodeLimits limits) {
    if (bytes.size() < 3 || bytes[0] != 0xff || bytes[1] != 0xd8 || bytes[2] != 0xff) return fail("not a JPEG file");
    jpeg_decompress_struct decoder{};
    JpegFailure failure{};
    // jpeg_std_error fills in the default handlers, so the two replacements must follow it. `err`
    // has to be set before jpeg_create_decompress, which keeps that pointer.
    decoder.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = jpeg_fail;
    failure.manager.emit_message = jpeg_quiet;
    jpeg_create_decompress(&decoder);
    image::RgbaImage picture;
    JpegOutcome outcome = read_jpeg(decoder, failure, bytes, limits, picture);
    // Frees the decoder's memory after each outcome, including a jump out of the middle of
    // decoding.
    jpeg_destroy_decompress(&decoder);
    switch (outcome) {
        case JpegOutcome::decoded: return picture;
        case JpegOutcome::too_large: return fail("JPEG picture exceeds the size limit");
        case JpegOutcome::failed: break;
    }
    // The message is empty when the output shape test failed, because no libjpeg error was raised
    // then.
    return fail(failure.message[0] ? std::string(failure.message) : std::string("JPEG error"));
}

image::RgbaImage lanczos3_resize(const image::RgbaImage& source, std::uint32_t width, std::uint32_t height) {
    const auto vertical = axis_contributions(source.height, height);
    const auto horizontal = axis_contributions(source.width, width);
    image::RgbaImage out;
    out.width = width;
    out.height = height;
    out.pixels.resize(static_cast<std::size_t>(width) * height * 4);
    const std::size_t source_row = static_cast<std::size_t>(source.width) * 4;
    // One output row blended vertically, still at the source's width. It stays in floats so that
    // rounding happens once, after the horizontal pass.
    std::vector<float> column_mix(source_row);
    for (std::uint32_t y = 0; y < height; ++y) {
        std::fill(column_mix.begin(), column_mix.end(), 0.0f);
        const Contribution& rows = vertical[y];
        for (std::size_t k = 0; k < rows.weights.size(); ++k) {
            const float weight = rows.weights[k];
            const std::uint8_t* in = source.pixels.data() + (rows.first + k) * source_row;
            for (std::size_t i = 0; i < source_row; ++i) column_mix[i] += weight * in[i];
        }
        std::uint8_t* out_row = out.pixels.data() + static_cast<std::size_t>(y) * width * 4;
        for (std::uint32_t x = 0; x < width; ++x) {
            const Contribution& columns = horizontal[x];
            float sum[4] = {0, 0, 0, 0};
            const float* in = column_mix.data() + static_cast<std::size_t>(columns.first) * 4;
            for (std::size_t k = 0; k < columns.weights.size(); ++k, in += 4) {
                const float weight = columns.weights[k];
                // The four channels are filtered independently, alpha like the colours.
                for (int c = 0; c < 4; ++c) sum[c] += weight * in[c];
            }
            for (int c = 0; c < 4; ++c) out_row[x * 4 + c] = to_channel(sum[c]);
        }
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> encode_png_rgba(const image::RgbaImage& picture) {
    if (picture.width == 0 || picture.height == 0) return std::nullopt;
    std::vector<std::uint8_t> out;
    PngWriteContext context{&out};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_write_fail, png_write_quiet);
    if (!png) return std::nullopt;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return std::nullopt;
    }
    png_set_write_fn(png, &context, png_write_bytes, png_flush_nothing);
    // libpng wants an array of non-const row pointers, but writing only reads the rows, so the
    // cast leaves the picture unchanged.
    std::vector<png_bytep> rows(picture.height);
    for (std::uint32_t y = 0; y < picture.height; ++y)
        rows[y] = const_cast<png_bytep>(picture.pixels.data() + static_cast<std::size_t>(y) * picture.width * 4);
    bool written = write_png(png, info, picture, rows.data());
    png_destroy_write_struct(&png, &info);
    if (!written) return std::nullopt;
    return out;
}

std::pair<std::uint32_t, std::uint32_t> fitted_size(std::uint32_t width, std::uint32_t height,
                                                    std::uint32_t max_side) {
    const std::uint32_t larger = std::max(width, height);
    if (larger <= max_side) return {width, height};
    // 8192 x 4608 with a max_side of 4096 gives a scale of 0.5 and 4096 x 2304. For 16384 x 1 the
    // short side would round from 0.25 to 0, so it is held at 1.
    const double scale = static_cast<double>(max_side) / larger;
    auto side = [scale](std::uint32_t length) {
        return static_cast<std::uint32_t>(std::max(1.0, std::round(length * scale)));
    };
    return {side(width), side(height)};
}

std::optional<std::vector<std::uint8_t>> encode_fitted_png(image::RgbaImage picture, std::uint32_t crop_width,
                                                           std::uint32_t crop_height) {
    const std::uint64_t needed = std::uint64_t{picture.width} * picture.height * 4;
    // A buffer longer than needed is accepted; the surplus is ignored.
    if (picture.pixels.size() < needed || picture.width == 0 || picture.height == 0) return std::nullopt;
    const std::uint32_t width = std::min(picture.width, crop_width);
    const std::uint32_t height = std::min(picture.height, crop_height);
    // Rows must be copied one by one, because the cropped picture has a shorter row than the
    // source. A crop side of 0 leaves no pixels, and encode_png_rgba then answers none.
    if (width != picture.width || height != picture.height) {
        image::RgbaImage cropped;
        cropped.width = width;
        cropped.height = height;
        cropped.pixels.resize(static_cast<std::size_t>(width) * height * 4);
        for (std::uint32_t y = 0; y < height; ++y)
            std::memcpy(cropped.pixels.data() + static_cast<std::size_t>(y) * width * 4,
                        picture.pixels.data() + static_cast<std::size_t>(y) * picture.width * 4,
                        static_cast<std::size_t>(width) * 4);
        picture = std::move(cropped);
    }
    auto [fitted_width, fitted_height] = fitted_size(width, height, kWallpaperMaxSide);
    if (fitted_width != width || fitted_height != height)
        picture = lanczos3_resize(picture, fitted_width, fitted_height);
    return encode_png_rgba(picture);
}

}  // namespace quorvel::desktop
