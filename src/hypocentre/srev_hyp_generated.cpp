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

#define SREV_TRY(expression)                        \
    do {                                            \
        if (auto status_ = (expression); !status_) \
            return status_;                         \
    } while (false)

// Time since the first onset, s: the frame time minus `first_onset_s`.
double elapsed_since_first_onset(const SrevState& s) { return sub(nitem(s, list::cloud, 1), nv(s, var::first_onset_s)); }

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
    const V point = get(s, var::point_number);
    SREV_TRY(great_circle_distance(s, {lon, lat, item(s, list::longitudes, point), item(s, list::latitudes, point)}));
    set(s, var::station_distance_km, get(s, var::distance_km));
    const double hypocentral =
        sqrt_of(add(mul(n(depth), n(depth)), mul(nv(s, var::station_distance_km), nv(s, var::station_distance_km))));
    const bool s_phase = lt(num(add(nv(s, var::first_onset_s), 15)), item(s, list::cloud, 1)) &&
                         srev_to_bool(item(s, list::station_records, add(nv(s, var::row_base), 6)));
    SREV_TRY(jma2001_polynomial(s, {num(hypocentral), depth, flag(!s_phase), flag(true)}));
    append(s, list::origin_times,
           num(sub(nitem(s, list::station_records, add(nv(s, var::row_base), 1)), nv(s, var::poly_value))));
    set(s, var::origin_time_sum_s, add(nv(s, var::origin_time_sum_s), n(item(s, list::origin_times, lit("last")))));
    if (lt(get(s, var::station_distance_km), num(50))) set(s, var::station_distance_km, 50);
    if (srev_to_bool(item(s, list::station_records, add(nv(s, var::row_base), 6))))
        set(s, var::s_like_factor, add(nv(s, var::s_like_factor), 1));
    const auto found = s.station_weights.find(key_of(add(div(nv(s, var::row_base), 10), 1)));
    const double weight = found == s.station_weights.end() ? 1 : found->second;
    append(s, list::weights,
           num(mul(div(nv(s, var::reference_distance_km), nv(s, var::station_distance_km)), weight)));
    set(s, var::visited_station_count, add(nv(s, var::visited_station_count), 1));
    return {};
}

// A quiet station of a visited grid: sampled by the first draw, penalised when
// the P wave should have reached it.
Status weigh_quiet_station(SrevState& s, const V& lon, const V& lat, const V& depth, const V& id) {
    const V detected = item(s, list::detection, add(mul(sub(n(id), 1), 20), 4));
    const double first_draw = srev_pick_random(
        s, num(1), num(add(1, floor_of(div(exp_of(mul(1.5, ln(sub(n(detected), 30)))), 50)))));
    if (!(lt(detected, num(30)) || eq(num(first_draw), num(1)))) return {};
    const V point = get(s, var::point_number);
    SREV_TRY(great_circle_distance(s, {item(s, list::longitudes, point), item(s, list::latitudes, point), lon, lat}));
    set(s, var::station_distance_km, get(s, var::distance_km));
    const bool near = lt(get(s, var::station_distance_km), num(add(nitem(s, list::wavefronts, 1), 30)));
    const bool same = eq(item(s, list::grid_detected, item(s, list::station_grid, point)), id);
    const double second_draw = srev_pick_random(s, num(1), num(2));
    if (near || (same && eq(num(second_draw), num(1)))) {
        const double hypocentral = sqrt_of(
            add(mul(n(depth), n(depth)), mul(nv(s, var::station_distance_km), nv(s, var::station_distance_km))));
        SREV_TRY(jma2001_polynomial(s, {num(hypocentral), depth, flag(true), flag(true)}));
        append(s, list::quiet_p_times, get(s, var::poly_value));
    }
    set(s, var::visited_station_count, add(nv(s, var::visited_station_count), 1));
    return {};
}

// The wavefront radius of one phase, capped at 100 + 3 times the extent.
Status set_wavefront(SrevState& s, double item_index, bool p_phase, const V& depth, const V& row) {
    SREV_TRY(jma2001_polynomial(s, {get(s, var::elapsed_s), depth, flag(p_phase), flag(false)}));
    replace(s, list::wavefronts, item_index, get(s, var::radius_km));
    const double cap = add(100, mul(3, nitem(s, list::detection, add(n(row), 5))));
    if (lt(num(cap), item(s, list::wavefronts, item_index))) replace(s, list::wavefronts, item_index, num(cap));
    return {};
}

