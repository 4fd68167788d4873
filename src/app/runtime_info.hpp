#pragma once
// The about page's runtime record, the memory overlay's usage of the program's
// process tree, quitting, and the reset of all locally stored data.

#include <filesystem>
#include <functional>

#include <nlohmann/json_fwd.hpp>

#include "core/context.hpp"
#include "platform/credential_store.hpp"
#include "platform/known_folders.hpp"
#include "platform/process_memory.hpp"
#include "shell/shell.hpp"
#include "support/result.hpp"

namespace quorvel::app {

inline constexpr const char* kProcessListUnreadable = "无法读取应用进程列表";
inline constexpr const char* kMemoryUsageUnreadable = "无法读取应用内存占用";

// The files `clear_local_app_data` removes from the configuration folder, in order.
inline constexpr const char* kClearedConfigurationFiles[] = {
    "dmdata.v1.json",
    "preferences.v1.enc.json",
    "preferences.v1.enc.json.bak",
    "preferences.v1.enc.json.tmp",
    "weather-provider.json",
    "intelligence-provider.json",
    "qweather-ed25519-private.pem",
    "qweather-ed25519-public.pem",
    "quorvel-weather.log",
    "lightweight-mode.v1.json",
};

// {productName, version, platform} in this order. The platform is the one the
// front end is built for ("windows"). A build that trusts the throw-away update
// signing key of the tests adds testUpdateKey true, so that its about page can
// warn that it must never be handed to a user; other builds leave it out.
nlohmann::ordered_json get_runtime_info(const AppIdentity& identity, bool trusts_test_update_key = false);

// {privateWorkingSetBytes, privateCommitBytes, workingSetBytes} summed over this
// process and all its descendants. Processes that cannot be measured are left
// out; the private working set is null when any measured process lacks it.
Result<nlohmann::ordered_json> get_app_memory_usage(const platform::ProcessMemory& memory);

// Asks the event loop to end with exit code 0 (lightweight mode does not hold it back).
void quit_application(shell::Shell& shell);

// Deletes the file; a missing file is a success. "无法清除 {path}：{e}" otherwise.
Status remove_file_if_present(const std::filesystem::path& path);

// What clearing touches beyond the files; each step in the order below.
struct LocalDataClearing {
    std::function<void()> reset_dmdata_credentials;
    std::function<Status()> forget_dmdata_api_key;
    std::function<Status()> clear_saved_account_token;
    std::function<void()> shutdown_local_services;
    // Ends debug logging (with its closing line) before the log file goes.
    std::function<void()> stop_debug_logger;
    const platform::KnownFolders* folders = nullptr;
    platform::CredentialStore* credentials = nullptr;
};

// Removes the DMDATA key, the account token, the ten configuration files, the
// imported station metadata, the log file, the preferences master key and the
// language-model sealing key,
// stopping at the first failure (earlier steps are not undone). Kept: the saved
// window state, the reset marker, set-aside damaged files and anything else.
Status clear_local_app_data(const LocalDataClearing& clearing);

}  // namespace quorvel::app
