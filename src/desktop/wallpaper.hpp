#pragma once
// The desktop wallpaper the pages can show behind themselves: Wallpaper Engine's
// selected wallpaper while its process runs (a media file, a rendered scene, or
// the project's preview), else the system's own wallpaper carried inline as a
// data URL. Every call reads the system and the files afresh; nothing is kept.
//
// Wallpaper Engine's files are found through Steam: the "Steam" folders under
// ProgramFiles(x86) and ProgramFiles, the libraries their libraryfolders.vdf
// lists, and in each library steamapps/common/wallpaper_engine with its
// config.json (else config_backup.json).
//
// Both operations run on any thread; they never fail, a missing or broken file
// just moves on to the next fallback.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "desktop/wallpaper_scene.hpp"
#include "platform/wallpaper_source.hpp"
#include "support/result.hpp"

namespace quorvel::desktop {

inline constexpr const char* kWallpaperGrantFailed = "无法授权当前壁纸文件";

struct DesktopWallpaper {
    std::string kind;    // "image", "video" or "scene"
    std::string path;    // an absolute file path, or a "data:" URL
    std::string source;  // "windows", "wallpaper-engine", "wallpaper-engine-scene", "wallpaper-engine-preview"
    bool dynamic = false;
    // Only for a scene.
    std::optional<std::vector<WallpaperSceneEffect>> scene_effects;
    // The file the path names (empty for a data URL), for the asset-scheme grant.
    std::filesystem::path file;
};

void to_json(nlohmann::ordered_json& json, const DesktopWallpaper& wallpaper);

struct WallpaperEngineSelection {
    std::filesystem::path folder;    // <library>/steamapps/common/wallpaper_engine
    std::filesystem::path selected;  // the first monitor's "file", made absolute
};

// A process whose executable name is "wallpaper32.exe" or "wallpaper64.exe" (any ASCII case).
bool wallpaper_engine_running(const platform::WallpaperSource& system);

// The Steam libraries in search order: the roots, then the libraries each root lists.
std::vector<std::filesystem::path> steam_libraries(const platform::WallpaperSource& system);

// The library folders of one libraryfolders.vdf text.
std::vector<std::filesystem::path> library_folders_of_vdf(const std::string& text);

// The selected "file" of a Wallpaper Engine configuration text, before it is made absolute.
std::optional<std::string> selected_file_of_config(const std::string& text);

std::optional<WallpaperEngineSelection> find_wallpaper_engine_selection(const platform::WallpaperSource& system);

// The wallpaper the desktop shows now; none when there is none.
std::optional<DesktopWallpaper> find_desktop_wallpaper(const platform::WallpaperSource& system);

// "<source>:<path>:<size>:<mtime ns>", changing whenever the wallpaper does.
// Cheap enough to poll: it lists processes and reads small text files only.
std::optional<std::string> desktop_wallpaper_identity(const platform::WallpaperSource& system);

// The identity text of one file ("0" for size and time when unreadable or before 1970).
std::string wallpaper_file_identity(const std::string& source_word, const std::filesystem::path& path);

// `find_desktop_wallpaper`, with the answered file allowed for the pages through
// `grant`. Fails with "无法授权当前壁纸文件" when the grant fails.
Result<std::optional<DesktopWallpaper>> get_desktop_wallpaper(
    const platform::WallpaperSource& system, const std::function<bool(const std::filesystem::path&)>& grant);

}  // namespace quorvel::desktop
