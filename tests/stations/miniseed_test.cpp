// The miniSEED decoder against the reference library on packed records of every
// encoding and record length, and its own checks on damaged records.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "miniseed_reference.hpp"
#include "stations/miniseed.hpp"

namespace quorvel::stations {
namespace {

using namespace quorvel::stations::testing;

// Compares one record field by field with the reference. The reference has to accept the record,
// so damaged ones need their own tests. The ASSERTs leave this helper and not the calling test,
// which goes on with its next record.
void expect_matches_reference(const Bytes& record, const std::string& label) {
    SCOPED_TRACE(label);
    const ReferenceRecord reference = unpack_with_reference(record);
    ASSERT_TRUE(reference.ok);
    // 42.0 is an arbitrary receive time that must come back unchanged.
    auto decoded = decode_miniseed_record(record, 42.0);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->network_code, reference.network);
    EXPECT_EQ(decoded->station_code, reference.station);
    EXPECT_EQ(decoded->location_code, reference.location);
    EXPECT_EQ(decoded->channel, reference.channel);
    // The tolerance is one microsecond, the reference's own time step; the samples below must
    // match exactly.
    EXPECT_NEAR(decoded->sample_start_ms, reference.start_ms, 1e-3);
    EXPECT_EQ(decoded->sample_rate_hz, reference.rate_hz);
    EXPECT_EQ(decoded->received_at_ms, 42.0);
    EXPECT_EQ(decoded->samples, reference.samples);
}

SampleList samples_for(int encoding, std::uint32_t seed) {
    // Enough samples to overflow the longest record tested: even 16-bit samples need 6,000 bytes
    // against 4,096, so the tests also see records that continue a series.
    constexpr std::size_t kCount = 3000;
    switch (encoding) {
        case DE_INT16: {
            auto walk = random_walk(kCount, 12, seed);
            // Keeps the values within +-29,999 and so inside 16 bits. The remainder takes the sign
            // of the value, so negative samples remain.
            for (auto& v : walk) v = v % 30000;
            return walk;
        }
        case DE_FLOAT32: {
            std::vector<float> values;
            // Dividing by 7 gives values with a fraction, which a decoder that mistook the payload
            // for integers could not reproduce.
            for (auto v : random_walk(kCount, 20, seed)) values.push_back(static_cast<float>(v) / 7.0f);
            return values;
        }
        case DE_FLOAT64: {
            std::vector<double> values;
            for (auto v : random_walk(kCount, 29, seed)) values.push_back(v / 3.0);
            return values;
        }
        case DE_STEIM1:
            return random_walk(kCount, 31 - 1, seed);  // Steim-1 carries any 32-bit difference
        default:
            // Also serves DE_INT32, for which any 32-bit value will do.
            return random_walk(kCount, 29, seed);  // Steim-2's widest difference has 30 bits
    }
}

TEST(MiniseedDecoder, DecodesEveryEncodingAndRecordLengthAsTheReferenceDoes) {
    for (int encoding : {DE_INT16, DE_INT32, DE_FLOAT32, DE_FLOAT64, DE_STEIM1, DE_STEIM2}) {
        for (int record_length : {256, 512, 4096}) {
            PackRequest request;
            request.encoding = encoding;
            request.record_length = record_length;
            // The seed depends on encoding and length, so each combination gets its own walk and a
            // failure can be repeated from its label.
            const auto records = pack_with_reference(request, samples_for(encoding, 7u * encoding + record_length));
            ASSERT_GT(records.size(), 1u);
            for (std::size_t i = 0; i < records.size(); ++i)
                expect_matches_reference(records[i], "encoding " + std::to_string(encoding) + ", length " +
                                                         std::to_string(record_length) + ", record " +
                                                         std::to_string(i));
        }
    }
}

TEST(MiniseedDecoder, DecodesSteim2RandomWalksWithSteepStepsAsTheReferenceDoes) {
    for (std::uint32_t seed = 1; seed <= 20; ++seed) {
        PackRequest request;
        request.rate_hz = 200.0;
        // Day 60 of 2024 is 29 February, and the start is 1.0001 s before midnight. The walk lasts
        // 10 s at 200 Hz, so later records start on 1 March and test the carry across the leap
        // day.
        request.start = ms_time2hptime(2024, 60, 23, 59, 58, 999900);
        for (const auto& record : pack_with_reference(request, random_walk(2000, 29, seed)))
            expect_matches_reference(record, "seed " + std::to_string(seed));
    }
}

TEST(MiniseedDecoder, ReadsPayloadsInTheRecordsWordOrderAsTheReferenceDoes) {
    for (int encoding : {DE_INT32, DE_FLOAT64, DE_STEIM1, DE_STEIM2}) {
        PackRequest request;
        request.encoding = encoding;
        Bytes record = encoding == DE_FLOAT64
                           ? pack_with_reference(request, std::vector<double>{1.5, -2.25, 1e300, 4.0}).front()
                           : pack_with_reference(request, random_walk(300, 20, 4)).front();
        // The header stays big-endian; blockette 1000 declares a little-endian payload.
        const std::size_t data_offset = (std::size_t{record[44]} << 8) | record[45];
        // Steim frames consist of 32-bit words, so they are turned in fours like plain integers;
        // doubles are turned in eights.
        const std::size_t word = encoding == DE_FLOAT64 ? 8 : 4;
        for (std::size_t at = data_offset; at + word <= record.size(); at += word)
            std::reverse(record.begin() + static_cast<std::ptrdiff_t>(at),
                         record.begin() + static_cast<std::ptrdiff_t>(at + word));
        // Blockette 1000 is expected right after the 48-byte header, with its word order in byte
        // 5. Were it elsewhere, the next line would damage some other field.
        ASSERT_EQ(record[48 + 5], 1);
        record[48 + 5] = 0;
        expect_matches_reference(record, "encoding " + std::to_string(encoding));
    }
}

TEST(MiniseedDecoder, KeepsSamplesWhoseLastDiffersFromTheReverseConstant) {
    PackRequest request;
    request.encoding = DE_STEIM1;
    Bytes record = pack_with_reference(request, random_walk(200, 12, 3)).front();
    // Data starts at 64; word 0 of the frame holds the codes, word 1 the first sample and word 2
    // the last one, so this is the lowest byte of word 2. XOR with a value other than zero is sure
    // to change it.
    record[64 + 8 + 3] ^= 0x5A;  // the reverse integration constant of the first frame
    expect_matches_reference(record, "altered reverse constant");
}

TEST(MiniseedDecoder, RejectsASampleCountTheFramesCannotSupply) {
    for (int encoding : {DE_STEIM1, DE_STEIM2, DE_INT32}) {
        PackRequest request;
        request.encoding = encoding;
        Bytes record = pack_with_reference(request, random_walk(60, 4, 9)).front();
        // Bytes 30 and 31 hold the sample count. The 448 bytes after offset 64 give 112 integers,
        // or at seven differences a word fewer than 800 Steim-2 samples, so 60,000 is out of reach
        // for all three encodings.
        put_be(record, 30, std::uint16_t{60000});
        auto decoded = decode_miniseed_record(record, 0);
        ASSERT_FALSE(decoded);
        // Just the prefix is compared, since the rest of the text may differ between encodings.
        EXPECT_TRUE(decoded.error().starts_with("miniSEED decode: ")) << decoded.error();
    }
}

TEST(MiniseedDecoder, RejectsSteim2WordsOfImpossibleForm) {
    // `code` is the two-bit entry for the word in the frame's first word, and `top_bits` are the
    // two highest bits of the data word itself, which select the packing within that code.
    struct Case {
        std::uint32_t code;  // of the first data word (word 3 of frame 0)
        std::uint32_t top_bits;
        const char* error;
    };
    const Case cases[] = {
        {2, 0, "miniSEED decode: Steim-2 word with nibble 10 and dnib 00"},
        {3, 3, "miniSEED decode: Steim-2 word with nibble 11 and dnib 11"},
    };
    for (const auto& c : cases) {
        PackRequest request;
        Bytes record = pack_with_reference(request, random_walk(100, 8, 2)).front();
        const std::size_t frame = 64;
        // The frame's first word holds sixteen two-bit codes, word 0 in the highest bits, so the
        // code of word 3 is in the low two bits of the first byte. The mask keeps the codes of
        // words 0 to 2.
        record[frame] = static_cast<std::uint8_t>((record[frame] & ~0x03u) | c.code);  // word 3: bits 24, 25
        // Word 3 starts at byte 12 of the frame. A value of 3 shifted by six sets the two highest
        // bits, and the mask keeps the other six.
        record[frame + 12] = static_cast<std::uint8_t>((record[frame + 12] & 0x3Fu) | (c.top_bits << 6));
        auto decoded = decode_miniseed_record(record, 0);
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error(), c.error);
    }
}

