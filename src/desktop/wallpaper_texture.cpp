/*
 * Turns the bytes of a ".tex" file into an RGBA picture. decode_raw_texture drives the work: it
 * reads the header, finds the first mipmap, works out how many pixel bytes the format needs, takes
 * them directly or through LZ4, and hands them to the DXT decoder or the plain converter. The
 * stored texture can be larger than the picture, so rows are stepped by the texture's width while
 * only the top-left part is written. The small helpers read through bare offsets and pointers
 * without checks; the functions that call them must first prove that the bytes are there.
 */
#include "desktop/wallpaper_texture.hpp"
#include "desktop/wallpaper_render.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

namespace quorvel::desktop {
namespace {

// Does no bounds check, so a caller must know that at + 4 bytes exist. Each byte is widened to 32
// bits before the shift, which keeps a high byte of 128 or more out of the sign bit of an int.
std::uint32_t texture_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return bytes[at] | (std::uint32_t{bytes[at + 1]} << 8) | (std::uint32_t{bytes[at + 2]} << 16) |
           (std::uint32_t{bytes[at + 3]} << 24);
}

std::optional<std::size_t> find_bytes(std::span<const std::uint8_t> bytes, std::size_t from,
                                      std::span<const std::uint8_t> wanted) {
    // A start equal to the size is allowed and finds nothing; a larger one would form an iterator
    // past the end.
    if (from > bytes.size()) return std::nullopt;
    auto found = std::search(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end(), wanted.begin(),
                             wanted.end());
    if (found == bytes.end()) return std::nullopt;
    // The position counts from the start of the whole span, not from `from`, so it can be used
    // directly as the next starting point.
    return static_cast<std::size_t>(found - bytes.begin());
}

// The first mipmap after the "TEXB" container mark:
//   M+0 width, M+4 height (equal to the texture size), M+8 compression flag
//   (1 = one LZ4 block), M+12 uncompressed size, M+16 stored size, M+20 data.
struct Mipmap {
    bool lz4 = false;
    // Used only when lz4 is set; a mipmap stored plainly is measured by the length of `stored`.
    std::uint32_t uncompressed_size = 0;
    // A view into the texture file's bytes, so it must not outlive them.
    std::span<const std::uint8_t> stored;
};
constexpr std::size_t kMipmapHeaderSize = 20;

std::optional<Mipmap> find_first_mipmap(std::span<const std::uint8_t> bytes, const TextureHeader& header) {
    static constexpr std::array<std::uint8_t, 4> container_mark = {'T', 'E', 'X', 'B'};
    auto container = find_bytes(bytes, 0, container_mark);
    if (!container) return std::nullopt;
    // The search key is the texture size as it stands in the file, two little-endian integers. A
    // width of 1920 (0x780) gives the bytes 80 07 00 00 in hexadecimal, followed by the four bytes
    // of the height.
    std::array<std::uint8_t, 8> size_pair{};
    for (int i = 0; i < 4; ++i) {
        size_pair[i] = static_cast<std::uint8_t>(header.texture_width >> (8 * i));
        size_pair[4 + i] = static_cast<std::uint8_t>(header.texture_height >> (8 * i));
    }
    // The container's fields before the mipmap are not parsed: the first place at or after the
    // mark where the size pair occurs is taken as the mipmap's start.
    auto at = find_bytes(bytes, *container, size_pair);
    if (!at || bytes.size() - *at < kMipmapHeaderSize) return std::nullopt;
    Mipmap mipmap;
    // Any flag other than 1 is handled as uncompressed data.
    mipmap.lz4 = texture_u32(bytes, *at + 8) == 1;
    mipmap.uncompressed_size = texture_u32(bytes, *at + 12);
    const std::uint64_t stored_size = texture_u32(bytes, *at + 16);
    const std::size_t data_at = *at + kMipmapHeaderSize;
    // Compared with the bytes left rather than added to data_at, so a huge stored size cannot
    // wrap. The header check above guarantees that data_at is not past the end.
    if (stored_size > bytes.size() - data_at) return std::nullopt;
    mipmap.stored = bytes.subspan(data_at, static_cast<std::size_t>(stored_size));
    return mipmap;
}

// Reads one LZ4 length continuation: bytes of 255 add up until a smaller byte.
bool add_length_continuation(const std::uint8_t*& in, const std::uint8_t* end, std::size_t& length,
                             std::size_t limit) {
    for (;;) {
        if (in == end) return false;
        std::uint8_t byte = *in++;
        // A length that starts at 15 and is followed by the bytes 255 and 10 becomes 15 + 255 + 10
        // = 280. A byte of 0 still ends the run.
        length += byte;
        // Checked after every byte, so a long run of 255s stops as soon as it passes the output
        // size and the sum cannot overflow.
        if (length > limit) return false;
        if (byte != 255) return true;
    }
}

// Rounds up, because a partly used block is stored whole: 4 pixels need 1 block, 5 need 2.
std::uint32_t blocks_along(std::uint32_t pixels) { return (pixels + 3) / 4; }

// A 5:6:5 colour expanded to 8 bits per channel, rounded down.
std::array<std::uint8_t, 3> expand_565(std::uint16_t colour) {
    // Red sits in the top five bits, green in the middle six, blue in the low five. A five-bit
    // value of 16 becomes 16 * 255 / 31 = 131.
    return {static_cast<std::uint8_t>(((colour >> 11) & 31) * 255 / 31),
            static_cast<std::uint8_t>(((colour >> 5) & 63) * 255 / 63),
            static_cast<std::uint8_t>((colour & 31) * 255 / 31)};
}

using Palette = std::array<std::array<std::uint8_t, 4>, 4>;

// Expects the 8-byte colour part of a block, which for DXT3 and DXT5 is its second half. Entries 0
// and 1 are the two stored colours, the others are mixed from them.
Palette colour_palette(const std::uint8_t* block, bool dxt1) {
    const std::uint16_t c0 = static_cast<std::uint16_t>(block[0] | (block[1] << 8));
    const std::uint16_t c1 = static_cast<std::uint16_t>(block[2] | (block[3] << 8));
    auto e0 = expand_565(c0);
    auto e1 = expand_565(c1);
    Palette palette{};
    for (int c = 0; c < 3; ++c) {
        palette[0][c] = e0[c];
        palette[1][c] = e1[c];
        // The packed 16-bit values are compared, not the expanded colours; their order selects the
        // DXT1 mode. With channel values 255 and 0, the four-colour mode gives 170 and 85 for
        // entries 2 and 3. With c0 <= c1 entry 2 is the midpoint and entry 3 keeps the zeros it
        // was created with.
        if (dxt1 && c0 <= c1) {
            palette[2][c] = static_cast<std::uint8_t>((e0[c] + e1[c]) / 2);
        } else {
            palette[2][c] = static_cast<std::uint8_t>((2 * e0[c] + e1[c]) / 3);
            palette[3][c] = static_cast<std::uint8_t>((e0[c] + 2 * e1[c]) / 3);
        }
    }
    palette[0][3] = palette[1][3] = palette[2][3] = 255;
    // DXT1 with c0 <= c1 leaves entry 3 transparent black.
    palette[3][3] = (dxt1 && c0 <= c1) ? 0 : 255;
    return palette;
}

std::uint64_t little_endian_bytes(const std::uint8_t* at, int count) {
    std::uint64_t value = 0;
    // Starts at the last byte, so the first one ends up lowest: 01 02 gives 0x0201. A count above
    // 8 would push bytes out of the top.
    for (int i = count - 1; i >= 0; --i) value = (value << 8) | at[i];
    return value;
}

std::array<std::uint8_t, 8> dxt5_alpha_table(std::uint8_t a0, std::uint8_t a1) {
    std::array<std::uint8_t, 8> table{a0, a1};
    // The order of the two stored values picks the table. 255 and 0 give six steps between them,
    // from 218 at index 2 down to 36 at index 7. 0 and 255 give four steps, 51 to 204, and the
    // last two entries are fixed at 0 and 255.
    if (a0 > a1) {
        for (int i = 2; i <= 7; ++i) table[i] = static_cast<std::uint8_t>(((8 - i) * a0 + (i - 1) * a1) / 7);
    } else {
        for (int i = 2; i <= 5; ++i) table[i] = static_cast<std::uint8_t>(((6 - i) * a0 + (i - 1) * a1) / 5);
        table[6] = 0;
        table[7] = 255;
    }
    return table;
}

// The 16 alpha values of a DXT3 or DXT5 block, pixel (px, py) at 4·py + px.
std::array<std::uint8_t, 16> block_alphas(const std::uint8_t* block, TextureFormat format) {
    std::array<std::uint8_t, 16> alphas{};
    if (format == TextureFormat::dxt3) {
        std::uint64_t value = little_endian_bytes(block, 8);
        // Four bits per pixel, lowest first. Multiplying by 17 spreads 0 to 15 over the full
        // range: 8 becomes 136 and 15 becomes 255.
        for (int i = 0; i < 16; ++i) alphas[i] = static_cast<std::uint8_t>(((value >> (4 * i)) & 15) * 17);
    } else {
        auto table = dxt5_alpha_table(block[0], block[1]);
        // 16 pixels of 3 bits fill exactly these 48 bits; pixel 15 is read at shift 45.
        std::uint64_t field = little_endian_bytes(block + 2, 6);
        for (int i = 0; i < 16; ++i) alphas[i] = table[(field >> (3 * i)) & 7];
    }
    return alphas;
}

void decode_dxt_block(const std::uint8_t* block, TextureFormat format, std::uint32_t x0, std::uint32_t y0,
                      image::RgbaImage& out) {
    const bool dxt1 = format == TextureFormat::dxt1;
    // DXT3 and DXT5 blocks carry 8 bytes of alpha before the colour part; a DXT1 block is the
    // colour part alone.
    const std::uint8_t* colour = dxt1 ? block : block + 8;
    Palette palette = colour_palette(colour, dxt1);
    const std::uint32_t indexes = static_cast<std::uint32_t>(little_endian_bytes(colour + 4, 4));
    std::array<std::uint8_t, 16> alphas{};
    if (!dxt1) alphas = block_alphas(block, format);
    // The bounds clip a block that sticks out of the picture. In a picture 5 pixels wide, the
    // block at x0 = 4 writes only its first column.
    for (std::uint32_t py = 0; py < 4 && y0 + py < out.height; ++py) {
        for (std::uint32_t px = 0; px < 4 && x0 + px < out.width; ++px) {
            const std::uint32_t i = 4 * py + px;
            // Two index bits per pixel, row by row from the lowest: pixel (1, 1) is i = 5 and uses
            // bits 10 and 11.
            const auto& entry = palette[(indexes >> (2 * i)) & 3];
            std::uint8_t* pixel = out.pixels.data() + ((static_cast<std::size_t>(y0 + py) * out.width) + x0 + px) * 4;
            pixel[0] = entry[0];
            pixel[1] = entry[1];
            pixel[2] = entry[2];
            pixel[3] = dxt1 ? entry[3] : alphas[i];
        }
    }
}

image::RgbaImage blank_image(std::uint32_t width, std::uint32_t height) {
    image::RgbaImage image;
    image.width = width;
    image.height = height;
    // The cast comes before the multiplication, so the byte count is not computed in 32 bits.
    image.pixels.assign(static_cast<std::size_t>(width) * height * 4, 0);
    return image;
}

// Codes 0, 8 and 9: one fixed number of bytes per pixel.
image::RgbaImage convert_plain_pixels(std::span<const std::uint8_t> data, TextureFormat format, std::uint32_t width,
                                      std::uint32_t out_width, std::uint32_t out_height) {
    const std::size_t per_pixel = format == TextureFormat::rgba8 ? 4 : format == TextureFormat::rg8 ? 2 : 1;
    image::RgbaImage out = blank_image(out_width, out_height);
    for (std::uint32_t y = 0; y < out_height; ++y) {
        // Rows are width pixels apart in the data even when fewer are written. With two bytes per
        // pixel, width 4 and out_width 3, row 1 starts at byte 8, not 6.
        const std::uint8_t* in = data.data() + static_cast<std::size_t>(y) * width * per_pixel;
        std::uint8_t* pixel = out.pixels.data() + static_cast<std::size_t>(y) * out_width * 4;
        if (format == TextureFormat::rgba8) {
            std::memcpy(pixel, in, static_cast<std::size_t>(out_width) * 4);
            continue;
        }
        for (std::uint32_t x = 0; x < out_width; ++x, pixel += 4, in += per_pixel) {
            if (format == TextureFormat::rg8) {
                pixel[0] = in[0];
                pixel[1] = in[1];
                pixel[2] = 0;
            } else {
                // A single channel becomes grey, while the two-channel format above fills red and
                // green and leaves blue at 0. Both come out opaque.
                pixel[0] = pixel[1] = pixel[2] = in[0];
            }
            pixel[3] = 255;
        }
    }
    return out;
}

}  // namespace

