/*
 * Reads, normalises and writes the small JSON settings file of the lightweight mode. Loading goes
 * from size-limited file bytes through a strict parse and typed member reads to normalisation, and
 * a failure on the way yields the default configuration. Saving builds the text by hand and
 * replaces the file by way of a temporary beside it, reporting failures to the caller. A member of
 * the wrong kind rejects the document, whereas an unlisted name or an out-of-range volume is
 * corrected by the normalising step.
 */
#include "alerting/lightweight_config.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/file_replace.hpp"
#include "support/json_read.hpp"
#include "support/json_write.hpp"

namespace quorvel::alerting {
namespace {

using nlohmann::json;

// The window's themes in the order the settings list them; the first is the
// fallback. The front end has no separate mascot themes, so the two places the
// list keeps for them after "rainbow" stay empty.
constexpr std::array<std::string_view, 17> kLightweightThemes = {
    "color", "light", "aurora", "sunset",  "forest", "ocean",         "lavender",       "ember",     "frost",
    "sakura", "graphite", "dune", "rainbow", "custom", "high-contrast", "color-enhanced", "monochrome"};

constexpr std::array<std::string_view, 3> kIntensityScales = {"jma", "mmi", "csis"};

// A stored file is a few hundred bytes; anything far larger is not ours.
constexpr std::size_t kMaxConfigFileBytes = 64 * 1024;

// A member read as given: absent keeps the default, anything else must be of
// the member's kind (null included, which no member admits).
template <class T>
void read_member(json_read::RecordReader& record, std::string_view field, T& target, std::string& error) {
    // An empty text means nothing has failed yet. The caller can therefore read its members in a
    // row and check once, and the first failure is the one kept.
    if (!error.empty()) return;
    const json* value = record.raw(field);
    if (record.failed()) {
        error = record.error();
        return;
    }
    if (!value) return;
    auto read = json_read::read<T>(*value);
    if (!read) {
        error = read.error();
        return;
    }
    target = std::move(read).value();
}

std::string json_text_of(std::string_view text) { return to_json_text(json(std::string(text))); }

std::string volume_text(double volume) {
    // JSON has no NaN or infinity, so such a volume is written as null to keep the text parseable.
    if (!std::isfinite(volume)) return "null";
    return to_json_text(json(volume));
}

}  // namespace

LightweightAppearance default_lightweight_appearance() { return {}; }

bool is_lightweight_theme(std::string_view theme) {
    return std::find(kLightweightThemes.begin(), kLightweightThemes.end(), theme) != kLightweightThemes.end();
}

// Replaces unlisted values instead of refusing them: a theme "neon" becomes "color", and a
// wallpaper source other than "desktop" becomes "media".
LightweightAppearance normalize_lightweight_config(LightweightAppearance appearance) {
    if (!is_lightweight_theme(appearance.theme)) appearance.theme = kLightweightThemes.front();
    if (appearance.wallpaperSource != "desktop") appearance.wallpaperSource = "media";
    if (std::find(kIntensityScales.begin(), kIntensityScales.end(), appearance.intensityScale) ==
        kIntensityScales.end()) {
        appearance.intensityScale = "jma";
    }
    // Tested before clamping because NaN compares false with everything and would pass through min
    // and max unchanged. Finite volumes are clamped, so 1.7 becomes 1.0 and -0.2 becomes 0.0,
    // while infinity becomes 0.8.
    if (!std::isfinite(appearance.soundVolume)) {
        appearance.soundVolume = 0.8;
    } else {
        appearance.soundVolume = std::min(std::max(appearance.soundVolume, 0.0), 1.0);
    }
    return appearance;
}

// Checks kinds, not content: a theme "neon" is returned as given, and
// parse_lightweight_config_file normalises it afterwards.
Result<LightweightAppearance> read_lightweight_appearance(const json& value) {
    json_read::RecordReader record(value, "LightweightAppearance",
                                   {"theme", "wallpaperSource", "wallpaperDynamic", "intensityScale", "soundEnabled",
                                    "soundVolume"});
    if (record.failed()) return fail(record.error());
    LightweightAppearance appearance;
    std::string error;
    read_member(record, "theme", appearance.theme, error);
    read_member(record, "wallpaperSource", appearance.wallpaperSource, error);
    read_member(record, "wallpaperDynamic", appearance.wallpaperDynamic, error);
    read_member(record, "intensityScale", appearance.intensityScale, error);
    read_member(record, "soundEnabled", appearance.soundEnabled, error);
    read_member(record, "soundVolume", appearance.soundVolume, error);
    if (!error.empty()) return fail(error);
    return appearance;
}

Result<LightweightConfig> read_lightweight_config(const json& value) {
    json_read::RecordReader record(value, "LightweightConfig", {"enabled", "appearance"});
    if (record.failed()) return fail(record.error());
    LightweightConfig config;
    std::string error;
    read_member(record, "enabled", config.enabled, error);
    if (!error.empty()) return fail(error);
    // An absent appearance keeps the defaults, but an error inside a present one rejects the whole
    // configuration, `enabled` included.
    if (const json* appearance = record.raw("appearance")) {
        auto read = read_lightweight_appearance(*appearance);
        if (!read) return std::move(read).take_error();
        config.appearance = std::move(read).value();
    }
    return config;
}

Result<LightweightConfig> parse_lightweight_config_file(std::string_view text) {
    auto parsed = json_read::parse_strict(text);
    if (!parsed) return std::move(parsed).take_error();
    auto config = read_lightweight_config(*parsed);
    if (!config) return config;
    config->appearance = normalize_lightweight_config(std::move(config->appearance));
    return config;
}

// Writes the values as they stand, without normalising. Assembling the text by hand fixes the key
// order and the two-space layout; strings go through json_text_of for quoting and escaping.
std::string lightweight_config_file_text(const LightweightConfig& config) {
    const auto& look = config.appearance;
    auto flag = [](bool value) { return value ? "true" : "false"; };
    std::string text = "{\n";
    // flag returns a const char*, and + cannot join two of those, so the literal is made a
    // std::string first.
    text += std::string("  \"enabled\": ") + flag(config.enabled) + ",\n";
    text += "  \"appearance\": {\n";
    text += "    \"theme\": " + json_text_of(look.theme) + ",\n";
    text += "    \"wallpaperSource\": " + json_text_of(look.wallpaperSource) + ",\n";
    text += std::string("    \"wallpaperDynamic\": ") + flag(look.wallpaperDynamic) + ",\n";
    text += "    \"intensityScale\": " + json_text_of(look.intensityScale) + ",\n";
    text += std::string("    \"soundEnabled\": ") + flag(look.soundEnabled) + ",\n";
    text += "    \"soundVolume\": " + volume_text(look.soundVolume) + "\n";
    text += "  }\n}";
    return text;
}

std::filesystem::path lightweight_config_path(const std::filesystem::path& configuration_folder) {
    return configuration_folder / kLightweightConfigFileName;
}

Status save_lightweight_config_file(const std::filesystem::path& path, const LightweightConfig& config) {
    const auto folder = path.parent_path();
    // A bare file name has no parent path and is refused before the disk is touched.
    if (folder.empty()) return fail("轻量模式配置路径无效");
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return fail("无法创建应用配置目录：" + platform::os_error_text(error.value()));
    auto temporary = path;
    // += extends the file name itself, so `a.json` gives `a.json.tmp` in the folder just created;
    // / would name a path below the file.
    temporary += ".tmp";
    if (auto written = platform::write_file_atomically(path, temporary, lightweight_config_file_text(config));
        !written) {
        return fail("无法保存轻量模式配置：" + written.error());
    }
    return {};
}

// An unreadable or malformed file gives the defaults, and the caller gets no sign of the reason.
// The size limit handed to the reader is 65,536 bytes.
LightweightConfig load_lightweight_config_file(const std::filesystem::path& path) {
    auto file = platform::read_regular_file(path, kMaxConfigFileBytes);
    if (file.failure) return {};
    auto config = parse_lightweight_config_file(file.bytes);
    return config ? *config : LightweightConfig{};
}

// Only two booleans are inserted, so nothing needs escaping: true and false give
// {"lightweightEnabled":true,"autostartEnabled":false}.
std::string background_mode_status_json(bool lightweight_enabled, bool autostart_enabled) {
    return std::string("{\"lightweightEnabled\":") + (lightweight_enabled ? "true" : "false") +
           ",\"autostartEnabled\":" + (autostart_enabled ? "true" : "false") + "}";
}

}  // namespace quorvel::alerting
