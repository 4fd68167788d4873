#pragma once
// Self-detected events, their station picks and official revisions for the
// tests of the evidence check and the background poller: stations laid out
// round a hypocentre and picked at the linked-in table's travel times, and the
// JSON texts the maker's EEW service writes for them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "alerting/eew_service_records.hpp"
#include "alerting/warning_revision.hpp"

namespace quorvel::test {

struct ScenarioHypocentre {
    double latitude = 35.0;
    double longitude = 139.0;
    double depthKm = 10.0;
    std::int64_t originAtMs = 0;
};

// The point `distance_km` from (latitude, longitude) on the bearing `bearing_deg`.
std::pair<double, double> destination_point(double latitude, double longitude, double bearing_deg,
                                            double distance_km);

// `count` stations from `near_km` to `far_km` (evenly, bearings going round the
// epicentre), each picked at the table's travel time of `phase` plus `offset_seconds`.
// Ids are "ST001", "ST002", ...; uncertainty 0.5 s.
std::vector<alerting::Site> picks_around(const ScenarioHypocentre& source, std::size_t count, double near_km,
                                         double far_km, double offset_seconds = 0, const char* phase = "P");

// A valid "active" "quorvel-cloud" event at the hypocentre, issued 1 s before `now`
// and expiring 60 s after.
alerting::Event self_event(const std::string& id, std::uint64_t revision, const ScenarioHypocentre& source,
                           std::int64_t now);

// Layout 1, generated 1 s before `now`, complete, every site counted, an empty
// complete history.
alerting::Evidence evidence_for(const alerting::Event& event, std::vector<alerting::Site> sites, std::int64_t now);

// A JMA "update" of the hypocentre, issued and received 5 s after its origin.
alerting::WarningRevision official_revision(const ScenarioHypocentre& source, const std::string& event_id = "20260101120000");

// The texts of the service, members in declared order.
nlohmann::ordered_json site_json(const alerting::Site& site);
nlohmann::ordered_json evidence_json(const alerting::Evidence& evidence);
std::string current_snapshot_text(const std::vector<alerting::Event>& events, std::int64_t server_time_ms);
std::string association_text(const std::vector<alerting::Evidence>& entries, double server_time_ms);
std::string combined_reply_text(const std::vector<alerting::Event>& events,
                                const std::vector<alerting::Evidence>& entries, std::int64_t server_time_ms);

// Lower-case UUID texts for event ids: "00000000-0000-4000-8000-00000000000n".
std::string scenario_event_id(unsigned n);

}  // namespace quorvel::test
