/*
 * Reads small configuration files whole under a byte bound, parses them as JSON under a depth
 * bound, and replaces them by writing a temporary sibling and renaming it over the target. A
 * missing file travels through both reading steps as an empty optional, so callers can tell it
 * from a failure. The two public writers share one routine and differ in the file mode and in
 * clearing a stale sibling first. The address check and the credential mask are separate from the
 * file code and keep no state.
 */
#include "services/local_config.hpp"

#include <algorithm>
#include <fstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/file_replace.hpp"
#include "platform/known_folders.hpp"
#include "support/json_read.hpp"
#include "support/text_length.hpp"
#include "support/text_trim.hpp"

namespace quorvel::services {
namespace {

constexpr std::size_t kLocalConfigMaxDepth = 128;

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

Result<std::filesystem::path> local_config_dir(const platform::KnownFolders& folders) {
    auto folder = folders.configuration();
    if (!folder) return fail(kConfigDirUnavailable);
    return std::move(folder).value();
}

Result<std::optional<std::string>> read_local_config_file(const std::filesystem::path& path) {
    std::error_code size_error;
    const auto size = std::filesystem::file_size(path, size_error);
    // A failed size query is not final: it also happens for a missing file, and the open below
    // sorts out which case it is.
    if (!size_error && size > kLocalConfigMaxBytes) return fail(kConfigTooLarge);

    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::error_code exists_error;
        // Only a definite "not there" counts as missing. If the existence check itself fails, the
        // file is reported unreadable, so a caller does not mistake it for absent and start from
        // defaults.
        if (!std::filesystem::exists(path, exists_error) && !exists_error) return std::optional<std::string>{};
        return fail(kConfigUnreadable);
    }
    // Read one byte past the bound, so a file that grew after the size check is caught.
    std::string bytes(kLocalConfigMaxBytes + 1, '\0');
    file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A file shorter than the buffer sets the end and fail bits, which is the normal case; only
    // the bad bit means a real read error.
    if (file.bad()) return fail(kConfigUnreadable);
    bytes.resize(static_cast<std::size_t>(file.gcount()));
    if (bytes.size() > kLocalConfigMaxBytes) return fail(kConfigTooLarge);
    return std::optional<std::string>{std::move(bytes)};
}

Result<std::optional<nlohmann::json>> parse_local_config(const std::filesystem::path& path) {
    auto bytes = read_local_config_file(path);
    if (!bytes) return std::move(bytes).take_error();
    if (!*bytes) return std::optional<nlohmann::json>{};
    auto parsed = json_read::parse_strict(**bytes, kLocalConfigMaxDepth);
    if (!parsed) return fail(kConfigMalformed);
    return std::optional<nlohmann::json>{std::move(parsed).value()};
}

std::filesystem::path local_config_temporary_path(const std::filesystem::path& path) {
    auto temporary = path;
    // `replace_extension` adds the dot the constant lacks: "a.json" becomes "a.quorvel-next" in
    // the same folder, which keeps the rename within one directory.
    temporary.replace_extension(kLocalConfigTemporaryExtension);
    return temporary;
}

namespace {

Status write_config_with_mode(const std::filesystem::path& path, std::string_view bytes, bool owner_only) {
    // A bare "a.json" has no parent path and is refused, since the parent is created and flushed
    // below.
    if (!path.has_parent_path() || !path.has_filename()) return fail(kConfigFolderInvalid);
    std::error_code created;
    std::filesystem::create_directories(path.parent_path(), created);
    if (created) return fail(kConfigFolderUncreatable);
    const auto temporary = local_config_temporary_path(path);
    // A file that exists keeps its mode when truncated; only a new one gets ours.
    if (owner_only && !platform::remove_file_if_present(temporary)) return fail(kConfigUnsaved);
    if (platform::write_file_durably(temporary, bytes, owner_only ? 0600 : 0644)) return fail(kConfigUnsaved);
    if (!platform::rename_replacing(temporary, path)) return fail(kConfigUnreplaced);
    // The rename is durable once the folder is flushed; a failure there leaves the
    // new file in place, so it is not reported.
    (void)platform::sync_directory(path.parent_path());
    return {};
}

}  // namespace

Status write_local_config_atomically(const std::filesystem::path& path, std::string_view bytes) {
    return write_config_with_mode(path, bytes, false);
}

Status write_private_local_config_atomically(const std::filesystem::path& path, std::string_view bytes) {
    return write_config_with_mode(path, bytes, true);
}

std::string local_config_text(const nlohmann::json& value) { return value.dump(2); }

Result<WebUrl> validate_api_base_url(std::string_view text, bool host_only) {
    std::string candidate(text);
    if (host_only && candidate.find("://") == std::string::npos) candidate = "https://" + candidate;
    auto parsed = parse_web_url(support::trim_ascii_space(candidate));
    if (!parsed) return fail(kApiUrlInvalid);
    const WebUrl& url = *parsed;
    const bool local = url.host == "localhost" || url.host == "127.0.0.1";
    // The local names are compared exactly, so any other loopback spelling needs https.
    const bool scheme_ok = url.scheme == "https" || (url.scheme == "http" && local);
    const bool accepted = scheme_ok && url.username.empty() && !url.password && !url.query && !url.fragment &&
                          (!host_only || url.path == "/");
    if (!accepted) return fail(kApiUrlRefused);
    return parsed;
}

std::string mask_label(std::string_view text) {
    constexpr std::string_view bullet = "\xE2\x80\xA2";  // U+2022
    const std::size_t count = unicode_scalar_count(text);
    std::string out;
    if (count < 5) {
        for (int i = 0; i < 4; ++i) out += bullet;
        return out;
    }
    // Six characters give two bullets and the last four; from twelve on there are always eight
    // bullets, so the label stops showing the length.
    const std::size_t bullets = std::min<std::size_t>(count - 4, 8);
    for (std::size_t i = 0; i < bullets; ++i) out += bullet;
    // The last four characters: walk back over four scalar starts.
    std::size_t start = text.size();
    // Counting only non-continuation bytes stops the walk on a character's first byte. For "密钥ab1"
    // (9 bytes) it ends at offset 3 and the tail is "钥ab1".
    for (int found = 0; found < 4 && start > 0;) {
        --start;
        if (!is_continuation_byte(text[start])) ++found;
    }
    out += text.substr(start);
    return out;
}

}  // namespace quorvel::services
