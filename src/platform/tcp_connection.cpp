/*
 * Opens a TCP connection by name and carries buffered reads and complete writes over it.
 * connect_tcp splits the address, has the name resolved on a detached thread, then tries the found
 * addresses in order on non-blocking sockets. In TcpConnection, wait_for comes before each send
 * and receive and applies the time-out and the give-up check. An empty error text means "given up"
 * and is passed on unchanged through each level. read_line and read_exact share one buffer and its
 * positions without a lock, so a connection's reads must not run at the same time.
 */
#include "platform/tcp_connection.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/descriptors.hpp"
#include "platform/file_replace.hpp"

namespace quorvel::platform {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::size_t kReaderBytes = 8192;
// The longest single poll or condition wait, and so about the longest delay before a give-up
// request is noticed in those loops.
constexpr milliseconds kWaitSlice{100};

std::string system_text(int error_number) { return os_error_text(error_number); }

struct HostPort {
    std::string host;
    std::string port;
};

// Splits at the last colon, since an IPv6 host has colons of its own, and strips the brackets,
// which the resolver does not take: "[::1]:80" gives "::1" and "80".
HostPort split_address(const std::string& address) {
    const auto colon = address.rfind(':');
    std::string host = address.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return {host, address.substr(colon + 1)};
}

using AddressList = std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)>;

// One name look-up, shared by the caller and the thread that runs it.
struct Lookup {
    std::mutex mutex;
    std::condition_variable done_changed;
    bool done = false;
    // Written and read under the mutex; it decides who frees the address list. When set, the
    // look-up thread does, otherwise the list passes to the caller.
    bool abandoned = false;
    int rc = 0;
    int error_number = 0;
    addrinfo* found = nullptr;
};

// Takes its arguments as the thread's own copies, because the caller may have returned long before
// getaddrinfo does. The mutex is taken only after the look-up, so the caller can keep polling
// meanwhile.
void run_lookup(const std::shared_ptr<Lookup>& lookup, const std::string& host, const std::string& port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    // errno belongs to this thread and later calls may change it, so it is copied at once for the
    // caller to read.
    const int error_number = errno;
    std::lock_guard lock(lookup->mutex);
    if (lookup->abandoned) {
        if (rc == 0) ::freeaddrinfo(found);
    } else {
        lookup->rc = rc;
        lookup->error_number = error_number;
        lookup->found = rc == 0 ? found : nullptr;
    }
    lookup->done = true;
    lookup->done_changed.notify_all();
}

// Resolves host and port. The system's resolver cannot be interrupted, so it
// runs on a thread of its own while the caller waits in short slices asking
// `abandon`; a caller that gives up (empty error text) leaves the thread to end
// with the name server's own time-out and free what it found.
Result<AddressList> resolve(const std::string& host, const std::string& port, const std::function<bool()>& abandon) {
    auto lookup = std::make_shared<Lookup>();
    try {
        std::thread([lookup, host, port] { run_lookup(lookup, host, port); }).detach();
    } catch (const std::system_error&) {
        // Without a thread the look-up runs right here and blocks until it ends, without asking
        // `abandon`. It locks the mutex itself, so this must stay ahead of the lock below.
        run_lookup(lookup, host, port);
    }
    std::unique_lock lock(lookup->mutex);
    while (!lookup->done) {
        if (abandon && abandon()) {
            // Set while the mutex is held and `done` is still false, so the thread is certain to
            // see it and free its result.
            lookup->abandoned = true;
            return fail("");
        }
        lookup->done_changed.wait_for(lock, kWaitSlice);
    }
    if (lookup->rc != 0) {
        // EAI_SYSTEM says that the cause is in errno; the other codes have texts of their own.
        const std::string text = lookup->rc == EAI_SYSTEM ? system_text(lookup->error_number)
                                                          : std::string(::gai_strerror(lookup->rc));
        return fail("DNS: " + text);
    }
    return AddressList(lookup->found, &::freeaddrinfo);
}

