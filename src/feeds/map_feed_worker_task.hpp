#pragma once
// The seven map-feed workers as tasks of the asynchronous runtime: one per NIED
// layer and one each for "snet", "kma" and "palert" (`kMapFeedWorkers`), each
// running the cycle described in map_feed_worker.hpp against the feed hub.
//
// Start-up calls, once, after the TREM stream:
//   auto workers = spawn_map_feed_workers(hub, http, MapFeedWorkerSettings::from_endpoints());

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "feeds/feed_async.hpp"
#include "feeds/map_feed_worker.hpp"
#include "feeds/map_feeds.hpp"
#include "platform/http_client.hpp"
#include "support/result.hpp"

namespace quorvel::feeds {

struct MapFeedWorkerSettings {
    std::string palert_url;       // the P-Alert query endpoint, a whole URL (endpoint "palert")
    std::string nied_lmoni_base;  // e.g. "https://host/img_svr" (endpoint "nied-lmoni")
    std::string nied_kmoni_base;  // e.g. "http://host" (endpoint "nied-kmoni")
    std::string snet_tile_host;   // e.g. "https://host" (endpoint "snet-tiles")
    // Trusted beside the system store by the S-Net push stream (the HTTP client
    // carries its own).
    std::optional<std::filesystem::path> ca_file;
    // The S-Net push stream's wait before reconnecting.
    std::chrono::milliseconds snet_push_reconnect_delay{15'000};
    // The S-Net relay's URL for an API base (the stream path on the API host).
    std::function<Result<std::string>(std::string_view api_base)> snet_push_stream_url;

    // The addresses of the endpoint table (QUORVEL_ENDPOINTS applied).
    static MapFeedWorkerSettings from_endpoints();
};

// Starts the seven workers in `kMapFeedWorkers` order. They run until the
// returned group is stopped (tests) or the process ends.
std::shared_ptr<FeedTaskGroup> spawn_map_feed_workers(std::shared_ptr<MapFeedHub> hub,
                                                      std::shared_ptr<HttpClient> http,
                                                      MapFeedWorkerSettings settings);

}  // namespace quorvel::feeds