// Checks each record twice: against the reference, and against the shift expected from the plain
// record, so an error shared with the reference would still show.
TEST(MiniseedDecoder, AppliesTimeCorrectionsAndMicrosecondsAsTheReferenceDoes) {
    struct Case {
        const char* name;
        Version2Request request;
        double shift_ms;
    };
    Version2Request corrected;
    // 5,000 steps of 0.1 ms are the 500 ms expected below.
    corrected.time_correction = 5000;
    Version2Request applied = corrected;
    // This flag says that the header time already contains the correction, so adding it again
    // would be 500 ms off.
    applied.activity_flags = 0x02;
    Version2Request micro;
    micro.blockette1001 = std::pair<std::uint8_t, std::int8_t>{80, -25};
    Version2Request rate;
    // The header alone would give 50 Hz; the rate of blockette 100 takes precedence, as the check
    // for 100.0 after the loop confirms.
    rate.rate_factor = 50;
    rate.blockette100_rate = 100.0f;
    const Case cases[] = {
        {"plain", Version2Request{}, 0.0},
        {"correction not yet applied", corrected, 500.0},
        {"correction already applied", applied, 0.0},
        {"blockette 1001", micro, -0.025},
        {"blockette 100 rate", rate, 0.0},
    };
    const double header_ms = decode_miniseed_record(version2_record(Version2Request{}), 0)->sample_start_ms;
    EXPECT_DOUBLE_EQ(header_ms, 1797253507123.4);  // 2026-12-14 13:05:07.1234
    for (const auto& c : cases) {
        const Bytes record = version2_record(c.request);
        expect_matches_reference(record, c.name);
        EXPECT_NEAR(decode_miniseed_record(record, 0)->sample_start_ms - header_ms, c.shift_ms, 1e-3) << c.name;
    }
    auto with_rate = decode_miniseed_record(version2_record(rate), 0);
    EXPECT_EQ(with_rate->sample_rate_hz, 100.0);
    auto with_quality = decode_miniseed_record(version2_record(micro), 0);
    EXPECT_EQ(with_quality->timing_quality, std::optional<std::uint8_t>(80));
    // Without a blockette 1001 the timing quality is absent, not zero.
    EXPECT_FALSE(decode_miniseed_record(version2_record(Version2Request{}), 0)->timing_quality);
}