// One non-blocking connection try; the error is the system's text, or empty when
// `abandon` answered true while it waited.
Result<UniqueFd> try_connect(const addrinfo& address, milliseconds limit, const std::function<bool()>& abandon) {
    UniqueFd fd(::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                                   address.ai_protocol));
    if (!fd.valid()) return fail(system_text(errno));
    set_tcp_no_delay(fd.get());
    if (::connect(fd.get(), address.ai_addr, address.ai_addrlen) == 0) return fd;
    // EINPROGRESS is the normal answer of a non-blocking connect, which then goes on in the
    // background.
    if (errno != EINPROGRESS) return fail(system_text(errno));
    pollfd watch{fd.get(), POLLOUT, 0};
    int ready = 0;
    const auto deadline = Clock::now() + limit;
    do {
        if (abandon && abandon()) return fail("");
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        if (left <= milliseconds::zero()) return fail(system_text(ETIMEDOUT));
        // Waits for the slice or the time left, whichever is shorter; an interrupted or empty wait
        // goes round again, and the deadline check ends the loop.
        ready = ::poll(&watch, 1, static_cast<int>(std::min(left, kWaitSlice).count()));
    } while ((ready < 0 && errno == EINTR) || ready == 0);
    if (ready < 0) return fail(system_text(errno));
    if (ready == 0) return fail(system_text(ETIMEDOUT));
    int error = 0;
    socklen_t length = sizeof error;
    // A socket becomes writable when the connect fails too, so only SO_ERROR tells success (0)
    // from failure.
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) return fail(system_text(errno));
    if (error != 0) return fail(system_text(error));
    return fd;
}

}  // namespace

Result<UniqueFd> connect_tcp(const std::string& address, const TcpConnectLimits& limits) {
    const auto [host, port] = split_address(address);
    auto resolved = resolve(host, port, limits.abandon);
    if (!resolved) return std::move(resolved).take_error();
    AddressList list = std::move(resolved).value();
    // The budget starts after the look-up, so time spent on resolving does not count against it.
    const auto started = Clock::now();
    std::string last_error = "no resolved addresses";
    std::size_t tried = 0;
    for (const addrinfo* entry = list.get(); entry && tried < limits.max_addresses; entry = entry->ai_next, ++tried) {
        const auto left = limits.budget - std::chrono::duration_cast<milliseconds>(Clock::now() - started);
        if (left <= milliseconds::zero()) break;
        if (limits.abandon && limits.abandon()) return fail("");
        // With the default limits, an address tried after 3500 ms gets min(2000, 500) = 500 ms.
        auto connected = try_connect(*entry, std::min(limits.per_address, left), limits.abandon);
        // An empty error means that `abandon` answered true, so it ends the loop as success does;
        // other errors are kept and the next address is tried.
        if (connected || connected.error().empty()) return connected;
        last_error = connected.error();
    }
    return fail(last_error);
}

// Splits milliseconds into seconds and microseconds: 2500 becomes 2 s and 500,000 µs. Zero turns
// the socket's time-outs off.
Status set_socket_timeouts(const UniqueFd& fd, milliseconds timeout) {
    timeval value{};
    value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    value.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    for (int option : {SO_RCVTIMEO, SO_SNDTIMEO}) {
        if (::setsockopt(fd.get(), SOL_SOCKET, option, &value, sizeof value) != 0) {
            return fail(system_text(errno));
        }
    }
    return {};
}

TcpConnection::TcpConnection(UniqueFd fd, std::function<bool()> abandon, milliseconds timeout)
: fd_(std::move(fd)), abandon_(std::move(abandon)), timeout_(timeout), buffer_(kReaderBytes) {}

