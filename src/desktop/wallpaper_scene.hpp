#pragma once
// Wallpaper Engine scenes: the "scene.pkg" package of a project, one texture of
// it rendered as the still picture (preferably the largest visible image), and
// up to six animated effects the pages imitate over it.
//
// Package layout (unsigned 32-bit little-endian integers):
//   0        V, the length of the version text
//   4        version text, UTF-8, at least 4 bytes, beginning "PKGV"
//   4+V      N, the number of entries, 1 to 16384
//   8+V      N entry headers: name length L, name (UTF-8), data offset, data size
//   then     the data area; an entry's data is [area + offset, area + offset + size)
// Everything here is a pure function of the package bytes; no error is reported,
// a package or link that does not hold simply gives no picture or drops the item.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace quorvel::desktop {

inline constexpr std::uint32_t kMaxPackageEntries = 16384;
inline constexpr std::size_t kMaxSceneEffects = 6;
// Renders tried per scene: a picture at the decoders' pixel limit takes a
// good part of a second and some hundred megabytes to decode (or to fail, as a
// large LZ4 block that comes out one byte short does), and a package may list
// the same data under thousands of names. Real scenes render their first
// candidate and have a mask per effect.
inline constexpr std::size_t kMaxPictureAttempts = 8;
inline constexpr std::size_t kMaxMaskAttempts = 12;

class ScenePackage {
public:
    struct Entry {
        std::string_view name;
        std::uint64_t begin = 0;  // within the package bytes
        std::uint64_t size = 0;
    };

    // None when a header check fails. The package refers to `bytes`, which must outlive it.
    static std::optional<ScenePackage> read(std::span<const std::uint8_t> bytes);

    // The first entry whose name equals `name` without regard to ASCII case; none
    // when there is none or its data does not lie inside the file.
    std::optional<std::span<const std::uint8_t>> find(std::string_view name) const;

    const std::vector<Entry>& entries() const { return entries_; }

private:
    std::span<const std::uint8_t> bytes_;
    std::vector<Entry> entries_;
    // ASCII-lowered name -> index of the first entry of that name.
    std::unordered_map<std::string, std::size_t> first_by_name_;
};

// One animated effect over the scene's picture. Numbers that are not finite are
// written as null.
struct WallpaperSceneEffect {
    std::string kind;  // "waterwaves", "foliagesway" or "shake"
    std::string mask;  // "data:image/png;base64,..."
    double speed = 1;
    double strength = 0.05;
    double direction = 0;
    double scale = 20;
};

struct ScenePicture {
    std::vector<std::uint8_t> png;
    std::vector<WallpaperSceneEffect> effects;
};

// The scene's picture and effects from the package bytes.
std::optional<ScenePicture> render_scene(std::span<const std::uint8_t> package_bytes);

// The same for the package file (read whole, at most 256 MiB).
std::optional<ScenePicture> render_scene_package(const std::filesystem::path& scene_pkg);

void to_json(nlohmann::ordered_json& json, const WallpaperSceneEffect& effect);

}  // namespace quorvel::desktop
