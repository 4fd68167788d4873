#include "app/preferences.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "platform/file_replace.hpp"
#include "platform/known_folders.hpp"
#include "support/base64.hpp"
#include "support/clock.hpp"
#include "support/json_read.hpp"
#include "support/json_write.hpp"
#include "support/text_length.hpp"

namespace quorvel::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::uint8_t kFormatVersion = 1;
constexpr std::string_view kCipher = "AES-256-GCM";
constexpr std::string_view kKeyScope = "os-keyring-device";
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;

const std::string kService{kCredentialService};
const std::string kKeyEntry{kPreferencesKeyEntry};

std::string shown(const fs::path& path) { return path.string(); }

// ---- AES-256-GCM ----

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherContext new_context() { return CipherContext(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free); }

const unsigned char* bytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }
unsigned char* bytes(std::string& text) { return reinterpret_cast<unsigned char*>(text.data()); }

// Ciphertext followed by the 16-byte tag; none when OpenSSL fails.
std::optional<std::string> seal(std::string_view key, std::string_view nonce, std::string_view plaintext) {
    auto context = new_context();
    if (!context || plaintext.size() > static_cast<std::size_t>(INT32_MAX - 64)) return std::nullopt;
    std::string sealed(plaintext.size() + kTagBytes, '\0');
    int length = 0;
    bool ok = EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) == 1 &&
              EVP_EncryptInit_ex(context.get(), nullptr, nullptr, bytes(key), bytes(nonce)) == 1 &&
              EVP_EncryptUpdate(context.get(), nullptr, &length, bytes(kPreferencesAssociatedData),
                                static_cast<int>(kPreferencesAssociatedData.size())) == 1 &&
              EVP_EncryptUpdate(context.get(), bytes(sealed), &length, bytes(plaintext),
                                static_cast<int>(plaintext.size())) == 1;
    int final_length = 0;
    ok = ok && EVP_EncryptFinal_ex(context.get(), bytes(sealed) + length, &final_length) == 1 &&
         static_cast<std::size_t>(length + final_length) == plaintext.size() &&
         EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, bytes(sealed) + plaintext.size()) == 1;
    if (!ok) return std::nullopt;
    return sealed;
}

// The plaintext; none when the tag does not verify (wrong key, changed bytes, too short).
std::optional<std::string> open_sealed(std::string_view key, std::string_view nonce, std::string_view sealed) {
    if (sealed.size() < kTagBytes || sealed.size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
    auto context = new_context();
    if (!context) return std::nullopt;
    std::string_view ciphertext = sealed.substr(0, sealed.size() - kTagBytes);
    std::string tag(sealed.substr(ciphertext.size()));
    std::string plaintext(ciphertext.size(), '\0');
    int length = 0;
    bool ok = EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) == 1 &&
              EVP_DecryptInit_ex(context.get(), nullptr, nullptr, bytes(key), bytes(nonce)) == 1 &&
              EVP_DecryptUpdate(context.get(), nullptr, &length, bytes(kPreferencesAssociatedData),
                                static_cast<int>(kPreferencesAssociatedData.size())) == 1 &&
              EVP_DecryptUpdate(context.get(), bytes(plaintext), &length, bytes(ciphertext),
                                static_cast<int>(ciphertext.size())) == 1 &&
              EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, bytes(tag)) == 1;
    int final_length = 0;
    ok = ok && EVP_DecryptFinal_ex(context.get(), bytes(plaintext) + length, &final_length) == 1;
    if (!ok) {
        OPENSSL_cleanse(plaintext.data(), plaintext.size());
        return std::nullopt;
    }
    return plaintext;
}

std::optional<std::string> random_bytes(std::size_t count) {
    std::string out(count, '\0');
    if (RAND_bytes(bytes(out), static_cast<int>(count)) != 1) return std::nullopt;
    return out;
}

// ---- reading one envelope ----

// Why an envelope could not be read. Only `damaged` (format, integrity or
// content) lets the store set the file aside; any other I/O failure is answered
// as it is, so a good file is never renamed because of, say, a permission error.
enum class ReadFailure { none, missing, io, damaged };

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
    if (failure.kind == Kind::too_large) return FileBytes{{}, ReadFailure::damaged, "加密信封格式无效：" + failure.error};
    const ReadFailure kind = failure.kind == Kind::missing ? ReadFailure::missing : ReadFailure::io;
    return FileBytes{{}, kind, fmt::format("无法读取 {}：{}", shown(path), failure.error)};
}

