/*
 * Gives P and S travel times by interpolating in a grid of depth and distance, and computes the
 * great-circle distances used to enter it. The embedded IASP91 table is parsed, checked and
 * indexed once, on first use, and is read-only afterwards, so readers need no lock of their own. A
 * lookup places the depth and the distance on their axes and blends the surrounding grid points. A
 * depth position can be kept and reused for many distances. Values outside the axes give no time;
 * nothing is extrapolated.
 */
#include "alerting/travel_time.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <numbers>
#include <span>
#include <string>

#include <fmt/format.h>

#include "support/json_read.hpp"
#include "support/logger.hpp"

namespace quorvel::embedded {
std::span<const std::uint8_t> iasp91_direct_ps_json();
}

namespace quorvel::alerting {
namespace {

constexpr Logger kTravelTimeLog{"travel-time"};

using Grid = std::vector<std::vector<std::optional<double>>>;

// The lookups rely on these rules: two values guarantee one cell, and strict ascent keeps the cell
// width they divide by above zero.
Result<void> check_travel_axis(const std::vector<double>& axis, std::string_view name) {
    if (axis.size() < 2) return fail(fmt::format("{} needs at least two values", name));
    for (std::size_t i = 0; i < axis.size(); ++i) {
        // Without this test an infinite last value would pass as ascending.
        if (!std::isfinite(axis[i])) return fail(fmt::format("{}[{}] is not finite", name, i));
        if (i > 0 && !(axis[i] > axis[i - 1])) return fail(fmt::format("{} is not strictly ascending at {}", name, i));
    }
    return {};
}

// Checks the shape only, so the lookups may index any row and column of the axes. Missing entries
// are allowed and are handled during interpolation.
Result<void> check_travel_grid(const Grid& grid, std::size_t rows, std::size_t columns, std::string_view name) {
    if (grid.size() != rows) return fail(fmt::format("{} has {} rows for {} depths", name, grid.size(), rows));
    for (std::size_t row = 0; row < rows; ++row) {
        if (grid[row].size() != columns)
            return fail(fmt::format("{}[{}] has {} entries for {} distances", name, row, grid[row].size(), columns));
    }
    return {};
}

// Where `value` lies on `axis`: the lower index and the fraction toward the next.
struct AxisPosition {
    std::size_t lo;
    std::size_t hi;
    double fraction;
};

std::optional<AxisPosition> locate_on_axis(const std::vector<double>& axis, double value) {
    // Both ends of the axis belong to the range.
    if (!std::isfinite(value) || value < axis.front() || value > axis.back()) return std::nullopt;
    std::size_t lo = 0;
    std::size_t hi = axis.size() - 1;
    // Throughout the loop the value is at or above the lower point. On the axis 0, 10, 35 the
    // value 10 gives the cell 10 to 35 with fraction 0, and 35 gives the same cell with fraction
    // 1.
    while (hi - lo > 1) {
        const std::size_t mid = (lo + hi) / 2;
        if (value >= axis[mid]) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    return AxisPosition{lo, hi, (value - axis[lo]) / (axis[hi] - axis[lo])};
}

// The bilinear blend of the four grid points round (depth, distance). Corners of
// weight 0 are skipped, so a missing entry matters only inside a cell it touches.
std::optional<double> interpolate_travel_grid(const Grid& grid, const TravelDepth& depth,
                                              const AxisPosition& distance) {
    // The four weights add up to 1. With u = 0.5 and v = 0.25 they are 0.375, 0.125, 0.375 and
    // 0.125.
    const double u = depth.fraction;
    const double v = distance.fraction;
    const struct {
        std::size_t row;
        std::size_t column;
        double weight;
    } corners[] = {
        {depth.lo, distance.lo, (1 - u) * (1 - v)},
        {depth.lo, distance.hi, (1 - u) * v},
        {depth.hi, distance.lo, u * (1 - v)},
        {depth.hi, distance.hi, u * v},
    };
    double sum = 0;
    for (const auto& corner : corners) {
        // A value exactly on a grid line gives the far corners weight 0, so a gap beyond that line
        // does no harm.
        if (!(corner.weight > 0)) continue;
        const auto& entry = grid[corner.row][corner.column];
        // A gap that carries weight means no time at all, since leaving it out of the sum would
        // give a time that is too short.
        if (!entry) return std::nullopt;
        sum += corner.weight * *entry;
    }
    return sum;
}

// Places values on an ascending axis in a few steps: a table of equal-width
// buckets gives a starting index next to the answer, which is then walked to. The
// answer is by construction the one of the bisection above: the last grid point
// at or below the value, short of the axis' last point.
class AxisIndex {
public:
    // Stores the cell in which each bucket begins. The axis 0, 10, 35 gets 12 buckets about 2.92
    // wide: bucket 3 begins at 8.75 in cell 0, bucket 4 at 11.67 in cell 1.
    explicit AxisIndex(const std::vector<double>& axis) : axis_(axis) {
        const std::size_t buckets = axis.size() * 4;
        width_ = (axis.back() - axis.front()) / static_cast<double>(buckets);
        starts_.resize(buckets);
        // Not reset between buckets: their left edges ascend, so the whole table is filled in one
        // pass along the axis.
        std::size_t lo = 0;
        for (std::size_t b = 0; b < buckets; ++b) {
            const double at = axis.front() + width_ * static_cast<double>(b);
            while (lo + 2 < axis.size() && axis[lo + 1] <= at) ++lo;
            starts_[b] = lo;
        }
    }

    std::optional<AxisPosition> locate(double value) const {
        if (!std::isfinite(value) || value < axis_.front() || value > axis_.back()) return std::nullopt;
        // On that axis the value 10 falls in bucket 3, starts at cell 0 and is walked up one step
        // to cell 1.
        const double slot = (value - axis_.front()) / width_;
        // The axis' last value gives a slot one past the end, hence the limit. The walk down
        // corrects a start that rounding placed too high, and the walk up stops early enough that
        // the upper neighbour exists.
        std::size_t lo = starts_[std::min(starts_.size() - 1, static_cast<std::size_t>(slot))];
        while (lo > 0 && axis_[lo] > value) --lo;
        while (lo + 2 < axis_.size() && axis_[lo + 1] <= value) ++lo;
        const std::size_t hi = lo + 1;
        return AxisPosition{lo, hi, (value - axis_[lo]) / (axis_[hi] - axis_[lo])};
    }

private:
    // Refers to the caller's axis without copying it, so the axis must outlive the index and must
    // not change.
    const std::vector<double>& axis_;
    double width_ = 1;
    std::vector<std::size_t> starts_;
};

// Set once, after the indexes below, when the load is complete.
std::atomic<const TravelTable*> loaded_travel_table = nullptr;
// Plain pointers suffice because they are read only after the atomic table pointer has been seen
// to match.
const AxisIndex* kLoadedDepthIndex = nullptr;
const AxisIndex* kLoadedDistanceIndex = nullptr;
std::once_flag travel_table_once;

// The embedded table's axes are indexed; any other table is bisected.
std::optional<AxisPosition> locate_depth(const TravelTable& table, double depth_km) {
    // The comparison is by address, so a copy of the embedded table is bisected too. Before the
    // load the pointer is null and matches no table.
    if (&table == loaded_travel_table.load(std::memory_order_acquire)) return kLoadedDepthIndex->locate(depth_km);
    return locate_on_axis(table.depthsKm, depth_km);
}

std::optional<AxisPosition> locate_distance(const TravelTable& table, double distance_deg) {
    if (&table == loaded_travel_table.load(std::memory_order_acquire)) return kLoadedDistanceIndex->locate(distance_deg);
    return locate_on_axis(table.distancesDegrees, distance_deg);
}

void load_embedded_travel_table() {
    const auto bytes = embedded::iasp91_direct_ps_json();
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    auto table = read_travel_table(text);
    if (!table) {
        kTravelTimeLog.line("checked-in IASP91 travel table: " + table.error());
        // There is no fallback: a malformed embedded table ends the process at first use.
        std::abort();
    }
    // Held for the whole process and never freed: readers keep references to it.
    const auto* loaded = new TravelTable(std::move(table).value());
    kLoadedDepthIndex = new AxisIndex(loaded->depthsKm);
    kLoadedDistanceIndex = new AxisIndex(loaded->distancesDegrees);
    // Must come last. A reader that sees this pointer through its acquire load also sees both
    // finished indexes; storing it earlier could let a reader use a null index.
    loaded_travel_table.store(loaded, std::memory_order_release);
}

}  // namespace

Result<TravelTable> read_travel_table(std::string_view text) {
    auto parsed = json_read::parse_strict(text);
    if (!parsed) return std::move(parsed).take_error();
    json_read::RecordReader record(*parsed, "TravelTable", {"depthsKm", "distancesDegrees", "seconds", "sSeconds"});
    TravelTable table;
    table.depthsKm = record.required<std::vector<double>>("depthsKm");
    table.distancesDegrees = record.required<std::vector<double>>("distancesDegrees");
    table.seconds = record.required<Grid>("seconds");
    table.sSeconds = record.required<Grid>("sSeconds");
    // The members are judged together after all four reads, and before the checks below use them.
    if (record.failed()) return fail(record.error());

    // All four checks run while the list is built; the first failure in this order is the one
    // reported, axes before grids.
    for (auto check : {check_travel_axis(table.depthsKm, "depthsKm"),
                       check_travel_axis(table.distancesDegrees, "distancesDegrees"),
                       check_travel_grid(table.seconds, table.depthsKm.size(), table.distancesDegrees.size(), "seconds"),
                       check_travel_grid(table.sSeconds, table.depthsKm.size(), table.distancesDegrees.size(),
                                         "sSeconds")}) {
        if (!check) return std::move(check).take_error();
    }
    return table;
}

const TravelTable& embedded_travel_table() {
    // Threads that arrive during the first load wait until it has finished, so the pointer read
    // next is set.
    std::call_once(travel_table_once, load_embedded_travel_table);
    return *loaded_travel_table.load(std::memory_order_acquire);
}

std::optional<double> lookup_travel_time(std::string_view phase, double depth_km, double distance_deg) {
    return lookup_travel_time(embedded_travel_table(), phase, depth_km, distance_deg);
}

std::optional<double> lookup_travel_time(const TravelTable& table, std::string_view phase, double depth_km,
                                         double distance_deg) {
    const auto depth = locate_travel_depth(table, depth_km);
    if (!depth) return std::nullopt;
    const auto distance = locate_distance(table, distance_deg);
    if (!distance) return std::nullopt;
    // Any phase other than exactly "P" is read from the S grid.
    return interpolate_travel_grid(phase == "P" ? table.seconds : table.sSeconds, *depth, *distance);
}

// Kept apart from the distance so that one source depth, tested against many stations, is placed
// once. The result fits only the table it was made from, as it holds row numbers.
std::optional<TravelDepth> locate_travel_depth(const TravelTable& table, double depth_km) {
    const auto depth = locate_depth(table, depth_km);
    if (!depth) return std::nullopt;
    return TravelDepth{depth->lo, depth->hi, depth->fraction};
}

// Both phases share one placed distance. A distance off the axis leaves both empty, while a gap in
// one grid leaves the other phase's time intact.
TravelTimes lookup_travel_times(const TravelTable& table, const TravelDepth& depth, double distance_deg) {
    const auto distance = locate_distance(table, distance_deg);
    if (!distance) return {};
    return {interpolate_travel_grid(table.seconds, depth, *distance),
            interpolate_travel_grid(table.sSeconds, depth, *distance)};
}

double great_circle_distance_deg(double lat1, double lon1, double lat2, double lon2) {
    return great_circle_distance_deg(great_circle_point(lat1, lon1), great_circle_point(lat2, lon2));
}

// The cosine is kept with the point, so measuring from one epicentre to many stations does not
// compute it again.
GreatCirclePoint great_circle_point(double latitude, double longitude) {
    constexpr double radians = std::numbers::pi / 180.0;
    return {latitude, longitude, std::cos(latitude * radians)};
}

double great_circle_distance_deg(const GreatCirclePoint& from, const GreatCirclePoint& to) {
    constexpr double radians = std::numbers::pi / 180.0;
    const double half_lat = std::sin((to.latitude - from.latitude) * radians / 2);
    const double half_lon = std::sin((to.longitude - from.longitude) * radians / 2);
    // The haversine formula needs no wrapping of longitudes, because the sine is squared: from 179
    // to -179 on the equator the half difference is -179 degrees, which gives the same square as 1
    // degree and so a distance of 2.
    const double a = half_lat * half_lat + from.cosLatitude * to.cosLatitude * half_lon * half_lon;
    // For nearly opposite points rounding can push the value slightly past 1; the limits keep both
    // square roots real.
    const double angle = 2 * std::atan2(std::sqrt(std::min(1.0, std::max(0.0, a))), std::sqrt(std::max(0.0, 1 - a)));
    return angle * 57.29577951308232;
}

}  // namespace quorvel::alerting
