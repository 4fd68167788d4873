/*
 * Accepts loopback TCP connections on one acceptor thread and gives each client a thread of its
 * own, which parses one request head, opens the upstream socket and copies bytes until a side
 * ends. One State holds the listener, the log and the threads; its mutex covers the log, written
 * by sessions and read by tests, and the session list, filled by the acceptor and emptied by the
 * destructor. The listener must be listening before the acceptor starts, and shutdown joins the
 * acceptor before it takes the session list, so that no session can be added behind its back.
 */
#include "fakes/connect_proxy.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/descriptors.hpp"

namespace quorvel::test {
namespace {

constexpr std::size_t kMaxHeadBytes = 16 * 1024;

// A send may take only part of the buffer, so the loop advances by what was accepted until nothing
// is left. MSG_NOSIGNAL turns a write to a closed peer into a false return instead of a SIGPIPE
// that would end the test process.
bool send_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

// Connects to a loopback target; -1 when it cannot.
int connect_loopback(const std::string& host, const std::string& port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return -1;
    int fd = -1;
    // A name can resolve to several addresses; the first loopback one that accepts the connection
    // wins. A failed socket is closed and fd goes back to -1, so running off the end of the list
    // reports failure.
    for (addrinfo* at = found; at; at = at->ai_next) {
        bool loopback = false;
        if (at->ai_family == AF_INET) {
            auto* address = reinterpret_cast<sockaddr_in*>(at->ai_addr);
            loopback = (ntohl(address->sin_addr.s_addr) >> 24) == 127;
        } else if (at->ai_family == AF_INET6) {
            auto* address = reinterpret_cast<sockaddr_in6*>(at->ai_addr);
            loopback = IN6_IS_ADDR_LOOPBACK(&address->sin6_addr);
        }
        if (!loopback) continue;
        fd = ::socket(at->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0) platform::set_tcp_no_delay(fd);
        if (fd >= 0 && ::connect(fd, at->ai_addr, at->ai_addrlen) == 0) break;
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    freeaddrinfo(found);
    return fd;
}

// Sends what was read past the request head first, so those bytes stay ahead of later ones. It
// closes neither descriptor; serve does that after the return.
void relay(int client, int upstream, const std::string& already_read) {
    if (!already_read.empty() && !send_all(upstream, already_read.data(), already_read.size())) return;
    pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
    char buffer[16384];
    for (;;) {
        // The 30 seconds start again on each pass, so they limit silence on both sides together,
        // not the life of the tunnel.
        if (::poll(fds, 2, 30'000) <= 0) return;
        for (int i = 0; i < 2; ++i) {
            // POLLHUP and POLLERR are reported without being requested. Reading on them drains
            // data still queued, or gets the 0 or -1 that ends the relay.
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t got = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
            if (got <= 0) return;
            if (!send_all(fds[1 - i].fd, buffer, static_cast<std::size_t>(got))) return;
        }
    }
}

}  // namespace

// The threads reach this through plain pointers that do not keep it alive, so it has to outlive
// them; the proxy's destructor joins them before its own reference goes.
struct FakeConnectProxy::State {
    int listener = -1;
    std::uint16_t port = 0;
    std::atomic<bool> stopping{false};
    mutable std::mutex mutex;
    std::vector<std::string> log;
    std::vector<std::thread> sessions;
    std::thread acceptor;

    // Runs on a session thread and owns `client`, closing it on every way out.
    void serve(int client) {
        std::string head;
        char buffer[4096];
        // The head can arrive in pieces, so the whole text is searched again after each read and a
        // terminator split over two reads is still found. The limit is tested before a read, so
        // the head can pass it by just under one buffer.
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < kMaxHeadBytes) {
            ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
            if (got <= 0) {
                ::close(client);
                return;
            }
            head.append(buffer, static_cast<std::size_t>(got));
        }
        auto end = head.find("\r\n\r\n");
        // The loop also ends at the size limit without a blank line; such a client is dropped with
        // no answer and no log entry.
        if (end == std::string::npos) {
            ::close(client);
            return;
        }
        std::string line = head.substr(0, head.find("\r\n"));
        // A client may send its first tunnel bytes right behind the head. They can land in the
        // same read, so they are kept for the relay.
        std::string rest = head.substr(end + 4);
        // For "CONNECT localhost:8443 HTTP/1.1" the spaces are at 7 and 22, so the target is the
        // 14 characters from position 8. A line without a space becomes the method, with an empty
        // target.
        auto first_space = line.find(' ');
        auto second_space = line.find(' ', first_space + 1);
        std::string method = line.substr(0, first_space);
        std::string target = first_space == std::string::npos ? "" : line.substr(first_space + 1, second_space - first_space - 1);
        {
            // Logged before the method is checked, so refused requests appear too. The lock ends
            // with this block; held through the tunnel, it would stall log() and new sessions.
            std::lock_guard lock(mutex);
            log.push_back(method + " " + target);
        }
        if (method != "CONNECT") {
            const char* refusal = "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            send_all(client, refusal, std::strlen(refusal));
            ::close(client);
            return;
        }
        // Splitting at the last colon keeps IPv6 targets whole: "[::1]:443" gives "[::1]" and
        // "443", and the next step strips the brackets because getaddrinfo wants the bare "::1".
        auto colon = target.rfind(':');
        std::string host = target.substr(0, colon);
        if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
        int upstream = colon == std::string::npos ? -1 : connect_loopback(host, target.substr(colon + 1));
        if (upstream < 0) {
            const char* failure = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            send_all(client, failure, std::strlen(failure));
            ::close(client);
            return;
        }
        const char* established = "HTTP/1.1 200 Connection established\r\n\r\n";
        if (send_all(client, established, std::strlen(established))) relay(client, upstream, rest);
        ::shutdown(upstream, SHUT_RDWR);
        ::close(upstream);
        ::shutdown(client, SHUT_RDWR);
        ::close(client);
    }

    void accept_loop() {
        for (;;) {
            int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            // Tested after accept4 returns, because the connection just accepted may be the one
            // the destructor made to wake this thread.
            if (stopping) {
                if (client >= 0) ::close(client);
                return;
            }
            if (client < 0) continue;
            platform::set_tcp_no_delay(client);
            std::lock_guard lock(mutex);
            sessions.emplace_back([this, client] { serve(client); });
        }
    }
};

FakeConnectProxy::FakeConnectProxy(std::uint16_t port) : state_(std::make_shared<State>()) {
    state_->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int reuse = 1;
    if (state_->listener >= 0) ::setsockopt(state_->listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // getsockname writes the bound port back into `address`, so a requested port of 0 is replaced
    // by the one the kernel picked before it is stored.
    if (state_->listener < 0 || ::bind(state_->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(state_->listener, 16) != 0 ||
        ::getsockname(state_->listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("fake proxy: cannot listen");
    }
    state_->port = ntohs(address.sin_port);
    state_->acceptor = std::thread([state = state_.get()] { state->accept_loop(); });
}

FakeConnectProxy::~FakeConnectProxy() {
    // The flag goes up before either wake-up below; otherwise the acceptor could wake, see it
    // unset and block in accept4 again.
    state_->stopping = true;
    ::shutdown(state_->listener, SHUT_RDWR);
    // Wake the acceptor in case shutdown does not on this kernel.
    int poke = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(state_->port);
    if (poke >= 0) {
        (void)::connect(poke, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::close(poke);
    }
    state_->acceptor.join();
    ::close(state_->listener);
    // The threads are joined outside the lock because a session needs the mutex to write its log
    // entry; joining while holding it could deadlock. An idle tunnel makes the join wait until the
    // relay's poll times out.
    std::vector<std::thread> sessions;
    {
        std::lock_guard lock(state_->mutex);
        sessions.swap(state_->sessions);
    }
    for (auto& session : sessions) session.join();
}

std::uint16_t FakeConnectProxy::port() const { return state_->port; }

std::string FakeConnectProxy::url() const { return "http://127.0.0.1:" + std::to_string(state_->port); }

std::vector<std::string> FakeConnectProxy::log() const {
    std::lock_guard lock(state_->mutex);
    return state_->log;
}

}  // namespace quorvel::test
