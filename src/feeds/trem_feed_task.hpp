#pragma once
// The TREM feed as tasks of the asynchronous runtime: the server-sent-events
// client that publishes hub source "trem" while somebody subscribes to it,
// alternating between its endpoints with back-off, and the station-list task
// whose last accepted list travels with every frame.
//
// Start-up calls, once, before the map-feed workers:
//   auto settings = TremFeedSettings::from_endpoints();
//   if (settings) trem = spawn_trem_feed(hub, http, std::move(*settings));
//   else std::cerr << "failed to start the TREM feed: " << settings.error() << '\n';

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "feeds/feed_async.hpp"
#include "feeds/map_feeds.hpp"
#include "feeds/trem_feed.hpp"
#include "platform/http_client.hpp"
#include "support/result.hpp"

namespace quorvel::feeds {

struct TremFeedSettings {
    std::vector<std::string> sse_urls;      // tried in turn; index 0 first
    std::vector<std::string> station_urls;  // tried in order
    std::chrono::milliseconds station_list_interval{kTremStationListIntervalMs};

    // The URLs of the endpoint table's "trem-sse" and "trem-resource" entries.
    static Result<TremFeedSettings> from_endpoints();
};

// Starts the stream task and the station-list task. They run until the
// returned group is stopped (tests) or the process ends.
std::shared_ptr<FeedTaskGroup> spawn_trem_feed(std::shared_ptr<MapFeedHub> hub, std::shared_ptr<HttpClient> http,
                                               TremFeedSettings settings);

}  // namespace quorvel::feeds
