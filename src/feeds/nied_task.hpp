#pragma once
// The I/O of the NIED layer workers: per "<niedSource>:<layer>" a route client
// whose fetch tasks pull one picture a second from each allowed image route,
// and the NIED pass that takes the freshest picture, samples it on the blocking
// pool and publishes the stations that changed.

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <variant>
#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without it
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "feeds/feed_async.hpp"
#include "feeds/map_feeds.hpp"
#include "feeds/nied.hpp"
#include "feeds/nied_auto.hpp"
#include "platform/http_client.hpp"
#include "support/result.hpp"

namespace quorvel::feeds {

// What the NIED tasks of every worker share: the HTTP client, the base URLs of
// the two image routes (index order of `kNiedRoutes`) and the tracker that
// counts the fetch tasks.
struct NiedTaskContext {
    std::shared_ptr<HttpClient> http;
    std::array<std::string, kNiedRouteCount> route_bases;
    std::shared_ptr<TaskTracker> tracker;
};

// The picture and score of each route of one key, shared by its fetch tasks and
// the route-client calls; the mutex is never held across an await.
struct NiedRouteShared {
    std::mutex mutex;
    NiedRouteState state;
};

// The fetch tasks of one key. Releasing the client stops them.
class NiedRouteClient {
public:
    NiedRouteClient(std::shared_ptr<NiedRouteShared> shared, std::vector<std::shared_ptr<TaskControl>> fetchers)
        : shared_(std::move(shared)), fetchers_(std::move(fetchers)) {}
    ~NiedRouteClient();
    NiedRouteClient(const NiedRouteClient&) = delete;
    NiedRouteClient& operator=(const NiedRouteClient&) = delete;

    const std::shared_ptr<NiedRouteShared>& shared() const { return shared_; }
    std::size_t fetcher_count() const { return fetchers_.size(); }

private:
    std::shared_ptr<NiedRouteShared> shared_;
    std::vector<std::shared_ptr<TaskControl>> fetchers_;
};

// One worker's NIED station list, reading tables and route clients, under one
// lock that is never held across an await. Replaced whole when the options change.
struct NiedWorkerCache {
    std::mutex mutex;
    std::vector<NiedStationSpec> stations;
    NiedReadingTables tables;
    std::unordered_map<std::string, std::shared_ptr<NiedRouteClient>> route_clients;

    // Empties the route-client table, which stops the fetch tasks.
    void clear_route_clients();
};

std::shared_ptr<NiedWorkerCache> new_nied_worker_cache(std::vector<NiedStationSpec> stations = {});

// The fetch task of one route; runs until `control` is stopped.
boost::asio::awaitable<void> run_nied_route_fetcher(std::string layer, std::size_t route_index, std::string base_url,
                                                    std::shared_ptr<HttpClient> http,
                                                    std::shared_ptr<NiedRouteShared> shared,
                                                    std::shared_ptr<TaskControl> control);

using NiedRouteAnswer = std::variant<NiedFrame, NiedNotNew, Error>;

// The freshest picture of the key's routes, waiting up to 4 s for one; starts
// the key's route client on first use. `control` is the calling worker's, so a
// stopped worker does not wait.
boost::asio::awaitable<NiedRouteAnswer> run_nied_route_client(std::string nied_source,
                                                              std::shared_ptr<NiedWorkerCache> cache, std::string layer,
                                                              const NiedTaskContext& context,
                                                              std::shared_ptr<TaskControl> control);

struct NiedPassInputs {
    std::string api_base_url;
    std::string nied_source;
    std::string layer;
    std::shared_ptr<NiedWorkerCache> cache;
    std::shared_ptr<MapFeedHub> hub;
    std::uint64_t seen_generation = 0;
};

// One pass of a NIED layer worker: the final layer payload, or a failure before
// any request. A new picture is published at once (merge set, generation checked).
boost::asio::awaitable<Result<nlohmann::json>> run_nied_pass(NiedPassInputs inputs, const NiedTaskContext& context,
                                                             std::shared_ptr<TaskControl> control);

}  // namespace quorvel::feeds