std::optional<TextureHeader> read_texture_header(std::span<const std::uint8_t> bytes) {
    // The length check must come first: it covers the four magic bytes and every field below, the
    // last of which ends at 38 + 4 = 42.
    if (bytes.size() < kTextureHeaderSize || std::memcmp(bytes.data(), "TEXV", 4) != 0) return std::nullopt;
    // The values follow the order of TextureHeader's members, so reordering the struct would
    // silently mix them up.
    TextureHeader header{texture_u32(bytes, 18), texture_u32(bytes, 26), texture_u32(bytes, 30),
                         texture_u32(bytes, 34), texture_u32(bytes, 38)};
    auto side_ok = [](std::uint32_t side) { return side >= 1 && side <= kMaxTextureSide; };
    if (!side_ok(header.texture_width) || !side_ok(header.texture_height)) return std::nullopt;
    // An image larger than its texture passes here, as does an unknown format code;
    // decode_raw_texture clamps the one and refuses the other.
    if (header.image_width == 0 || header.image_height == 0) return std::nullopt;
    return header;
}

// Block formats are counted in whole blocks: a 5 x 5 texture has 2 x 2 of them, so DXT1 needs 32
// bytes and DXT5 64.
std::optional<std::uint64_t> required_pixel_bytes(std::uint32_t format, std::uint32_t width, std::uint32_t height) {
    const std::uint64_t pixels = std::uint64_t{width} * height;
    const std::uint64_t blocks = std::uint64_t{blocks_along(width)} * blocks_along(height);
    switch (static_cast<TextureFormat>(format)) {
        case TextureFormat::rgba8: return pixels * 4;
        case TextureFormat::dxt5:
        case TextureFormat::dxt3: return blocks * 16;
        case TextureFormat::dxt1: return blocks * 8;
        case TextureFormat::rg8: return pixels * 2;
        case TextureFormat::r8: return pixels;
    }
    return std::nullopt;
}

