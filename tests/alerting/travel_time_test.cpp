// The linked-in IASP91 travel-time grid, its bilinear lookup and the great-circle distance.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <limits>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "alerting/travel_time.hpp"

namespace quorvel::alerting {
namespace {

// Checks travel times read from a grid of depths against distances, with separate P and S values.
// The embedded grid is tested first for its axes and exact corner values, then for interpolation
// between them, and finally against a copy of itself that takes the other search path. Small grids
// parsed from JSON supply what the embedded one lacks: a hole, and malformed input. An empty
// result means that no time can be given, so the tests tell it apart from a time of zero. The
// distance function is tested by itself against known angles.
constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();
constexpr double inf_value = std::numeric_limits<double>::infinity();

TEST(TravelTimeGrid, EmbeddedGridHasTheDocumentedAxes) {
    const TravelTable& table = embedded_travel_table();
    // The sizes are asserted because the lines below index straight into the axes.
    ASSERT_EQ(table.depthsKm.size(), 25u);
    ASSERT_EQ(table.distancesDegrees.size(), 461u);
    EXPECT_EQ(table.depthsKm[10], 50.0);
    EXPECT_EQ(table.depthsKm[11], 75.0);
    EXPECT_EQ(table.depthsKm.back(), 700.0);
    // The distance step changes here: 100 steps of 0.05° reach 5°, then 360 steps of 0.25° reach
    // 95°, which gives 461 columns. A lookup cannot assume one step for the whole axis.
    EXPECT_EQ(table.distancesDegrees[100], 5.0);
    EXPECT_EQ(table.distancesDegrees[101], 5.25);
    EXPECT_EQ(table.distancesDegrees.back(), 95.0);
    // The grid has no holes, and S is always slower than P away from the source.
    for (std::size_t row = 0; row < 25; ++row) {
        // Column 0 is left out because at zero depth and zero distance both times are 0, so S is
        // not greater than P there.
        for (std::size_t column = 1; column < 461; ++column) {
            ASSERT_TRUE(table.seconds[row][column] && table.sSeconds[row][column]) << row << "," << column;
            ASSERT_GT(*table.sSeconds[row][column], *table.seconds[row][column]) << row << "," << column;
        }
    }
}

TEST(TravelTimeLookup, GridCornersAndInnerPoints) {
    const TravelTable& table = embedded_travel_table();
    EXPECT_EQ(lookup_travel_time("P", 0, 0), 0.0);
    EXPECT_EQ(lookup_travel_time("S", 0, 0), 0.0);
    // The far corner belongs to the grid and returns the stored value exactly, with no neighbour
    // beyond it to interpolate toward.
    EXPECT_EQ(lookup_travel_time("P", 700, 95), table.seconds[24][460]);
    EXPECT_EQ(lookup_travel_time("S", 700, 95), table.sSeconds[24][460]);
    // 5.00° is the last column of the fine part, read with fraction 0 toward 5.25°.
    EXPECT_EQ(lookup_travel_time("P", 10, 5.0), table.seconds[2][100]);
    EXPECT_EQ(lookup_travel_time("P", 0, 95), table.seconds[0][460]);
}

TEST(TravelTimeLookup, SixtyKilometresIsFourTenthsFromFiftyToSeventyFive) {
    const TravelTable& table = embedded_travel_table();
    // At a grid distance only the depth is interpolated. 60 km lies (60 - 50) / 25 = 0.4 of the
    // way from row 10 to row 11, so the rows weigh 0.6 and 0.4. The columns cover both ends, the
    // fine part, the step change and the coarse part.
    for (std::size_t column : {0u, 37u, 100u, 300u, 460u}) {
        const double distance = table.distancesDegrees[column];
        const double expected = 0.6 * *table.seconds[10][column] + 0.4 * *table.seconds[11][column];
        const auto time = lookup_travel_time("P", 60, distance);
        ASSERT_TRUE(time) << column;
        EXPECT_NEAR(*time, expected, 1e-9) << column;
    }
    // Half-way between two distances at a grid depth.
    const auto time = lookup_travel_time("S", 100, 5.125);
    ASSERT_TRUE(time);
    EXPECT_NEAR(*time, (*table.sSeconds[12][100] + *table.sSeconds[12][101]) / 2, 1e-9);
}

TEST(TravelTimeLookup, OutsideTheGridOrNotANumberGivesNone) {
    // NaN compares false with every bound, so a check that only asks "below the first or above the
    // last" would let it through. It needs the same empty result as a value just outside.
    const struct {
        double depth;
        double distance;
    } cases[] = {
        {700.001, 10}, {10, 95.001}, {-0.001, 10}, {10, -0.001}, {nan_value, 10},
        {10, nan_value}, {inf_value, 10}, {10, inf_value}, {-inf_value, 10},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(lookup_travel_time("P", c.depth, c.distance)) << c.depth << " " << c.distance;
        EXPECT_FALSE(lookup_travel_time("S", c.depth, c.distance)) << c.depth << " " << c.distance;
    }
}

TEST(TravelTimeLookup, OnlyCapitalPReadsThePTable) {
    const TravelTable& table = embedded_travel_table();
    EXPECT_EQ(lookup_travel_time("P", 10, 2.0), table.seconds[2][40]);
    // The phase is matched as the exact text "P". Anything else, even "p", "Pn" or an empty
    // string, reads the S table and is not refused.
    for (std::string phase : {"S", "s", "p", "", "Pn"}) {
        EXPECT_EQ(lookup_travel_time(phase, 10, 2.0), table.sSeconds[2][40]) << phase;
    }
}

TEST(TravelTimeLookup, NullEntryMattersOnlyWithPositiveWeight) {
    // A 3 by 3 grid whose only hole is the P time at depth 10, distance 1. Every cell of the grid
    // touches that point, so each lookup depends on the hole's weight.
    auto table = read_travel_table(R"({"depthsKm":[0,10,20],"distancesDegrees":[0,1,2],
        "seconds":[[0,1,2],[1,null,3],[2,3,4]],"sSeconds":[[0,2,4],[2,4,6],[4,6,8]]})");
    ASSERT_TRUE(table) << table.error();
    // Grid points next to the hole, and the edges of the cells around it.
    EXPECT_EQ(lookup_travel_time(*table, "P", 10, 0), 1.0);
    EXPECT_EQ(lookup_travel_time(*table, "P", 10, 2), 3.0);
    EXPECT_EQ(lookup_travel_time(*table, "P", 0, 1), 1.0);
    EXPECT_EQ(lookup_travel_time(*table, "P", 20, 1), 3.0);
    EXPECT_EQ(lookup_travel_time(*table, "P", 0, 0.5), 0.5);
    // The hole itself and any cell touching it.
    EXPECT_FALSE(lookup_travel_time(*table, "P", 10, 1));
    // In the middle of the cell the hole weighs 0.5 * 0.5 = 0.25. Any weight above zero makes the
    // result empty; the other corners are not used to fill in.
    EXPECT_FALSE(lookup_travel_time(*table, "P", 5, 0.5));
    EXPECT_FALSE(lookup_travel_time(*table, "P", 15, 1.5));
    EXPECT_FALSE(lookup_travel_time(*table, "P", 10, 0.5));
    // The S table has no hole there.
    EXPECT_EQ(lookup_travel_time(*table, "S", 10, 1), 4.0);
    // The mean of the corners 4, 6, 6 and 8.
    EXPECT_EQ(lookup_travel_time(*table, "S", 15, 1.5), 6.0);
}

TEST(TravelTimeLookup, TheIndexedGridAnswersAsBisectionDoes) {
    // The linked-in grid is placed by its axis indexes, a copy by bisection: the
    // same times bit for bit, at and around every grid point, inside the cells,
    // at the ends and beyond them, and from the shared-depth form for both phases.
    const TravelTable& table = embedded_travel_table();
    // Equal values in a different object, which is what sends lookups on it to bisection.
    const TravelTable copy = table;
    // Compares bits, so 0.0 and -0.0 count as different and no rounding error is tolerated. Two
    // empty results are the same.
    const auto same = [](std::optional<double> a, std::optional<double> b) {
        return a.has_value() == b.has_value() && (!a || std::bit_cast<std::uint64_t>(*a) == std::bit_cast<std::uint64_t>(*b));
    };
    // Builds the probe values for one axis. The nearest doubles on either side of each grid point
    // matter most, since a computed index could slip into the neighbouring cell there. -0.0 equals
    // 0 and so is not below the axis.
    const auto around = [](const std::vector<double>& axis) {
        std::vector<double> values{-0.0, -1e-9, axis.back() + 1e-9, nan_value, inf_value};
        for (std::size_t i = 0; i < axis.size(); ++i) {
            values.push_back(axis[i]);
            values.push_back(std::nextafter(axis[i], -inf_value));
            values.push_back(std::nextafter(axis[i], inf_value));
            if (i + 1 < axis.size()) {
                for (double f : {0.1, 1.0 / 3, 0.5, 0.97}) values.push_back(axis[i] + (axis[i + 1] - axis[i]) * f);
            }
        }
        return values;
    };
    const auto depths = around(table.depthsKm);
    const auto distances = around(table.distancesDegrees);
    std::size_t compared = 0;
    // Taking every third depth keeps the run short. Each grid depth but the last adds seven
    // values, and since 3 and 7 share no factor, the visits still pass through all seven kinds.
    for (std::size_t d = 0; d < depths.size(); d += 3) {
        const auto depth = locate_travel_depth(table, depths[d]);
        ASSERT_EQ(depth.has_value(), locate_travel_depth(copy, depths[d]).has_value()) << depths[d];
        for (const double distance : distances) {
            const auto p = lookup_travel_time(copy, "P", depths[d], distance);
            const auto s = lookup_travel_time(copy, "S", depths[d], distance);
            ASSERT_TRUE(same(lookup_travel_time(table, "P", depths[d], distance), p)) << depths[d] << " " << distance;
            ASSERT_TRUE(same(lookup_travel_time(table, "S", depths[d], distance), s)) << depths[d] << " " << distance;
            if (depth) {
                // The depth is located once and reused for all distances, so this form has to
                // agree with the two separate lookups.
                const auto both = lookup_travel_times(table, *depth, distance);
                ASSERT_TRUE(same(both.p, p) && same(both.s, s)) << depths[d] << " " << distance;
            }
            compared += p.has_value();
        }
    }
    // Guards against agreement by emptiness: if both paths returned nothing, every comparison
    // above would pass.
    EXPECT_GT(compared, 100'000u);
}

TEST(TravelTimeReader, OtherMembersAreSkippedAndBrokenGridsRefused) {
    // A valid pair of time tables shared by several cases, so that those fail through their axes,
    // a repeated member or trailing text.
    const std::string rows = R"("seconds":[[0,1],[1,2]],"sSeconds":[[0,2],[2,4]])";
    EXPECT_TRUE(read_travel_table(R"({"id":"x","references":[1,{"a":null}],"depthsKm":[0,5],
        "distancesDegrees":[0,1],)" + rows + "}\r\n"));
    // Each text breaks one rule: both time tables present, their shape matching the axes, at least
    // two strictly increasing axis values, numbers not given as strings, no repeated member, and
    // nothing but whitespace after the object.
    const std::string refused[] = {
        R"({"depthsKm":[0,5],"distancesDegrees":[0,1],"seconds":[[0,1],[1,2]]})",
        R"({"depthsKm":[0,5],"distancesDegrees":[0,1],"seconds":[[0,1],[1,2]],"sSeconds":[[0,2]]})",
        R"({"depthsKm":[0,5],"distancesDegrees":[0,1],"seconds":[[0,1],[1]],"sSeconds":[[0,2],[2,4]]})",
        R"({"depthsKm":[5,0],"distancesDegrees":[0,1],)" + rows + "}",
        R"({"depthsKm":[0,0],"distancesDegrees":[0,1],)" + rows + "}",
        R"({"depthsKm":[0],"distancesDegrees":[0,1],"seconds":[[0,1]],"sSeconds":[[0,2]]})",
        R"({"depthsKm":[0,5],"distancesDegrees":[0,"1"],)" + rows + "}",
        R"({"depthsKm":[0,5],"distancesDegrees":[0,1],"seconds":[[0,"1"],[1,2]],"sSeconds":[[0,2],[2,4]]})",
        R"({"depthsKm":[0,5],"depthsKm":[0,5],"distancesDegrees":[0,1],)" + rows + "}",
        R"({"depthsKm":[0,5],"distancesDegrees":[0,1],)" + rows + "} x",
    };
    for (const auto& text : refused) EXPECT_FALSE(read_travel_table(text)) << text;
}

TEST(TravelTimeGrid, ConcurrentFirstCallersShareOneTable) {
    std::vector<const TravelTable*> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        // Each thread writes its own element of a vector that is no longer resized, so no lock is
        // needed. The index is captured by value because the loop goes on changing it.
        threads.emplace_back([&seen, i] { seen[i] = &embedded_travel_table(); });
    }
    // All threads must be joined before the results are read; earlier reads would race with the
    // writes.
    for (auto& thread : threads) thread.join();
    for (const auto* table : seen) EXPECT_EQ(table, seen.front());
}

TEST(GreatCircleDistance, KnownAngles) {
    EXPECT_DOUBLE_EQ(great_circle_distance_deg(0, 0, 0, 180), 180.0);
    // All longitudes meet at the pole, so the distance is zero. The tolerance is there because the
    // cosine of 90° does not come out as exactly 0 in floating point.
    EXPECT_NEAR(great_circle_distance_deg(90, 0, 90, 120), 0.0, 1e-6);
    EXPECT_EQ(great_circle_distance_deg(35, 139, 35, 139), 0.0);
    EXPECT_NEAR(great_circle_distance_deg(0, 0, 0, 1), 1.0, 1e-12);
    EXPECT_NEAR(great_circle_distance_deg(0, 0, 1, 0), 1.0, 1e-12);
    // Near the antipode the haversine loses digits.
    EXPECT_NEAR(great_circle_distance_deg(10, 20, -10, -160), 180.0, 1e-5);
    // Tokyo to Osaka, about 397 km on a 6371 km sphere.
    const double km = great_circle_distance_deg(35.6812, 139.7671, 34.7025, 135.4959) * std::numbers::pi / 180 * 6371;
    EXPECT_NEAR(km, 403.0, 5.0);
}

}  // namespace
}  // namespace quorvel::alerting
