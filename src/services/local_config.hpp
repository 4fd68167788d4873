#pragma once
// The information services' own configuration files (provider settings, sealed
// tokens) and the checks that go with them: a bounded read, a bounded JSON
// parse, an atomic replace, the check of a provider's API address and the
// masking of a credential for display.
//
// A text ending in "原有配置已保留" promises that the stored file was left as it
// was: a reader only ever sees the old or the new complete file.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "services/local_url.hpp"
#include "support/result.hpp"

namespace quorvel::platform {
class KnownFolders;
}

namespace quorvel::services {

inline constexpr std::size_t kLocalConfigMaxBytes = 131072;
inline constexpr std::string_view kLocalConfigTemporaryExtension = "quorvel-next";

inline constexpr const char* kConfigDirUnavailable = "无法读取本机配置目录";
inline constexpr const char* kConfigTooLarge = "本机配置文件过大";
inline constexpr const char* kConfigUnreadable = "无法读取本机配置，原有配置已保留";
inline constexpr const char* kConfigMalformed = "本机配置格式错误，原有配置已保留";
inline constexpr const char* kConfigFolderInvalid = "配置目录无效";
inline constexpr const char* kConfigFolderUncreatable = "无法创建本机配置目录";
inline constexpr const char* kConfigUnsaved = "无法保存本机配置";
inline constexpr const char* kConfigUnreplaced = "无法替换本机配置，原有配置已保留";
inline constexpr const char* kApiUrlInvalid = "接口地址无效";
inline constexpr const char* kApiUrlRefused = "接口必须使用 HTTPS，且不能包含账号、查询参数或片段";

// The program's configuration folder; "无法读取本机配置目录" when it cannot be
// resolved.
Result<std::filesystem::path> local_config_dir(const platform::KnownFolders& folders);

// None for a missing file; the bytes otherwise. "本机配置文件过大" past 131072
// bytes (checked on the size first, then on what was read), any other read
// failure "无法读取本机配置，原有配置已保留".
Result<std::optional<std::string>> read_local_config_file(const std::filesystem::path& path);

// The file read as above and parsed as one JSON text, nested at most 128 deep;
// "本机配置格式错误，原有配置已保留" when it is not. None for a missing file.
Result<std::optional<nlohmann::json>> parse_local_config(const std::filesystem::path& path);

// The temporary sibling a replace writes first: the extension replaced by
// "quorvel-next" (appended to a name without one).
std::filesystem::path local_config_temporary_path(const std::filesystem::path& path);

// Writes `bytes` beside `path`, flushes, then renames over `path`. On a write
// failure the temporary file stays and the target is untouched.
Status write_local_config_atomically(const std::filesystem::path& path, std::string_view bytes);

// The same for a file only its owner may read (a private key): a stale temporary
// sibling is removed first, so the new file and therefore the target are 0600.
Status write_private_local_config_atomically(const std::filesystem::path& path, std::string_view bytes);

// The text these files are written as: two-space indentation, members in byte
// order of their names, no final line end.
std::string local_config_text(const nlohmann::json& value);

// A provider's API address. With `host_only` (the weather API host) a text
// without "://" gains "https://" and the path must be exactly "/". Always:
// https, or http to "localhost" / "127.0.0.1"; no user name or password, no
// query, no fragment. "接口地址无效" when it does not parse, else the long
// HTTPS text when a rule fails.
Result<WebUrl> validate_api_base_url(std::string_view text, bool host_only);

// A credential for display: "••••" for fewer than five characters, else up to
// eight bullets and the last four characters (counted in Unicode scalars).
std::string mask_label(std::string_view text);

}  // namespace quorvel::services