// `record` is a function, so its bytes are built when the loop reaches the case. `check` may stay
// empty and runs only after a successful decode.
struct EdgeCase {
    const char* name;
    std::function<Bytes()> record;
    std::string error;  // empty: the record decodes
    std::function<void(const MiniseedRecord&)> check = {};
};

// Applies the edit to the finished bytes, for damage that the fields of a request cannot express.
// To change the request itself, use with().
Bytes edited(Version2Request request, const std::function<void(Bytes&)>& edit) {
    Bytes bytes = version2_record(request);
    edit(bytes);
    return bytes;
}

Bytes plain_edited(const std::function<void(Bytes&)>& edit) { return edited(Version2Request{}, edit); }

// A chain of `count` blockettes: blockette 1000 first, then unknown types.
Bytes chain_of(std::size_t count) {
    // 64 blockettes of 8 bytes after the 48-byte header end at 560, beyond a 512-byte record. The
    // exponent has to follow the buffer size: 2^12 = 4096.
    Version2Request request;
    request.buffer_bytes = 4096;
    request.exponent = 12;
    return edited(request, [count](Bytes& b) {
        for (std::size_t i = 1; i < count; ++i) {
            const std::size_t at = 48 + 8 * i;
            put_be(b, at, std::uint16_t{2000});
            // Each blockette points 8 bytes on and the last one holds 0. With a count of 64 the
            // last is at 552.
            put_be(b, at + 2, static_cast<std::uint16_t>(i + 1 < count ? at + 8 : 0));
        }
        put_be(b, 50, static_cast<std::uint16_t>(count > 1 ? 56 : 0));
        // The chain overwrites parts of the samples at 64, so the data offset moves to 1024, well
        // past the chain. The bytes there are zero, and the ten samples decode as zeros.
        put_be(b, 44, std::uint16_t{1024});
    });
}

