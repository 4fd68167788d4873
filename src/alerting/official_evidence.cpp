#include "alerting/official_evidence.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <unordered_map>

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

// The station ids of one list of picks, by open addressing in one flat table:
// nothing is allocated per id. At most half of the slots are ever in use.
class SiteIdIndex {
public:
    explicit SiteIdIndex(const std::vector<Site>& sites)
        : sites_(sites), slots_(std::bit_ceil(std::max<std::size_t>(2 * sites.size(), 8)), kEmpty) {}

    // Adds the id of `sites[i]`; false when an earlier site has it already.
    bool insert(std::size_t i) {
        const std::string_view id = sites_[i].physicalId;
        for (std::size_t slot = first_slot(id);; slot = (slot + 1) & (slots_.size() - 1)) {
            if (slots_[slot] == kEmpty) {
                slots_[slot] = static_cast<std::uint32_t>(i);
                return true;
            }
            if (sites_[slots_[slot]].physicalId == id) return false;
        }
    }

    // The index of the site with this id.
    std::optional<std::size_t> find(std::string_view id) const {
        for (std::size_t slot = first_slot(id);; slot = (slot + 1) & (slots_.size() - 1)) {
            if (slots_[slot] == kEmpty) return std::nullopt;
            if (sites_[slots_[slot]].physicalId == id) return slots_[slot];
        }
    }

private:
    static constexpr std::uint32_t kEmpty = 0xFFFF'FFFF;
    std::size_t first_slot(std::string_view id) const {
        return std::hash<std::string_view>{}(id) & (slots_.size() - 1);
    }

    const std::vector<Site>& sites_;
    std::vector<std::uint32_t> slots_;
};

