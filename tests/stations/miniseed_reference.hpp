/*
 * Supplies the decoder tests with input bytes and expected values. Sample lists, often from
 * random_walk, go through pack_with_reference and come back as byte vectors, which
 * unpack_with_reference turns into plain fields to compare against. The hand writers take a
 * request struct and lay out the header, its length fields and the payload themselves, so a test
 * can change a single field or byte and produce records the library would not pack. Apart from the
 * library's log setup nothing is shared between calls.
 */
#pragma once
// Records packed and unpacked by the reference miniSEED library, and a small
// writer of hand-made version 3 records, for the decoder's tests and benchmarks.

#include <libmseed.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>
#include <random>
#include <string>
#include <variant>
#include <vector>

namespace quorvel::stations::testing {

using Bytes = std::vector<std::uint8_t>;
using SampleList = std::variant<std::vector<std::int32_t>, std::vector<float>, std::vector<double>>;

// The static initialiser runs once, even with several threads, and gives the library printers that
// drop its log and error lines. Both reference functions call this first, so tests need not.
inline void silence_reference_library() {
    static const bool done = [] {
        ms_loginit([](char*) {}, nullptr, [](char*) {}, nullptr);
        return true;
    }();
    (void)done;
}

struct PackRequest {
    int encoding = DE_STEIM2;
    int record_length = 512;
    int byte_order = 1;  // 1 big-endian, 0 little-endian
    double rate_hz = 100.0;
    // Day 348 of 2026 is 14 December. The 123,400 microseconds are a whole number of the 0.1 ms
    // steps a version 2 header can hold, so no part of the start time is lost.
    hptime_t start = ms_time2hptime(2026, 348, 13, 5, 7, 123400);
    std::string network = "AM", station = "R1234", location = "00", channel = "EHZ";
};

// Packs every sample into as many records as needed; each record is one element.
inline std::vector<Bytes> pack_with_reference(const PackRequest& request, SampleList samples) {
    silence_reference_library();
    MSRecord* msr = msr_init(nullptr);
    // Copying one byte less than the field leaves the zero from msr_init as terminator, even for a
    // code that is too long.
    std::strncpy(msr->network, request.network.c_str(), sizeof msr->network - 1);
    std::strncpy(msr->station, request.station.c_str(), sizeof msr->station - 1);
    std::strncpy(msr->location, request.location.c_str(), sizeof msr->location - 1);
    std::strncpy(msr->channel, request.channel.c_str(), sizeof msr->channel - 1);
    msr->dataquality = 'D';
    msr->starttime = request.start;
    msr->samprate = request.rate_hz;
    msr->encoding = static_cast<std::int8_t>(request.encoding);
    msr->reclen = request.record_length;
    msr->byteorder = static_cast<std::int8_t>(request.byte_order);
    std::visit(
        [&](auto& list) {
            using T = typename std::decay_t<decltype(list)>::value_type;
            // The library reads the samples through an untyped pointer, so the letter in
            // sampletype must match the element type of the list and suit the encoding. The list
            // was taken by value, which gives the library a buffer it may write to.
            msr->datasamples = list.data();
            msr->numsamples = static_cast<std::int64_t>(list.size());
            msr->sampletype = std::is_same_v<T, std::int32_t> ? 'i' : std::is_same_v<T, float> ? 'f' : 'd';
        },
        samples);
    std::vector<Bytes> records;
    std::int64_t packed = 0;
    // The 1 asks for a flush: without it, samples that do not fill a last record would stay
    // unpacked. The callback copies the bytes because the library reuses its record buffer.
    msr_pack(
        msr,
        [](char* record, int length, void* out) {
            static_cast<std::vector<Bytes>*>(out)->emplace_back(record, record + length);
        },
        &records, &packed, 1, 0);
    // msr_free would otherwise free the vector's own storage.
    msr->datasamples = nullptr;  // owned by `samples`
    msr_free(&msr);
    return records;
}

// When unpacking fails, `ok` stays false and the other fields keep their defaults. Samples are
// widened to double, which is exact for 32-bit integers and floats, so tests may compare them with
// ==.
struct ReferenceRecord {
    bool ok = false;
    std::string network, station, location, channel;
    double start_ms = 0;
    double rate_hz = 0;
    std::vector<double> samples;
};

inline ReferenceRecord unpack_with_reference(Bytes record) {
    silence_reference_library();
    ReferenceRecord out;
    MSRecord* msr = nullptr;
    // The 1 makes the library decode the samples and not just the header. It allocates the
    // MSRecord itself, as `msr` starts out null.
    if (msr_unpack(reinterpret_cast<char*>(record.data()), static_cast<int>(record.size()), &msr, 1, 0) !=
        MS_NOERROR) {
        msr_free(&msr);
        return out;
    }
    out.ok = true;
    out.network = msr->network;
    out.station = msr->station;
    out.location = msr->location;
    out.channel = msr->channel;
    // The library counts time in microseconds; the decoder's times are in milliseconds.
    out.start_ms = static_cast<double>(msr->starttime) / 1000.0;
    out.rate_hz = msr->samprate;
    for (std::int64_t i = 0; i < msr->numsamples; ++i) {
        switch (msr->sampletype) {
            case 'i': out.samples.push_back(static_cast<std::int32_t*>(msr->datasamples)[i]); break;
            case 'f': out.samples.push_back(static_cast<float*>(msr->datasamples)[i]); break;
            default: out.samples.push_back(static_cast<double*>(msr->datasamples)[i]); break;
        }
    }
    msr_free(&msr);
    return out;
}

// A random walk whose steps change size every seven samples, so that a Steim
// encoder uses every packing of a data word; steps reach +-2^max_bits.
inline std::vector<std::int32_t> random_walk(std::size_t count, unsigned max_bits, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<std::int32_t> walk;
    std::int64_t value = 0;
    std::int64_t bound = 1;
    // Leaves room below 2^31 for one widest step: with 12 bits the limit is 2,147,479,551. A step
    // that would cross it is turned round, so the values fit 32 bits, and the sum is kept in 64
    // bits until then.
    const std::int64_t limit = (std::int64_t{1} << 31) - (std::int64_t{1} << max_bits) - 1;
    for (std::size_t i = 0; i < count; ++i) {
        // Already true at i = 0, so the initial bound is never used. A bound of 8 allows steps
        // from -8 to 7.
        if (i % 7 == 0) bound = std::int64_t{1} << std::uniform_int_distribution<unsigned>(1, max_bits)(random);
        std::int64_t step = std::uniform_int_distribution<std::int64_t>(-bound, bound - 1)(random);
        if (value + step > limit || value + step < -limit) step = -step;
        value += step;
        walk.push_back(static_cast<std::int32_t>(value));
    }
    return walk;
}

// ---- Version 3 records, written by hand ----

inline std::uint32_t crc32c_bitwise(const Bytes& bytes) {
    // Works from the lowest bit up, hence the right shifts. Empty input gives 0, the inverse of
    // the starting value.
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0x82F63B78u : crc >> 1;
    }
    return ~crc;
}

