#pragma once
// The I/O of the S-Net worker: the client state it keeps per options, the
// frame fetch (times list and tiles, through the observation API server or the
// public tile host), the push stream that announces new frame times over a
// WebSocket relay, and the pass that ties them together.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without it
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "feeds/feed_async.hpp"
#include "feeds/snet.hpp"
#include "feeds/snet_push.hpp"
#include "platform/http_client.hpp"
#include "support/result.hpp"

namespace quorvel::feeds {

// The S-Net requests' total time-out.
inline constexpr std::chrono::milliseconds kSnetRequestTimeout{8'000};
// The public tile host serves its times list and tiles under this path.
inline constexpr std::string_view kSnetTilePath = "/data/tiles/smoni/";

// What the S-Net tasks of the worker share.
struct SnetTaskContext {
    std::shared_ptr<HttpClient> http;
    // The public tile host, e.g. "https://host"; kSnetTilePath is added to it.
    std::string tile_host;
    std::optional<std::filesystem::path> ca_file;  // trusted beside the system store by the push stream
    std::chrono::milliseconds push_reconnect_delay{kSnetPushReconnectDelayMs};
    std::chrono::milliseconds push_connect_timeout{kSnetPushConnectTimeoutMs};
    std::chrono::milliseconds push_read_timeout{kSnetPushReadTimeoutMs};
    // The relay's URL for an API base.
    std::function<Result<std::string>(std::string_view api_base)> push_stream_url = snet_push_stream_url;
    std::shared_ptr<TaskTracker> tracker;
};

// The push state shared by the stream task and the passes.
struct SnetPushShared {
    std::mutex mutex;
    SnetPushState state;
};

// A running push stream for one API base. Releasing the last reference stops it.
class SnetPushHandle {
public:
    SnetPushHandle(std::string api_base, std::shared_ptr<SnetPushShared> push, std::shared_ptr<TaskControl> task)
        : api_base_(std::move(api_base)), push_(std::move(push)), task_(std::move(task)) {}
    ~SnetPushHandle() { task_->stop(); }
    SnetPushHandle(const SnetPushHandle&) = delete;
    SnetPushHandle& operator=(const SnetPushHandle&) = delete;

    const std::string& api_base() const { return api_base_; }
    const std::shared_ptr<SnetPushShared>& push() const { return push_; }

private:
    std::string api_base_;
    std::shared_ptr<SnetPushShared> push_;
    std::shared_ptr<TaskControl> task_;
};

// The worker's S-Net state; replaced whole when the options change. Locks are
// never held across an await, and never two at once.
struct SnetClientState {
    std::shared_mutex stations_mutex;
    std::vector<SnetStationSpec> stations;
    std::shared_mutex cache_mutex;
    SnetFrameCache cache;
    std::mutex push_mutex;
    std::shared_ptr<SnetPushHandle> push;
    std::mutex record_mutex;
    SnetFrameTimeRecord record;

    // Takes the push stream out of its slot and releases it.
    void stop_push_stream();
    // The push stream's new-times flag, read and cleared; false without a stream.
    bool take_push_notice();
};

std::shared_ptr<SnetClientState> new_snet_client_state(std::vector<SnetStationSpec> stations = {});

// The relay connection loop; runs until `control` is stopped.
boost::asio::awaitable<void> run_snet_push_stream(std::string url, std::shared_ptr<SnetPushShared> push,
                                                  std::shared_ptr<const SnetTaskContext> context,
                                                  std::shared_ptr<TaskControl> control);

// The newest frame of the base's times (or of `pushed_times`), newest candidate first.
boost::asio::awaitable<Result<SnetFrame>> fetch_snet_frame(std::string base, SnetMode mode,
                                                           std::optional<std::vector<SnetTargetTime>> pushed_times,
                                                           std::shared_ptr<SnetClientState> state,
                                                           const SnetTaskContext& context, TaskControl& control);

// One S-Net pass: the "snet" payload, or a failure.
boost::asio::awaitable<Result<nlohmann::json>> run_snet_pass(std::string api_base_url,
                                                             std::shared_ptr<SnetClientState> state,
                                                             std::shared_ptr<const SnetTaskContext> context,
                                                             std::shared_ptr<TaskControl> control);

}  // namespace quorvel::feeds
