/*
 * Derives matching earthquake test data from one hypocentre and writes it as JSON. picks_around
 * places stations around the epicentre and times them with the alerting code's own travel-time
 * lookup, so they fit the source apart from rounding and the chosen offset. evidence_for ties
 * those picks to an event, usually one from self_event, by copying its id and revision, and the
 * text functions wrap events and evidence into replies. Nothing here keeps state or reads a clock:
 * times come from the caller in epoch milliseconds, so equal input gives equal output.
 */
#include "fakes/eew_scenario.hpp"

#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "alerting/travel_time.hpp"
#include "support/rfc3339.hpp"

namespace quorvel::test {

using alerting::Event;
using alerting::Evidence;
using alerting::Site;

// Follows a great circle on a sphere of radius 6371 km, with the bearing in degrees clockwise from
// north. From latitude 0, longitude 0, going 111.195 km at bearing 90 gives an angle of about
// 0.01745 rad, which is latitude 0, longitude 1. The longitude is not wrapped, so a path across
// the 180th meridian can return a value beyond 180.
std::pair<double, double> destination_point(double latitude, double longitude, double bearing_deg,
                                            double distance_km) {
    constexpr double r = std::numbers::pi / 180;
    const double angle = distance_km / 6371.0;
    const double phi1 = latitude * r;
    const double theta = bearing_deg * r;
    const double phi2 = std::asin(std::sin(phi1) * std::cos(angle) + std::cos(phi1) * std::sin(angle) * std::cos(theta));
    const double lambda2 = longitude * r + std::atan2(std::sin(theta) * std::sin(angle) * std::cos(phi1),
                                                      std::cos(angle) - std::sin(phi1) * std::sin(phi2));
    return {phi2 / r, lambda2 / r};
}

// Spreads the stations evenly in distance and bearing at once, which makes a spiral. Four stations
// from 10 to 40 km stand at 10, 20, 30 and 40 km on bearings 7, 97, 187 and 277.
std::vector<Site> picks_around(const ScenarioHypocentre& source, std::size_t count, double near_km, double far_km,
                               double offset_seconds, const char* phase) {
    std::vector<Site> sites;
    for (std::size_t i = 0; i < count; ++i) {
        // A single station would make the divisor zero, so it simply stands at near_km. The
        // product with the double comes first, which keeps the division from being done in
        // integers.
        const double distance_km = count == 1 ? near_km : near_km + (far_km - near_km) * i / (count - 1);
        const double bearing = 360.0 * i / count + 7;
        const auto [lat, lon] = destination_point(source.latitude, source.longitude, bearing, distance_km);
        const double degrees = alerting::great_circle_distance_deg(source.latitude, source.longitude, lat, lon);
        // value() throws when the lookup has no travel time for this phase, depth and distance, so
        // an impossible scenario stops the test instead of producing a wrong pick.
        const double seconds = alerting::lookup_travel_time(phase, source.depthKm, degrees).value();
        // The offset shifts every pick by the same amount, as a wrong origin time would. The sum
        // is rounded to whole milliseconds: 5.1234 s becomes 5123 ms after the origin.
        sites.push_back(Site{fmt::format("ST{:03}", i + 1), lat, lon,
                             static_cast<double>(source.originAtMs) + std::round((seconds + offset_seconds) * 1000),
                             0.5});
    }
    return sites;
}

// `now` sets only the validity window, issued one second earlier and expiring a minute later; the
// origin time comes from the source, so a test can choose the two independently.
Event self_event(const std::string& id, std::uint64_t revision, const ScenarioHypocentre& source, std::int64_t now) {
    Event event;
    event.id = id;
    event.revision = revision;
    event.status = "active";
    event.occurredAt = format_rfc3339_ms(source.originAtMs);
    event.issuedAt = format_rfc3339_ms(now - 1000);
    event.expiresAt = format_rfc3339_ms(now + 60'000);
    event.latitude = source.latitude;
    event.longitude = source.longitude;
    event.depthKm = source.depthKm;
    event.magnitude = 5.2;
    event.epicenter = "千叶县东方近海";
    event.maxIntensity = 4;
    event.intensityScale = "jma";
    event.provenance = "quorvel-cloud";
    event.isFinal = false;
    event.qualityGrade = "B";
    return event;
}

Evidence evidence_for(const Event& event, std::vector<Site> sites, std::int64_t now) {
    Evidence evidence;
    evidence.schemaVersion = 1;
    // The evidence carries the prefixed id while the event keeps the bare one, so code that pairs
    // them has to allow for the prefix.
    evidence.eventId = std::string(alerting::kSelfEventIdPrefix) + event.id;
    evidence.revision = event.revision;
    evidence.generatedAt = static_cast<double>(now - 1000);
    // Counted before `sites` is moved from below; swapping the two would count a moved-from
    // vector.
    evidence.totalPhysicalStations = sites.size();
    evidence.complete = true;
    evidence.sites = std::move(sites);
    // Marked complete with no branches, which says that there is no earlier source, not that the
    // history is unknown.
    evidence.sourceHistory = alerting::SourceHistory{true, {}};
    return evidence;
}

// Shares place, depth and origin time with an event built from the same source, but has magnitude
// 5.4 against 5.2 in self_event, so a test can tell which of the two was used.
alerting::WarningRevision official_revision(const ScenarioHypocentre& source, const std::string& event_id) {
    alerting::WarningRevision revision;
    revision.sourceEventId = event_id;
    revision.revision = 2;
    revision.messageType = "update";
    revision.severity = "moderate";
    revision.epicenter = "千叶县东方近海";
    revision.magnitude = 5.4;
    revision.latitude = source.latitude;
    revision.longitude = source.longitude;
    revision.depthKm = source.depthKm;
    revision.originAt = format_rfc3339_ms(source.originAtMs);
    revision.issuedAt = format_rfc3339_ms(source.originAtMs + 5000);
    revision.receivedAt = format_rfc3339_ms(source.originAtMs + 5000);
    revision.rawSourceLabel = "日本气象厅";
    revision.calculationMethod = "normal";
    return revision;
}

// ordered_json keeps insertion order, so the order of these assignments is the key order in the
// text.
nlohmann::ordered_json site_json(const Site& site) {
    nlohmann::ordered_json out;
    out["physicalId"] = site.physicalId;
    out["latitude"] = site.latitude;
    out["longitude"] = site.longitude;
    out["observedAt"] = site.observedAt;
    out["uncertaintySeconds"] = site.uncertaintySeconds;
    return out;
}

namespace {

nlohmann::ordered_json source_json(const alerting::CompetingSource& source) {
    nlohmann::ordered_json out;
    out["latitude"] = source.latitude;
    out["longitude"] = source.longitude;
    out["originAt"] = source.originAt;
    out["depthKm"] = source.depthKm;
    return out;
}

nlohmann::ordered_json sites_json(const std::vector<Site>& sites) {
    // Starting from an explicit array makes an empty list come out as [] rather than null.
    auto out = nlohmann::ordered_json::array();
    for (const auto& site : sites) out.push_back(site_json(site));
    return out;
}

nlohmann::ordered_json events_json(const std::vector<Event>& events) {
    auto out = nlohmann::ordered_json::array();
    for (const auto& event : events) out.push_back(alerting::event_json(event));
    return out;
}

nlohmann::ordered_json current_json(const std::vector<Event>& events, std::int64_t server_time_ms) {
    nlohmann::ordered_json out;
    out["serverTime"] = format_rfc3339_ms(server_time_ms);
    out["events"] = events_json(events);
    return out;
}

// The envelope has schema version 2 while evidence_for gives each entry version 1. serverTime is a
// number here, but RFC 3339 text in current_json.
nlohmann::ordered_json association_json(const std::vector<Evidence>& entries, double server_time_ms) {
    nlohmann::ordered_json out;
    out["schemaVersion"] = 2;
    out["serverTime"] = server_time_ms;
    auto list = nlohmann::ordered_json::array();
    for (const auto& entry : entries) list.push_back(evidence_json(entry));
    out["events"] = std::move(list);
    return out;
}

}  // namespace

nlohmann::ordered_json evidence_json(const Evidence& evidence) {
    nlohmann::ordered_json out;
    out["schemaVersion"] = evidence.schemaVersion;
    out["eventId"] = evidence.eventId;
    out["revision"] = evidence.revision;
    out["generatedAt"] = evidence.generatedAt;
    out["totalPhysicalStations"] = evidence.totalPhysicalStations;
    out["complete"] = evidence.complete;
    out["sites"] = sites_json(evidence.sites);
    // An absent optional leaves its key out altogether instead of writing null.
    if (evidence.competingSource) out["competingSource"] = source_json(*evidence.competingSource);
    if (evidence.sourceHistory) {
        nlohmann::ordered_json history;
        history["complete"] = evidence.sourceHistory->complete;
        auto branches = nlohmann::ordered_json::array();
        for (const auto& branch : evidence.sourceHistory->branches) {
            nlohmann::ordered_json b;
            b["eventId"] = branch.eventId;
            b["revision"] = branch.revision;
            b["source"] = source_json(branch.source);
            b["sites"] = sites_json(branch.sites);
            branches.push_back(std::move(b));
        }
        // Written even when empty, so a complete history without branches differs from a missing
        // one.
        history["branches"] = std::move(branches);
        out["sourceHistory"] = std::move(history);
    }
    return out;
}

std::string current_snapshot_text(const std::vector<Event>& events, std::int64_t server_time_ms) {
    return current_json(events, server_time_ms).dump();
}

std::string association_text(const std::vector<Evidence>& entries, double server_time_ms) {
    return association_json(entries, server_time_ms).dump();
}

// Both halves carry the same instant, once as text and once as a number; a double holds
// present-day epoch milliseconds exactly.
std::string combined_reply_text(const std::vector<Event>& events, const std::vector<Evidence>& entries,
                                std::int64_t server_time_ms) {
    nlohmann::ordered_json out;
    out["current"] = current_json(events, server_time_ms);
    out["association"] = association_json(entries, static_cast<double>(server_time_ms));
    return out.dump();
}

// Pads n to twelve digits, so 7 gives "00000000-0000-4000-8000-000000000007": the shape of a
// version 4 UUID, but predictable and distinct for each n.
std::string scenario_event_id(unsigned n) { return fmt::format("00000000-0000-4000-8000-{:012}", n); }

}  // namespace quorvel::test
