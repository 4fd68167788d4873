// Records cut into one-second pieces, and live records measured piece by piece:
// a long record gives the measurement that second-long records of the same
// samples give, while a record that really is late stays unmeasured.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include "station_signals.hpp"
#include "stations/record_slices.hpp"

namespace quorvel::stations {
namespace {

using namespace quorvel::stations::testing;

constexpr double kSliceBase = 1.7e12;

TEST(RecordSlices, CutsWholeSecondsFromTheRecordsStartAndKeepsItsMarks) {
    std::vector<double> samples(100);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<double>(i);
    MiniseedRecord record = station_record("EHZ", kSliceBase + 12.5, 40.0, samples);  // 2.5 s
    record.clipped = true;
    record.timing_quality = 40;
    record.received_at_ms = kSliceBase + 3000;

    const RecordSlices slices(record);
    ASSERT_EQ(slices.count(), 3u);
    const double starts[] = {kSliceBase + 12.5, kSliceBase + 1012.5, kSliceBase + 2012.5};
    const std::size_t sizes[] = {40, 40, 20};
    for (std::size_t i = 0; i < 3; ++i) {
        const MiniseedRecord piece = slices.slice(i);
        EXPECT_DOUBLE_EQ(piece.sample_start_ms, starts[i]) << i;
        EXPECT_EQ(piece.samples.size(), sizes[i]) << i;
        EXPECT_EQ(piece.samples.front(), static_cast<double>(40 * i)) << i;
        EXPECT_DOUBLE_EQ(slices.end_ms(i), miniseed_record_end_ms(piece)) << i;
        EXPECT_TRUE(piece.clipped);
        EXPECT_EQ(piece.timing_quality, std::optional<std::uint8_t>(40));
        EXPECT_EQ(piece.received_at_ms, record.received_at_ms);
        EXPECT_EQ(piece.channel, "EHZ");
    }
    EXPECT_DOUBLE_EQ(slices.end_ms(2), miniseed_record_end_ms(record));

    // Rates the engine refuses, and records of one second or less, stay whole.
    for (double rate : {40.5, 0.5, 40.0}) {
        const MiniseedRecord other = station_record("EHZ", kSliceBase, rate, std::vector<double>(rate == 40.0 ? 40 : 100));
        const RecordSlices whole(other);
        EXPECT_EQ(whole.count(), 1u) << rate;
        EXPECT_EQ(whole.slice(0).samples.size(), other.samples.size()) << rate;
    }
}

// 100 Hz geophone counts of a steady shaking, the three axes of a station.
std::vector<double> steady_shaking(std::size_t axis, std::size_t first_second, std::size_t seconds) {
    const SensorResponse response = geophone_response();
    std::vector<double> samples;
    for (std::size_t i = 0; i < seconds * 100; ++i) {
        const double t = static_cast<double>(first_second) + static_cast<double>(i) / 100.0;
        samples.push_back(geophone_counts(response, 0.02 * (1.0 + static_cast<double>(axis)), 2.0, t));
    }
    return samples;
}

struct LiveMeasured {
    std::map<double, std::optional<double>> pga_by_end;  // of "ready" outputs
    std::size_t outputs = 0;
};

// The same 32 s of three axes in records of `seconds` each, every record arriving
// `delay_ms` after its end.
LiveMeasured measure_live(std::size_t seconds, double delay_ms) {
    MeasurementEngineState engine(geophone_response());
    LiveMeasured measured;
    const char* channels[] = {"EHZ", "EHE", "EHN"};
    for (std::size_t first = 0; first < 32; first += seconds) {
        for (std::size_t axis = 0; axis < 3; ++axis) {
            MiniseedRecord record = station_record(channels[axis], kSliceBase + 1000.0 * static_cast<double>(first), 100.0,
                                                   steady_shaking(axis, first, seconds));
            const double arrival = miniseed_record_end_ms(record) + delay_ms;
            for (const auto& output : ingest_live_record(engine, record, arrival)) {
                ++measured.outputs;
                if (output.measurement.state == OverallState::ready) {
                    measured.pga_by_end[output.measurement.sample_end_ms] = output.pga_gal;
                }
            }
        }
    }
    return measured;
}

TEST(LiveRecordMeasurement, ALongRecordIsMeasuredSecondBySecond) {
    const LiveMeasured by_second = measure_live(1, 300);
    // Ten seconds fill the analysis window; every second after is ready.
    EXPECT_EQ(by_second.outputs, 32u);
    EXPECT_EQ(by_second.pga_by_end.size(), 23u);
    for (double delay : {0.0, 300.0, 3000.0}) {
        const LiveMeasured by_record = measure_live(16, delay);
        EXPECT_EQ(by_record.outputs, 32u) << delay;
        ASSERT_EQ(by_record.pga_by_end.size(), by_second.pga_by_end.size()) << delay;
        for (const auto& [end, pga] : by_second.pga_by_end) {
            ASSERT_TRUE(by_record.pga_by_end.contains(end)) << delay << " at " << end;
            const auto& other = by_record.pga_by_end.at(end);
            ASSERT_TRUE(pga && other) << delay << " at " << end;
            EXPECT_NEAR(*other, *pga, *pga * 1e-9) << delay << " at " << end;
        }
    }
    // Records that really are late are not measured, however long they are.
    EXPECT_EQ(measure_live(16, 6000).outputs, 0u);
    EXPECT_EQ(measure_live(1, 6000).outputs, 0u);
}

}  // namespace
}  // namespace quorvel::stations
