/*
 * Answers UDP requests on a loopback port from one background thread, which copies the current
 * responder, calls it with the request and sends back each datagram it returns. The setters
 * replace that responder under the mutex the thread copies it under, so a test can change the
 * behaviour between requests. The default responder builds its reply from the system clock plus an
 * offset.
 */
#include "fakes/sntp_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "support/clock.hpp"

namespace quorvel::test {

struct FakeSntpServer::State {
    State() {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) throw std::runtime_error("fake SNTP server: socket");
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            throw std::runtime_error("fake SNTP server: bind");
        }
        // The address was bound with port 0, so the kernel chose the port and getsockname has to
        // read it back.
        socklen_t size = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
        port = ntohs(address.sin_port);
        thread = std::thread([this] { serve(); });
    }

    ~State() {
        // An idle serve() sees the flag within its 20 ms poll; joining before the close keeps the
        // thread off a closed descriptor.
        stopping = true;
        thread.join();
        ::close(fd);
    }

    void serve() {
        while (!stopping) {
            pollfd waiting{fd, POLLIN, 0};
            if (::poll(&waiting, 1, 20) <= 0) continue;
            char buffer[512];
            sockaddr_storage peer{};
            socklen_t peer_size = sizeof peer;
            ssize_t n = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&peer), &peer_size);
            if (n < 0) continue;
            Responder answer;
            {
                // The responder is copied so that it runs without the lock: it may call
                // request_count() or a setter itself without deadlock. Requests that get no answer
                // are counted too.
                std::lock_guard lock(mutex);
                ++requests;
                answer = responder;
            }
            for (const auto& datagram : answer(std::string_view(buffer, static_cast<std::size_t>(n)))) {
                ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&peer), peer_size);
            }
        }
    }

    int fd = -1;
    std::uint16_t port = 0;
    std::atomic<bool> stopping{false};
    mutable std::mutex mutex;
    Responder responder;
    std::size_t requests = 0;
    std::thread thread;
};

FakeSntpServer::FakeSntpServer() : state_(std::make_unique<State>()) { set_offset(std::chrono::milliseconds(0)); }

FakeSntpServer::~FakeSntpServer() = default;

std::uint16_t FakeSntpServer::port() const { return state_->port; }

std::string FakeSntpServer::address() const { return "127.0.0.1:" + std::to_string(state_->port); }

void FakeSntpServer::set_offset(std::chrono::milliseconds offset) {
    set_responder([offset](std::string_view request) -> std::vector<std::string> {
        std::int64_t now = utc_now_ms() + offset.count();
        return {reply_to(request, now, now)};
    });
}

void FakeSntpServer::set_responder(Responder responder) {
    std::lock_guard lock(state_->mutex);
    state_->responder = std::move(responder);
}

void FakeSntpServer::set_silent() {
    set_responder([](std::string_view) { return std::vector<std::string>{}; });
}

std::size_t FakeSntpServer::request_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

// Example for the rounding: 1 ms is 4294967.296 units of 2^-32 s. Cut to 4294967 it would convert
// back to 0 ms; rounded up to 4294968 it gives 1 ms.
std::string FakeSntpServer::ntp_timestamp(std::int64_t unix_ms) {
    std::int64_t since_1900_ms = unix_ms + 2'208'988'800'000;
    auto seconds = static_cast<std::uint32_t>(since_1900_ms / 1000);
    // Round the fraction up so that converting back lands on the same millisecond.
    auto fraction = static_cast<std::uint32_t>(((static_cast<std::uint64_t>(since_1900_ms % 1000) << 32) + 999) / 1000);
    std::string out(8, '\0');
    for (int i = 0; i < 4; ++i) {
        out[static_cast<std::size_t>(i)] = static_cast<char>((seconds >> (24 - 8 * i)) & 0xff);
        out[static_cast<std::size_t>(4 + i)] = static_cast<char>((fraction >> (24 - 8 * i)) & 0xff);
    }
    return out;
}

std::string FakeSntpServer::reply_to(std::string_view request, std::int64_t receive_unix_ms,
                                     std::int64_t transmit_unix_ms, std::uint8_t stratum,
                                     std::uint8_t leap_version_mode) {
    std::string reply(48, '\0');
    // The default 0x24 is binary 00 100 100: no leap warning, version 4, mode 4 (server).
    reply[0] = static_cast<char>(leap_version_mode);
    reply[1] = static_cast<char>(stratum);
    // The client's transmit timestamp (bytes 40 to 47) becomes the originate timestamp (24 to 31),
    // by which a client matches reply to request. A shorter request leaves it zero.
    if (request.size() >= 48) reply.replace(24, 8, request.substr(40, 8));
    reply.replace(32, 8, ntp_timestamp(receive_unix_ms));
    reply.replace(40, 8, ntp_timestamp(transmit_unix_ms));
    return reply;
}

}  // namespace quorvel::test
