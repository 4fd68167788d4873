#include "app/first_run_reset.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorvel::app {
namespace {

namespace fs = std::filesystem;

constexpr const char* removed_files[] = {
    "qweather-ed25519-private.pem", "qweather-ed25519-public.pem", "weather-provider.json",
    "preferences.v1.enc.json",      "preferences.v1.enc.json.bak",
};
constexpr const char* removed_folder = "station-metadata";

Status remove_file(const fs::path& path) {
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
    return fail(io_error_text(errno));
}

Status remove_folder(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) return {};
        return fail(io_error_text(errno));
    }
    if (!S_ISDIR(info.st_mode)) return fail(io_error_text(ENOTDIR));
    std::error_code error;
    fs::remove_all(path, error);
    if (error && error != std::errc::no_such_file_or_directory) return fail(io_error_text(error.value()));
    return {};
}

}  // namespace

std::string io_error_text(int error_number) {
    return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

Status remove_user_configuration(const fs::path& folder) {
    for (const char* name : removed_files) {
        if (auto removed = remove_file(folder / name); !removed) return removed;
    }
    return remove_folder(folder / removed_folder);
}

Status write_reset_marker(const fs::path& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return fail(io_error_text(errno));
    const std::string_view content = reset_marker_content;
    ssize_t wrote = ::write(fd, content.data(), content.size());
    int write_error = errno;
    int closed = ::close(fd);
    int close_error = errno;
    if (wrote != static_cast<ssize_t>(content.size())) return fail(io_error_text(wrote < 0 ? write_error : EIO));
    if (closed != 0) return fail(io_error_text(close_error));
    return {};
}

Status reset_user_configuration_once(const platform::KnownFolders& folders) {
    auto configuration = folders.configuration();
    if (!configuration) return std::move(configuration).take_error();
    std::error_code error;
    fs::create_directories(*configuration, error);
    if (error) return fail(io_error_text(error.value()));

    struct stat info {};
    if (::stat((*configuration / reset_marker_name).c_str(), &info) == 0) return {};

    if (auto removed = remove_user_configuration(*configuration); !removed) return removed;
    auto data = folders.local_data();
    if (!data) return std::move(data).take_error();
    if (*data != *configuration) {
        if (auto removed = remove_user_configuration(*data); !removed) return removed;
    }
    return write_reset_marker(*configuration / reset_marker_name);
}

}  // namespace quorvel::app
