#include "support/unique_fd.hpp"
#include "platform/file_replace.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>

namespace quorvel::platform {
namespace {

namespace fs = std::filesystem;

Status write_all(int fd, std::string_view content) {
    while (!content.empty()) {
        ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return fail(os_error_text(errno));
        }
        content.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

}  // namespace

std::string os_error_text(int error_number) {
    return fmt::format("{} (os error {})", std::system_category().message(error_number), error_number);
}

std::optional<WriteFailure> write_file_durably(const fs::path& path, std::string_view content, unsigned mode) {
    UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode)));
    if (file.get() < 0) return WriteFailure{WriteFailure::Step::create, os_error_text(errno)};
    if (auto written = write_all(file.get(), content); !written)
        return WriteFailure{WriteFailure::Step::write, written.error()};
    if (::fsync(file.get()) != 0) return WriteFailure{WriteFailure::Step::sync, os_error_text(errno)};
    if (file.close() != 0) return WriteFailure{WriteFailure::Step::sync, os_error_text(errno)};
    return std::nullopt;
}

Status rename_replacing(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return fail(os_error_text(errno));
    return {};
}

Status sync_directory(const fs::path& folder) {
    UniqueFd directory(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() < 0) return fail(os_error_text(errno));
    if (::fsync(directory.get()) != 0) return fail(os_error_text(errno));
    return {};
}

Status write_file_atomically(const fs::path& target, const fs::path& temporary, std::string_view content,
                             unsigned mode) {
    auto remove_temporary = [&] { ::unlink(temporary.c_str()); };
    if (auto failure = write_file_durably(temporary, content, mode)) {
        if (failure->step != WriteFailure::Step::create) remove_temporary();
        return fail(fmt::format("cannot write {}: {}", temporary.string(), failure->error));
    }
    if (auto renamed = rename_replacing(temporary, target); !renamed) {
        remove_temporary();
        return fail(fmt::format("cannot replace {}: {}", target.string(), renamed.error()));
    }
    // The new content is in place; a failed folder flush only risks the rename
    // being replayed after a power loss, which leaves the old, whole file.
    (void)sync_directory(target.parent_path());
    return {};
}

}  // namespace quorvel::platform
