/*
 * Turns the bytes of one record into a checked `MiniseedRecord`, or reads just enough of its
 * header to tell where the record ends. Decoding tests the buffer size, picks a version by the
 * first three bytes, and lets `decode_v2` or `decode_v3` fill a `DecodedRecord`, which `finish`
 * then checks and turns into a Unix start time. The framing path shares the layouts and the
 * `Bytes` reader but leaves the payload, the CRC and the date alone. Since `Bytes` tests no
 * bounds, each size or offset check has to come before the reads that rely on it.
 */
#include "stations/miniseed.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <string_view>

#include "stations/miniseed_payload.hpp"
#include "support/text_length.hpp"
#include "support/text_trim.hpp"

namespace quorvel::stations {

namespace {

// ---- Record layouts: offsets and sizes of the fields the decoder reads. ----

struct Field {
    std::size_t offset;
    // Used by `text` and by the CRC's zeroed range; the numeric reads take their width from the
    // method called, so the two must agree.
    std::size_t size;
};

// Version 2 fixed header, 48 bytes, big-endian.
namespace v2 {
constexpr std::size_t kHeaderBytes = 48;
constexpr Field kSequence{0, 6};
constexpr Field kQualityIndicator{6, 1};
constexpr Field kStation{8, 5};
constexpr Field kLocation{13, 2};
constexpr Field kChannel{15, 3};
constexpr Field kNetwork{18, 2};
constexpr Field kYear{20, 2};
constexpr Field kDayOfYear{22, 2};
constexpr Field kHour{24, 1};
constexpr Field kMinute{25, 1};
constexpr Field kSecond{26, 1};
constexpr Field kFraction{28, 2};  // units of 0.0001 s
constexpr Field kSampleCount{30, 2};
constexpr Field kRateFactor{32, 2};
constexpr Field kRateMultiplier{34, 2};
constexpr Field kActivityFlags{36, 1};
constexpr Field kDataQualityFlags{38, 1};
constexpr Field kTimeCorrection{40, 4};  // units of 0.0001 s
constexpr Field kDataOffset{44, 2};
constexpr Field kFirstBlockette{46, 2};

// When this bit is set the header's start time already contains the correction, and adding it
// again would shift the record twice.
constexpr std::uint8_t kTimeCorrectionApplied = 0x02;
constexpr std::uint8_t kQuestionableTimeTag = 0x80;
// Two bits under one mask: either of them marks the record as clipped.
constexpr std::uint8_t kSaturationOrClipping = 0x03;
constexpr std::uint16_t kMinYear = 1900;
constexpr std::uint16_t kMaxYear = 2200;
// Size of the `visited` arrays, so a chain with a 65th blockette is refused instead of written
// past their end.
constexpr std::size_t kMaxBlockettes = 64;
}  // namespace v2

// Blockettes, relative to the blockette's own offset, big-endian.
namespace blockette {
// Covers the furthest blockette field read below (the rate, bytes 4 to 7), so one check of offset
// + 8 allows every read in that blockette.
constexpr std::size_t kMinBytes = 8;
constexpr Field kType{0, 2};
constexpr Field kNext{2, 2};
constexpr Field kRate100{4, 4};          // 32-bit float
constexpr Field kEncoding1000{4, 1};
constexpr Field kWordOrder1000{5, 1};    // 1 big-endian, 0 little-endian
constexpr Field kExponent1000{6, 1};
constexpr Field kTimingQuality1001{4, 1};
constexpr Field kMicroseconds1001{5, 1};  // signed
}  // namespace blockette

// Version 3 fixed header, 40 bytes, little-endian.
namespace v3 {
// Below the 48 bytes both entry functions demand, so the fixed fields need no check of their own.
constexpr std::size_t kHeaderBytes = 40;
constexpr Field kNanosecond{4, 4};
constexpr Field kYear{8, 2};
constexpr Field kDayOfYear{10, 2};
constexpr Field kHour{12, 1};
constexpr Field kMinute{13, 1};
constexpr Field kSecond{14, 1};
constexpr Field kEncoding{15, 1};
constexpr Field kSampleRate{16, 8};  // 64-bit float
constexpr Field kSampleCount{24, 4};
constexpr Field kCrc{28, 4};
constexpr Field kIdentifierLength{33, 1};
constexpr Field kExtraHeadersLength{34, 2};
constexpr Field kPayloadLength{36, 4};
}  // namespace v3

// ---- Typed reads. Callers have checked that base + field lies inside the bytes. ----

class Bytes {
public:
    // Keeps a view, not a copy: the caller's buffer must outlive this object and every span or
    // text taken from it.
    explicit Bytes(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::uint8_t u8(std::size_t base, Field f) const { return bytes_[base + f.offset]; }
    // The cast keeps the bit pattern, so 0xFF reads as -1.
    std::int8_t i8(std::size_t base, Field f) const { return static_cast<std::int8_t>(u8(base, f)); }
    std::uint16_t be16(std::size_t base, Field f) const {
        const auto* p = at(base, f);
        return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
    }
    std::int16_t be_i16(std::size_t base, Field f) const { return static_cast<std::int16_t>(be16(base, f)); }
    std::uint32_t be32(std::size_t base, Field f) const {
        const auto* p = at(base, f);
        // Each byte is widened to 32 unsigned bits first; shifted as an int, a top byte of 0x80 or
        // more would run into the sign bit.
        return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
    }
    std::uint16_t le16(std::size_t base, Field f) const {
        const auto* p = at(base, f);
        return static_cast<std::uint16_t>((p[1] << 8) | p[0]);
    }
    std::uint32_t le32(std::size_t base, Field f) const {
        const auto* p = at(base, f);
        return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
    }
    std::uint64_t le64(std::size_t base, Field f) const {
        // The less significant half comes first in little-endian order, so the four bytes at the
        // field's offset are the low word.
        const std::uint64_t low = le32(base, Field{f.offset, 4});
        const std::uint64_t high = le32(base, Field{f.offset + 4, 4});
        return (high << 32) | low;
    }
    std::string_view text(std::size_t base, Field f) const {
        return {reinterpret_cast<const char*>(at(base, f)), f.size};
    }
    // Needs begin <= end <= size(); `subspan` does not test this, and a smaller end would wrap to
    // a huge length.
    std::span<const std::uint8_t> range(std::size_t begin, std::size_t end) const {
        return bytes_.subspan(begin, end - begin);
    }
    std::size_t size() const { return bytes_.size(); }

private:
    const std::uint8_t* at(std::size_t base, Field f) const { return bytes_.data() + base + f.offset; }
    std::span<const std::uint8_t> bytes_;
};

// ---- What both versions hand to the common checks. ----

struct DecodedRecord {
    std::string network, station, location, channel;
    // Stored as read from the header; `finish` applies the calendar and clock limits.
    unsigned year = 0, day_of_year = 0, hour = 0, minute = 0, second = 0;
    // The part of the start time below one second, though it may reach just under two seconds near
    // a leap second.
    std::uint64_t nanoseconds = 0;
    double rate_hz = 0;
    // Milliseconds added to the start time: the version 2 time correction and the microseconds of
    // blockette 1001. Version 3 leaves it at 0.
    double extra_offset_ms = 0;
    std::optional<std::uint8_t> timing_quality;
    // Stays 0 for version 3, so such a record is never marked clipped.
    std::uint8_t data_quality_flags = 0;
    std::vector<double> samples;
    bool float_samples = false;  // only IEEE floats can be other than finite
};

bool is_float_encoding(int encoding) { return encoding == 4 || encoding == 5; }

Error decode_error(std::string_view description) {
    return fail("miniSEED decode: " + std::string(description));
}

// Fixed-width header codes are padded with spaces, and by some writers with NUL bytes.
std::string_view trim_code_padding(std::string_view text) {
    // The length 2 is given because a view built from the bare literal would stop at its NUL and
    // trim spaces only.
    return support::trim_bytes(text, std::string_view(" \0", 2));
}

// Codes are short printable ASCII; anything else is a damaged header.
std::optional<std::string> read_code(std::string_view raw) {
    const std::string_view code = trim_code_padding(raw);
    // A space or NUL left inside the code fails here, as in "A B". Bytes from 0x80 up fail too,
    // whether char is signed (below 0x21) or not (above 0x7E). An empty code passes, which a blank
    // location needs.
    for (char c : code)
        if (c < 0x21 || c > 0x7E) return std::nullopt;
    return std::string(code);
}

// ---- Version 2 ----

struct ChainFacts {
    // Empty when the chain has no blockette 100; the header's factor and multiplier then give the
    // rate.
    std::optional<double> blockette_rate;
    std::size_t record_length = 0;
    int encoding = 0;
    WordOrder word_order = WordOrder::big_endian;
    std::optional<std::uint8_t> timing_quality;
    double extra_offset_ms = 0;
};

// Follows the chain from the header's first offset until a next offset of 0, checking each offset
// before reading there. It succeeds only if a blockette 1000 was met, so on success
// `record_length` and the data offset are known to bound a valid range.
Result<ChainFacts> walk_blockettes(const Bytes& bytes) {
    ChainFacts facts;
    bool found_length = false;
    const std::size_t data_offset = bytes.be16(0, v2::kDataOffset);
    std::array<std::size_t, v2::kMaxBlockettes> visited{};
    std::size_t visited_count = 0;
    std::size_t offset = bytes.be16(0, v2::kFirstBlockette);
    if (offset == 0) return fail("missing miniSEED record length");
    while (offset != 0) {
        // A chain may link backwards, but returning to an offset already read would loop for ever:
        // 48, 56, 48 fails at the third step.
        const bool seen = std::find(visited.begin(), visited.begin() + visited_count, offset) !=
                          visited.begin() + visited_count;
        if (offset < v2::kHeaderBytes || offset + blockette::kMinBytes > bytes.size() || seen ||
            visited_count == v2::kMaxBlockettes)
            return fail("invalid miniSEED blockette chain");
        visited[visited_count++] = offset;
        switch (bytes.be16(offset, blockette::kType)) {
            case 100:
                // The bits are reinterpreted, not converted. A later blockette 100 replaces an
                // earlier one, and a NaN, zero or negative rate is left for `finish` to refuse.
                facts.blockette_rate = std::bit_cast<float>(bytes.be32(offset, blockette::kRate100));
                break;
            case 1000: {
                const unsigned exponent = bytes.u8(offset, blockette::kExponent1000);
                // Shifting a 64-bit one by 64 or more is undefined, so this must precede the
                // shift.
                if (exponent >= 64) return fail("invalid miniSEED record exponent");
                // Exponent 9 gives 512 bytes, 12 gives 4096.
                const std::uint64_t length = std::uint64_t{1} << exponent;
                // Establishes 48 <= data offset <= length <= buffer size, which `decode_v2` relies
                // on when it cuts out the payload.
                if (length < data_offset || data_offset < v2::kHeaderBytes || length > bytes.size())
                    return fail("invalid miniSEED data bounds");
                // The first blockette 1000 decides; later ones still have to pass the bounds check
                // above.
                if (!found_length) {
                    facts.record_length = static_cast<std::size_t>(length);
                    facts.encoding = bytes.u8(offset, blockette::kEncoding1000);
                    // Only 0 selects little-endian; every other value counts as big-endian.
                    facts.word_order = bytes.u8(offset, blockette::kWordOrder1000) == 0 ? WordOrder::little_endian
                                                                                        : WordOrder::big_endian;
                }
                found_length = true;
                break;
            }
            case 1001:
                // A record has one start time: a second blockette 1001 corrects nothing more.
                if (!facts.timing_quality) {
                    facts.timing_quality = bytes.u8(offset, blockette::kTimingQuality1001);
                    // Signed microseconds to milliseconds: -50 becomes -0.05.
                    facts.extra_offset_ms += bytes.i8(offset, blockette::kMicroseconds1001) / 1000.0;
                }
                break;
            default:
                break;
        }
        // The link counts from the start of the record, not from this blockette, so it replaces
        // the offset.
        offset = bytes.be16(offset, blockette::kNext);
    }
    if (!found_length) return fail("missing miniSEED record length");
    return facts;
}

// The nominal rate from the header's factor f and multiplier m.
double nominal_rate(double f, double m) {
    // A positive factor is samples per second, a negative one seconds per sample; a positive
    // multiplier multiplies, a negative one divides. So (20, 1) gives 20 Hz, (100, -10) gives 10,
    // (-10, 1) gives 0.1 and (-10, -10) gives 0.01. A zero in either place divides by zero, which
    // for doubles yields an infinity that `finish` refuses.
    if (f > 0 && m > 0) return f * m;
    if (f > 0) return -f / m;
    if (m > 0) return -m / f;
    return 1.0 / (f * m);
}

// Spaces are accepted anywhere, so an all-blank field passes. The number is only a sign of an
// intact header and is not kept.
bool is_sequence_number(std::string_view text) {
    for (char c : text)
        if (c != ' ' && (c < '0' || c > '9')) return false;
    return true;
}

Result<DecodedRecord> decode_v2(const Bytes& bytes) {
    // Tested before anything else because the other numbers mean nothing in the wrong byte order:
    // 2024 is 0x07E8, and swapped it reads 0xE807, or 59399.
    const std::uint16_t year = bytes.be16(0, v2::kYear);
    if (year < v2::kMinYear || year > v2::kMaxYear)
        return fail("unsupported or invalid miniSEED v2 header byte order/year");
    auto chain = walk_blockettes(bytes);
    if (!chain) return std::move(chain).take_error();
    const std::uint8_t activity = bytes.u8(0, v2::kActivityFlags);
    // The field is signed and in tenths of a millisecond, so -15 adds -1.5 ms.
    if ((activity & v2::kTimeCorrectionApplied) == 0)
        chain->extra_offset_ms += static_cast<std::int32_t>(bytes.be32(0, v2::kTimeCorrection)) / 10.0;

    if (!is_sequence_number(bytes.text(0, v2::kSequence))) return decode_error("invalid sequence number");
    const char indicator = bytes.text(0, v2::kQualityIndicator)[0];
    if (indicator != 'D' && indicator != 'R' && indicator != 'Q' && indicator != 'M')
        return decode_error("invalid data quality indicator");
    DecodedRecord record;
    auto network = read_code(bytes.text(0, v2::kNetwork));
    auto station = read_code(bytes.text(0, v2::kStation));
    auto location = read_code(bytes.text(0, v2::kLocation));
    auto channel = read_code(bytes.text(0, v2::kChannel));
    if (!network || !station || !location || !channel) return decode_error("invalid channel codes");
    record.network = std::move(*network);
    record.station = std::move(*station);
    record.location = std::move(*location);
    record.channel = std::move(*channel);
    record.year = year;
    record.day_of_year = bytes.be16(0, v2::kDayOfYear);
    record.hour = bytes.u8(0, v2::kHour);
    record.minute = bytes.u8(0, v2::kMinute);
    record.second = bytes.u8(0, v2::kSecond);
    // One unit is 100,000 ns, so 1234 becomes 123,400,000. The largest field value, 65535, gives
    // 6,553,500,000, which needs more than 32 bits.
    record.nanoseconds = std::uint64_t{bytes.be16(0, v2::kFraction)} * 100'000;
    // The nominal rate is computed even when blockette 100 supplies one; its zero divisions are in
    // floating point and do not trap.
    record.rate_hz = chain->blockette_rate.value_or(
        nominal_rate(bytes.be_i16(0, v2::kRateFactor), bytes.be_i16(0, v2::kRateMultiplier)));
    record.extra_offset_ms = chain->extra_offset_ms;
    record.timing_quality = chain->timing_quality;
    record.data_quality_flags = bytes.u8(0, v2::kDataQualityFlags);

    // Must come before the cast to the enum below, so that the payload decoder only gets encodings
    // it knows.
    if (!is_supported_miniseed_encoding(chain->encoding))
        return decode_error("unsupported encoding " + std::to_string(chain->encoding));
    // Starts at the declared data offset, which may lie well behind the header, and stops at the
    // record's own end, leaving out buffer bytes that follow it.
    const auto payload = bytes.range(bytes.be16(0, v2::kDataOffset), chain->record_length);
    auto samples = decode_miniseed_payload(payload, static_cast<MiniseedEncoding>(chain->encoding),
                                           chain->word_order, bytes.be16(0, v2::kSampleCount));
    if (!samples) return decode_error(samples.error());
    record.samples = std::move(*samples);
    record.float_samples = is_float_encoding(chain->encoding);
    return record;
}

// ---- Version 3 ----

// CRC-32C (Castagnoli, reflected polynomial 0x82F63B78), table-driven.
constexpr std::array<std::uint32_t, 256> make_crc32c_table() {
    // Entry i is the remainder of byte i after eight shifts. For 128, seven shifts bring the bit
    // down to 1 and the eighth leaves the polynomial itself, 0x82F63B78.
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t crc = i;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0x82F63B78u : crc >> 1;
        table[i] = crc;
    }
    return table;
}
constexpr auto kCrc32cTable = make_crc32c_table();

// The checksum is stored inside the bytes it covers, so those four count as zero, as they did when
// it was computed.
std::uint32_t crc32c_with_zeroed_field(std::span<const std::uint8_t> bytes, Field zeroed) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const bool in_field = i >= zeroed.offset && i < zeroed.offset + zeroed.size;
        const std::uint8_t byte = in_field ? 0 : bytes[i];
        crc = kCrc32cTable[(crc ^ byte) & 0xFF] ^ (crc >> 8);
    }
    return crc ^ 0xFFFFFFFFu;
}

