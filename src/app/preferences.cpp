/*
 * Loads and saves one preferences document as an encrypted file with a backup beside it, under a
 * master key from the credential store. A load opens the current envelope and falls back to the
 * backup; a save does the same read first, then writes a temporary file and shifts the files by
 * renames. Read failures are sorted into missing, I/O and damaged, and that class decides whether
 * a file may be renamed out of the way. The last function computes the window size for the
 * restricted setting.
 */
#include "app/preferences.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "platform/file_replace.hpp"
#include "platform/known_folders.hpp"
#include "support/clock.hpp"
#include "support/json_write.hpp"
#include "support/text_length.hpp"

namespace quorvel::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string kService{kCredentialService};
const std::string kKeyEntry{kPreferencesKeyEntry};

std::string shown(const fs::path& path) { return path.string(); }

// Used for both the master key and the nonces. RAND_bytes returns 1 only on success; any other
// answer gives none, so the zero-filled buffer cannot pass for random data.
std::optional<std::string> random_bytes(std::size_t count) {
    std::string out(count, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1) return std::nullopt;
    return out;
}

// ---- reading one envelope ----

// Why an envelope could not be read. Only `damaged` (format, integrity or
// content) lets the store set the file aside; any other I/O failure is answered
// as it is, so a good file is never renamed because of, say, a permission error.
enum class ReadFailure { none, missing, io, damaged };

// `document` is set exactly when `failure` is none; otherwise `error` holds the message.
struct EnvelopeRead {
    std::optional<json> document;
    ReadFailure failure = ReadFailure::none;
    std::string error;
};

EnvelopeRead failed(ReadFailure kind, std::string error) { return EnvelopeRead{std::nullopt, kind, std::move(error)}; }

struct FileBytes {
    std::string bytes;
    ReadFailure failure = ReadFailure::none;
    std::string error;
};

FileBytes read_bounded(const fs::path& path) {
    auto read = platform::read_regular_file(path, kMaxPreferencesFileBytes);
    if (!read.failure) return FileBytes{std::move(read.bytes), ReadFailure::none, {}};
    const auto& failure = *read.failure;
    using Kind = platform::ReadFailure::Kind;
    // An oversized file is classed as damaged, not as an I/O failure, so the store may set it
    // aside.
    if (failure.kind == Kind::too_large) return FileBytes{{}, ReadFailure::damaged, "加密信封格式无效：" + failure.error};
    // Missing is kept apart from I/O: a missing current file still lets the backup be tried, while
    // an I/O failure ends the load.
    const ReadFailure kind = failure.kind == Kind::missing ? ReadFailure::missing : ReadFailure::io;
    return FileBytes{{}, kind, fmt::format("无法读取 {}：{}", shown(path), failure.error)};
}

EnvelopeRead read_envelope(const fs::path& file, std::string_view key) {
    auto content = read_bounded(file);
    if (content.failure != ReadFailure::none) return failed(content.failure, std::move(content.error));
    auto document = open_preferences_envelope(content.bytes, key);
    // Every refusal by open_preferences_envelope counts as damage, a failed integrity check under
    // a different key included. Callers must therefore pass the key the files were sealed with, or
    // intact files would be set aside.
    if (!document) return failed(ReadFailure::damaged, document.error());
    return EnvelopeRead{std::move(document).value(), ReadFailure::none, {}};
}

std::string write_failure_text(const platform::WriteFailure& failure, const fs::path& temporary) {
    switch (failure.step) {
        case platform::WriteFailure::Step::create:
            return fmt::format("无法创建临时偏好文件 {}：{}", shown(temporary), failure.error);
        case platform::WriteFailure::Step::write:
            return fmt::format("无法写入临时偏好文件 {}：{}", shown(temporary), failure.error);
        case platform::WriteFailure::Step::sync:
            break;
    }
    return fmt::format("无法同步临时偏好文件 {}：{}", shown(temporary), failure.error);
}

}  // namespace

PreferencesFiles PreferencesFiles::in(const fs::path& folder) {
    const std::string name(kPreferencesFileName);
    return {folder / name, folder / (name + ".bak"), folder / (name + ".tmp")};
}

bool encrypted_preferences_exist(const fs::path& folder) {
    auto files = PreferencesFiles::in(folder);
    // The temporary file does not count: a leftover .tmp alone, from a save that stopped early,
    // reads as no preferences.
    return platform::can_examine(files.current) || platform::can_examine(files.backup);
}

