#pragma once
// Wallpaper Engine files built by hand for the wallpaper tests and benchmarks:
// textures (header, "TEXB" container, first mipmap), LZ4 blocks written
// sequence by sequence, DXT blocks, scene packages, and JPEG pictures.

#include <cstdint>
#include <csetjmp>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <jpeglib.h>

namespace quorvel::test {

using Bytes = std::vector<std::uint8_t>;

inline void put_u32(Bytes& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
inline void put_u16(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}
inline void put_text(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }
inline void put_bytes(Bytes& out, const Bytes& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

struct TextureSpec {
    std::uint32_t format = 0;
    std::uint32_t texture_width = 0;
    std::uint32_t texture_height = 0;
    std::uint32_t image_width = 0;
    std::uint32_t image_height = 0;
    Bytes pixel_data;        // stored bytes (LZ4 block when lz4)
    bool lz4 = false;
    std::uint32_t uncompressed_size = 0;  // 0: the stored size
};

// "TEXV0005\0" "TEXI0001\0" format flags tw th iw ih unknown, then "TEXB0003\0"
// image count, mipmap count, and the first mipmap.
inline Bytes make_texture(const TextureSpec& spec) {
    Bytes out;
    put_text(out, std::string_view("TEXV0005\0TEXI0001", 17));
    out.push_back(0);
    put_u32(out, spec.format);  // 18
    put_u32(out, 0);            // 22 flags
    put_u32(out, spec.texture_width);
    put_u32(out, spec.texture_height);
    put_u32(out, spec.image_width);
    put_u32(out, spec.image_height);
    put_u32(out, 0);  // 42
    put_text(out, std::string_view("TEXB0003\0", 9));
    put_u32(out, 1);           // image count
    put_u32(out, spec.format); // format of the container
    put_u32(out, 1);           // mipmap count
    put_u32(out, spec.texture_width);
    put_u32(out, spec.texture_height);
    put_u32(out, spec.lz4 ? 1 : 0);
    put_u32(out, spec.uncompressed_size ? spec.uncompressed_size : static_cast<std::uint32_t>(spec.pixel_data.size()));
    put_u32(out, static_cast<std::uint32_t>(spec.pixel_data.size()));
    put_bytes(out, spec.pixel_data);
    return out;
}

// One LZ4 length: the nibble value and, from 15 on, its continuation bytes.
inline void put_lz4_length_rest(Bytes& out, std::size_t length) {
    if (length < 15) return;
    length -= 15;
    while (length >= 255) {
        out.push_back(255);
        length -= 255;
    }
    out.push_back(static_cast<std::uint8_t>(length));
}

struct Lz4Sequence {
    Bytes literals;
    std::size_t offset = 0;  // 0: the last sequence (literals only)
    std::size_t match = 0;   // at least 4 unless last
};

inline Bytes make_lz4_block(const std::vector<Lz4Sequence>& sequences) {
    Bytes out;
    for (const auto& sequence : sequences) {
        const std::size_t literal_nibble = std::min<std::size_t>(sequence.literals.size(), 15);
        const bool last = sequence.offset == 0 && sequence.match == 0;
        const std::size_t match_nibble = last ? 0 : std::min<std::size_t>(sequence.match - 4, 15);
        out.push_back(static_cast<std::uint8_t>(literal_nibble << 4 | match_nibble));
        put_lz4_length_rest(out, sequence.literals.size());
        put_bytes(out, sequence.literals);
        if (last) continue;
        put_u16(out, static_cast<std::uint16_t>(sequence.offset));
        put_lz4_length_rest(out, sequence.match - 4);
    }
    return out;
}

// `pattern` repeated to `total` bytes: the pattern as literals, one long match
// at the pattern's length, and five closing literals.
inline Bytes lz4_repeating(const Bytes& pattern, std::size_t total) {
    Bytes tail;
    for (std::size_t i = total - 5; i < total; ++i) tail.push_back(pattern[i % pattern.size()]);
    return make_lz4_block({{pattern, pattern.size(), total - pattern.size() - 5}, {tail, 0, 0}});
}

inline std::uint16_t rgb565(int r5, int g6, int b5) { return static_cast<std::uint16_t>(r5 << 11 | g6 << 5 | b5); }

// A DXT1 block: two colours and the 2-bit indexes of pixels 0..15.
inline Bytes dxt1_block(std::uint16_t c0, std::uint16_t c1, const std::vector<int>& indexes) {
    Bytes out;
    put_u16(out, c0);
    put_u16(out, c1);
    std::uint32_t word = 0;
    for (std::size_t i = 0; i < indexes.size(); ++i) word |= static_cast<std::uint32_t>(indexes[i] & 3) << (2 * i);
    put_u32(out, word);
    return out;
}

// A DXT5 alpha half: a0, a1 and the 3-bit indexes of pixels 0..15.
inline Bytes dxt5_alpha(std::uint8_t a0, std::uint8_t a1, const std::vector<int>& indexes) {
    Bytes out{a0, a1};
    std::uint64_t field = 0;
    for (std::size_t i = 0; i < indexes.size(); ++i) field |= static_cast<std::uint64_t>(indexes[i] & 7) << (3 * i);
    for (int i = 0; i < 6; ++i) out.push_back(static_cast<std::uint8_t>(field >> (8 * i)));
    return out;
}

// A DXT3 alpha half: the 4-bit alphas of pixels 0..15.
inline Bytes dxt3_alpha(const std::vector<int>& nibbles) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < nibbles.size(); ++i) value |= static_cast<std::uint64_t>(nibbles[i] & 15) << (4 * i);
    Bytes out;
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    return out;
}

struct PackageEntry {
    std::string name;
    Bytes data;
};

// A scene package; `version` is the version text.
inline Bytes make_package(const std::vector<PackageEntry>& entries, std::string_view version = "PKGV0001") {
    Bytes out;
    put_u32(out, static_cast<std::uint32_t>(version.size()));
    put_text(out, version);
    put_u32(out, static_cast<std::uint32_t>(entries.size()));
    std::uint32_t offset = 0;
    for (const auto& entry : entries) {
        put_u32(out, static_cast<std::uint32_t>(entry.name.size()));
        put_text(out, entry.name);
        put_u32(out, offset);
        put_u32(out, static_cast<std::uint32_t>(entry.data.size()));
        offset += static_cast<std::uint32_t>(entry.data.size());
    }
    for (const auto& entry : entries) put_bytes(out, entry.data);
    return out;
}

inline Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A one-channel texture of one grey value (format 9), `width` x `height`.
inline Bytes grey_texture(std::uint32_t width, std::uint32_t height, std::uint8_t value) {
    return make_texture({9, width, height, width, height, Bytes(std::size_t{width} * height, value)});
}

// A baseline JPEG of one colour (libjpeg's encoder at quality 95).
inline Bytes solid_jpeg(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    jpeg_compress_struct encoder{};
    jpeg_error_mgr errors{};
    encoder.err = jpeg_std_error(&errors);
    jpeg_create_compress(&encoder);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&encoder, &buffer, &size);
    encoder.image_width = static_cast<JDIMENSION>(width);
    encoder.image_height = static_cast<JDIMENSION>(height);
    encoder.input_components = 3;
    encoder.in_color_space = JCS_RGB;
    jpeg_set_defaults(&encoder);
    jpeg_set_quality(&encoder, 95, TRUE);
    jpeg_start_compress(&encoder, TRUE);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 3);
    for (int x = 0; x < width; ++x) {
        row[x * 3] = r;
        row[x * 3 + 1] = g;
        row[x * 3 + 2] = b;
    }
    while (encoder.next_scanline < encoder.image_height) {
        JSAMPROW pointer = row.data();
        jpeg_write_scanlines(&encoder, &pointer, 1);
    }
    jpeg_finish_compress(&encoder);
    Bytes out(buffer, buffer + size);
    jpeg_destroy_compress(&encoder);
    std::free(buffer);
    return out;
}

}  // namespace quorvel::test
