/*
 * Works out which picture or video stands behind the pages by trying sources in turn, where an
 * empty optional means "try the next one". While the engine's process runs, its configuration
 * leads to a selected file, which is shown directly or through the project folder around it.
 * Otherwise, or when that yields nothing, the system's image is read and embedded. Results come in
 * two forms: a file path that needs a grant before it is handed out, or a data URL with an empty
 * file field. A separate identity text, built from path, size and time, lets a caller notice
 * changes without loading the media.
 */
#include "desktop/wallpaper.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <sstream>

#include <nlohmann/json.hpp>

#include "desktop/wallpaper_files.hpp"
#include "support/ascii_case.hpp"
#include "support/base64.hpp"
#include "support/utf8.hpp"

namespace quorvel::desktop {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

enum class MediaKind { image, video };

// Judges by extension alone and never opens the file. The match ignores ASCII case, so "Clip.MP4"
// is a video.
std::optional<MediaKind> media_kind_of(const fs::path& path) {
    std::string extension = path.extension().string();
    // Needed before substr(1), which drops the dot and would throw on an empty string.
    if (extension.empty()) return std::nullopt;
    extension = support::lower_ascii(extension.substr(1));
    static constexpr std::array<std::string_view, 8> images = {"jpg", "jpeg", "png", "bmp", "gif", "svg", "webp", "avif"};
    static constexpr std::array<std::string_view, 4> videos = {"mp4", "mov", "m4v", "webm"};
    if (std::find(images.begin(), images.end(), extension) != images.end()) return MediaKind::image;
    if (std::find(videos.begin(), videos.end(), extension) != videos.end()) return MediaKind::video;
    return std::nullopt;
}

// The error_code overload turns a missing or unreadable path into false instead of an exception,
// which lets callers fall through to their next choice.
bool existing_regular_file(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

std::string path_text(const fs::path& path) { return utf8_lossy(path.string()); }

// The path goes in twice: as text for the page and as a real path for the grant in
// get_desktop_wallpaper.
DesktopWallpaper file_wallpaper(const fs::path& path, const char* kind, const char* source, bool dynamic) {
    return DesktopWallpaper{kind, path_text(path), source, dynamic, std::nullopt, path};
}

// A media file Wallpaper Engine shows as it is.
std::optional<DesktopWallpaper> engine_media_file(const fs::path& path) {
    if (!existing_regular_file(path)) return std::nullopt;
    auto kind = media_kind_of(path);
    if (!kind) return std::nullopt;
    if (*kind == MediaKind::video) return file_wallpaper(path, "video", "wallpaper-engine", true);
    // Among images only a GIF is reported as dynamic, while each video is.
    const bool gif = support::lower_ascii(path.extension().string()) == ".gif";
    return file_wallpaper(path, "image", "wallpaper-engine", gif);
}

// Both ".../123/project.json" and ".../123/scene.pkg" give ".../123". A path ending in a separator
// has no file name and gives none.
std::optional<fs::path> project_folder_of(const fs::path& selected) {
    if (!selected.has_filename()) return std::nullopt;
    if (support::lower_ascii(selected.filename().string()) == "project.json") {
        if (!selected.has_parent_path()) return std::nullopt;
        return selected.parent_path();
    }
    return selected.has_parent_path() ? selected.parent_path() : selected;
}

// The first name that exists wins, in the order jpg, png, gif. The result is reported as not
// dynamic whichever it is.
std::optional<DesktopWallpaper> project_preview(const fs::path& project) {
    for (const char* name : {"preview.jpg", "preview.png", "preview.gif"}) {
        const fs::path preview = project / name;
        if (existing_regular_file(preview)) return file_wallpaper(preview, "image", "wallpaper-engine-preview", false);
    }
    return std::nullopt;
}

// The project's "file" as a path inside the project folder; none when it names
// anything outside it (an absolute path, a ".." that climbs out, a link that
// points away). Whatever it names is granted to the pages, so a project must
// not reach the user's other files through it.
std::optional<fs::path> confined_project_file(const fs::path& project, const std::string& file) {
    // Normalizing first folds inner "..", so "a/../b.mp4" becomes "b.mp4", and one that climbs out
    // ends up in front: "a/../../x" becomes "../x". Looking at the first component is then enough.
    const fs::path relative = fs::path(file).lexically_normal();
    // Root name and root directory are tested apart because on Windows "C:x" has only the first
    // and "\x" only the second, and joining either to the folder would discard part or all of it.
    if (relative.empty() || relative.has_root_name() || relative.has_root_directory()) return std::nullopt;
    if (!relative.empty() && *relative.begin() == "..") return std::nullopt;
    std::error_code error;
    const fs::path folder = fs::weakly_canonical(project, error);
    if (error) return std::nullopt;
    // Resolves links in the part of the path that exists, which the textual checks above cannot
    // see. A missing file is no error here; engine_media_file tests for existence later.
    const fs::path target = fs::weakly_canonical(folder / relative, error);
    if (error) return std::nullopt;
    // Compares whole components, not characters: for folder /a/b the target /a/bc/x differs at "b"
    // against "bc" and is refused, though its text begins the same. All of the folder's components
    // must match.
    const auto [mismatch, unused] = std::mismatch(folder.begin(), folder.end(), target.begin(), target.end());
    (void)unused;
    // A file of "." resolves to the folder itself, which is no media file, so it is refused as
    // well.
    if (mismatch != folder.end() || target == folder) return std::nullopt;
    return project / relative;
}

// The rendered picture travels inline as a PNG data URL, so the file field stays empty and no
// grant is asked for.
std::optional<DesktopWallpaper> scene_wallpaper(const fs::path& project) {
    auto scene = render_scene_package(project / "scene.pkg");
    if (!scene) return std::nullopt;
    const std::string_view png(reinterpret_cast<const char*>(scene->png.data()), scene->png.size());
    DesktopWallpaper wallpaper{"scene", "data:image/png;base64," + base64_encode_standard(png),
                               "wallpaper-engine-scene", true, std::move(scene->effects), {}};
    return wallpaper;
}

// The project's own description decides: a scene, its "file", else a preview.
std::optional<DesktopWallpaper> engine_project(const fs::path& project) {
    auto text = read_bounded_text(project / "project.json", kMaxTextFileBytes);
    std::optional<json> description = text ? parse_outside_json(*text) : std::nullopt;
    if (description && description->is_object()) {
        auto type = description->find("type");
        if (type != description->end() && type->is_string() &&
            support::lower_ascii(type->get_ref<const std::string&>()) == "scene") {
            // A scene that cannot be rendered falls through to "file". If that is "scene.json",
            // its extension is in neither media list and the preview is used.
            if (auto scene = scene_wallpaper(project)) return scene;
        }
        auto file = description->find("file");
        if (file != description->end() && file->is_string()) {
            auto inside = confined_project_file(project, file->get_ref<const std::string&>());
            if (auto media = inside ? engine_media_file(*inside) : std::nullopt) return media;
        }
    }
    return project_preview(project);
}

// A selected media file is shown directly, without reading project.json. Anything else is treated
// as part of a project.
std::optional<DesktopWallpaper> engine_wallpaper(const WallpaperEngineSelection& selection) {
    if (auto media = engine_media_file(selection.selected)) return media;
    auto project = project_folder_of(selection.selected);
    if (!project) return std::nullopt;
    return engine_project(*project);
}

// Tells the type from the leading bytes, since TranscodedWallpaper has no extension to go by.
// Input shorter than a signature simply does not match it.
std::optional<std::string> image_mime_by_signature(std::span<const std::uint8_t> bytes) {
    auto starts = [&](std::string_view prefix, std::size_t at = 0) {
        return bytes.size() >= at + prefix.size() && std::memcmp(bytes.data() + at, prefix.data(), prefix.size()) == 0;
    };
    if (starts("\x89PNG\r\n\x1a\n")) return "image/png";
    if (starts("\xff\xd8\xff")) return "image/jpeg";
    if (starts("GIF87a") || starts("GIF89a")) return "image/gif";
    // RIFF is a container shared with other formats such as WAV. Bytes 4 to 7 hold a size, so the
    // format name is looked for at offset 8.
    if (starts("RIFF") && starts("WEBP", 8)) return "image/webp";
    if (starts("BM")) return "image/bmp";
    return std::nullopt;
}

std::optional<DesktopWallpaper> system_wallpaper_file(const fs::path& path) {
    auto bytes = read_bounded_file(path, kMaxWindowsWallpaperBytes);
    if (!bytes) return std::nullopt;
    auto mime = image_mime_by_signature(*bytes);
    if (!mime) return std::nullopt;
    const std::string_view content(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    return DesktopWallpaper{"image", "data:" + *mime + ";base64," + base64_encode_standard(content), "windows",
                            false, std::nullopt, {}};
}

// Builds the path only and does not look at the disk. One caller finds out by reading the file,
// the other by testing that it exists.
std::optional<fs::path> transcoded_wallpaper(const platform::WallpaperSource& system) {
    auto app_data = system.environment_variable("APPDATA");
    if (!app_data) return std::nullopt;
    return fs::path(*app_data) / "Microsoft" / "Windows" / "Themes" / "TranscodedWallpaper";
}

std::optional<DesktopWallpaper> system_wallpaper(const platform::WallpaperSource& system) {
    if (auto transcoded = transcoded_wallpaper(system)) {
        if (auto found = system_wallpaper_file(*transcoded)) return found;
    }
    // Reached when the transcoded copy is missing, unreadable or of no known type. The named file
    // must pass the same signature test.
    if (auto named = system.desktop_wallpaper_file()) return system_wallpaper_file(*named);
    return std::nullopt;
}

// Appending keeps the first occurrence in place, and that order is the search order for libraries.
void add_unless_known(std::vector<fs::path>& paths, fs::path path) {
    // Paths compare component by component.
    if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(std::move(path));
}

// The first "wallpaperconfig" met depth-first: an object's own key before its
// values, values in key order, array elements in order.
const json* find_wallpaper_config(const json& value) {
    if (value.is_object()) {
        // The first hit ends the search even when its value is not an object; the caller then
        // finds no selection in that text.
        if (auto own = value.find("wallpaperconfig"); own != value.end()) return &*own;
        for (const auto& member : value) {
            if (const json* found = find_wallpaper_config(member)) return found;
        }
    } else if (value.is_array()) {
        for (const auto& element : value) {
            if (const json* found = find_wallpaper_config(element)) return found;
        }
    }
    return nullptr;
}

std::string decimal_text(std::uint64_t value) { return std::to_string(value); }

}  // namespace

void to_json(nlohmann::ordered_json& json, const DesktopWallpaper& wallpaper) {
    json = nlohmann::ordered_json::object();
    json["kind"] = wallpaper.kind;
    json["path"] = wallpaper.path;
    json["source"] = wallpaper.source;
    json["dynamic"] = wallpaper.dynamic;
    // The "scene" key is left out entirely for other kinds. The file field is not written at all.
    if (wallpaper.scene_effects) {
        nlohmann::ordered_json effects = nlohmann::ordered_json::array();
        for (const auto& effect : *wallpaper.scene_effects) effects.push_back(effect);
        json["scene"] = nlohmann::ordered_json{{"effects", std::move(effects)}};
    }
}

bool wallpaper_engine_running(const platform::WallpaperSource& system) {
    auto names = system.process_executable_names();
    // An unavailable process list counts as not running, so the system wallpaper is used.
    if (!names) return false;
    return std::any_of(names->begin(), names->end(), [](const std::string& name) {
        // Both names are 15 characters long, so other lengths are dropped before the lower-case
        // copy is made.
        if (name.size() != 15) return false;
        const std::string lowered = support::lower_ascii(name);
        return lowered == "wallpaper32.exe" || lowered == "wallpaper64.exe";
    });
}

std::vector<fs::path> library_folders_of_vdf(const std::string& text) {
    std::vector<fs::path> folders;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // Splitting at quotes turns a line holding "path" and "D:\\Games" into blank, path, blank,
        // D:\\Games and the rest. The key is therefore piece 1 and the value piece 3.
        std::vector<std::string> pieces;
        std::size_t start = 0;
        for (;;) {
            std::size_t quote = line.find('"', start);
            pieces.push_back(line.substr(start, quote == std::string::npos ? std::string::npos : quote - start));
            if (quote == std::string::npos) break;
            start = quote + 1;
        }
        if (pieces.size() < 4 || pieces[1] != "path") continue;
        std::string folder;
        const std::string& written = pieces[3];
        for (std::size_t i = 0; i < written.size(); ++i) {
            folder.push_back(written[i]);
            // Undoes the doubled backslash: the first is kept and the second skipped, so D:\\Games
            // becomes D:\Games.
            if (written[i] == '\\' && i + 1 < written.size() && written[i + 1] == '\\') ++i;
        }
        folders.emplace_back(folder);
    }
    return folders;
}

std::vector<fs::path> steam_libraries(const platform::WallpaperSource& system) {
    std::vector<fs::path> roots;
    for (const char* variable : {"ProgramFiles(x86)", "ProgramFiles"}) {
        if (auto base = system.environment_variable(variable)) add_unless_known(roots, fs::path(*base) / "Steam");
    }
    // A copy, because the loop below walks roots while libraries grows; appending to the vector
    // being walked could invalidate its iterators.
    std::vector<fs::path> libraries = roots;
    for (const auto& root : roots) {
        auto text = read_bounded_text(root / "steamapps" / "libraryfolders.vdf", kMaxTextFileBytes);
        if (!text) continue;
        // A root may appear in its own list, or two roots may list the same folder, so repeats are
        // dropped.
        for (auto& folder : library_folders_of_vdf(*text)) add_unless_known(libraries, std::move(folder));
    }
    return libraries;
}

std::optional<std::string> selected_file_of_config(const std::string& text) {
    auto config = parse_outside_json(text);
    if (!config) return std::nullopt;
    const json* wallpaper_config = find_wallpaper_config(*config);
    if (!wallpaper_config || !wallpaper_config->is_object()) return std::nullopt;
    auto selected = wallpaper_config->find("selectedwallpapers");
    if (selected == wallpaper_config->end() || !selected->is_object()) return std::nullopt;
    // One key per monitor; the first in byte order decides.
    for (const auto& monitor : *selected) {
        if (!monitor.is_object()) continue;
        auto file = monitor.find("file");
        // Monitors without a text "file" are passed over: with {"A":{},"B":{"file":"x.mp4"}} the
        // answer is x.mp4. The string is copied because the parsed document ends with this
        // function.
        if (file != monitor.end() && file->is_string()) return file->get<std::string>();
    }
    return std::nullopt;
}

std::optional<WallpaperEngineSelection> find_wallpaper_engine_selection(const platform::WallpaperSource& system) {
    for (const auto& library : steam_libraries(system)) {
        const fs::path folder = library / "steamapps" / "common" / "wallpaper_engine";
        for (const char* name : {"config.json", "config_backup.json"}) {
            auto text = read_bounded_text(folder / name, kMaxTextFileBytes);
            if (!text) continue;
            auto file = selected_file_of_config(*text);
            // A configuration that reads well but selects nothing also leads on to the backup,
            // then to the next library.
            if (!file) continue;
            fs::path selected(*file);
            // A relative selection is taken from the engine's folder. Whether the file exists is
            // left to the callers.
            return WallpaperEngineSelection{folder, selected.is_absolute() ? selected : folder / selected};
        }
    }
    return std::nullopt;
}

std::optional<DesktopWallpaper> find_desktop_wallpaper(const platform::WallpaperSource& system) {
    if (wallpaper_engine_running(system)) {
        if (auto selection = find_wallpaper_engine_selection(system)) {
            // A selection that yields nothing to show drops through to the system wallpaper.
            if (auto found = engine_wallpaper(*selection)) return found;
        }
    }
    return system_wallpaper(system);
}

std::string wallpaper_file_identity(const std::string& source_word, const fs::path& path) {
    std::string size = "0";
    std::string modified = "0";
    std::error_code error;
    auto bytes = fs::file_size(path, error);
    // Both queries share one error, so if either fails, size and time both stay "0".
    auto written = error ? fs::file_time_type{} : fs::last_write_time(path, error);
    if (!error) {
        size = decimal_text(bytes);
        auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::file_clock::to_sys(written).time_since_epoch());
        // The unsigned cast would turn a time before 1970 into a huge number, so such a time stays
        // "0" while the size is kept. A 2048-byte file written five seconds after 1970 ends in
        // ":2048:5000000000".
        if (since_epoch.count() > 0) modified = decimal_text(static_cast<std::uint64_t>(since_epoch.count()));
    }
    return source_word + ":" + path_text(path) + ":" + size + ":" + modified;
}

// Follows the selection's path without opening the media or project.json, so a selected file that
// is missing still gets an identity, ending in ":0:0".
std::optional<std::string> desktop_wallpaper_identity(const platform::WallpaperSource& system) {
    if (wallpaper_engine_running(system)) {
        if (auto selection = find_wallpaper_engine_selection(system))
            return wallpaper_file_identity("wallpaper-engine", selection->selected);
    }
    if (auto transcoded = transcoded_wallpaper(system); transcoded && existing_regular_file(*transcoded))
        return wallpaper_file_identity("windows", *transcoded);
    return std::nullopt;
}

Result<std::optional<DesktopWallpaper>> get_desktop_wallpaper(
    const platform::WallpaperSource& system, const std::function<bool(const fs::path&)>& grant) {
    // Finding no wallpaper is a success with an empty value. The grant runs only for a result that
    // names a file, and its refusal withholds the wallpaper, so no path is returned that was not
    // granted.
    auto wallpaper = find_desktop_wallpaper(system);
    if (wallpaper && !wallpaper->path.starts_with("data:") && !grant(wallpaper->file))
        return fail(kWallpaperGrantFailed);
    return wallpaper;
}

}  // namespace quorvel::desktop