Version2Request with(const std::function<void(Version2Request&)>& edit) {
    Version2Request request;
    edit(request);
    return request;
}

TEST(MiniseedDecoder, AnswersEachDamagedRecordWithItsOwnText) {
    const std::string size = "invalid miniSEED record size";
    const std::string chain = "invalid miniSEED blockette chain";
    const std::string bounds = "invalid miniSEED data bounds";
    const std::string length = "missing miniSEED record length";
    const std::string rate = "invalid miniSEED sample rate";
    const std::string date = "invalid miniSEED date";
    const std::string time = "invalid miniSEED time";
    const std::string waveform = "empty or non-finite waveform";
    // Many cases come in pairs on both sides of a limit, such as 64 and 65 blockettes or 20000 and
    // 20000.5 Hz. Edited offsets are 20 for the year, 44 for the data offset, 46 for the first
    // blockette, and 48, 50 and 52 for type, next pointer and encoding of blockette 1000. Swapping
    // bytes 20 and 21 turns 2026 into 59911. At 48 bytes the size is accepted, but the first
    // blockette lies past the end, so the chain is reported.
    const EdgeCase cases[] = {
        {"47 bytes", [] { return Bytes(47, 0); }, size},
        {"1048577 bytes", [] { return Bytes(1'048'577, 0); }, size},
        {"48 bytes pass the size check", [] { return plain_edited([](Bytes& b) { b.resize(48); }); }, chain},
        {"little-endian header", [] { return plain_edited([](Bytes& b) { std::swap(b[20], b[21]); }); },
         "unsupported or invalid miniSEED v2 header byte order/year"},
        {"year 1899", [] { return edited(with([](auto& r) { r.year = 1899; }), [](Bytes&) {}); },
         "unsupported or invalid miniSEED v2 header byte order/year"},
        {"blockette pointing to itself", [] { return plain_edited([](Bytes& b) { put_be(b, 50, std::uint16_t{48}); }); },
         chain},
        {"blockette inside the fixed header", [] { return plain_edited([](Bytes& b) { put_be(b, 46, std::uint16_t{40}); }); },
         chain},
        {"blockette past the buffer", [] { return plain_edited([](Bytes& b) { put_be(b, 50, std::uint16_t{508}); }); },
         chain},
        {"65 blockettes", [] { return chain_of(65); }, chain},
        {"64 blockettes", [] { return chain_of(64); }, ""},
        {"no blockettes", [] { return plain_edited([](Bytes& b) { put_be(b, 46, std::uint16_t{0}); }); }, length},
        {"blockettes without 1000",
         [] { return plain_edited([](Bytes& b) { put_be(b, 48, std::uint16_t{2000}); }); }, length},
        {"exponent 12 in 512 bytes", [] { return edited(with([](auto& r) { r.exponent = 12; }), [](Bytes&) {}); },
         bounds},
        {"exponent 64", [] { return edited(with([](auto& r) { r.exponent = 64; }), [](Bytes&) {}); },
         "invalid miniSEED record exponent"},
        {"data offset inside the header", [] { return plain_edited([](Bytes& b) { put_be(b, 44, std::uint16_t{40}); }); },
         bounds},
        {"data offset past the record", [] { return plain_edited([](Bytes& b) { put_be(b, 44, std::uint16_t{520}); }); },
         bounds},
        {"unknown encoding", [] { return plain_edited([](Bytes& b) { b[52] = 2; }); },
         "miniSEED decode: unsupported encoding 2"},
        {"quality indicator X", [] { return plain_edited([](Bytes& b) { b[6] = 'X'; }); },
         "miniSEED decode: invalid data quality indicator"},
        {"factor 0 without blockette 100",
         [] { return edited(with([](auto& r) { r.rate_factor = 0; }), [](Bytes&) {}); }, rate},
        {"20000.5 Hz", [] { return edited(with([](auto& r) { r.blockette100_rate = 20000.5f; }), [](Bytes&) {}); },
         rate},
        {"20000 Hz", [] { return edited(with([](auto& r) { r.blockette100_rate = 20000.0f; }), [](Bytes&) {}); }, "",
         [](const MiniseedRecord& r) { EXPECT_EQ(r.sample_rate_hz, 20000.0); }},
        {"0.1 Hz from factor -10", [] { return edited(with([](auto& r) { r.rate_factor = -10; }), [](Bytes&) {}); },
         "", [](const MiniseedRecord& r) { EXPECT_DOUBLE_EQ(r.sample_rate_hz, 0.1); }},
        {"day 366 of a common year",
         [] { return edited(with([](auto& r) { r.year = 2026, r.day_of_year = 366; }), [](Bytes&) {}); }, date},
        {"day 366 of a leap year",
         [] { return edited(with([](auto& r) { r.year = 2024, r.day_of_year = 366; }), [](Bytes&) {}); }, ""},
        {"day 0", [] { return edited(with([](auto& r) { r.day_of_year = 0; }), [](Bytes&) {}); }, date},
        {"hour 24", [] { return edited(with([](auto& r) { r.hour = 24; }), [](Bytes&) {}); }, time},
        {"minute 60", [] { return edited(with([](auto& r) { r.minute = 60; }), [](Bytes&) {}); }, time},
        {"fraction of a whole second", [] { return edited(with([](auto& r) { r.fraction = 10000; }), [](Bytes&) {}); },
         time},
        {"23:59:60", [] {
             // A fraction of 5,000 puts the time half a second into the leap second.
             return edited(with([](auto& r) { r.hour = 23, r.minute = 59, r.second = 60, r.fraction = 5000; }),
                           [](Bytes&) {});
         },
         "",
         [](const MiniseedRecord& r) {
             EXPECT_TRUE(r.time_questionable);
             // 86,399,500 ms after midnight is 23:59:59.5: the leap second is counted as second 59
             // and keeps its fraction instead of running into the next day. The questionable flag
             // marks the time as ambiguous.
             EXPECT_DOUBLE_EQ(std::fmod(r.sample_start_ms, 86'400'000.0), 86'399'500.0);
         }},
        {"quality flags 0x80", [] { return edited(with([](auto& r) { r.data_quality_flags = 0x80; }), [](Bytes&) {}); },
         "",
         [](const MiniseedRecord& r) {
             // The two quality bits are checked both ways, here and in the next case, so that
             // neither one sets the other's field.
             EXPECT_TRUE(r.time_questionable);
             EXPECT_FALSE(r.clipped);
         }},
        {"quality flags 0x02", [] { return edited(with([](auto& r) { r.data_quality_flags = 0x02; }), [](Bytes&) {}); },
         "",
         [](const MiniseedRecord& r) {
             EXPECT_FALSE(r.time_questionable);
             EXPECT_TRUE(r.clipped);
         }},
        {"two blockettes 1001: the first one counts",
         [] {
             // With one blockette 1001 the chain ends at 64, exactly where the data starts, so a
             // second one has no room until the 40 bytes of samples are moved.
             Version2Request request;
             request.blockette1001 = std::pair<std::uint8_t, std::int8_t>{80, -25};
             return edited(request, [](Bytes& b) {
                 // 1000 at 48, 1001 at 56, a second 1001 (quality 70, +40 us) moved in at 64; data at 128.
                 std::copy(b.begin() + 64, b.begin() + 104, b.begin() + 128);
                 // Links the first 1001, at 56, to the new one. This has to follow the copy,
                 // because the lines below overwrite the start of the old samples.
                 put_be(b, 58, std::uint16_t{64});
                 put_be(b, 64, std::uint16_t{1001});
                 put_be(b, 66, std::uint16_t{0});
                 b[68] = 70;
                 b[69] = 40;
                 put_be(b, 44, std::uint16_t{128});
             });
         },
         "",
         [](const MiniseedRecord& r) {
             EXPECT_EQ(r.timing_quality, std::optional<std::uint8_t>(80));
             // The shift is the first blockette's -25 us alone; using the second one would move
             // the time forward by 40 us.
             EXPECT_NEAR(r.sample_start_ms, 1797253507123.4 - 0.025, 1e-3);
             EXPECT_EQ(r.samples.size(), 10u);
         }},
        {"no samples", [] { return edited(with([](auto& r) { r.samples.clear(); }), [](Bytes&) {}); }, waveform},
        {"a NaN float sample", [] {
             return plain_edited([](Bytes& b) {
                 // Declares the payload as floats. The samples start at 64, so the next line
                 // replaces the second one.
                 b[52] = 4;
                 put_be(b, 68, std::numeric_limits<float>::quiet_NaN());
             });
         },
         waveform},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The receive time plays no part in these cases, so 0 will do.
        auto decoded = decode_miniseed_record(c.record(), 0);
        if (c.error.empty()) {
            ASSERT_TRUE(decoded) << decoded.error();
            if (c.check) {
                c.check(*decoded);
            }
        } else {
            // An ASSERT, because reading the error of a decoded record makes no sense. It ends the
            // whole test, so the cases after it do not run, while a wrong text lets the loop go
            // on.
            ASSERT_FALSE(decoded);
            EXPECT_EQ(decoded.error(), c.error);
        }
    }
}

