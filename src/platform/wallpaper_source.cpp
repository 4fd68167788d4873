/*
 * Gathers what can be known about the desktop's wallpaper: the names of running executables,
 * environment variables and the picture set in GNOME's settings. Each query reads the system
 * afresh and keeps nothing; absence is reported as an empty optional.
 */
#include "platform/wallpaper_source.hpp"

#include <cstdlib>
#include <memory>
#include <string_view>

#include <gio/gio.h>

namespace quorvel::platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kGnomeBackgroundSchema = "org.gnome.desktop.background";

// Picks the process folders out of the proc root; names such as "self" fail the digit test.
bool proc_entry_is_pid(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// The kernel marks the link of a replaced or removed executable.
std::string without_deleted_mark(std::string name) {
    constexpr std::string_view mark = " (deleted)";
    // "viewer (deleted)" becomes "viewer"; a name made of the mark alone is kept, so the result is
    // never emptied.
    if (name.size() > mark.size() && name.ends_with(mark)) name.resize(name.size() - mark.size());
    return name;
}

struct WallpaperSettingsUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct WallpaperGFree {
    void operator()(gpointer memory) const { g_free(memory); }
};

// GSettings ends the whole program when a schema or key is missing, so both are looked up before
// g_settings_new and the read. The order of these steps must stay.
std::optional<fs::path> gnome_background_file() {
    GSettingsSchemaSource* schemas = g_settings_schema_source_get_default();
    if (!schemas) return std::nullopt;
    // TRUE searches the parent sources too. The schema found is a reference of ours, released once
    // the key is checked.
    GSettingsSchema* schema = g_settings_schema_source_lookup(schemas, kGnomeBackgroundSchema, TRUE);
    if (!schema) return std::nullopt;
    const bool has_key = g_settings_schema_has_key(schema, "picture-uri");
    g_settings_schema_unref(schema);
    if (!has_key) return std::nullopt;
    std::unique_ptr<GSettings, WallpaperSettingsUnref> settings(g_settings_new(kGnomeBackgroundSchema));
    std::unique_ptr<gchar, WallpaperGFree> uri(g_settings_get_string(settings.get(), "picture-uri"));
    if (!uri || !*uri) return std::nullopt;
    std::unique_ptr<gchar, WallpaperGFree> file(g_filename_from_uri(uri.get(), nullptr, nullptr));
    if (!file || !*file) return std::nullopt;
    return fs::path(file.get());
}

}  // namespace

LinuxWallpaperSource::LinuxWallpaperSource(fs::path proc_root) : proc_root_(std::move(proc_root)) {}

// No value means that the proc root could not be opened, while an empty list means that no process
// link was readable. Names may repeat, one for each process.
std::optional<std::vector<std::string>> LinuxWallpaperSource::process_executable_names() const {
    std::error_code error;
    fs::directory_iterator entries(proc_root_, error);
    if (error) return std::nullopt;
    std::vector<std::string> names;
    for (const auto& entry : entries) {
        const std::string pid = entry.path().filename().string();
        if (!proc_entry_is_pid(pid)) continue;
        // Processes that end meanwhile, or that are not ours to look at, are skipped.
        std::error_code unreadable;
        fs::path executable = fs::read_symlink(entry.path() / "exe", unreadable);
        if (unreadable) continue;
        names.push_back(without_deleted_mark(executable.filename().string()));
    }
    return names;
}

// A variable set to nothing gives an empty string, which differs from the empty optional of an
// unset one.
std::optional<std::string> LinuxWallpaperSource::environment_variable(const std::string& name) const {
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

std::optional<fs::path> LinuxWallpaperSource::desktop_wallpaper_file() const { return gnome_background_file(); }

const WallpaperSource& wallpaper_source() {
    static const LinuxWallpaperSource source;
    return source;
}

}  // namespace quorvel::platform
