#pragma once
// The Wolfx socket task: one asynchronous task for the whole process that performs
// what `WolfxSocketMachine` asks with a WebSocket over TLS, and the hub side of it.
//
// The task runs on a strand of the process runtime. While connected, one read is
// kept outstanding across the machine's 500 ms read waits, so a wait that times out
// never disturbs the connection; at most one message waits to be taken, which holds
// the server back when the hub is slow. Protocol pings are answered by the
// WebSocket read itself; the machine only hears of them (and of pongs) as traffic.
//
// Hub side (`WolfxFeedPort` over `MapFeedHub`), each call taking the hub lock itself:
// EEW messages are read into the map EEW store under the lock, then the snapshot is
// published; earthquake lists are published to "catalogue" as changes to merge; the
// end reason of a connection becomes the "catalogue" status, and "eew" turns
// "interrupted" ("eew_disconnected", or "wolfx_disconnected" while DMDATA is up).

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "feeds/map_feeds.hpp"
#include "feeds/wolfx_socket.hpp"

namespace quorvel {
class EndpointTable;
}  // namespace quorvel

namespace quorvel::feeds {

inline constexpr std::string_view kWolfxSocketEndpoint = "wolfx-socket";

// After an unexpected failure inside the task (a fault, never a network error) the
// task starts over after this wait, with a fresh connection.
inline constexpr std::int64_t kWolfxRestartDelayMs = 5'000;

struct WolfxSocketSettings {
    // Base URL of Wolfx's WebSocket service ("wss://host[:port]"); the task opens
    // "/all_eew" under it.
    std::string url;
    // PEM file trusted beside the system store (the endpoint table's "caFile").
    std::optional<std::filesystem::path> ca_file;
};

// The settings of the endpoint table: entry "wolfx-socket" and the table's "caFile".
WolfxSocketSettings wolfx_socket_settings(const EndpointTable& table);

// "<base>/all_eew", trailing slashes of the base dropped.
std::string wolfx_socket_url(std::string_view base_url);

// The hub side of the task. Each call takes the hub lock itself.
std::unique_ptr<WolfxFeedPort> make_hub_wolfx_feed_port(std::shared_ptr<MapFeedHub> hub);

class WolfxSocketTask {
public:
    virtual ~WolfxSocketTask() = default;
    // Ends the task at its next step (tests and benchmarks); the hub is left as it is.
    virtual void stop() = 0;
    // Waits until the task has ended; false when `timeout` passed first. Not to be
    // called from a thread of the runtime.
    virtual bool wait_stopped(std::chrono::milliseconds timeout) = 0;
};

// Starts the task on `Runtime::instance().io()` and returns at once. The task runs
// until the process exits; the handle only serves to stop it.
std::shared_ptr<WolfxSocketTask> spawn_wolfx_eew_socket(std::shared_ptr<MapFeedHub> hub,
                                                        WolfxSocketSettings settings);

}  // namespace quorvel::feeds
