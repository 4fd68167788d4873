#pragma once
// The background EEW handling of official revisions: the official store (the
// revisions still usable as a reference hypocentre, by event label, at most 64),
// the alert claim (each revision raises the EEW window at most once), and the
// handler through which an official revision reaches the lightweight side.
//
// Locks (parts of LightweightModeState): the `officialRevisions` lock is released
// before the `selfDetected` lock is taken; `claim_eew_alert` holds `lastAlertKey`
// while it takes `alertedLabels`, and nothing takes them the other way round. A
// lock whose earlier holder failed is still taken and its data used as they stand.
// No lock is held across the notice or window work.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "alerting/warning_revision.hpp"

namespace quorvel::app {
class App;
}

namespace quorvel::alerting {

struct LightweightModeState;

// The reference origin of an official revision; times in Unix ms.
struct OfficialOrigin {
    std::int64_t receivedAtMs = 0;
    std::optional<double> depthKm;
    double latitude = 0;
    double longitude = 0;
    std::int64_t originAtMs = 0;
    std::int64_t issuedAtMs = 0;
};

using OfficialStore = std::map<std::string, WarningRevision>;

inline constexpr std::size_t kOfficialStoreLimit = 64;
// An origin older than this is no reference any more.
inline constexpr std::int64_t kOfficialOriginMaxAgeMs = 1'199'999;

// None for tests, cancels, expiries, PLUM issues, unparseable or inconsistent
// times, missing or out-of-range coordinates, an origin older than 1,199,999 ms,
// or a revision received after `now`.
std::optional<OfficialOrigin> official_revision_origin(const WarningRevision& revision, std::int64_t now);

// "<rawSourceLabel or unknown>:<sourceEventId>:<revision>:<messageType>:<isFinal>".
std::string eew_alert_key(const WarningRevision& revision);

// Keeps `revision` under its event label when it is a cancel or has a reference
// origin at `now`, and when it is not older than (nor the same as) the entry
// there; a stored cancel is never replaced. Then evicts down to 64 entries (an
// entry without a readable `issuedAt` first, else the earliest). True when the
// revision was stored. The caller holds the store lock.
bool store_official_revision(OfficialStore& store, const WarningRevision& revision, std::int64_t now);

// True when this revision may raise the EEW window now (and records it): never a
// test; never the revision last claimed; "new"/"update" always; "cancel"/"expire"
// only for an event that raised the window and was not ended since.
bool claim_eew_alert(LightweightModeState& state, const WarningRevision& revision);

// Applies one official revision (none does nothing): raises the native notice,
// keeps it in the official store, releases the self-detected events it no longer
// confirms, and opens the EEW window when lightweight mode (or the balanced
// standby) is on and the claim succeeds. Any thread.
void handle_lightweight_eew_event(const std::shared_ptr<app::App>& app, const std::optional<WarningRevision>& revision);

// The balanced standby parks the main page, which may have shown the current map
// EEW warning already: the revision is claimed so the lightweight side does not
// raise it again. The claim's outcome is not needed.
void claim_current_eew_alert(const std::shared_ptr<app::App>& app);

// For the poller: drops every stored revision that is no reference at `now` and
// tells whether the store is empty afterwards.
bool sweep_official_revisions(LightweightModeState& state, std::int64_t now);

// For the poller: (label, revision) of every stored revision with a reference
// origin at `now`, in label order.
std::vector<std::pair<std::string, WarningRevision>> usable_official_revisions(LightweightModeState& state,
                                                                              std::int64_t now);

}  // namespace quorvel::alerting
