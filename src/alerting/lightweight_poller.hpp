#pragma once
// The background EEW poller: one thread for the whole run. While lightweight mode
// or the balanced standby is on it keeps the hub's "eew" source subscribed, hands
// the map EEW store's current official revision to the background handling once
// per activation, and every 2 s (while the main page presents self-detected
// events) asks the maker's EEW service for its self-detected events and their
// station-pick evidence. It updates the self-detected table, links each active
// event to the one official revision that explains its picks, raises notices and
// shows the lightweight EEW window.
//
// Locks: the hub lock, the `officialRevisions` lock and the self-detected table
// lock are each held only for the step that needs them, never two at once except
// `lastOverlay` inside the table lock; no lock is held (and no application
// reference is kept) across a request. The thread holds the application weakly
// and ends when it is gone.
//
// Every request or reading failure is silent: that pass has no snapshot (or no
// association). A client that cannot be built is reported on standard error as
// "failed to start lightweight EEW poller: <error>" and built again on later passes.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "alerting/eew_service_records.hpp"
#include "support/result.hpp"

namespace quorvel {
class HttpClient;
}
namespace quorvel::app {
class App;
}
namespace quorvel::feeds {
class MapFeedHub;
}

namespace quorvel::alerting {

inline constexpr std::string_view kEewServiceEndpoint = "quorvel-eew";
inline constexpr std::string_view kEewCurrentPath = "/api/v1/quorvel-eew/current";
inline constexpr std::string_view kEewAssociationPath = "/api/v1/quorvel-eew/association-v2";
inline constexpr std::string_view kEewEvidenceMediaType = "application/vnd.quorvel.eew-with-evidence+json";
inline constexpr std::size_t kEewCurrentBodyCap = 3'500'000;
inline constexpr std::size_t kEewAssociationBodyCap = 2'500'000;
inline constexpr std::size_t kEewSnapshotEventLimit = 132;

// Layout 2, `serverTime` within now - 30,000 .. now + 2,000 ms, at most 132
// entries, no `eventId` twice.
bool association_snapshot_is_valid(const AssociationSnapshot& association, double now);

// What one current-events reply gives the pass.
struct EewCurrentReply {
    std::optional<CurrentSnapshot> snapshot;
    std::optional<AssociationSnapshot> association;
    bool combined = false;  // carried both; no association request follows
};

// Takes a parsed reply apart: the combined form {current, association} (the
// association kept only when it reads and is valid at `now`; events it leaves
// out are marked "manual-cloud" when every entry is consistent), or a bare
// current snapshot.
EewCurrentReply read_eew_current_reply(nlohmann::json body, double now);

// The GET of one service path: redirects followed, an error status (400-599),
// an announced length above `cap` (not read), more than `cap` body bytes or a
// body that is not one strict JSON document all fail.
struct EewRequest {
    std::string url;
    bool accept_evidence = false;  // the current-events request's Accept header
    std::chrono::milliseconds timeout{3000};
    std::size_t cap = kEewCurrentBodyCap;
};
Result<std::string> fetch_eew_body(HttpClient& client, const EewRequest& request);

struct LightweightPollerOptions {
    // The service's HTTPS origin; empty: the endpoint table's "quorvel-eew".
    std::string service_origin;
    // Builds the client; by default one that trusts the endpoint table's CA file.
    std::function<Result<std::shared_ptr<HttpClient>>()> make_client;
    std::chrono::milliseconds pass_sleep{1000};
};

// The loop's own state: its client, the time of the last poll and whether the
// previous pass was active.
class LightweightEewPoller {
public:
    LightweightEewPoller(std::weak_ptr<app::App> app, LightweightPollerOptions options);
    ~LightweightEewPoller();

    // One pass of the loop without its closing sleep. False once the
    // application is gone.
    bool run_pass();

    // Passes with their sleeps until the application is gone.
    void run();

private:
    struct Loop;
    std::unique_ptr<Loop> loop_;
};

// The thread entry: runs the poller on the calling thread until the application
// is gone.
void run_lightweight_eew_poller(std::weak_ptr<app::App> app, LightweightPollerOptions options = {});

// Starts the poller on a detached thread of its own (the start-up step that
// `pollerStarted` guards).
Status start_lightweight_eew_poller(const std::shared_ptr<app::App>& app);

}  // namespace quorvel::alerting
