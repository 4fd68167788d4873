/*
 * Writes, renames, reads and appends to files with plain POSIX calls and reports a failing step
 * with the system's own text. The atomic write chains the other pieces: a durable write to the
 * temporary file, a rename over the target, then a flush of the folder. That order matters,
 * because the rename may publish only content that has already reached the disk. errno is read
 * right after the failing call, before anything else can change it.
 */
#include "platform/unique_fd.hpp"
#include "platform/file_replace.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>

namespace quorvel::platform {
namespace {

namespace fs = std::filesystem;

// Repeats write(2) until nothing is left, since one call may take only part: of 10 bytes with 4
// written, the next round sends the remaining 6.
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
    // close can still report a write error held back until now, so its result counts as part of
    // the flush.
    if (file.close() != 0) return WriteFailure{WriteFailure::Step::sync, os_error_text(errno)};
    return std::nullopt;
}

Status rename_replacing(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return fail(os_error_text(errno));
    return {};
}

Status sync_directory(const fs::path& folder) {
    // The parent path of a bare file name is empty, which stands for the current folder.
    UniqueFd directory(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() < 0) return fail(os_error_text(errno));
    if (::fsync(directory.get()) != 0) return fail(os_error_text(errno));
    return {};
}

Result<bool> rename_without_replacing(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) return false;
    // EINVAL and ENOSYS mean that the file system or the kernel does not offer RENAME_NOREPLACE;
    // other errors are final.
    if (errno != EINVAL && errno != ENOSYS) return fail(os_error_text(errno));
    if (can_examine(to)) return false;
    if (auto renamed = rename_replacing(from, to); !renamed) return std::move(renamed).take_error();
    return true;
}

Status remove_file_if_present(const fs::path& path) {
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
    return fail(os_error_text(errno));
}

bool can_examine(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

FileRead read_regular_file(const fs::path& path, std::size_t max_bytes) {
    auto failed = [](ReadFailure::Kind kind, std::string error) {
        return FileRead{{}, ReadFailure{kind, std::move(error)}};
    };
    // Non-blocking so that a FIFO put in the file's place cannot stall the read.
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0) {
        const int error = errno;
        // ENOTDIR, a path component that is no folder, also means that the file does not exist.
        const bool missing = error == ENOENT || error == ENOTDIR;
        return failed(missing ? ReadFailure::Kind::missing : ReadFailure::Kind::io, os_error_text(error));
    }
    // The type is taken from the open descriptor, so it describes the very file that is read below
    // even if the path is replaced meanwhile.
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return failed(ReadFailure::Kind::io, os_error_text(errno));
    if (S_ISDIR(info.st_mode)) return failed(ReadFailure::Kind::io, os_error_text(EISDIR));
    if (!S_ISREG(info.st_mode)) return failed(ReadFailure::Kind::not_regular, "not a regular file");
    std::string content;
    // The size is only a hint for the allocation, capped so that a huge file reserves no more than
    // max_bytes + 1; the loop below reads to the end or the limit whatever the size said.
    content.reserve(std::min<std::size_t>(static_cast<std::size_t>(info.st_size), max_bytes + 1));
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return failed(ReadFailure::Kind::io, os_error_text(errno));
        }
        if (got == 0) break;
        content.append(buffer, static_cast<std::size_t>(got));
        // With a limit of 10, 10 bytes pass and 11 fail. The check follows each append, so content
        // exceeds the limit by at most one buffer.
        if (content.size() > max_bytes) {
            return failed(ReadFailure::Kind::too_large, fmt::format("file is larger than {} bytes", max_bytes));
        }
    }
    return FileRead{std::move(content), std::nullopt};
}

std::optional<AppendFailure> append_to_file(const fs::path& path, std::string_view content, unsigned mode) {
    auto system_text = [](int error) { return std::system_category().message(error); };
    // O_APPEND makes each write go to the current end of the file, also when another process has
    // appended in between.
    UniqueFd file(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, static_cast<mode_t>(mode)));
    if (file.get() < 0) return AppendFailure{AppendFailure::Step::open, system_text(errno)};
    while (!content.empty()) {
        ssize_t written = ::write(file.get(), content.data(), content.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return AppendFailure{AppendFailure::Step::write, system_text(errno)};
        }
        content.remove_prefix(static_cast<std::size_t>(written));
    }
    return std::nullopt;
}

Status write_file_atomically(const fs::path& target, const fs::path& temporary, std::string_view content,
                             unsigned mode) {
    auto remove_temporary = [&] { ::unlink(temporary.c_str()); };
    if (auto failure = write_file_durably(temporary, content, mode)) {
        // When the file could not even be opened, nothing was written by this call, so whatever
        // lies at that path is left alone.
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