// Writes as many bytes as T has, so callers cast to the width of the field: 2026 (0x07EA) as 16
// bits becomes EA 07. The copy into `raw` assumes a little-endian host, and the caller must make
// sure the bytes fit.
template <class T>
void put_le(Bytes& bytes, std::size_t offset, T value) {
    std::uint64_t raw = 0;
    std::memcpy(&raw, &value, sizeof value);
    for (std::size_t i = 0; i < sizeof value; ++i) bytes[offset + i] = static_cast<std::uint8_t>(raw >> (8 * i));
}

// The sample count is independent of the payload, so a record can claim more samples than it
// carries.
struct Version3Request {
    std::string identifier = "FDSN:AM_R1234_00_E_H_Z";
    std::string extra_headers;
    std::uint8_t encoding = 3;
    double rate_hz = 100.0;
    std::uint16_t year = 2026, day_of_year = 348;
    std::uint8_t hour = 13, minute = 5, second = 7;
    std::uint32_t nanosecond = 123'456'789;
    std::uint32_t sample_count = 0;
    Bytes payload;
};

inline Bytes version3_record(const Version3Request& r) {
    // A fixed header of 40 bytes, then identifier, extra headers and payload without gaps. The
    // vector starts zeroed, so fields not set below are 0. The identifier's length is stored in
    // one byte, which limits it to 255.
    Bytes bytes(40 + r.identifier.size() + r.extra_headers.size() + r.payload.size());
    bytes[0] = 'M';
    bytes[1] = 'S';
    bytes[2] = 3;
    put_le(bytes, 4, r.nanosecond);
    put_le(bytes, 8, r.year);
    put_le(bytes, 10, r.day_of_year);
    bytes[12] = r.hour;
    bytes[13] = r.minute;
    bytes[14] = r.second;
    bytes[15] = r.encoding;
    put_le(bytes, 16, r.rate_hz);
    put_le(bytes, 24, r.sample_count);
    bytes[32] = 1;
    bytes[33] = static_cast<std::uint8_t>(r.identifier.size());
    put_le(bytes, 34, static_cast<std::uint16_t>(r.extra_headers.size()));
    put_le(bytes, 36, static_cast<std::uint32_t>(r.payload.size()));
    // std::copy: an empty part may have no storage at all (memcpy must not see a null pointer).
    auto at = std::copy(r.identifier.begin(), r.identifier.end(), bytes.begin() + 40);
    at = std::copy(r.extra_headers.begin(), r.extra_headers.end(), at);
    std::copy(r.payload.begin(), r.payload.end(), at);
    // Must come last: the checksum covers the whole record with its own four bytes, 28 to 31,
    // still zero.
    put_le(bytes, 28, crc32c_bitwise(bytes));
    return bytes;
}

