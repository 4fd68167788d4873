/*
 * Answers application-level requests: identity, memory use, quitting and clearing local data.
 * Memory use is summed over this process and its descendants, taken from one process listing.
 * Clearing runs caller-supplied hooks first, then deletes files, and removes stored keys last,
 * stopping at the first step that reports an error.
 */
#include "app/runtime_info.hpp"

#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "app/preferences.hpp"
#include "platform/file_replace.hpp"

namespace quorvel::app {
namespace {

namespace fs = std::filesystem;

std::string cannot_clear(const fs::path& path, const std::string& error) {
    return "无法清除 " + path.string() + "：" + error;
}

// This process and every process whose parent is in the tree, however deep.
std::set<platform::ProcessId> process_tree(const std::vector<platform::ProcessEntry>& processes,
                                           platform::ProcessId root) {
    std::set<platform::ProcessId> tree{root};
    // Passes repeat until one adds nothing, because a child may be listed before its parent. With
    // root 10 and the entries 30 (parent 20) and 20 (parent 10), the first pass adds 20, the
    // second 30, and the third ends the loop. A process already in the set is not added again, so
    // circular parent links also end.
    for (bool added = true; added;) {
        added = false;
        for (const auto& process : processes) {
            if (tree.contains(process.parent) && tree.insert(process.id).second) added = true;
        }
    }
    return tree;
}

Status remove_station_metadata(const fs::path& data_folder) {
    const fs::path folder = data_folder / "station-metadata";
    std::error_code error;
    fs::remove_all(folder, error);
    // A folder that is already gone counts as cleared.
    if (error && error != std::errc::no_such_file_or_directory) {
        return fail(cannot_clear(folder, platform::os_error_text(error.value())));
    }
    return {};
}

// The language-model provider's key, stored by the information services under
// this entry name; clearing local data removes it with the others.
constexpr std::string_view kIntelligenceKeyEntry = "intelligence-provider-key-v1";

// Removes a stored credential entry when there is one; `failure` leads the error text.
Status remove_credential_entry(platform::CredentialStore& credentials, std::string_view name,
                               const std::string& failure) {
    const std::string service(kCredentialService);
    const std::string entry(name);
    if (!credentials.open(service, entry)) return {};
    if (auto removed = credentials.remove(service, entry); !removed) return fail(failure + removed.error());
    return {};
}

}  // namespace

nlohmann::ordered_json get_runtime_info(const AppIdentity& identity, bool trusts_test_update_key) {
    nlohmann::ordered_json info{
        {"productName", identity.product_name}, {"version", identity.version_text}, {"platform", "windows"}};
    // The field is present only when true; otherwise it is left out, not set to false.
    if (trusts_test_update_key) info["testUpdateKey"] = true;
    return info;
}

Result<nlohmann::ordered_json> get_app_memory_usage(const platform::ProcessMemory& memory) {
    auto processes = memory.list_processes();
    if (!processes) return fail(kProcessListUnreadable);
    std::uint64_t working_set = 0;
    std::uint64_t private_usage = 0;
    std::uint64_t private_working_set = 0;
    bool private_working_set_known = true;
    for (auto id : process_tree(*processes, memory.current_process())) {
        auto counters = memory.counters(id);
        // A process whose counters cannot be read, for instance because it has just exited, is
        // left out of the sums.
        if (!counters) continue;
        working_set += counters->working_set_bytes;
        private_usage += counters->private_usage_bytes;
        if (counters->private_working_set_bytes) {
            private_working_set += *counters->private_working_set_bytes;
        } else {
            // One process without this figure makes the whole total null, since a partial sum
            // would look like a smaller real one.
            private_working_set_known = false;
        }
    }
    // Zero means no process gave usable counters, so an error is returned instead of zeros.
    if (working_set == 0) return fail(kMemoryUsageUnreadable);
    return nlohmann::ordered_json{
        {"privateWorkingSetBytes",
         private_working_set_known ? nlohmann::ordered_json(private_working_set) : nlohmann::ordered_json(nullptr)},
        {"privateCommitBytes", private_usage},
        {"workingSetBytes", working_set}};
}

void quit_application(shell::Shell& shell) { shell.request_exit(0); }

Status remove_file_if_present(const fs::path& path) {
    if (auto removed = platform::remove_file_if_present(path); !removed) return fail(cannot_clear(path, removed.error()));
    return {};
}

// Empty hooks are skipped, but `folders` and `credentials` are dereferenced unchecked and must be
// set. A failure leaves the earlier steps done and the later ones not started. Services and the
// debug logger are stopped before any file is deleted.
Status clear_local_app_data(const LocalDataClearing& clearing) {
    if (clearing.reset_dmdata_credentials) clearing.reset_dmdata_credentials();
    if (clearing.forget_dmdata_api_key) {
        if (auto forgotten = clearing.forget_dmdata_api_key(); !forgotten) return forgotten;
    }
    if (clearing.clear_saved_account_token) {
        if (auto cleared = clearing.clear_saved_account_token(); !cleared) return cleared;
    }
    if (clearing.shutdown_local_services) clearing.shutdown_local_services();
    if (clearing.stop_debug_logger) clearing.stop_debug_logger();

    auto configuration = clearing.folders->configuration();
    if (!configuration) return fail("无法定位应用配置目录：" + configuration.error());
    for (const char* name : kClearedConfigurationFiles) {
        if (auto removed = remove_file_if_present(*configuration / name); !removed) return removed;
    }

    auto data = clearing.folders->local_data();
    if (!data) return fail("无法定位应用数据目录：" + data.error());
    if (auto removed = remove_station_metadata(*data); !removed) return removed;

    // Unlike the two folders above, a log folder that cannot be located is skipped without an
    // error.
    if (auto logs = clearing.folders->logs()) {
        if (auto removed = remove_file_if_present(*logs / "quorvel-weather.log"); !removed) return removed;
    }
    // The master key goes after the files: if deleting them fails, the function has already
    // returned and any envelope left can still be opened. Without its key, a remaining envelope
    // would make every later load fail.
    if (auto removed = remove_credential_entry(*clearing.credentials, kPreferencesKeyEntry, "无法清除本机偏好密钥：");
        !removed) {
        return removed;
    }
    return remove_credential_entry(*clearing.credentials, kIntelligenceKeyEntry, "无法清除本机模型密钥：");
}

}  // namespace quorvel::app
