/*
 * Searches a buffer for a picture it recognises and answers it as PNG bytes. An embedded PNG that
 * already fits is copied out as it is; the other cases are decoded to RGBA and handed to
 * encode_fitted_png, which shrinks and encodes them. Until a decoder makes its own picture, the
 * functions pass views into the caller's buffer, so that buffer must stay alive for the whole
 * call. The PNG, JPEG and GIF decoders get the same size limits.
 */
#include "desktop/wallpaper_render.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "desktop/wallpaper_image.hpp"
#include "desktop/wallpaper_texture.hpp"
#include "support/image_decode.hpp"

namespace quorvel::desktop {
namespace {

constexpr std::array<std::uint8_t, 8> kEmbeddedPngSignature = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
constexpr std::array<std::uint8_t, 3> kJpegSignature = {0xff, 0xd8, 0xff};
constexpr image::DecodeLimits kDecodeLimits{kMaxDecodedSide, kMaxDecodedSide, kMaxDecodedPixels};

std::optional<std::size_t> first_occurrence(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> wanted) {
    auto found = std::search(bytes.begin(), bytes.end(), wanted.begin(), wanted.end());
    if (found == bytes.end()) return std::nullopt;
    return static_cast<std::size_t>(found - bytes.begin());
}

// Big-endian, as PNG stores its numbers. There is no bounds check: the caller must know that four
// bytes follow `at`.
std::uint32_t png_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
           (std::uint32_t{bytes[at + 2]} << 8) | bytes[at + 3];
}

// The PNG from its signature through the CRC of its "IEND" chunk; none when the
// chunk walk runs past the end of the bytes first.
std::optional<std::span<const std::uint8_t>> embedded_png(std::span<const std::uint8_t> bytes) {
    auto start = first_occurrence(bytes, kEmbeddedPngSignature);
    if (!start) return std::nullopt;
    std::span<const std::uint8_t> rest = bytes.subspan(*start);
    std::size_t at = kEmbeddedPngSignature.size();
    for (;;) {
        // `at` never passes the size of `rest`, so the subtraction cannot wrap.
        if (rest.size() - at < 8) return std::nullopt;
        const std::uint64_t length = png_u32(rest, at);
        const bool end_chunk = std::memcmp(rest.data() + at + 4, "IEND", 4) == 0;
        // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC. An "IHDR" at 8
        // with length 13 ends at 33. The 64-bit sum keeps a huge claimed length from wrapping past
        // the test below.
        const std::uint64_t chunk_end = at + 8 + length + 4;
        if (chunk_end > rest.size()) return std::nullopt;
        at = static_cast<std::size_t>(chunk_end);
        if (end_chunk) return rest.first(at);
    }
}

std::optional<std::size_t> embedded_gif(std::span<const std::uint8_t> bytes) {
    static constexpr std::array<std::uint8_t, 6> gif87 = {'G', 'I', 'F', '8', '7', 'a'};
    static constexpr std::array<std::uint8_t, 6> gif89 = {'G', 'I', 'F', '8', '9', 'a'};
    auto first87 = first_occurrence(bytes, gif87);
    auto first89 = first_occurrence(bytes, gif89);
    if (first87 && first89) return std::min(*first87, *first89);
    return first87 ? first87 : first89;
}

std::optional<std::vector<std::uint8_t>> reencode(Result<image::RgbaImage> decoded) {
    if (!decoded) return std::nullopt;
    // Read before the picture is moved away. Passing its own size as the crop means nothing is cut
    // off.
    const std::uint32_t width = decoded->width;
    const std::uint32_t height = decoded->height;
    return encode_fitted_png(std::move(decoded).value(), width, height);
}

// Decodes by the format the first bytes show.
std::optional<std::vector<std::uint8_t>> decode_and_reencode(std::span<const std::uint8_t> bytes) {
    if (bytes.size() >= 3 && std::equal(kJpegSignature.begin(), kJpegSignature.end(), bytes.begin()))
        return reencode(decode_jpeg_rgba(bytes, kDecodeLimits));
    auto format = image::image_dimensions(bytes.first(std::min<std::size_t>(bytes.size(), 24)));
    if (!format) return std::nullopt;
    if (format->format == image::ImageFormat::png) return reencode(image::decode_png_rgba(bytes, kDecodeLimits));
    auto gif = image::decode_gif_first_frame(bytes, kDecodeLimits);
    if (!gif) return std::nullopt;
    return reencode(std::move(gif->image));
}

std::optional<std::vector<std::uint8_t>> render_png_case(std::span<const std::uint8_t> png) {
    if (png.size() < 24) return std::nullopt;
    // The width is at byte 16 and the height at 20, after the signature and the first chunk's
    // length and type. A side of 4097 is enough to send the picture through decoding and
    // shrinking.
    if (png_u32(png, 16) <= kWallpaperMaxSide && png_u32(png, 20) <= kWallpaperMaxSide)
        return std::vector<std::uint8_t>(png.begin(), png.end());
    return decode_and_reencode(png);
}

}  // namespace

std::optional<std::vector<std::uint8_t>> render_wallpaper_png(std::optional<std::span<const std::uint8_t>> bytes) {
    if (!bytes) return std::nullopt;
    // A PNG signature whose chunk walk fails gives none here, so the search goes on to JPEG.
    if (auto png = embedded_png(*bytes)) return render_png_case(*png);
    if (auto jpeg = first_occurrence(*bytes, kJpegSignature)) return decode_and_reencode(bytes->subspan(*jpeg));
    if (auto gif = embedded_gif(*bytes)) return decode_and_reencode(bytes->subspan(*gif));
    auto raw = decode_raw_texture(*bytes);
    if (!raw) return std::nullopt;
    // The raw picture is already cropped to the image size.
    const std::uint32_t width = raw->width;
    const std::uint32_t height = raw->height;
    return encode_fitted_png(std::move(*raw), width, height);
}

}  // namespace quorvel::desktop