Status visit_grids(SrevState& s, const V& lon, const V& lat, const V& depth, const V& id) {
    return srev_repeat_times(
        s, [&] { return length(s, list::grid_numbers); },
        [&]() -> Status {
            const V grid = item(s, list::grid_numbers, add(nv(s, var::index), 1));
            SREV_TRY(great_circle_distance(
                s, {lon, lat, num(grid_centre_longitude(s, grid)), num(grid_centre_latitude(s, grid))}));
            if (lt(num(0), item(s, list::grid_detected, grid)) ||
                lt(get(s, var::distance_km), num(add(nitem(s, list::wavefronts, 1), 130)))) {
                set(s, var::slot_index, add(mul(70, nv(s, var::index)), 1));
                SREV_TRY(srev_repeat_until(
                    s, [&] { return eq(item(s, list::grid_stations, get(s, var::slot_index)), lit("")); },
                    [&]() -> Status {
                        set(s, var::point_number, item(s, list::grid_stations, get(s, var::slot_index)));
                        set(s, var::row_base, mul(sub(nv(s, var::point_number), 1), 10));
                        if (eq(item(s, list::station_records, add(nv(s, var::row_base), 3)), id)) {
                            SREV_TRY(fit_detected_station(s, lon, lat, depth));
                        } else {
                            SREV_TRY(weigh_quiet_station(s, lon, lat, depth, id));
                        }
                        set(s, var::slot_index, add(nv(s, var::slot_index), 1));
                        return {};
                    }));
            }
            set(s, var::index, add(nv(s, var::index), 1));
            return {};
        });
}

}  // namespace

Status great_circle_distance(SrevState& s, SrevArgs args) {
    SREV_TRY(srev_tick(s));
    const double lon1 = n(args[0]), lat1 = n(args[1]), lon2 = n(args[2]), lat2 = n(args[3]);
    const double a = mul(sin_deg(lat1), sin_deg(lat2));
    const double b = mul(mul(cos_deg(lat1), cos_deg(lat2)), cos_deg(sub(lon1, lon2)));
    set(s, var::distance_km, mul(kilometres_per_degree(), acos_deg(add(a, b))));
    return {};
}

Status jma2001_polynomial(SrevState& s, SrevArgs args) {
    SREV_TRY(srev_tick(s));
    const V& x = args[0];
    const V& depth = args[1];
    set(s, var::poly_value, 0);
    set(s, var::radius_km, 1);
    SREV_TRY(srev_repeat_times(
        s, [] { return 6.0; },
        [&]() -> Status {
            const double term = exp_of(mul(nv(s, var::radius_km), ln(n(x))));
            const double s_flag = truth(!srev_to_bool(args[2]));
            const double position =
                add(add(add(nv(s, var::radius_km), mul(6, add(1, round_of(div(n(depth), 10))))), mul(426, s_flag)),
                    mul(852, n(args[3])));
            set(s, var::poly_value, add(nv(s, var::poly_value), mul(term, nitem(s, list::coefficients, position))));
            set(s, var::radius_km, add(nv(s, var::radius_km), 1));
            return {};
        }));
    set(s, var::radius_km,
        mul(nv(s, var::poly_value), sin_deg(acos_deg(div(n(depth), nv(s, var::poly_value))))));
    return {};
}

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

Status set_up_point(SrevState& s, SrevArgs args) {
    SREV_TRY(srev_tick(s));
    const V& point = args[0];
    set(s, var::row_base, mul(sub(n(args[1]), 1), 20));
    const double hyp_row = div(nv(s, var::row_base), 2);
    const bool usable = !lt(num(3000), item(s, list::detection, add(nv(s, var::row_base), 11))) &&
                        !eq(item(s, list::hypocentre, add(hyp_row, 2)), lit(""));
    const double record = mul(sub(n(point), 1), 10);
    if (!usable) {
        replace(s, list::station_records, add(record, 7), lit(""));
        replace(s, list::station_records, add(record, 8), lit(""));
        return {};
    }
    SREV_TRY(great_circle_distance(s, {item(s, list::longitudes, point), item(s, list::latitudes, point),
                                       item(s, list::hypocentre, add(hyp_row, 2)),
                                       item(s, list::hypocentre, add(hyp_row, 3))}));
    const double depth = nitem(s, list::hypocentre, add(hyp_row, 4));
    set(s, var::distance_km,
        sqrt_of(add(mul(nv(s, var::distance_km), nv(s, var::distance_km)), mul(depth, depth))));
    SREV_TRY(jma2001_polynomial(
        s, {get(s, var::distance_km), item(s, list::hypocentre, add(hyp_row, 4)), flag(true), flag(true)}));
    replace(s, list::station_records, add(record, 7),
            num(add(nitem(s, list::hypocentre, add(hyp_row, 5)), nv(s, var::poly_value))));
    SREV_TRY(jma2001_polynomial(
        s, {get(s, var::distance_km), item(s, list::hypocentre, add(hyp_row, 4)), flag(false), flag(true)}));
    replace(s, list::station_records, add(record, 8),
            num(add(nitem(s, list::hypocentre, add(hyp_row, 5)), nv(s, var::poly_value))));
    const double onset = nitem(s, list::station_records, add(record, 1));
    const double from_s = abs_of(sub(onset, nitem(s, list::station_records, add(record, 8))));
    const double from_p = abs_of(sub(onset, nitem(s, list::station_records, add(record, 7))));
    replace(s, list::station_records, add(record, 6), flag(lt(num(from_s), num(from_p))));
    return {};
}

