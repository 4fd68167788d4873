// Stand-in used only while src/platform/file_replace.cpp is absent from the tree
// (the build drops it as soon as the real implementation exists).

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "platform/file_replace.hpp"

namespace quorvel::platform {

Status write_file_atomically(const std::filesystem::path& target, const std::filesystem::path& temporary,
                             std::string_view content) {
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return fail("cannot create " + temporary.string());
    bool ok = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size()) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (!ok || std::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return fail("cannot replace " + target.string());
    }
    return {};
}

}  // namespace quorvel::platform