Result<json> decrypt_preferences_envelope(const fs::path& file, std::string_view key) {
    auto read = read_envelope(file, key);
    if (!read.document) return fail(std::move(read.error));
    return std::move(*read.document);
}

Status set_corrupt_preferences_aside(const fs::path& file, std::int64_t now_ms) {
    if (!platform::can_examine(file)) return {};
    std::string name = file.filename().string();
    if (!is_valid_utf8(name)) name = "preferences";
    std::int64_t stamp = std::max<std::int64_t>(now_ms, 0);
    fs::path target;
    // A set-aside file is never replaced: on a clash the next millisecond is tried.
    for (int attempt = 0; attempt < 1000; ++attempt, ++stamp) {
        // With a stamp of 5000, and 5000 and 5001 already taken, the suffix becomes .corrupt.5002.
        target = file.parent_path() / fmt::format("{}.corrupt.{}", name, stamp);
        auto moved = platform::rename_without_replacing(file, target);
        if (!moved) {
            return fail(fmt::format("无法隔离损坏偏好文件 {} -> {}：{}", shown(file), shown(target), moved.error()));
        }
        // A false answer means the name was taken; a real rename error has already returned.
        if (*moved) return {};
    }
    return fail(fmt::format("无法隔离损坏偏好文件 {} -> {}：{}", shown(file), shown(target),
                            platform::os_error_text(static_cast<int>(std::errc::file_exists))));
}

bool unrestricted_window_size(const json& document) {
    if (!document.is_object()) return false;
    auto ui = document.find("ui");
    if (ui == document.end() || !ui->is_object()) return false;
    auto flag = ui->find("unrestrictedWindowSize");
    // The type is tested before get<bool>, which throws on other types; the string "true" or the
    // number 1 gives false.
    return flag != ui->end() && flag->is_boolean() && flag->get<bool>();
}

PreferencesStore::PreferencesStore(platform::CredentialStore& credentials, FolderSource config_folder, Clock now_ms)
    : credentials_(credentials), config_folder_(std::move(config_folder)), now_ms_(std::move(now_ms)) {
    // Calling an empty std::function throws, so the default clock is put in once here.
    if (!now_ms_) now_ms_ = utc_now_ms;
}

Result<fs::path> PreferencesStore::app_config_dir() const {
    auto folder = config_folder_();
    if (!folder) return fail("无法定位应用配置目录：" + folder.error());
    return folder;
}

Result<std::string> PreferencesStore::load_or_create_preferences_key(const fs::path& folder) const {
    if (auto opened = credentials_.open(kService, kKeyEntry); !opened)
        return fail("无法访问操作系统凭据库：" + opened.error());
    auto stored = credentials_.read(kService, kKeyEntry);
    if (!stored) return fail("无法读取操作系统凭据库中的偏好主密钥：" + stored.error());
    if (stored->has_value()) {
        if ((*stored)->size() != kPreferencesKeyBytes) return fail("操作系统凭据库中的偏好密钥长度无效");
        return std::move(**stored);
    }
    // A new key could not open files sealed under the lost one, and the next read would class them
    // as damaged and set them aside. Stopping here leaves them in place in case the old key
    // returns.
    if (encrypted_preferences_exist(folder)) return fail("加密偏好文件存在，但操作系统凭据库中的主密钥已丢失");
    auto key = random_bytes(kPreferencesKeyBytes);
    if (!key) return fail("无法生成偏好主密钥");
    // The key is returned only once it is stored; otherwise a file could be sealed under a key
    // that is gone at the next start.
    if (auto saved = credentials_.write(kService, kKeyEntry, *key); !saved)
        return fail("无法将偏好主密钥保存到操作系统凭据库：" + saved.error());
    return std::move(*key);
}

