// The estimation script's blocks, its travel-time fit and its search, on
// states built by hand or seeded by the driver.

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "hypocentre/jma2001_coefficients.hpp"
#include "hypocentre/srev_hyp.hpp"
#include "hypocentre/srev_hyp_generated.hpp"
#include "hypocentre/srev_values.hpp"

namespace quorvel::hypocentre {
namespace {

using test_values::num;
using test_values::text;
using test_values::truth;

// The polynomial reads its coefficients through the shifted list, so states built by hand need the
// offset turned on before any travel time is computed.
SrevState offset_state() {
    SrevState state = new_srev_state();
    state.coefficient_offset = true;
    return state;
}

// An empty slot and a stored NaN both read as 0 here. Where it matters whether a slot was written
// at all, the tests look at the value's kind instead.
double var_number(const SrevState& state, std::size_t slot) { return srev_number(srev_get_var(state, slot)); }

// The result is left in a script variable, as blocks return no value of their own. One degree is
// 111.31949 km, so 90 degrees along the equator give 90 times that, 10018.754 km.
TEST(SrevScript, GreatCircleDistanceUsesTheScriptsKilometresPerDegree) {
    struct Case {
        double lon1, lat1, lon2, lat2, expected, tolerance;
    };
    const Case cases[] = {
        {140, 35, 140, 36, 111.31949, 1e-6},
        {0, 0, 90, 0, 10018.7541, 1e-4},
        {139.7, 35.6, 139.7, 35.6, 0, 0},
        {0, 0, 180, 0, 20037.5082, 1e-4},
    };
    for (const auto& c : cases) {
        SrevState state = offset_state();
        ASSERT_TRUE(great_circle_distance(state, {num(c.lon1), num(c.lat1), num(c.lon2), num(c.lat2)}));
        EXPECT_NEAR(var_number(state, var::kDistanceKm), c.expected, c.tolerance) << c.lon1 << "," << c.lat1;
        EXPECT_EQ(state.operation_counter, 1u);
    }
}

// The last flag chooses the direction: true turns kilometres into seconds, false seconds into
// kilometres. Each direction has its own fitted coefficients, so they are not exact inverses: 100
// km gives 17.63 s, and 17.63 s gives back 98.71 km.
TEST(SrevScript, PolynomialTurnsDistancesIntoTimesAndBack) {
    struct Case {
        double x, depth;
        bool p_phase, distance_to_time;
        double poly, radius, tolerance;
    };
    // A radius of -1 means that it is not checked. At 30 km depth, 5 s reaches 29.93 km, which is
    // less than the depth, so the wave has not come to the surface and the radius is 0. At depth 0
    // the radius equals the distance itself.
    const Case cases[] = {
        {100, 0, true, true, 17.63, -1, 0.01},
        {17.63, 0, true, false, 98.71, 98.71, 0.01},
        {5, 30, true, false, 29.93, 0, 0.01},
        {300, 350, false, true, 67.41, -1, 0.01},
        {67.41, 350, false, false, 299.6, -1, 0.1},
        {0, 100, true, true, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SrevState state = offset_state();
        ASSERT_TRUE(jma2001_polynomial(state, {num(c.x), num(c.depth), truth(c.p_phase), truth(c.distance_to_time)}));
        EXPECT_NEAR(var_number(state, var::kPolyValue), c.poly, c.tolerance) << c.x << " at " << c.depth;
        if (c.radius >= 0) {
            EXPECT_NEAR(var_number(state, var::kRadiusKm), c.radius, c.tolerance) << c.x;
        }
        // One polynomial costs seven ticks of the operation budget, so added calls bring a run
        // nearer to its limit.
        EXPECT_EQ(state.operation_counter, 7u);
    }
}

// Depth is divided by 10 km and rounded, so 14 km uses row 1 and 15 km row 2. The flags then
// choose a block: P time to distance starts at row 0, S time to distance at 71, P distance to time
// at 142 and S distance to time at 213. For S at 704.9 km with distance to time, 213 + 70 gives
// 283, the last row.
TEST(SrevScript, PolynomialRowsFollowTheRoundedDepthAndTheFlags) {
    const auto& table = jma_travel_time_coefficients();
    auto row_sum = [&](std::size_t row) {
        double sum = 0;
        for (std::size_t k = 0; k < 6; ++k) sum += table[6 * row + k];
        return sum;
    };
    // A negative x makes every power read as 1: the value is the row's sum.
    auto evaluated = [](double depth, SrevValue phase, SrevValue family) {
        SrevState state = offset_state();
        // EXPECT is used because an ASSERT returns without a value, which a lambda that returns a
        // number does not allow.
        EXPECT_TRUE(jma2001_polynomial(state, {num(-1), num(depth), phase, family}));
        return var_number(state, var::kPolyValue);
    };
    EXPECT_NEAR(evaluated(0, truth(true), truth(false)), row_sum(0), 1e-12);
    EXPECT_NEAR(evaluated(14, truth(true), truth(false)), row_sum(1), 1e-12);
    EXPECT_NEAR(evaluated(15, truth(true), truth(false)), row_sum(2), 1e-12);
    EXPECT_NEAR(evaluated(704.9, truth(false), truth(true)), row_sum(283), 1e-12);
    // The flags go through the script's truth rules, so the text "false" means S and the number 1
    // means distance to time: 213 + 35 is row 248.
    EXPECT_NEAR(evaluated(350, text("false"), num(1)), row_sum(248), 1e-12);
    EXPECT_NEAR(evaluated(0, truth(true), truth(true)), row_sum(142), 1e-12);
}

// Without a stored centre, the grid number is read as a place in a field 23 columns wide that
// starts at 123.5, 23.5. Grid 23 ends the first row at longitude 145.5, and grid 24 starts the
// next one at latitude 24.5.
TEST(SrevScript, GridCentresFallBackToANumberedField) {
    SrevState state = offset_state();
    EXPECT_EQ(grid_centre_longitude(state, num(1)), 123.5);
    EXPECT_EQ(grid_centre_latitude(state, num(1)), 23.5);
    EXPECT_EQ(grid_centre_longitude(state, num(24)), 123.5);
    EXPECT_EQ(grid_centre_latitude(state, num(24)), 24.5);
    EXPECT_EQ(grid_centre_longitude(state, num(23)), 145.5);
    EXPECT_EQ(grid_centre_latitude(state, num(23)), 23.5);
    state.grid_centres[2] = {140.5, 35.5};
    // A stored centre takes precedence over the field, and the grid number is cut to a whole one,
    // so "2.7" finds grid 2.
    EXPECT_EQ(grid_centre_longitude(state, text("2.7")), 140.5);
    EXPECT_EQ(grid_centre_latitude(state, num(2)), 35.5);
    EXPECT_EQ(state.operation_counter, 0u);
}

// The closing part of an evaluation over hand-made lists: implied origin times
// (list 3), weights (list 6) and predicted P times of quiet stations (list 4).
double score_of(std::vector<double> origin_times, std::vector<double> weights, std::vector<double> quiet_p_times,
                double s_like, double frame_s = 100) {
    SrevState state = offset_state();
    // The first item of this list is the frame time in seconds, against which the quiet stations'
    // predicted arrivals are judged.
    state.lists[list::kCloud] = {num(frame_s)};
    double sum = 0;
    for (double t : origin_times) {
        state.lists[list::kOriginTimes].push_back(num(t));
        sum += t;
    }
    for (double w : weights) state.lists[list::kWeights].push_back(num(w));
    for (double p : quiet_p_times) state.lists[list::kQuietPTimes].push_back(num(p));
    // The sum has to agree with the origin times put in the list above, since the mean follows
    // from it.
    srev_set_var(state, var::kOriginTimeSumS, num(sum));
    srev_set_var(state, var::kSLikeFactor, num(s_like));
    EXPECT_TRUE(score_evaluation(state));
    return var_number(state, var::kScore);
}

// The score is factor / n times the sum of squared deviations plus one for each missed P arrival.
// For four stations the factor is 30 + 20000 / 17 + 2000 / 54 = 1243.5, and the squares add up to
// 0.08, giving 24.870. One missed arrival makes that 1.08 and the score 335.75. One S-like station
// of four leaves a quarter of the score.
TEST(SrevScript, ScoreWeighsTheSpreadOfImpliedOriginTimes) {
    const std::vector<double> times = {10.0, 10.2, 9.8, 10.0};
    const std::vector<double> ones(4, 1.0);
    EXPECT_NEAR(score_of(times, ones, {}, 0), 24.870, 5e-4);
    EXPECT_NEAR(score_of(times, ones, {}, 1), 6.2175, 5e-4);
    EXPECT_NEAR(score_of(times, ones, {50}, 0), 335.75, 5e-3);   // 50 + 10 < 100: a missed P arrival
    EXPECT_NEAR(score_of(times, ones, {95}, 0), 24.870, 5e-4);   // 95 + 10 > 100: not yet due
    EXPECT_NEAR(score_of({10, 10, 10, 10, 10, 10}, std::vector<double>(6, 1.0), {0}, 1) * 6,
                0.5 * (30 + 20000.0 / 37 + 2000.0 / 56), 1e-9);  // 1 S-like station of 6: factor 0.5
}

TEST(SrevScript, StationFactorFallsWithTheStationCount) {
    // One missed P arrival and equal origin times: spread 1, so the score is factor / n.
    for (auto [n, factor] : {std::pair{3, 2067.7}, {10, 261.3}, {100, 45.3}}) {
        const std::vector<double> times(static_cast<std::size_t>(n), 10.0);
        const std::vector<double> ones(static_cast<std::size_t>(n), 1.0);
        EXPECT_NEAR(score_of(times, ones, {0}, 0) * n, factor, 0.06) << n;
    }
}

// A seeded event: the first station is the reference, the others lie around
// a hypocentre; the onsets follow the script's own travel times.
NativeHypInput small_event(std::size_t detected, double extent, double frame_after_first_ms) {
    NativeHypInput input;
    input.detected_count = detected;
    input.extent = extent;
    const double origin_ms = 1'000'000;
    for (std::size_t i = 0; i < detected; ++i) {
        // Turning by 2.4 radians each time while the radius grows from 0.05 towards 0.65 degrees
        // spreads the stations in a spiral, so they surround the epicentre and do not line up on
        // one side.
        const double angle = static_cast<double>(i) * 2.4;
        const double radius = 0.05 + 0.6 * static_cast<double>(i) / static_cast<double>(detected);
        NativeHypStation station;
        station.longitude = 140.2 + radius * std::cos(angle);
        station.latitude = 36.1 + radius * std::sin(angle);
        SrevState scratch = offset_state();
        EXPECT_TRUE(great_circle_distance(scratch, {num(140.2), num(36.1), num(station.longitude), num(station.latitude)}));
        // The travel-time fit takes the slant distance from the source, so the distance along the
        // surface is combined with the depth of 30 km.
        const double hypocentral = std::hypot(var_number(scratch, var::kDistanceKm), 30.0);
        EXPECT_TRUE(jma2001_polynomial(scratch, {num(hypocentral), num(30), truth(true), truth(true)}));
        // The origin is at 1,000,000 ms, and the computed seconds are rounded to whole
        // milliseconds. Tests that compare onsets with predictions need a small tolerance for
        // this.
        station.onset_at = origin_ms + std::round(var_number(scratch, var::kPolyValue) * 1000);
        input.stations.push_back(station);
    }
    double first = input.stations.front().onset_at.value();
    for (const auto& station : input.stations) first = std::min(first, *station.onset_at);
    // The frame is placed relative to the first station's onset. The tests use 15 or 30 s, well
    // inside the two minutes that validation allows.
    input.frame_at = input.stations.front().onset_at.value() + frame_after_first_ms;
    return input;
}

TEST(SrevScript, DepthAndDistanceLimitsFollowExtentAndCount) {
    auto input = small_event(20, 100, 15'000);
    ASSERT_TRUE(valid_srev_hyp_input(input));
    auto state = seed_srev_hyp_state(input);
    ASSERT_TRUE(state);
    ASSERT_TRUE(estimate_hypocentre(*state, {num(1), num(0)}));
    // An extent of 100 with 20 detected stations gives a depth limit of 91 km and a distance limit
    // of 140 km. Other tests that start in the middle of the script set these values by hand.
    EXPECT_EQ(var_number(*state, var::kDepthLimitKm), 91);
    EXPECT_EQ(var_number(*state, var::kDistanceLimitKm), 140);
    EXPECT_EQ(srev_to_text(srev_get_var(*state, var::kStage)), "end1");
    EXPECT_EQ(srev_get_var(*state, var::kFinishMark).kind(), SrevValue::Kind::text);
    // This item is seeded as 10 and ends at the detected count, 20, so it shows that the search
    // really ran.
    EXPECT_EQ(srev_to_text(srev_item_of(*state, list::kDetection, num(8))), "20");
    EXPECT_EQ(srev_number_list_item_1(*state, 18), input.frame_at / 1000);
}

TEST(SrevScript, NothingIsSearchedTwoMinutesAfterTheFirstOnsetOrWhenInactive) {
    auto input = small_event(5, 50, 15'000);
    for (int variant = 0; variant < 2; ++variant) {
        auto state = seed_srev_hyp_state(input);
        ASSERT_TRUE(state);
        // The time is changed in the seeded state because input validation refuses a frame that is
        // 120 s after the first onset. The script's own check can be reached just this way.
        if (variant == 0) state->lists[list::kCloud][0] = num(input.stations[0].onset_at.value() / 1000 + 120);
        if (variant == 1) srev_replace_item(*state, list::kDetection, num(2), truth(false));
        ASSERT_TRUE(estimate_hypocentre(*state, {num(1), num(0)}));
        // One tick means that the block returned right after entry. The published time stays 0 and
        // item 8 keeps its seeded 10, yet the finish mark is still written, so the mark alone does
        // not prove that there is a result.
        EXPECT_EQ(state->operation_counter, 1u) << variant;
        EXPECT_EQ(srev_number_list_item_1(*state, 18), 0) << variant;
        EXPECT_EQ(srev_to_text(srev_item_of(*state, list::kDetection, num(8))), "10") << variant;
        EXPECT_EQ(srev_get_var(*state, var::kFinishMark).kind(), SrevValue::Kind::text) << variant;
    }
}

// The limit is compared after a full pass of six steps, and the count has to exceed it. With a
// limit of 30, the count of 30 after five passes is not enough, so a sixth pass brings it to 36; a
// limit of 10 ends at 12.
TEST(SrevScript, AStageMakesTheSmallestMultipleOfSixMovesAboveItsLimit) {
    // Steps of a thousandth of a degree never reach the minimum half a degree
    // away, so every step moves and only the limit ends the stage.
    for (auto [limit, moves] : {std::pair{30.0, 36.0}, {80.0, 84.0}, {100.0, 102.0}, {10.0, 12.0}}) {
        auto input = small_event(20, 100, 15'000);
        auto state = seed_srev_hyp_state(input);
        ASSERT_TRUE(state);
        // The blocks that run before a stage normally fill these variables. Calling the stage
        // directly means setting position, origin time, first onset, both limits and the best
        // score by hand.
        srev_set_var(*state, var::kLongitude, num(140.2 + 0.5));
        srev_set_var(*state, var::kLatitude, num(36.1));
        srev_set_var(*state, var::kDepthKm, num(30));
        srev_set_var(*state, var::kOriginTimeS, num(1000));
        srev_set_var(*state, var::kFirstOnsetS, srev_item_of(*state, list::kDetection, num(3)));
        srev_set_var(*state, var::kDepthLimitKm, num(91));
        srev_set_var(*state, var::kDistanceLimitKm, num(140));
        // An infinite best score lets the first evaluated candidate win, whatever its score.
        srev_set_var(*state, var::kBestScore, num(1.0 / 0.0));
        ASSERT_TRUE(search_stage(*state, {num(1), text("0.001"), text(""), truth(true), truth(false), num(0), num(limit)}));
        EXPECT_EQ(var_number(*state, var::kStepCount), moves) << limit;
        // Each move goes 0.001 degrees west towards the event, so 36 moves from 140.7 end at
        // 140.664.
        EXPECT_NEAR(var_number(*state, var::kLongitude), 140.7 - moves * 0.001, 1e-9) << limit;
    }
}

TEST(SrevScript, AStageThatFindsNothingBetterEndsAfterOnePass) {
    auto input = small_event(20, 100, 15'000);
    auto state = seed_srev_hyp_state(input);
    ASSERT_TRUE(state);
    srev_set_var(*state, var::kLongitude, num(140.2));
    srev_set_var(*state, var::kLatitude, num(36.1));
    srev_set_var(*state, var::kDepthKm, num(30));
    srev_set_var(*state, var::kDepthLimitKm, num(91));
    srev_set_var(*state, var::kDistanceLimitKm, num(140));
    // Scores are not negative, so with a best of -1 no candidate can win and the stage has no
    // reason to move.
    srev_set_var(*state, var::kBestScore, num(-1));  // nothing beats it
    const auto before = state->operation_counter;
    ASSERT_TRUE(search_stage(*state, {num(1), text("0.1"), text(""), truth(true), truth(false), num(0), num(30)}));
    EXPECT_EQ(var_number(*state, var::kStepCount), 0);
    // The text "e" remains in the slot when no candidate has been accepted. It is not a number, so
    // it must be tested for before the slot is used as a longitude.
    EXPECT_EQ(srev_to_text(srev_get_var(*state, var::kBestLongitude)), "e");
    EXPECT_EQ(var_number(*state, var::kLongitude), 140.2);
    // Entry, one pass, six step entries; only the first step evaluates its four candidates.
    const auto per_step_ticks = state->operation_counter - before - 1 - 1 - 6;
    EXPECT_GT(per_step_ticks, 8u);
}

TEST(SrevScript, CandidatesOutsideTheBoundsAreRejectedUnevaluated) {
    struct Case {
        double lon, lat, depth;
        bool evaluated;
    };
    // Depth may run from 10 km to the depth limit with both ends included, so 10 and 91 are
    // evaluated while 9.9 and 91.1 are not. Position must stay within 115 to 155 and 15 to 55
    // degrees, and within the distance limit.
    const Case cases[] = {
        {140.2, 36.1, 9.9, false}, {140.2, 36.1, 10, true},   {140.2, 36.1, 91, true},
        {140.2, 36.1, 91.1, false}, {155.1, 36.1, 30, false}, {114.9, 36.1, 30, false},
        {140.2, 55.1, 30, false},  {140.2, 14.9, 30, false},  {141.5, 36.1, 30, false},  // 117 km > 100
    };
    for (const auto& c : cases) {
        auto input = small_event(5, 100, 15'000);
        auto state = seed_srev_hyp_state(input);
        ASSERT_TRUE(state);
        srev_set_var(*state, var::kDepthLimitKm, num(91));
        srev_set_var(*state, var::kDistanceLimitKm, num(100));
        // With an infinite best score no candidate is cut short for being too poor, so the bounds
        // alone decide.
        srev_set_var(*state, var::kBestScore, num(1.0 / 0.0));
        ASSERT_TRUE(evaluate_candidate(*state, {num(c.lon), num(c.lat), num(c.depth), num(1), num(0)}));
        // The kind shows whether a score was written. Read as a number, an unwritten slot would
        // give 0 and look like a perfect score.
        EXPECT_EQ(srev_get_var(*state, var::kScore).kind() != SrevValue::Kind::empty, c.evaluated)
            << c.lon << "," << c.lat << "," << c.depth;
    }
}

TEST(SrevScript, QuietStationsDrawTwiceOnlyInVisitedGrids) {
    auto input = small_event(5, 100, 15'000);
    // One quiet station next to the event (its grid holds detected stations) and
    // one far away, in a grid that is never visited.
    input.stations.push_back({140.25, 36.15, std::nullopt, std::nullopt});
    input.stations.push_back({150.5, 45.5, std::nullopt, std::nullopt});
    auto state = seed_srev_hyp_state(input);
    ASSERT_TRUE(state);
    srev_set_var(*state, var::kDepthLimitKm, num(91));
    srev_set_var(*state, var::kDistanceLimitKm, num(100));
    srev_set_var(*state, var::kBestScore, num(1.0 / 0.0));
    srev_set_var(*state, var::kBestOriginTimeS, num(1000));
    ASSERT_TRUE(evaluate_candidate(*state, {num(140.2), num(36.1), num(30), num(1), num(0)}));
    // A second generator from the same start replays exactly two draws. Equal states then prove
    // that the near quiet station drew twice and the far one not at all. An added or dropped draw
    // would shift every later random number of a run.
    SrevState reference = new_srev_state();
    srev_pick_random(reference, num(1), num(1));
    srev_pick_random(reference, num(1), num(2));
    EXPECT_EQ(state->random_state, reference.random_state);
    // Six stations are visited: five detected and the near quiet one. Just the five detected have
    // an onset, so they alone imply an origin time.
    EXPECT_EQ(var_number(*state, var::kVisitedStationCount), 6);
    EXPECT_EQ(state->lists[list::kOriginTimes].size(), 5u);
}

TEST(SrevScript, PointSetUpMarksOnsetsNearerThePredictedSArrival) {
    auto input = small_event(4, 50, 30'000);
    // The previous estimate is the event's true hypocentre, so the predicted P arrivals match the
    // onsets apart from the rounding to milliseconds. Giving one also makes the seeding fill the
    // prediction slots, which otherwise stay blank.
    input.previous = NativeHypEstimate{"srev-hyp", 140.2, 36.1, 30, 1'000'000, 0, 0, 4, 0, 10, 10, 0};
    auto state = seed_srev_hyp_state(input);
    ASSERT_TRUE(state);
    // Stations count from 0 here and slots from 1, so record(1, 7) is item 17. Slot 1 is the
    // onset, 6 the S-like flag, 7 the predicted P arrival and 8 the predicted S arrival.
    auto record = [&](std::size_t station, double slot) {
        return srev_item_of(*state, list::kStationRecords, num(static_cast<double>(10 * station) + slot));
    };
    for (std::size_t i = 0; i < 4; ++i) {
        const double onset = srev_number(record(i, 1));
        EXPECT_NEAR(srev_number(record(i, 7)), onset, 0.002) << i;  // onsets are the predicted P arrivals
        EXPECT_GT(srev_number(record(i, 8)), srev_number(record(i, 7)));
        EXPECT_EQ(record(i, 6).kind(), SrevValue::Kind::boolean);
        EXPECT_FALSE(srev_to_bool(record(i, 6)));
    }
    // A station whose onset is the predicted S arrival is S-like.
    srev_replace_item(*state, list::kStationRecords, num(1), record(0, 8));
    ASSERT_TRUE(set_up_point(*state, {num(1), num(1)}));
    EXPECT_TRUE(srev_to_bool(record(0, 6)));
    EXPECT_EQ(count_srev_estimation_points(*state, 4), 1u);

    // An onset exactly halfway is not S-like.
    const double halfway = (srev_number(record(1, 7)) + srev_number(record(1, 8))) / 2;
    // Item 11 is the onset of the second station. At equal distance from both arrivals the onset
    // counts as P, so the comparison is strict.
    srev_replace_item(*state, list::kStationRecords, num(11), num(halfway));
    ASSERT_TRUE(set_up_point(*state, {num(2), num(1)}));
    EXPECT_FALSE(srev_to_bool(record(1, 6)));

    // A previous score above 3000: no prediction, and the flag stays as it was.
    srev_replace_item(*state, list::kDetection, num(11), num(3000.5));
    ASSERT_TRUE(set_up_point(*state, {num(1), num(1)}));
    EXPECT_EQ(srev_to_text(record(0, 7)), "");
    EXPECT_EQ(srev_to_text(record(0, 8)), "");
    EXPECT_TRUE(srev_to_bool(record(0, 6)));
}

// Each thread writes its own array element and both are joined before the pointers are read, so
// the test has no race of its own. Equal addresses show that the two calls share one table.
TEST(SrevScript, TheTableIsLoadedOnceForConcurrentRuns) {
    const std::vector<double>* seen[2] = {nullptr, nullptr};
    std::thread first([&] { seen[0] = &jma_travel_time_coefficients(); });
    std::thread second([&] { seen[1] = &jma_travel_time_coefficients(); });
    first.join();
    second.join();
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[0]->size(), kJmaCoefficientCount);
}

}  // namespace
}  // namespace quorvel::hypocentre
