// The measurement engine on streams of records: warming up, continuity, holds,
// freshness, the sensor words and the switch between geophone and accelerometer.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

#include "station_signals.hpp"
#include "stations/station_measurement.hpp"

namespace quorvel::stations {
namespace {

using namespace quorvel::stations::testing;

// Whole milliseconds of this size are exact in a double (far below 2^53), so the tests can compare
// start and end times with EXPECT_EQ after adding multiples of 1000.
constexpr double kBase = 1.7e12;
using Signal = std::function<double(std::size_t axis, double t)>;

// The axis number is the phase, so the three axes never carry the same trace. At 13 rad/s this is
// about 2 Hz.
double quiet(std::size_t axis, double t) { return 2000.0 * std::sin(13.0 * t + static_cast<double>(axis)); }

// Feeds whole seconds of 100 Hz records of one channel group, the clock at each record's end.
struct Stream {
    // Carried from call to call, so each second continues the buffers, windows and holds left by
    // the one before.
    MeasurementEngineState state;
    std::vector<MeasurementOutput> outputs;

    explicit Stream(SensorResponse response) : state(std::move(response)) {}

    // The index sets both the record's start time and the t given to the signal, so consecutive
    // indexes form one unbroken trace and a skipped index leaves a gap. The vertical record goes
    // in first and is the only one passed to edit, so a mark on it shows what a single axis does
    // to its whole group. Returns this second's outputs alone; the running list also keeps them.
    std::vector<MeasurementOutput> second(std::size_t index, const char* group, const Signal& signal,
                                          const std::function<void(MiniseedRecord&)>& edit = {}) {
        std::vector<MeasurementOutput> produced;
        const char* axes[3] = {"Z", "E", "N"};
        for (std::size_t k = 0; k < 3; ++k) {
            std::vector<double> samples;
            for (int i = 0; i < 100; ++i) samples.push_back(signal(k, static_cast<double>(index) + i / 100.0));
            MiniseedRecord record =
                station_record(std::string(group) + axes[k], kBase + 1000.0 * static_cast<double>(index), 100.0,
                               std::move(samples));
            if (edit && k == 0) edit(record);
            // 100 samples at 100 Hz last 1000 ms. Taken before the record is moved into the call,
            // and after the edit, so a changed start time would move the clock too.
            const double now = record.sample_start_ms + 1000.0;
            for (auto& output : ingest_station_samples(state, std::move(record), now)) produced.push_back(output);
        }
        outputs.insert(outputs.end(), produced.begin(), produced.end());
        return produced;
    }
};

// Joins overall state, source, geophone word and accelerometer word, with "-" when no source is
// chosen, so one comparison covers the whole verdict: "ready/geophone/ready/uncalibrated".
std::string words(const MeasurementOutput& o) {
    const auto& m = o.measurement;
    return std::string(overall_state_text(m.state)) + "/" + (m.source ? measurement_source_text(*m.source) : "-") +
           "/" + sensor_state_text(m.geophone_state) + "/" + sensor_state_text(m.accelerometer_state);
}

TEST(StationMeasurement, MeasuresTheDesignedSignalStreamedAtOneHundredHertz) {
    const SensorResponse response = geophone_response();
    Stream stream(response);
    // Only the vertical axis moves, so the expected peak comes from a single component. Read as
    // m/s², the 0.5 is the 50 Gal checked below, as 1 Gal is 0.01 m/s².
    const Signal signal = [&](std::size_t axis, double t) {
        return axis == 0 ? geophone_counts(response, 0.5, 2.0, t) : 0.0;
    };
    for (std::size_t s = 0; s < 20; ++s) {
        const auto produced = stream.second(s, "EH", signal);
        ASSERT_EQ(produced.size(), 1u) << s;
        const auto& output = produced.front();
        ASSERT_TRUE(output.waveform);
        EXPECT_EQ(output.waveform->start_ms, kBase + 1000.0 * static_cast<double>(s));
        EXPECT_EQ(output.waveform->reset, s == 0);
        EXPECT_FALSE(output.measurement.range_switching_enabled);
        // Second s completes s + 1 seconds of data, so s = 9 is the first with a full ten-second
        // window. Until then the output still carries waveform and sample rate, but no PGA and no
        // source.
        if (s < 9) {
            EXPECT_EQ(words(output), "warmingUp/-/warmingUp/uncalibrated") << s;
            EXPECT_FALSE(output.pga_gal);
            EXPECT_EQ(output.sample_rate_hz, 100u);
            continue;
        }
        EXPECT_EQ(words(output), "ready/geophone/ready/uncalibrated") << s;
        ASSERT_TRUE(output.pga_gal);
        EXPECT_NEAR(*output.pga_gal, 50.0, 1.0) << s;
        EXPECT_EQ(output.measurement.sample_end_ms, kBase + 1000.0 * static_cast<double>(s + 1));
        EXPECT_TRUE(output.measurement.geophone_peak_mm_s);
    }
}

// Feeds two one-second records to the east axis alone and looks at its buffer. The second record
// is expected at base + 1000, and one sample lasts 10 ms.
TEST(StationMeasurement, KeepsEachAxisContinuous) {
    struct Case {
        const char* name;
        double offset_ms;  // of the second record against the expected start
        std::size_t buffered;
        double first_sample_ms;
    };
    // A 2 ms delay is within half a sample: both records stay (200) and the buffer is re-timed
    // from the newer one, 1002 - 100 * 10 = 2. A delay of a whole sample drops the old data,
    // leaving 100 samples from 1010. At 20 ms early, two samples are already present, so 100 + 98
    // remain. At 4 ms early nothing is dropped and, unlike the late case, the start stays at base.
    const Case cases[] = {
        {"2 ms late: re-timed", 2.0, 200, kBase + 2.0},
        {"10 ms late: a gap restarts the axis", 10.0, 100, kBase + 1010.0},
        {"20 ms early: two samples overlap", -20.0, 198, kBase},
        {"4 ms early: within half a sample", -4.0, 200, kBase},
    };
    for (const auto& c : cases) {
        // Each case needs its own engine, or the buffer of the case before would decide what
        // counts as continuous.
        MeasurementEngineState state(geophone_response());
        const std::vector<double> second(100, 1.0);
        (void)ingest_station_samples(state, station_record("EHE", kBase, 100, second), kBase + 1000);
        (void)ingest_station_samples(state, station_record("EHE", kBase + 1000 + c.offset_ms, 100, second),
                                     kBase + 2000);
        const auto& axis = state.groups[kGeophoneGroup]->axes[1];
        EXPECT_EQ(axis.samples.size(), c.buffered) << c.name;
        EXPECT_DOUBLE_EQ(*axis.first_sample_ms, c.first_sample_ms) << c.name;
    }
}

TEST(StationMeasurement, AlignsTheAxesIntoChunksAndMarksResets) {
    MeasurementEngineState state(geophone_response());
    // Each value is its own index, so the chunk shows which samples were taken: 102 samples from
    // 20 ms early must come out as 2 to 101.
    std::vector<double> early(102);
    for (std::size_t i = 0; i < early.size(); ++i) early[i] = static_cast<double>(i);
    // EHZ starts two samples before the other axes: its first two samples are skipped.
    (void)ingest_station_samples(state, station_record("EHZ", kBase - 20, 100, early), kBase + 1000);
    (void)ingest_station_samples(state, station_record("EHE", kBase, 100, std::vector<double>(100, 1.0)), kBase + 1000);
    // The third axis completes the second, so this call is the one that yields the chunk.
    auto outputs =
        ingest_station_samples(state, station_record("EHN", kBase, 100, std::vector<double>(100, 2.0)), kBase + 1000);
    ASSERT_EQ(outputs.size(), 1u);
    const WaveformChunk& first = *outputs[0].waveform;
    EXPECT_EQ(first.start_ms, kBase);
    EXPECT_TRUE(first.reset);
    EXPECT_EQ(first.vertical.front(), 2.0);
    EXPECT_EQ(first.vertical.back(), 101.0);

    // The next second follows; one after a two-second gap on every axis starts anew.
    const auto second_at = [&](double start) {
        std::vector<MeasurementOutput> produced;
        for (const char* channel : {"EHZ", "EHE", "EHN"})
            for (auto& o : ingest_station_samples(state, station_record(channel, start, 100, std::vector<double>(100, 3.0)),
                                                  start + 1000))
                produced.push_back(std::move(o));
        return produced;
    };
    // The early EHZ record held 1020 ms, so it too ended at base + 1000 and all three axes
    // continue without a gap.
    auto next = second_at(kBase + 1000);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_FALSE(next[0].waveform->reset);
    auto after_gap = second_at(kBase + 4000);
    ASSERT_EQ(after_gap.size(), 1u);
    EXPECT_TRUE(after_gap[0].waveform->reset);
    EXPECT_EQ(after_gap[0].waveform->start_ms, kBase + 4000);
    EXPECT_EQ(state.histories[kGeophoneGroup].size(), 1u);  // the reset emptied the history
}

// One engine serves all the cases: a record wrongly accepted would leave a group behind and fail
// the checks after it.
TEST(StationMeasurement, IgnoresRecordsItCannotUse) {
    MeasurementEngineState state(geophone_response());
    const std::vector<double> second(100, 1.0);
    // The fast record lasts only about 5 ms and so ends 995 ms before now, well inside the age
    // that ordinary records may have; its rate alone rules it out.
    const MiniseedRecord ignored[] = {
        station_record("ENZ", kBase, 100, second),    // no accelerometer calibration
        station_record("BHZ", kBase, 100, second),    // another channel
        station_record("EHZ", kBase, 100.5, second),  // fractional rate
        station_record("EHZ", kBase, 20001, second),  // too fast
        station_record("EHZ", kBase - 6000, 100, second),  // ends 6000 ms before now
        station_record("EHZ", kBase + 1500, 100, second),  // ends 1500 ms after now
    };
    for (const auto& record : ignored) {
        EXPECT_TRUE(ingest_station_samples(state, record, kBase + 1000).empty());
        EXPECT_FALSE(state.groups[kGeophoneGroup]) << record.channel;
        EXPECT_FALSE(state.groups[kAccelerometerGroup]) << record.channel;
    }
}

// The 50 Hz record starts exactly where the next one is due, so only the rate can cause the
// restart. One axis is enough to clear history and window for the whole group; the window's rate
// stays 0 because no chunk can be aligned from a single axis.
TEST(StationMeasurement, RestartsTheGroupWhenTheRateChanges) {
    Stream stream(geophone_response());
    for (std::size_t s = 0; s < 12; ++s) stream.second(s, "EH", quiet);
    EXPECT_EQ(stream.state.histories[kGeophoneGroup].size(), 12u);
    (void)ingest_station_samples(stream.state, station_record("EHZ", kBase + 12000, 50, std::vector<double>(50, 1.0)),
                                 kBase + 13000);
    EXPECT_EQ(stream.state.groups[kGeophoneGroup]->sample_rate_hz, 50u);
    EXPECT_TRUE(stream.state.histories[kGeophoneGroup].empty());
    EXPECT_TRUE(stream.state.windows[kGeophoneGroup].axes[0].empty());
    EXPECT_EQ(stream.state.windows[kGeophoneGroup].sample_rate_hz, 0u);
}

TEST(StationMeasurement, HoldsClippedAndQuestionableDataForTenSeconds) {
    struct Case {
        const char* name;
        std::function<void(MiniseedRecord&)> mark;
        const char* held;  // geophone word while held; empty: no hold
    };
    const Case cases[] = {
        {"clipped", [](MiniseedRecord& r) { r.clipped = true; }, "clipped"},
        {"time questionable", [](MiniseedRecord& r) { r.time_questionable = true; }, "invalid"},
        {"timing quality 49", [](MiniseedRecord& r) { r.timing_quality = 49; }, "invalid"},
        {"timing quality 50", [](MiniseedRecord& r) { r.timing_quality = 50; }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Stream stream(geophone_response());
        // Twelve seconds take the engine past its warm-up, so a word other than "ready" can only
        // come from the mark.
        for (std::size_t s = 0; s < 12; ++s) stream.second(s, "EH", quiet);
        // The record of second 12 ends at base + 13000: held until base + 23000.
        for (std::size_t s = 12; s < 24; ++s) {
            const auto produced = stream.second(s, "EH", quiet, s == 12 ? c.mark : nullptr);
            ASSERT_EQ(produced.size(), 1u);
            const double now = kBase + 1000.0 * static_cast<double>(s + 1);
            // The bound is strict: second 21 ends at base + 22000 and is still held, while second
            // 22 ends at exactly base + 23000 and is ready again.
            const bool held = *c.held && now < kBase + 23000.0;
            EXPECT_EQ(sensor_state_text(produced[0].measurement.geophone_state), std::string(held ? c.held : "ready"))
                << s;
            EXPECT_EQ(overall_state_text(produced[0].measurement.state), std::string(held ? "limited" : "ready")) << s;
        }
    }
}

TEST(StationMeasurement, ReportsAStaleGeophoneAndAnUnavailableAccelerometer) {
    Stream stream(geophone_response(false, true));
    for (std::size_t s = 0; s < 12; ++s) {
        const auto produced = stream.second(s, "EH", quiet);
        // A calibrated accelerometer that sends nothing shares the warm-up word at first, and
        // becomes unavailable once the geophone is ready.
        EXPECT_EQ(words(produced.front()), s < 9 ? "warmingUp/-/warmingUp/warmingUp" : "ready/geophone/ready/unavailable")
            << s;
    }
    // The geophone's newest result ends at base + 12000; accelerometer data 6 s later.
    const auto late = stream.second(17, "EN", quiet);
    ASSERT_EQ(late.size(), 1u);
    EXPECT_EQ(words(late.front()), "limited/-/stale/warmingUp");
    EXPECT_EQ(late.front().measurement.sample_end_ms, kBase + 12000.0);
    EXPECT_FALSE(late.front().waveform);
}

TEST(StationMeasurement, SwitchesToTheAccelerometerNearTheGeophoneRangeAndBack) {
    Stream stream(geophone_response(true, true));
    const Signal accelerometer = [](std::size_t axis, double t) {
        return 100.0 * std::sin(2.0 * std::numbers::pi * 3.0 * t + static_cast<double>(axis));
    };
    for (std::size_t s = 0; s < 12; ++s) {
        // The accelerometer goes first so that its result for the same second exists when the
        // geophone output picks a source. The PGA comparison below relies on this order.
        stream.second(s, "EN", accelerometer);
        stream.second(s, "EH", quiet);
    }
    EXPECT_EQ(words(stream.outputs.back()), "ready/geophone/ready/ready");
    EXPECT_TRUE(stream.outputs.back().measurement.range_switching_enabled);

    // One second whose vertical peak is 20 mm/s (0.8 of 25): the accelerometer at once.
    stream.second(12, "EN", accelerometer);
    // Exactly one sample, number 50 of the second, falls within the tolerance around 12.5.
    const auto spike = stream.second(12, "EH", [](std::size_t axis, double t) {
        return axis == 0 && std::abs(t - 12.5) < 1e-9 ? 0.020 * kGeophoneGain : quiet(axis, t);
    });
    ASSERT_EQ(spike.size(), 1u);
    EXPECT_EQ(words(spike.front()), "ready/accelerometer/nearRange/ready");
    EXPECT_GE(*spike.front().measurement.geophone_peak_mm_s, 20.0);
    EXPECT_EQ(spike.front().pga_gal, stream.state.histories[kAccelerometerGroup].back().pga_gal);

    // The spike stays in the ten-second window through second 21; the results of
    // seconds 22 .. 27 are below 15 mm/s, and the sixth of them ends 5000 ms after the first.
    for (std::size_t s = 13; s < 30; ++s) {
        stream.second(s, "EN", accelerometer);
        const auto produced = stream.second(s, "EH", quiet);
        ASSERT_EQ(produced.size(), 1u);
        // The way back is slower than the way out. From second 22 the geophone word is "ready"
        // again, yet the accelerometer stays the source through second 26, until the peak has been
        // below 15 mm/s (0.6 of 25) for 5000 ms.
        const char* source = s < 27 ? "accelerometer" : "geophone";
        ASSERT_TRUE(produced.front().measurement.source) << s;
        EXPECT_EQ(measurement_source_text(*produced.front().measurement.source), std::string(source)) << s;
        EXPECT_EQ(sensor_state_text(produced.front().measurement.geophone_state),
                  std::string(s < 22 ? "nearRange" : "ready"))
            << s;
    }
}

// The spike is 0.5 m/s, or 500 mm/s, far above the range used in the switching test. It lies in
// second 12 and is still in the window of the last output, and the accelerometer is ready, so only
// the absent range limit keeps the geophone as source.
TEST(StationMeasurement, WithoutARangeLimitTheGeophoneKeepsTheMeasurement) {
    Stream stream(geophone_response(false, true));
    for (std::size_t s = 0; s < 14; ++s) {
        stream.second(s, "EN", quiet);
        stream.second(s, "EH", [](std::size_t axis, double t) {
            return axis == 0 && std::abs(t - 12.5) < 1e-9 ? 0.5 * kGeophoneGain : quiet(axis, t);
        });
    }
    EXPECT_EQ(words(stream.outputs.back()), "ready/geophone/ready/ready");
    EXPECT_FALSE(stream.state.accelerometer_active);
}

}  // namespace
}  // namespace quorvel::stations
