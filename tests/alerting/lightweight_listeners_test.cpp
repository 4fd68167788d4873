// The page events that feed the lightweight side: "self-detected-presented"
// (each member applied on its own, limits of 132) and "map-feed-update" (read,
// queued in order, bounded, handled by the consumer thread).

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "alerting/lightweight_listeners.hpp"
#include "alerting/self_detected_table.hpp"
#include "lightweight_fixture.hpp"
#include "support/clock.hpp"
#include "support/rfc3339.hpp"

namespace quorvel::alerting {
namespace {

using nlohmann::json;

// Puts `n` into the last twelve digits in lowercase hex, so 10 ends in "00000000000a". Different
// numbers give different valid ids.
std::string uuid(int n) { return fmt::format("00000000-0000-4000-8000-{:012x}", n); }

// A complete, valid event: it happened three seconds ago, was issued one second ago and stays
// valid for two minutes. The null members are there on purpose, since a list is refused when such
// a member is absent.
json page_event(const std::string& id, std::uint64_t revision = 1) {
    const std::int64_t now = utc_now_ms();
    return {{"id", id},
            {"revision", revision},
            {"status", "active"},
            {"occurredAt", format_rfc3339_ms(now - 3'000)},
            {"issuedAt", format_rfc3339_ms(now - 1'000)},
            {"expiresAt", format_rfc3339_ms(now + 120'000)},
            {"latitude", 35},
            {"longitude", 139},
            {"depthKm", 10},
            {"magnitude", 5},
            {"epicenter", "東京湾"},
            {"maxIntensity", nullptr},
            {"intensityScale", "jma"},
            {"cancelReason", nullptr},
            {"provenance", "quorvel-cloud"},
            {"isFinal", false},
            {"qualityGrade", nullptr}};
}

// Each event has its own id, so the list and the active map, which is keyed by id, reach the same
// count.
json page_events(int count) {
    json events = json::array();
    for (int i = 0; i < count; ++i) events.push_back(page_event(uuid(i)));
    return events;
}

// Tests here hand payloads straight to the handler, on the test's thread, and compare the active
// map and the event list separately because they are emptied under different conditions.
class LightweightListeners : public test::LightweightFixture {
protected:
    std::size_t active_count() { return state().selfDetected.lock_even_if_poisoned()->active.size(); }
    std::size_t listed_count() { return state().selfDetected.lock_even_if_poisoned()->events.size(); }
    void presented(const json& payload) { on_lightweight_events_state(*app, payload); }
};

TEST_F(LightweightListeners, TheFlagCountsOnlyChangesAndSwitchingOffEmptiesTheActiveMap) {
    presented({{"enabled", true}, {"events", page_events(2)}});
    EXPECT_TRUE(state().selfDetectedEnabled);
    EXPECT_EQ(state().selfDetectedGeneration, 1u);
    EXPECT_EQ(active_count(), 2u);
    presented({{"enabled", true}});
    EXPECT_EQ(state().selfDetectedGeneration, 1u);

    presented({{"enabled", false}});
    EXPECT_EQ(state().selfDetectedGeneration, 2u);
    EXPECT_EQ(active_count(), 0u);
    EXPECT_EQ(listed_count(), 2u) << "the history keeps the list";
    // Places an entry in the map while the flag is already off. Sending "off" again does not raise
    // the generation, yet it must still clear the map, so the clearing does not depend on a
    // change.
    state().selfDetected.lock_even_if_poisoned()->active["x"] = Event{};
    presented({{"enabled", false}});
    EXPECT_EQ(state().selfDetectedGeneration, 2u);
    EXPECT_EQ(active_count(), 0u);

    // A string instead of a boolean, and payloads that are not objects. The flag is off at this
    // point, so any of them being taken as "on" would show in both the flag and the generation.
    presented({{"enabled", "true"}});
    presented(json::array({true}));
    presented(json("enabled"));
    EXPECT_FALSE(state().selfDetectedEnabled);
    EXPECT_EQ(state().selfDetectedGeneration, 2u);
}

TEST_F(LightweightListeners, EventListsAreTakenWholeOrNotAtAll) {
    // One above the limit: the list is refused whole, not cut down to 132.
    presented({{"events", page_events(133)}});
    EXPECT_EQ(listed_count(), 0u);
    presented({{"events", page_events(132)}});
    EXPECT_EQ(listed_count(), 132u);
    EXPECT_EQ(active_count(), 132u);

    // One invalid event: the list is ignored, the other members still apply.
    json events = page_events(3);
    // The same form as the other ids except for the capital A, which alone makes the id invalid.
    events[1]["id"] = "00000000-0000-4000-8000-00000000000A";
    const std::string hidden_id = uuid(5);
    // Id 5 exists only in the list of 132 taken earlier, not in the three events sent here. That
    // it can be hidden shows the old list is still the one in use.
    presented({{"enabled", true}, {"events", events}, {"hiddenRevisions", {{{"id", hidden_id}, {"revision", 1}}}}});
    EXPECT_EQ(listed_count(), 132u);
    EXPECT_TRUE(state().selfDetectedEnabled);
    EXPECT_EQ(state().selfDetected.lock_even_if_poisoned()->hidden, (std::set<std::string>{hidden_id}));

    json unreadable = page_events(1);
    // A null value is accepted for this member, but its absence is not.
    unreadable[0].erase("qualityGrade");
    presented({{"events", unreadable}});
    presented({{"events", "none"}});
    EXPECT_EQ(listed_count(), 132u);
}

TEST_F(LightweightListeners, HiddenRevisionsMustMatchTheTable) {
    json events = json::array({page_event(uuid(1), 2), page_event(uuid(2), 1), page_event(uuid(3), 1)});
    presented({{"events", events}});
    // Only the first two entries name a known event with its current revision. Negative,
    // fractional and text revisions and an unknown id are dropped one by one, without spoiling the
    // rest of the list.
    presented({{"hiddenRevisions",
                json::array({json{{"id", uuid(1)}, {"revision", 2}}, json{{"id", uuid(2)}, {"revision", 1}},
                             json{{"id", uuid(3)}, {"revision", -1}}, json{{"id", uuid(3)}, {"revision", 1.5}},
                             json{{"id", uuid(3)}, {"revision", "1"}}, json{{"id", "unknown"}, {"revision", 1}}})}});
    EXPECT_EQ(state().selfDetected.lock_even_if_poisoned()->hidden, (std::set<std::string>{uuid(1), uuid(2)}));

    // An older revision is dropped; an id no longer hidden is shown again.
    presented({{"hiddenRevisions", json::array({json{{"id", uuid(1)}, {"revision", 1}},
                                                json{{"id", uuid(2)}, {"revision", 1}}})}});
    {
        auto table = state().selfDetected.lock_even_if_poisoned();
        EXPECT_EQ(table->hidden, (std::set<std::string>{uuid(2)}));
        EXPECT_EQ(table->representIds, (std::set<std::string>{uuid(1)}));
    }
    json too_many = json::array();
    // The same id 133 times: the limit counts entries, not distinct ids. The refused list leaves
    // the hidden set as it was, and so does the object sent next.
    for (int i = 0; i < 133; ++i) too_many.push_back(json{{"id", uuid(2)}, {"revision", 1}});
    presented({{"hiddenRevisions", too_many}});
    presented({{"hiddenRevisions", json::object()}});
    EXPECT_EQ(state().selfDetected.lock_even_if_poisoned()->hidden, (std::set<std::string>{uuid(2)}));
    // An empty array is a valid list, unlike the two refused above, and hides nothing, so the set
    // is cleared.
    presented({{"hiddenRevisions", json::array()}});
    EXPECT_TRUE(state().selfDetected.lock_even_if_poisoned()->hidden.empty());
}

// The revision sits two levels down, in the "data" member of the section's own "data".
json section_of(const std::string& event) {
    return {{"source", "eew"},
            {"data", {{"data", {{"sourceEventId", event}, {"revision", 1}, {"messageType", "new"}}}}}};
}

TEST_F(LightweightListeners, MapFeedUpdatesAreReadAndQueuedInOrder) {
    MapFeedQueue queue;
    // None of these may reach the queue. The source must match exactly, with "EEW" in capitals
    // refused, and "data" must be an object. A revision without its event id is dropped too, not
    // queued as an empty section.
    for (const json& ignored :
         {json{{"source", "EEW"}, {"data", json::object()}}, json{{"source", "kma"}, {"data", json::object()}},
          json{{"source", "eew"}}, json{{"source", "eew"}, {"data", 5}}, json{{"source", "eew"}, {"data", nullptr}},
          json{{"source", "eew"}, {"data", {{"data", {{"revision", 1}}}}}}, json::array({"eew"})}) {
        on_map_feed_update(*app, queue, ignored);
    }
    EXPECT_EQ(queue.size(), 0u);

    // An object without an inner revision is queued all the same, as a section that carries no
    // revision. The first `pop` below returns it.
    on_map_feed_update(*app, queue, {{"source", "eew"}, {"data", json::object()}});
    on_map_feed_update(*app, queue, section_of("a"));
    on_map_feed_update(*app, queue, section_of("b"));
    ASSERT_EQ(queue.size(), 3u);
    EXPECT_FALSE(queue.pop()->data);
    EXPECT_EQ(queue.pop()->data->sourceEventId, "a");
    EXPECT_EQ(queue.pop()->data->sourceEventId, "b");
}

TEST_F(LightweightListeners, AFloodDropsTheOldestSectionsWithOneLinePerOverflow) {
    MapFeedQueue queue;
    // 1030 sections against a limit of 1024 drop the six oldest, ids 0 to 5, which leaves "6" in
    // front. All six drops together give a single line.
    for (int i = 0; i < 1030; ++i) on_map_feed_update(*app, queue, section_of(std::to_string(i)));
    EXPECT_EQ(queue.size(), kMapFeedQueueLimit);
    EXPECT_EQ(queue.pop()->data->sourceEventId, "6");
    std::vector<std::string> lines;
    for (const auto& entry : recorded()) {
        if (entry.starts_with("line: ")) lines.push_back(entry);
    }
    EXPECT_EQ(lines, std::vector<std::string>{
                         "line: failed to queue map-feed-update: 1024 sections waiting, the oldest are dropped"});

    while (queue.size() > 0) queue.pop();
    for (int i = 0; i < 1025; ++i) on_map_feed_update(*app, queue, section_of("again"));
    const auto entries = recorded();
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                            [](const std::string& entry) { return entry.starts_with("line: "); }),
              2);
}

TEST_F(LightweightListeners, TheConsumerAppliesSectionsUntilTheSenderGoes) {
    auto sender = std::make_unique<MapFeedSender>();
    ASSERT_TRUE(start_lightweight_event_consumer(app, sender->queue()));
    const std::int64_t now = utc_now_ms();
    // Two different event ids give two entries in the store, so a section lost on the way shows in
    // its size. No receipt is given; the issue time then counts as the receipt.
    for (const char* event : {"first", "second"}) {
        json revision = {{"sourceEventId", event},
                         {"revision", 1},
                         {"messageType", "new"},
                         {"rawSourceLabel", "日本气象厅"},
                         {"latitude", 37},
                         {"longitude", 137},
                         {"originAt", format_rfc3339_ms(now - 5'000)},
                         {"issuedAt", format_rfc3339_ms(now - 1'000)}};
        on_map_feed_update(*app, *sender->queue(), {{"source", "eew"}, {"data", {{"data", revision}}}});
    }
    // Watches the queue without keeping it alive. It has to be taken before the sender goes, as
    // the sender is the way to reach the queue.
    std::weak_ptr<MapFeedQueue> queue = sender->queue();
    sender.reset();
    // The consumer drains what was queued, then lets go of the queue.
    for (int i = 0; i < 400 && !queue.expired(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // This has to hold before the store is read: the consumer works on its own thread, and only
    // its letting go shows that both sections have been applied.
    EXPECT_TRUE(queue.expired());
    auto store = state().officialRevisions.lock_even_if_poisoned();
    EXPECT_EQ(store->size(), 2u);
    EXPECT_EQ(store->count("日本气象厅:second"), 1u);
}

}  // namespace
}  // namespace quorvel::alerting
