#pragma once
// The hypocentre estimation script, written out procedure by procedure: the
// point set-up and the stages, the compass search with its travel-time fit, and
// the distance and travel-time blocks. Every datum stays in the run's state as a
// dynamic value; arithmetic reads its operands through `srev_number` and
// comparisons go through `srev_compare`, in the order the script evaluates them.
// The order of candidates and random draws is part of the result.
//
// Every procedure takes the state and its argument values, ticks once on entry
// and returns success or a budget failure, which unwinds the whole run.

#include <vector>

#include "hypocentre/srev_runtime.hpp"

namespace quorvel::hypocentre {

// The script's 34 variables.
namespace var {
inline constexpr std::size_t visited_station_count = 0;
inline constexpr std::size_t spread_sum = 1;
inline constexpr std::size_t s_like_factor = 2;
inline constexpr std::size_t depth_km = 3;
inline constexpr std::size_t origin_time_s = 4;
inline constexpr std::size_t longitude = 5;
inline constexpr std::size_t latitude = 6;
inline constexpr std::size_t weight_sum = 7;
inline constexpr std::size_t mean_origin_time_s = 8;
inline constexpr std::size_t origin_time_sum_s = 9;
inline constexpr std::size_t reference_distance_km = 10;
inline constexpr std::size_t first_onset_s = 11;
inline constexpr std::size_t best_score = 12;
inline constexpr std::size_t detected_count = 13;
inline constexpr std::size_t stage = 14;
inline constexpr std::size_t step_count = 15;
inline constexpr std::size_t elapsed_s = 16;
inline constexpr std::size_t depth_limit_km = 17;
inline constexpr std::size_t distance_limit_km = 18;
inline constexpr std::size_t score = 19;
inline constexpr std::size_t station_distance_km = 20;
inline constexpr std::size_t best_reference_distance_km = 21;
inline constexpr std::size_t best_depth_km = 22;
inline constexpr std::size_t best_origin_time_s = 23;
inline constexpr std::size_t best_longitude = 24;
inline constexpr std::size_t best_latitude = 25;
inline constexpr std::size_t finish_mark = 26;
inline constexpr std::size_t radius_km = 27;
inline constexpr std::size_t poly_value = 28;
inline constexpr std::size_t index = 29;
inline constexpr std::size_t slot_index = 30;
inline constexpr std::size_t distance_km = 31;
inline constexpr std::size_t point_number = 32;
inline constexpr std::size_t row_base = 33;
}  // namespace var

// Entry procedures.
Status set_up_point(SrevState& state, SrevArgs args);          // point number, detection id
Status estimate_hypocentre(SrevState& state, SrevArgs args);   // detection id, detection row

// The search.
Status search_stage(SrevState& state, SrevArgs args);          // id, h, v, hflag, vflag, row, limit
Status search_step(SrevState& state, SrevArgs args);           // id, h, v, hflag, vflag, row
Status evaluate_candidate(SrevState& state, SrevArgs args);    // longitude, latitude, depth, id, row
Status reset_station_tally(SrevState& state, SrevArgs args);

// The distance and travel-time blocks.
Status great_circle_distance(SrevState& state, SrevArgs args);  // lon1, lat1, lon2, lat2 -> distance_km
Status jma2001_polynomial(SrevState& state, SrevArgs args);     // x, depth, phase, family -> poly_value, radius_km
double grid_centre_longitude(const SrevState& state, const SrevValue& grid);
double grid_centre_latitude(const SrevState& state, const SrevValue& grid);

// The closing part of a candidate's evaluation, from the lists it built (3, 4
// and 6) and its count of S-like stations to `score`. Part of
// `evaluate_candidate`; it is no procedure of its own and does not tick on entry.
Status score_evaluation(SrevState& state);

}  // namespace quorvel::hypocentre