// Each turn of the loop handles one sequence: a token, its literals, a two-byte offset and a match
// copied from earlier output. The token's high four bits hold the literal count and its low four
// the match length.
std::optional<std::vector<std::uint8_t>> lz4_decompress_block(std::span<const std::uint8_t> block,
                                                             std::size_t expected_size) {
    // No input byte makes more than 255 bytes of output: a block that cannot
    // reach the expected size is refused before its output is allocated.
    if (expected_size / 255 > block.size()) return std::nullopt;
    std::vector<std::uint8_t> output(expected_size);
    const std::uint8_t* in = block.data();
    const std::uint8_t* const in_end = in + block.size();
    std::uint8_t* const out_begin = output.data();
    std::uint8_t* out = out_begin;
    std::uint8_t* const out_end = out_begin + expected_size;

    while (in < in_end) {
        const std::uint8_t token = *in++;
        std::size_t literals = token >> 4;
        if (literals == 15 && !add_length_continuation(in, in_end, literals, expected_size)) return std::nullopt;
        // Checked against both buffers before either pointer moves; the copies below rely on it.
        if (literals > static_cast<std::size_t>(in_end - in) || literals > static_cast<std::size_t>(out_end - out))
            return std::nullopt;
        // Short runs are copied as one fixed 16-byte piece where both buffers have
        // room; the bytes past the run are overwritten by what follows.
        if (literals <= 16 && in_end - in >= 16 && out_end - out >= 16) {
            std::memcpy(out, in, 16);
        } else if (literals) {
            std::memcpy(out, in, literals);
        }
        in += literals;
        out += literals;
        // The last sequence carries literals only.
        if (in == in_end) break;

        if (in_end - in < 2) return std::nullopt;
        const std::size_t offset = in[0] | (std::size_t{in[1]} << 8);
        in += 2;
        if (offset == 0 || offset > static_cast<std::size_t>(out - out_begin)) return std::nullopt;
        std::size_t match = token & 15;
        if (match == 15 && !add_length_continuation(in, in_end, match, expected_size)) return std::nullopt;
        // A match is at least 4 bytes long, so the token stores the length less 4. Token bits of
        // 15 followed by a byte of 3 mean 15 + 3 + 4 = 22.
        match += 4;
        if (match > static_cast<std::size_t>(out_end - out)) return std::nullopt;
        const std::uint8_t* from = out - offset;
        // Whole 16-byte pieces can write up to 15 bytes past the match, hence the extra room asked
        // for in the output.
        if (offset >= 16 && static_cast<std::size_t>(out_end - out) >= match + 16) {
            // Every 16-byte piece reads bytes written before it.
            for (std::size_t copied = 0; copied < match; copied += 16) std::memcpy(out + copied, from + copied, 16);
            out += match;
            continue;
        }
        // The match repeats the last `offset` bytes. Copying from the start of
        // that pattern never overlaps, and the distance doubles with every
        // piece while staying a multiple of the pattern's length.
        for (std::size_t copied = 0; copied < match;) {
            // With offset 3 and match 10 the pieces are 3, 6 and 1 bytes.
            const std::size_t piece = std::min(match - copied, static_cast<std::size_t>(out + copied - from));
            std::memcpy(out + copied, from, piece);
            copied += piece;
        }
        out += match;
    }
    // A block that ends early is refused. A full output also means that every byte spilled by the
    // 16-byte copies has been overwritten.
    if (out != out_end) return std::nullopt;
    return output;
}

