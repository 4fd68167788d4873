#pragma once
// DNS messages as multicast DNS uses them (RFC 1035 wire format with the mDNS
// cache-flush bit): a bounded reader for answers that arrive from anyone on the
// local network, and a writer for the few queries the service browser sends.
//
// The reader is pure and never reads outside its buffer:
// - a message is at most 9,000 bytes (the mDNS packet limit);
// - compression pointers only point backwards, each before the previous jump;
// - a label is at most 63 bytes, a name at most 255 bytes on the wire;
// - at most 256 records (questions included) per message;
// every fault is an error text, the message is then dropped as a whole.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "support/result.hpp"

namespace quorvel::platform::dns {

inline constexpr std::size_t kMaxMessageBytes = 9000;
inline constexpr std::size_t kMaxLabelBytes = 63;
inline constexpr std::size_t kMaxNameBytes = 255;
inline constexpr std::size_t kMaxRecords = 256;

enum RecordType : std::uint16_t { A = 1, PTR = 12, TXT = 16, AAAA = 28, SRV = 33, ANY = 255 };
inline constexpr std::uint16_t kClassIn = 1;
inline constexpr std::uint16_t kCacheFlushBit = 0x8000;
inline constexpr std::uint16_t kUnicastResponseBit = 0x8000;

struct Question {
    std::string name;  // dotted, with its trailing dot: "_seedlink._tcp.local."
    std::uint16_t type = 0;
    std::uint16_t klass = kClassIn;  // may carry the unicast-response bit
};

struct SrvData {
    std::uint16_t priority = 0;
    std::uint16_t weight = 0;
    std::uint16_t port = 0;
    std::string target;
};

struct ResourceRecord {
    std::string name;
    std::uint16_t type = 0;
    std::uint16_t klass = kClassIn;  // may carry the cache-flush bit
    std::uint32_t ttl = 0;
    // Decoded data of the types the browser uses; other types keep only `data`.
    std::optional<std::string> ptr;
    std::optional<SrvData> srv;
    std::optional<std::uint32_t> ipv4;  // host order
    std::vector<std::string> txt;
    std::vector<std::uint8_t> data;  // raw data of other types (and of AAAA)
};

struct Message {
    std::uint16_t id = 0;
    std::uint16_t flags = 0;
    std::vector<Question> questions;
    std::vector<ResourceRecord> answers;
    std::vector<ResourceRecord> authorities;
    std::vector<ResourceRecord> additionals;

    bool is_response() const { return (flags & 0x8000) != 0; }
};

// Errors: "DNS message too large", "truncated DNS message", "too many DNS
// records", "DNS name too long" (a label over 63 bytes cannot be written: its
// length byte reads as a label type), "invalid DNS compression
// pointer", "invalid DNS label type", "invalid DNS record data".
Result<Message> parse_message(std::span<const std::uint8_t> bytes);

// Writes a message (no name compression). Names must be dotted with a trailing
// dot and keep the label and name limits; other names are written as far as they
// fit, which the caller never hands in.
std::vector<std::uint8_t> write_message(const Message& message);

// Lower-case ASCII copy, for comparing names (DNS names are case-insensitive).
std::string fold_name(std::string_view name);

}  // namespace quorvel::platform::dns