TEST(MiniseedDecoder, ReadsVersion3Records) {
    Version3Request request;
    request.sample_count = 5;
    // The last value is the largest 32-bit integer, which a float could not hold exactly but a
    // double can.
    request.payload = int32_payload_le({10, -20, 30, -40, 2147483647});
    auto decoded = decode_miniseed_record(version3_record(request), 7.0);
    ASSERT_TRUE(decoded) << decoded.error();
    // The identifier loses its "FDSN:" prefix and is split at the underscores; the last three
    // parts, E, H and Z, are joined to form the channel.
    EXPECT_EQ(decoded->network_code, "AM");
    EXPECT_EQ(decoded->station_code, "R1234");
    EXPECT_EQ(decoded->location_code, "00");
    EXPECT_EQ(decoded->channel, "EHZ");
    EXPECT_EQ(decoded->samples, (std::vector<double>{10, -20, 30, -40, 2147483647}));
    // Doubles of this size are about 0.00024 ms apart, so the nanoseconds cannot survive in full
    // and the tolerance is one microsecond.
    EXPECT_NEAR(decoded->sample_start_ms, 1797253507123.456789, 1e-3);
    EXPECT_EQ(decoded->sample_rate_hz, 100.0);
    EXPECT_FALSE(decoded->timing_quality);
    EXPECT_FALSE(decoded->time_questionable);
    EXPECT_FALSE(decoded->clipped);

    // Steim-2 payloads are big-endian: take a packed record's frames.
    PackRequest packing;
    const auto walk = random_walk(300, 29, 5);
    const Bytes packed = pack_with_reference(packing, walk).front();
    Version3Request steim;
    steim.encoding = 11;
    // This identifier has no prefix, an empty location and five parts where the default has six;
    // its last two parts make up the channel.
    steim.identifier = "XX_STA__H_H";
    // The packed record's frames start at 64, after its header and blockettes.
    steim.payload.assign(packed.begin() + 64, packed.end());
    // One record may hold fewer than the 300 samples that were packed, so the count comes from the
    // reference and not from the walk.
    steim.sample_count = static_cast<std::uint32_t>(unpack_with_reference(packed).samples.size());
    auto compressed = decode_miniseed_record(version3_record(steim), 0);
    ASSERT_TRUE(compressed) << compressed.error();
    EXPECT_EQ(compressed->samples, unpack_with_reference(packed).samples);
    EXPECT_EQ(compressed->network_code, "XX");
    EXPECT_EQ(compressed->location_code, "");
    EXPECT_EQ(compressed->channel, "HH");
}

