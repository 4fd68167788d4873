#pragma once
// The GQ station connection as the main page's commands see it: one process-wide
// state holding the current client record, which a client thread of its own
// fills with the GQ server's station table. The page asks for a snapshot at
// least every 15 s; a record that is not asked for that long, or that stopped,
// is replaced by a fresh connection on the next request, and its thread ends by
// itself.
//
// Lock order: the station state first, then a client's data lock. The client
// thread takes only its client's locks.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "support/guarded.hpp"
#include "support/result.hpp"

namespace quorvel::stations {

inline constexpr std::int64_t kGqClientReuseMs = 15000;
inline constexpr const char* kGqReceiveRefusal = "Only the main window can receive GQ stations";
inline constexpr const char* kGqStopRefusal = "Only the main window can stop GQ stations";
inline constexpr const char* kStationStateUnavailable = "Station state unavailable";

// What the client thread has received; written only by that thread.
struct GqStationData {
    // The server's station directory: 32 lowercase hex digits of its UUID.
    std::string stationsIndexing;
    std::string status = "connecting";
    std::optional<std::string> error;
    // Station entries by the server's station index.
    std::map<std::int32_t, nlohmann::json> stations;
    // A station list was applied without error.
    bool ready = false;
};

// One GQ connection, shared between the station state and its client thread.
class GqStationClient {
public:
    explicit GqStationClient(std::int64_t now_ms) : last_request_ms(now_ms) {}

    // A poisoned lock is read all the same: the data are plain values.
    Guarded<GqStationData> data;
    // The connection's socket, -1 while there is none; the client thread sets it.
    std::mutex socket_mutex;
    int socket = -1;
    // Unix milliseconds of the last snapshot request; the thread ends after 15 s without one.
    std::atomic<std::int64_t> last_request_ms;
    // Set to end the connection; the client thread may set it itself when its connection ends.
    std::atomic<bool> stop{false};
};

struct GqStationState {
    std::shared_ptr<GqStationClient> client;
};

// The process-wide state, created on first use. Check `poisoned()` on the guard.
Guarded<GqStationState>::Lock lock_gq_station_state();

// Starts the GQ client thread for `client` (detached); it connects to the GQ
// server and fills the client's status, error and station table.
using GqStationWorkerSpawner = std::function<void(std::shared_ptr<GqStationClient> client)>;
// Installs the client thread's starter (the station subsystem's client, or a
// test fake). The default starts no thread and reports the client as
// unavailable in its status and error texts.
void set_gq_station_worker_spawner(GqStationWorkerSpawner spawner);
void spawn_gq_station_worker(std::shared_ptr<GqStationClient> client);

// Sets the stop flag, then shuts the socket down in both directions when one is open.
void stop_gq_station_socket(GqStationClient& client);

// The system clock in Unix milliseconds (0 before 1970), without network correction.
std::int64_t unix_time_ms();

// Whether a live record may serve a request at `now_ms` (a last request in the
// future counts as just now).
bool gq_client_reusable(std::int64_t last_request_ms, std::int64_t now_ms);

// "waiting" without a numeric sampleEndAt, else "fresh" when the newest sample is
// 2 s ahead of `now_ms` at most and 60 s old at most, else "stale".
std::string gq_station_status(const nlohmann::json& station, std::int64_t now_ms);

// The snapshot of the client's data at request time `now_ms`:
// {schemaVersion, generatedAt, stations, providers}. No stations until `ready`;
// one per physicalId: the newest sample wins, the lower index on a tie.
nlohmann::ordered_json build_gq_station_snapshot(const GqStationData& data, std::int64_t now_ms);

// Commands; `window` is the calling window's label, `now` the clock (tests).
Result<nlohmann::ordered_json> get_gq_station_snapshot(const std::string& window,
                                                       const std::function<std::int64_t()>& now = unix_time_ms);
Status stop_gq_stations(const std::string& window);

}  // namespace quorvel::stations
