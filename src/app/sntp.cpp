/*
 * Asks one time server for the time over UDP and turns the answer into Unix milliseconds that hold
 * at the moment the reply arrived. query_ntp_server drives the exchange: it splits and resolves
 * the address, sends a request carrying a random nonce, and lets receive_reply wait under a
 * deadline. evaluate_ntp_reply then accepts the packet only if it echoes that nonce, and adds half
 * the network delay to the server's transmit time. The packet functions touch neither socket nor
 * clock, so bytes and elapsed time are passed in.
 */
#include "app/sntp.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <optional>
#include <system_error>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "platform/descriptors.hpp"
#include "platform/random_source.hpp"
#include "support/digits.hpp"

namespace quorvel {

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
// 70 years with 17 leap days are 25,567 days; times 86,400 seconds that gives 2,208,988,800.
constexpr std::uint32_t kSecondsFrom1900To1970 = 2'208'988'800u;

// There is no bounds check: the caller must make sure that offset + 4 bytes exist. Each byte is
// widened before the shift, because a byte of 0x80 or more shifted by 24 would not fit a signed
// int.
std::uint32_t read_be32(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return (std::uint32_t{bytes[offset]} << 24) | (std::uint32_t{bytes[offset + 1]} << 16) |
           (std::uint32_t{bytes[offset + 2]} << 8) | std::uint32_t{bytes[offset + 3]};
}

namespace asio = boost::asio;
using asio::ip::udp;

// The system's text of a failure, as the caller shows it ("Connection refused").
std::string error_text(const boost::system::error_code& error) { return error.message(); }
std::string error_text(std::errc error) { return std::make_error_code(error).message(); }

struct HostAndPort {
    std::string host;
    std::string port;
};

// "host", "host:port", "[v6]", "[v6]:port" or a bare IPv6 address.
std::optional<HostAndPort> split_server(const std::string& server) {
    // A bare IPv6 address has at least two colons, so it matches neither branch below and stays
    // whole, with the default port.
    std::string host = server;
    std::optional<std::string> port;
    if (!server.empty() && server.front() == '[') {
        auto close = server.find(']');
        if (close == std::string::npos) return std::nullopt;
        host = server.substr(1, close - 1);
        std::string rest = server.substr(close + 1);
        if (!rest.empty()) {
            // "[::1]" leaves nothing after the bracket and takes the default port; "[::1]x" is
            // refused.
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
    // The port is passed on as text, so its value is checked here: 0 and 70000 both fail the range
    // test.
    const auto number = support::is_digit_run(*port, 1, 5) ? support::read_unsigned<unsigned>(*port) : std::nullopt;
    if (!number || *number < 1 || *number > 65535) return std::nullopt;
    return HostAndPort{host, *port};
}

}  // namespace

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t result;
    // A sum overflows only when both operands have the same sign, so the sign of b tells which
    // limit was passed.
    if (__builtin_add_overflow(a, b, &result)) return b > 0 ? kMax : kMin;
    return result;
}

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
    std::int64_t result;
    // A difference overflows upwards only when b is negative, hence the test is the reverse of the
    // one in saturating_add.
    if (__builtin_sub_overflow(a, b, &result)) return b < 0 ? kMax : kMin;
    return result;
}

std::int64_t round_to_int64_saturating(double value) {
    if (std::isnan(value)) return 0;
    double rounded = std::round(value);  // halves go away from zero
    // The bound is 2^63, which a double holds exactly, while kMax does not fit one. The lower test
    // is strict because -2^63 is itself a valid result. Casting a value outside these bounds would
    // be undefined.
    if (rounded >= 9223372036854775808.0) return kMax;
    if (rounded < -9223372036854775808.0) return kMin;
    return static_cast<std::int64_t>(rounded);
}

NtpPacket build_ntp_request(const NtpNonce& nonce) {
    NtpPacket packet{};
    packet[0] = 0x23;  // leap indicator 0, version 4, mode 3 (client)
    // The transmit timestamp sits at bytes 40 to 47. A server copies it into the originate field
    // of its reply, at byte 24, where evaluate_ntp_reply looks for it.
    std::copy(nonce.begin(), nonce.end(), packet.begin() + 40);
    return packet;
}

Result<std::int64_t> ntp_timestamp_to_unix_ms(std::span<const std::uint8_t> reply, std::size_t offset) {
    if (reply.size() < offset + 8) return fail("short NTP response");
    std::uint32_t seconds = read_be32(reply, offset);
    std::uint32_t fraction = read_be32(reply, offset + 4);
    if (seconds < kSecondsFrom1900To1970) return fail("NTP timestamp predates Unix epoch");
    // The fraction counts units of 2^-32 second, so 0x80000000 becomes 500 ms. The product needs
    // 64 bits, and the shift truncates, so the result is at most 999.
    std::int64_t fraction_ms = static_cast<std::int64_t>((std::uint64_t{fraction} * 1000u) >> 32);
    return std::int64_t{seconds} * 1000 + fraction_ms - std::int64_t{kSecondsFrom1900To1970} * 1000;
}

