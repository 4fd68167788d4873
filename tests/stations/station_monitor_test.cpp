/*
 * Exercises station address checking, the status a monitor publishes, the ring of recent waveform
 * blocks and the thirty-second three-axis waveform, largely through exact values and JSON text. A
 * monitor needs an address, metadata and an identity before start() moves it to connecting; the
 * tests then read its generation and hand that number back with each write. A write carrying an
 * outdated number is refused, which keeps an abandoned connection out of the state. Ageing,
 * intensity and the ring limits are checked on plain values through free functions, with no
 * monitor involved.
 */
#include "stations/station_monitor.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include <nlohmann/json.hpp>

#include "stations/station_json.hpp"
#include "support/json_write.hpp"

namespace quorvel::stations {
namespace {

// Milliseconds since the epoch. The value is far below 2^53, so it converts to double exactly and
// the one-millisecond edges in the ageing cases are not blurred by rounding.
constexpr std::int64_t kNow = 1'765'000'000'000;

// The clock is passed in and captures `now` by value, so time stands still for the whole test and
// no result depends on how long it runs.
std::shared_ptr<StationMonitor> monitor_at(std::int64_t now = kNow) {
    return std::make_shared<StationMonitor>([now] { return now; });
}

// Comparing text pins the field order, the nulls and the number format along with the values.
std::string reading_text(const StationStatus& status) { return to_json_text(station_reading_json(status)); }

// The sequence is left unset because the ring assigns it on push. The start and receive times also
// keep their defaults, which is why the block JSON further down shows 0.0 for both.
WaveformBlock block_of(std::size_t samples) {
    WaveformBlock block;
    block.network_code = "AM";
    block.station_code = "R1234";
    block.location_code = "00";
    block.channel = "EHZ";
    block.sample_rate_hz = 100;
    block.samples.assign(samples, 1.0);
    return block;
}

// The two sensors get different states on purpose: a mix-up between geophone and accelerometer
// would show in the JSON. An empty `pga` stands for a measurement without a peak.
MeasurementOutput output_with(std::optional<double> pga, double end_ms) {
    MeasurementOutput output;
    output.pga_gal = pga;
    output.sample_rate_hz = 100;
    output.measurement.source = MeasurementSource::geophone;
    output.measurement.state = OverallState::ready;
    output.measurement.geophone_state = SensorState::ready;
    output.measurement.accelerometer_state = SensorState::uncalibrated;
    output.measurement.geophone_peak_mm_s = 0.25;
    output.measurement.sample_end_ms = end_ms;
    return output;
}

// Supplies the three things start() asks for. A failed ASSERT returns from this helper only, so
// the calling test would carry on with a monitor that cannot start.
void configure(StationMonitor& monitor) {
    ASSERT_TRUE(monitor.set_address("127.0.0.1:18000"));
    monitor.set_metadata(SensorResponse{});
    monitor.set_identity({"AM", "R1234", "00", {"EHE", "EHZ", "EHN"}});
}

TEST(StationAddress, IsValidatedAndWrittenInCanonicalForm) {
    struct Case {
        std::string host;
        std::uint16_t port;
        std::string expected;  // the address, or the error text
    };
    // Given for hosts of the wrong shape. A blank host, an overlong one or port 0 gets the shorter
    // "invalid host or port" text instead.
    const std::string not_url = "invalid station address: enter a domain or IP without a URL or credentials";
    // Accepted hosts are trimmed, lower-cased and, for IPv6, compressed and put in exactly one
    // pair of brackets. The long names sit one past the DNS limits of 253 characters per name and
    // 63 per label. The 254-character name breaks both, yet reports the host-or-port text, so the
    // total length has to be judged before the labels.
    const std::vector<Case> cases = {
        {"  Station.Example.COM ", 18000, "station.example.com:18000"},
        {"192.168.1.20", 18000, "192.168.1.20:18000"},
        {"::1", 18000, "[::1]:18000"},
        {"[::1]", 18000, "[::1]:18000"},
        {"[2001:DB8:0:0::1]", 18000, "[2001:db8::1]:18000"},
        {"http://station.local", 18000, not_url},
        {"user@station.local", 18000, not_url},
        {"station.local.", 18000, not_url},
        {"-station.local", 18000, not_url},
        {"192.168.1", 18000, not_url},
        {"station.local", 0, "invalid station address: invalid host or port"},
        {"   ", 18000, "invalid station address: invalid host or port"},
        {std::string(254, 'a'), 18000, "invalid station address: invalid host or port"},
        {std::string(64, 'a') + ".local", 18000, not_url},
    };
    for (const auto& c : cases) {
        auto result = validate_station_address(c.host, c.port);
        EXPECT_EQ(result ? *result : result.error(), c.expected) << c.host;
    }
}

// Splitting at the last colon is what lets a bracketed IPv6 address, itself full of colons, carry
// a port.
TEST(StationAddress, TextIsSplitAtItsLastColonAndRefusedWithoutChanges) {
    struct Case {
        std::string text;
        std::string error;
    };
    // 65536 is one above the 16-bit range and 99999999999 does not fit 32 bits either, so neither
    // may wrap round to a valid port. Port 0 does parse and is refused a step later by the address
    // check, hence its different text.
    const std::vector<Case> cases = {
        {"station.local", "invalid station address: host and port are required"},
        {"station.local:", "invalid station address: invalid port"},
        {"station.local:+", "invalid station address: invalid port"},
        {"station.local:-1", "invalid station address: invalid port"},
        {"station.local:65536", "invalid station address: invalid port"},
        {"station.local:99999999999", "invalid station address: invalid port"},
        {"station.local:18a", "invalid station address: invalid port"},
        {"station.local:0", "invalid station address: invalid host or port"},
    };
    // One monitor takes all the refused texts, so the generation check after the loop covers every
    // one of them.
    auto monitor = monitor_at();
    for (const auto& c : cases) {
        auto stored = monitor->set_address(c.text);
        ASSERT_FALSE(stored) << c.text;
        EXPECT_EQ(stored.error(), c.error) << c.text;
    }
    EXPECT_EQ(monitor->generation(), 0u);
    EXPECT_FALSE(monitor->address());

    // A plus sign and leading zeros are accepted in the port: "+0018000" is read as 18000, and the
    // canonical form is what gets stored.
    ASSERT_TRUE(monitor->set_address("[::1]:+0018000"));
    EXPECT_EQ(monitor->address(), "[::1]:18000");
    EXPECT_EQ(monitor->generation(), 1u);
}

// start() looks for the address first, then the metadata, then the identity, and reports just the
// first gap. Each step below fills one gap to reach the next message.
TEST(StationMonitor, StartNamesTheFirstMissingPieceAndStaysOffline) {
    auto monitor = monitor_at();
    EXPECT_EQ(reading_text(monitor->snapshot()),
              R"({"connectionState":"offline","transportConnected":false,"pgaGal":null,"intensity":null,)"
              R"("sampleRateHz":null,"lastSeenAtMs":null,"errorMessage":null})");
    EXPECT_EQ(monitor->start().error_message, "station address is not configured");
    ASSERT_TRUE(monitor->set_address("127.0.0.1:18000"));
    EXPECT_EQ(monitor->start().error_message, "station metadata is not configured");
    monitor->set_metadata(SensorResponse{});
    // Read after the setters, so the comparison at the end isolates start(): a refused start must
    // not invalidate the current generation.
    const auto before = monitor->generation();
    auto status = monitor->start();
    EXPECT_EQ(status.error_message, "station identity is not configured");
    EXPECT_EQ(status.connection_state, ConnectionState::offline);
    EXPECT_FALSE(monitor->enabled());
    EXPECT_EQ(monitor->generation(), before);
}

TEST(StationMonitor, WritesOfAStaleGenerationAreDropped) {
    auto monitor = monitor_at();
    configure(*monitor);
    auto status = monitor->start();
    EXPECT_EQ(status.connection_state, ConnectionState::connecting);
    // Taken after start(), so that whatever configure() and start() did to the counter is already
    // included.
    const auto generation = monitor->generation();
    ASSERT_TRUE(monitor->is_current(generation));

    EXPECT_TRUE(monitor->apply_measurement(generation, output_with(1.0, kNow), kNow));
    // A peak of 1.0 gal has a logarithm of zero, which leaves the bare constant 0.94 as intensity.
    // The sample rate is written as an integer here, whereas times are written as doubles with a
    // trailing ".0".
    EXPECT_EQ(reading_text(monitor->snapshot()),
              R"({"connectionState":"online","transportConnected":true,"pgaGal":1.0,"intensity":0.94,)"
              R"("sampleRateHz":100,"lastSeenAtMs":1765000000000.0,"errorMessage":null,)"
              R"("measurement":{"source":"geophone","state":"ready","geophoneState":"ready",)"
              R"("accelerometerState":"uncalibrated","geophonePeakMmS":0.25,)"
              R"("sampleEndMs":1765000000000.0,"rangeSwitchingEnabled":false}})");

    // A new identity restarts the stream: the old connection writes nothing more.
    monitor->set_identity({"AM", "R9999", "", {"EHE", "EHZ", "EHN"}});
    EXPECT_FALSE(monitor->set_connecting(generation, "late"));
    EXPECT_FALSE(monitor->push_block(generation, block_of(1)));
    // Changing the identity retires the generation but leaves the published status alone: the last
    // reading stays online until something current replaces it or disconnect() clears it.
    EXPECT_EQ(monitor->snapshot().connection_state, ConnectionState::online);

    // After disconnect() the text equals that of a monitor that never started, with the
    // measurement object gone as well.
    status = monitor->disconnect();
    EXPECT_EQ(reading_text(status),
              R"({"connectionState":"offline","transportConnected":false,"pgaGal":null,"intensity":null,)"
              R"("sampleRateHz":null,"lastSeenAtMs":null,"errorMessage":null})");
    EXPECT_FALSE(monitor->enabled());
}

TEST(StationMonitor, FreshnessFlagOnlyTouchesAConnectingStatus) {
    auto monitor = monitor_at();
    configure(*monitor);
    monitor->start();
    const auto generation = monitor->generation();
    // The status is still connecting here, so the flag may leave its message.
    ASSERT_TRUE(monitor->flag_freshness(generation));
    EXPECT_EQ(monitor->snapshot().error_message, "station sample time is outside freshness window");
    // An accepted measurement turns the status online and clears the message. The second flag,
    // sent with the same valid generation, must then not bring it back over a good reading.
    monitor->apply_measurement(generation, output_with(2.0, kNow), kNow);
    monitor->flag_freshness(generation);
    EXPECT_EQ(monitor->snapshot().error_message, std::nullopt);
}

TEST(StationMonitor, ReadingsAgeAgainstTheCorrectedClock) {
    struct Case {
        double end_ms;
        SensorState accelerometer;
        bool stale;
        SensorState accelerometer_after;
    };
    // The window is inclusive at both ends: an age of 5000 ms and a lead of 1000 ms are still
    // fresh, and one millisecond more on either side is stale. A ready or clipped accelerometer
    // turns stale, while an uncalibrated one keeps its state, since age does not change that. NaN
    // fails every ordered comparison, so the check must be written so that such a time counts as
    // stale.
    const std::vector<Case> cases = {
        {kNow - 5000.0, SensorState::ready, false, SensorState::ready},
        {kNow + 1000.0, SensorState::ready, false, SensorState::ready},
        {kNow - 5001.0, SensorState::ready, true, SensorState::stale},
        {kNow + 1001.0, SensorState::ready, true, SensorState::stale},
        {kNow - 6000.0, SensorState::uncalibrated, true, SensorState::uncalibrated},
        {std::numeric_limits<double>::quiet_NaN(), SensorState::clipped, true, SensorState::stale},
    };
    for (const auto& c : cases) {
        StationStatus status;
        auto output = output_with(4.0, c.end_ms);
        output.measurement.accelerometer_state = c.accelerometer;
        apply_station_measurement(status, output, kNow);
        // Ageing yields a new status and leaves `status` as it was, which the last-seen comparison
        // below relies on.
        auto aged = aged_station_status(status, kNow);
        ASSERT_TRUE(aged.measurement);
        EXPECT_EQ(aged.pga_gal.has_value(), !c.stale) << c.end_ms;
        EXPECT_EQ(aged.intensity.has_value(), !c.stale) << c.end_ms;
        EXPECT_EQ(aged.measurement->source.has_value(), !c.stale) << c.end_ms;
        EXPECT_EQ(aged.measurement->state, c.stale ? OverallState::limited : OverallState::ready);
        EXPECT_EQ(aged.measurement->geophone_state, c.stale ? SensorState::stale : SensorState::ready);
        EXPECT_EQ(aged.measurement->accelerometer_state, c.accelerometer_after);
        // The geophone peak outlives ageing, although the peak acceleration, the intensity and the
        // source are withdrawn.
        EXPECT_EQ(aged.measurement->geophone_peak_mm_s, 0.25);
        // NaN is unequal even to itself, so comparing the last-seen times would fail for that case
        // whatever the code did.
        if (std::isfinite(c.end_ms)) {
            EXPECT_EQ(aged.last_seen_at_ms, status.last_seen_at_ms);
        }
    }
}

// The values follow 2 · log10(pga) + 0.94: 100 gal gives 2 · 2 + 0.94 = 4.94. Zero has no
// logarithm, so it must give no intensity rather than minus infinity. Reusing one status also
// shows that the earlier 4.94 is cleared and not left behind.
TEST(StationMonitor, IntensityNeedsAPositivePeak) {
    StationStatus status;
    apply_station_measurement(status, output_with(1.0, kNow), kNow);
    EXPECT_DOUBLE_EQ(*status.intensity, 0.94);
    apply_station_measurement(status, output_with(100.0, kNow), kNow);
    EXPECT_DOUBLE_EQ(*status.intensity, 4.94);
    apply_station_measurement(status, output_with(0.0, kNow), kNow);
    EXPECT_FALSE(status.intensity);
    apply_station_measurement(status, output_with(std::nullopt, kNow), kNow);
    EXPECT_FALSE(status.intensity);
    EXPECT_FALSE(status.pga_gal);
}

TEST(WaveformBlockRing, KeepsItsLimitsAndNumbering) {
    WaveformBlockRing ring;
    // Numbering starts at 1 and the ring holds 512 blocks, so the 513th push evicts block 1. The
    // dropped mark is the highest evicted number, not a count of evictions.
    for (int i = 0; i < 513; ++i) push_waveform_block(ring, block_of(1));
    ASSERT_EQ(ring.blocks.size(), 512u);
    EXPECT_EQ(ring.blocks.front().sequence, 2.0);
    EXPECT_EQ(ring.blocks.back().sequence, 513.0);
    EXPECT_EQ(ring.dropped_before_sequence, 1u);
    EXPECT_EQ(ring.total_samples, 512u);

    // These become blocks 514 to 517. The small blocks go first, and then 4 · 120,000 = 480,000
    // samples are still too many, so 514 goes too and 360,000 remain.
    for (int i = 0; i < 4; ++i) push_waveform_block(ring, block_of(120'000));
    EXPECT_LE(ring.total_samples, kRingMaxSamples);
    EXPECT_EQ(ring.blocks.size(), 3u);
    EXPECT_EQ(ring.dropped_before_sequence, 514u);

    // A block above the sample limit on its own evicts everything, itself included. It still uses
    // up number 518, so a reader can tell that something was lost.
    push_waveform_block(ring, block_of(450'001));
    EXPECT_TRUE(ring.blocks.empty());
    EXPECT_EQ(ring.total_samples, 0u);
    EXPECT_EQ(ring.dropped_before_sequence, 518u);
}

TEST(WaveformBlockRing, ResetKeepsNumberingAndBlocksAreCopiedAfterASequence) {
    auto monitor = monitor_at();
    configure(*monitor);
    monitor->start();
    const auto generation = monitor->generation();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(monitor->push_block(generation, block_of(2)));

    auto all = monitor->blocks_after(0);
    EXPECT_EQ(all.blocks.size(), 3u);
    EXPECT_EQ(monitor->blocks_after(2).blocks.size(), 1u);
    // `next_sequence` is the last number handed out, not the one to come. Passing it back as the
    // position therefore returns just the blocks pushed since, with none repeated or skipped.
    EXPECT_TRUE(monitor->blocks_after(static_cast<double>(all.next_sequence)).blocks.empty());

    // Clearing raises the dropped mark to the last number given, 3, instead of restarting at zero,
    // so positions held by readers stay meaningful. The generation stays valid, as the next push
    // shows.
    monitor->reset_samples();
    auto after_reset = monitor->blocks_after(0);
    EXPECT_TRUE(after_reset.blocks.empty());
    EXPECT_EQ(after_reset.dropped_before_sequence, 3u);
    EXPECT_EQ(after_reset.next_sequence, 3u);
    ASSERT_TRUE(monitor->push_block(generation, block_of(2)));
    auto one = monitor->blocks_after(0);
    ASSERT_EQ(one.blocks.size(), 1u);
    EXPECT_EQ(one.blocks.front().sequence, 4.0);

    // A fraction, a negative value and a timing quality are put into the local answer so that the
    // text below shows how each is written.
    one.blocks.front().samples = {1.5, -2.0};
    one.blocks.front().timing_quality = 90;
    EXPECT_EQ(to_json_text(waveform_blocks_json(one)),
              R"({"nextSequence":4.0,"droppedBeforeSequence":3.0,"blocks":[{"sequence":4.0,"networkCode":"AM",)"
              R"("stationCode":"R1234","locationCode":"00","channel":"EHZ","sampleStartMs":0.0,)"
              R"("sampleRateHz":100.0,"receivedAtMs":0.0,"timingQuality":90,"timeQuestionable":false,)"
              R"("clipped":false,"samples":[1.5,-2.0]}]})");
}

TEST(StationWaveform, KeepsThirtySecondsAndRestartsOnARateChange) {
    auto monitor = monitor_at();
    EXPECT_EQ(to_json_text(station_waveform_json(monitor->waveform())),
              R"({"sampleRateHz":0,"capturedAtMs":0.0,"vertical":[],"eastWest":[],"northSouth":[]})");
    configure(*monitor);
    monitor->start();
    const auto generation = monitor->generation();
    // One second of data per chunk, with a different constant on each axis.
    auto chunk_at = [](std::uint32_t rate, double start) {
        WaveformChunk chunk;
        chunk.sample_rate_hz = rate;
        chunk.start_ms = start;
        chunk.vertical.assign(rate, 1.0);
        chunk.east_west.assign(rate, 2.0);
        chunk.north_south.assign(rate, 3.0);
        return chunk;
    };
    for (int second = 0; second < 3; ++second) monitor->apply_waveform_chunk(generation, chunk_at(200, 1000.0 * second));
    EXPECT_EQ(monitor->waveform().vertical.size(), 600u);

    // The change from 200 to 100 Hz discards the 600 samples held. Then 35 · 100 = 3500 arrive and
    // the newest 30 · 100 = 3000 are kept.
    for (int second = 0; second < 35; ++second) {
        monitor->apply_waveform_chunk(generation, chunk_at(100, 5000.0 + 1000.0 * second + 0.7));
    }
    auto waveform = monitor->waveform();
    EXPECT_EQ(waveform.sample_rate_hz, 100u);
    EXPECT_EQ(waveform.vertical.size(), 3000u);
    EXPECT_EQ(waveform.north_south.size(), 3000u);
    // The capture time is the end of the last chunk with its fraction cut off: 5000.7 + 34000 +
    // 1000 = 40000.7 becomes 40000, where rounding would give 40001.
    EXPECT_EQ(waveform.captured_at_ms, 5000.0 + 34000.0 + 1000.0);

    // The flag discards the 3000 samples held even though the rate is unchanged, leaving this
    // chunk's 100.
    auto reset = chunk_at(100, 60000.0);
    reset.reset = true;
    monitor->apply_waveform_chunk(generation, reset);
    EXPECT_EQ(monitor->waveform().vertical.size(), 100u);

    monitor->disconnect();
    // The generation is outdated by now. An empty result shows both that disconnect() cleared the
    // 100 samples and that this late chunk was not stored.
    monitor->apply_waveform_chunk(generation, chunk_at(100, 61000.0));
    EXPECT_TRUE(monitor->waveform().vertical.empty());
}

}  // namespace
}  // namespace quorvel::stations
