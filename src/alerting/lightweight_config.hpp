#pragma once
// What lightweight mode remembers between runs: on or off, and the look and sound
// of the EEW window. Stored as "lightweight-mode.v1.json" in the configuration
// folder, indented, members in their declared order:
//
//   {
//     "enabled": false,
//     "appearance": {
//       "theme": "color",
//       ...
//       "soundVolume": 0.8
//     }
//   }
//
// Reading takes an object (unknown keys ignored, missing keys default) or an
// array of the members in order. Reading never normalises; callers do.

#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "support/result.hpp"

namespace quorvel::alerting {

inline constexpr const char* kLightweightConfigFileName = "lightweight-mode.v1.json";

struct LightweightAppearance {
    std::string theme = "color";
    std::string wallpaperSource = "media";
    bool wallpaperDynamic = false;
    std::string intensityScale = "jma";
    bool soundEnabled = true;
    double soundVolume = 0.8;
    bool operator==(const LightweightAppearance&) const = default;
};

struct LightweightConfig {
    bool enabled = false;
    LightweightAppearance appearance;
    bool operator==(const LightweightConfig&) const = default;
};

LightweightAppearance default_lightweight_appearance();

// Whether `theme` is one of the window's theme names (byte for byte).
bool is_lightweight_theme(std::string_view theme);

// Unknown theme, wallpaper source or scale fall back to the first of their set;
// the volume is clamped to 0...1 (0.8 when not finite).
LightweightAppearance normalize_lightweight_config(LightweightAppearance appearance);

// The JSON reader's message on a key given twice (at parse time), a value of the
// wrong kind or a JSON kind that is neither object nor array.
Result<LightweightAppearance> read_lightweight_appearance(const nlohmann::json& value);
Result<LightweightConfig> read_lightweight_config(const nlohmann::json& value);

// The whole file text as stored; any error (syntax, a key given twice, text after
// the document, a wrong kind) gives none. The appearance comes back normalised.
Result<LightweightConfig> parse_lightweight_config_file(std::string_view text);

// The file's text: two-space indent, ": " separators, no newline at the end.
std::string lightweight_config_file_text(const LightweightConfig& config);

// The file under the configuration folder.
std::filesystem::path lightweight_config_path(const std::filesystem::path& configuration_folder);

// Writes the file so that a crash leaves the old file or the new one, never a
// part of it. Errors: "轻量模式配置路径无效", "无法创建应用配置目录：{e}",
// "无法保存轻量模式配置：{e}".
Status save_lightweight_config_file(const std::filesystem::path& path, const LightweightConfig& config);

// The stored configuration, or the default one when the file is missing,
// unreadable or invalid.
LightweightConfig load_lightweight_config_file(const std::filesystem::path& path);

// {"lightweightEnabled":…,"autostartEnabled":…}, compact, in this order.
std::string background_mode_status_json(bool lightweight_enabled, bool autostart_enabled);

}  // namespace quorvel::alerting