// "FDSN:NET_STA_LOC_BAND_SOURCE_SUBSOURCE"; the prefix may be missing.
bool split_source_identifier(std::string_view identifier, DecodedRecord& record) {
    constexpr std::string_view kPrefix = "FDSN:";
    if (identifier.starts_with(kPrefix)) identifier.remove_prefix(kPrefix.size());
    // "FDSN:XX_ABC_00_H_H_Z" splits into XX, ABC, 00, H, H and Z; the last three join to channel
    // HHZ.
    std::array<std::string, 6> parts;
    std::size_t index = 0;
    for (char c : identifier) {
        if (c == '_') {
            // Tested before the next write to `parts`, so a sixth underscore is an error and not
            // an index past the end. Fewer underscores leave the remaining parts empty.
            if (++index == parts.size()) return false;
            continue;
        }
        parts[index].push_back(c);
    }
    auto network = read_code(parts[0]);
    auto station = read_code(parts[1]);
    auto location = read_code(parts[2]);
    auto channel = read_code(parts[3] + parts[4] + parts[5]);
    // `record` is filled only after all four codes have passed.
    if (!network || !station || !location || !channel) return false;
    record.network = std::move(*network);
    record.station = std::move(*station);
    record.location = std::move(*location);
    record.channel = std::move(*channel);
    return true;
}

