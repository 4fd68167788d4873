/*
 * Decides when a feed worker polls, whether a finished pass still counts, and which health the hub
 * is told, doing no I/O itself. plan_cycle picks an action from the options and the due time,
 * pass_finished moves the due time, and publish_flags plus one of the status methods describe the
 * result. Between cycles the schedule carries the last seen options generation, the due time, the
 * request start and the KMA validator. plan_cycle has to run before a pass, because pass_finished
 * and publish_flags rely on the generation it recorded.
 */
#include "feeds/map_feed_worker.hpp"
#include "feeds/map_feeds.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "feeds/observation_feeds.hpp"
#include "support/rfc3339.hpp"

namespace quorvel::feeds {
namespace {

using nlohmann::json;

// The earliest layer frame time of a NIED payload; none when a layer has no readable one.
std::optional<std::int64_t> nied_frame_time(const json& payload) {
    auto statuses = payload.find("layerStatuses");
    if (statuses == payload.end() || !statuses->is_array() || statuses->empty()) return std::nullopt;
    std::optional<std::int64_t> earliest;
    for (const auto& status : *statuses) {
        if (!status.is_object()) return std::nullopt;
        auto frame_time_value = status.find("frameTime");
        if (frame_time_value == status.end()) return std::nullopt;
        auto frame_time = json_rfc3339_ms(*frame_time_value);
        if (!frame_time) return std::nullopt;
        // The slowest layer sets the age: frames at 12:00:05 and 12:00:03 give 12:00:03.
        earliest = earliest ? std::min(*earliest, *frame_time) : *frame_time;
    }
    return earliest;
}

std::optional<std::int64_t> payload_frame_time(const json& payload) {
    if (!payload.is_object()) return std::nullopt;
    auto frame_time = payload.find("frameTime");
    if (frame_time == payload.end()) return std::nullopt;
    return json_rfc3339_ms(*frame_time);
}

}  // namespace

bool payload_has_layer_failures(const json& payload) {
    if (!payload.is_object()) return false;
    auto flag = payload.find("hasLayerFailures");
    // get<bool> throws on any other JSON type, so the type is tested first; a string "true" counts
    // as no failure.
    return flag != payload.end() && flag->is_boolean() && flag->get<bool>();
}

MapFeedSchedule::MapFeedSchedule(std::string source, std::string layer)
    : source_(std::move(source)), layer_(std::move(layer)) {}

CyclePlan MapFeedSchedule::idle() {
    // A zero due time lets the first ungated cycle after a subscriber returns fetch without
    // waiting out the old interval.
    next_due_ = 0;
    return CyclePlan{.action = CycleAction::idle, .clear_route_table = true, .stop_push_stream = true};
}

bool MapFeedSchedule::is_gated(const WorkerOptionsView& options) const {
    return source_ == "nied" && layer_.starts_with("pga-") && !options.nied_pga_enabled;
}

CyclePlan MapFeedSchedule::plan_cycle(const WorkerOptionsView& options, std::int64_t now,
                                      const std::function<bool()>& take_push_notice) {
    if (is_gated(options)) {
        next_due_ = 0;
        return CyclePlan{.action = CycleAction::gated, .clear_route_table = true};
    }
    // Leaving before the generation comparison keeps a change unrecorded, so the first cycle with
    // an address still reports options_changed.
    if (!options.has_api_base_url) return CyclePlan{.action = CycleAction::awaiting_options};

    CyclePlan plan{.action = CycleAction::fetch};
    // The initial seen generation is the largest 64-bit value, so the first cycle that gets here
    // normally counts as a change.
    if (options.generation != seen_generation_) {
        seen_generation_ = options.generation;
        kma_validator_.reset();
        next_due_ = 0;
        plan.options_changed = true;
    }
    if (now < next_due_) {
        // Asking clears the notice, so the source and due-time tests come first; a notice is not
        // consumed here when the pass is due anyway.
        const bool pushed = source_ == "snet" && take_push_notice && take_push_notice();
        if (!pushed) plan.action = CycleAction::waiting;
    }
    return plan;
}

bool MapFeedSchedule::pass_finished(PassOutcome outcome, bool has_layer_failures, std::uint64_t generation,
                                    std::int64_t now) {
    if (generation != seen_generation_) return false;
    const bool success =
        outcome == PassOutcome::unchanged || (outcome == PassOutcome::payload && !has_layer_failures);
    if (source_ == "snet") {
        // An S-Net pass running from 10,000 to 11,200 is next due at 15,000 after success but at
        // 16,200 after failure.
        next_due_ = (success ? request_start_ : now) + 5'000;
    } else if (source_ == "nied") {
        // A successful NIED pass longer than 500 ms is already due again when it ends.
        next_due_ = success ? request_start_ + 500 : now + 1'000;
    } else if (source_ == "palert") {
        next_due_ = now + 3'000;
    } else {
        next_due_ = now + 1'000;
    }
    return true;
}

PublishFlags MapFeedSchedule::publish_flags(PassOutcome outcome) const {
    // Four NIED workers publish under one source name, each with its own layer, so their payloads
    // are merged instead of replacing the entry.
    const bool merge = source_ == "nied" || outcome != PassOutcome::payload;
    return PublishFlags{.merge = merge, .generation = seen_generation_};
}

WorkerStatus MapFeedSchedule::unchanged_status(std::optional<std::int64_t> stored_frame_time, std::int64_t now) const {
    // An age exactly at the limit is still ready, matching the strict comparison in take_payload.
    if (stored_frame_time && now - *stored_frame_time <= feed_stale_after_ms(source_))
        return WorkerStatus{FeedHealth::ready, std::nullopt, stored_frame_time};
    return WorkerStatus{FeedHealth::interrupted, "stale", stored_frame_time};
}

WorkerStatus MapFeedSchedule::failure_status(std::optional<std::int64_t> stored_frame_time) {
    return WorkerStatus{FeedHealth::interrupted, "request-failed", stored_frame_time};
}

WorkerStatus MapFeedSchedule::take_payload(json& payload, std::int64_t now) {
    std::optional<std::int64_t> frame_time;
    if (source_ == "kma") kma_validator_ = kma_validator_from_payload(payload);
    if (source_ == "nied") {
        if (payload.is_object()) {
            payload["requiresBrowserFallback"] = false;
            frame_time = nied_frame_time(payload);
        }
        // Layer failures outrank the age check, in line with pass_finished, which counts such a
        // payload as unsuccessful.
        if (payload_has_layer_failures(payload)) return WorkerStatus{FeedHealth::interrupted, "request-failed", frame_time};
    } else {
        frame_time = payload_frame_time(payload);
    }
    if (!frame_time) return WorkerStatus{FeedHealth::pending, "connecting", std::nullopt};
    if (now - *frame_time > feed_stale_after_ms(source_)) return WorkerStatus{FeedHealth::interrupted, "stale", frame_time};
    return WorkerStatus{FeedHealth::ready, std::nullopt, frame_time};
}

}  // namespace quorvel::feeds
