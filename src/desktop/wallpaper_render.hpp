#pragma once
// Turns the bytes of one Wallpaper Engine texture (or any image bytes) into a
// PNG that a page can show: 8-bit RGBA, at most 4096 pixels on either side.
//
// The bytes are recognised by signature, in this order, and the first case that
// applies decides (a failure inside it is no picture, later cases are not tried):
//   1. an embedded PNG, found by its signature and a chunk walk to "IEND"; one
//      that already fits 4096 x 4096 is answered unchanged;
//   2. an embedded JPEG (FF D8 FF), decoded from there to the end;
//   3. an embedded GIF ("GIF87a"/"GIF89a"), its first frame;
//   4. a raw texture (header, "TEXB" container, optional LZ4, DXT or plain
//      pixels), cropped to its image size.
// Decoders refuse pictures larger than 16384 x 16384 before allocating.
// Pure function, any thread; none when the bytes do not make a picture.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quorvel::desktop {

// Largest side of a picture any of the decoders accepts.
inline constexpr std::uint32_t kMaxDecodedSide = 16384;
// Most pixels one decoded picture may have: an 8K picture (8192 x 4608) fits.
// Every decoder checks the size a picture declares against it before it
// allocates, so a few kilobytes that declare 16384 x 16384 cost nothing.
inline constexpr std::uint64_t kMaxDecodedPixels = 8192ull * 4608;
// Most bytes of pixel data one texture may expand to (an LZ4 block's output).
inline constexpr std::uint64_t kMaxDecodedBytes = kMaxDecodedPixels * 4;
// Memory the JPEG decoder may use for its own tables and coefficient buffers.
inline constexpr long kMaxJpegDecoderMemory = 256l * 1024 * 1024;

std::optional<std::vector<std::uint8_t>> render_wallpaper_png(std::optional<std::span<const std::uint8_t>> bytes);

}  // namespace quorvel::desktop