Status estimate_hypocentre(SrevState& s, SrevArgs args) {
    SREV_TRY(srev_tick(s));
    const V& id = args[0];
    const V& row = args[1];
    auto finish = [&]() -> Status {
        set(s, var::finish_mark, lit(""));
        return {};
    };
    if (!srev_to_bool(item(s, list::detection, add(n(row), 2)))) return finish();
    set(s, var::first_onset_s, item(s, list::detection, add(n(row), 3)));
    if (!lt(num(elapsed_since_first_onset(s)), num(120))) return finish();

    set(s, var::stage, lit("start"));
    set(s, var::detected_count, item(s, list::detection, add(n(row), 4)));
    const auto extent = [&] { return nitem(s, list::detection, add(n(row), 5)); };
    const auto detected = [&] { return item(s, list::detection, add(n(row), 4)); };
    set(s, var::depth_limit_km,
        round_of(add(11, mul(mul(ten_to(-5), 8), mul(mul(extent(), extent()), extent())))));
    set(s, var::distance_limit_km, round_of(add(50, mul(0.3, add(mul(10, n(detected())), extent())))));

    const double hyp_row = div(n(row), 2);
    if (eq(item(s, list::hypocentre, add(hyp_row, 2)), lit("")) || lt(num(elapsed_since_first_onset(s)), num(10))) {
        const V reference = item(s, list::detection, add(n(row), 1));
        set(s, var::longitude, div(round_of(mul(n(item(s, list::longitudes, reference)), 60)), 60));
        set(s, var::latitude, div(round_of(mul(n(item(s, list::latitudes, reference)), 60)), 60));
        set(s, var::depth_km, 10);
        set(s, var::origin_time_s, sub(nv(s, var::first_onset_s), 2));
    } else {
        set(s, var::longitude, item(s, list::hypocentre, add(hyp_row, 2)));
        set(s, var::latitude, item(s, list::hypocentre, add(hyp_row, 3)));
        set(s, var::depth_km, item(s, list::hypocentre, add(hyp_row, 4)));
        set(s, var::origin_time_s, item(s, list::hypocentre, add(hyp_row, 5)));
    }
    set(s, var::best_score, div(1, 0));
    set(s, var::visited_station_count, 0);

    const auto early = [&] { return truth(lt(num(elapsed_since_first_onset(s)), num(5))); };
    const auto few = [&] { return truth(lt(detected(), num(10))); };
    if (lt(num(10), detected())) {
        set(s, var::stage, lit("start-h2"));
        SREV_TRY(search_stage_at(s, id, lit("0.5"), lit(""), true, false, row,
                                 sub(30, mul(early(), add(15, mul(14, few()))))));
    }
    set(s, var::stage, lit("start-h10"));
    SREV_TRY(search_stage_at(s, id, lit("0.1"), lit(""), true, false, row, sub(80, mul(early(), add(40, mul(34, few()))))));
    set(s, var::stage, lit("start-h10-v50"));
    SREV_TRY(search_stage_at(s, id, lit("0.1"), num(50), true, true, row, 100));
    set(s, var::stage, lit("start-h10-v10"));
    SREV_TRY(search_stage_at(s, id, lit("0.1"), num(10), true, true, row, 100));
    set(s, var::stage, lit("start-h60"));
    SREV_TRY(search_stage_at(s, id, num(div(1, 60)), lit(""), true, false, row, 10));

    set(s, var::stage, lit("end1"));
    set(s, var::point_number, mul(sub(n(id), 1), 10));
    set(s, var::row_base, mul(sub(n(id), 1), 20));
    const auto row_item = [&](double k) { return add(nv(s, var::row_base), k); };
    const bool accepted = lt(get(s, var::best_score), num(mul(1.7, nitem(s, list::detection, row_item(19))))) ||
                          lt(num(elapsed_since_first_onset(s)), num(10));
    if (!accepted) return finish();

    const V status_text = item(s, list::detection, row_item(8));
    replace(s, list::detection, row_item(8),
            V::owned_text(srev_to_text(num(2)) + srev_to_text(srev_letter_of(status_text, num(2)))));
    if (lt(get(s, var::best_score), num(250)) && lt(num(elapsed_since_first_onset(s)), num(10))) {
        replace(s, list::detection, row_item(11), num(250));
    } else {
        replace(s, list::detection, row_item(11), get(s, var::best_score));
        if (lt(get(s, var::best_score), item(s, list::detection, row_item(19))))
            replace(s, list::detection, row_item(19), get(s, var::best_score));
    }
    replace(s, list::detection, row_item(12), get(s, var::best_reference_distance_km));
    const double point = nv(s, var::point_number);
    replace(s, list::hypocentre, add(point, 2), num(div(round_of(mul(nv(s, var::longitude), 60)), 60)));
    replace(s, list::hypocentre, add(point, 3), num(div(round_of(mul(nv(s, var::latitude), 60)), 60)));
    replace(s, list::hypocentre, add(point, 4), num(round_of(nv(s, var::depth_km))));
    replace(s, list::hypocentre, add(point, 5), num(round_of(nv(s, var::origin_time_s))));
    replace(s, list::detection, row_item(18), item(s, list::cloud, 1));
    return finish();
}

