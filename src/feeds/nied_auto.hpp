#pragma once
// The NIED pass of a map-feed layer worker, without its I/O: which stations
// changed since the previous picture, the miss counting that keeps a station
// from flickering when its dot drops out of one or two pictures, and the
// layer payloads the pass publishes.
//
// The worker's NiedWorkerCache holds one NiedReadingTables under its lock. A
// pass then goes:
//   check_nied_pass_inputs(niedSource, layer, station count)       -> failure ends the pass
//   NiedPassState pass;
//   route client answer:
//     failed task       -> pass.add_failure(layer, {}, {}, nied_request_task_error(layer, what))
//     failure text      -> pass.add_failure(layer, {}, {}, text)
//     not new           -> pass.add_not_new(layer, answer)
//     frame (generation still current) -> sample_nied_image on the blocking pool:
//       failed task / failure -> pass.add_failure(layer, frame time, source, nied_sampling_task_error(...) / text)
//       samples -> readings = tables.process_samples(niedSource, layer, frame time, source, samples) (cache lock)
//                  payload = pass.add_new_frame(layer, frame time, source, readings)
//                  publish nied_layer_payload_json(payload) at once, status from nied_payload_health(...)
//   return nied_layer_payload_json(pass.final_payload()).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "feeds/nied.hpp"
#include "support/result.hpp"

namespace quorvel::feeds {

struct NiedReading {
    std::string id;
    std::string layer;
    std::optional<std::string> frame_time;
    std::optional<double> intensity;  // intensity layers
    std::optional<double> pga_gal;    // pga layers
    std::optional<std::string> color;
};

struct NiedLayerStatus {
    std::string layer;
    bool received_new_frame = false;
    bool failed = false;
    std::optional<std::string> frame_time;
    std::optional<std::string> selected_source;
    std::optional<std::string> error;
};

struct NiedLayerPayload {
    bool has_layer_failures = false;
    std::optional<std::string> latest_frame_time;
    std::vector<NiedLayerStatus> layer_statuses;
    std::vector<NiedReading> readings;
    bool received_new_frame = false;
    bool requires_browser_fallback = false;
};

// Keys in byte order, absent optionals and non-finite numbers as null.
nlohmann::json nied_reading_json(const NiedReading& reading);
nlohmann::json nied_layer_status_json(const NiedLayerStatus& status);
nlohmann::json nied_layer_payload_json(const NiedLayerPayload& payload);

// The checks before any request. Errors: "invalid NIED source: <text>",
// "invalid NIED layer: <text>", "NIED station list is empty".
Status check_nied_pass_inputs(std::string_view nied_source, std::string_view layer, std::size_t station_count);

// "NIED {layer} 图层请求任务异常结束：{what}" and "NIED {layer} 计算任务异常结束：{what}".
std::string nied_request_task_error(std::string_view layer, std::string_view what);
std::string nied_sampling_task_error(std::string_view layer, std::string_view what);

struct NiedLastReading {
    bool has_value = false;
    double value = 0.0;
    std::optional<std::string> color;
};

// The route table, last readings and miss counters of a NiedWorkerCache. The
// owner guards them with the cache's lock; they live until the options change.
class NiedReadingTables {
public:
    // The entry stored for "<niedSource>:<layer>", read by the route client's
    // not-new answer; null when none.
    const NiedRouteTableEntry* route_entry(std::string_view nied_source, std::string_view layer) const;

    // Records the frame in the route table (a switch of the selected source
    // restarts the layer's miss counters) and answers the readings of the
    // stations whose value or colour changed, in sample order. A station that
    // lost its value is skipped on the first and second picture without it; the
    // third emits it without value.
    std::vector<NiedReading> process_samples(std::string_view nied_source, std::string_view layer,
                                             const std::string& frame_time, const std::string& selected_source,
                                             const std::vector<NiedSample>& samples);

    std::uint8_t miss_count(std::string_view layer, std::string_view id) const;
    const NiedLastReading* last_reading(std::string_view layer, std::string_view id) const;

private:
    std::unordered_map<std::string, NiedRouteTableEntry> route_table_;
    std::unordered_map<std::string, NiedLastReading> last_readings_;
    std::unordered_map<std::string, std::uint8_t> miss_counters_;
};

// What one pass gathers: its layer statuses, the latest frame time and the new-frame flag.
class NiedPassState {
public:
    void add_failure(std::string_view layer, std::optional<std::string> frame_time,
                     std::optional<std::string> selected_source, std::string error);
    void add_not_new(std::string_view layer, const NiedNotNew& answer);
    // A sampled picture: answers the payload to publish at once, carrying this
    // layer's changed readings and its status.
    NiedLayerPayload add_new_frame(std::string_view layer, const std::string& frame_time,
                                   const std::string& selected_source, std::vector<NiedReading> readings);
    // The pass's result: all statuses, no readings (they went out with add_new_frame).
    NiedLayerPayload final_payload() const;

    const std::optional<std::string>& latest_frame_time() const { return latest_frame_time_; }

private:
    std::optional<std::string> latest_frame_time_;
    std::vector<NiedLayerStatus> statuses_;
    bool received_new_frame_ = false;
};

// The status of the immediate publication: stale ("interrupted"/"stale") when
// there is no latest frame time, it does not read, or it is 30,001 ms old or
// more; otherwise "ready". The frame time is the latest one when it reads.
struct NiedPayloadHealth {
    bool stale = true;
    std::optional<std::int64_t> frame_time_ms;
};
NiedPayloadHealth nied_payload_health(const std::optional<std::string>& latest_frame_time, std::int64_t now_ms);

}  // namespace quorvel::feeds
