#pragma once
// Installing an update the user agreed to. Nothing the page passes is trusted
// but the version text:
//   1. the maker's version-control policy is fetched again and must still offer
//      exactly that version, and it must be newer than the running one;
//   2. the installer URL must be the one URL the platform, the version and the
//      SHA-256 determine, and a detached Ed25519 signature over that URL, fetched
//      from the download service, must verify against the built-in release key;
//   3. the installer is downloaded and checked (installer_download.hpp);
//   4. it is started, and the application is asked to exit.
// At most one installation runs at a time in the process.

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "desktop/installer_download.hpp"
#include "desktop/update_policy.hpp"
#include "support/result.hpp"

namespace quorvel {
class HttpClient;
}
namespace quorvel::platform {
class ProcessSpawner;
}

namespace quorvel::desktop {

inline constexpr std::string_view kVersionControlPath = "/v1/app/version-control";
inline constexpr std::size_t kPolicyLimitBytes = 131'072;
inline constexpr std::size_t kSignatureReadBytes = 65;
inline constexpr std::string_view kUpdatePlatform = "windows-x64";
inline constexpr std::string_view kInstallerFileName = "QuorvelWeather-setup.exe";
inline constexpr std::string_view kUpdateInProgress = "更新正在进行中";
inline constexpr std::string_view kReleaseMismatch = "更新地址与版本、平台或校验值不符";

// The pieces of a PEM body (split at ASCII white space) joined into one Base64 text.
std::string split_pem_body_lines(std::string_view body);

// Everything the installation reads from outside its arguments.
struct UpdateSettings {
    std::string account_base;    // the maker's account service (endpoint "quorvel-account")
    std::string downloads_base;  // ends in "/downloads" (endpoint "quorvel-downloads")
    std::string public_key_pem;  // the release key (UPDATE_SIGNING_PUBLIC_KEY)
    std::string running_version;
    std::optional<std::filesystem::path> extra_ca_file;
    std::filesystem::path temporary_folder;
};

// The settings of this build: endpoint table, built-in key, the temporary folder.
Result<UpdateSettings> update_settings_of_build(std::string running_version);

// The expected installer URL: base, platform, version, lower-case SHA-256, file name.
std::string expected_installer_url(std::string_view downloads_base, std::string_view version,
                                   std::string_view sha256_lower);

// verify_update_release: the URL is the expected one and its signature verifies.
Status verify_update_release(HttpClient& policy_client, const UpdateSettings& settings,
                             std::string_view expected_version, std::string_view update_url,
                             std::string_view update_sha256);

// What the installation does to the world once the installer is downloaded.
struct InstallActions {
    platform::ProcessSpawner& spawner;
    std::function<void()> request_exit;
};

// The blocking body: {"status":"installing","path":null,"backupPath":null} in
// this order, or the message that ends the installation.
Result<nlohmann::ordered_json> check_and_install_update(const UpdateSettings& settings,
                                                        std::string_view expected_version, ProgressSink& progress,
                                                        const InstallActions& actions);

// The process-wide "update in progress" flag, taken by exchange: a second
// installation fails at once with "更新正在进行中", and the flag is released
// however the first one ends.
class UpdateInProgressGuard {
public:
    static std::optional<UpdateInProgressGuard> try_acquire();
    // Whether an installation holds the flag now.
    static bool held_now();
    UpdateInProgressGuard(UpdateInProgressGuard&& other) noexcept : held_(std::exchange(other.held_, false)) {}
    UpdateInProgressGuard& operator=(UpdateInProgressGuard&&) = delete;
    ~UpdateInProgressGuard();

private:
    UpdateInProgressGuard() : held_(true) {}
    bool held_;
};

}  // namespace quorvel::desktop
