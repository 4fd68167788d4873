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
inline constexpr std::uint32_t max_decoded_side = 16384;

std::optional<std::vector<std::uint8_t>> render_wallpaper_png(std::optional<std::span<const std::uint8_t>> bytes);

}  // namespace quorvel::desktop
