/*
 * Turns the records of one station into measurements, one second at a time. ingest_station_samples
 * routes a record to a sensor group and axis, joins it to that axis buffer, then cuts chunks while
 * the three axes hold a common second. Each chunk goes to measure_chunk, which computes a result,
 * updates the range switching and builds an output from the newest results of both groups.
 * MeasurementEngineState carries buffers, holds and histories between calls and nothing here locks
 * it, so calls on one state must not overlap.
 */
#include "stations/station_measurement.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace quorvel::stations {

namespace {

constexpr double kMaxRateHz = 20000.0;
constexpr double kBufferSeconds = 30.0;
constexpr std::size_t kHistoryLength = 12;
constexpr int kPoorTimingQuality = 49;
constexpr double kBelowRangeFraction = 0.6;
constexpr double kReturnToGeophoneMs = 5000.0;
constexpr double kMaxToleranceMs = 3.0;

struct Route {
    std::size_t group;
    std::size_t axis;
};

// Maps EHZ to group 0, axis 0 and ENN to group 1, axis 2; the axis order is vertical, east, north.
// Codes of another length or letter case give none, and so do EN channels while the station has no
// accelerometer response.
std::optional<Route> route_of(std::string_view channel, bool has_accelerometer) {
    if (channel.size() != 3 || channel[0] != 'E') return std::nullopt;
    std::size_t group = 0;
    if (channel[1] == 'H')
        group = kGeophoneGroup;
    else if (channel[1] == 'N' && has_accelerometer)
        group = kAccelerometerGroup;
    else
        return std::nullopt;
    switch (channel[2]) {
        case 'Z': return Route{group, 0};
        case 'E': return Route{group, 1};
        case 'N': return Route{group, 2};
        default: return std::nullopt;
    }
}

// A hold only moves later: a record that ends earlier than one already seen cannot shorten it. NaN
// means no hold and needs its own test, since an ordered comparison with it is false.
void raise_hold(double& hold, double until) {
    if (std::isnan(hold) || until > hold) hold = until;
}

void clear_geophone_switching(MeasurementEngineState& state) {
    state.below_range_since.reset();
    state.last_geophone_result_end_ms.reset();
}

// Drops what the group had gathered, because samples at two rates cannot share a buffer or an
// analysis window. The other group keeps its state.
void restart_group(MeasurementEngineState& state, std::size_t group, std::uint32_t rate) {
    ChannelGroupState fresh;
    // The tolerance stays below one sample interval: at 100 Hz it is min(9.99, 3) = 3 ms, at 500
    // Hz min(1.998, 3) = 1.998 ms.
    fresh.tolerance_ms = std::min(0.999 * 1000.0 / rate, kMaxToleranceMs);
    fresh.sample_rate_hz = rate;
    state.groups[group] = std::move(fresh);
    state.windows[group] = AnalysisWindow{};
    state.histories[group].clear();
    if (group == kGeophoneGroup) clear_geophone_switching(state);
}

void drop_front(AxisBuffer& axis, std::size_t count, double interval) {
    // The start time must move along with the removed samples, or later records would be compared
    // with a wrong end. first_sample_ms must be set.
    count = std::min(count, axis.samples.size());
    axis.samples.erase(axis.samples.begin(), axis.samples.begin() + static_cast<std::ptrdiff_t>(count));
    *axis.first_sample_ms += interval * static_cast<double>(count);
}

void append_with_continuity(AxisBuffer& axis, const MiniseedRecord& record, const ChannelGroupState& group) {
    const double interval = 1000.0 / group.sample_rate_hz;
    const auto& samples = record.samples;
    std::size_t skip = 0;
    if (!axis.first_sample_ms) {
        axis.first_sample_ms = record.sample_start_ms;
    } else {
        const double expected = *axis.first_sample_ms + static_cast<double>(axis.samples.size()) * interval;
        const double delta = record.sample_start_ms - expected;
        const double misalignment = delta / interval;
        // delta is the record's start minus the buffer's end. At 100 Hz up to 3 ms counts as
        // jitter, -50 ms is an overlap of 5 samples to skip, and +50 ms is a gap that empties the
        // buffer. A delta of 4 ms is beyond the tolerance but only 0.4 samples, so the record is
        // appended and the buffer's timing stays as it is.
        if (std::abs(delta) <= group.tolerance_ms) {
            *axis.first_sample_ms += delta;  // re-time the buffer so the record follows without a gap
        } else if (misalignment < -group.misfit) {
            // The cap at the record's size means a record that lies wholly inside the buffered
            // time adds nothing.
            skip = std::min(round_half_up(-misalignment), samples.size());
        } else if (misalignment > group.misfit) {
            axis.samples.clear();
            axis.first_sample_ms = record.sample_start_ms;
        }
    }
    axis.samples.insert(axis.samples.end(), samples.begin() + static_cast<std::ptrdiff_t>(skip), samples.end());
    // Thirty seconds at 100 Hz is 3000 samples. The cap takes effect when another axis falls
    // silent, since no chunk can then be cut and this buffer would keep growing.
    const std::size_t limit = static_cast<std::size_t>(kBufferSeconds * group.sample_rate_hz);
    if (axis.samples.size() > limit) drop_front(axis, axis.samples.size() - limit, interval);
}

// Cuts the next aligned one-second chunk of the group, when every axis holds one.
std::optional<WaveformChunk> cut_chunk(ChannelGroupState& group) {
    const std::uint32_t rate = group.sample_rate_hz;
    const double interval = 1000.0 / rate;
    double start = -INFINITY;
    for (const auto& axis : group.axes) {
        if (!axis.first_sample_ms) return std::nullopt;
        start = std::max(start, *axis.first_sample_ms);
    }
    std::array<std::size_t, 3> skips{};
    for (std::size_t k = 0; k < 3; ++k) {
        const double behind = (start - *group.axes[k].first_sample_ms) / interval;
        // With starts of 1000, 1000 and 1020 ms at 100 Hz, the chunk starts at 1020 and the first
        // two axes skip 2 samples, so they need 102. Lengths are checked before anything is
        // removed, so a failed attempt leaves the buffers as they were.
        skips[k] = behind > 0.5 ? round_half_up(behind) : 0;
        if (group.axes[k].samples.size() < skips[k] + rate) return std::nullopt;
    }
    for (std::size_t k = 0; k < 3; ++k) drop_front(group.axes[k], skips[k], interval);

    WaveformChunk chunk;
    chunk.start_ms = start;
    chunk.sample_rate_hz = rate;
    // Marks a break in time, on which measure_chunk discards the older results. The allowance is
    // the tolerance or half a sample, whichever is larger: 5 ms at 100 Hz.
    chunk.reset = !group.previous_chunk_end_ms ||
                  std::abs(start - *group.previous_chunk_end_ms) > std::max(group.tolerance_ms, 0.5 * interval);
    group.previous_chunk_end_ms = start + 1000.0;
    std::vector<double>* lists[3] = {&chunk.vertical, &chunk.east_west, &chunk.north_south};
    for (std::size_t k = 0; k < 3; ++k) {
        auto& samples = group.axes[k].samples;
        lists[k]->assign(samples.begin(), samples.begin() + rate);
        samples.erase(samples.begin(), samples.begin() + rate);
        // Giving the three axes the same start removes offsets of up to half a sample that the
        // skipping left behind.
        group.axes[k].first_sample_ms = start + 1000.0;
    }
    return chunk;
}

void apply_range_switching(MeasurementEngineState& state, const MeasurementResult& result) {
    // Without a range limit the geophone never hands over, even when it clips:
    // nothing would ever hand the measurement back.
    if (result.limited && state.response.geophone_has_range_limit) {
        state.accelerometer_active = true;
        state.below_range_since.reset();
    } else if (state.accelerometer_active) {
        // With a range of 25 mm/s the peak must stay under 15 to count as low. A result that is
        // not ready or has no peak ends the low run.
        const bool below_range = result.state == ResultState::ready && state.response.geophone_has_range_limit &&
                                 result.peak_mm_s &&
                                 *result.peak_mm_s < kBelowRangeFraction * state.response.geophone_range_mm_s;
        if (below_range) {
            // The run counts only over consecutive seconds: this result must end 1000 ms after the
            // previous geophone result, within 0.1 ms. Otherwise the run starts again here.
            const bool continues = state.last_geophone_result_end_ms &&
                                   std::abs(result.end_ms - *state.last_geophone_result_end_ms - 1000.0) < 0.1 &&
                                   state.below_range_since;
            if (!continues) state.below_range_since = result.end_ms;
            // A run whose first low result ends at 10000 ms is complete with the one ending at
            // 15000 ms, the sixth in a row.
            if (result.end_ms - *state.below_range_since >= kReturnToGeophoneMs) {
                state.accelerometer_active = false;
                state.below_range_since.reset();
            }
        } else {
            state.below_range_since.reset();
        }
    }
    state.last_geophone_result_end_ms = result.end_ms;
}

SensorState word_of(ResultState state) {
    switch (state) {
        case ResultState::ready: return SensorState::ready;
        case ResultState::warming_up: return SensorState::warming_up;
        case ResultState::invalid: return SensorState::invalid;
        case ResultState::clipped: return SensorState::clipped;
        case ResultState::uncalibrated: return SensorState::uncalibrated;
    }
    return SensorState::invalid;
}

const MeasurementResult* newest(const std::deque<MeasurementResult>& history) {
    return history.empty() ? nullptr : &history.back();
}

SensorState geophone_word(const MeasurementEngineState& state, const MeasurementResult* newest_result, double now) {
    const auto& window = state.windows[kGeophoneGroup];
    // Holds win over the newest result, and invalid wins over clipped. A NaN hold compares false
    // and falls through.
    if (now < window.invalid_until_ms) return SensorState::invalid;
    if (now < window.clip_until_ms) return SensorState::clipped;
    if (!newest_result) return SensorState::warming_up;
    if (is_fresh_end(newest_result->end_ms, now)) return word_of(newest_result->state);
    return SensorState::stale;
}

SensorState accelerometer_word(const MeasurementEngineState& state, const MeasurementResult* newest_result,
                               SensorState geophone, double now) {
    const auto& window = state.windows[kAccelerometerGroup];
    if (!state.response.accelerometer) return SensorState::uncalibrated;
    // With no accelerometer result, a geophone that is past warming up makes this sensor
    // unavailable instead of warming up, so the geophone's word has to be worked out first.
    if (!newest_result && geophone != SensorState::warming_up) return SensorState::unavailable;
    if (now < window.invalid_until_ms) return SensorState::invalid;
    if (now < window.clip_until_ms) return SensorState::clipped;
    if (!newest_result) return SensorState::warming_up;
    if (is_fresh_end(newest_result->end_ms, now)) return word_of(newest_result->state);
    return SensorState::stale;
}

MeasurementOutput build_output(const MeasurementEngineState& state, double now) {
    const MeasurementResult* geophone_result = newest(state.histories[kGeophoneGroup]);
    const MeasurementResult* accelerometer_result = newest(state.histories[kAccelerometerGroup]);
    const SensorState g = geophone_word(state, geophone_result, now);
    const SensorState a = accelerometer_word(state, accelerometer_result, g, now);

    MeasurementOutput output;
    StationMeasurement& m = output.measurement;
    const auto take_result = [&](const MeasurementResult* used) {
        m.sample_end_ms = used ? used->end_ms : now;
        output.sample_rate_hz = used ? used->sample_rate_hz : 0;
    };
    // Ready is only ever derived from a stored result, so the result pointer is not null in this
    // branch.
    if (state.accelerometer_active && a == SensorState::ready) {
        m.state = OverallState::ready;
        m.source = MeasurementSource::accelerometer;
        output.pga_gal = accelerometer_result->pga_gal;
        take_result(accelerometer_result);
    } else if (state.accelerometer_active) {
        // While the accelerometer is in charge but not ready, no source and no pga_gal are given;
        // the geophone does not step in, even if it is ready.
        m.state = OverallState::limited;
        take_result(accelerometer_result);
    } else if (g == SensorState::ready) {
        m.state = OverallState::ready;
        m.source = MeasurementSource::geophone;
        output.pga_gal = geophone_result->pga_gal;
        take_result(geophone_result);
    } else {
        m.state = g == SensorState::warming_up ? OverallState::warming_up : OverallState::limited;
        take_result(geophone_result);
    }
    m.geophone_state = (g == SensorState::ready && geophone_result->limited) ? SensorState::near_range : g;
    m.accelerometer_state = a;
    if (geophone_result) m.geophone_peak_mm_s = geophone_result->peak_mm_s;
    m.range_switching_enabled = state.response.geophone_has_range_limit;
    return output;
}

void measure_chunk(MeasurementEngineState& state, std::size_t group, WaveformChunk chunk, double now,
                   std::vector<MeasurementOutput>& outputs) {
    auto& history = state.histories[group];
    const double end_ms = chunk.start_ms + 1000.0;
    // A second that was already measured, or an older one, is dropped before it can touch the
    // analysis window or the history.
    if (!history.empty() && history.back().end_ms >= end_ms) return;
    if (chunk.reset) {
        history.clear();
        if (group == kGeophoneGroup) clear_geophone_switching(state);
    }
    MeasurementResult result =
        compute_station_intensity(state.windows[group], chunk, state.response, group == kAccelerometerGroup);
    // Switching is updated before build_output, so the output for this very second already follows
    // the new choice of sensor.
    if (group == kGeophoneGroup) apply_range_switching(state, result);
    history.push_back(std::move(result));
    while (history.size() > kHistoryLength) history.pop_front();
    MeasurementOutput output = build_output(state, now);
    // The chunk is moved out last, after the computation has read it.
    if (group == kGeophoneGroup) output.waveform = std::move(chunk);
    outputs.push_back(std::move(output));
}

}  // namespace

