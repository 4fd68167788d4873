#pragma once
// The scheduling rules of the map-feed workers: seven long-lived tasks, one per
// NIED layer and one each for "snet", "kma" and "palert", each polling its
// source into the feed hub while somebody subscribes to it.
//
// `MapFeedSchedule` is one worker's state machine without I/O or clock; every
// time is passed in as Unix ms of the plain system clock (`utc_now_ms`). The
// asynchronous driver (`run_map_feed_worker`, a Boost.Asio task on
// `Runtime::instance().io()` wired to the hub and the HTTP client) runs:
//
//   schedule = MapFeedSchedule(source, layer)
//   forever:
//     sleep kMapFeedCycleSleep
//     if !hub.source_has_subscribers(source):
//       apply(schedule.idle())                 // empty route-client table, stop push stream
//       sleep kMapFeedIdleSleep; continue
//     options = hub.read_feed_options()
//     plan = schedule.plan_cycle(view_of(options), utc_now_ms(), take_snet_push_notice)
//     apply(plan)   // gated: empty route-client table; options_changed: new NIED cache and
//                   // S-Net state built from options' station lists
//     if plan.action != CycleAction::fetch: continue
//     hub.count_request(source)
//     schedule.pass_started(utc_now_ms())
//     result = await the pass (palert / nied / snet / kma with schedule.kma_validator())
//     options = hub.read_feed_options()
//     if !schedule.pass_finished(outcome, payload_has_layer_failures(payload),
//                                options.generation, utc_now_ms()): continue   // dropped
//     flags = schedule.publish_flags(outcome)
//     unchanged: if the hub holds an entry for source:
//                  publish(null, schedule.unchanged_status(entry.frame_time, utc_now_ms()), flags)
//     failure:   publish(null, schedule.failure_status(hub's stored frame time), flags)
//     payload:   status = schedule.take_payload(payload, utc_now_ms()); publish(payload, status, flags)
//   where publish = hub.publish_feed_update(source, payload, status, merge = flags.merge,
//                                           check generation = flags.generation)

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "feeds/feed_merge.hpp"

namespace quorvel::feeds {

struct MapFeedWorkerSpec {
    std::string_view source;
    std::string_view layer;  // empty except for "nied"
};

// The seven workers, in start order.
inline constexpr std::array<MapFeedWorkerSpec, 7> kMapFeedWorkers = {{
    {"nied", "surface"},
    {"nied", "underground"},
    {"nied", "pga-surface"},
    {"nied", "pga-underground"},
    {"snet", ""},
    {"kma", ""},
    {"palert", ""},
}};

inline constexpr std::chrono::milliseconds kMapFeedCycleSleep{100};
// Added to the cycle sleep while the source has no subscriber (1.1 s per cycle).
inline constexpr std::chrono::milliseconds kMapFeedIdleSleep{1'000};

enum class PassOutcome {
    payload,    // a JSON value to publish
    unchanged,  // the upstream had nothing new (KMA's 304)
    failure,    // nothing usable; published as "request-failed"
};

// The parts of the hub's feed options a schedule looks at.
struct WorkerOptionsView {
    bool has_api_base_url = false;
    bool nied_pga_enabled = false;
    std::uint64_t generation = 0;
};

enum class CycleAction {
    idle,              // nobody subscribes; sleep kMapFeedIdleSleep more
    gated,             // a PGA layer while PGA is off
    awaiting_options,  // no observation API address yet
    waiting,           // not due yet
    fetch,             // run the pass now
};

struct CyclePlan {
    CycleAction action = CycleAction::waiting;
    bool clear_route_table = false;  // empty the NIED route-client table
    bool stop_push_stream = false;   // release the S-Net push stream
    // The options changed: build a new NIED cache and S-Net client state from
    // the options' station lists (the KMA validator is already forgotten).
    bool options_changed = false;
};

// A status for the hub, as `new_feed_status` takes it.
struct WorkerStatus {
    FeedHealth status = FeedHealth::pending;
    std::optional<std::string> reason;       // "connecting", "request-failed", "stale"
    std::optional<std::int64_t> frame_time;  // Unix ms
    bool operator==(const WorkerStatus&) const = default;
};

// How a pass result goes into the hub: always with the generation check.
struct PublishFlags {
    bool merge = false;
    std::uint64_t generation = 0;
};

// A payload counts as a failure when it is an object whose `hasLayerFailures` is true.
bool payload_has_layer_failures(const nlohmann::json& payload);

class MapFeedSchedule {
public:
    // `layer` is one of kNiedLayers for "nied", empty otherwise.
    explicit MapFeedSchedule(std::string source, std::string layer = {});

    // The cycle of a worker whose source nobody subscribes to.
    CyclePlan idle();

    // The cycle of a subscribed worker. `take_push_notice` (S-Net only) is asked
    // only while the pass is not yet due; it reads and clears the push stream's
    // new-times flag, and a set flag starts the pass at once.
    CyclePlan plan_cycle(const WorkerOptionsView& options, std::int64_t now,
                         const std::function<bool()>& take_push_notice = {});

    void pass_started(std::int64_t now) { request_start_ = now; }

    // After the pass, with the options generation read again. False: the options
    // changed meanwhile, so the result must be dropped (and the due time stays).
    // Otherwise the next due time is set and the result is to be published.
    bool pass_finished(PassOutcome outcome, bool has_layer_failures, std::uint64_t generation, std::int64_t now);

    PublishFlags publish_flags(PassOutcome outcome) const;

    // "unchanged": the status from the stored entry's frame time (call only when
    // the hub holds an entry for the source; without one nothing is published).
    WorkerStatus unchanged_status(std::optional<std::int64_t> stored_frame_time, std::int64_t now) const;
    // "failure": "interrupted"/"request-failed", keeping the stored frame time.
    static WorkerStatus failure_status(std::optional<std::int64_t> stored_frame_time);
    // "payload": prepares the payload for publication (NIED: requiresBrowserFallback
    // false; KMA: keeps its validator) and answers its status.
    WorkerStatus take_payload(nlohmann::json& payload, std::int64_t now);

    const std::string& source() const { return source_; }
    const std::string& layer() const { return layer_; }
    std::uint64_t seen_generation() const { return seen_generation_; }
    std::int64_t next_due() const { return next_due_; }
    const std::optional<std::string>& kma_validator() const { return kma_validator_; }

private:
    bool is_gated(const WorkerOptionsView& options) const;

    std::string source_;
    std::string layer_;
    std::uint64_t seen_generation_ = ~std::uint64_t{0};
    std::optional<std::string> kma_validator_;
    std::int64_t next_due_ = 0;
    std::int64_t request_start_ = 0;
};

}  // namespace quorvel::feeds