Status search_stage(SrevState& s, SrevArgs args) {
    SREV_TRY(srev_tick(s));
    const V& limit = args[6];
    set(s, var::step_count, 0);
    set(s, var::best_longitude, lit(""));
    set(s, var::best_origin_time_s, get(s, var::origin_time_s));
    SrevArgs step_args(args.begin(), args.begin() + 6);
    // A converged stage returns from inside the loop; the flag ends it before
    // another pass begins, so that pass neither ticks nor counts.
    bool converged = false;
    return srev_repeat_until(
        s, [&] { return converged || lt(limit, get(s, var::step_count)); },
        [&]() -> Status {
            for (int step = 0; step < 6; ++step) SREV_TRY(search_step(s, step_args));
            converged = eq(get(s, var::best_longitude), lit("e"));
            return {};
        });
}

Status search_step(SrevState& s, SrevArgs args) {
    SREV_TRY(srev_tick(s));
    const V& id = args[0];
    const V& h = args[1];
    const V& v = args[2];
    const V& row = args[5];
    if (eq(get(s, var::best_longitude), lit("e"))) return {};
    set(s, var::best_longitude, lit("b"));
    if (srev_to_bool(args[3])) {
        SREV_TRY(try_candidate(s, add(nv(s, var::longitude), n(h)), get(s, var::latitude), get(s, var::depth_km), id, row));
        SREV_TRY(try_candidate(s, sub(nv(s, var::longitude), n(h)), get(s, var::latitude), get(s, var::depth_km), id, row));
        SREV_TRY(try_candidate(s, get(s, var::longitude), add(nv(s, var::latitude), n(h)), get(s, var::depth_km), id, row));
        SREV_TRY(try_candidate(s, get(s, var::longitude), sub(nv(s, var::latitude), n(h)), get(s, var::depth_km), id, row));
    }
    if (srev_to_bool(args[4])) {
        SREV_TRY(try_candidate(s, get(s, var::longitude), get(s, var::latitude), add(nv(s, var::depth_km), n(v)), id, row));
        SREV_TRY(try_candidate(s, get(s, var::longitude), get(s, var::latitude), sub(nv(s, var::depth_km), n(v)), id, row));
    }
    if (eq(get(s, var::best_longitude), lit("b"))) {
        set(s, var::best_longitude, lit("e"));
    } else {
        set(s, var::longitude, get(s, var::best_longitude));
        set(s, var::latitude, get(s, var::best_latitude));
        set(s, var::depth_km, get(s, var::best_depth_km));
        set(s, var::origin_time_s, get(s, var::best_origin_time_s));
        set(s, var::step_count, add(nv(s, var::step_count), 1));
    }
    return {};
}

