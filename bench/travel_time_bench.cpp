// One travel-time lookup (two bisections and a bilinear blend over the linked-in
// IASP91 grid) against its reference: a plain indexed read of the same grid at
// the same points, with the indices known in advance. The points sweep the whole
// grid, cells and grid points alike, so neither side is helped by one hot cache
// line more than the other.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <vector>

#include "alerting/travel_time.hpp"

namespace {

using namespace quorvel;

struct TravelQuery {
    double depth;
    double distance;
    std::size_t row;
    std::size_t column;
};

const std::vector<TravelQuery>& travel_queries() {
    static const std::vector<TravelQuery> queries = [] {
        const auto& table = alerting::embedded_travel_table();
        std::vector<TravelQuery> out;
        const std::size_t rows = table.depthsKm.size();
        const std::size_t columns = table.distancesDegrees.size();
        for (std::size_t i = 0; i < 4096; ++i) {
            const std::size_t row = (i * 7) % rows;
            const std::size_t column = (i * 131) % columns;
            // Every other query lies inside a cell, a third of the way to the next point.
            const double depth = table.depthsKm[row] + (i % 2 && row + 1 < rows
                                                            ? (table.depthsKm[row + 1] - table.depthsKm[row]) / 3
                                                            : 0);
            const double distance =
                table.distancesDegrees[column] +
                (i % 2 && column + 1 < columns
                     ? (table.distancesDegrees[column + 1] - table.distancesDegrees[column]) / 3
                     : 0);
            out.push_back({depth, distance, row, column});
        }
        return out;
    }();
    return queries;
}

void BM_LookupTravelTime(benchmark::State& state) {
    const auto& queries = travel_queries();
    std::size_t i = 0;
    for (auto _ : state) {
        const auto& q = queries[i++ % queries.size()];
        benchmark::DoNotOptimize(alerting::lookup_travel_time(i % 2 ? "P" : "S", q.depth, q.distance));
    }
}
BENCHMARK(BM_LookupTravelTime);

void BM_LookupTravelTimeReference_IndexedRead(benchmark::State& state) {
    const auto& queries = travel_queries();
    const auto& table = alerting::embedded_travel_table();
    std::size_t i = 0;
    for (auto _ : state) {
        const auto& q = queries[i++ % queries.size()];
        const auto& grid = i % 2 ? table.seconds : table.sSeconds;
        benchmark::DoNotOptimize(grid[q.row][q.column]);
    }
}
BENCHMARK(BM_LookupTravelTimeReference_IndexedRead);

}  // namespace
