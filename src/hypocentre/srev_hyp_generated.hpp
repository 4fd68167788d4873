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
inline constexpr std::size_t kVisitedStationCount = 0;
inline constexpr std::size_t kSpreadSum = 1;
inline constexpr std::size_t kSLikeFactor = 2;
inline constexpr std::size_t kDepthKm = 3;
inline constexpr std::size_t kOriginTimeS = 4;
inline constexpr std::size_t kLongitude = 5;
inline constexpr std::size_t kLatitude = 6;
inline constexpr std::size_t kWeightSum = 7;
inline constexpr std::size_t kMeanOriginTimeS = 8;
inline constexpr std::size_t kOriginTimeSumS = 9;
inline constexpr std::size_t kReferenceDistanceKm = 10;
inline constexpr std::size_t kFirstOnsetS = 11;
inline constexpr std::size_t kBestScore = 12;
inline constexpr std::size_t kDetectedCount = 13;
inline constexpr std::size_t kStage = 14;
inline constexpr std::size_t kStepCount = 15;
inline constexpr std::size_t kElapsedS = 16;
inline constexpr std::size_t kDepthLimitKm = 17;
inline constexpr std::size_t kDistanceLimitKm = 18;
inline constexpr std::size_t kScore = 19;
inline constexpr std::size_t kStationDistanceKm = 20;
inline constexpr std::size_t kBestReferenceDistanceKm = 21;
inline constexpr std::size_t kBestDepthKm = 22;
inline constexpr std::size_t kBestOriginTimeS = 23;
inline constexpr std::size_t kBestLongitude = 24;
inline constexpr std::size_t kBestLatitude = 25;
inline constexpr std::size_t kFinishMark = 26;
inline constexpr std::size_t kRadiusKm = 27;
inline constexpr std::size_t kPolyValue = 28;
inline constexpr std::size_t kIndex = 29;
inline constexpr std::size_t kSlotIndex = 30;
inline constexpr std::size_t kDistanceKm = 31;
inline constexpr std::size_t kPointNumber = 32;
inline constexpr std::size_t kRowBase = 33;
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
