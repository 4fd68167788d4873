#include "app/sntp.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

namespace quorvel {

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::uint32_t kSecondsFrom1900To1970 = 2'208'988'800u;

std::uint32_t read_be32(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return (std::uint32_t{bytes[offset]} << 24) | (std::uint32_t{bytes[offset + 1]} << 16) |
           (std::uint32_t{bytes[offset + 2]} << 8) | std::uint32_t{bytes[offset + 3]};
}

std::string system_error_text(int error) { return std::strerror(error); }

class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

struct HostAndPort {
    std::string host;
    std::string port;
};

// "host", "host:port", "[v6]", "[v6]:port" or a bare IPv6 address.
std::optional<HostAndPort> split_server(const std::string& server) {
    std::string host = server;
    std::optional<std::string> port;
    if (!server.empty() && server.front() == '[') {
        auto close = server.find(']');
        if (close == std::string::npos) return std::nullopt;
        host = server.substr(1, close - 1);
        std::string rest = server.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return std::nullopt;
            port = rest.substr(1);
        }
    } else if (std::count(server.begin(), server.end(), ':') == 1) {
        auto colon = server.find(':');
        host = server.substr(0, colon);
        port = server.substr(colon + 1);
    }
    if (host.empty()) return std::nullopt;
    if (!port) return HostAndPort{host, std::to_string(kNtpPort)};
    bool digits = !port->empty() && port->size() <= 5 &&
                  std::all_of(port->begin(), port->end(), [](unsigned char c) { return std::isdigit(c) != 0; });
    if (!digits || std::stoi(*port) < 1 || std::stoi(*port) > 65535) return std::nullopt;
    return HostAndPort{host, *port};
}

Status fill_random(std::span<std::uint8_t> bytes) {
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(system_error_text(errno));
        }
        filled += static_cast<std::size_t>(n);
    }
    return {};
}

// A receive or send that ran into the socket's time-out reports EAGAIN on
// Linux; say what happened instead.
std::string io_error_text(int error) {
    if (error == EAGAIN || error == EWOULDBLOCK) return system_error_text(ETIMEDOUT);
    return system_error_text(error);
}

}  // namespace

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t result;
    if (__builtin_add_overflow(a, b, &result)) return b > 0 ? kMax : kMin;
    return result;
}

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
    std::int64_t result;
    if (__builtin_sub_overflow(a, b, &result)) return b < 0 ? kMax : kMin;
    return result;
}

std::int64_t round_to_int64_saturating(double value) {
    if (std::isnan(value)) return 0;
    double rounded = std::round(value);  // halves go away from zero
    if (rounded >= 9223372036854775808.0) return kMax;
    if (rounded < -9223372036854775808.0) return kMin;
    return static_cast<std::int64_t>(rounded);
}

NtpPacket build_ntp_request(const NtpNonce& nonce) {
    NtpPacket packet{};
    packet[0] = 0x23;  // leap indicator 0, version 4, mode 3 (client)
    std::copy(nonce.begin(), nonce.end(), packet.begin() + 40);
    return packet;
}

Result<std::int64_t> ntp_timestamp_to_unix_ms(std::span<const std::uint8_t> reply, std::size_t offset) {
    if (reply.size() < offset + 8) return fail("short NTP response");
    std::uint32_t seconds = read_be32(reply, offset);
    std::uint32_t fraction = read_be32(reply, offset + 4);
    if (seconds < kSecondsFrom1900To1970) return fail("NTP timestamp predates Unix epoch");
    std::int64_t fraction_ms = static_cast<std::int64_t>((std::uint64_t{fraction} * 1000u) >> 32);
    return std::int64_t{seconds} * 1000 + fraction_ms - std::int64_t{kSecondsFrom1900To1970} * 1000;
}