Result<std::uint8_t> read_u8(const json& value) {
    auto wide = json_read::read<std::uint16_t>(value);
    if (!wide) {
        std::string error = wide.error();
        auto at = error.rfind("expected u16");
        if (at != std::string::npos) error.replace(at, 12, "expected u8");
        return fail(error);
    }
    if (*wide > 255) return fail(fmt::format("invalid value: integer `{}`, expected u8", *wide));
    return static_cast<std::uint8_t>(*wide);
}

struct Envelope {
    std::uint8_t format_version = 0;
    std::string cipher;
    std::string key_scope;
    std::string nonce;
    std::string ciphertext;
};

Result<Envelope> parse_envelope(std::string_view text) {
    auto parsed = json_read::parse_strict(text);
    if (!parsed) return fail("加密信封格式无效：" + parsed.error());
    json_read::RecordReader record(*parsed, "EncryptedEnvelope",
                                   {"formatVersion", "cipher", "keyScope", "nonce", "ciphertext"});
    Envelope envelope;
    const json* version = record.raw("formatVersion");
    if (version == nullptr) (void)record.required<std::uint16_t>("formatVersion");
    if (record.failed()) return fail("加密信封格式无效：" + record.error());
    auto format_version = read_u8(*version);
    if (!format_version) return fail("加密信封格式无效：" + format_version.error());
    envelope.format_version = *format_version;
    envelope.cipher = record.required<std::string>("cipher");
    envelope.key_scope = record.required<std::string>("keyScope");
    envelope.nonce = record.required<std::string>("nonce");
    envelope.ciphertext = record.required<std::string>("ciphertext");
    if (record.failed()) return fail("加密信封格式无效：" + record.error());
    return envelope;
}

EnvelopeRead read_envelope(const fs::path& file, std::string_view key) {
    auto content = read_bounded(file);
    if (content.failure != ReadFailure::none) return failed(content.failure, std::move(content.error));
    auto envelope = parse_envelope(content.bytes);
    if (!envelope) return failed(ReadFailure::damaged, envelope.error());
    if (envelope->format_version != kFormatVersion || envelope->cipher != kCipher || envelope->key_scope != kKeyScope)
        return failed(ReadFailure::damaged, "不支持的应用偏好加密格式");
    auto nonce = base64_decode_standard_unpadded(envelope->nonce);
    if (!nonce) return failed(ReadFailure::damaged, "偏好 nonce 编码无效：" + nonce.error());
    if (nonce->size() != kNonceBytes) return failed(ReadFailure::damaged, "偏好 nonce 长度无效");
    auto sealed = base64_decode_standard_unpadded(envelope->ciphertext);
    if (!sealed) return failed(ReadFailure::damaged, "偏好密文编码无效：" + sealed.error());
    if (key.size() != kPreferencesKeyBytes) return failed(ReadFailure::damaged, "偏好解密密钥长度无效");
    auto plaintext = open_sealed(key, *nonce, *sealed);
    if (!plaintext) return failed(ReadFailure::damaged, "应用偏好完整性校验失败");
    auto document = json_read::parse_strict(*plaintext);
    OPENSSL_cleanse(plaintext->data(), plaintext->size());
    if (!document) return failed(ReadFailure::damaged, "应用偏好内容无效：" + document.error());
    return EnvelopeRead{std::move(document).value(), ReadFailure::none, {}};
}

std::string render_envelope(std::string_view nonce, std::string_view sealed) {
    nlohmann::ordered_json envelope;
    envelope["formatVersion"] = kFormatVersion;
    envelope["cipher"] = kCipher;
    envelope["keyScope"] = kKeyScope;
    envelope["nonce"] = base64_encode_standard_unpadded(nonce);
    envelope["ciphertext"] = base64_encode_standard_unpadded(sealed);
    return envelope.dump(2);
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
        target = file.parent_path() / fmt::format("{}.corrupt.{}", name, stamp);
        auto moved = platform::rename_without_replacing(file, target);
        if (!moved) {
            return fail(fmt::format("无法隔离损坏偏好文件 {} -> {}：{}", shown(file), shown(target), moved.error()));
        }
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
    return flag != ui->end() && flag->is_boolean() && flag->get<bool>();
}

PreferencesStore::PreferencesStore(platform::CredentialStore& credentials, FolderSource config_folder, Clock now_ms)
    : credentials_(credentials), config_folder_(std::move(config_folder)), now_ms_(std::move(now_ms)) {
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
    if (encrypted_preferences_exist(folder)) return fail("加密偏好文件存在，但操作系统凭据库中的主密钥已丢失");
    auto key = random_bytes(kPreferencesKeyBytes);
    if (!key) return fail("无法生成偏好主密钥");
    if (auto saved = credentials_.write(kService, kKeyEntry, *key); !saved)
        return fail("无法将偏好主密钥保存到操作系统凭据库：" + saved.error());
    return std::move(*key);
}

