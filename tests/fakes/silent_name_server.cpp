/*
 * Re-runs a test in a private network whose resolver points at loopback, and binds a UDP socket
 * there whose queue shows that a look-up has begun.
 */
#include "fakes/silent_name_server.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include "fakes/dmdata_server.hpp"

namespace quorvel::test {

bool run_with_silent_name_server() {
    return run_in_private_network("", "nameserver 127.0.0.1\noptions timeout:30 attempts:5\n");
}

UniqueFd silent_name_server() {
    UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!fd.valid() || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return UniqueFd(-1);
    }
    return fd;
}

bool query_arrives(const UniqueFd& server, std::chrono::milliseconds timeout) {
    pollfd watch{server.get(), POLLIN, 0};
    // Polling leaves the datagram queued, so further calls succeed at once; a time-out or an error
    // gives false.
    return ::poll(&watch, 1, static_cast<int>(timeout.count())) == 1;
}

}  // namespace quorvel::test
