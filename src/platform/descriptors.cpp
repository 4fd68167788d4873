/*
 * Thin wrappers over fcntl, setsockopt and shutdown for descriptors opened elsewhere; only
 * duplicate_socket reports a failure, the others ignore it.
 */
#include "platform/descriptors.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform/file_replace.hpp"

namespace quorvel::platform {

void set_close_on_exec(int descriptor) {
    const int flags = ::fcntl(descriptor, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) ::fcntl(descriptor, F_SETFD, flags | FD_CLOEXEC);
}

void set_tcp_no_delay(int descriptor) {
    const int on = 1;
    (void)::setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void shutdown_socket(int descriptor) { (void)::shutdown(descriptor, SHUT_RDWR); }

Result<UniqueFd> duplicate_socket(int descriptor) {
    // Zero is the lowest number the copy may take. Setting the flag within the same call leaves no
    // gap for another thread's exec.
    const int copy = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return fail(os_error_text(errno));
    return UniqueFd(copy);
}

}  // namespace quorvel::platform
