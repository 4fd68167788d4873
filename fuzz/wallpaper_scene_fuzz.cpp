// Any bytes as a scene package: a picture with at most six effects, or none;
// never a fault.

#include <cstdint>
#include <cstdlib>
#include <span>

#include "desktop/wallpaper_scene.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto scene = quorvel::desktop::render_scene(std::span<const std::uint8_t>(data, size));
    if (scene && (scene->png.empty() || scene->effects.size() > quorvel::desktop::kMaxSceneEffects)) std::abort();
    return 0;
}