Status reset_station_tally(SrevState& s, SrevArgs) {
    SREV_TRY(srev_tick(s));
    set(s, var::visited_station_count, 0);
    return {};
}

Status evaluate_candidate(SrevState& s, SrevArgs args) {
    SREV_TRY(srev_tick(s));
    const V& lon = args[0];
    const V& lat = args[1];
    const V& depth = args[2];
    const V& id = args[3];
    const V& row = args[4];
    if (lt(depth, num(10)) || lt(num(700), depth) || lt(get(s, var::depth_limit_km), depth)) return {};
    if (lt(lon, num(115)) || lt(num(155), lon) || lt(lat, num(15)) || lt(num(55), lat)) return {};
    const V reference = item(s, list::detection, add(n(row), 1));
    SREV_TRY(great_circle_distance(
        s, {lon, lat, item(s, list::longitudes, reference), item(s, list::latitudes, reference)}));
    if (lt(get(s, var::distance_limit_km), get(s, var::distance_km))) return {};

    s.lists[list::quiet_p_times].clear();
    s.lists[list::weights].clear();
    s.lists[list::origin_times].clear();
    set(s, var::origin_time_sum_s, 0);
    if (lt(get(s, var::distance_km), num(50))) {
        set(s, var::reference_distance_km, 50);
    } else {
        set(s, var::reference_distance_km, get(s, var::distance_km));
    }

    set(s, var::elapsed_s, sub(nitem(s, list::cloud, 1), nv(s, var::best_origin_time_s)));
    SREV_TRY(set_wavefront(s, 1, true, depth, row));
    SREV_TRY(set_wavefront(s, 2, false, depth, row));

    set(s, var::index, 0);
    set(s, var::s_like_factor, 0);
    SREV_TRY(visit_grids(s, lon, lat, depth, id));
    SREV_TRY(score_evaluation(s));

    if (lt(get(s, var::score), get(s, var::best_score))) {
        set(s, var::best_score, get(s, var::score));
        set(s, var::best_longitude, lon);
        set(s, var::best_latitude, lat);
        set(s, var::best_depth_km, depth);
        set(s, var::best_origin_time_s, get(s, var::mean_origin_time_s));
        set(s, var::best_reference_distance_km, get(s, var::reference_distance_km));
    }
    return {};
}

Status score_evaluation(SrevState& s) {
    set(s, var::mean_origin_time_s, div(nv(s, var::origin_time_sum_s), length(s, list::origin_times)));
    set(s, var::spread_sum, 0);
    set(s, var::weight_sum, 0);
    set(s, var::origin_time_sum_s, 0);
    set(s, var::index, 1);
    SREV_TRY(srev_repeat_times(
        s, [&] { return length(s, list::origin_times); },
        [&]() -> Status {
            const double t = nitem(s, list::origin_times, nv(s, var::index));
            const double w = nitem(s, list::weights, nv(s, var::index));
            const double mean = nv(s, var::mean_origin_time_s);
            set(s, var::spread_sum, add(nv(s, var::spread_sum), mul(mul(sub(t, mean), sub(t, mean)), w)));
            set(s, var::weight_sum, add(nv(s, var::weight_sum), w));
            set(s, var::index, add(nv(s, var::index), 1));
            return {};
        }));
    if (lt(num(0), num(length(s, list::quiet_p_times)))) {
        set(s, var::index, 1);
        SREV_TRY(srev_repeat_times(
            s, [&] { return length(s, list::quiet_p_times); },
            [&]() -> Status {
                if (lt(num(add(nitem(s, list::quiet_p_times, nv(s, var::index)), nv(s, var::mean_origin_time_s))),
                       item(s, list::cloud, 1)))
                    set(s, var::spread_sum, add(nv(s, var::spread_sum), 1));
                set(s, var::index, add(nv(s, var::index), 1));
                return {};
            }));
    }
    const double used = length(s, list::origin_times);
    set(s, var::s_like_factor, sub(1, div(mul(3, nv(s, var::s_like_factor)), used)));
    if (lt(get(s, var::s_like_factor), lit("0.25"))) set(s, var::s_like_factor, lit("0.25"));
    const double station_factor = add(30, add(div(20000, add(1, mul(used, used))), div(2000, add(50, used))));
    set(s, var::score,
        mul(nv(s, var::s_like_factor), mul(div(nv(s, var::spread_sum), nv(s, var::weight_sum)), station_factor)));
    return {};
}

}  // namespace quorvel::hypocentre