Result<NtpReplyTiming> evaluate_ntp_reply(std::span<const std::uint8_t> reply, const NtpNonce& nonce,
                                          double elapsed_ms) {
    if (reply.size() != kNtpPacketBytes) return fail("short NTP response");
    unsigned leap = reply[0] >> 6;
    unsigned version = (reply[0] >> 3) & 0x7;
    unsigned mode = reply[0] & 0x7;
    unsigned stratum = reply[1];
    if (mode != 4 || (version != 3 && version != 4) || leap == 3 || stratum < 1 || stratum > 15) {
        return fail("invalid NTP response mode=" + std::to_string(mode) + " stratum=" + std::to_string(stratum));
    }
    if (!std::equal(nonce.begin(), nonce.end(), reply.begin() + 24)) {
        return fail("NTP response does not match request");
    }
    auto receive = ntp_timestamp_to_unix_ms(reply, 32);
    if (!receive) return std::move(receive).take_error();
    auto transmit = ntp_timestamp_to_unix_ms(reply, 40);
    if (!transmit) return std::move(transmit).take_error();

    std::int64_t processing = *transmit - *receive;
    if (processing < 0) return fail("invalid NTP server processing time");
    if (static_cast<double>(processing) > elapsed_ms + 1.0) return fail("invalid NTP server processing time");
    double delay = std::max(elapsed_ms - static_cast<double>(processing), 0.0);
    std::int64_t network_ms = saturating_add(*transmit, round_to_int64_saturating(0.5 * delay));
    return NtpReplyTiming{network_ms, delay};
}

Result<NtpSample> query_ntp_server(const std::string& server, std::chrono::milliseconds timeout) {
    auto address = split_server(server);
    if (!address) return fail("invalid NTP server address " + server);

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    int resolved = ::getaddrinfo(address->host.c_str(), address->port.c_str(), &hints, &found);
    if (resolved != 0) return fail(resolved == EAI_SYSTEM ? system_error_text(errno) : gai_strerror(resolved));
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, &::freeaddrinfo);
    if (!found) return fail("DNS returned no address");
    const addrinfo& target = *found;  // only the first address is used

    Socket socket(::socket(target.ai_family, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
    if (socket.fd() < 0) return fail(system_error_text(errno));
    sockaddr_storage local{};
    socklen_t local_size = 0;
    if (target.ai_family == AF_INET6) {
        auto& any = reinterpret_cast<sockaddr_in6&>(local);
        any.sin6_family = AF_INET6;
        any.sin6_addr = in6addr_any;
        local_size = sizeof any;
    } else {
        auto& any = reinterpret_cast<sockaddr_in&>(local);
        any.sin_family = AF_INET;
        any.sin_addr.s_addr = htonl(INADDR_ANY);
        local_size = sizeof any;
    }
    if (::bind(socket.fd(), reinterpret_cast<sockaddr*>(&local), local_size) != 0) {
        return fail(system_error_text(errno));
    }
    timeval limit{};
    limit.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    limit.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    if (::setsockopt(socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0 ||
        ::setsockopt(socket.fd(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) {
        return fail(system_error_text(errno));
    }
    if (::connect(socket.fd(), target.ai_addr, target.ai_addrlen) != 0) return fail(system_error_text(errno));

    NtpNonce nonce{};
    if (auto random = fill_random(nonce); !random) return std::move(random).take_error();
    NtpPacket request = build_ntp_request(nonce);

    auto sent_at = std::chrono::steady_clock::now();
    ssize_t sent = ::send(socket.fd(), request.data(), request.size(), 0);
    if (sent < 0) return fail(io_error_text(errno));

    NtpPacket reply{};
    ssize_t received;
    do {
        // MSG_TRUNC makes the kernel report the datagram's true length, so a
        // reply longer than 48 bytes is noticed rather than silently cut.
        received = ::recv(socket.fd(), reply.data(), reply.size(), MSG_TRUNC);
    } while (received < 0 && errno == EINTR);
    auto received_at = std::chrono::steady_clock::now();
    if (received < 0) return fail(io_error_text(errno));
    if (static_cast<std::size_t>(received) > reply.size()) return fail(system_error_text(EMSGSIZE));

    double elapsed_ms =
        received_at < sent_at ? 0.0 : std::chrono::duration<double, std::milli>(received_at - sent_at).count();
    auto timing = evaluate_ntp_reply(std::span<const std::uint8_t>(reply.data(), static_cast<std::size_t>(received)),
                                     nonce, elapsed_ms);
    if (!timing) return std::move(timing).take_error();
    auto round_trip = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double, std::milli>(timing->delay_ms));
    return NtpSample{server, timing->network_ms, received_at, round_trip};
}

}  // namespace quorvel
