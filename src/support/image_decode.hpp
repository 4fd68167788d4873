#pragma once
// Decoding of outside pictures into 8-bit RGBA. The pixel size a file claims is
// read from its header bytes and checked against the caller's limits before the
// decoder library is given the bytes, so a hostile header can never make us
// allocate more than the limits allow.
//
// GIF goes through giflib and PNG through libpng: giflib lets us place the first
// frame on a transparent canvas ourselves and notice a second frame without
// decoding it; libpng inflates row by row, so a small body cannot expand into a
// large buffer.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "support/result.hpp"

namespace quorvel::image {

enum class ImageFormat { gif, png };

struct ImageDimensions {
    ImageFormat format;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The format and pixel size as written in the header bytes (the GIF logical
// screen, the PNG IHDR chunk); none for anything else or a header cut short.
std::optional<ImageDimensions> image_dimensions(std::span<const std::uint8_t> bytes);

// Row-major, top row first, 4 bytes per pixel: R, G, B, A.
struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;

    const std::uint8_t* pixel(std::uint32_t x, std::uint32_t y) const {
        return pixels.data() + (static_cast<std::size_t>(y) * width + x) * 4;
    }
};

struct DecodeLimits {
    std::uint32_t max_width;
    std::uint32_t max_height;
    // Width times height at most this (0: only the sides are bounded).
    std::uint64_t max_pixels = 0;
};

struct GifFirstFrame {
    // The size of the logical screen; the first frame sits at its own position.
    // Pixels it does not cover and pixels of its transparent colour have alpha 0.
    RgbaImage image;
    // Another image followed the first one (it was not decoded).
    bool has_second_frame = false;
};

// Errors: "not a GIF file", "GIF logical screen WxH exceeds the limit of WxH",
// "GIF has no image", "GIF frame lies outside the logical screen",
// "GIF frame has no colour table", or giflib's own error text.
Result<GifFirstFrame> decode_gif_first_frame(std::span<const std::uint8_t> bytes, DecodeLimits limits);

// Any PNG colour type and bit depth, converted to 8-bit RGBA (a palette or grey
// picture is expanded, tRNS becomes alpha, 16-bit samples are cut to their high
// byte, no gamma correction). Errors: "not a PNG file", "PNG picture WxH exceeds
// the limit of WxH", or libpng's own error text.
Result<RgbaImage> decode_png_rgba(std::span<const std::uint8_t> bytes, DecodeLimits limits);

}  // namespace quorvel::image
