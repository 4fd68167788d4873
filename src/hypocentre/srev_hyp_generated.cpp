/*
 * Searches for the hypocentre that best explains the station onsets, on a script state that
 * already holds them. `estimate_hypocentre` picks a start point and runs several stages, ending
 * with the finest step; each step tries neighbouring points, and each candidate within bounds gets
 * a score from the stations of the grids it visits, lower being better. Results pass between the
 * functions mostly through variables and lists of the state: a call leaves its distance, time or
 * radius in a variable that the next call may overwrite, so the order of calls and copies matters.
 * A returned Status carries a failure up to the caller.
 */
#include "hypocentre/srev_hyp_generated.hpp"

#include <cmath>
#include <limits>

namespace quorvel::hypocentre {
namespace {

using V = SrevValue;

constexpr double kPi = 3.141592653589793;

V num(double x) { return V::number(x); }
V lit(std::string_view text) { return V::literal(text); }
V flag(bool b) { return V::boolean(b); }

// A block's result as the next block reads it: NaN reads as 0.
double rd(double x) { return std::isnan(x) ? 0 : x; }
double n(const V& v) { return srev_number(v); }

// The numeric blocks; each reads its operands as numbers.
double add(double a, double b) { return rd(a) + rd(b); }
double sub(double a, double b) { return rd(a) - rd(b); }
double mul(double a, double b) { return rd(a) * rd(b); }
double div(double a, double b) { return rd(a) / rd(b); }
double sin_deg(double x) { return std::sin(rd(x) * kPi / 180); }
double cos_deg(double x) { return std::cos(rd(x) * kPi / 180); }
// Rounding can push the cosine for two equal points just past 1; the NaN this gives is read as 0
// by the next block, which is the right distance.
double acos_deg(double x) { return std::acos(rd(x)) * 180 / kPi; }
double sqrt_of(double x) { return std::sqrt(rd(x)); }
double ln(double x) { return std::log(rd(x)); }
double exp_of(double x) { return std::exp(rd(x)); }
double ten_to(double x) { return std::pow(10.0, rd(x)); }
double floor_of(double x) { return std::floor(rd(x)); }
double round_of(double x) { return srev_round(rd(x)); }
double abs_of(double x) { return std::fabs(rd(x)); }
double truth(bool b) { return b ? 1 : 0; }

// The comparison blocks.
bool lt(const V& a, const V& b) { return srev_compare(a, b) < 0; }
bool eq(const V& a, const V& b) { return srev_compare(a, b) == 0; }

const V& get(const SrevState& s, std::size_t slot) { return srev_var(s, slot); }
double nv(const SrevState& s, std::size_t slot) { return srev_number(srev_var(s, slot)); }
void set(SrevState& s, std::size_t slot, V value) { srev_set_var(s, slot, std::move(value)); }
void set(SrevState& s, std::size_t slot, double value) { srev_set_var(s, slot, num(value)); }

V item(const SrevState& s, std::size_t list_index, const V& index) { return srev_item_of(s, list_index, index); }
V item(const SrevState& s, std::size_t list_index, double index) { return srev_item_of(s, list_index, num(index)); }
double nitem(const SrevState& s, std::size_t list_index, double index) { return n(item(s, list_index, index)); }
void replace(SrevState& s, std::size_t list_index, double index, V value) {
    srev_replace_item(s, list_index, num(index), std::move(value));
}
void append(SrevState& s, std::size_t list_index, V value) { s.lists[list_index].push_back(std::move(value)); }
double length(const SrevState& s, std::size_t list_index) { return static_cast<double>(s.lists[list_index].size()); }

// A map key from a number: truncated toward zero, negative values give 0,
// values beyond 64 bits the largest key.
std::uint64_t key_of(double x) {
    if (!(x > 0)) return 0;
    if (x >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(x);
}

double kilometres_per_degree() {
    static const double value = srev_number(lit("111.31949"));
    return value;
}

// Returns a failed status from the enclosing function. Inside a lambda it leaves just that lambda,
// so the loop helper's own status has to be tested or returned as well.
#define SREV_TRY(expression)                        \
    do {                                            \
        if (auto status_ = (expression); !status_) \
            return status_;                         \
    } while (false)

// Time since the first onset, s: the frame time minus `first_onset_s`.
double elapsed_since_first_onset(const SrevState& s) { return sub(nitem(s, list::kCloud, 1), nv(s, var::kFirstOnsetS)); }

Status search_stage_at(SrevState& s, const V& id, V h, V v, bool hflag, bool vflag, const V& row, double limit) {
    return search_stage(s, {id, std::move(h), std::move(v), flag(hflag), flag(vflag), row, num(limit)});
}

Status try_candidate(SrevState& s, double longitude, const V& latitude, const V& depth, const V& id, const V& row) {
    SREV_TRY(evaluate_candidate(s, {num(longitude), latitude, depth, id, row}));
    return reset_station_tally(s, {});
}

Status try_candidate(SrevState& s, const V& longitude, double latitude, const V& depth, const V& id, const V& row) {
    SREV_TRY(evaluate_candidate(s, {longitude, num(latitude), depth, id, row}));
    return reset_station_tally(s, {});
}

Status try_candidate(SrevState& s, const V& longitude, const V& latitude, double depth, const V& id, const V& row) {
    SREV_TRY(evaluate_candidate(s, {longitude, latitude, num(depth), id, row}));
    return reset_station_tally(s, {});
}

// A detected station of a visited grid (its record carries the detection id).
Status fit_detected_station(SrevState& s, const V& lon, const V& lat, const V& depth) {
    const V point = get(s, var::kPointNumber);
    SREV_TRY(great_circle_distance(s, {lon, lat, item(s, list::kLongitudes, point), item(s, list::kLatitudes, point)}));
    set(s, var::kStationDistanceKm, get(s, var::kDistanceKm));
    const double hypocentral =
        sqrt_of(add(mul(n(depth), n(depth)), mul(nv(s, var::kStationDistanceKm), nv(s, var::kStationDistanceKm))));
    // S times are used once more than 15 seconds have passed since the first onset, and for
    // stations the point set-up marked in item 6; until then a marked station is fitted with P.
    const bool s_phase = lt(num(add(nv(s, var::kFirstOnsetS), 15)), item(s, list::kCloud, 1)) &&
                         srev_to_bool(item(s, list::kStationRecords, add(nv(s, var::kRowBase), 6)));
    SREV_TRY(jma2001_polynomial(s, {num(hypocentral), depth, flag(!s_phase), flag(true)}));
    // Onset minus travel time is the origin time this station implies: an onset at 100 s and a
    // travel time of 12 s give 88 s.
    append(s, list::kOriginTimes,
           num(sub(nitem(s, list::kStationRecords, add(nv(s, var::kRowBase), 1)), nv(s, var::kPolyValue))));
    set(s, var::kOriginTimeSumS, add(nv(s, var::kOriginTimeSumS), n(item(s, list::kOriginTimes, lit("last")))));
    // Raised to 50 km after the travel time is known, so it affects the weight alone and very near
    // stations do not dominate.
    if (lt(get(s, var::kStationDistanceKm), num(50))) set(s, var::kStationDistanceKm, 50);
    if (srev_to_bool(item(s, list::kStationRecords, add(nv(s, var::kRowBase), 6))))
        set(s, var::kSLikeFactor, add(nv(s, var::kSLikeFactor), 1));
    const auto found = s.station_weights.find(key_of(add(div(nv(s, var::kRowBase), 10), 1)));
    const double weight = found == s.station_weights.end() ? 1 : found->second;
    // Weight falls with distance: reference 50 km, station 100 km and a station weight of 1 give
    // 0.5. One weight is appended for each origin time, and scoring pairs them by index.
    append(s, list::kWeights,
           num(mul(div(nv(s, var::kReferenceDistanceKm), nv(s, var::kStationDistanceKm)), weight)));
    set(s, var::kVisitedStationCount, add(nv(s, var::kVisitedStationCount), 1));
    return {};
}

// A quiet station of a visited grid: sampled by the first draw, penalised when
// the P wave should have reached it.
Status weigh_quiet_station(SrevState& s, const V& lon, const V& lat, const V& depth, const V& id) {
    const V detected = item(s, list::kDetection, add(mul(sub(n(id), 1), 20), 4));
    // From 30 detected stations on, quiet ones are sampled more thinly as the count grows. The
    // upper bound is 1 + floor((count - 30)^1.5 / 50): 94 detected stations give 1 + floor(512 /
    // 50) = 11, so about one in eleven is weighed. Below 30 the logarithm is NaN, reads as 0, and
    // the bound is 1.
    const double first_draw = srev_pick_random(
        s, num(1), num(add(1, floor_of(div(exp_of(mul(1.5, ln(sub(n(detected), 30)))), 50)))));
    if (!(lt(detected, num(30)) || eq(num(first_draw), num(1)))) return {};
    const V point = get(s, var::kPointNumber);
    SREV_TRY(great_circle_distance(s, {item(s, list::kLongitudes, point), item(s, list::kLatitudes, point), lon, lat}));
    set(s, var::kStationDistanceKm, get(s, var::kDistanceKm));
    const bool near = lt(get(s, var::kStationDistanceKm), num(add(nitem(s, list::kWavefronts, 1), 30)));
    const bool same = eq(item(s, list::kGridDetected, item(s, list::kStationGrid, point)), id);
    const double second_draw = srev_pick_random(s, num(1), num(2));
    if (near || (same && eq(num(second_draw), num(1)))) {
        const double hypocentral = sqrt_of(
            add(mul(n(depth), n(depth)), mul(nv(s, var::kStationDistanceKm), nv(s, var::kStationDistanceKm))));
        SREV_TRY(jma2001_polynomial(s, {num(hypocentral), depth, flag(true), flag(true)}));
        append(s, list::kQuietPTimes, get(s, var::kPolyValue));
    }
    set(s, var::kVisitedStationCount, add(nv(s, var::kVisitedStationCount), 1));
    return {};
}

// The wavefront radius of one phase, capped at 100 + 3 times the extent.
Status set_wavefront(SrevState& s, double item_index, bool p_phase, const V& depth, const V& row) {
    SREV_TRY(jma2001_polynomial(s, {get(s, var::kElapsedS), depth, flag(p_phase), flag(false)}));
    replace(s, list::kWavefronts, item_index, get(s, var::kRadiusKm));
    const double cap = add(100, mul(3, nitem(s, list::kDetection, add(n(row), 5))));
    if (lt(num(cap), item(s, list::kWavefronts, item_index))) replace(s, list::kWavefronts, item_index, num(cap));
    return {};
}

// Walks all grids and sends each station of a visited one to the detected or the quiet routine.
// The caller sets `kIndex` to 0 first, and nothing called from the loop may change it or
// `kSlotIndex`, the two loop counters.
Status visit_grids(SrevState& s, const V& lon, const V& lat, const V& depth, const V& id) {
    return srev_repeat_times(
        s, [&] { return length(s, list::kGridNumbers); },
        [&]() -> Status {
            const V grid = item(s, list::kGridNumbers, add(nv(s, var::kIndex), 1));
            SREV_TRY(great_circle_distance(
                s, {lon, lat, num(grid_centre_longitude(s, grid)), num(grid_centre_latitude(s, grid))}));
            // A grid with detected stations is visited wherever the candidate lies; others need
            // their centre within 130 km beyond the P wavefront.
            if (lt(num(0), item(s, list::kGridDetected, grid)) ||
                lt(get(s, var::kDistanceKm), num(add(nitem(s, list::kWavefronts, 1), 130)))) {
                set(s, var::kSlotIndex, add(mul(70, nv(s, var::kIndex)), 1));
                // A grid's stations start at item 70 * index + 1 and end at the first blank, so a
                // grid must leave at least one of its 70 items empty.
                SREV_TRY(srev_repeat_until(
                    s, [&] { return eq(item(s, list::kGridStations, get(s, var::kSlotIndex)), lit("")); },
                    [&]() -> Status {
                        set(s, var::kPointNumber, item(s, list::kGridStations, get(s, var::kSlotIndex)));
                        set(s, var::kRowBase, mul(sub(nv(s, var::kPointNumber), 1), 10));
                        if (eq(item(s, list::kStationRecords, add(nv(s, var::kRowBase), 3)), id)) {
                            SREV_TRY(fit_detected_station(s, lon, lat, depth));
                        } else {
                            SREV_TRY(weigh_quiet_station(s, lon, lat, depth, id));
                        }
                        set(s, var::kSlotIndex, add(nv(s, var::kSlotIndex), 1));
                        return {};
                    }));
            }
            set(s, var::kIndex, add(nv(s, var::kIndex), 1));
            return {};
        });
}

}  // namespace

// Spherical law of cosines, angles in degrees; the result goes to `kDistanceKm`. One degree of arc
// counts 111.31949 km, so points 2 degrees apart on one meridian are about 222.6 km apart.
Status great_circle_distance(SrevState& s, SrevArgs args) {
    SREV_TRY(srev_tick(s));
    const double lon1 = n(args[0]), lat1 = n(args[1]), lon2 = n(args[2]), lat2 = n(args[3]);
    const double a = mul(sin_deg(lat1), sin_deg(lat2));
    const double b = mul(mul(cos_deg(lat1), cos_deg(lat2)), cos_deg(sub(lon1, lon2)));
    set(s, var::kDistanceKm, mul(kilometres_per_degree(), acos_deg(add(a, b))));
    return {};
}

// Evaluates one row of the coefficient table. Arguments are x, the depth, true for P or false for
// S, and true for distance to time or false for time to distance. `kPolyValue` receives the sum
// and `kRadiusKm` the matching surface radius, sqrt(value^2 - depth^2); if the depth exceeds the
// value, the arc cosine is NaN, reads as 0, and the radius is 0.
Status jma2001_polynomial(SrevState& s, SrevArgs args) {
    SREV_TRY(srev_tick(s));
    const V& x = args[0];
    const V& depth = args[1];
    set(s, var::kPolyValue, 0);
    set(s, var::kRadiusKm, 1);
    SREV_TRY(srev_repeat_times(
        s, [] { return 6.0; },
        [&]() -> Status {
            // x to the power k as exp(k * ln x), with `kRadiusKm` as k until the real radius
            // replaces it. For x = 0 the term is 0; for a negative x the logarithm is NaN, reads
            // as 0, and each term is its bare coefficient.
            const double term = exp_of(mul(nv(s, var::kRadiusKm), ln(n(x))));
            const double s_flag = truth(!srev_to_bool(args[2]));
            // Six coefficients for each 10 km of depth; 426 skips the 71 P rows and 852 the two
            // time-to-distance blocks. For the first term at 10 km, P, distance to time: 1 + 6 *
            // (1 + 1) + 0 + 852 = 865.
            const double position =
                add(add(add(nv(s, var::kRadiusKm), mul(6, add(1, round_of(div(n(depth), 10))))), mul(426, s_flag)),
                    mul(852, n(args[3])));
            set(s, var::kPolyValue, add(nv(s, var::kPolyValue), mul(term, nitem(s, list::kCoefficients, position))));
            set(s, var::kRadiusKm, add(nv(s, var::kRadiusKm), 1));
            return {};
        }));
    set(s, var::kRadiusKm,
        mul(nv(s, var::kPolyValue), sin_deg(acos_deg(div(n(depth), nv(s, var::kPolyValue))))));
    return {};
}

// Seeded grids have their centre in the map. Other numbers fall back to a regular layout of 23
// one-degree columns from 123.5: grid 24 is back in the first column, one row further north.
double grid_centre_longitude(const SrevState& s, const SrevValue& grid) {
    const double g = n(grid);
    const auto found = s.grid_centres.find(key_of(g));
    if (found != s.grid_centres.end()) return found->second.first;
    return std::fmod(g - 1, 23) + 123.5;
}

double grid_centre_latitude(const SrevState& s, const SrevValue& grid) {
    const double g = n(grid);
    const auto found = s.grid_centres.find(key_of(g));
    if (found != s.grid_centres.end()) return found->second.second;
    return std::floor((g - 1) / 23) + 23.5;
}

// Predicts the P and S arrivals at one station from the stored hypocentre and marks in record item
// 6 which of them the onset is closer to. Arguments are the station number and the detection id.
Status set_up_point(SrevState& s, SrevArgs args) {
    SREV_TRY(srev_tick(s));
    const V& point = args[0];
    set(s, var::kRowBase, mul(sub(n(args[1]), 1), 20));
    const double hyp_row = div(nv(s, var::kRowBase), 2);
    const bool usable = !lt(num(3000), item(s, list::kDetection, add(nv(s, var::kRowBase), 11))) &&
                        !eq(item(s, list::kHypocentre, add(hyp_row, 2)), lit(""));
    const double record = mul(sub(n(point), 1), 10);
    if (!usable) {
        replace(s, list::kStationRecords, add(record, 7), lit(""));
        replace(s, list::kStationRecords, add(record, 8), lit(""));
        return {};
    }
    SREV_TRY(great_circle_distance(s, {item(s, list::kLongitudes, point), item(s, list::kLatitudes, point),
                                       item(s, list::kHypocentre, add(hyp_row, 2)),
                                       item(s, list::kHypocentre, add(hyp_row, 3))}));
    const double depth = nitem(s, list::kHypocentre, add(hyp_row, 4));
    set(s, var::kDistanceKm,
        sqrt_of(add(mul(nv(s, var::kDistanceKm), nv(s, var::kDistanceKm)), mul(depth, depth))));
    SREV_TRY(jma2001_polynomial(
        s, {get(s, var::kDistanceKm), item(s, list::kHypocentre, add(hyp_row, 4)), flag(true), flag(true)}));
    replace(s, list::kStationRecords, add(record, 7),
            num(add(nitem(s, list::kHypocentre, add(hyp_row, 5)), nv(s, var::kPolyValue))));
    SREV_TRY(jma2001_polynomial(
        s, {get(s, var::kDistanceKm), item(s, list::kHypocentre, add(hyp_row, 4)), flag(false), flag(true)}));
    replace(s, list::kStationRecords, add(record, 8),
            num(add(nitem(s, list::kHypocentre, add(hyp_row, 5)), nv(s, var::kPolyValue))));
    const double onset = nitem(s, list::kStationRecords, add(record, 1));
    const double from_s = abs_of(sub(onset, nitem(s, list::kStationRecords, add(record, 8))));
    const double from_p = abs_of(sub(onset, nitem(s, list::kStationRecords, add(record, 7))));
    // With P predicted at 110 s and S at 118 s, an onset at 115 s is 3 s from S and 5 s from P and
    // gets the mark; a tie stays with P.
    replace(s, list::kStationRecords, add(record, 6), flag(lt(num(from_s), num(from_p))));
    return {};
}

// Arguments are the detection id and the offset of its detection row, 0 for id 1. Early exits and
// a rejected result return success as well, so a caller has to look at item 18 to know whether a
// new result was stored.
Status estimate_hypocentre(SrevState& s, SrevArgs args) {
    SREV_TRY(srev_tick(s));
    const V& id = args[0];
    const V& row = args[1];
    auto finish = [&]() -> Status {
        set(s, var::kFinishMark, lit(""));
        return {};
    };
    if (!srev_to_bool(item(s, list::kDetection, add(n(row), 2)))) return finish();
    set(s, var::kFirstOnsetS, item(s, list::kDetection, add(n(row), 3)));
    if (!lt(num(elapsed_since_first_onset(s)), num(120))) return finish();

    set(s, var::kStage, lit("start"));
    set(s, var::kDetectedCount, item(s, list::kDetection, add(n(row), 4)));
    // Depth and distance limits grow with the event. An extent of 100 gives a depth limit of 11 +
    // 0.00008 * 100^3 = 91 km; with 10 detected stations the distance limit is 50 + 0.3 * (10 * 10
    // + 100) = 110 km.
    const auto extent = [&] { return nitem(s, list::kDetection, add(n(row), 5)); };
    const auto detected = [&] { return item(s, list::kDetection, add(n(row), 4)); };
    set(s, var::kDepthLimitKm,
        round_of(add(11, mul(mul(ten_to(-5), 8), mul(mul(extent(), extent()), extent())))));
    set(s, var::kDistanceLimitKm, round_of(add(50, mul(0.3, add(mul(10, n(detected())), extent())))));

    const double hyp_row = div(n(row), 2);
    // In the first 10 seconds, or with nothing stored, the start is the reference station, 10 km
    // deep, 2 seconds before the first onset; later the stored hypocentre is refined.
    if (eq(item(s, list::kHypocentre, add(hyp_row, 2)), lit("")) || lt(num(elapsed_since_first_onset(s)), num(10))) {
        const V reference = item(s, list::kDetection, add(n(row), 1));
        set(s, var::kLongitude, div(round_of(mul(n(item(s, list::kLongitudes, reference)), 60)), 60));
        set(s, var::kLatitude, div(round_of(mul(n(item(s, list::kLatitudes, reference)), 60)), 60));
        set(s, var::kDepthKm, 10);
        set(s, var::kOriginTimeS, sub(nv(s, var::kFirstOnsetS), 2));
    } else {
        set(s, var::kLongitude, item(s, list::kHypocentre, add(hyp_row, 2)));
        set(s, var::kLatitude, item(s, list::kHypocentre, add(hyp_row, 3)));
        set(s, var::kDepthKm, item(s, list::kHypocentre, add(hyp_row, 4)));
        set(s, var::kOriginTimeS, item(s, list::kHypocentre, add(hyp_row, 5)));
    }
    set(s, var::kBestScore, div(1, 0));
    set(s, var::kVisitedStationCount, 0);

    // Both are 1 or 0 and lower the step limits below. The limit of the first 0.1 degree stage is
    // 80, or 40 within 5 seconds of the first onset, or 6 if fewer than 10 stations are detected
    // as well.
    const auto early = [&] { return truth(lt(num(elapsed_since_first_onset(s)), num(5))); };
    const auto few = [&] { return truth(lt(detected(), num(10))); };
    if (lt(num(10), detected())) {
        set(s, var::kStage, lit("start-h2"));
        SREV_TRY(search_stage_at(s, id, lit("0.5"), lit(""), true, false, row,
                                 sub(30, mul(early(), add(15, mul(14, few()))))));
    }
    set(s, var::kStage, lit("start-h10"));
    SREV_TRY(search_stage_at(s, id, lit("0.1"), lit(""), true, false, row, sub(80, mul(early(), add(40, mul(34, few()))))));
    set(s, var::kStage, lit("start-h10-v50"));
    SREV_TRY(search_stage_at(s, id, lit("0.1"), num(50), true, true, row, 100));
    set(s, var::kStage, lit("start-h10-v10"));
    SREV_TRY(search_stage_at(s, id, lit("0.1"), num(10), true, true, row, 100));
    set(s, var::kStage, lit("start-h60"));
    SREV_TRY(search_stage_at(s, id, num(div(1, 60)), lit(""), true, false, row, 10));

    set(s, var::kStage, lit("end1"));
    set(s, var::kPointNumber, mul(sub(n(id), 1), 10));
    set(s, var::kRowBase, mul(sub(n(id), 1), 20));
    const auto row_item = [&](double k) { return add(nv(s, var::kRowBase), k); };
    // The first 10 seconds accept any score; later it must stay below 1.7 times the best stored
    // one, so a stored 100 admits scores under 170.
    const bool accepted = lt(get(s, var::kBestScore), num(mul(1.7, nitem(s, list::kDetection, row_item(19))))) ||
                          lt(num(elapsed_since_first_onset(s)), num(10));
    if (!accepted) return finish();

    const V status_text = item(s, list::kDetection, row_item(8));
    replace(s, list::kDetection, row_item(8),
            V::owned_text(srev_to_text(num(2)) + srev_to_text(srev_letter_of(status_text, num(2)))));
    // A very low score this early is stored as 250 and leaves the best score alone, so it cannot
    // set a bar that later results fail.
    if (lt(get(s, var::kBestScore), num(250)) && lt(num(elapsed_since_first_onset(s)), num(10))) {
        replace(s, list::kDetection, row_item(11), num(250));
    } else {
        replace(s, list::kDetection, row_item(11), get(s, var::kBestScore));
        if (lt(get(s, var::kBestScore), item(s, list::kDetection, row_item(19))))
            replace(s, list::kDetection, row_item(19), get(s, var::kBestScore));
    }
    replace(s, list::kDetection, row_item(12), get(s, var::kBestReferenceDistanceKm));
    const double point = nv(s, var::kPointNumber);
    replace(s, list::kHypocentre, add(point, 2), num(div(round_of(mul(nv(s, var::kLongitude), 60)), 60)));
    replace(s, list::kHypocentre, add(point, 3), num(div(round_of(mul(nv(s, var::kLatitude), 60)), 60)));
    replace(s, list::kHypocentre, add(point, 4), num(round_of(nv(s, var::kDepthKm))));
    replace(s, list::kHypocentre, add(point, 5), num(round_of(nv(s, var::kOriginTimeS))));
    // Marks the row as updated in this frame; reading the result back depends on it, so it must be
    // reached on the accepted path alone.
    replace(s, list::kDetection, row_item(18), item(s, list::kCloud, 1));
    return finish();
}

// Repeats the search step with one step size until nothing improves or the limit is passed. The
// best score is not reset, so a stage moves just to points that beat all stages before it.
Status search_stage(SrevState& s, SrevArgs args) {
    SREV_TRY(srev_tick(s));
    const V& limit = args[6];
    set(s, var::kStepCount, 0);
    set(s, var::kBestLongitude, lit(""));
    set(s, var::kBestOriginTimeS, get(s, var::kOriginTimeS));
    SrevArgs step_args(args.begin(), args.begin() + 6);
    // A converged stage returns from inside the loop; the flag ends it before
    // another pass begins, so that pass neither ticks nor counts.
    bool converged = false;
    return srev_repeat_until(
        s, [&] { return converged || lt(limit, get(s, var::kStepCount)); },
        [&]() -> Status {
            // The limit is tested after six steps at a time, so a stage can overrun it: a limit of
            // 10 ends after 12 moves.
            for (int step = 0; step < 6; ++step) SREV_TRY(search_step(s, step_args));
            converged = eq(get(s, var::kBestLongitude), lit("e"));
            return {};
        });
}

// Tries the neighbours of the current point, which stays put meanwhile, and moves to the best of
// them. `kBestLongitude` carries the outcome: it starts as "b", an improving candidate overwrites
// it with a longitude, and if it is still "b" at the end, "e" marks the stage as converged.
Status search_step(SrevState& s, SrevArgs args) {
    SREV_TRY(srev_tick(s));
    const V& id = args[0];
    const V& h = args[1];
    const V& v = args[2];
    const V& row = args[5];
    if (eq(get(s, var::kBestLongitude), lit("e"))) return {};
    set(s, var::kBestLongitude, lit("b"));
    if (srev_to_bool(args[3])) {
        SREV_TRY(try_candidate(s, add(nv(s, var::kLongitude), n(h)), get(s, var::kLatitude), get(s, var::kDepthKm), id, row));
        SREV_TRY(try_candidate(s, sub(nv(s, var::kLongitude), n(h)), get(s, var::kLatitude), get(s, var::kDepthKm), id, row));
        SREV_TRY(try_candidate(s, get(s, var::kLongitude), add(nv(s, var::kLatitude), n(h)), get(s, var::kDepthKm), id, row));
        SREV_TRY(try_candidate(s, get(s, var::kLongitude), sub(nv(s, var::kLatitude), n(h)), get(s, var::kDepthKm), id, row));
    }
    if (srev_to_bool(args[4])) {
        SREV_TRY(try_candidate(s, get(s, var::kLongitude), get(s, var::kLatitude), add(nv(s, var::kDepthKm), n(v)), id, row));
        SREV_TRY(try_candidate(s, get(s, var::kLongitude), get(s, var::kLatitude), sub(nv(s, var::kDepthKm), n(v)), id, row));
    }
    if (eq(get(s, var::kBestLongitude), lit("b"))) {
        set(s, var::kBestLongitude, lit("e"));
    } else {
        set(s, var::kLongitude, get(s, var::kBestLongitude));
        set(s, var::kLatitude, get(s, var::kBestLatitude));
        set(s, var::kDepthKm, get(s, var::kBestDepthKm));
        set(s, var::kOriginTimeS, get(s, var::kBestOriginTimeS));
        set(s, var::kStepCount, add(nv(s, var::kStepCount), 1));
    }
    return {};
}

Status reset_station_tally(SrevState& s, SrevArgs) {
    SREV_TRY(srev_tick(s));
    set(s, var::kVisitedStationCount, 0);
    return {};
}

// Scores one point and records it if it beats the best so far. A point out of bounds returns
// success without touching the best values, which the search step sees as no improvement.
Status evaluate_candidate(SrevState& s, SrevArgs args) {
    SREV_TRY(srev_tick(s));
    const V& lon = args[0];
    const V& lat = args[1];
    const V& depth = args[2];
    const V& id = args[3];
    const V& row = args[4];
    if (lt(depth, num(10)) || lt(num(700), depth) || lt(get(s, var::kDepthLimitKm), depth)) return {};
    if (lt(lon, num(115)) || lt(num(155), lon) || lt(lat, num(15)) || lt(num(55), lat)) return {};
    const V reference = item(s, list::kDetection, add(n(row), 1));
    SREV_TRY(great_circle_distance(
        s, {lon, lat, item(s, list::kLongitudes, reference), item(s, list::kLatitudes, reference)}));
    if (lt(get(s, var::kDistanceLimitKm), get(s, var::kDistanceKm))) return {};

    s.lists[list::kQuietPTimes].clear();
    s.lists[list::kWeights].clear();
    s.lists[list::kOriginTimes].clear();
    set(s, var::kOriginTimeSumS, 0);
    // Taken before the grids are visited, because each distance call overwrites `kDistanceKm`. The
    // floor of 50 km matches the one applied to the stations.
    if (lt(get(s, var::kDistanceKm), num(50))) {
        set(s, var::kReferenceDistanceKm, 50);
    } else {
        set(s, var::kReferenceDistanceKm, get(s, var::kDistanceKm));
    }

    set(s, var::kElapsedS, sub(nitem(s, list::kCloud, 1), nv(s, var::kBestOriginTimeS)));
    // The P radius has to be known before the grids are visited, as it helps decide which grids
    // and quiet stations count.
    SREV_TRY(set_wavefront(s, 1, true, depth, row));
    SREV_TRY(set_wavefront(s, 2, false, depth, row));

    set(s, var::kIndex, 0);
    set(s, var::kSLikeFactor, 0);
    SREV_TRY(visit_grids(s, lon, lat, depth, id));
    SREV_TRY(score_evaluation(s));

    if (lt(get(s, var::kScore), get(s, var::kBestScore))) {
        set(s, var::kBestScore, get(s, var::kScore));
        set(s, var::kBestLongitude, lon);
        set(s, var::kBestLatitude, lat);
        set(s, var::kBestDepthKm, depth);
        set(s, var::kBestOriginTimeS, get(s, var::kMeanOriginTimeS));
        set(s, var::kBestReferenceDistanceKm, get(s, var::kReferenceDistanceKm));
    }
    return {};
}

// The score is the weighted mean square spread of the origin times around their plain mean, with 1
// added to the sum for each overdue quiet station, scaled by two factors for S marks and station
// count.
Status score_evaluation(SrevState& s) {
    set(s, var::kMeanOriginTimeS, div(nv(s, var::kOriginTimeSumS), length(s, list::kOriginTimes)));
    set(s, var::kSpreadSum, 0);
    set(s, var::kWeightSum, 0);
    set(s, var::kOriginTimeSumS, 0);
    set(s, var::kIndex, 1);
    SREV_TRY(srev_repeat_times(
        s, [&] { return length(s, list::kOriginTimes); },
        [&]() -> Status {
            const double t = nitem(s, list::kOriginTimes, nv(s, var::kIndex));
            const double w = nitem(s, list::kWeights, nv(s, var::kIndex));
            const double mean = nv(s, var::kMeanOriginTimeS);
            set(s, var::kSpreadSum, add(nv(s, var::kSpreadSum), mul(mul(sub(t, mean), sub(t, mean)), w)));
            set(s, var::kWeightSum, add(nv(s, var::kWeightSum), w));
            set(s, var::kIndex, add(nv(s, var::kIndex), 1));
            return {};
        }));
    if (lt(num(0), num(length(s, list::kQuietPTimes)))) {
        set(s, var::kIndex, 1);
        SREV_TRY(srev_repeat_times(
            s, [&] { return length(s, list::kQuietPTimes); },
            [&]() -> Status {
                // A quiet station is overdue when mean origin time plus P travel time lies before
                // the frame: 100 + 20 against 125 adds 1.
                if (lt(num(add(nitem(s, list::kQuietPTimes, nv(s, var::kIndex)), nv(s, var::kMeanOriginTimeS))),
                       item(s, list::kCloud, 1)))
                    set(s, var::kSpreadSum, add(nv(s, var::kSpreadSum), 1));
                set(s, var::kIndex, add(nv(s, var::kIndex), 1));
                return {};
            }));
    }
    const double used = length(s, list::kOriginTimes);
    set(s, var::kSLikeFactor, sub(1, div(mul(3, nv(s, var::kSLikeFactor)), used)));
    // The factor is 1 - 3 * marked / used: 2 of 12 give 0.5, and from a quarter of the stations on
    // it stays at 0.25.
    if (lt(get(s, var::kSLikeFactor), lit("0.25"))) set(s, var::kSLikeFactor, lit("0.25"));
    // Few stations raise the score: 10 give 30 + 198.0 + 33.3, about 261, while 50 give about 58.
    const double station_factor = add(30, add(div(20000, add(1, mul(used, used))), div(2000, add(50, used))));
    set(s, var::kScore,
        mul(nv(s, var::kSLikeFactor), mul(div(nv(s, var::kSpreadSum), nv(s, var::kWeightSum)), station_factor)));
    return {};
}

}  // namespace quorvel::hypocentre
