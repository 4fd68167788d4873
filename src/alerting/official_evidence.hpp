#pragma once
// The evidence check: may a self-detected event be taken for an official
// warning? It is, when the service's station picks for the event (its
// `Evidence`) are explained by the official revision's hypocentre through the
// IASP91 P or S travel times, and no other solution (an earlier branch of the
// event or a competing hypocentre) explains them as well.
//
// Every test answers no on any missing, out-of-range, non-finite or inconsistent
// input; nothing here fails loudly, takes a lock or keeps state. The poller runs
// it while it holds the self-detected table lock. All sizes are bounded before any
// travel-time work (2048 sites, 16 branches with 4096 sites in all), so one check
// costs at most some tens of thousands of table lookups.
//
// `now` is Unix ms of the plain system clock, used as a float. Times of picks and
// origins are Unix ms; delays and travel times are seconds; distances are degrees
// unless a name says km.

#include <cstdint>
#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "alerting/eew_service_records.hpp"
#include "alerting/lightweight_events.hpp"
#include "alerting/warning_revision.hpp"

namespace quorvel::alerting {

// A pick the official hypocentre explains in one phase.
struct ConsistentPick {
    const Site* site = nullptr;
    double predictedSeconds = 0;
    double residualSeconds = 0;  // delay - predicted
};

// A pick against a tested hypocentre: the smaller |delay - travel time| of P and S.
struct SourceFit {
    const Site* site = nullptr;
    double fitSeconds = 0;
};

// The whole check of one self-detected event against one official revision.
bool evaluate_self_eew_evidence(const Event& event, const Evidence* evidence, std::int64_t now,
                                const WarningRevision& official);

// One self-detected event of a pass with its association entry (none: no entry).
struct EvidenceCase {
    const Event* event = nullptr;
    const Evidence* evidence = nullptr;
};

// The checks of a whole poll pass: for each case, the indices (ascending) of the
// first `limit` official revisions for which `evaluate_self_eew_evidence` holds.
// The answers are exactly those of the single check; the work is shared instead:
// what depends on the event alone (its validation, its branches and competing
// source against their own hypocentres) is done once per event, what depends on
// the official revision alone once per revision, and the distance and travel times
// from an official epicentre to a station once per station position, for every
// event that lists that position. Nothing is kept beyond the call.
std::vector<std::vector<std::size_t>> matching_official_revisions(std::span<const EvidenceCase> cases,
                                                                  std::span<const WarningRevision* const> officials,
                                                                  std::int64_t now, std::size_t limit);

bool evidence_matches_event(const Evidence& evidence, std::string_view expected_id, std::uint64_t expected_revision,
                            double now);
bool hypocentre_is_plausible(const CompetingSource& hypocentre, double now);
bool source_matches_official(const CompetingSource& hypocentre, double now, const OfficialOrigin& origin,
                             double official_depth_km);
bool source_history_ok(const std::optional<SourceHistory>& history, double now);
bool evidence_sites_ok(const std::vector<Site>& sites, double now, double generated_at);

std::vector<ConsistentPick> consistent_picks(const std::vector<Site>& sites, const OfficialOrigin& origin,
                                             std::string_view phase, double official_depth_km);

enum class PickForm {
    Evidence,  // every pick is tested
    Branch,    // picks whose uncertainty exceeds 12 s are dropped first
};
std::vector<SourceFit> picks_fitting_source(const std::vector<const Site*>& picks, const CompetingSource& hypocentre,
                                            PickForm form);

// True when some phase of `phases` has a time at (depth, distance) within
// `tolerance_seconds` of `delay_seconds`.
bool pick_residual_ok(const std::vector<std::string_view>& phases, double depth_km, double distance_deg,
                      double delay_seconds, double tolerance_seconds);

enum class SpreadOf { PickTime, PredictedTime };
// Largest minus smallest (values that are not numbers are ignored).
double pick_spread(const std::vector<ConsistentPick>& picks, SpreadOf which);

// Some station lies 30 km or more from the first pick's station.
bool station_separation_ok(const std::vector<ConsistentPick>& picks);

bool competing_source_differs(const CompetingSource& hypocentre, double official_origin_ms, double now);

struct GeoPoint {
    double latitude = 0;
    double longitude = 0;
};
// The largest gap in degrees between the bearings of the stations seen from the
// epicentre; 360 for a single station.
double azimuthal_gap_deg(GeoPoint epicentre, const std::vector<GeoPoint>& stations);

// The middle value (the mean of the middle two for an even count); infinities are
// ordinary values here.
double median_of(std::vector<double> values);

// Decides `value <= median_of(values) + margin` for values fed one at a time, in
// one pass and without keeping or sorting them; the answer is the same bit for bit.
// The values must be non-negative and either below 1e300 or +infinity (as
// residuals in seconds are). No value: false, as a median of nothing is NaN.
class MedianMarginTest {
public:
    MedianMarginTest(double value, double margin) : value_(value), margin_(margin) {}
    void add(double x) {
        ++count_;
        if (reaches(x)) {
            smallest_reaching_ = reaching_++ == 0 ? x : std::min(smallest_reaching_, x);
        } else {
            largest_short_ = count_ - reaching_ == 1 ? x : std::max(largest_short_, x);
        }
    }
    bool holds() const;

private:
    bool reaches(double median) const { return value_ <= median + margin_; }
    double value_;
    double margin_;
    std::size_t count_ = 0;
    std::size_t reaching_ = 0;     // values x with value <= x + margin
    double largest_short_ = 0;     // the largest of the others
    double smallest_reaching_ = 0; // the smallest of those
};

}  // namespace quorvel::alerting
