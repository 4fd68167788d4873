#pragma once
// Operations on the hub's state that its parts share: the publication
// (map_feeds.cpp), the delivery to windows (map_feed_delivery.cpp) and the
// subscription commands (map_feed_subscriptions.cpp).
// Internal to the feeds; callers hold the hub's lock where a state is passed.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "feeds/map_feeds.hpp"

namespace quorvel::feeds {

// Whether updates of `source` travel in the EEW class (one slot per window of its own).
bool is_eew_class(std::string_view source);
bool contains_source(const std::vector<std::string>& sources, std::string_view source);
bool is_polled_source(std::string_view source);
// A "pending" entry of `source` at `version`, with null data.
FeedEntry pending_entry(const std::string& source, std::uint64_t version);
// {"status", "reason", "frameTime"} of the entry.
nlohmann::json health_json(const FeedEntry& entry);

bool consumer_is_live(const FeedConsumer& consumer, std::int64_t now);
std::string consumer_key(const std::string& window_label, const std::string& consumer_id);
// The stored entry of `source`, or null.
const FeedEntry* find_entry(const MapFeedHubState& state, const std::string& source);

// Consumers of one window sit together in the key order, starting at "label:".
template <class Fn>
bool any_consumer_of_window(const MapFeedHubState& state, const std::string& window_label, Fn&& predicate) {
    const std::string prefix = window_label + ":";
    for (auto it = state.consumers.lower_bound(prefix);
         it != state.consumers.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
        // Matched by label, not by key prefix alone: a consumer id may hold a colon.
        if (it->second.window_label == window_label && predicate(it->second)) return true;
    }
    return false;
}

}  // namespace quorvel::feeds
