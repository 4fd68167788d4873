#pragma once
// One miniSEED record (version 2 with big-endian headers, or version 3) decoded
// into the codes of its channel, its samples as doubles, its start time and rate
// and three quality marks.
//
// `decode_miniseed_record` is a pure function. The buffer starts with the record
// and may run past its end (at most 1 MiB is accepted). Every bound of the record
// (size, blockette chain, record length, data offset, sample count against the
// payload) is checked before any payload byte is read, so a damaged or hostile
// record gives an error text and never reads outside the buffer.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "support/result.hpp"

namespace quorvel::stations {

inline constexpr std::size_t kMiniseedMinBytes = 48;
inline constexpr std::size_t kMiniseedMaxBytes = 1'048'576;
inline constexpr double kMiniseedMaxRateHz = 20000.0;

struct MiniseedRecord {
    double sequence = 0;  // always 0 from the decoder
    std::string network_code;
    std::string station_code;
    std::string location_code;
    std::string channel;
    double sample_start_ms = 0;  // Unix ms of the first sample
    double sample_rate_hz = 0;   // finite, > 0, <= 20000
    double received_at_ms = 0;   // handed in by the caller
    std::optional<std::uint8_t> timing_quality;  // blockette 1001, version 2 only
    bool time_questionable = false;
    bool clipped = false;
    std::vector<double> samples;  // never empty, all finite
};

// Errors: "invalid miniSEED record size", "unsupported or invalid miniSEED v2 header
// byte order/year", "missing miniSEED record length", "invalid miniSEED blockette
// chain", "invalid miniSEED record exponent", "invalid miniSEED data bounds",
// "miniSEED decode: <fault>", "invalid miniSEED date", "invalid miniSEED time",
// "invalid miniSEED sample rate", "empty or non-finite waveform".
Result<MiniseedRecord> decode_miniseed_record(std::span<const std::uint8_t> bytes,
                                              double received_at_ms);

// What a record's header declares about the record, for cutting records out of
// a stream or file: read from the fixed header (version 3) or the blockette
// chain up to the first blockette 1000 (version 2), never from the payload.
struct MiniseedFraming {
    // More bytes of the record are needed to tell when this exceeds the bytes
    // given (a blockette lies beyond them); then the rest is not filled in.
    std::size_t needed = 0;
    std::uint64_t length = 0;   // of the whole record, as declared (unchecked)
    std::uint64_t samples = 0;  // the header's sample count
    int encoding = -1;          // the declared encoding (0: text, no samples)
};

// `bytes` starts with a record and holds at least kMiniseedMinBytes of it.
// Errors: "invalid miniSEED record size", "unsupported or invalid miniSEED v2
// header byte order/year" (a little-endian header reads so: the year is the
// first field whose byte order shows), "invalid miniSEED blockette chain",
// "invalid miniSEED record exponent", "missing miniSEED record length".
Result<MiniseedFraming> read_miniseed_framing(std::span<const std::uint8_t> bytes);

}  // namespace quorvel::stations
