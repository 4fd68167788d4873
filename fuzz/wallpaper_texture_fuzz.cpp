// Any bytes as a wallpaper texture (a raw texture, or a PNG, JPEG or GIF inside
// one): PNG bytes or none, never a fault, and never more memory than the
// decoders' pixel bounds allow.

#include <cstdint>
#include <cstdlib>
#include <span>

#include "desktop/wallpaper_render.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto png = quorvel::desktop::render_wallpaper_png(std::span<const std::uint8_t>(data, size));
    if (png && (png->size() < 8 || (*png)[0] != 0x89)) std::abort();
    return 0;
}
