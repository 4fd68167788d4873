/*
 * Replays recorded miniSEED files through the station measurement engine and writes the resulting
 * readings as JSON. `run_qwr_replay` checks the station XML against the requested identity, has
 * `RecordCutter` cut and decode the files into records sorted by time, and refuses the input if a
 * record belongs to another station or channel. `run_replay_measurement` then feeds one-second
 * slices of all records to a single engine in time order, through `ReplaySliceMerge`. Errors
 * travel back as `Result` values, and the first one ends the replay.
 */
#include "stations/station_replay.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <queue>
#include <set>
#include <tuple>
#include <span>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "stations/record_slices.hpp"
#include "stations/station_json.hpp"
#include "stations/station_measurement.hpp"
#include "stations/station_metadata.hpp"
#include "support/json_read.hpp"
#include "support/json_write.hpp"

namespace quorvel::stations {

namespace {

// Where the cutter reads a record's length, relative to the record's start.
namespace replay_layout {
constexpr std::size_t kV3SampleCount = 24;     // little-endian u32
constexpr std::size_t kV3IdentifierLength = 33;  // u8
constexpr std::size_t kV3ExtraLength = 34;     // little-endian u16
constexpr std::size_t kV3PayloadLength = 36;   // little-endian u32
constexpr std::size_t kV3FixedBytes = 40;
constexpr std::size_t kV2Year = 20;            // big-endian u16
constexpr std::uint16_t kV2MinYear = 1900;
constexpr std::uint16_t kV2MaxYear = 2200;
constexpr std::size_t kV2FirstBlockette = 46;  // big-endian u16
constexpr std::size_t kBlocketteBytes = 8;
// An exponent of this kind is found only in a blockette 1000, so the chain is followed until one
// turns up.
constexpr std::uint16_t kBlockette1000 = 1000;
constexpr std::size_t kB1000Exponent = 6;  // u8, relative to the blockette
// A limit on the work for one record, on top of the check for repeated offsets.
constexpr std::size_t kMaxWalkedBlockettes = 64;
}  // namespace replay_layout

const std::set<std::string> kReplayChannels = {"EHZ", "EHE", "EHN", "ENZ", "ENE", "ENN"};

// These readers check no bounds; callers must have made sure that the bytes exist.
std::uint16_t replay_be16(const std::uint8_t* at) { return static_cast<std::uint16_t>(at[0] << 8 | at[1]); }
std::uint16_t replay_le16(const std::uint8_t* at) { return static_cast<std::uint16_t>(at[1] << 8 | at[0]); }
std::uint32_t replay_le32(const std::uint8_t* at) {
    // Each byte is widened before its shift, because shifting a promoted int by 24 could run into
    // the sign bit.
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

bool is_replay_version3(const std::uint8_t* at) { return at[0] == 'M' && at[1] == 'S' && at[2] == 3; }

// Length of the version 3 record at `at`, `remaining` bytes of the file left.
Result<std::uint64_t> version3_length(const std::uint8_t* at) {
    using namespace replay_layout;
    // Refuses an oversized sample count from the header alone, before anything is decoded.
    if (replay_le32(at + kV3SampleCount) > kMaxReplayV3Samples) return fail("too many miniSEED samples");
    // Summed in 64 bits, so a payload length near the 32-bit maximum cannot wrap to a small
    // record. An identifier of 20 bytes, no extra headers and a payload of 400 give 460.
    return std::uint64_t{kV3FixedBytes} + at[kV3IdentifierLength] + replay_le16(at + kV3ExtraLength) +
           replay_le32(at + kV3PayloadLength);
}

// Length of the version 2 record at `at` from its blockette 1000.
Result<std::uint64_t> version2_length(const std::uint8_t* at, std::size_t remaining) {
    using namespace replay_layout;
    // A header written little-endian shows first in its year; its blockette
    // offsets would read as nonsense and hide why the record is refused.
    const std::uint16_t year = replay_be16(at + kV2Year);
    // The year 2024 is 0x07E8; with its bytes swapped it reads as 59399 and falls outside the
    // range.
    if (year < kV2MinYear || year > kV2MaxYear) return fail("unsupported or invalid miniSEED v2 header byte order/year");
    std::set<std::size_t> visited;
    std::size_t offset = replay_be16(at + kV2FirstBlockette);
    for (;;) {
        // An offset must lie past the header and leave room for 8 bytes in the rest of the file,
        // as the record's own length is not known yet. A repeated offset means the chain loops.
        if (offset < kMiniseedMinBytes || offset + kBlocketteBytes > remaining || !visited.insert(offset).second ||
            visited.size() > kMaxWalkedBlockettes) {
            return fail("invalid miniSEED blockette chain");
        }
        if (replay_be16(at + offset) == kBlockette1000) break;
        // The next offset counts from the start of the record; zero marks the end of the chain,
        // here reached without a blockette 1000.
        offset = replay_be16(at + offset + 2);
        if (offset == 0) return fail("invalid miniSEED blockette chain");
    }
    const std::uint8_t exponent = at[offset + kB1000Exponent];
    // Shifting a 64-bit value by 64 or more is undefined. An exponent of 9 gives 512 bytes and 12
    // gives 4096; `cut_record` applies the real size limits.
    if (exponent >= 64) return fail("invalid record size");
    return std::uint64_t{1} << exponent;
}

// The IEEE total order as a signed integer key: negatives first, NaN after +inf.
std::int64_t total_order_key(double value) {
    auto bits = std::bit_cast<std::int64_t>(value);
    // For negative values the mask flips all bits but the sign, so larger magnitudes sort lower;
    // positive values stay unchanged. -0.0 becomes -1 and +0.0 stays 0. Unlike `<` on doubles, the
    // keys give sorting a consistent order even with NaN.
    return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

// Collects the records of all files, so its limits apply to the whole input. Call `cut_file` for
// each file, then `take_sorted` once, which moves the records out.
class RecordCutter {
public:
    Status cut_file(const ReplayFile& file) {
        if (file.empty()) return fail("empty miniSEED file");
        std::size_t position = 0;
        // Records must follow each other without gaps. There is no search for the next header
        // after a bad one: the first failure ends the cut.
        while (position < file.size()) {
            auto length = cut_record(file, position);
            if (!length) return std::move(length).take_error();
            position += *length;
        }
        return {};
    }

    std::vector<MiniseedRecord> take_sorted() {
        // Stable, so records with equal times keep the order of the files and their order within a
        // file.
        std::stable_sort(records_.begin(), records_.end(), [](const MiniseedRecord& a, const MiniseedRecord& b) {
            return total_order_key(a.received_at_ms) < total_order_key(b.received_at_ms);
        });
        return std::move(records_);
    }

private:
    Result<std::size_t> cut_record(const ReplayFile& file, std::size_t position) {
        const std::size_t remaining = file.size() - position;
        // Comes before any header read, since the version test and the length functions rely on
        // these bytes being there.
        if (remaining < kMiniseedMinBytes) return fail("truncated miniSEED record");
        const std::uint8_t* at = file.data() + position;
        auto length = is_replay_version3(at) ? version3_length(at) : version2_length(at, remaining);
        if (!length) return std::move(length).take_error();
        // Compared in 64 bits before the cast to `size_t`, which could otherwise cut a huge length
        // down to a plausible one.
        if (*length < kMiniseedMinBytes || *length > kMiniseedMaxBytes || *length > remaining) {
            return fail("invalid miniSEED length");
        }
        const auto size = static_cast<std::size_t>(*length);
        auto record = decode_miniseed_record(std::span<const std::uint8_t>(at, size), 0);
        if (!record) return std::move(record).take_error();
        // Uses the end time of the recorded data as the receive time, so the later sort follows
        // the recording and not the order of the files.
        record->received_at_ms = miniseed_record_end_ms(*record);
        samples_ += record->samples.size();
        // The sample total already includes this record, while the record count does not, so both
        // limits may be reached exactly but not passed.
        if (samples_ > kMaxReplaySamples || records_.size() >= kMaxReplayRecords) {
            return fail("miniSEED decoded sample limit exceeded");
        }
        records_.push_back(std::move(record).value());
        return size;
    }

    std::vector<MiniseedRecord> records_;
    std::uint64_t samples_ = 0;
};

// Truncated toward zero, saturating at both ends, 0 for NaN.
std::int64_t replay_time_ms(double value) {
    // Casting NaN or an out-of-range double to an integer is undefined, so both are settled before
    // the final cast. 1234.9 becomes 1234 and -1.5 becomes -1.
    if (std::isnan(value)) return 0;
    constexpr double kLimit = 9223372036854775808.0;  // 2^63
    // 2^63 is exact as a double but one more than the largest result, hence `>=` here; -2^63
    // itself fits, hence the strict `<` below.
    if (value >= kLimit) return std::numeric_limits<std::int64_t>::max();
    if (value < -kLimit) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

// The one-second pieces of all records in the order of their ends (ties: in the
// records' order, then in order within the record), made one at a time: the
// three axes of a long record then go in second by second, as a live station
// sends them, and none of them outgrows the engine's 30 s per axis.
class ReplaySliceMerge {
public:
    struct Next {
        MiniseedRecord slice;
        double end_ms = 0;
    };

    // The queue holds at most one cursor per record, its next slice, so slices are not all built
    // in advance.
    explicit ReplaySliceMerge(const std::vector<MiniseedRecord>& records) {
        slices_.reserve(records.size());
        for (const auto& record : records) slices_.emplace_back(record);
        for (std::size_t i = 0; i < slices_.size(); ++i) queue_.push({total_order_key(slices_[i].end_ms(0)), i, 0});
    }

    std::optional<Next> next() {
        if (queue_.empty()) return std::nullopt;
        const Cursor cursor = queue_.top();
        queue_.pop();
        const RecordSlices& slices = slices_[cursor.record];
        Next next{slices.slice(cursor.slice), slices.end_ms(cursor.slice)};
        // The record's following slice enters only now. With ends 1000 and 2000 in one record and
        // 1500 and 2500 in another, slices come out as 1000, 1500, 2000, 2500. This needs the ends
        // within a record not to decrease.
        if (cursor.slice + 1 < slices.count()) {
            queue_.push({total_order_key(slices.end_ms(cursor.slice + 1)), cursor.record, cursor.slice + 1});
        }
        return next;
    }

private:
    struct Cursor {
        // The integer key instead of the double, so that NaN cannot upset the heap.
        std::int64_t end_key;
        std::size_t record;
        std::size_t slice;
        // The queue's top is its greatest element: the earliest end ranks greatest.
        bool operator<(const Cursor& other) const {
            return std::tie(end_key, record, slice) > std::tie(other.end_key, other.record, other.slice);
        }
    };

    std::vector<RecordSlices> slices_;
    std::priority_queue<Cursor> queue_;
};

// Codes must match exactly, and the channel must be one of the six in `kReplayChannels`.
bool matches_identity(const MiniseedRecord& record, const ReplayInput& input) {
    return record.network_code == input.network && record.station_code == input.station &&
           record.location_code == input.location && kReplayChannels.count(record.channel) > 0;
}

}  // namespace

// Checks the file count and total size before decoding starts; an empty list is refused as well.
// One cutter serves all files, so the result is a single sorted sequence.
Result<std::vector<MiniseedRecord>> validate_miniseed_replay_input(const std::vector<ReplayFile>& files) {
    std::uint64_t total = 0;
    for (const auto& file : files) total += file.size();
    if (files.empty() || files.size() > kMaxReplayFiles || total > kMaxReplayBytes) {
        return fail("miniSEED input exceeds local replay limit");
    }
    RecordCutter cutter;
    for (const auto& file : files) {
        if (auto cut = cutter.cut_file(file); !cut) return std::move(cut).take_error();
    }
    return cutter.take_sorted();
}

std::vector<ReplayReading> run_replay_measurement(std::vector<MiniseedRecord> records,
                                                  const SensorResponse& response) {
    // One engine for the whole replay: what it has built up from earlier slices carries over,
    // which is why the slices must arrive in time order.
    MeasurementEngineState engine(response);
    std::vector<ReplayReading> readings;
    ReplaySliceMerge merge(records);
    while (auto next = merge.next()) {
        const double at = next->end_ms;
        // A slice may yield no output or several; all of its readings share the slice's end time.
        for (const auto& output : ingest_station_samples(engine, std::move(next->slice), at)) {
            // Starts from a new status for each output, so nothing is carried over from the
            // previous reading.
            ReplayReading reading{at, new_station_status()};
            apply_station_measurement(reading.reading, output, replay_time_ms(at));
            readings.push_back(std::move(reading));
        }
    }
    return readings;
}

Result<std::vector<ReplayReading>> run_qwr_replay(ReplayInput input) {
    if (input.xml.size() > kMaxReplayXmlBytes) return fail("station XML too large");
    auto metadata = parse_station_metadata(input.xml);
    if (!metadata) return std::move(metadata).take_error();
    // Compared before the files are decoded, so a wrong XML is refused without that work.
    if (metadata->network_code != input.network || metadata->station_code != input.station ||
        metadata->location_code != input.location) {
        return fail("station XML identity does not match replay metadata");
    }
    auto response = parse_sensor_response(input.xml);
    if (!response) return std::move(response).take_error();
    auto records = validate_miniseed_replay_input(input.files);
    if (!records) return std::move(records).take_error();
    input.files = {};  // the bytes are no longer needed; release them before measuring
    // Runs over all records before measuring, so one foreign record rejects the whole replay
    // instead of leaving partial readings. `input` still holds the codes; only its files were
    // released.
    for (const auto& record : *records) {
        if (!matches_identity(record, input)) {
            return fail("unsupported channel or mismatched miniSEED station identity");
        }
    }
    return run_replay_measurement(std::move(records).value(), *response);
}

// Serialises one reading at a time and appends its text, so no JSON tree of the whole answer is
// held. No readings give `[]`.
std::string replay_answer_text(const std::vector<ReplayReading>& readings) {
    std::string text = "[";
    for (const auto& reading : readings) {
        // Only the opening bracket is there before the first item, so a length above 1 means a
        // comma is due.
        if (text.size() > 1) text += ',';
        nlohmann::ordered_json item;
        // JSON has no NaN or infinity, so such a time is written as null.
        item["at"] = std::isfinite(reading.at) ? nlohmann::ordered_json(reading.at) : nlohmann::ordered_json(nullptr);
        item["reading"] = station_reading_json(reading.reading);
        text += to_json_text(item);
    }
    text += ']';
    return text;
}

// Each file may be one binary value or an array of numbers, and both forms may be mixed in a list.
// The first bad entry fails the whole call; count and size limits are left to
// `validate_miniseed_replay_input`.
Result<std::vector<ReplayFile>> read_replay_files(const nlohmann::json& value) {
    // A payload parsed for this command keeps each file's bytes as one binary value.
    if (value.is_binary()) {
        return fail(fmt::format("invalid type: integer `{}`, expected a sequence", value.get_binary().front()));
    }
    if (!value.is_array()) return fail(json_read::invalid_type(value, "a sequence"));
    std::vector<ReplayFile> files;
    files.reserve(value.size());
    for (const auto& file : value) {
        if (file.is_binary()) {
            files.emplace_back(file.get_binary().begin(), file.get_binary().end());
            continue;
        }
        if (!file.is_array()) return fail(json_read::invalid_type(file, "a sequence"));
        ReplayFile bytes;
        bytes.reserve(file.size());
        for (const auto& item : file) {
            // Must come before the test for integers, which is also true for unsigned values.
            // Parsed text stores non-negative integers as unsigned, so 255 is accepted here and
            // 256 refused.
            if (item.is_number_unsigned()) {
                const auto number = item.get<std::uint64_t>();
                if (number > 255) return fail(fmt::format("invalid value: integer `{}`, expected u8", number));
                bytes.push_back(static_cast<std::uint8_t>(number));
            } else if (item.is_number_integer()) {
                // Reached by signed values, such as -1 in parsed text; reported as a wrong value,
                // while a fraction or a string below is a wrong type.
                return fail(fmt::format("invalid value: integer `{}`, expected u8", item.get<std::int64_t>()));
            } else {
                return fail(json_read::invalid_type(item, "u8"));
            }
        }
        files.push_back(std::move(bytes));
    }
    return files;
}

}  // namespace quorvel::stations
