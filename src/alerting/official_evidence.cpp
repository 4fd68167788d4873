#include "alerting/official_evidence.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numbers>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "alerting/travel_time.hpp"
#include "support/rfc3339.hpp"
#include "support/text_length.hpp"

namespace quorvel::alerting {
namespace {

// The limits and tolerances of the check, in one place.
constexpr std::uint32_t kEvidenceLayoutVersion = 1;
constexpr std::size_t kEvidenceIdUnitLimit = 192;   // UTF-16 code units
constexpr std::uint64_t kRevisionLimit = std::uint64_t{1} << 53;  // exclusive
constexpr double kClockSkewMs = 2000;
constexpr double kEvidenceFreshnessMs = 30'000;
constexpr std::size_t kStationCountLimit = 2048;
constexpr std::size_t kBranchLimit = 16;
constexpr std::size_t kBranchSiteLimit = 4096;
constexpr std::size_t kMinimumPicks = 4;
constexpr double kMaximumAgeMs = 1'200'000;
constexpr double kPickUncertaintyValidSeconds = 30;
constexpr double kPickUncertaintyUsableSeconds = 12;
constexpr double kMaximumDepthKm = 700;
constexpr double kResidualToleranceSeconds = 12;
constexpr double kExplanationUncertaintyCapSeconds = 6;
constexpr double kMatchOriginMs = 4000;
constexpr double kMatchDepthKm = 10;
constexpr double kMatchEpicentreKm = 25;
constexpr double kDistinctOriginMs = 12'000;
constexpr double kFitRadiusKm = 150;
constexpr double kSharedPickRadiusKm = 1;
constexpr double kMedianMarginSeconds = 2;
constexpr double kPickTimeSpreadMs = 3000;
constexpr double kPredictedSpreadSeconds = 3;
constexpr double kStationSeparationKm = 30;
constexpr double kAzimuthalGapLimitDeg = 220;
constexpr double kEarthRadiusKm = 6371;

const std::vector<std::string_view> kEvidencePhases = {"P", "S"};

double evidence_distance_km(double lat1, double lon1, double lat2, double lon2) {
    return great_circle_distance_deg(lat1, lon1, lat2, lon2) * std::numbers::pi / 180 * kEarthRadiusKm;
}

// ⌈0.8 n⌉, at least 4, in whole numbers so that no rounding decides it.
std::size_t required_pick_count(std::size_t n) { return std::max(kMinimumPicks, (4 * n + 4) / 5); }

bool evidence_id_ok(const std::string& id) { return !id.empty() && utf16_unit_count(id) <= kEvidenceIdUnitLimit; }

bool coordinates_ok(double latitude, double longitude) {
    return std::isfinite(latitude) && std::abs(latitude) <= 90 && std::isfinite(longitude) &&
           std::abs(longitude) <= 180;
}

// One pick of the evidence or of a branch: everything but the uniqueness of its id.
bool site_values_ok(const Site& site, double now, double latest_pick) {
    return evidence_id_ok(site.physicalId) && coordinates_ok(site.latitude, site.longitude) &&
           std::isfinite(site.observedAt) && now - site.observedAt <= kMaximumAgeMs &&
           site.observedAt <= latest_pick && std::isfinite(site.uncertaintySeconds) &&
           site.uncertaintySeconds >= 0 && site.uncertaintySeconds <= kPickUncertaintyValidSeconds;
}

bool sites_ok(const std::vector<Site>& sites, double now, double latest_pick) {
    std::unordered_set<std::string_view> seen;
    seen.reserve(sites.size());
    for (const Site& site : sites) {
        if (!site_values_ok(site, now, latest_pick)) return false;
        if (!seen.insert(site.physicalId).second) return false;
    }
    return true;
}

bool official_origin_sound(const OfficialOrigin& origin, double now) {
    const double origin_at = static_cast<double>(origin.originAtMs);
    const double issued_at = static_cast<double>(origin.issuedAtMs);
    const double received_at = static_cast<double>(origin.receivedAtMs);
    return coordinates_ok(origin.latitude, origin.longitude) && std::isfinite(now) && received_at <= now &&
           issued_at <= now && issued_at <= received_at && origin_at <= now && origin_at <= issued_at &&
           now - origin_at < kMaximumAgeMs;
}

std::optional<double> official_depth(const OfficialOrigin& origin) {
    if (!origin.depthKm) return std::nullopt;
    const double depth = *origin.depthKm;
    if (!std::isfinite(depth) || depth < 0 || depth > kMaximumDepthKm) return std::nullopt;
    return depth;
}

// The hypocentre the picks are said to come from: the competing source when the
// service gives one, otherwise the event's own solution.
std::optional<CompetingSource> hypothesis_hypocentre(const Event& event, const Evidence& evidence) {
    if (evidence.competingSource) return *evidence.competingSource;
    const auto occurred = parse_rfc3339_ms(event.occurredAt);
    if (!occurred) return std::nullopt;
    return CompetingSource{event.latitude, event.longitude, static_cast<double>(*occurred), event.depthKm};
}

double delay_seconds(double observed_at, double origin_at) { return (observed_at - origin_at) / 1000; }

struct PhaseChoice {
    std::string_view phase;
    std::vector<ConsistentPick> picks;
};

PhaseChoice choose_phase(const std::vector<Site>& sites, const OfficialOrigin& origin, double depth) {
    auto p_picks = consistent_picks(sites, origin, "P", depth);
    auto s_picks = consistent_picks(sites, origin, "S", depth);
    if (s_picks.size() > p_picks.size()) return {"S", std::move(s_picks)};
    return {"P", std::move(p_picks)};
}

// With four or more picks outside the consistent set, the event's own solution
// must be the official one and every other pick must still be explained.
bool outliers_explained(const Evidence& evidence, const CompetingSource& hypothesis, const PhaseChoice& choice,
                        const OfficialOrigin& origin, double depth, double now) {
    const std::size_t n = evidence.sites.size();
    const std::size_t k = choice.picks.size();
    if (n - k < kMinimumPicks) return true;
    if (!source_matches_official(hypothesis, now, origin, depth)) return false;
    if (10 * k < 9 * n) return false;
    std::unordered_set<std::string_view> consistent_ids;
    consistent_ids.reserve(k);
    for (const auto& pick : choice.picks) consistent_ids.insert(pick.site->physicalId);
    for (const Site& site : evidence.sites) {
        if (consistent_ids.contains(site.physicalId)) continue;
        const double delay = delay_seconds(site.observedAt, static_cast<double>(origin.originAtMs));
        if (!(site.uncertaintySeconds <= kPickUncertaintyUsableSeconds) || !(delay >= 0)) return false;
        const double distance = great_circle_distance_deg(origin.latitude, origin.longitude, site.latitude,
                                                          site.longitude);
        const double tolerance =
            std::min(site.uncertaintySeconds, kExplanationUncertaintyCapSeconds) + kResidualToleranceSeconds;
        if (!pick_residual_ok(kEvidencePhases, depth, distance, delay, tolerance)) return false;
    }
    return true;
}

// The branch picks that are the same observations as evidence picks: same
// station id, same pick time to the millisecond, a usable uncertainty and a
// position within 1 km.
std::vector<const Site*> shared_branch_picks(const SourceBranch& branch,
                                             const std::unordered_map<std::string_view, const Site*>& evidence_sites) {
    std::vector<const Site*> shared;
    for (const Site& site : branch.sites) {
        const auto found = evidence_sites.find(site.physicalId);
        if (found == evidence_sites.end()) continue;
        const Site& evidence_site = *found->second;
        if (evidence_site.observedAt != site.observedAt) continue;
        if (!(evidence_site.uncertaintySeconds <= kPickUncertaintyUsableSeconds)) continue;
        if (!(evidence_distance_km(site.latitude, site.longitude, evidence_site.latitude, evidence_site.longitude) <=
              kSharedPickRadiusKm))
            continue;
        shared.push_back(&site);
    }
    return shared;
}

std::vector<GeoPoint> fit_stations(const std::vector<SourceFit>& fits) {
    std::vector<GeoPoint> stations;
    stations.reserve(fits.size());
    for (const auto& fit : fits) stations.push_back({fit.site->latitude, fit.site->longitude});
    return stations;
}

std::vector<double> fit_values(const std::vector<SourceFit>& fits) {
    std::vector<double> values;
    values.reserve(fits.size());
    for (const auto& fit : fits) values.push_back(fit.fitSeconds);
    return values;
}

// |delay - predicted| of a pick against the official origin in the chosen phase;
// infinite where the table has no time.
double official_residual(const Site& site, const OfficialOrigin& origin, std::string_view phase, double depth) {
    const double distance = great_circle_distance_deg(origin.latitude, origin.longitude, site.latitude, site.longitude);
    const auto time = lookup_travel_time(phase, depth, distance);
    if (!time) return std::numeric_limits<double>::infinity();
    return std::abs(delay_seconds(site.observedAt, static_cast<double>(origin.originAtMs)) - *time);
}

// True when an earlier or parallel solution of the event, distinct from the
// official origin, explains its shared picks at least as well as the official one.
bool branch_explains_picks(const SourceBranch& branch,
                           const std::unordered_map<std::string_view, const Site*>& evidence_sites,
                           const OfficialOrigin& origin, std::string_view phase, double depth) {
    const double separation = std::abs(branch.source.originAt - static_cast<double>(origin.originAtMs));
    if (separation < kDistinctOriginMs) return false;  // NaN falls through: it counts as distinct
    const auto shared = shared_branch_picks(branch, evidence_sites);
    if (shared.size() < kMinimumPicks) return false;
    const auto fits = picks_fitting_source(shared, branch.source, PickForm::Branch);
    if (fits.size() < required_pick_count(shared.size())) return false;
    if (azimuthal_gap_deg({branch.source.latitude, branch.source.longitude}, fit_stations(fits)) >
        kAzimuthalGapLimitDeg)
        return false;
    std::vector<double> official_residuals;
    official_residuals.reserve(fits.size());
    for (const auto& fit : fits) official_residuals.push_back(official_residual(*fit.site, origin, phase, depth));
    return median_of(fit_values(fits)) <= median_of(std::move(official_residuals)) + kMedianMarginSeconds;
}

bool history_explains_picks(const Evidence& evidence, const OfficialOrigin& origin, std::string_view phase,
                            double depth) {
    std::unordered_map<std::string_view, const Site*> evidence_sites;
    evidence_sites.reserve(evidence.sites.size());
    for (const Site& site : evidence.sites) evidence_sites.emplace(site.physicalId, &site);
    for (const SourceBranch& branch : evidence.sourceHistory->branches) {
        if (branch_explains_picks(branch, evidence_sites, origin, phase, depth)) return true;
    }
    return false;
}

// True when the competing hypocentre explains the picks at least as well as the
// official one.
bool competing_source_explains_picks(const Evidence& evidence, const CompetingSource& hypothesis,
                                     const std::vector<ConsistentPick>& consistent) {
    std::vector<const Site*> picks;
    picks.reserve(evidence.sites.size());
    for (const Site& site : evidence.sites) picks.push_back(&site);
    const auto fits = picks_fitting_source(picks, hypothesis, PickForm::Evidence);
    if (fits.size() < required_pick_count(evidence.sites.size())) return false;
    if (azimuthal_gap_deg({hypothesis.latitude, hypothesis.longitude}, fit_stations(fits)) > kAzimuthalGapLimitDeg)
        return false;
    std::vector<double> residuals;
    residuals.reserve(consistent.size());
    for (const auto& pick : consistent) residuals.push_back(std::abs(pick.residualSeconds));
    return median_of(fit_values(fits)) <= median_of(std::move(residuals)) + kMedianMarginSeconds;
}

}  // namespace

bool evaluate_self_eew_evidence(const Event& event, const Evidence* evidence, std::int64_t now_ms,
                                const WarningRevision& official) {
    const double now = static_cast<double>(now_ms);
    const auto origin = official_revision_origin(official, now_ms);
    if (!origin || !evidence) return false;
    const std::string expected_id = std::string(kSelfEventIdPrefix) + event.id;
    if (!evidence_matches_event(*evidence, expected_id, event.revision, now)) return false;
    const auto hypothesis = hypothesis_hypocentre(event, *evidence);
    if (!hypothesis || !hypocentre_is_plausible(*hypothesis, now)) return false;
    if (!official_origin_sound(*origin, now)) return false;
    const auto depth = official_depth(*origin);
    if (!depth) return false;

    const std::size_t n = evidence->sites.size();
    if (n < kMinimumPicks || !evidence->sourceHistory || !evidence->sourceHistory->complete) return false;
    const PhaseChoice choice = choose_phase(evidence->sites, *origin, *depth);
    if (choice.picks.size() < required_pick_count(n)) return false;
    if (!outliers_explained(*evidence, *hypothesis, choice, *origin, *depth, now)) return false;
    if (history_explains_picks(*evidence, *origin, choice.phase, *depth)) return false;
    if (!(pick_spread(choice.picks, SpreadOf::PickTime) >= kPickTimeSpreadMs)) return false;
    if (!(pick_spread(choice.picks, SpreadOf::PredictedTime) >= kPredictedSpreadSeconds)) return false;
    if (!station_separation_ok(choice.picks)) return false;
    if (competing_source_differs(*hypothesis, static_cast<double>(origin->originAtMs), now) &&
        competing_source_explains_picks(*evidence, *hypothesis, choice.picks))
        return false;
    return true;
}

bool evidence_matches_event(const Evidence& evidence, std::string_view expected_id, std::uint64_t expected_revision,
                            double now) {
    if (evidence.schemaVersion != kEvidenceLayoutVersion) return false;
    if (!evidence_id_ok(evidence.eventId) || evidence.eventId != expected_id) return false;
    if (evidence.revision != expected_revision || evidence.revision >= kRevisionLimit)
        return false;
    if (!std::isfinite(now) || !std::isfinite(evidence.generatedAt) || evidence.generatedAt > now + kClockSkewMs ||
        evidence.generatedAt < now - kEvidenceFreshnessMs)
        return false;
    if (evidence.totalPhysicalStations > kStationCountLimit || !evidence.complete ||
        evidence.sites.size() != evidence.totalPhysicalStations)
        return false;
    if (evidence.competingSource && !hypocentre_is_plausible(*evidence.competingSource, now)) return false;
    return source_history_ok(evidence.sourceHistory, now) && evidence_sites_ok(evidence.sites, now, evidence.generatedAt);
}

bool hypocentre_is_plausible(const CompetingSource& h, double now) {
    return std::isfinite(h.originAt) && std::isfinite(h.depthKm) && std::isfinite(now) &&
           coordinates_ok(h.latitude, h.longitude) && h.originAt <= now && h.depthKm >= 0 &&
           h.depthKm <= kMaximumDepthKm && now - h.originAt < kMaximumAgeMs;
}

bool source_matches_official(const CompetingSource& h, double now, const OfficialOrigin& origin,
                             double official_depth_km) {
    return hypocentre_is_plausible(h, now) &&
           std::abs(h.originAt - static_cast<double>(origin.originAtMs)) <= kMatchOriginMs &&
           std::abs(h.depthKm - official_depth_km) <= kMatchDepthKm &&
           evidence_distance_km(h.latitude, h.longitude, origin.latitude, origin.longitude) <= kMatchEpicentreKm;
}

bool source_history_ok(const std::optional<SourceHistory>& history, double now) {
    if (!history) return true;
    if (history->branches.size() > kBranchLimit) return false;
    std::size_t total_sites = 0;
    for (const auto& branch : history->branches) total_sites += branch.sites.size();
    if (total_sites > kBranchSiteLimit) return false;
    for (const auto& branch : history->branches) {
        if (!evidence_id_ok(branch.eventId) || branch.revision >= kRevisionLimit) return false;
        if (!hypocentre_is_plausible(branch.source, now)) return false;
        if (branch.sites.size() < kMinimumPicks || branch.sites.size() > kStationCountLimit) return false;
        if (!sites_ok(branch.sites, now, now + kClockSkewMs)) return false;
    }
    return true;
}

bool evidence_sites_ok(const std::vector<Site>& sites, double now, double generated_at) {
    return sites_ok(sites, now, std::min(now, generated_at) + kClockSkewMs);
}

std::vector<ConsistentPick> consistent_picks(const std::vector<Site>& sites, const OfficialOrigin& origin,
                                             std::string_view phase, double official_depth_km) {
    std::vector<ConsistentPick> picks;
    const double origin_at = static_cast<double>(origin.originAtMs);
    for (const Site& site : sites) {
        const double distance = great_circle_distance_deg(origin.latitude, origin.longitude, site.latitude,
                                                          site.longitude);
        const auto time = lookup_travel_time(phase, official_depth_km, distance);
        if (!time) continue;
        const double delay = delay_seconds(site.observedAt, origin_at);
        if (delay >= 0 && std::abs(delay - *time) <= kResidualToleranceSeconds &&
            site.uncertaintySeconds <= kPickUncertaintyUsableSeconds)
            picks.push_back({&site, *time, delay - *time});
    }
    return picks;
}

std::vector<SourceFit> picks_fitting_source(const std::vector<const Site*>& picks, const CompetingSource& h,
                                            PickForm form) {
    std::vector<SourceFit> fits;
    for (const Site* site : picks) {
        if (form == PickForm::Branch && !(site->uncertaintySeconds <= kPickUncertaintyUsableSeconds)) continue;
        const double distance = great_circle_distance_deg(h.latitude, h.longitude, site->latitude, site->longitude);
        const double delay = delay_seconds(site->observedAt, h.originAt);
        double best = std::numeric_limits<double>::infinity();
        for (const auto phase : kEvidencePhases) {
            if (const auto time = lookup_travel_time(phase, h.depthKm, distance))
                best = std::min(best, std::abs(delay - *time));
        }
        if (delay >= 0 && best <= kResidualToleranceSeconds &&
            distance * std::numbers::pi / 180 * kEarthRadiusKm <= kFitRadiusKm)
            fits.push_back({site, best});
    }
    return fits;
}

bool pick_residual_ok(const std::vector<std::string_view>& phases, double depth_km, double distance_deg,
                      double delay_seconds, double tolerance_seconds) {
    for (const auto phase : phases) {
        const auto time = lookup_travel_time(phase, depth_km, distance_deg);
        if (time && std::abs(delay_seconds - *time) <= tolerance_seconds) return true;
    }
    return false;
}

double pick_spread(const std::vector<ConsistentPick>& picks, SpreadOf which) {
    double smallest = std::numeric_limits<double>::infinity();
    double largest = -std::numeric_limits<double>::infinity();
    for (const auto& pick : picks) {
        const double value = which == SpreadOf::PickTime ? pick.site->observedAt : pick.predictedSeconds;
        if (std::isnan(value)) continue;
        smallest = std::min(smallest, value);
        largest = std::max(largest, value);
    }
    return largest - smallest;
}

bool station_separation_ok(const std::vector<ConsistentPick>& picks) {
    if (picks.empty()) return false;
    const Site& first = *picks.front().site;
    for (const auto& pick : picks) {
        if (evidence_distance_km(first.latitude, first.longitude, pick.site->latitude, pick.site->longitude) >=
            kStationSeparationKm)
            return true;
    }
    return false;
}

bool competing_source_differs(const CompetingSource& h, double official_origin_ms, double now) {
    return std::isfinite(h.originAt) && std::isfinite(h.depthKm) && coordinates_ok(h.latitude, h.longitude) &&
           h.depthKm >= 0 && h.depthKm <= kMaximumDepthKm && h.originAt <= now &&
           std::abs(h.originAt - official_origin_ms) >= kDistinctOriginMs;
}

double azimuthal_gap_deg(GeoPoint epicentre, const std::vector<GeoPoint>& stations) {
    constexpr double r = std::numbers::pi / 180;
    std::vector<double> bearings;
    bearings.reserve(stations.size());
    for (const auto& station : stations) {
        const double dlon = (station.longitude - epicentre.longitude) * r;
        const double y = std::sin(dlon) * std::cos(station.latitude * r);
        const double x = std::sin(station.latitude * r) * std::cos(epicentre.latitude * r) -
                         std::sin(epicentre.latitude * r) * std::cos(station.latitude * r) * std::cos(dlon);
        bearings.push_back(std::fmod(std::atan2(y, x) / r + 360, 360));
    }
    if (bearings.empty()) return 0;
    std::sort(bearings.begin(), bearings.end(), [](double a, double b) {
        // Not-a-number bearings sort last and make only differences that are ignored.
        if (std::isnan(a)) return false;
        return std::isnan(b) || a < b;
    });
    double gap = 0;
    const auto consider = [&gap](double difference) {
        if (!std::isnan(difference)) gap = std::max(gap, difference);
    };
    for (std::size_t i = 1; i < bearings.size(); ++i) consider(bearings[i] - bearings[i - 1]);
    consider(bearings.front() + 360 - bearings.back());
    return gap;
}

double median_of(std::vector<double> values) {
    if (values.empty()) return std::numeric_limits<double>::quiet_NaN();
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    if (values.size() % 2 == 1) return values[middle];
    return (values[middle - 1] + values[middle]) / 2;
}

}  // namespace quorvel::alerting