TEST(MiniseedDecoder, RejectsDamagedVersion3Records) {
    Version3Request base;
    base.sample_count = 3;
    base.payload = int32_payload_le({1, 2, 3});
    // A success becomes the text "decoded", so accepted and refused records can share one table
    // and one comparison.
    const auto error_of = [](Bytes bytes) {
        auto decoded = decode_miniseed_record(bytes, 0);
        return decoded ? std::string("decoded") : decoded.error();
    };
    Bytes altered = version3_record(base);
    // Changes one payload bit after the checksum was written, and leaves the header as it was.
    altered.back() ^= 1;
    EXPECT_EQ(error_of(altered), "miniSEED decode: CRC-32C mismatch");
    Bytes cut = version3_record(base);
    // The checksum no longer fits here either, so the expected text shows that the lengths are
    // checked against the buffer first.
    cut.pop_back();
    EXPECT_EQ(error_of(cut), "miniSEED decode: record runs past the buffer");

    struct Case {
        const char* name;
        // Edits the request before the record is written, so the checksum is right and the record
        // gets as far as the check under test.
        std::function<void(Version3Request&)> edit;
        std::string error;
    };
    // The payload of 12 bytes holds three integers. Four times the huge count does not fit 32
    // bits, so a check that multiplied in that width would wrap round. A nanosecond field of 10^9
    // is refused at second 7, while 1.5 * 10^9 is accepted at second 60.
    const Case cases[] = {
        {"more samples than the payload holds", [](auto& r) { r.sample_count = 4; },
         "miniSEED decode: only 3 of 4 samples in the payload"},
        {"a huge sample count", [](auto& r) { r.sample_count = 0xFFFFFFFFu; },
         "miniSEED decode: only 3 of 4294967295 samples in the payload"},
        {"identifier not UTF-8", [](auto& r) { r.identifier = "FDSN:A\xff_B_C_D_E_F"; },
         "miniSEED decode: invalid source identifier"},
        {"identifier of seven parts", [](auto& r) { r.identifier = "FDSN:A_B_C_D_E_F_G"; },
         "miniSEED decode: invalid source identifier"},
        {"extra headers not UTF-8", [](auto& r) { r.extra_headers = "{\"a\":\"\xc3\"}"; },
         "miniSEED decode: extra headers are not UTF-8"},
        {"encoding 19", [](auto& r) { r.encoding = 19; }, "miniSEED decode: unsupported encoding 19"},
        {"negative rate (a period)", [](auto& r) { r.rate_hz = -10.0; }, "invalid miniSEED sample rate"},
        {"no payload and no samples", [](auto& r) { r.payload.clear(), r.sample_count = 0; },
         "empty or non-finite waveform"},
        {"nanosecond 10^9", [](auto& r) { r.nanosecond = 1'000'000'000; }, "invalid miniSEED time"},
        {"leap second with 1.5 s", [](auto& r) { r.second = 60, r.nanosecond = 1'500'000'000; }, "decoded"},
        {"day 366 of 2026", [](auto& r) { r.day_of_year = 366; }, "invalid miniSEED date"},
    };
    for (const auto& c : cases) {
        // Each case starts from a fresh copy, so edits do not add up from one case to the next.
        Version3Request request = base;
        c.edit(request);
        EXPECT_EQ(error_of(version3_record(request)), c.error) << c.name;
    }
}

}  // namespace
}  // namespace quorvel::stations