bool sites_ok(const std::vector<Site>& sites, double now, double latest_pick) {
    SiteIdIndex seen(sites);
    for (std::size_t i = 0; i < sites.size(); ++i) {
        if (!site_values_ok(sites[i], now, latest_pick)) return false;
        if (!seen.insert(i)) return false;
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


bool same_position(const Site& a, const Site& b) {
    return std::bit_cast<std::uint64_t>(a.latitude) == std::bit_cast<std::uint64_t>(b.latitude) &&
           std::bit_cast<std::uint64_t>(a.longitude) == std::bit_cast<std::uint64_t>(b.longitude);
}

// The branch picks that are the same observations as evidence picks: same
// station id, same pick time to the millisecond, a usable uncertainty and a
// position within 1 km. Each comes with the index of its evidence pick.
struct SharedPick {
    const Site* site;
    std::size_t evidenceSite;
};

std::vector<SharedPick> shared_branch_picks(const SourceBranch& branch, const std::vector<Site>& evidence_sites,
                                            const SiteIdIndex& by_id) {
    std::vector<SharedPick> shared;
    for (const Site& site : branch.sites) {
        const auto found = by_id.find(site.physicalId);
        if (!found) continue;
        const Site& evidence_site = evidence_sites[*found];
        if (evidence_site.observedAt != site.observedAt) continue;
        if (!(evidence_site.uncertaintySeconds <= kPickUncertaintyUsableSeconds)) continue;
        // The same position is 0 km away.
        if (!same_position(site, evidence_site) &&
            !(evidence_distance_km(site.latitude, site.longitude, evidence_site.latitude, evidence_site.longitude) <=
              kSharedPickRadiusKm))
            continue;
        shared.push_back({&site, *found});
    }
    return shared;
}

// A pick with the trigonometry of its station's latitude worked out once: the
// cosine for distances, the sine for bearings.
struct PlacedPick {
    const Site* site;
    GreatCirclePoint point;
    double sinLatitude;
};

constexpr double kRadiansPerDegree = std::numbers::pi / 180;

PlacedPick place_pick(const Site& site) {
    return {&site, great_circle_point(site.latitude, site.longitude), std::sin(site.latitude * kRadiansPerDegree)};
}

struct PlacedFit {
    std::size_t pick;  // index into the placed picks
    double fitSeconds;
};

// `picks_fitting_source` over placed picks.
std::vector<PlacedFit> fit_placed_picks(const std::vector<PlacedPick>& picks, const CompetingSource& h,
                                        PickForm form) {
    std::vector<PlacedFit> fits;
    const TravelTable& table = embedded_travel_table();
    // The depth is placed on the table once; both phases share each distance.
    const auto depth = locate_travel_depth(table, h.depthKm);
    const GreatCirclePoint epicentre = great_circle_point(h.latitude, h.longitude);
    for (std::size_t i = 0; i < picks.size(); ++i) {
        const Site& site = *picks[i].site;
        if (form == PickForm::Branch && !(site.uncertaintySeconds <= kPickUncertaintyUsableSeconds)) continue;
        const double distance = great_circle_distance_deg(epicentre, picks[i].point);
        const double delay = delay_seconds(site.observedAt, h.originAt);
        double best = std::numeric_limits<double>::infinity();
        if (depth) {
            const TravelTimes times = lookup_travel_times(table, *depth, distance);
            if (times.p) best = std::min(best, std::abs(delay - *times.p));
            if (times.s) best = std::min(best, std::abs(delay - *times.s));
        }
        if (delay >= 0 && best <= kResidualToleranceSeconds &&
            distance * std::numbers::pi / 180 * kEarthRadiusKm <= kFitRadiusKm)
            fits.push_back({i, best});
    }
    return fits;
}

// The bearing of a station from an epicentre, in degrees from 0 to 360.
double bearing_deg(double sin_epicentre, double cos_epicentre, double epicentre_longitude, double station_longitude,
                   double sin_station, double cos_station) {
    const double dlon = (station_longitude - epicentre_longitude) * kRadiansPerDegree;
    const double y = std::sin(dlon) * cos_station;
    const double x = sin_station * cos_epicentre - sin_epicentre * cos_station * std::cos(dlon);
    return std::fmod(std::atan2(y, x) / kRadiansPerDegree + 360, 360);
}

// The largest difference between neighbouring bearings, the wrap-around one
// included; differences that are not numbers are ignored.
double largest_bearing_gap(std::vector<double>& bearings) {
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

// `azimuthal_gap_deg` of the fitting placed picks.
double placed_gap_deg(GeoPoint epicentre, const std::vector<PlacedPick>& picks, const std::vector<PlacedFit>& fits) {
    const double sin_epicentre = std::sin(epicentre.latitude * kRadiansPerDegree);
    const double cos_epicentre = std::cos(epicentre.latitude * kRadiansPerDegree);
    std::vector<double> bearings;
    bearings.reserve(fits.size());
    for (const auto& fit : fits) {
        const PlacedPick& pick = picks[fit.pick];
        bearings.push_back(bearing_deg(sin_epicentre, cos_epicentre, epicentre.longitude, pick.point.longitude,
                                       pick.sinLatitude, pick.point.cosLatitude));
    }
    return largest_bearing_gap(bearings);
}

std::vector<double> placed_fit_values(const std::vector<PlacedFit>& fits) {
    std::vector<double> values;
    values.reserve(fits.size());
    for (const auto& fit : fits) values.push_back(fit.fitSeconds);
    return values;
}

// A branch that passed every test that does not depend on the official
// revision: enough shared picks, enough of them fitting, a small enough gap. Its
// fitting picks' residuals against an official origin: a pick at its evidence
// pick's position (and, by construction, time) has that pick's residual; the
// others are worked out from their own position.
struct CandidateBranch {
    double originAt;
    double fitMedian;
    std::vector<std::uint32_t> atEvidencePicks;  // evidence site indices
    std::vector<const Site*> besideEvidencePicks;
};

// `placed` holds the evidence picks, placed.
std::optional<CandidateBranch> candidate_branch(const SourceBranch& branch, const Evidence& evidence,
                                                const std::vector<PlacedPick>& placed,
                                                const SiteIdIndex& by_id) {
    const auto shared = shared_branch_picks(branch, evidence.sites, by_id);
    if (shared.size() < kMinimumPicks) return std::nullopt;
    std::vector<PlacedPick> shared_placed;
    shared_placed.reserve(shared.size());
    for (const auto& pick : shared) {
        const PlacedPick& at_evidence = placed[pick.evidenceSite];
        if (same_position(*pick.site, *at_evidence.site)) {
            shared_placed.push_back({pick.site, at_evidence.point, at_evidence.sinLatitude});
        } else {
            shared_placed.push_back(place_pick(*pick.site));
        }
    }
    const auto fits = fit_placed_picks(shared_placed, branch.source, PickForm::Branch);
    if (fits.size() < required_pick_count(shared.size())) return std::nullopt;
    if (placed_gap_deg({branch.source.latitude, branch.source.longitude}, shared_placed, fits) > kAzimuthalGapLimitDeg)
        return std::nullopt;
    CandidateBranch candidate{branch.source.originAt, median_of(placed_fit_values(fits)), {}, {}};
    candidate.atEvidencePicks.reserve(fits.size());
    for (const auto& fit : fits) {
        const SharedPick& pick = shared[fit.pick];
        if (same_position(*pick.site, evidence.sites[pick.evidenceSite])) {
            candidate.atEvidencePicks.push_back(static_cast<std::uint32_t>(pick.evidenceSite));
        } else {
            candidate.besideEvidencePicks.push_back(pick.site);
        }
    }
    return candidate;
}

// Station positions of a pass: each distinct (latitude, longitude), by its bits.
struct PositionKey {
    std::uint64_t latitude;
    std::uint64_t longitude;
    bool operator==(const PositionKey&) const = default;
};
struct PositionKeyHash {
    std::size_t operator()(const PositionKey& key) const {
        return std::hash<std::uint64_t>{}(key.latitude * 0x9E3779B97F4A7C15ull ^ key.longitude);
    }
};

class StationPositions {
public:
    std::uint32_t index_of(const Site& site) {
        const PositionKey key{std::bit_cast<std::uint64_t>(site.latitude), std::bit_cast<std::uint64_t>(site.longitude)};
        const auto [found, added] = index_.try_emplace(key, static_cast<std::uint32_t>(points_.size()));
        if (added) points_.push_back(great_circle_point(site.latitude, site.longitude));
        return found->second;
    }
    const std::vector<GreatCirclePoint>& points() const { return points_; }

private:
    std::unordered_map<PositionKey, std::uint32_t, PositionKeyHash> index_;
    std::vector<GreatCirclePoint> points_;
};

// Everything about one case that does not depend on the official revision.
// `usable` false: the check answers no against every official revision.
struct PreparedCase {
    bool usable = false;
    const Evidence* evidence = nullptr;
    CompetingSource hypothesis;
    // Per evidence site, in site order: its position index, pick time and whether
    // its uncertainty is usable (at most 12 s).
    std::vector<std::uint32_t> stations;
    std::vector<double> pickTimes;
    std::vector<std::uint8_t> pickUsable;
    std::vector<CandidateBranch> branches;
    bool competingFits = false;  // enough fits round the hypothesis, small enough gap
    double competingFitMedian = 0;
};

PreparedCase prepare_case(const EvidenceCase& c, double now, StationPositions& positions) {
    PreparedCase prepared;
    const Evidence* evidence = c.evidence;
    if (!evidence || !c.event) return prepared;
    const Event& event = *c.event;
    const std::string expected_id = std::string(kSelfEventIdPrefix) + event.id;
    if (!evidence_matches_event(*evidence, expected_id, event.revision, now)) return prepared;
    const auto hypothesis = hypothesis_hypocentre(event, *evidence);
    if (!hypothesis || !hypocentre_is_plausible(*hypothesis, now)) return prepared;
    const std::size_t n = evidence->sites.size();
    if (n < kMinimumPicks || !evidence->sourceHistory || !evidence->sourceHistory->complete) return prepared;

    prepared.usable = true;
    prepared.evidence = evidence;
    prepared.hypothesis = *hypothesis;
    prepared.stations.reserve(n);
    prepared.pickTimes.reserve(n);
    prepared.pickUsable.reserve(n);
    for (const Site& site : evidence->sites) {
        prepared.stations.push_back(positions.index_of(site));
        prepared.pickTimes.push_back(site.observedAt);
        prepared.pickUsable.push_back(site.uncertaintySeconds <= kPickUncertaintyUsableSeconds);
    }

    std::vector<PlacedPick> placed;
    placed.reserve(n);
    for (const Site& site : evidence->sites) placed.push_back(place_pick(site));
    SiteIdIndex by_id(evidence->sites);  // the ids are unique: the evidence passed its checks
    for (std::size_t i = 0; i < n; ++i) by_id.insert(i);
    for (const SourceBranch& branch : evidence->sourceHistory->branches) {
        if (auto candidate = candidate_branch(branch, *evidence, placed, by_id))
            prepared.branches.push_back(std::move(*candidate));
    }

    const auto fits = fit_placed_picks(placed, *hypothesis, PickForm::Evidence);
    prepared.competingFits =
        fits.size() >= required_pick_count(n) &&
        placed_gap_deg({hypothesis->latitude, hypothesis->longitude}, placed, fits) <= kAzimuthalGapLimitDeg;
    if (prepared.competingFits) prepared.competingFitMedian = median_of(placed_fit_values(fits));
    return prepared;
}

// Everything about one official revision that does not depend on the event.
struct PreparedOfficial {
    bool usable = false;
    OfficialOrigin origin;
    double originAt = 0;
    double depth = 0;
    std::optional<TravelDepth> depthOnTable;
    GreatCirclePoint epicentre;
};

PreparedOfficial prepare_official(const WarningRevision& official, std::int64_t now_ms) {
    PreparedOfficial prepared;
    const double now = static_cast<double>(now_ms);
    const auto origin = official_revision_origin(official, now_ms);
    if (!origin || !official_origin_sound(*origin, now)) return prepared;
    const auto depth = official_depth(*origin);
    if (!depth) return prepared;
    prepared.usable = true;
    prepared.origin = *origin;
    prepared.originAt = static_cast<double>(origin->originAtMs);
    prepared.depth = *depth;
    prepared.depthOnTable = locate_travel_depth(embedded_travel_table(), *depth);
    prepared.epicentre = great_circle_point(origin->latitude, origin->longitude);
    return prepared;
}

TravelTimes official_travel_times(const PreparedOfficial& official, double distance) {
    if (!official.depthOnTable) return {};
    return lookup_travel_times(embedded_travel_table(), *official.depthOnTable, distance);
}

// The official depth's P and S times at each station position, by its distance
// from the official epicentre.
void fill_station_times(const PreparedOfficial& official, const std::vector<GreatCirclePoint>& points,
                        std::vector<TravelTimes>& out) {
    out.resize(points.size());
    for (std::size_t i = 0; i < points.size(); ++i)
        out[i] = official_travel_times(official, great_circle_distance_deg(official.epicentre, points[i]));
}

enum PhaseIndex : std::size_t { kPhaseP = 0, kPhaseS = 1 };

// One evidence pick against the official origin, per phase: |delay - predicted
// time| (infinite without a time) and whether the pick is consistent.
struct PickAgainstOfficial {
    double residual[2];
    bool consistent[2];
};

// The consistent picks of one phase, summed up in site order.
struct ConsistentSummary {
    std::size_t count = 0;
    std::size_t first = 0;  // site index of the first one
    double earliestPick = std::numeric_limits<double>::infinity();
    double latestPick = -std::numeric_limits<double>::infinity();
    double shortestTime = std::numeric_limits<double>::infinity();
    double longestTime = -std::numeric_limits<double>::infinity();

    void add(std::size_t site, double observed_at, double predicted) {
        if (count++ == 0) first = site;
        earliestPick = std::min(earliestPick, observed_at);
        latestPick = std::max(latestPick, observed_at);
        shortestTime = std::min(shortestTime, predicted);
        longestTime = std::max(longestTime, predicted);
    }
};

// Steps that need both sides: the consistent picks and everything built on them.
// Each pick is judged against the official origin once; the branch residuals of
// picks at their evidence position and the competing test read those values.
class PairCheck {
public:
    PairCheck(const PreparedCase& c, const PreparedOfficial& official, const std::vector<TravelTimes>& stations,
              const std::vector<GreatCirclePoint>& points, double now, std::vector<PickAgainstOfficial>& scratch)
        : case_(c), official_(official), stations_(stations), points_(points), now_(now), picks_(scratch) {}

    bool holds() {
        const std::vector<Site>& sites = case_.evidence->sites;
        judge_picks(sites.size());
        phase_ = summary_[kPhaseS].count > summary_[kPhaseP].count ? kPhaseS : kPhaseP;
        const ConsistentSummary& consistent = summary_[phase_];
        if (consistent.count < required_pick_count(sites.size())) return false;
        if (!outliers_explained(sites)) return false;
        if (a_branch_explains_picks()) return false;
        // The spreads of pick times and predicted times (the values are all numbers).
        if (!(consistent.latestPick - consistent.earliestPick >= kPickTimeSpreadMs)) return false;
        if (!(consistent.longestTime - consistent.shortestTime >= kPredictedSpreadSeconds)) return false;
        if (!separated()) return false;
        if (competing_source_differs(case_.hypothesis, official_.originAt, now_) && case_.competingFits &&
            competing_fits_as_well())
            return false;
        return true;
    }

private:
    void judge_picks(std::size_t n) {
        picks_.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            const TravelTimes& times = stations_[case_.stations[i]];
            const double observed_at = case_.pickTimes[i];
            const double delay = delay_seconds(observed_at, official_.originAt);
            const bool usable = case_.pickUsable[i] != 0;
            PickAgainstOfficial& pick = picks_[i];
            const auto judge = [&](PhaseIndex phase, const std::optional<double>& time) {
                pick.residual[phase] = time ? std::abs(delay - *time) : std::numeric_limits<double>::infinity();
                pick.consistent[phase] = time && delay >= 0 && pick.residual[phase] <= kResidualToleranceSeconds && usable;
                if (pick.consistent[phase]) summary_[phase].add(i, observed_at, *time);
            };
            judge(kPhaseP, times.p);
            judge(kPhaseS, times.s);
        }
    }

    // With four or more picks outside the consistent set, the event's own solution
    // must be the official one and every other pick must still be explained.
    bool outliers_explained(const std::vector<Site>& sites) const {
        const std::size_t n = sites.size();
        const std::size_t k = summary_[phase_].count;
        if (n - k < kMinimumPicks) return true;
        if (!source_matches_official(case_.hypothesis, now_, official_.origin, official_.depth)) return false;
        if (10 * k < 9 * n) return false;
        for (std::size_t i = 0; i < n; ++i) {
            const PickAgainstOfficial& pick = picks_[i];
            if (pick.consistent[phase_]) continue;  // site ids are unique
            const Site& site = sites[i];
            const double delay = delay_seconds(site.observedAt, official_.originAt);
            if (!(site.uncertaintySeconds <= kPickUncertaintyUsableSeconds) || !(delay >= 0)) return false;
            const double tolerance =
                std::min(site.uncertaintySeconds, kExplanationUncertaintyCapSeconds) + kResidualToleranceSeconds;
            if (!(pick.residual[kPhaseP] <= tolerance) && !(pick.residual[kPhaseS] <= tolerance)) return false;
        }
        return true;
    }

    // True when an earlier or parallel solution of the event, distinct from the
    // official origin, explains its shared picks at least as well as the official one.
    bool a_branch_explains_picks() const {
        for (const CandidateBranch& branch : case_.branches) {
            const double separation = std::abs(branch.originAt - official_.originAt);
            if (separation < kDistinctOriginMs) continue;  // NaN falls through: it counts as distinct
            // The median does not depend on the order of the values.
            MedianMarginTest official_fits_worse(branch.fitMedian, kMedianMarginSeconds);
            for (const std::uint32_t site : branch.atEvidencePicks) official_fits_worse.add(picks_[site].residual[phase_]);
            for (const Site* site : branch.besideEvidencePicks) official_fits_worse.add(official_residual(*site));
            if (official_fits_worse.holds()) return true;
        }
        return false;
    }

    // |delay - predicted| of a branch pick against the official origin in the
    // chosen phase; infinite where the table has no time.
    double official_residual(const Site& site) const {
        const double distance =
            great_circle_distance_deg(official_.epicentre, great_circle_point(site.latitude, site.longitude));
        const TravelTimes times = official_travel_times(official_, distance);
        const auto& time = phase_ == kPhaseS ? times.s : times.p;
        if (!time) return std::numeric_limits<double>::infinity();
        return std::abs(delay_seconds(site.observedAt, official_.originAt) - *time);
    }

    // Some consistent pick's station lies 30 km or more from the first one's.
    bool separated() const {
        const std::size_t first = summary_[phase_].first;
        const GreatCirclePoint& first_station = points_[case_.stations[first]];
        for (std::size_t i = first; i < picks_.size(); ++i) {
            if (!picks_[i].consistent[phase_]) continue;
            if (great_circle_distance_deg(first_station, points_[case_.stations[i]]) * std::numbers::pi / 180 *
                    kEarthRadiusKm >=
                kStationSeparationKm)
                return true;
        }
        return false;
    }

    // The competing hypocentre explains the picks at least as well as the official one.
    bool competing_fits_as_well() const {
        MedianMarginTest official_fits_worse(case_.competingFitMedian, kMedianMarginSeconds);
        for (const PickAgainstOfficial& pick : picks_) {
            if (pick.consistent[phase_]) official_fits_worse.add(pick.residual[phase_]);
        }
        return official_fits_worse.holds();
    }

    const PreparedCase& case_;
    const PreparedOfficial& official_;
    const std::vector<TravelTimes>& stations_;
    const std::vector<GreatCirclePoint>& points_;
    double now_;
    std::vector<PickAgainstOfficial>& picks_;
    ConsistentSummary summary_[2];
    PhaseIndex phase_ = kPhaseP;
};

}  // namespace

std::vector<std::vector<std::size_t>> matching_official_revisions(std::span<const EvidenceCase> cases,
                                                                  std::span<const WarningRevision* const> officials,
                                                                  std::int64_t now_ms, std::size_t limit) {
    const double now = static_cast<double>(now_ms);
    std::vector<std::vector<std::size_t>> matches(cases.size());
    StationPositions positions;
    std::vector<PreparedCase> prepared;
    prepared.reserve(cases.size());
    for (const auto& c : cases) prepared.push_back(prepare_case(c, now, positions));

    // One official revision at a time, so that only one table of station times
    // is held; each case keeps its first `limit` matches in list order.
    std::vector<TravelTimes> station_times;
    std::vector<PickAgainstOfficial> scratch;
    for (std::size_t k = 0; k < officials.size(); ++k) {
        const auto still_open = [&](std::size_t e) { return prepared[e].usable && matches[e].size() < limit; };
        bool any_open = false;
        for (std::size_t e = 0; e < cases.size() && !any_open; ++e) any_open = still_open(e);
        if (!any_open) break;
        const PreparedOfficial official = prepare_official(*officials[k], now_ms);
        if (!official.usable) continue;
        fill_station_times(official, positions.points(), station_times);
        for (std::size_t e = 0; e < cases.size(); ++e) {
            if (!still_open(e)) continue;
            if (PairCheck(prepared[e], official, station_times, positions.points(), now, scratch).holds())
                matches[e].push_back(k);
        }
    }
    return matches;
}

bool evaluate_self_eew_evidence(const Event& event, const Evidence* evidence, std::int64_t now,
                                const WarningRevision& official) {
    const EvidenceCase c{&event, evidence};
    const WarningRevision* const revision = &official;
    return !matching_official_revisions({&c, 1}, {&revision, 1}, now, 1).front().empty();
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
    std::vector<PlacedPick> placed;
    placed.reserve(picks.size());
    for (const Site* site : picks) placed.push_back(place_pick(*site));
    std::vector<SourceFit> fits;
    for (const auto& fit : fit_placed_picks(placed, h, form)) fits.push_back({picks[fit.pick], fit.fitSeconds});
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
    const double sin_epicentre = std::sin(epicentre.latitude * kRadiansPerDegree);
    const double cos_epicentre = std::cos(epicentre.latitude * kRadiansPerDegree);
    std::vector<double> bearings;
    bearings.reserve(stations.size());
    for (const auto& station : stations) {
        bearings.push_back(bearing_deg(sin_epicentre, cos_epicentre, epicentre.longitude, station.longitude,
                                       std::sin(station.latitude * kRadiansPerDegree),
                                       std::cos(station.latitude * kRadiansPerDegree)));
    }
    return largest_bearing_gap(bearings);
}

double median_of(std::vector<double> values) {
    if (values.empty()) return std::numeric_limits<double>::quiet_NaN();
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    if (values.size() % 2 == 1) return values[middle];
    return (values[middle - 1] + values[middle]) / 2;
}

// `value <= x + margin` grows monotonically with x, so the values that reach are
// the top ones in sorted order. With m = 2h + 1 values the median (index h) reaches
// when h + 1 or more do. With m = 2h the median lies between the two middle values:
// it reaches when h + 1 or more do and falls short when h - 1 or fewer do; with
// exactly h the two middle values are the largest that falls short and the
// smallest that reaches, and their mean decides.
bool MedianMarginTest::holds() const {
    if (count_ == 0) return false;
    const std::size_t half = count_ / 2;
    if (count_ % 2 == 1 || reaching_ != half) return reaching_ >= half + 1;
    return reaches((largest_short_ + smallest_reaching_) / 2);
}

}  // namespace quorvel::alerting
