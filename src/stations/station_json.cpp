/*
 * Builds the JSON objects for a station's reading, its waveform and its list of sample blocks. The
 * public functions pass doubles through the number and numbers helpers, which turn NaN and
 * infinity into null, and call measurement_json and block_json for nested objects. ordered_json
 * keeps keys in insertion order, so the order of the assignments is the order of the output.
 */
#include "stations/station_json.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

namespace quorvel::stations {
namespace {

using nlohmann::ordered_json;

ordered_json number(double value) { return std::isfinite(value) ? ordered_json(value) : ordered_json(nullptr); }

// An engaged optional still goes through the double overload, so a missing value and an infinite
// one both come out as null.
ordered_json number(const std::optional<double>& value) { return value ? number(*value) : ordered_json(nullptr); }

ordered_json numbers(const std::vector<double>& values) {
    ordered_json list = ordered_json::array();
    // A non-finite sample becomes null in its own place, so the list keeps its length and an index
    // still matches its sample time.
    for (double value : values) list.push_back(number(value));
    return list;
}

ordered_json measurement_json(const StationMeasurement& m) {
    ordered_json out = ordered_json::object();
    // Both branches are wrapped in ordered_json because the conditional operator needs one common
    // type for a text and a null.
    out["source"] = m.source ? ordered_json(measurement_source_text(*m.source)) : ordered_json(nullptr);
    out["state"] = overall_state_text(m.state);
    out["geophoneState"] = sensor_state_text(m.geophone_state);
    out["accelerometerState"] = sensor_state_text(m.accelerometer_state);
    out["geophonePeakMmS"] = number(m.geophone_peak_mm_s);
    out["sampleEndMs"] = number(m.sample_end_ms);
    out["rangeSwitchingEnabled"] = m.range_switching_enabled;
    return out;
}

ordered_json block_json(const WaveformBlock& block) {
    ordered_json out = ordered_json::object();
    out["sequence"] = block.sequence;
    out["networkCode"] = block.network_code;
    out["stationCode"] = block.station_code;
    out["locationCode"] = block.location_code;
    out["channel"] = block.channel;
    out["sampleStartMs"] = number(block.sample_start_ms);
    out["sampleRateHz"] = number(block.sample_rate_hz);
    out["receivedAtMs"] = number(block.received_at_ms);
    out["timingQuality"] = block.timing_quality ? ordered_json(*block.timing_quality) : ordered_json(nullptr);
    out["timeQuestionable"] = block.time_questionable;
    out["clipped"] = block.clipped;
    out["samples"] = numbers(block.samples);
    return out;
}

}  // namespace

ordered_json station_reading_json(const StationStatus& status) {
    ordered_json out = ordered_json::object();
    out["connectionState"] = connection_state_text(status.connection_state);
    out["transportConnected"] = status.transport_connected;
    out["pgaGal"] = number(status.pga_gal);
    out["intensity"] = number(status.intensity);
    out["sampleRateHz"] = status.sample_rate_hz ? ordered_json(*status.sample_rate_hz) : ordered_json(nullptr);
    out["lastSeenAtMs"] = number(status.last_seen_at_ms);
    out["errorMessage"] = status.error_message ? ordered_json(*status.error_message) : ordered_json(nullptr);
    // Without a measurement the key is left out, unlike the optional numbers above, which stay
    // present as null.
    if (status.measurement) out["measurement"] = measurement_json(*status.measurement);
    return out;
}

ordered_json station_waveform_json(const StationWaveform& waveform) {
    ordered_json out = ordered_json::object();
    out["sampleRateHz"] = waveform.sample_rate_hz;
    out["capturedAtMs"] = number(waveform.captured_at_ms);
    out["vertical"] = numbers(waveform.vertical);
    out["eastWest"] = numbers(waveform.east_west);
    out["northSouth"] = numbers(waveform.north_south);
    return out;
}

ordered_json waveform_blocks_json(const WaveformBlocks& blocks) {
    ordered_json out = ordered_json::object();
    // A double holds whole numbers exactly up to 2^53; a sequence beyond that would be rounded
    // here.
    out["nextSequence"] = static_cast<double>(blocks.next_sequence);
    out["droppedBeforeSequence"] = static_cast<double>(blocks.dropped_before_sequence);
    ordered_json list = ordered_json::array();
    for (const auto& block : blocks.blocks) list.push_back(block_json(block));
    out["blocks"] = std::move(list);
    return out;
}

}  // namespace quorvel::stations
