#pragma once
// The station measurement engine: decoded miniSEED records of one station in,
// one measurement per second of aligned three-axis data out. It keeps per-axis
// continuity (re-timing small jitter, trimming overlaps, restarting after gaps),
// cuts one-second chunks aligned over the three axes, holds clipped and
// questionable data for ten seconds, judges freshness against the caller's clock,
// and switches from the geophone to the accelerometer when the geophone nears its
// range (and back after five seconds of steady, low readings).
//
// Pure computation on a state its caller owns (one per connection or replay);
// malformed records are ignored, never an error.

#include <array>
#include <cmath>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "stations/miniseed.hpp"
#include "stations/sensor_response.hpp"
#include "stations/station_analysis.hpp"

namespace quorvel::stations {

enum class SensorState { ready, warming_up, invalid, clipped, uncalibrated, unavailable, stale, near_range };
enum class OverallState { ready, limited, warming_up };
enum class MeasurementSource { geophone, accelerometer };

// "ready", "warmingUp", "invalid", "clipped", "uncalibrated", "unavailable", "stale", "nearRange".
const char* sensor_state_text(SensorState state);
// "ready", "limited", "warmingUp".
const char* overall_state_text(OverallState state);
// "geophone", "accelerometer".
const char* measurement_source_text(MeasurementSource source);

struct StationMeasurement {
    std::optional<MeasurementSource> source;
    OverallState state = OverallState::warming_up;
    SensorState geophone_state = SensorState::warming_up;
    SensorState accelerometer_state = SensorState::uncalibrated;
    std::optional<double> geophone_peak_mm_s;
    double sample_end_ms = 0;
    bool range_switching_enabled = false;
};

struct MeasurementOutput {
    std::optional<double> pga_gal;
    StationMeasurement measurement;
    std::uint32_t sample_rate_hz = 0;
    std::optional<WaveformChunk> waveform;  // geophone outputs only
};

struct AxisBuffer {
    std::optional<double> first_sample_ms;
    std::deque<double> samples;  // at most 30 s
};

struct ChannelGroupState {
    std::array<AxisBuffer, 3> axes;  // vertical, east-west, north-south
    std::optional<double> previous_chunk_end_ms;
    double misfit = 0.5;  // in samples
    double tolerance_ms = 0;
    std::uint32_t sample_rate_hz = 0;
};

// A record is fresh while its end lies at most 5 s before now and at most 1 s after
// (a station clock slightly ahead of ours).
inline constexpr double kFreshBeforeMs = 5000.0;
inline constexpr double kFreshAfterMs = 1000.0;

inline bool is_fresh_end(double end_ms, double now_ms) {
    return std::isfinite(end_ms) && end_ms >= now_ms - kFreshBeforeMs && end_ms <= now_ms + kFreshAfterMs;
}

inline constexpr std::size_t kGeophoneGroup = 0;
inline constexpr std::size_t kAccelerometerGroup = 1;

struct MeasurementEngineState {
    explicit MeasurementEngineState(SensorResponse sensor) : response(std::move(sensor)) {}

    SensorResponse response;
    std::optional<double> below_range_since;
    std::optional<double> last_geophone_result_end_ms;
    std::array<std::optional<ChannelGroupState>, 2> groups;
    std::array<AnalysisWindow, 2> windows;
    std::array<std::deque<MeasurementResult>, 2> histories;  // newest last, at most 12
    bool accelerometer_active = false;
};

// Takes one record with the caller's clock (ms) and gives the outputs it completes,
// in order; an ignored record gives none.
std::vector<MeasurementOutput> ingest_station_samples(MeasurementEngineState& state, MiniseedRecord record,
                                                      double now);

}  // namespace quorvel::stations