// Three variable parts follow the fixed header: identifier, extra headers, payload. Their lengths
// are checked against the buffer first, then the CRC over the declared record, and only then are
// the contents interpreted.
Result<DecodedRecord> decode_v3(const Bytes& bytes) {
    const std::size_t identifier_length = bytes.u8(0, v3::kIdentifierLength);
    const std::size_t extra_length = bytes.le16(0, v3::kExtraHeadersLength);
    const std::uint64_t payload_length = bytes.le32(0, v3::kPayloadLength);
    // Summed in 64 bits, since a payload length near 4 GiB plus the rest would wrap in 32 bits and
    // slip under the next check.
    const std::uint64_t record_length = v3::kHeaderBytes + identifier_length + extra_length + payload_length;
    if (record_length > bytes.size()) return decode_error("record runs past the buffer");
    const auto record_bytes = bytes.range(0, static_cast<std::size_t>(record_length));
    if (crc32c_with_zeroed_field(record_bytes, v3::kCrc) != bytes.le32(0, v3::kCrc))
        return decode_error("CRC-32C mismatch");

    const std::size_t identifier_begin = v3::kHeaderBytes;
    const std::size_t extra_begin = identifier_begin + identifier_length;
    const std::size_t payload_begin = extra_begin + extra_length;
    const auto identifier_bytes = bytes.range(identifier_begin, extra_begin);
    const std::string_view identifier(reinterpret_cast<const char*>(identifier_bytes.data()), identifier_bytes.size());
    DecodedRecord record;
    if (!is_valid_utf8(identifier) || !split_source_identifier(identifier, record))
        return decode_error("invalid source identifier");
    // The extra headers are tested as text only; nothing in them reaches the record.
    const auto extra_bytes = bytes.range(extra_begin, payload_begin);
    if (!is_valid_utf8({reinterpret_cast<const char*>(extra_bytes.data()), extra_bytes.size()}))
        return decode_error("extra headers are not UTF-8");
    const int encoding = bytes.u8(0, v3::kEncoding);
    if (!is_supported_miniseed_encoding(encoding))
        return decode_error("unsupported encoding " + std::to_string(encoding));

    record.year = bytes.le16(0, v3::kYear);
    record.day_of_year = bytes.le16(0, v3::kDayOfYear);
    record.hour = bytes.u8(0, v3::kHour);
    record.minute = bytes.u8(0, v3::kMinute);
    record.second = bytes.u8(0, v3::kSecond);
    record.nanoseconds = bytes.le32(0, v3::kNanosecond);
    record.rate_hz = std::bit_cast<double>(bytes.le64(0, v3::kSampleRate));

    const auto kind = static_cast<MiniseedEncoding>(encoding);
    // Steim frames are big-endian even in version 3, while its plain integers and floats are
    // little-endian.
    const bool steim = kind == MiniseedEncoding::steim1 || kind == MiniseedEncoding::steim2;
    const std::size_t sample_count = bytes.le32(0, v3::kSampleCount);
    // A record without data skips the payload decoder and is then refused by `finish` as an empty
    // waveform.
    if (payload_length == 0 && sample_count == 0) return record;
    auto samples = decode_miniseed_payload(bytes.range(payload_begin, static_cast<std::size_t>(record_length)), kind,
                                           steim ? WordOrder::big_endian : WordOrder::little_endian, sample_count);
    if (!samples) return decode_error(samples.error());
    record.samples = std::move(*samples);
    record.float_samples = is_float_encoding(encoding);
    return record;
}