const char* sensor_state_text(SensorState state) {
    switch (state) {
        case SensorState::ready: return "ready";
        case SensorState::warming_up: return "warmingUp";
        case SensorState::invalid: return "invalid";
        case SensorState::clipped: return "clipped";
        case SensorState::uncalibrated: return "uncalibrated";
        case SensorState::unavailable: return "unavailable";
        case SensorState::stale: return "stale";
        case SensorState::near_range: return "nearRange";
    }
    return "invalid";
}

const char* overall_state_text(OverallState state) {
    switch (state) {
        case OverallState::ready: return "ready";
        case OverallState::limited: return "limited";
        case OverallState::warming_up: return "warmingUp";
    }
    return "limited";
}

const char* measurement_source_text(MeasurementSource source) {
    return source == MeasurementSource::geophone ? "geophone" : "accelerometer";
}

std::vector<MeasurementOutput> ingest_station_samples(MeasurementEngineState& state, MiniseedRecord record,
                                                      double now) {
    std::vector<MeasurementOutput> outputs;
    const auto route = route_of(record.channel, state.response.accelerometer.has_value());
    if (!route) return outputs;
    const double rate = record.sample_rate_hz;
    // A whole rate makes one second a whole number of samples, which cut_chunk relies on. 99.5 Hz,
    // 0 and NaN are ignored.
    if (!std::isfinite(rate) || rate < 1 || rate > kMaxRateHz || rate != std::floor(rate)) return outputs;
    const double end_ms =
        record.sample_start_ms + static_cast<double>(record.samples.size()) / rate * 1000.0;
    if (!is_fresh_end(end_ms, now)) return outputs;

    const auto whole_rate = static_cast<std::uint32_t>(rate);
    auto& group = state.groups[route->group];
    // This has to come before the holds are raised, because a restart replaces the window that
    // stores them.
    if (!group || group->sample_rate_hz != whole_rate) restart_group(state, route->group, whole_rate);

    auto& window = state.windows[route->group];
    // Holds run from the end of the record's data, not from the caller's clock, and are set before
    // measuring so that the outputs below already show them.
    if (record.clipped) raise_hold(window.clip_until_ms, end_ms + kQualityHoldMs);
    if (record.time_questionable || (record.timing_quality && *record.timing_quality <= kPoorTimingQuality))
        raise_hold(window.invalid_until_ms, end_ms + kQualityHoldMs);

    // One record may complete several chunks, or none while another axis lags. Each cut removes a
    // second from every axis, so the loop ends.
    append_with_continuity(group->axes[route->axis], record, *group);
    while (auto chunk = cut_chunk(*group)) measure_chunk(state, route->group, std::move(*chunk), now, outputs);
    return outputs;
}

}  // namespace quorvel::stations
