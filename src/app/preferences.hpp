#pragma once
// The user's preferences: one JSON document that the front end owns, kept in the
// configuration folder encrypted with AES-256-GCM under a 32-byte master key held
// in the credential store. Every save keeps the previous file as a backup; a
// damaged current file is set aside and the backup restored in its place.
//
// Files in the configuration folder:
//   preferences.v1.enc.json            the current envelope
//   preferences.v1.enc.json.bak        the envelope of the previous save
//   preferences.v1.enc.json.tmp        the envelope being written
//   <name>.corrupt.<Unix ms>           a damaged current or backup file, set aside
//
// No state is held in memory: every load reads the files, every save reads the
// previous document first.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "app/preferences_envelope.hpp"
#include "platform/credential_store.hpp"
#include "support/result.hpp"

namespace quorvel::app {

inline constexpr std::string_view kCredentialService = "com.quorvel.weather";
inline constexpr std::string_view kPreferencesKeyEntry = "app-preferences-master-key-v1";
inline constexpr std::string_view kPreferencesFileName = "preferences.v1.enc.json";
// An envelope file larger than this is not read (it is treated as damaged), and
// a document whose envelope would be larger is not saved.
inline constexpr std::size_t kMaxPreferencesFileBytes = 16 * 1024 * 1024;

struct PreferencesFiles {
    std::filesystem::path current;
    std::filesystem::path backup;
    std::filesystem::path temporary;

    static PreferencesFiles in(const std::filesystem::path& folder);
};

// True when the current or the backup file can be examined; any failure counts as absent.
bool encrypted_preferences_exist(const std::filesystem::path& folder);

// Reads and decrypts one envelope file; never changes files.
Result<nlohmann::json> decrypt_preferences_envelope(const std::filesystem::path& file, std::string_view key);

// Renames a damaged file to "<name>.corrupt.<now_ms>" beside it (a later
// millisecond when that name is taken). A path that does not exist is a success.
Status set_corrupt_preferences_aside(const std::filesystem::path& file, std::int64_t now_ms);

// ui.unrestrictedWindowSize of a document: only the JSON value true counts.
bool unrestricted_window_size(const nlohmann::json& document);

class PreferencesStore {
public:
    using FolderSource = std::function<Result<std::filesystem::path>()>;
    using Clock = std::function<std::int64_t()>;

    // `config_folder` is asked on every call; `now_ms` names set-aside files
    // (default: the system clock in Unix milliseconds).
    PreferencesStore(platform::CredentialStore& credentials, FolderSource config_folder, Clock now_ms = {});

    // The configuration folder, or "无法定位应用配置目录：{e}".
    Result<std::filesystem::path> app_config_dir() const;

    // The master key. It is created only when the entry is missing and no envelope file exists.
    Result<std::string> load_or_create_preferences_key(const std::filesystem::path& folder) const;

    // The document, none (no file, or both files damaged and set aside), or an error.
    Result<std::optional<nlohmann::json>> read_encrypted_preferences(const std::filesystem::path& folder,
                                                                     std::string_view key) const;

    // Writes a new current file; the previous one becomes the backup.
    Status write_preferences_envelope(const std::filesystem::path& folder, std::string_view key,
                                      const nlohmann::json& document) const;

    // What start-up, the first main-window build and `load_app_preferences` read:
    // none when no envelope file exists (the credential store is then not touched).
    Result<std::optional<nlohmann::json>> load_preferences() const;

private:
    platform::CredentialStore& credentials_;
    FolderSource config_folder_;
    Clock now_ms_;
};

// The process-wide store: the platform credential store and the configuration folder.
const PreferencesStore& system_preferences_store();

// What a save calls in the rest of the program. An empty hook is skipped (and
// counts as success).
struct PreferencesHooks {
    // Minimum size of the main window: 1 x 1 when unrestricted, else 960 x 600
    // (growing a smaller window to fit); succeeds when there is no main window.
    std::function<Status(bool unrestricted)> apply_main_window_min_size;
    // Native EEW notifications follow the saved document at once.
    std::function<void(const nlohmann::json& document)> load_eew_notification_prefs;
};

// Command `load_app_preferences`: the document, or null when no envelope file exists.
Result<nlohmann::json> load_app_preferences(const PreferencesStore& store);

// Command `save_app_preferences`. When ui.unrestrictedWindowSize changes, the new
// minimum size is applied before writing and the old one restored when either fails.
Status save_app_preferences(const PreferencesStore& store, const nlohmann::json& preferences,
                            const PreferencesHooks& hooks);

// The size a restricted main window is given when its minimum returns to
// 960 x 600: at least the minimum, at most the monitor's work area (itself at
// least 960 x 600 and at most 16384 per side; 16384 x 16384 without a monitor).
// None when the window already fits. Sizes are logical pixels, the work area physical.
struct LogicalSize {
    double width = 0;
    double height = 0;
};
struct PhysicalSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
std::optional<LogicalSize> restricted_main_window_fit(PhysicalSize inner, double scale_factor,
                                                      std::optional<PhysicalSize> monitor_work_area);

}  // namespace quorvel::app
