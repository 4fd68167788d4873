/*
 * Deletes a fixed set of files and one folder from the configuration folder and, if it is a
 * different path, from the local data folder. The marker is looked up before the first removal and
 * written after the last, so a failure on the way makes the next start try again. Entries already
 * gone count as removed, which lets such a retry pass over them.
 */
#include "app/first_run_reset.hpp"

#include <system_error>

#include "platform/file_replace.hpp"

namespace quorvel::app {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRemovedFiles[] = {
    "qweather-ed25519-private.pem", "qweather-ed25519-public.pem", "weather-provider.json",
    "preferences.v1.enc.json",      "preferences.v1.enc.json.bak",
};
constexpr const char* kRemovedFolder = "station-metadata";

Status remove_folder(const fs::path& path) {
    std::error_code error;
    const auto status = fs::symlink_status(path, error);
    // Checked before the error, because a missing path may report both. symlink_status does not
    // follow links, so a link of this name fails as not a directory and its target stays
    // untouched.
    if (status.type() == fs::file_type::not_found) return {};
    if (error) return fail(io_error_text(error.value()));
    if (status.type() != fs::file_type::directory) return fail(io_error_text(static_cast<int>(std::errc::not_a_directory)));
    fs::remove_all(path, error);
    // An entry that vanished since the check above is as good as removed.
    if (error && error != std::errc::no_such_file_or_directory) return fail(io_error_text(error.value()));
    return {};
}

}  // namespace

std::string io_error_text(int error_number) { return platform::os_error_text(error_number); }

Status remove_user_configuration(const fs::path& folder) {
    for (const char* name : kRemovedFiles) {
        if (auto removed = platform::remove_file_if_present(folder / name); !removed) return removed;
    }
    return remove_folder(folder / kRemovedFolder);
}

Status write_reset_marker(const fs::path& path) {
    if (auto failure = platform::write_file_durably(path, kResetMarkerContent, 0644)) return fail(failure->error);
    return {};
}

Status reset_user_configuration_once(const platform::KnownFolders& folders) {
    auto configuration = folders.configuration();
    if (!configuration) return std::move(configuration).take_error();
    std::error_code error;
    fs::create_directories(*configuration, error);
    if (error) return fail(io_error_text(error.value()));

    // Once the marker is there, configuration stored after the first pass survives later starts.
    if (platform::can_examine(*configuration / kResetMarkerName)) return {};

    if (auto removed = remove_user_configuration(*configuration); !removed) return removed;
    auto data = folders.local_data();
    if (!data) return std::move(data).take_error();
    if (*data != *configuration) {
        if (auto removed = remove_user_configuration(*data); !removed) return removed;
    }
    return write_reset_marker(*configuration / kResetMarkerName);
}

}  // namespace quorvel::app
