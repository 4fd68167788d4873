#pragma once
// The DMDATA client's settings, key and shared state.
//
// `Dmdata` is created once at start-up and shared by the socket session, the
// telegram hand-off and the request command. Lock order: `request_lock` before
// `DmdataInner`'s mutex; that mutex is never held while the map feed hub's lock
// is taken, nor while XML is parsed, a snapshot published or an event emitted.
// The mutex is used unchanged after a holder failed (no operation refuses).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "support/async_fifo_lock.hpp"
#include "support/result.hpp"

namespace quorvel::shell {
class Shell;
}
namespace quorvel::feeds {
class MapFeedHub;
}

namespace quorvel::dmdata {

class DmdataSession;

inline constexpr std::string_view kDmdataSettingsFile = "dmdata.v1.json";
inline constexpr std::string_view kDmdataKeyEntry = "dmdata-api-key-v1";
inline constexpr std::string_view kDmdataEventName = "quorvel-dmdata";

struct DmdataConfig {
    bool enabled = false;
    std::string region = "auto";
    std::vector<std::string> classifications{"telegram.earthquake"};

    bool operator==(const DmdataConfig&) const = default;
};

// The settings file's reading rules: one object with exactly `enabled`, `region`
// and `classifications`, each once and of its type. Errors: "invalid_config".
Result<DmdataConfig> read_dmdata_config(const nlohmann::json& value);
// The same from file text (only white space may follow the object).
Result<DmdataConfig> parse_dmdata_config(std::string_view text);
// Region one of the seven names, 1 to 4 known classifications without repeats.
Status validate_dmdata_settings(const DmdataConfig& config);
// Compact, members in the order enabled, region, classifications.
std::string write_dmdata_config(const DmdataConfig& config);
bool is_valid_dmdata_region(std::string_view region);
bool is_valid_dmdata_classification(std::string_view name);

// 8 to 512 bytes of 0x21..0x7E, none of them ":".
bool is_valid_dmdata_api_key(std::string_view key);

// The configuration folder joined with "dmdata.v1.json"; "config_store" when the
// folder cannot be resolved.
Result<std::filesystem::path> dmdata_settings_path();

// The key in the credential store; none when no key is stored; "credential_store"
// for every failure of the store.
Result<std::optional<std::string>> load_dmdata_api_key();
// Stores a key the caller has checked; "credential_store" when the store fails.
Status store_dmdata_api_key(const std::string& key);
// Deleting a key that is not there succeeds.
Status forget_dmdata_api_key();

// A change signal: a counter with waiters. Raising it wakes every waiter; a
// waiter compares the version it last saw. Listeners are told of every raise on
// the raising thread (they must be quick); the session uses one to interrupt what
// it is waiting for, so no raise between two waits is lost.
class RestartSignal {
public:
    std::uint64_t version() const;
    void raise();
    // Blocks until the version differs from `seen` or `timeout` passes (tests).
    bool wait_changed(std::uint64_t seen, std::chrono::milliseconds timeout) const;

    using ListenerId = std::uint64_t;
    ListenerId add_listener(std::function<void()> listener);
    void remove_listener(ListenerId id);

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::uint64_t version_ = 0;
    std::uint64_t next_listener_ = 1;
    std::vector<std::pair<ListenerId, std::shared_ptr<std::function<void()>>>> listeners_;
};

// A telegram of the history that "history_read" may fetch, or one it has read
// (the item then carries its body). `body_bytes` is the length of that body.
struct DmdataHistoryEntry {
    std::string id;
    std::shared_ptr<const nlohmann::json> item;
    std::size_t body_bytes = 0;
};

struct DmdataInner {
    DmdataConfig config{};
    std::string status{};
    std::optional<std::string> error{};
    std::optional<std::string> connected_host{};
    std::optional<std::string> socket_id{};
    std::optional<std::string> connected_at{};
    std::optional<std::string> last_heartbeat_at{};
    std::optional<std::string> last_received_at{};
    std::uint64_t received = 0;
    std::deque<std::string> seen_telegram_ids{};
    // Reports with their compact JSON length.
    std::deque<std::pair<std::shared_ptr<const nlohmann::json>, std::size_t>> recent_reports{};
    std::uint64_t recent_report_bytes = 0;
    std::set<std::string> known_socket_ids{};
    // Oldest first; at most 200 listed telegrams and 8 reads (32 MiB of bodies).
    std::deque<DmdataHistoryEntry> history_items{};
    std::deque<DmdataHistoryEntry> history_reads{};
    std::uint64_t credential_revision = 0;
    bool has_key = false;
};

// The managed state.
struct Dmdata {
    std::mutex lock;
    DmdataInner inner;
    RestartSignal restart_signal;
    // The request command's actions run one at a time in arrival order; "status" never takes it.
    AsyncFifoLock request_lock;
    // The running socket session, so that exit can close it (the session owns
    // itself while it runs); guarded by its own lock, never held while the
    // session is stopped or waited for.
    std::mutex session_lock;
    std::weak_ptr<DmdataSession> session;
};

// What the DMDATA client needs of the running application: the shell (events),
// the map feed hub and the network-corrected clock.
struct DmdataHost {
    std::shared_ptr<shell::Shell> shell;
    std::shared_ptr<feeds::MapFeedHub> hub;
    std::function<std::int64_t()> corrected_now;
};

// Start-up: loads the settings file (silently the defaults when it cannot be used)
// and the key into the state. Starting the session is the caller's next step.
void load_dmdata_startup_state(Dmdata& state, const Result<std::filesystem::path>& settings_path,
                               const Result<std::optional<std::string>>& key);

// {config, connectedAt, connectedHost, credentialRevision, error, hasKey,
// lastHeartbeatAt, lastReceivedAt, received, reports, socketId, status}.
nlohmann::json dmdata_status_snapshot(Dmdata& state, bool with_reports);

// Records a status, emits it as the "status" event and tells the map EEW store
// whether DMDATA early warnings are live, then publishes the map's "eew" source.
void update_dmdata_status(Dmdata& state, const DmdataHost& host, std::string status,
                          std::optional<std::string> error, std::optional<std::string> connected_host);

// `enabled` false, then the restart signal.
void disable_dmdata_client(Dmdata& state);

// Sends "quorvel-dmdata" to every window; the shell's own failures are dropped.
void emit_dmdata_event(const DmdataHost& host, const nlohmann::json& payload);

}  // namespace quorvel::dmdata
