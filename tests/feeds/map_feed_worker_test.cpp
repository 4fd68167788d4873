/*
 * Checks the scheduling rules of a map feed worker without threads, network or a clock; the time
 * is passed in as a number. A schedule is driven in a fixed order: plan_cycle chooses the action,
 * pass_started notes the start, and pass_finished sets the next due time or rejects the result if
 * the options generation has moved on. The later tests cover how a finished pass becomes a status:
 * take_payload reads frame times out of the JSON, while unchanged_status and failure_status work
 * from a frame time already known.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "feeds/map_feed_worker.hpp"

namespace quorvel::feeds {
namespace {

using nlohmann::json;

// 2023-11-14T22:13:20 UTC in milliseconds; the frame time texts further down are counted back from
// it.
constexpr std::int64_t kWorkerNow = 1'700'000'000'000;
constexpr WorkerOptionsView kOptions{.has_api_base_url = true, .nied_pga_enabled = false, .generation = 1};

TEST(MapFeedWorker, SevenWorkersInStartOrder) {
    std::vector<std::string> names;
    for (const auto& worker : kMapFeedWorkers) names.push_back(std::string(worker.source) + "/" + std::string(worker.layer));
    EXPECT_EQ(names, (std::vector<std::string>{"nied/surface", "nied/underground", "nied/pga-surface",
                                               "nied/pga-underground", "snet/", "kma/", "palert/"}));
}

TEST(MapFeedWorker, FetchesOnlyWhenSubscribedWithOptionsAndNotGated) {
    MapFeedSchedule surface("nied", "surface");
    MapFeedSchedule pga("nied", "pga-surface");

    auto idle = surface.idle();
    EXPECT_EQ(idle.action, CycleAction::idle);
    EXPECT_TRUE(idle.clear_route_table);
    EXPECT_TRUE(idle.stop_push_stream);

    EXPECT_EQ(surface.plan_cycle({.has_api_base_url = false, .generation = 1}, kWorkerNow).action,
              CycleAction::awaiting_options);
    // The address is missing and the pga option is off: the gate is reported first, so a
    // switched-off layer does not show as waiting for options.
    EXPECT_EQ(pga.plan_cycle({.has_api_base_url = false, .generation = 1}, kWorkerNow).action, CycleAction::gated);

    auto gated = pga.plan_cycle(kOptions, kWorkerNow);
    EXPECT_EQ(gated.action, CycleAction::gated);
    EXPECT_TRUE(gated.clear_route_table);
    auto first = surface.plan_cycle(kOptions, kWorkerNow);
    EXPECT_EQ(first.action, CycleAction::fetch);
    EXPECT_TRUE(first.options_changed);

    // Still generation 1: the gate follows the flag in the options passed in, not a change of
    // generation.
    auto with_pga = pga.plan_cycle({.has_api_base_url = true, .nied_pga_enabled = true, .generation = 1}, kWorkerNow);
    EXPECT_EQ(with_pga.action, CycleAction::fetch);
    EXPECT_FALSE(surface.plan_cycle(kOptions, kWorkerNow).options_changed);
}

// An interval counts from the start or the end of the pass. A good snet pass is due again 5,000 ms
// after its start, but a failed one 5,000 ms after its end, thus at 5,700. For nied a layer
// failure counts like a failed pass, 700 + 1,000 = 1,700 in place of 500.
TEST(MapFeedWorker, DueTimesFromTheStartOrTheEndOfThePass) {
    struct Case {
        std::string source;
        PassOutcome outcome;
        bool layer_failures;
        std::int64_t due_after_start;  // the pass starts at kWorkerNow and ends 700 ms later
    };
    const std::vector<Case> cases = {
        {"snet", PassOutcome::payload, false, 5'000},
        {"snet", PassOutcome::failure, false, 700 + 5'000},
        {"nied", PassOutcome::payload, false, 500},
        {"nied", PassOutcome::payload, true, 700 + 1'000},
        {"nied", PassOutcome::failure, false, 700 + 1'000},
        {"palert", PassOutcome::payload, false, 700 + 3'000},
        {"palert", PassOutcome::failure, false, 700 + 3'000},
        {"kma", PassOutcome::payload, false, 700 + 1'000},
        {"kma", PassOutcome::unchanged, false, 700 + 1'000},
        {"kma", PassOutcome::failure, false, 700 + 1'000},
    };
    for (const auto& c : cases) {
        MapFeedSchedule worker(c.source, c.source == "nied" ? "surface" : "");
        ASSERT_EQ(worker.plan_cycle(kOptions, kWorkerNow).action, CycleAction::fetch);
        worker.pass_started(kWorkerNow);
        // The 1 is the generation in force at the end of the pass; it matches the one plan_cycle
        // saw, so the result is accepted.
        ASSERT_TRUE(worker.pass_finished(c.outcome, c.layer_failures, 1, kWorkerNow + 700));
        const std::int64_t due = kWorkerNow + c.due_after_start;
        EXPECT_EQ(worker.next_due(), due) << c.source;
        EXPECT_EQ(worker.plan_cycle(kOptions, due - 1).action, CycleAction::waiting) << c.source;
        EXPECT_EQ(worker.plan_cycle(kOptions, due).action, CycleAction::fetch) << c.source;
    }

    // A pass longer than its interval is followed at the next cycle.
    MapFeedSchedule slow("snet");
    ASSERT_EQ(slow.plan_cycle(kOptions, kWorkerNow).action, CycleAction::fetch);
    slow.pass_started(kWorkerNow);
    // Due at start + 5,000, which lies before the end at 6,000, so no further wait is added.
    ASSERT_TRUE(slow.pass_finished(PassOutcome::payload, false, 1, kWorkerNow + 6'000));
    EXPECT_EQ(slow.plan_cycle(kOptions, kWorkerNow + 6'100).action, CycleAction::fetch);
}

TEST(MapFeedWorker, IdlingForgetsTheDueTime) {
    MapFeedSchedule worker("palert");
    ASSERT_EQ(worker.plan_cycle(kOptions, kWorkerNow).action, CycleAction::fetch);
    worker.pass_started(kWorkerNow);
    ASSERT_TRUE(worker.pass_finished(PassOutcome::payload, false, 1, kWorkerNow + 100));
    EXPECT_EQ(worker.plan_cycle(kOptions, kWorkerNow + 200).action, CycleAction::waiting);
    (void)worker.idle();
    // Without idle() the worker would wait until 100 + 3,000 = 3,100 ms; now a source wanted again
    // is fetched at once.
    EXPECT_EQ(worker.plan_cycle(kOptions, kWorkerNow + 300).action, CycleAction::fetch);
}

TEST(MapFeedWorker, PushNoticeCutsTheSnetWaitShort) {
    MapFeedSchedule snet("snet");
    ASSERT_EQ(snet.plan_cycle(kOptions, kWorkerNow).action, CycleAction::fetch);
    snet.pass_started(kWorkerNow);
    ASSERT_TRUE(snet.pass_finished(PassOutcome::payload, false, 1, kWorkerNow + 300));

    int asked = 0;
    bool notice = false;
    // Taking a notice uses it up, as exchange puts false back; asked counts how often plan_cycle
    // looked.
    auto take_notice = [&] {
        ++asked;
        return std::exchange(notice, false);
    };
    EXPECT_EQ(snet.plan_cycle(kOptions, kWorkerNow + 400, take_notice).action, CycleAction::waiting);
    notice = true;
    EXPECT_EQ(snet.plan_cycle(kOptions, kWorkerNow + 500, take_notice).action, CycleAction::fetch);
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(notice);
    // When the pass is due anyway the notice is left for later.
    notice = true;
    // No pass was started after the fetch at 500, so the due time is still 5,000 from the first
    // pass.
    EXPECT_EQ(snet.plan_cycle(kOptions, kWorkerNow + 5'000, take_notice).action, CycleAction::fetch);
    EXPECT_EQ(asked, 2);

    MapFeedSchedule kma("kma");
    ASSERT_EQ(kma.plan_cycle(kOptions, kWorkerNow).action, CycleAction::fetch);
    kma.pass_started(kWorkerNow);
    ASSERT_TRUE(kma.pass_finished(PassOutcome::payload, false, 1, kWorkerNow));
    // The pending notice is not even looked at for kma, which stays due 1,000 ms after its pass.
    EXPECT_EQ(kma.plan_cycle(kOptions, kWorkerNow + 100, take_notice).action, CycleAction::waiting);
    EXPECT_EQ(asked, 2);
}

TEST(MapFeedWorker, ResultOfAPassUnderOldOptionsIsDropped) {
    MapFeedSchedule worker("kma");
    ASSERT_EQ(worker.plan_cycle(kOptions, kWorkerNow).action, CycleAction::fetch);
    worker.pass_started(kWorkerNow);
    ASSERT_TRUE(worker.pass_finished(PassOutcome::payload, false, 1, kWorkerNow + 100));
    const std::int64_t due = worker.next_due();
    ASSERT_EQ(worker.plan_cycle(kOptions, due).action, CycleAction::fetch);
    worker.pass_started(due);

    // The options changed while the pass ran.
    EXPECT_FALSE(worker.pass_finished(PassOutcome::payload, false, 2, due + 100));
    EXPECT_EQ(worker.next_due(), due);
    EXPECT_EQ(worker.seen_generation(), 1u);

    auto next = worker.plan_cycle({.has_api_base_url = true, .generation = 2}, due + 200);
    EXPECT_EQ(next.action, CycleAction::fetch);
    EXPECT_TRUE(next.options_changed);
    // The flags carry the generation the pass was planned under, so that the hub can drop the
    // result if the options change again.
    EXPECT_EQ(worker.publish_flags(PassOutcome::payload).generation, 2u);
}

TEST(MapFeedWorker, StatusesOfUnchangedAndFailedPasses) {
    MapFeedSchedule kma("kma");
    // Exactly 60,000 ms still counts as ready, one more is stale. An unknown frame time counts as
    // stale too, not as connecting.
    EXPECT_EQ(kma.unchanged_status(kWorkerNow - 60'000, kWorkerNow), (WorkerStatus{FeedHealth::ready, std::nullopt, kWorkerNow - 60'000}));
    EXPECT_EQ(kma.unchanged_status(kWorkerNow - 60'001, kWorkerNow), (WorkerStatus{FeedHealth::interrupted, "stale", kWorkerNow - 60'001}));
    EXPECT_EQ(kma.unchanged_status(std::nullopt, kWorkerNow), (WorkerStatus{FeedHealth::interrupted, "stale", std::nullopt}));
    EXPECT_EQ(MapFeedSchedule::failure_status(kWorkerNow - 5), (WorkerStatus{FeedHealth::interrupted, "request-failed", kWorkerNow - 5}));
    EXPECT_EQ(MapFeedSchedule::failure_status(std::nullopt),
              (WorkerStatus{FeedHealth::interrupted, "request-failed", std::nullopt}));

    // Passes without data merge, which keeps the stored data. A nied payload merges as well, as
    // several workers with a layer each feed the one nied entry.
    EXPECT_TRUE(kma.publish_flags(PassOutcome::unchanged).merge);
    EXPECT_TRUE(kma.publish_flags(PassOutcome::failure).merge);
    EXPECT_FALSE(kma.publish_flags(PassOutcome::payload).merge);
    EXPECT_FALSE(MapFeedSchedule("snet").publish_flags(PassOutcome::payload).merge);
    EXPECT_FALSE(MapFeedSchedule("palert").publish_flags(PassOutcome::payload).merge);
    EXPECT_TRUE(MapFeedSchedule("nied", "surface").publish_flags(PassOutcome::payload).merge);
}

TEST(MapFeedWorker, PayloadStatusFollowsTheFrameTime) {
    auto at = [](const char* frame_time) { return json{{"frameTime", frame_time}}; };
    struct Case {
        std::string source;
        json payload;
        WorkerStatus status;
    };
    const std::int64_t t = 1'699'999'970'000;  // 30 s before kWorkerNow
    // The age limit depends on the source: at 30,001 ms palert is stale while kma is still ready,
    // and snet is ready at 180 s. A frame time that is no date text, such as the number 5, gives
    // pending without a time.
    const std::vector<Case> cases = {
        {"palert", at("2023-11-14T22:12:50+00:00"), {FeedHealth::ready, std::nullopt, t}},
        {"palert", at("2023-11-14T22:12:49.999+00:00"), {FeedHealth::interrupted, "stale", t - 1}},
        {"kma", at("2023-11-14T22:12:49.999+00:00"), {FeedHealth::ready, std::nullopt, t - 1}},
        {"kma", at("2023-11-14T22:12:19.999+00:00"), {FeedHealth::interrupted, "stale", t - 30'001}},
        {"kma", at("not a time"), {FeedHealth::pending, "connecting", std::nullopt}},
        {"snet", json{{"frameTime", 5}}, {FeedHealth::pending, "connecting", std::nullopt}},
        {"snet", at("2023-11-14T22:10:20+00:00"), {FeedHealth::ready, std::nullopt, t - 150'000}},
    };
    // Copied, because take_payload may change the payload it is given and the cases are const.
    for (auto c : cases) {
        MapFeedSchedule worker(c.source);
        EXPECT_EQ(worker.take_payload(c.payload, kWorkerNow), c.status) << c.source << " " << c.payload.dump();
    }
}

TEST(MapFeedWorker, NiedPayloadTakesTheEarliestLayerFrameTime) {
    auto nied = [](json statuses, bool failures = false) {
        return json{{"hasLayerFailures", failures}, {"layerStatuses", statuses}, {"requiresBrowserFallback", true}};
    };
    const json two_layers = json::array({{{"frameTime", "2023-11-14T22:13:19+00:00"}},
                                         {{"frameTime", "2023-11-14T22:13:18+00:00"}}});
    MapFeedSchedule worker("nied", "surface");

    json payload = nied(two_layers);
    // The layers are 1 s and 2 s old, and the older one decides, so a layer that lags behind is
    // not hidden by a fresh one.
    EXPECT_EQ(worker.take_payload(payload, kWorkerNow), (WorkerStatus{FeedHealth::ready, std::nullopt, kWorkerNow - 2'000}));
    EXPECT_EQ(payload["requiresBrowserFallback"], false);

    json failed = nied(two_layers, true);
    EXPECT_TRUE(payload_has_layer_failures(failed));
    // A failed layer overrides the fresh frame times, but the earliest of them is still reported.
    EXPECT_EQ(worker.take_payload(failed, kWorkerNow), (WorkerStatus{FeedHealth::interrupted, "request-failed", kWorkerNow - 2'000}));

    json missing = nied(json::array({{{"frameTime", "2023-11-14T22:13:19+00:00"}}, {{"error", "x"}}}));
    // One layer without a frame time is enough to leave the whole payload without one.
    EXPECT_EQ(worker.take_payload(missing, kWorkerNow), (WorkerStatus{FeedHealth::pending, "connecting", std::nullopt}));
    json empty = nied(json::array());
    EXPECT_EQ(worker.take_payload(empty, kWorkerNow), (WorkerStatus{FeedHealth::pending, "connecting", std::nullopt}));
    // The text "true" is not the boolean true and does not count as a failure.
    EXPECT_FALSE(payload_has_layer_failures(json{{"hasLayerFailures", "true"}}));
}

}  // namespace
}  // namespace quorvel::feeds
