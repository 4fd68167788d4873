// The miniSEED replay: cutting records out of files with their limits, the sort
// by end time, the identity checks, and readings equal to those of the engine
// driven the way the live stream drives it.

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include <nlohmann/json.hpp>

#include "fakes/seedlink_server.hpp"
#include "fakes/station_inventory.hpp"
#include "miniseed_reference.hpp"
#include "stations/station_measurement.hpp"
#include "stations/station_metadata.hpp"
#include "stations/station_replay.hpp"

namespace quorvel::stations {
namespace {

// A whole second, so records of one second each start and end on whole seconds.
constexpr std::int64_t kReplayStartMs = 1'797'253'500'000;

// The live station fake's signal: one 100 Hz Steim-2 record per channel and second.
std::vector<test::RecordBytes> replay_live_records(std::size_t seconds, const std::string& location = "00") {
    std::vector<test::RecordBytes> records;
    // The order fixes the layout that the tests slice by: record 3 · s + c holds second s of
    // channel c, so 0 to 2 are the first second and 3 to 5 the next.
    const std::vector<std::string> channels = {"EHZ", "EHE", "EHN"};
    for (std::size_t s = 0; s < seconds; ++s) {
        const std::int64_t second = kReplayStartMs + static_cast<std::int64_t>(s) * 1000;
        for (std::size_t c = 0; c < channels.size(); ++c) {
            std::vector<std::int32_t> samples(100);
            for (std::size_t i = 0; i < samples.size(); ++i) {
                // Uses absolute time rather than the position in the record, so the sine runs on
                // without a jump from one record to the next.
                const double t = static_cast<double>(second) / 1000.0 + static_cast<double>(i) / 100.0;
                samples[i] = static_cast<std::int32_t>(
                    std::lround(20.0 * std::sin(2.0 * M_PI * 2.0 * t + static_cast<double>(c))));
            }
            records.push_back(test::pack_steim2_record("AM", "R1234", location, channels[c], second, 100.0, samples));
        }
    }
    return records;
}

// Takes the half-open range from `from` up to but not including `to`. Nothing is put between the
// records, so the replay has to find each boundary from the record itself.
ReplayFile replay_concat(const std::vector<test::RecordBytes>& records, std::size_t from, std::size_t to) {
    ReplayFile file;
    for (std::size_t i = from; i < to; ++i) file.insert(file.end(), records[i].begin(), records[i].end());
    return file;
}

// The XML and the three codes must name the same station, as the replay compares them before it
// measures.
ReplayInput replay_input(std::vector<ReplayFile> files) {
    test::StationInventory inventory;
    return ReplayInput{std::move(files), inventory.xml(), "AM", "R1234", "00"};
}

// A success becomes text too, so one comparison can check either an error or the number of decoded
// records, and an unexpected success shows up in the failure message.
std::string replay_error(const Result<std::vector<MiniseedRecord>>& result) {
    return result ? "(decoded " + std::to_string(result->size()) + " records)" : result.error();
}

// Both paths run the same signal, and the readings are matched by the end time of the second they
// cover.
TEST(StationReplay, GivesTheReadingsOfTheLiveEngineWhateverTheFileOrder) {
    const auto records = replay_live_records(20);
    // The live worker feeds records as they arrive, each at about its end time.
    test::StationInventory inventory;
    auto response = parse_sensor_response(inventory.xml());
    ASSERT_TRUE(response) << response.error();
    MeasurementEngineState live(*response);
    std::map<double, std::optional<double>> live_pga;
    for (const auto& bytes : records) {
        auto record = decode_miniseed_record(bytes, 0);
        ASSERT_TRUE(record) << record.error();
        // Each record holds one second, so its end is its start plus 1000 ms.
        const double end = record->sample_start_ms + 1000.0;
        for (const auto& output : ingest_station_samples(live, std::move(record).value(), end)) {
            live_pga[output.measurement.sample_end_ms] = output.pga_gal;
        }
    }
    // Without this floor, two empty maps would compare equal and the test would pass having
    // measured nothing.
    ASSERT_GE(live_pga.size(), 15u);

    // The later half is given first.
    auto replayed = run_qwr_replay(replay_input({replay_concat(records, 30, 60), replay_concat(records, 0, 30)}));
    ASSERT_TRUE(replayed) << replayed.error();
    std::map<double, std::optional<double>> replay_pga;
    for (const auto& reading : *replayed) {
        ASSERT_TRUE(reading.reading.measurement);
        replay_pga[reading.reading.measurement->sample_end_ms] = reading.reading.pga_gal;
        EXPECT_GE(reading.at, reading.reading.measurement->sample_end_ms);
        EXPECT_EQ(reading.reading.connection_state, ConnectionState::online);
    }
    // The doubles are compared exactly. This holds only if the replay feeds the engine the same
    // records in the same order as the live loop, which depends on its sort by end time.
    EXPECT_EQ(replay_pga, live_pga);
    // The map would hide two readings of one second; equal sizes show that each second is reported
    // once.
    EXPECT_EQ(replayed->size(), live_pga.size());
}

// Within a second the three channels end together, so a stable sort is needed to keep them in
// their file order of EHZ, EHE, EHN.
TEST(StationReplay, SortsRecordsStablyByTheirEndTime) {
    const auto records = replay_live_records(2);
    auto sorted = validate_miniseed_replay_input({replay_concat(records, 3, 6), replay_concat(records, 0, 3)});
    ASSERT_TRUE(sorted) << sorted.error();
    std::vector<std::string> order;
    for (const auto& record : *sorted) {
        // The replay puts a record's end time in the received time: data starting at the base
        // second is stamped 1000 ms later.
        order.push_back(record.channel + "@" + std::to_string(static_cast<std::int64_t>(record.received_at_ms)));
    }
    const auto first = std::to_string(kReplayStartMs + 1000), second = std::to_string(kReplayStartMs + 2000);
    EXPECT_EQ(order, (std::vector<std::string>{"EHZ@" + first, "EHE@" + first, "EHN@" + first, "EHZ@" + second,
                                               "EHE@" + second, "EHN@" + second}));
}

TEST(StationReplay, CutsRecordsWithinTheirLimits) {
    using testing::Bytes;
    const auto records = replay_live_records(1);
    const auto& record = records[0];
    // Each case edits its own copy, so no change leaks into the next one.
    auto edited = [&](auto&& edit) {
        Bytes bytes = record;
        edit(bytes);
        return bytes;
    };
    // Bytes 46 and 47 of a miniSEED v2 header give the offset of the first blockette, high byte
    // first.
    const std::size_t b1000 = static_cast<std::size_t>(record[46]) << 8 | record[47];
    // The edits below rely on the first blockette being type 1000, whose byte 6 holds the record
    // length as a power of two. If the packer put another type first, they would change the wrong
    // bytes.
    ASSERT_EQ((record[b1000] << 8 | record[b1000 + 1]), 1000);

    testing::Version3Request v3;
    // Only the declared count is raised and no payload is supplied, so the refusal has to come
    // from the count itself.
    v3.sample_count = 1'000'001;

    struct Case {
        const char* name;
        std::vector<ReplayFile> files;
        std::string error;
    };
    std::vector<Case> cases = {
        {"two records and 10 bytes", {[&] {
             auto file = replay_concat(records, 0, 2);
             // Both records are whole, so the ten bytes left over are what has to be reported.
             file.resize(file.size() + 10, 0);
             return file;
         }()},
         "truncated miniSEED record"},
        {"first blockette at 0", {edited([](Bytes& b) { b[46] = b[47] = 0; })}, "invalid miniSEED blockette chain"},
        {"blockette pointing at itself", {edited([&](Bytes& b) {
             // The type becomes 1, so the search does not end here, and the link to the next
             // blockette leads back to this same offset. Without a check that the chain moves
             // forward, the walk would never finish.
             b[b1000] = 0;
             b[b1000 + 1] = 1;
             b[b1000 + 2] = static_cast<std::uint8_t>(b1000 >> 8);
             b[b1000 + 3] = static_cast<std::uint8_t>(b1000);
         })},
         "invalid miniSEED blockette chain"},
        {"4096-byte record in 4000 bytes", {edited([&](Bytes& b) {
             // 2^12 declares 4096 bytes where 4000 are present, so a reader trusting the header
             // would run 96 bytes past the end.
             b[b1000 + 6] = 12;
             b.resize(4000, 0);
         })},
         "invalid miniSEED length"},
        {"exponent 64", {edited([&](Bytes& b) { b[b1000 + 6] = 64; })}, "invalid record size"},
        // A header written little-endian: its year, and every other field, byte-swapped.
        {"little-endian header", {edited([](Bytes& b) {
             for (std::size_t field : {20u, 22u, 30u, 32u, 34u, 44u, 46u}) std::swap(b[field], b[field + 1]);
         })},
         "unsupported or invalid miniSEED v2 header byte order/year"},
        {"version 3 with too many samples", {testing::version3_record(v3)}, "too many miniSEED samples"},
        {"empty file", {replay_concat(records, 0, 1), {}}, "empty miniSEED file"},
        {"no files", {}, "miniSEED input exceeds local replay limit"},
        {"4097 files of one byte", std::vector<ReplayFile>(4097, ReplayFile{0}),
         "miniSEED input exceeds local replay limit"},
        {"4096 files of 8193 bytes", std::vector<ReplayFile>(4096, ReplayFile(8193, 0)),
         "miniSEED input exceeds local replay limit"},
        {"a record the decoder refuses", {edited([](Bytes& b) { b[20] = 0xFF; })},
         "unsupported or invalid miniSEED v2 header byte order/year"},
    };
    // The size limits are judged on the whole input before anything is decoded. 4097 files are one
    // too many, while 4096 files pass that count and fail on their total of 4096 · 8193 =
    // 33,558,528 bytes. Their zero-filled content would otherwise have drawn a different error.
    for (const auto& c : cases) {
        EXPECT_EQ(replay_error(validate_miniseed_replay_input(c.files)), c.error) << c.name;
    }
}

TEST(StationReplay, CountsSamplesAndRecordsAcrossFiles) {
    // 100,001 records of one sample each: the last one crosses the record limit.
    testing::Version3Request v3;
    // One 32-bit sample is the smallest payload that still decodes, which keeps so many records
    // within the byte limit.
    v3.sample_count = 1;
    v3.encoding = 3;
    v3.payload = testing::int32_payload_le({7});
    const auto one = testing::version3_record(v3);
    ReplayFile file;
    for (int i = 0; i < 100'001; ++i) file.insert(file.end(), one.begin(), one.end());
    // Makes sure the refusal below comes from the count and not from the limit on input bytes.
    ASSERT_LE(file.size(), kMaxReplayBytes);
    EXPECT_EQ(replay_error(validate_miniseed_replay_input({file})), "miniSEED decoded sample limit exceeded");
    // Cuts off exactly one record. The remaining 100,000 are accepted, so that limit is inclusive.
    file.resize(one.size() * 100'000);
    EXPECT_EQ(replay_error(validate_miniseed_replay_input({file})), "(decoded 100000 records)");
}

TEST(StationReplay, ChecksTheXmlAndEveryRecordsIdentityBeforeMeasuring) {
    const auto records = replay_live_records(1);
    const auto good = replay_concat(records, 0, 3);
    struct Case {
        const char* name;
        ReplayInput input;
        std::string error;
    };
    // Starts each case from a valid input and changes one thing, so the error can only come from
    // that change.
    auto with = [&](auto&& edit) {
        auto input = replay_input({good});
        edit(input);
        return input;
    };
    auto other_location = replay_live_records(1, "01");
    // Codes are compared with case, so "am" is not "AM". The padding alone equals the XML limit,
    // and the XML before it takes the total over. The foreign record comes after a valid file,
    // which shows that every record is checked and not just the first.
    const Case cases[] = {
        {"network in other case", with([](ReplayInput& i) { i.network = "am"; }),
         "station XML identity does not match replay metadata"},
        {"XML too large", with([](ReplayInput& i) { i.xml += std::string(kMaxReplayXmlBytes, ' '); }),
         "station XML too large"},
        {"a record of another location", with([&](ReplayInput& i) { i.files.push_back(other_location[0]); }),
         "unsupported channel or mismatched miniSEED station identity"},
        {"a channel the station has no use for", with([&](ReplayInput& i) {
             i.files.push_back(test::pack_steim2_record("AM", "R1234", "00", "HHZ", kReplayStartMs, 100, {1, 2, 3}));
         }),
         "unsupported channel or mismatched miniSEED station identity"},
        {"invalid XML", with([](ReplayInput& i) { i.xml = "<seiscomp"; }), ""},
    };
    for (const auto& c : cases) {
        auto result = run_qwr_replay(c.input);
        ASSERT_FALSE(result) << c.name;
        // An empty text in the table means that the case must fail but its wording is left open,
        // as with the broken XML.
        if (!c.error.empty()) {
            EXPECT_EQ(result.error(), c.error) << c.name;
        }
    }
    EXPECT_EQ(replay_answer_text({}), "[]");
    // Three seconds are far less than the analysis window, and readings are still given, starting
    // with the end of the first second.
    auto replayed = run_qwr_replay(replay_input({replay_concat(replay_live_records(3), 0, 9)}));
    ASSERT_TRUE(replayed) << replayed.error();
    ASSERT_FALSE(replayed->empty());
    const auto end = std::to_string(kReplayStartMs + 1000);
    // Compares just the opening of the answer, cut in mid-word, so the measured values that follow
    // are not pinned. The time is written as a double, hence the ".0".
    const std::string start = R"([{"at":)" + end + R"(.0,"reading":{"connectionState":"online","transpo)";
    EXPECT_EQ(replay_answer_text(*replayed).substr(0, start.size()), start);
}

// 60 s of a quiet 40 Hz station, three axes, as integer counts.
std::vector<std::int32_t> quiet_forty_hertz(std::size_t axis) {
    // 60 seconds at 40 Hz make 2400 samples.
    std::vector<std::int32_t> samples(60 * 40);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double t = static_cast<double>(i) / 40.0;
        // A 1 Hz and a 3 Hz wave are added, so values stay within 500 counts. Only the slower wave
        // is shifted by axis, which makes the three channels differ.
        samples[i] = static_cast<std::int32_t>(std::lround(300.0 * std::sin(2.0 * M_PI * t + static_cast<double>(axis)) +
                                                           200.0 * std::sin(2.0 * M_PI * 3.0 * t)));
    }
    return samples;
}

// Packs the three axes in records of `record_length` bytes, as full as the
// packer makes them, or (0) in records of one second each.
ReplayFile pack_quiet_station(int record_length) {
    ReplayFile file;
    const char* channels[] = {"EHZ", "EHE", "EHN"};
    for (std::size_t axis = 0; axis < 3; ++axis) {
        const auto samples = quiet_forty_hertz(axis);
        std::vector<test::RecordBytes> records;
        if (record_length == 0) {
            // Takes 40 samples at a time, 60 records in all, each starting 1000 ms after the one
            // before.
            for (std::size_t s = 0; s * 40 < samples.size(); ++s) {
                const std::vector<std::int32_t> second(samples.begin() + static_cast<std::ptrdiff_t>(s * 40),
                                                       samples.begin() + static_cast<std::ptrdiff_t>(s * 40 + 40));
                records.push_back(test::pack_steim2_record("AM", "R1234", "00", channels[axis],
                                                           kReplayStartMs + static_cast<std::int64_t>(s) * 1000, 40.0,
                                                           second));
            }
        } else {
            records = test::pack_steim2_records("AM", "R1234", "00", channels[axis], kReplayStartMs, 40.0, samples,
                                                record_length);
        }
        // This is the extreme case the test is after: the engine gets a whole minute of one
        // channel at once.
        if (record_length == 4096) {
            EXPECT_EQ(records.size(), 1u) << "the whole minute in one record";
        }
        // The file holds all of one channel before the next begins, so bringing the three together
        // is left to the replay's sort.
        for (const auto& record : records) file.insert(file.end(), record.begin(), record.end());
    }
    return file;
}

TEST(StationReplay, MeasuresEverySecondHoweverTheRecordsArePacked) {
    std::map<int, std::map<double, std::optional<double>>> ready_pga;  // by record length, by second
    // 0 stands for one record per second and is the reference for the two other packings.
    for (int record_length : {0, 512, 4096}) {
        auto replayed = run_qwr_replay(replay_input({pack_quiet_station(record_length)}));
        ASSERT_TRUE(replayed) << replayed.error();
        for (const auto& reading : *replayed) {
            ASSERT_TRUE(reading.reading.measurement);
            // Readings from before the analysis window is full are left out, because they are not
            // ready yet.
            if (reading.reading.measurement->state == OverallState::ready) {
                ready_pga[record_length][reading.reading.measurement->sample_end_ms] = reading.reading.pga_gal;
            }
        }
    }
    // Ten seconds fill the analysis window; every second after it is ready.
    EXPECT_GE(ready_pga[0].size(), 50u);
    for (int record_length : {512, 4096}) {
        auto& packed = ready_pga[record_length];
        // Different packings may gain or lose one ready second, so the counts may differ by one.
        EXPECT_NEAR(static_cast<double>(packed.size()), static_cast<double>(ready_pga[0].size()), 1.0)
            << record_length;
        for (const auto& [second, pga] : ready_pga[0]) {
            // Skips a second that this packing does not have. The count check above keeps that
            // from hiding a larger gap, and testing first keeps operator[] from inserting an empty
            // entry.
            if (!packed.contains(second)) continue;
            ASSERT_TRUE(pga && packed[second]) << record_length << " at " << second;
            // A relative tolerance takes the place of the exact comparison used for the live
            // engine, because feeding samples in blocks of another size can change the last digits
            // of the sums.
            EXPECT_NEAR(*packed[second], *pga, std::abs(*pga) * 1e-9) << record_length << " at " << second;
        }
    }
}

TEST(StationReplay, ReadsFilesAsBytesAndNamesWhatIsNotAByte) {
    struct Case {
        const char* input;
        const char* error;
    };
    // The outer array holds files and each inner array the bytes of one file. 256 and -1 lie just
    // outside the range of a byte, and 1.5 is refused rather than truncated. An empty file reads
    // here; it is the later validation that rejects it.
    const Case cases[] = {
        {"[[0,1,255],[]]", ""},
        {"[[256]]", "invalid value: integer `256`, expected u8"},
        {"[[-1]]", "invalid value: integer `-1`, expected u8"},
        {"[[1.5]]", "invalid type: floating point `1.5`, expected u8"},
        {"[\"abc\"]", "invalid type: string \"abc\", expected a sequence"},
        {"{}", "invalid type: map, expected a sequence"},
    };
    for (const auto& c : cases) {
        auto files = read_replay_files(nlohmann::json::parse(c.input));
        EXPECT_EQ(files ? std::string() : files.error(), c.error) << c.input;
    }
    // The table checks errors only, so the accepted input is read again to compare its bytes,
    // including the empty second file.
    auto files = read_replay_files(nlohmann::json::parse("[[0,1,255],[]]"));
    ASSERT_TRUE(files);
    EXPECT_EQ(*files, (std::vector<ReplayFile>{{0, 1, 255}, {}}));
}

}  // namespace
}  // namespace quorvel::stations