std::optional<image::RgbaImage> decode_dxt(std::span<const std::uint8_t> data, TextureFormat format,
                                           std::uint32_t width, std::uint32_t height, std::uint32_t out_width,
                                           std::uint32_t out_height) {
    const std::size_t block_size = format == TextureFormat::dxt1 ? 8 : 16;
    const std::uint32_t across = blocks_along(width);
    const std::uint32_t down = blocks_along(height);
    // Dividing the size leaves out an incomplete block at the end and avoids a product that might
    // overflow.
    if (data.size() / block_size < std::uint64_t{across} * down) return std::nullopt;
    out_width = std::min(out_width, width);
    out_height = std::min(out_height, height);
    image::RgbaImage out = blank_image(out_width, out_height);
    for (std::uint32_t by = 0; by < blocks_along(out_height); ++by) {
        for (std::uint32_t bx = 0; bx < blocks_along(out_width); ++bx) {
            // Blocks are stepped by the texture's own row length. For width 16 and out_width 5,
            // two of the four blocks in a row are decoded and the second row starts at block 4.
            const std::uint8_t* block = data.data() + (static_cast<std::size_t>(by) * across + bx) * block_size;
            decode_dxt_block(block, format, 4 * bx, 4 * by, out);
        }
    }
    return out;
}

