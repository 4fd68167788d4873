/*
 * Wraps one exclusively created descriptor, with each failed system call turned into its errno
 * text.
 */
#include "platform/new_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorvel::platform {

Result<NewFile> NewFile::create(const std::filesystem::path& path, bool executable) {
    // O_EXCL makes the open fail when the name exists, even as a symbolic link.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, executable ? 0700 : 0600));
    if (!fd.valid()) return fail(std::strerror(errno));
    return NewFile(std::move(fd));
}

Status NewFile::write(std::string_view bytes) {
    // A write may take fewer bytes than offered: if 4 of 10 are accepted, the loop offers the
    // remaining 6.
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd_.get(), bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return fail(std::strerror(errno));
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

Status NewFile::sync() {
    if (::fsync(fd_.get()) != 0) return fail(std::strerror(errno));
    return {};
}

}  // namespace quorvel::platform