// Sends may be partial, so the sent part is cut off and the rest goes round again. Each round has
// a fresh time-out, which therefore bounds a single wait and not the whole write.
Status TcpConnection::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        if (auto ready = wait_for(POLLOUT); !ready) return ready;
        const ssize_t sent = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return fail(system_text(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return {};
}

// One line up to and including its LF, or to the end of the stream; at
// most `limit` bytes.
Result<std::string> TcpConnection::read_line(std::size_t limit) {
    std::string line;
    for (;;) {
        if (begin_ == end_) {
            auto filled = fill();
            if (!filled) return std::move(filled).take_error();
            // The stream has ended: what was gathered is returned without LF. An empty result can
            // only mean the end, since a blank line still holds its LF.
            if (*filled == 0) return line;
        }
        const char* first = buffer_.data() + begin_;
        const char* last = buffer_.data() + end_;
        const char* newline = std::find(first, last, '\n');
        const char* stop = newline == last ? last : newline + 1;
        // The LF counts too: with a limit of 5, "abcd" and LF pass, while "abcde" and LF fail.
        if (line.size() + static_cast<std::size_t>(stop - first) > limit) return fail("response line too long");
        line.append(first, stop);
        // Bytes behind the LF stay in the buffer for the next read_line or read_exact.
        begin_ += static_cast<std::size_t>(stop - first);
        if (newline != last) return line;
    }
}

// Uses up buffered bytes before receiving more, so it can follow read_line directly. On failure,
// part of `out` may already be written.
Status TcpConnection::read_exact(std::uint8_t* out, std::size_t count) {
    while (count > 0) {
        if (begin_ == end_) {
            auto filled = fill();
            if (!filled) return std::move(filled).take_error();
            if (*filled == 0) return fail("unexpected end of stream");
        }
        const std::size_t take = std::min(count, end_ - begin_);
        std::copy_n(buffer_.data() + begin_, take, out);
        begin_ += take;
        out += take;
        count -= take;
    }
    return {};
}

// Waits for the socket, at most the time-out; the time-out's text is the
// one a blocking socket with a receive time-out gives.
Status TcpConnection::wait_for(short events) {
    const auto deadline = Clock::now() + timeout_;
    for (;;) {
        // Called without a test for emptiness, so the constructor needs a callable `abandon`,
        // unlike TcpConnectLimits, where it may be left empty.
        if (abandon_()) return fail("");
        // Rounded up so that 0.4 ms left still waits 1 ms instead of counting as expired.
        const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
        if (left <= milliseconds::zero()) return fail(system_text(EAGAIN));
        pollfd watch{fd_.get(), events, 0};
        const int ready = ::poll(&watch, 1, static_cast<int>(std::min(left, kWaitSlice).count()));
        if (ready < 0 && errno != EINTR) return fail(system_text(errno));
        if (ready > 0) return {};
    }
}

// Overwrites the buffer from its start, so it may be called only when begin_ equals end_. Returns
// 0 at the end of the stream.
Result<std::size_t> TcpConnection::fill() {
    for (;;) {
        if (auto ready = wait_for(POLLIN); !ready) return std::move(ready).take_error();
        // Readiness can prove false by the time of the read; MSG_DONTWAIT then gives EAGAIN and a
        // new wait instead of blocking.
        const ssize_t got = ::recv(fd_.get(), buffer_.data(), buffer_.size(), MSG_DONTWAIT);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return fail(system_text(errno));
        }
        begin_ = 0;
        end_ = static_cast<std::size_t>(got);
        return end_;
    }
}

// Parses and prints again, so different spellings compare equal: "0:0:0:0:0:0:0:1" gives "[::1]".
// Input already in brackets is not accepted.
std::optional<std::string> canonical_ip_literal(const std::string& host) {
    char text[INET6_ADDRSTRLEN] = {};
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
        inet_ntop(AF_INET, &v4, text, sizeof text);
        return std::string(text);
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
        inet_ntop(AF_INET6, &v6, text, sizeof text);
        return "[" + std::string(text) + "]";
    }
    return std::nullopt;
}

void name_current_thread(std::string_view name) {
    // The system refuses a longer name outright rather than cutting it, and the copy supplies the
    // closing NUL that a string_view may lack.
    const std::string cut(name.substr(0, 15));
    pthread_setname_np(pthread_self(), cut.c_str());
}

}  // namespace quorvel::platform
