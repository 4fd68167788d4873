#pragma once
// The picture services of the wallpaper rendering: decoding JPEG (libjpeg),
// Lanczos-3 resampling, PNG encoding (libpng), and the step that fits an RGBA
// picture into 4096 x 4096 and encodes it. Decoders check the pixel size a
// header claims against the caller's limits before they allocate.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "support/image_decode.hpp"
#include "support/result.hpp"

namespace quorvel::desktop {

// Largest side of a rendered wallpaper picture.
inline constexpr std::uint32_t kWallpaperMaxSide = 4096;

// Baseline or progressive JPEG (grey, YCbCr or RGB) as 8-bit RGBA.
Result<image::RgbaImage> decode_jpeg_rgba(std::span<const std::uint8_t> bytes, image::DecodeLimits limits);

// Resamples with the Lanczos filter of radius 3 (sinc(x)·sinc(x/3) for |x| < 3,
// widened by the reduction factor when shrinking): the vertical pass, then the
// horizontal one, one row at a time. Both target sides must be at least 1.
image::RgbaImage lanczos3_resize(const image::RgbaImage& source, std::uint32_t width, std::uint32_t height);

// 8-bit RGBA, not interlaced, libpng's default compression. None on a failure.
std::optional<std::vector<std::uint8_t>> encode_png_rgba(const image::RgbaImage& picture);

// The new size of a picture whose larger side exceeds `max_side`: both sides
// scaled by max_side / larger side, rounded half away from zero, at least 1.
// The size unchanged otherwise.
std::pair<std::uint32_t, std::uint32_t> fitted_size(std::uint32_t width, std::uint32_t height, std::uint32_t max_side);

// Crops `picture` to its top-left crop_width x crop_height pixels (no more than
// it has), shrinks it to fit 4096 x 4096 and encodes it. None when the buffer
// is shorter than width x height x 4 or encoding fails.
std::optional<std::vector<std::uint8_t>> encode_fitted_png(image::RgbaImage picture, std::uint32_t crop_width,
                                                           std::uint32_t crop_height);

}  // namespace quorvel::desktop