// Renames nothing until both files have been judged. A missing or damaged current file with a good
// backup is repaired on disk; when neither can be opened, what exists is set aside and the answer
// is none, not an error.
Result<std::optional<json>> PreferencesStore::read_encrypted_preferences(const fs::path& folder,
                                                                         std::string_view key) const {
    using Answer = Result<std::optional<json>>;
    auto files = PreferencesFiles::in(folder);
    if (!encrypted_preferences_exist(folder)) return Answer(std::optional<json>{});

    auto current = read_envelope(files.current, key);
    if (current.document) return Answer(std::move(current.document));
    // The current file may be intact but out of reach, so the older backup is not used in its
    // place.
    if (current.failure == ReadFailure::io) return fail(std::move(current.error));

    auto backup = read_envelope(files.backup, key);
    // Returns before anything is moved, so a damaged current file stays put until the backup can
    // be judged.
    if (backup.failure == ReadFailure::io) return fail(std::move(backup.error));
    if (!backup.document) {
        if (auto aside = set_corrupt_preferences_aside(files.current, now_ms_()); !aside) return std::move(aside).take_error();
        if (auto aside = set_corrupt_preferences_aside(files.backup, now_ms_()); !aside) return std::move(aside).take_error();
        return Answer(std::optional<json>{});
    }

    if (auto aside = set_corrupt_preferences_aside(files.current, now_ms_()); !aside) return std::move(aside).take_error();
    // The envelope is copied byte for byte, not sealed again, so the restored file keeps the same
    // nonce and ciphertext. The copy goes through the temporary file, and the backup itself stays
    // in place.
    auto content = read_bounded(files.backup);
    std::optional<std::string> copy_error;
    if (content.failure != ReadFailure::none) {
        copy_error = content.error;
    } else if (auto failure = platform::write_file_durably(files.temporary, content.bytes, 0600)) {
        copy_error = failure->error;
    }
    if (copy_error)
        return fail(fmt::format("无法复制偏好备份 {} -> {}：{}", shown(files.backup), shown(files.temporary),
                                *copy_error));
    if (auto restored = platform::rename_replacing(files.temporary, files.current); !restored)
        return fail(fmt::format("无法恢复偏好备份 {} -> {}：{}", shown(files.temporary), shown(files.current),
                                restored.error()));
    (void)platform::sync_directory(folder);
    return Answer(std::move(backup.document));
}

Status PreferencesStore::write_preferences_envelope(const fs::path& folder, std::string_view key,
                                                    const json& document) const {
    auto files = PreferencesFiles::in(folder);
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return fail(fmt::format("无法创建应用配置目录 {}：{}", shown(folder), error.message()));

    std::string plaintext = to_json_text(document);
    if (key.size() != kPreferencesKeyBytes) return fail("无法加密应用偏好");
    auto nonce = random_bytes(kPreferencesNonceBytes);
    if (!nonce) return fail("无法加密应用偏好");
    auto sealed = seal_preferences_envelope(key, *nonce, plaintext);
    // Wiped before the result is tested, so a failed seal clears the text too.
    OPENSSL_cleanse(plaintext.data(), plaintext.size());
    if (!sealed) return fail("无法加密应用偏好");
    const std::string& envelope = *sealed;
    // Tested before any file is touched; a larger file would be refused by the next load and set
    // aside as damaged.
    if (envelope.size() > kMaxPreferencesFileBytes)
        return fail(fmt::format("应用偏好过大：加密信封超过 {} 字节", kMaxPreferencesFileBytes));

    // The new envelope is written and synced before either existing file is touched. Saving C over
    // current B and backup A goes: C to temporary, A removed, B renamed to backup, C renamed to
    // current.
    if (auto failure = platform::write_file_durably(files.temporary, envelope, 0600))
        return fail(write_failure_text(*failure, files.temporary));
    if (platform::can_examine(files.backup)) {
        if (auto removed = platform::remove_file_if_present(files.backup); !removed)
            return fail(fmt::format("无法轮换偏好备份 {}：{}", shown(files.backup), removed.error()));
    }
    if (platform::can_examine(files.current)) {
        // From here to the next rename there is no current file; if the program stops in between,
        // the next load restores the one just moved to backup.
        if (auto moved = platform::rename_replacing(files.current, files.backup); !moved)
            return fail(fmt::format("无法备份现有偏好文件 {} -> {}：{}", shown(files.current), shown(files.backup),
                                    moved.error()));
    }
    if (auto replaced = platform::rename_replacing(files.temporary, files.current); !replaced) {
        // The previous file is put back only when the current name is free. The save still reports
        // the failed replacement, whatever comes of this rename.
        if (platform::can_examine(files.backup) && !platform::can_examine(files.current))
            (void)platform::rename_replacing(files.backup, files.current);
        return fail(fmt::format("无法原子替换偏好文件 {} -> {}：{}", shown(files.temporary), shown(files.current),
                                replaced.error()));
    }
    // Both renames are done; a failed folder flush can only replay them after a
    // power loss, which the backup fallback on reading covers.
    (void)platform::sync_directory(folder);
    return {};
}

