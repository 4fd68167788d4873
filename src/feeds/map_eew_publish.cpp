#include "feeds/map_eew_publish.hpp"

#include <nlohmann/json.hpp>

#include "feeds/map_eew.hpp"

namespace quorvel::feeds {
namespace {

MapEewStore& store_of(MapFeedHubState& state) {
    if (!state.map_eew.store) state.map_eew.store = std::make_shared<MapEewStore>();
    return *state.map_eew.store;
}

}  // namespace

void with_map_eew_store(MapFeedHub& hub, const std::function<void(MapEewStore&)>& fn) {
    hub.with_state([&](MapFeedHubState& state) { fn(store_of(state)); });
}

bool publish_map_eew_snapshot(MapFeedHub& hub, std::optional<bool> wolfx_connected, std::int64_t now) {
    nlohmann::json snapshot;
    MapEewFeedStatus status;
    bool unchanged = hub.with_state([&](MapFeedHubState& state) {
        if (wolfx_connected) state.map_eew.wolfx_connected = *wolfx_connected;
        MapEewStore& store = store_of(state);
        snapshot = store.build_map_eew_snapshot(state.map_eew.wolfx_connected, now);
        status = map_eew_feed_status(snapshot, store.dmdata_eew_connected());
        auto stored = state.entries.find("eew");
        if (stored == state.entries.end()) return false;
        const FeedEntry& entry = stored->second;
        return !entry.frame_time && entry.status == status.status && entry.reason == status.reason &&
               same_map_eew_snapshot(entry.json_data(), snapshot);
    });
    if (unchanged) return false;
    hub.publish_feed_update("eew", std::move(snapshot), new_feed_status(status.status, status.reason), PublishMode{},
                            now);
    return true;
}

}  // namespace quorvel::feeds
