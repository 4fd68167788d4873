#include "platform/descriptors.hpp"

#include <fcntl.h>
#include <sys/socket.h>

namespace quorvel::platform {

void set_close_on_exec(int descriptor) {
    const int flags = ::fcntl(descriptor, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) ::fcntl(descriptor, F_SETFD, flags | FD_CLOEXEC);
}

void shutdown_socket(int descriptor) { (void)::shutdown(descriptor, SHUT_RDWR); }

}  // namespace quorvel::platform