Result<std::optional<json>> PreferencesStore::load_preferences() const {
    auto folder = app_config_dir();
    if (!folder) return std::move(folder).take_error();
    if (!encrypted_preferences_exist(*folder)) return std::optional<json>{};
    // An envelope file was just seen, so a missing key is reported here, not created.
    auto key = load_or_create_preferences_key(*folder);
    if (!key) return std::move(key).take_error();
    auto document = read_encrypted_preferences(*folder, *key);
    OPENSSL_cleanse(key->data(), key->size());
    return document;
}

const PreferencesStore& system_preferences_store() {
    // Never destroyed: command threads may still save through it while exit tears down statics.
    static const PreferencesStore* store = new PreferencesStore(
        platform::credential_store(), [] { return platform::known_folders().configuration(); });
    return *store;
}

Result<json> load_app_preferences(const PreferencesStore& store) {
    auto document = store.load_preferences();
    if (!document) return std::move(document).take_error();
    if (!document->has_value()) return json(nullptr);
    return std::move(**document);
}

Status save_app_preferences(const PreferencesStore& store, const json& preferences, const PreferencesHooks& hooks) {
    auto folder = store.app_config_dir();
    if (!folder) return std::move(folder).take_error();
    auto key = store.load_or_create_preferences_key(*folder);
    if (!key) return std::move(key).take_error();
    // Besides giving the old flag, this read moves damaged files out of the way: without it, the
    // write below would remove a good backup and put the damaged current file in its place.
    auto previous = store.read_encrypted_preferences(*folder, *key);
    if (!previous) return std::move(previous).take_error();

    auto apply_min_size = [&](bool unrestricted) -> Status {
        if (!hooks.apply_main_window_min_size) return {};
        return hooks.apply_main_window_min_size(unrestricted);
    };
    const bool old_flag = previous->has_value() && unrestricted_window_size(**previous);
    const bool new_flag = unrestricted_window_size(preferences);

    Status outcome;
    if (old_flag == new_flag) {
        outcome = store.write_preferences_envelope(*folder, *key, preferences);
    } else {
        outcome = apply_min_size(new_flag);
        if (outcome) outcome = store.write_preferences_envelope(*folder, *key, preferences);
        // Undoes the size when either step failed. Going from false to true with a failing write
        // calls the hook with true, then false; the undo's own result is dropped so that the first
        // error is reported.
        if (!outcome) (void)apply_min_size(old_flag);
    }
    OPENSSL_cleanse(key->data(), key->size());
    if (!outcome) return outcome;
    // Runs only after the write succeeded, so notifications do not follow a document that was not
    // saved.
    if (hooks.load_eew_notification_prefs) hooks.load_eew_notification_prefs(preferences);
    return {};
}

// Divides by the scale to get logical sizes, then clamps each side separately. At scale 1.5, an
// inner size of 1200 x 1200 is 800 x 800 and a work area of 1920 x 1080 is 1280 x 720, so the
// result is 960 x 720.
std::optional<LogicalSize> restricted_main_window_fit(PhysicalSize inner, double scale_factor,
                                                      std::optional<PhysicalSize> monitor_work_area) {
    constexpr double kMinWidth = 960;
    constexpr double kMinHeight = 600;
    constexpr double kMaxSide = 16384;
    // The negated comparison also catches NaN, which becomes 1 like zero and negative values,
    // before the divisions.
    if (!(scale_factor > 0)) scale_factor = 1;
    const LogicalSize current{inner.width / scale_factor, inner.height / scale_factor};
    LogicalSize largest{kMaxSide, kMaxSide};
    if (monitor_work_area) {
        // Rounded down so that the limit does not pass the work area by a fraction. The minimum
        // wins over a small screen: a work area 800 logical pixels wide still allows 960.
        largest.width = std::min(std::max(std::floor(monitor_work_area->width / scale_factor), kMinWidth), kMaxSide);
        largest.height = std::min(std::max(std::floor(monitor_work_area->height / scale_factor), kMinHeight), kMaxSide);
    }
    const LogicalSize target{std::min(std::max(current.width, kMinWidth), largest.width),
                             std::min(std::max(current.height, kMinHeight), largest.height)};
    // Exact comparison works because a side within its limits passes through min and max
    // unchanged.
    if (target.width == current.width && target.height == current.height) return std::nullopt;
    return target;
}

}  // namespace quorvel::app