std::optional<image::RgbaImage> decode_raw_texture(std::span<const std::uint8_t> bytes) {
    auto header = read_texture_header(bytes);
    if (!header) return std::nullopt;
    auto mipmap = find_first_mipmap(bytes, *header);
    if (!mipmap) return std::nullopt;
    auto required = required_pixel_bytes(header->format, header->texture_width, header->texture_height);
    if (!required) return std::nullopt;

    const std::uint32_t out_width = std::min(header->image_width, header->texture_width);
    const std::uint32_t out_height = std::min(header->image_height, header->texture_height);
    // Limits the cropped picture, not the stored texture, and comes before any decompression.
    if (std::uint64_t{out_width} * out_height > kMaxDecodedPixels) return std::nullopt;

    std::vector<std::uint8_t> decompressed;
    std::span<const std::uint8_t> pixels;
    if (mipmap->lz4) {
        // The file's own claim must match the size derived from the format, and that size must be
        // within the limit, before the output is allocated.
        if (mipmap->uncompressed_size != *required || *required > kMaxDecodedBytes) return std::nullopt;
        auto block = lz4_decompress_block(mipmap->stored, static_cast<std::size_t>(*required));
        if (!block) return std::nullopt;
        decompressed = std::move(*block);
        // `pixels` only points into `decompressed`, which is declared outside this branch so that
        // it lives until the conversion is done.
        pixels = decompressed;
    } else {
        // Extra bytes after the pixels are tolerated and cut off; too few are not.
        if (mipmap->stored.size() < *required) return std::nullopt;
        pixels = mipmap->stored.first(static_cast<std::size_t>(*required));
    }

    auto format = static_cast<TextureFormat>(header->format);
    switch (format) {
        case TextureFormat::dxt1:
        case TextureFormat::dxt3:
        case TextureFormat::dxt5:
            return decode_dxt(pixels, format, header->texture_width, header->texture_height, out_width, out_height);
        // Only the three plain formats arrive here, because required_pixel_bytes has already
        // turned away unknown codes.
        default: return convert_plain_pixels(pixels, format, header->texture_width, out_width, out_height);
    }
}

}  // namespace quorvel::desktop
