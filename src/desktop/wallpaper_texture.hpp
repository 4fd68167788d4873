#pragma once
// Raw pixel data of Wallpaper Engine's texture files (".tex"): the header, the
// first mipmap of the "TEXB" container, its optional LZ4 block compression and
// the block-compressed DXT formats, turned into 8-bit RGBA.
//
// Texture bytes come from third-party scene packages: every size is checked
// against the bytes actually present and against the 16384-pixel side limit
// before anything is allocated. Every function here is pure; failures are none.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "support/image_decode.hpp"

namespace quorvel::desktop {

// Largest stored side of a texture.
inline constexpr std::uint32_t kMaxTextureSide = 16384;

// The texture header (all fields unsigned 32-bit little-endian):
//   offset 0  magic "TEXV" (the rest of the version text is ignored)
//   offset 18 format code
//   offset 26 texture width, 30 texture height (the stored, padded size)
//   offset 34 image width,   38 image height   (the visible part, top left)
struct TextureHeader {
    std::uint32_t format = 0;
    std::uint32_t texture_width = 0;
    std::uint32_t texture_height = 0;
    std::uint32_t image_width = 0;
    std::uint32_t image_height = 0;
};
inline constexpr std::size_t kTextureHeaderSize = 42;

enum class TextureFormat : std::uint32_t { rgba8 = 0, dxt5 = 4, dxt3 = 6, dxt1 = 7, rg8 = 8, r8 = 9 };

// The header when the magic, the length and the size ranges hold.
std::optional<TextureHeader> read_texture_header(std::span<const std::uint8_t> bytes);

// The pixel-data size the format needs for a W x H texture; none for an unknown code.
std::optional<std::uint64_t> required_pixel_bytes(std::uint32_t format, std::uint32_t width, std::uint32_t height);

// Decompresses one LZ4 block into exactly `expected_size` bytes. The output never
// grows past that size; a match offset of 0 or reaching before the start of the
// output, a length running past either end, or a result of another size is none.
std::optional<std::vector<std::uint8_t>> lz4_decompress_block(std::span<const std::uint8_t> block,
                                                             std::size_t expected_size);

// Decodes DXT1/DXT3/DXT5 blocks (row by row, 4 x 4 pixels each) into an RGBA
// picture of `out_width` x `out_height`, the top-left part of the W x H texture.
// None when the data is shorter than the block count needs.
std::optional<image::RgbaImage> decode_dxt(std::span<const std::uint8_t> data, TextureFormat format,
                                           std::uint32_t width, std::uint32_t height, std::uint32_t out_width,
                                           std::uint32_t out_height);

// A raw texture turned into RGBA, already cropped to the image size (the texture
// size where the image claims more).
std::optional<image::RgbaImage> decode_raw_texture(std::span<const std::uint8_t> bytes);

}  // namespace quorvel::desktop
