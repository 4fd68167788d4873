#pragma once
// One blocking SNTP exchange (RFC 4330 packet format) with one server over UDP.
// The wall clock is never read: the round trip is measured on the monotonic
// clock, and the result is the server's time at the monotonic instant the reply
// arrived.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "support/result.hpp"

namespace quorvel {

struct NtpSample {
    std::string server;           // as it was queried
    std::int64_t network_ms = 0;  // the server's Unix ms when the reply arrived
    std::chrono::steady_clock::time_point received_at{};
    std::chrono::nanoseconds round_trip{0};  // network delay, server processing excluded
};

inline constexpr std::size_t kNtpPacketBytes = 48;
inline constexpr std::uint16_t kNtpPort = 123;
using NtpPacket = std::array<std::uint8_t, kNtpPacketBytes>;
using NtpNonce = std::array<std::uint8_t, 8>;

// Client request: version 4, mode 3, every field zero except the transmit
// timestamp, which carries the nonce.
NtpPacket build_ntp_request(const NtpNonce& nonce);

// The NTP timestamp at `offset` (seconds since 1900, then a 32-bit fraction) as
// Unix ms; fails with "NTP timestamp predates Unix epoch" before 1970 (which
// includes the era that starts in 2036).
Result<std::int64_t> ntp_timestamp_to_unix_ms(std::span<const std::uint8_t> reply, std::size_t offset);

struct NtpReplyTiming {
    std::int64_t network_ms = 0;
    double delay_ms = 0.0;
};

// Checks a reply as received (any length) against the request's nonce and works
// out the server's time at receipt; `elapsed_ms` is the monotonic time from
// sending to receiving.
Result<NtpReplyTiming> evaluate_ntp_reply(std::span<const std::uint8_t> reply, const NtpNonce& nonce,
                                          double elapsed_ms);

// `server` is a host name or address, optionally with ":port" ("[v6]:port");
// the port defaults to 123. Blocks for at most `timeout` per send and receive,
// plus name resolution. Failures carry the system's error text.
Result<NtpSample> query_ntp_server(const std::string& server,
                                   std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));

// Arithmetic that saturates at the limits of int64 rather than wrapping.
std::int64_t saturating_add(std::int64_t a, std::int64_t b);
std::int64_t saturating_sub(std::int64_t a, std::int64_t b);
// Rounds half away from zero; NaN gives 0, values past the limits the limit.
std::int64_t round_to_int64_saturating(double value);

}  // namespace quorvel
