/*
 * Turns the bytes of a screen dump into packed colour values, row after row, and those into an
 * opaque RGBA picture for the PNG encoder. read_xwd takes the layout from the header and yields a
 * Screenshot, or nothing when it can't use the data. A test can inspect that result or pass it to
 * keep_screenshot_as_png, which reports an encoding failure as a fatal gtest failure instead of a
 * return value.
 */
#pragma once
// The real-window tests' screen dumps: an X window dump (xwd) of the virtual
// display read into pixels, and kept as a PNG for the developer to look at.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "desktop/wallpaper_image.hpp"

namespace quorvel::test {

struct Screenshot {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint32_t> pixels;  // 0xRRGGBB
};

// Needs four readable bytes from `at`. Going through unsigned char keeps a byte such as 0x80 from
// being sign-extended into the higher bits.
inline std::uint32_t big_endian(const std::string& data, std::size_t at) {
    auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + i])); };
    return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
}

// Reads an X window dump (xwd) of a true-colour screen.
inline std::optional<Screenshot> read_xwd(const std::string& data) {
    // The last header word read below ends at byte 80, so this covers all of them.
    if (data.size() < 100) return std::nullopt;
    const std::uint32_t header_size = big_endian(data, 0), width = big_endian(data, 16), height = big_endian(data, 20);
    const std::uint32_t byte_order = big_endian(data, 28), bits_per_pixel = big_endian(data, 44);
    const std::uint32_t bytes_per_line = big_endian(data, 48), colours = big_endian(data, 76);
    const std::uint32_t red_mask = big_endian(data, 56), green_mask = big_endian(data, 60),
                        blue_mask = big_endian(data, 64);
    const std::size_t bytes_per_pixel = bits_per_pixel / 8;
    // Pixels start after the header and a colour table of 12 bytes an entry: a 104-byte header
    // with 256 entries gives 3176.
    const std::size_t offset = header_size + std::size_t{colours} * 12;
    if (bytes_per_pixel < 3 || bytes_per_pixel > 4 || offset + std::size_t{bytes_per_line} * height > data.size()) {
        return std::nullopt;
    }
    // Shifts by the mask's trailing zeros: 0x123456 with mask 0xff00 gives 0x34. A zero mask skips
    // the loop.
    auto channel = [](std::uint32_t value, std::uint32_t mask) {
        int shift = 0;
        while (mask && !(mask & 1)) {
            mask >>= 1;
            ++shift;
        }
        return (value >> shift) & 0xff;
    };
    Screenshot shot{width, height, {}};
    shot.pixels.reserve(std::size_t{width} * height);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            // Rows advance by bytes_per_line, not width, because a row may end in padding.
            std::size_t at = offset + std::size_t{y} * bytes_per_line + x * bytes_per_pixel;
            std::uint32_t value = 0;
            for (std::size_t i = 0; i < bytes_per_pixel; ++i) {
                auto byte = static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + i]));
                // With byte order 0, bytes 56 34 12 00 become 0x00123456; otherwise the first byte
                // is the highest.
                value |= byte_order == 0 ? byte << (8 * i) : byte << (8 * (bytes_per_pixel - 1 - i));
            }
            shot.pixels.push_back(channel(value, red_mask) << 16 | channel(value, green_mask) << 8 |
                                  channel(value, blue_mask));
        }
    }
    return shot;
}

// Kept for the developer to look at, beside the browser tests' screenshots.
inline void keep_screenshot_as_png(const Screenshot& shot, const std::filesystem::path& file) {
    image::RgbaImage picture{shot.width, shot.height, {}};
    picture.pixels.reserve(shot.pixels.size() * 4);
    for (std::uint32_t pixel : shot.pixels) {
        picture.pixels.insert(picture.pixels.end(), {static_cast<std::uint8_t>(pixel >> 16), static_cast<std::uint8_t>(pixel >> 8),
                                                     static_cast<std::uint8_t>(pixel), 0xff});
    }
    auto png = desktop::encode_png_rgba(picture);
    // Returns before any directory or file is created.
    ASSERT_TRUE(png.has_value());
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
}


}  // namespace quorvel::test
