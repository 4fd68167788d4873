#pragma once
// Reading the wallpaper's outside files: whole files under a size cap, and JSON
// from third-party files (Wallpaper Engine's configuration, projects and scene
// entries) with a nesting limit, parsed into objects whose keys iterate in
// byte order. Duplicate keys keep the last value, as those files are written.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace quorvel::desktop {

// Caps of the files read whole.
inline constexpr std::uint64_t kMaxTextFileBytes = std::uint64_t{16} << 20;     // configuration, project, library list
inline constexpr std::uint64_t kMaxScenePackageBytes = std::uint64_t{256} << 20;  // "scene.pkg"
inline constexpr std::uint64_t kMaxWindowsWallpaperBytes = std::uint64_t{64} << 20;

// The whole file when it is a regular file of at most `cap` bytes that could be read.
std::optional<std::vector<std::uint8_t>> read_bounded_file(const std::filesystem::path& path, std::uint64_t cap);
std::optional<std::string> read_bounded_text(const std::filesystem::path& path, std::uint64_t cap);

// The JSON value of the whole text; none for invalid JSON, text that is not
// UTF-8, or nesting deeper than 128.
std::optional<nlohmann::json> parse_outside_json(std::string_view text);

// A JSON number as a 64-bit float.
std::optional<double> json_number(const nlohmann::json& value);
// A JSON number, or a text that is completely a decimal floating-point number
// ("12", "-0.5", ".5", "1e3"; not "inf", "nan", "0x1", " 1").
std::optional<double> json_number_or_numeric_text(const nlohmann::json& value);

}  // namespace quorvel::desktop