Result<std::optional<json>> PreferencesStore::read_encrypted_preferences(const fs::path& folder,
                                                                         std::string_view key) const {
    using Answer = Result<std::optional<json>>;
    auto files = PreferencesFiles::in(folder);
    if (!encrypted_preferences_exist(folder)) return Answer(std::optional<json>{});

    auto current = read_envelope(files.current, key);
    if (current.document) return Answer(std::move(current.document));
    if (current.failure == ReadFailure::io) return fail(std::move(current.error));

    auto backup = read_envelope(files.backup, key);
    if (backup.failure == ReadFailure::io) return fail(std::move(backup.error));
    if (!backup.document) {
        if (auto aside = set_corrupt_preferences_aside(files.current, now_ms_()); !aside) return std::move(aside).take_error();
        if (auto aside = set_corrupt_preferences_aside(files.backup, now_ms_()); !aside) return std::move(aside).take_error();
        return Answer(std::optional<json>{});
    }

    if (auto aside = set_corrupt_preferences_aside(files.current, now_ms_()); !aside) return std::move(aside).take_error();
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
    auto nonce = random_bytes(kNonceBytes);
    if (!nonce) return fail("无法加密应用偏好");
    auto sealed = seal(key, *nonce, plaintext);
    OPENSSL_cleanse(plaintext.data(), plaintext.size());
    if (!sealed) return fail("无法加密应用偏好");
    std::string envelope = render_envelope(*nonce, *sealed);
    if (envelope.size() > kMaxPreferencesFileBytes)
        return fail(fmt::format("应用偏好过大：加密信封超过 {} 字节", kMaxPreferencesFileBytes));

    if (auto failure = platform::write_file_durably(files.temporary, envelope, 0600))
        return fail(write_failure_text(*failure, files.temporary));
    if (platform::can_examine(files.backup)) {
        if (auto removed = platform::remove_file_if_present(files.backup); !removed)
            return fail(fmt::format("无法轮换偏好备份 {}：{}", shown(files.backup), removed.error()));
    }
    if (platform::can_examine(files.current)) {
        if (auto moved = platform::rename_replacing(files.current, files.backup); !moved)
            return fail(fmt::format("无法备份现有偏好文件 {} -> {}：{}", shown(files.current), shown(files.backup),
                                    moved.error()));
    }
    if (auto replaced = platform::rename_replacing(files.temporary, files.current); !replaced) {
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
    auto key = load_or_create_preferences_key(*folder);
    if (!key) return std::move(key).take_error();
    auto document = read_encrypted_preferences(*folder, *key);
    OPENSSL_cleanse(key->data(), key->size());
    return document;
}

const PreferencesStore& system_preferences_store() {
    static const PreferencesStore store(platform::credential_store(),
                                        [] { return platform::known_folders().configuration(); });
    return store;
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
        if (!outcome) (void)apply_min_size(old_flag);
    }
    OPENSSL_cleanse(key->data(), key->size());
    if (!outcome) return outcome;
    if (hooks.load_eew_notification_prefs) hooks.load_eew_notification_prefs(preferences);
    return {};
}

std::optional<LogicalSize> restricted_main_window_fit(PhysicalSize inner, double scale_factor,
                                                      std::optional<PhysicalSize> monitor_work_area) {
    constexpr double kMinWidth = 960;
    constexpr double kMinHeight = 600;
    constexpr double kMaxSide = 16384;
    if (!(scale_factor > 0)) scale_factor = 1;
    const LogicalSize current{inner.width / scale_factor, inner.height / scale_factor};
    LogicalSize largest{kMaxSide, kMaxSide};
    if (monitor_work_area) {
        largest.width = std::min(std::max(std::floor(monitor_work_area->width / scale_factor), kMinWidth), kMaxSide);
        largest.height = std::min(std::max(std::floor(monitor_work_area->height / scale_factor), kMinHeight), kMaxSide);
    }
    const LogicalSize target{std::min(std::max(current.width, kMinWidth), largest.width),
                             std::min(std::max(current.height, kMinHeight), largest.height)};
    if (target.width == current.width && target.height == current.height) return std::nullopt;
    return target;
}

}  // namespace quorvel::app
