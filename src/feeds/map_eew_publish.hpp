#pragma once
// Moves the map EEW store's snapshot into the hub as source "eew": producers
// (the Wolfx socket, the DMDATA client) ingest under the hub lock, then publish.

#include <cstdint>
#include <functional>
#include <optional>

#include "feeds/map_feeds.hpp"

namespace quorvel::feeds {

// Runs `fn` with the hub's EEW store under the hub lock (the store is created on first use).
void with_map_eew_store(MapFeedHub& hub, const std::function<void(MapEewStore&)>& fn);

// The store's snapshot, built under the hub lock by the hub's EEW clock (the
// store is created on first use).
nlohmann::json map_eew_snapshot(MapFeedHub& hub);
// The same, but JSON null while no store has been created.
nlohmann::json map_eew_snapshot_if_stored(MapFeedHub& hub);

// Publishes the store's snapshot when it differs from the stored "eew" entry in
// anything but its fetch time, or in status and reason. `wolfx_connected`, when
// given, is remembered first. Building, comparing and storing happen in one
// locked section, so two publishers can never store an older snapshot over a
// newer one. `store_now` is the EEW clock (the snapshot's times and retention),
// `delivery_now` the system clock (consumer liveness). Answers true when a new
// version was published.
bool publish_map_eew_snapshot(MapFeedHub& hub, std::optional<bool> wolfx_connected, std::int64_t store_now,
                              std::int64_t delivery_now);
// Both times `now`.
bool publish_map_eew_snapshot(MapFeedHub& hub, std::optional<bool> wolfx_connected, std::int64_t now);
// The hub's EEW clock and the system clock.
bool publish_map_eew_snapshot(MapFeedHub& hub, std::optional<bool> wolfx_connected);

}  // namespace quorvel::feeds
