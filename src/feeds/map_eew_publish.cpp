/*
 * Turns the EEW store kept in the hub's state into JSON snapshots, and stores a snapshot as the
 * kEewSource feed entry when it says something new. Each access to the store goes through
 * with_state, and the anonymous helpers take the state itself, so they belong inside a section
 * already entered. The shorter publish overloads only fill in times and end in the four-argument
 * one. The wolfx_connected value sits beside the store in the state, so a snapshot built later by
 * a reader still reflects the last value a publisher passed.
 */
#include "feeds/map_eew_publish.hpp"

#include <nlohmann/json.hpp>

#include "feeds/map_eew.hpp"
#include "support/clock.hpp"

namespace quorvel::feeds {
namespace {

// Call only with the hub lock held: the check and the creation must be one step, or two first
// callers could each make a store and one would lose what it ingested.
MapEewStore& store_of(MapFeedHubState& state) {
    if (!state.map_eew.store) state.map_eew.store = std::make_shared<MapEewStore>();
    return *state.map_eew.store;
}

// False when nothing is stored yet, so the first snapshot is published whatever it contains.
bool holds_snapshot(const MapFeedHubState& state, const nlohmann::json& snapshot, const MapEewFeedStatus& status) {
    auto stored = state.entries.find(std::string(kEewSource));
    if (stored == state.entries.end()) return false;
    const FeedEntry& entry = stored->second;
    return !entry.frame_time && entry.status == status.status && entry.reason == status.reason &&
           same_map_eew_snapshot(entry.json_data(), snapshot);
}

}  // namespace

void with_map_eew_store(MapFeedHub& hub, const std::function<void(MapEewStore&)>& fn) {
    hub.with_state([&](MapFeedHubState& state) { fn(store_of(state)); });
}

nlohmann::json map_eew_snapshot(MapFeedHub& hub) {
    const std::int64_t now = hub.eew_now();
    return hub.with_state([now](MapFeedHubState& state) {
        return store_of(state).build_map_eew_snapshot(state.map_eew.wolfx_connected, now);
    });
}

nlohmann::json map_eew_snapshot_if_stored(MapFeedHub& hub) {
    const std::int64_t now = hub.eew_now();
    return hub.with_state([now](MapFeedHubState& state) -> nlohmann::json {
        if (!state.map_eew.store) return nullptr;
        return state.map_eew.store->build_map_eew_snapshot(state.map_eew.wolfx_connected, now);
    });
}

bool publish_map_eew_snapshot(MapFeedHub& hub, std::optional<bool> wolfx_connected, std::int64_t store_now,
                              std::int64_t delivery_now) {
    // The snapshot is small (one record); what matters is that no publisher can
    // store a snapshot built before another publisher's newer one was stored.
    return hub.with_state([&](MapFeedHubState& state) {
        // Kept even if the snapshot turns out unchanged and false is returned; an empty optional
        // leaves the previous value in force.
        if (wolfx_connected) state.map_eew.wolfx_connected = *wolfx_connected;
        MapEewStore& store = store_of(state);
        nlohmann::json snapshot = store.build_map_eew_snapshot(state.map_eew.wolfx_connected, store_now);
        // Derived before the snapshot is moved into the publish call below, since it reads the
        // snapshot.
        const MapEewFeedStatus status = map_eew_feed_status(snapshot, store.dmdata_eew_connected());
        if (holds_snapshot(state, snapshot, status)) return false;
        publish_feed_update_locked(state, std::string(kEewSource), std::move(snapshot),
                                   new_feed_status(status.status, status.reason), PublishMode{}, delivery_now);
        return true;
    });
}

bool publish_map_eew_snapshot(MapFeedHub& hub, std::optional<bool> wolfx_connected, std::int64_t now) {
    return publish_map_eew_snapshot(hub, wolfx_connected, now, now);
}

bool publish_map_eew_snapshot(MapFeedHub& hub, std::optional<bool> wolfx_connected) {
    const std::int64_t store_now = hub.eew_now();
    return publish_map_eew_snapshot(hub, wolfx_connected, store_now, utc_now_ms());
}

}  // namespace quorvel::feeds
