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

// Publishes the store's snapshot when it differs from the stored "eew" entry in
// anything but its fetch time, or in status and reason. `wolfx_connected`, when
// given, is remembered first. Answers true when a new version was published.
bool publish_map_eew_snapshot(MapFeedHub& hub, std::optional<bool> wolfx_connected, std::int64_t now);

}  // namespace quorvel::feeds