// ---- Checks common to both versions ----

bool is_leap_year(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Days from 1970-01-01 to 1 January of `year` (proleptic Gregorian).
std::int64_t days_to_new_year(std::int64_t year) {
    // Leap days are counted through the year before. For 2024: 54 * 365 = 19710, plus 490 - 477 =
    // 13 leap days, gives day 19723.
    const std::int64_t y = year - 1;
    const auto leap_days = [](std::int64_t v) { return v / 4 - v / 100 + v / 400; };
    return (year - 1970) * 365 + leap_days(y) - leap_days(1969);
}

Result<MiniseedRecord> finish(DecodedRecord decoded, double received_at_ms) {
    const unsigned days_in_year = is_leap_year(decoded.year) ? 366 : 365;
    if (decoded.day_of_year < 1 || decoded.day_of_year > days_in_year) return fail("invalid miniSEED date");
    // From second 59 on the fraction may exceed a full second, which lets a leap second be written
    // as 59 plus more than 1,000,000,000 ns.
    const std::uint64_t nanosecond_limit = decoded.second >= 59 ? 2'000'000'000 : 1'000'000'000;
    if (decoded.hour >= 24 || decoded.minute >= 60 || decoded.nanoseconds >= nanosecond_limit)
        return fail("invalid miniSEED time");
    // The finite test is needed by itself: a NaN compares false with both limits and would pass
    // them.
    if (!std::isfinite(decoded.rate_hz) || decoded.rate_hz <= 0 || decoded.rate_hz > kMiniseedMaxRateHz)
        return fail("invalid miniSEED sample rate");
    if (decoded.samples.empty()) return fail("empty or non-finite waveform");
    if (decoded.float_samples)
        for (double sample : decoded.samples)
            if (!std::isfinite(sample)) return fail("empty or non-finite waveform");

    // Unix time has no second 60, so it is counted as 59 and the record marked questionable:
    // 23:59:60.5 gets the same time as 23:59:59.5.
    const bool leap_second = decoded.second > 59;
    // Days of the year count from 1, so day 60 of 2024 is 19723 + 59 = 19782, which is 29
    // February.
    const std::int64_t days = days_to_new_year(decoded.year) + (decoded.day_of_year - 1);
    const std::int64_t seconds = days * 86400 + decoded.hour * 3600 + decoded.minute * 60 +
                                 (leap_second ? 59 : decoded.second);
    MiniseedRecord record;
    record.network_code = std::move(decoded.network);
    record.station_code = std::move(decoded.station);
    record.location_code = std::move(decoded.location);
    record.channel = std::move(decoded.channel);
    record.sample_start_ms = static_cast<double>(seconds) * 1000.0 +
                             static_cast<double>(decoded.nanoseconds) / 1'000'000.0 + decoded.extra_offset_ms;
    record.sample_rate_hz = decoded.rate_hz;
    record.received_at_ms = received_at_ms;
    record.timing_quality = decoded.timing_quality;
    record.time_questionable = leap_second || (decoded.data_quality_flags & v2::kQuestionableTimeTag) != 0;
    record.clipped = (decoded.data_quality_flags & v2::kSaturationOrClipping) != 0;
    record.samples = std::move(decoded.samples);
    return record;
}

// Reads three bytes unchecked, so callers test the size first. A valid version 2 record starts
// with digits or spaces and cannot match.
bool is_version3(std::span<const std::uint8_t> bytes) { return bytes[0] == 'M' && bytes[1] == 'S' && bytes[2] == 3; }

// The blockette 1000 of a version 2 header, walked as far as `bytes` reaches.
Result<MiniseedFraming> frame_v2(const Bytes& bytes) {
    const std::uint16_t year = bytes.be16(0, v2::kYear);
    if (year < v2::kMinYear || year > v2::kMaxYear)
        return fail("unsupported or invalid miniSEED v2 header byte order/year");
    MiniseedFraming framing;
    framing.samples = bytes.be16(0, v2::kSampleCount);
    std::array<std::size_t, v2::kMaxBlockettes> visited{};
    std::size_t visited_count = 0;
    std::size_t offset = bytes.be16(0, v2::kFirstBlockette);
    // A first offset of 0 skips the loop and ends as a missing record length.
    while (offset != 0) {
        const bool seen = std::find(visited.begin(), visited.begin() + visited_count, offset) !=
                          visited.begin() + visited_count;
        // Unlike in `walk_blockettes`, an offset beyond the bytes is no error here, because the
        // caller may simply not have read that far.
        if (offset < v2::kHeaderBytes || seen || visited_count == v2::kMaxBlockettes)
            return fail("invalid miniSEED blockette chain");
        if (offset + blockette::kMinBytes > bytes.size()) {
            // With 48 bytes given and a blockette at 48, this asks for 56. `length` is still 0
            // then, so callers must look at `needed` first.
            framing.needed = offset + blockette::kMinBytes;
            return framing;
        }
        visited[visited_count++] = offset;
        // The walk stops at the first blockette 1000, the same one whose values `walk_blockettes`
        // keeps; faults later in the chain show only on decoding.
        if (bytes.be16(offset, blockette::kType) == 1000) {
            const unsigned exponent = bytes.u8(offset, blockette::kExponent1000);
            if (exponent >= 64) return fail("invalid miniSEED record exponent");
            framing.length = std::uint64_t{1} << exponent;
            framing.encoding = bytes.u8(offset, blockette::kEncoding1000);
            framing.needed = bytes.size();
            return framing;
        }
        offset = bytes.be16(offset, blockette::kNext);
    }
    return fail("missing miniSEED record length");
}

// Cannot fail, since every field lies in the fixed header. The CRC is not tested, so the lengths
// are only what the header claims.
MiniseedFraming frame_v3(const Bytes& bytes) {
    MiniseedFraming framing;
    framing.length = std::uint64_t{v3::kHeaderBytes} + bytes.u8(0, v3::kIdentifierLength) +
                     bytes.le16(0, v3::kExtraHeadersLength) + bytes.le32(0, v3::kPayloadLength);
    framing.samples = bytes.le32(0, v3::kSampleCount);
    framing.encoding = bytes.u8(0, v3::kEncoding);
    framing.needed = bytes.size();
    return framing;
}

}  // namespace

// Sets no upper size limit, so a long stretch of a stream can be passed; the returned length may
// exceed the bytes given.
Result<MiniseedFraming> read_miniseed_framing(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kMiniseedMinBytes) return fail("invalid miniSEED record size");
    const Bytes view(bytes);
    if (is_version3(bytes)) return frame_v3(view);
    return frame_v2(view);
}

Result<MiniseedRecord> decode_miniseed_record(std::span<const std::uint8_t> bytes, double received_at_ms) {
    // The upper limit applies to the buffer and not to the record, so a short record at the head
    // of a larger buffer is refused too.
    if (bytes.size() < kMiniseedMinBytes || bytes.size() > kMiniseedMaxBytes)
        return fail("invalid miniSEED record size");
    const Bytes view(bytes);
    auto decoded = is_version3(bytes) ? decode_v3(view) : decode_v2(view);
    if (!decoded) return std::move(decoded).take_error();
    return finish(std::move(*decoded), received_at_ms);
}

}  // namespace quorvel::stations