Result<NtpReplyTiming> evaluate_ntp_reply(std::span<const std::uint8_t> reply, const NtpNonce& nonce,
                                          double elapsed_ms) {
    if (reply.size() != kNtpPacketBytes) return fail("short NTP response");
    // The first byte packs three fields: 0x24 splits into leap 0, version 4 and mode 4, a usual
    // server reply.
    unsigned leap = reply[0] >> 6;
    unsigned version = (reply[0] >> 3) & 0x7;
    unsigned mode = reply[0] & 0x7;
    unsigned stratum = reply[1];
    // Leap 3 marks an unsynchronised server clock, and stratum 0 a reply that carries no usable
    // time.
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
    // Both timestamps were cut to whole milliseconds, so processing can look up to 1 ms too long:
    // 10.9 to 11.1 counts as 1 ms. The clamp below keeps the delay from going negative within that
    // tolerance.
    if (static_cast<double>(processing) > elapsed_ms + 1.0) return fail("invalid NTP server processing time");
    double delay = std::max(elapsed_ms - static_cast<double>(processing), 0.0);
    // This assumes equal travel time both ways. With 50 ms elapsed and 10 ms of processing the
    // delay is 40 ms, so 20 ms is added to the transmit time.
    std::int64_t network_ms = saturating_add(*transmit, round_to_int64_saturating(0.5 * delay));
    return NtpReplyTiming{network_ms, delay};
}

namespace {

// Waits up to `timeout` for one datagram on the connected socket. A reply
// longer than a packet arrives whole in the larger buffer and is refused.
Result<std::size_t> receive_reply(asio::io_context& io, udp::socket& socket, std::span<std::uint8_t> buffer,
                                  std::chrono::milliseconds timeout) {
    std::optional<boost::system::error_code> outcome;
    std::size_t received = 0;
    socket.async_receive(asio::buffer(buffer.data(), buffer.size()),
                         [&](const boost::system::error_code& error, std::size_t bytes) {
                             outcome = error;
                             received = bytes;
                         });
    io.run_for(timeout);
    if (!outcome) {
        // Closing cancels the pending receive, and running the context again lets its handler
        // finish while the locals it refers to and the caller's buffer still exist.
        boost::system::error_code ignored;
        socket.close(ignored);
        io.restart();
        io.run();
        return fail(error_text(std::errc::timed_out));
    }
    if (*outcome) return fail(error_text(*outcome));
    return received;
}

}  // namespace

Result<NtpSample> query_ntp_server(const std::string& server, std::chrono::milliseconds timeout) {
    auto address = split_server(server);
    if (!address) return fail("invalid NTP server address " + server);

    asio::io_context io;
    boost::system::error_code error;
    udp::resolver resolver(io);
    auto found = resolver.resolve(address->host, address->port, udp::resolver::numeric_service, error);
    if (error) return fail(error_text(error));
    if (found.empty()) return fail("DNS returned no address");
    const udp::endpoint target = found.begin()->endpoint();  // only the first address is used

    udp::socket socket(io);
    socket.open(target.protocol(), error);
    if (error) return fail(error_text(error));
    platform::set_close_on_exec(socket.native_handle());
    socket.bind(udp::endpoint(target.protocol(), 0), error);
    // Connecting a UDP socket makes the system deliver only datagrams from this endpoint, and lets
    // send go without an address.
    if (!error) socket.connect(target, error);
    if (error) return fail(error_text(error));

    auto random = platform::random_bytes(platform::system_random(), NtpNonce{}.size());
    if (!random) return std::move(random).take_error();
    NtpNonce nonce{};
    std::copy(random->begin(), random->end(), nonce.begin());
    NtpPacket request = build_ntp_request(nonce);

    // The clock is read after the nonce and request are ready, so preparing them does not count as
    // network delay.
    auto sent_at = std::chrono::steady_clock::now();
    socket.send(asio::buffer(request), 0, error);
    if (error) return fail(error_text(error));

    std::array<std::uint8_t, 2048> reply{};
    auto received = receive_reply(io, socket, reply, timeout);
    auto received_at = std::chrono::steady_clock::now();
    if (!received) return std::move(received).take_error();
    // A reply that is too short passes this test and is refused by evaluate_ntp_reply instead.
    if (*received > kNtpPacketBytes) return fail(error_text(std::errc::message_size));

    double elapsed_ms =
        received_at < sent_at ? 0.0 : std::chrono::duration<double, std::milli>(received_at - sent_at).count();
    auto timing = evaluate_ntp_reply(std::span<const std::uint8_t>(reply.data(), *received), nonce, elapsed_ms);
    if (!timing) return std::move(timing).take_error();
    auto round_trip = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double, std::milli>(timing->delay_ms));
    // network_ms and received_at belong together: the server's time at a later instant is
    // network_ms plus the steady time passed since received_at.
    return NtpSample{server, timing->network_ms, received_at, round_trip};
}

}  // namespace quorvel
