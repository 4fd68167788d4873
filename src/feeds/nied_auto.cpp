/*
 * Compares each picture's station samples with what was last emitted and builds the JSON payloads
 * of a pass. The tables outlive a pass: they hold the last emitted reading and a miss counter per
 * station of a layer, plus the last frame per source and layer. The pass state lives for one pass
 * and collects statuses. Readings from process_samples go into add_new_frame, which hands them out
 * at once, and final_payload closes the pass with statuses alone. Nothing here locks, so the
 * caller must serialise access to the tables.
 */
#include "feeds/nied_auto.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/json_or_null.hpp"
#include "support/rfc3339.hpp"

namespace quorvel::feeds {
namespace {

// Inclusive bound: a frame exactly 30,000 ms old still counts as ready.
constexpr std::int64_t kNiedStaleFromMs = 30'001;


// A non-finite number becomes a real JSON null here, so the value already compares as null before
// it is dumped to text.
nlohmann::json optional_number(const std::optional<double>& number) {
    return number && std::isfinite(*number) ? nlohmann::json(*number) : nlohmann::json(nullptr);
}

// Serves two key spaces: "<source>:<layer>" in the route table and "<layer>:<id>" for readings and
// counters. With an empty id it gives the prefix "<layer>:", whose colon keeps a layer from
// matching another whose name merely starts the same way.
std::string station_key(std::string_view layer, std::string_view id) {
    std::string key;
    key.reserve(layer.size() + 1 + id.size());
    key.append(layer).append(":").append(id);
    return key;
}

// Exact comparison without tolerance. NaN equals nothing, itself included, so a station sampled as
// NaN is emitted again on each picture.
bool same_value(const NiedLastReading& last, const std::optional<double>& value) {
    if (last.has_value != value.has_value()) return false;
    if (!value) return true;
    return !std::isnan(*value) && !std::isnan(last.value) && last.value == *value;
}

// A station seen for the first time counts as changed even without a value, so it is announced
// once with nulls. After that, either the value or the colour alone is enough.
bool changed(const NiedLastReading* last, const std::optional<double>& value, const std::optional<std::string>& color) {
    if (!last) return true;
    if (!same_value(*last, value)) return true;
    return last->color != color;
}

}  // namespace

nlohmann::json nied_reading_json(const NiedReading& reading) {
    return nlohmann::json{{"id", reading.id},
                          {"layer", reading.layer},
                          {"frameTime", support::json_or_null(reading.frame_time)},
                          {"intensity", optional_number(reading.intensity)},
                          {"pgaGal", optional_number(reading.pga_gal)},
                          {"color", support::json_or_null(reading.color)}};
}

nlohmann::json nied_layer_status_json(const NiedLayerStatus& status) {
    return nlohmann::json{{"layer", status.layer},
                          {"receivedNewFrame", status.received_new_frame},
                          {"failed", status.failed},
                          {"frameTime", support::json_or_null(status.frame_time)},
                          {"selectedSource", support::json_or_null(status.selected_source)},
                          {"error", support::json_or_null(status.error)}};
}

nlohmann::json nied_layer_payload_json(const NiedLayerPayload& payload) {
    auto statuses = nlohmann::json::array();
    for (const auto& status : payload.layer_statuses) statuses.push_back(nied_layer_status_json(status));
    auto readings = nlohmann::json::array();
    for (const auto& reading : payload.readings) readings.push_back(nied_reading_json(reading));
    return nlohmann::json{{"hasLayerFailures", payload.has_layer_failures},
                          {"latestFrameTime", support::json_or_null(payload.latest_frame_time)},
                          {"layerStatuses", std::move(statuses)},
                          {"readings", std::move(readings)},
                          {"receivedNewFrame", payload.received_new_frame},
                          {"requiresBrowserFallback", payload.requires_browser_fallback}};
}

// The first failing check decides the message. run_nied_pass also calls this with a count of 1 to
// obtain only the source and layer errors.
Status check_nied_pass_inputs(std::string_view nied_source, std::string_view layer, std::size_t station_count) {
    if (!is_nied_source(nied_source)) return fail(fmt::format("invalid NIED source: {}", nied_source));
    if (!is_nied_layer(layer)) return fail(fmt::format("invalid NIED layer: {}", layer));
    if (station_count == 0) return fail("NIED station list is empty");
    return {};
}

std::string nied_request_task_error(std::string_view layer, std::string_view what) {
    return fmt::format("NIED {} 图层请求任务异常结束：{}", layer, what);
}

std::string nied_sampling_task_error(std::string_view layer, std::string_view what) {
    return fmt::format("NIED {} 计算任务异常结束：{}", layer, what);
}

// ---------------------------------------------------------------------------
// NiedReadingTables

const NiedRouteTableEntry* NiedReadingTables::route_entry(std::string_view nied_source, std::string_view layer) const {
    // The pointer stays valid while the entry exists, but process_samples overwrites the entry in
    // place, so use it only under the lock that guards the tables.
    auto found = route_table_.find(station_key(nied_source, layer));
    return found == route_table_.end() ? nullptr : &found->second;
}

std::vector<NiedReading> NiedReadingTables::process_samples(std::string_view nied_source, std::string_view layer,
                                                            const std::string& frame_time,
                                                            const std::string& selected_source,
                                                            const std::vector<NiedSample>& samples) {
    // Creates the entry on the first frame. It then has no selected source, so the counters are
    // not cleared. Readings and counters are keyed by layer without the source, so sources share
    // them for the same layer.
    auto& route = route_table_[station_key(nied_source, layer)];
    if (route.selected_source && *route.selected_source != selected_source) {
        // Counters started on one route say nothing about the other route's pictures.
        std::string prefix = station_key(layer, "");
        // Only the counters go. The last readings stay, so a station missing on the new route
        // still needs three pictures in a row without a value before it is emitted as empty.
        std::erase_if(miss_counters_, [&](const auto& entry) { return entry.first.starts_with(prefix); });
    }
    route.frame_time = frame_time;
    route.selected_source = selected_source;

    const bool pga_layer = is_nied_pga_layer(layer);
    std::vector<NiedReading> readings;
    for (const auto& sample : samples) {
        std::string key = station_key(layer, sample.id);
        auto last_found = last_readings_.find(key);
        const NiedLastReading* last = last_found == last_readings_.end() ? nullptr : &last_found->second;
        auto& misses = miss_counters_[key];

        // The counter runs only for a station whose last emitted reading had a value. A value ends
        // the run of misses, and a station already known as empty has nothing to hold back.
        if (sample.value) {
            misses = 0;
        } else if (last && last->has_value) {
            // The sum is computed as int, so it cannot wrap before the cap at 255 applies.
            misses = static_cast<std::uint8_t>(std::min(255, misses + 1));
            // Example: after an emitted 2.0, three pictures without a value count 1 (skipped), 2
            // (skipped) and 3 (emitted as null, counter back to 0). A fourth finds an empty last
            // reading and no change, so it emits nothing.
            if (misses < 3) continue;
            misses = 0;
        } else {
            misses = 0;
        }

        // Colour is dropped along with the value; otherwise a colour change on an empty station
        // would count as a change.
        std::optional<std::string> color = sample.value ? sample.color : std::nullopt;
        // The comparison is with the last emitted reading, not the previous picture: a station at
        // 2.0 that misses one picture and returns at 2.0 in the same colour emits nothing.
        if (!changed(last, sample.value, color)) continue;

        // The 0.0 stored for a missing value is only filler: same_value checks has_value first and
        // never compares it. Write this after changed(), which still needs the old entry through
        // the pointer.
        last_readings_[key] = NiedLastReading{sample.value.has_value(), sample.value.value_or(0.0), color};
        NiedReading reading{sample.id, std::string(layer), frame_time, std::nullopt, std::nullopt, color};
        (pga_layer ? reading.pga_gal : reading.intensity) = sample.value;
        readings.push_back(std::move(reading));
    }
    return readings;
}

// Zero means either an unknown station or one with no current run of misses.
std::uint8_t NiedReadingTables::miss_count(std::string_view layer, std::string_view id) const {
    auto found = miss_counters_.find(station_key(layer, id));
    return found == miss_counters_.end() ? 0 : found->second;
}

const NiedLastReading* NiedReadingTables::last_reading(std::string_view layer, std::string_view id) const {
    auto found = last_readings_.find(station_key(layer, id));
    return found == last_readings_.end() ? nullptr : &found->second;
}

// ---------------------------------------------------------------------------
// NiedPassState

void NiedPassState::add_failure(std::string_view layer, std::optional<std::string> frame_time,
                                std::optional<std::string> selected_source, std::string error) {
    // The two flags are positional: no new frame, but failed. This is the status that makes
    // final_payload report layer failures.
    statuses_.push_back(NiedLayerStatus{std::string(layer), false, true, std::move(frame_time),
                                        std::move(selected_source), std::move(error)});
}

// Neither new nor failed, so an unchanged picture does not raise the failure flag.
void NiedPassState::add_not_new(std::string_view layer, const NiedNotNew& answer) {
    statuses_.push_back(
        NiedLayerStatus{std::string(layer), false, false, answer.frame_time, answer.selected_source, std::nullopt});
}

NiedLayerPayload NiedPassState::add_new_frame(std::string_view layer, const std::string& frame_time,
                                              const std::string& selected_source, std::vector<NiedReading> readings) {
    // Text comparison matches time order only while the frame times share one format and UTC
    // offset. An older frame leaves the latest time as it was.
    if (!latest_frame_time_ || frame_time > *latest_frame_time_) latest_frame_time_ = frame_time;
    NiedLayerStatus status{std::string(layer), true, false, frame_time, selected_source, std::nullopt};
    statuses_.push_back(status);
    received_new_frame_ = true;

    // Holds just this layer's status, and its failure flag keeps the default false even if the
    // pass recorded a failure earlier.
    NiedLayerPayload immediate;
    immediate.latest_frame_time = latest_frame_time_;
    immediate.layer_statuses.push_back(std::move(status));
    immediate.readings = std::move(readings);
    immediate.received_new_frame = true;
    return immediate;
}

NiedLayerPayload NiedPassState::final_payload() const {
    NiedLayerPayload payload;
    // Derived from the statuses on each call, so there is no separate flag to keep in step with
    // them. With no statuses the result is false.
    payload.has_layer_failures =
        std::any_of(statuses_.begin(), statuses_.end(), [](const NiedLayerStatus& status) { return status.failed; });
    payload.latest_frame_time = latest_frame_time_;
    payload.layer_statuses = statuses_;
    payload.received_new_frame = received_new_frame_;
    return payload;
}

NiedPayloadHealth nied_payload_health(const std::optional<std::string>& latest_frame_time, std::int64_t now_ms) {
    NiedPayloadHealth health;
    // The defaults already say stale with no time.
    if (!latest_frame_time) return health;
    health.frame_time_ms = parse_rfc3339_ms(*latest_frame_time);
    // Text that does not parse is stale and leaves the time empty. A frame time ahead of the clock
    // gives a negative age and counts as ready.
    health.stale = !health.frame_time_ms || now_ms - *health.frame_time_ms >= kNiedStaleFromMs;
    return health;
}

}  // namespace quorvel::feeds