inline Bytes int32_payload_le(const std::vector<std::int32_t>& samples) {
    Bytes payload(samples.size() * 4);
    for (std::size_t i = 0; i < samples.size(); ++i) put_le(payload, 4 * i, samples[i]);
    return payload;
}

}  // namespace quorvel::stations::testing

namespace quorvel::stations::testing {

// ---- Version 2 records, written by hand (big-endian, encoding 3) ----

template <class T>
void put_be(Bytes& bytes, std::size_t offset, T value) {
    // The mirror of put_le, with the same need for a little-endian host: 2026 becomes 07 EA.
    std::uint64_t raw = 0;
    std::memcpy(&raw, &value, sizeof value);
    for (std::size_t i = 0; i < sizeof value; ++i)
        bytes[offset + i] = static_cast<std::uint8_t>(raw >> (8 * (sizeof value - 1 - i)));
}

// `exponent` gives the record length as a power of two and has to be changed together with
// buffer_bytes (2^9 = 512). `fraction` and `time_correction` count steps of 0.1 ms, so 1234 is
// 123.4 ms.
struct Version2Request {
    std::size_t buffer_bytes = 512;
    std::uint8_t exponent = 9;
    std::uint16_t year = 2026, day_of_year = 348;
    std::uint8_t hour = 13, minute = 5, second = 7;
    std::uint16_t fraction = 1234;
    std::int16_t rate_factor = 100, rate_multiplier = 1;
    std::uint8_t activity_flags = 0, data_quality_flags = 0;
    std::int32_t time_correction = 0;
    std::optional<float> blockette100_rate;
    std::optional<std::pair<std::uint8_t, std::int8_t>> blockette1001;  // timing quality, microseconds
    std::vector<std::int32_t> samples{1, -2, 3, -4, 5, 6, 7, 8, 9, 10};
};

inline Bytes version2_record(const Version2Request& r) {
    Bytes bytes(r.buffer_bytes, 0);
    std::memcpy(bytes.data(), "000001D AR123400EHZAM", 20);
    put_be(bytes, 20, r.year);
    put_be(bytes, 22, r.day_of_year);
    bytes[24] = r.hour;
    bytes[25] = r.minute;
    bytes[26] = r.second;
    put_be(bytes, 28, r.fraction);
    put_be(bytes, 30, static_cast<std::uint16_t>(r.samples.size()));
    put_be(bytes, 32, r.rate_factor);
    put_be(bytes, 34, r.rate_multiplier);
    bytes[36] = r.activity_flags;
    bytes[38] = r.data_quality_flags;
    put_be(bytes, 40, r.time_correction);
    std::size_t offset = 48;
    put_be(bytes, 46, static_cast<std::uint16_t>(offset));
    // Appends a blockette and points it at the place where a next one would start, before it is
    // known whether there is one. The caller fills in the body from the returned offset.
    const auto link = [&](std::uint16_t type, std::size_t length) {
        put_be(bytes, offset, type);
        const std::size_t at = offset;
        offset += length;
        put_be(bytes, at + 2, static_cast<std::uint16_t>(offset));
        return at;
    };
    const std::size_t b1000 = link(1000, 8);
    bytes[b1000 + 4] = 3;
    bytes[b1000 + 5] = 1;
    bytes[b1000 + 6] = r.exponent;
    std::size_t last = b1000;
    if (r.blockette100_rate) {
        last = link(100, 12);
        put_be(bytes, last + 4, *r.blockette100_rate);
    }
    if (r.blockette1001) {
        last = link(1001, 8);
        bytes[last + 4] = r.blockette1001->first;
        bytes[last + 5] = static_cast<std::uint8_t>(r.blockette1001->second);
    }
    // Ends the chain, as `link` left the last blockette pointing past itself.
    put_be(bytes, last + 2, std::uint16_t{0});
    // Rounds up to a multiple of 64: blockette 1000 alone ends at 56, so data starts at 64; with
    // 100 and 1001 as well the chain ends at 76 and data starts at 128. Samples are written
    // without a bounds check, so buffer_bytes must leave room for them.
    const std::size_t data_offset = 64 * ((offset + 63) / 64);
    put_be(bytes, 44, static_cast<std::uint16_t>(data_offset));
    for (std::size_t i = 0; i < r.samples.size(); ++i) put_be(bytes, data_offset + 4 * i, r.samples[i]);
    return bytes;
}

}  // namespace quorvel::stations::testing
