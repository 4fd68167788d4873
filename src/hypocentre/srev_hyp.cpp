/*
 * Answers one hypocentre request: JSON becomes an input record, the record is checked, its
 * stations, detection row and grids are written into a new script state, the search runs on that
 * state, and a result that passes the acceptance tests goes back as JSON. Checking must come
 * first, because seeding dereferences the onsets of detected stations without testing them. The
 * script knows a station by number, its position in the input plus one, and detected ones come
 * first. Input and answer carry milliseconds while the state holds seconds, so times are divided
 * by 1000 going in and multiplied coming out.
 */
#include "hypocentre/srev_hyp.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "core/command_handlers.hpp"
#include "hypocentre/srev_hyp_generated.hpp"
#include "hypocentre/srev_runtime.hpp"
#include "support/fifo_semaphore.hpp"
#include "support/json_read.hpp"
#include "support/json_write.hpp"
#include "support/runtime.hpp"

namespace quorvel::hypocentre {
namespace {

using json_read::RecordReader;

constexpr std::uint64_t kMaxStations = 2000;
constexpr std::uint64_t kMinDetected = 3;
constexpr std::size_t kStationsPerGrid = 69;
// One slot more than a grid has stations, so each grid's slots end in a blank; the visiting loop
// stops at that blank and would run on into the next grid without it.
constexpr std::size_t kGridSlots = 70;
constexpr std::size_t kRecordSlots = 10;
// Used as both scores when there is no previous estimate. It lies above the 3000 limit of the
// point set-up, and 1.7 times it is a bar that ordinary scores pass.
constexpr double kNoScore = 1e30;

// The array form of a record holds exactly all its members.
Status check_array_length(const nlohmann::json& value, std::string_view record, std::size_t members) {
    // Values that are not arrays pass here and are left to the record reader; the member count
    // matters only to the array form.
    if (!value.is_array() || value.size() == members) return {};
    if (value.size() > members)
        return fail("invalid length " + std::to_string(value.size()) + ", expected fewer elements in array");
    return fail("invalid length " + std::to_string(value.size()) + ", expected struct " + std::string(record) +
                " with " + std::to_string(members) + " elements");
}

SrevValue number(double x) { return SrevValue::number(x); }

std::string_view list_name(std::size_t index) { return kSrevListNames[index]; }

bool within(double x, double low, double high) { return std::isfinite(x) && x >= low && x <= high; }

struct GridCell {
    std::int32_t longitude = 0;
    std::int32_t latitude = 0;
    std::vector<std::uint64_t> stations;
};

// At most 69 stations of one cell, the unit the search visits or skips. `has_detected` describes
// the whole cell, so it can be true for a grid that holds quiet stations alone.
struct Grid {
    std::vector<std::uint64_t> stations;
    std::int32_t longitude = 0;
    std::int32_t latitude = 0;
    bool has_detected = false;
};

// Packs both corners into one key, longitude in the upper 32 bits. Latitude goes through an
// unsigned 32-bit type first, because a negative value would otherwise be sign-extended over the
// longitude half.
std::uint64_t cell_key(std::int32_t longitude, std::int32_t latitude) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(longitude)) << 32) |
           static_cast<std::uint32_t>(latitude);
}

// Creates the lists that the later seeding steps fill item by item, so it has to run before them.
// Station i, counted from 0, owns items 10 * i + 1 to 10 * i + 10 of the station records: the
// third station has items 21 to 30.
void seed_lists(SrevState& state, const NativeHypInput& input) {
    const auto& stations = input.stations;
    std::vector<SrevValue> longitudes, latitudes;
    longitudes.reserve(stations.size());
    latitudes.reserve(stations.size());
    for (const auto& station : stations) {
        longitudes.push_back(number(station.longitude));
        latitudes.push_back(number(station.latitude));
    }
    set_srev_list(state, list_name(list::kLongitudes), std::move(longitudes));
    set_srev_list(state, list_name(list::kLatitudes), std::move(latitudes));
    set_srev_list(state, list_name(list::kCloud), {number(input.frame_at / 1000)});
    set_srev_list(state, list_name(list::kDetection), srev_fill_list(number(0), 20));
    set_srev_list(state, list_name(list::kHypocentre), srev_fill_list(SrevValue::literal(""), 10));
    set_srev_list(state, list_name(list::kStationRecords),
                  srev_fill_list(SrevValue::literal(""), kRecordSlots * stations.size()));
    set_srev_list(state, list_name(list::kWavefronts), srev_fill_list(number(0), 2));
}

// Fills the first detection row, whose items start at 1. Item 1 names the reference station, item
// 2 lets the search run, and items 11 and 19 carry the last and the best score. The first station
// must have an onset, which the input check ensures.
void seed_detection(SrevState& state, const NativeHypInput& input) {
    const auto name = list_name(list::kDetection);
    const auto& previous = input.previous;
    set_srev_list_item(state, name, number(1), number(1));
    set_srev_list_item(state, name, number(2), SrevValue::boolean(true));
    set_srev_list_item(state, name, number(3), number(*input.stations.front().onset_at / 1000));
    set_srev_list_item(state, name, number(4), number(static_cast<double>(input.detected_count)));
    set_srev_list_item(state, name, number(5), number(input.extent));
    // Two letters of status; an accepted search replaces the first and keeps the second, giving
    // "20".
    set_srev_list_item(state, name, number(8), SrevValue::literal("10"));
    set_srev_list_item(state, name, number(11), number(previous ? previous->score : kNoScore));
    set_srev_list_item(state, name, number(19), number(previous ? previous->best_score : kNoScore));
    // Without a previous estimate the hypocentre items stay blank, and the search starts at the
    // reference station.
    if (!previous) return;
    const auto hypocentre_list = list_name(list::kHypocentre);
    set_srev_list_item(state, hypocentre_list, number(2), number(previous->longitude));
    set_srev_list_item(state, hypocentre_list, number(3), number(previous->latitude));
    set_srev_list_item(state, hypocentre_list, number(4), number(previous->depth_km));
    set_srev_list_item(state, hypocentre_list, number(5), number(previous->origin_at / 1000));
}

// Weights, cells and station records, station by station; the point set-up of
// a detected station runs with a previous estimate only.
Result<std::vector<GridCell>> seed_stations(SrevState& state, const NativeHypInput& input) {
    std::vector<GridCell> cells;
    std::unordered_map<std::uint64_t, std::size_t> cell_index;
    const auto records = list_name(list::kStationRecords);
    for (std::size_t i = 0; i < input.stations.size(); ++i) {
        const auto& station = input.stations[i];
        const std::uint64_t point = i + 1;
        // A missing or non-finite weight leaves no entry, and the search then uses 1.
        if (station.weight && std::isfinite(*station.weight))
            state.station_weights[point] = std::clamp(*station.weight, 0.1, 1.0);
        const auto longitude = static_cast<std::int32_t>(std::floor(station.longitude));
        const auto latitude = static_cast<std::int32_t>(std::floor(station.latitude));
        auto [found, added] = cell_index.try_emplace(cell_key(longitude, latitude), cells.size());
        if (added) cells.push_back({longitude, latitude, {}});
        cells[found->second].stations.push_back(point);
        // Quiet stations keep a blank record; the search tells the two kinds apart by item 3,
        // which is set to detection id 1 below.
        if (i >= input.detected_count) continue;
        const double record = static_cast<double>(kRecordSlots * i);
        set_srev_list_item(state, records, number(record + 1), number(*station.onset_at / 1000));
        set_srev_list_item(state, records, number(record + 3), number(1));
        // The set-up reads this station's onset, the detection row and the previous hypocentre, so
        // all three must be in the state by now.
        if (input.previous) {
            if (auto done = set_up_point(state, {number(static_cast<double>(point)), number(1)}); !done)
                return std::move(done).take_error();
        }
    }
    return cells;
}

// Cuts each cell into runs of at most 69 stations: a cell of 150 gives grids of 69, 69 and 12.
// Detected stations come first in the input, so a number up to `detected_count` marks one.
std::vector<Grid> build_grids(const std::vector<GridCell>& cells, std::uint64_t detected_count) {
    std::vector<Grid> grids;
    for (const auto& cell : cells) {
        bool has_detected = false;
        for (auto point : cell.stations) has_detected = has_detected || point <= detected_count;
        for (std::size_t start = 0; start < cell.stations.size(); start += kStationsPerGrid) {
            const auto end = std::min(cell.stations.size(), start + kStationsPerGrid);
            grids.push_back({{cell.stations.begin() + static_cast<std::ptrdiff_t>(start),
                              cell.stations.begin() + static_cast<std::ptrdiff_t>(end)},
                             cell.longitude,
                             cell.latitude,
                             has_detected});
        }
    }
    return grids;
}

// Writes the grids in both directions, from grid to stations and from station to grid. The lists
// are created at full size before their items are replaced.
void seed_grids(SrevState& state, const std::vector<Grid>& grids, std::size_t station_count) {
    std::vector<SrevValue> numbers, detected;
    for (std::size_t g = 0; g < grids.size(); ++g) {
        numbers.push_back(number(static_cast<double>(g + 1)));
        detected.push_back(number(grids[g].has_detected ? 1 : 0));
    }
    set_srev_list(state, list_name(list::kGridNumbers), std::move(numbers));
    set_srev_list(state, list_name(list::kGridDetected), std::move(detected));
    set_srev_list(state, list_name(list::kStationGrid), srev_fill_list(number(0), station_count));
    set_srev_list(state, list_name(list::kGridStations), srev_fill_list(SrevValue::literal(""), kGridSlots * grids.size()));
    for (std::size_t g = 0; g < grids.size(); ++g) {
        const auto& grid = grids[g];
        const std::uint64_t grid_number = g + 1;
        // The cell's corner plus half a degree: corner 139, 35 has its centre at 139.5, 35.5.
        state.grid_centres[grid_number] = {grid.longitude + 0.5, grid.latitude + 0.5};
        for (std::size_t j = 0; j < grid.stations.size(); ++j) {
            const auto point = grid.stations[j];
            // Each grid owns 70 consecutive items: the first station of the second grid (g = 1, j
            // = 0) goes to item 71.
            srev_replace_item(state, list::kGridStations, number(static_cast<double>(g * kGridSlots + 1 + j)),
                              number(static_cast<double>(point)));
            srev_replace_item(state, list::kStationGrid, number(static_cast<double>(point)),
                              number(static_cast<double>(grid_number)));
        }
    }
}

double read_number(const SrevState& state, std::size_t list_index, double item) {
    return srev_number(srev_item_of(state, list_index, number(item)));
}

std::optional<NativeHypEstimate> read_back(const SrevState& state, const NativeHypInput& input) {
    // The search writes the frame time into item 18 as its last act on an accepted result, and
    // seeding leaves 0 there. A different value means that the search gave up or rejected its
    // result. Exact comparison works because both sides come from the same division.
    if (srev_number_list_item_1(state, 18) != input.frame_at / 1000) return std::nullopt;
    NativeHypEstimate estimate;
    estimate.method = "srev-hyp";
    estimate.longitude = read_number(state, list::kHypocentre, 2);
    estimate.latitude = read_number(state, list::kHypocentre, 3);
    estimate.depth_km = read_number(state, list::kHypocentre, 4);
    estimate.origin_at = read_number(state, list::kHypocentre, 5) * 1000;
    estimate.score = srev_number_list_item_1(state, 11);
    for (double value : {estimate.longitude, estimate.latitude, estimate.depth_km, estimate.origin_at, estimate.score})
        if (!std::isfinite(value)) return std::nullopt;
    // The region is the one the stations had to lie in. The origin may not be later than the frame
    // nor more than 300 seconds before it.
    const bool accepted = within(estimate.longitude, 115, 155) && within(estimate.latitude, 15, 55) &&
                          within(estimate.depth_km, 10, 700) && estimate.origin_at <= input.frame_at &&
                          estimate.score <= 3000 && input.frame_at - estimate.origin_at <= 300'000;
    if (!accepted) return std::nullopt;
    estimate.calculated_at = input.frame_at;
    estimate.first_onset_at = srev_number_list_item_1(state, 3) * 1000;
    estimate.station_count = input.detected_count;
    estimate.quiet_station_count = input.stations.size() - input.detected_count;
    estimate.best_score = srev_number_list_item_1(state, 19);
    estimate.s_like_station_count = count_srev_estimation_points(state, input.detected_count);
    return estimate;
}

std::optional<NativeHypEstimate> estimate(const NativeHypInput& input) {
    if (!valid_srev_hyp_input(input)) return std::nullopt;
    auto state = seed_srev_hyp_state(input);
    if (!state) return std::nullopt;
    if (!estimate_hypocentre(*state, {number(1), number(0)})) return std::nullopt;
    return read_back(*state, input);
}

// JSON cannot express NaN or infinity; the best score, which the acceptance tests do not look at,
// can reach here unchecked.
nlohmann::ordered_json finite_or_null(double value) {
    if (!std::isfinite(value)) return nullptr;
    return value;
}

FifoSemaphore& srev_hyp_permits() {
    // Never destroyed: a locating thread may still hold a permit while exit tears down statics.
    static FifoSemaphore* permits = new FifoSemaphore(2);
    return *permits;
}

}  // namespace

// Beyond limits and ranges, this fixes the order that seeding relies on: the first
// `detected_count` stations have an onset and the rest have none.
bool valid_srev_hyp_input(const NativeHypInput& input) {
    const auto detected = input.detected_count;
    if (detected < kMinDetected || detected > kMaxStations) return false;
    if (input.stations.size() > kMaxStations || input.stations.size() < detected) return false;
    if (!std::isfinite(input.frame_at) || !std::isfinite(input.extent) || input.extent < 5) return false;
    for (std::size_t i = 0; i < input.stations.size(); ++i) {
        const auto& station = input.stations[i];
        if (!within(station.longitude, 115, 155) || !within(station.latitude, 15, 55)) return false;
        if (station.onset_at.has_value() != (i < detected)) return false;
        // An onset may lie up to 2 seconds after the frame, but the first station's is held to the
        // frame time itself further down.
        if (station.onset_at && !(std::isfinite(*station.onset_at) && *station.onset_at <= input.frame_at + 2000))
            return false;
    }
    const double first_onset = *input.stations.front().onset_at;
    // The search also refuses events whose first onset is 120 seconds old or more, so such a run
    // would give nothing.
    return first_onset <= input.frame_at && input.frame_at - first_onset < 120'000;
}

// The order matters: lists first, then the detection row, then the stations, whose point set-up
// reads both; the grids come last as they are built from the cells collected there.
Result<SrevState> seed_srev_hyp_state(const NativeHypInput& input) {
    SrevState state = new_srev_state();
    state.coefficient_offset = true;
    seed_lists(state, input);
    seed_detection(state, input);
    auto cells = seed_stations(state, input);
    if (!cells) return std::move(cells).take_error();
    seed_grids(state, build_grids(*cells, input.detected_count), input.stations.size());
    return state;
}

Result<NativeHypStation> read_native_hyp_station(const nlohmann::json& value) {
    if (auto length = check_array_length(value, "NativeHypStation", 4); !length) return std::move(length).take_error();
    RecordReader record(value, "NativeHypStation", {"longitude", "latitude", "onsetAt", "weight"});
    NativeHypStation station;
    station.longitude = record.required<double>("longitude");
    station.latitude = record.required<double>("latitude");
    station.onset_at = record.optional<double>("onsetAt");
    station.weight = record.optional<double>("weight");
    if (record.failed()) return fail(record.error());
    return station;
}

Result<NativeHypEstimate> read_native_hyp_estimate(const nlohmann::json& value) {
    if (auto length = check_array_length(value, "NativeHypEstimate", 12); !length)
        return std::move(length).take_error();
    RecordReader record(value, "NativeHypEstimate",
                        {"method", "longitude", "latitude", "depthKm", "originAt", "calculatedAt", "firstOnsetAt",
                         "stationCount", "quietStationCount", "score", "bestScore", "sLikeStationCount"});
    NativeHypEstimate estimate;
    estimate.method = record.required<std::string>("method");
    estimate.longitude = record.required<double>("longitude");
    estimate.latitude = record.required<double>("latitude");
    estimate.depth_km = record.required<double>("depthKm");
    estimate.origin_at = record.required<double>("originAt");
    estimate.calculated_at = record.required<double>("calculatedAt");
    estimate.first_onset_at = record.required<double>("firstOnsetAt");
    estimate.station_count = record.required<std::uint64_t>("stationCount");
    estimate.quiet_station_count = record.required<std::uint64_t>("quietStationCount");
    estimate.score = record.required<double>("score");
    estimate.best_score = record.required<double>("bestScore");
    estimate.s_like_station_count = record.required<std::uint64_t>("sLikeStationCount");
    if (record.failed()) return fail(record.error());
    return estimate;
}

Result<NativeHypInput> read_native_hyp_input(const nlohmann::json& value) {
    if (auto length = check_array_length(value, "NativeHypInput", 5); !length) return std::move(length).take_error();
    RecordReader record(value, "NativeHypInput", {"stations", "detectedCount", "extent", "frameAt", "previous"});
    NativeHypInput input;
    const nlohmann::json* stations = record.raw("stations");
    input.detected_count = record.required<std::uint64_t>("detectedCount");
    input.extent = record.required<double>("extent");
    input.frame_at = record.required<double>("frameAt");
    const nlohmann::json* previous = record.raw("previous");
    if (record.failed()) return fail(record.error());
    if (!stations) return fail(value.is_array() ? "invalid length" : "missing field `stations`");
    if (!stations->is_array()) return fail(json_read::invalid_type(*stations, "a sequence"));
    input.stations.reserve(stations->size());
    for (const auto& element : *stations) {
        auto station = read_native_hyp_station(element);
        if (!station) return std::move(station).take_error();
        input.stations.push_back(*station);
    }
    // An absent member and an explicit null both mean no previous estimate.
    if (previous && !previous->is_null()) {
        auto estimate = read_native_hyp_estimate(*previous);
        if (!estimate) return std::move(estimate).take_error();
        input.previous = std::move(estimate).value();
    }
    return input;
}

std::string native_hyp_answer_text(const std::optional<NativeHypEstimate>& estimate) {
    if (!estimate) return "null";
    nlohmann::ordered_json answer;
    answer["method"] = estimate->method;
    answer["longitude"] = finite_or_null(estimate->longitude);
    answer["latitude"] = finite_or_null(estimate->latitude);
    answer["depthKm"] = finite_or_null(estimate->depth_km);
    answer["originAt"] = finite_or_null(estimate->origin_at);
    answer["calculatedAt"] = finite_or_null(estimate->calculated_at);
    answer["firstOnsetAt"] = finite_or_null(estimate->first_onset_at);
    answer["stationCount"] = estimate->station_count;
    answer["quietStationCount"] = estimate->quiet_station_count;
    answer["score"] = finite_or_null(estimate->score);
    answer["bestScore"] = finite_or_null(estimate->best_score);
    answer["sLikeStationCount"] = estimate->s_like_station_count;
    return to_json_text(answer);
}

// Item 6 is set by the point set-up, which seeding runs with a previous estimate only; the count
// therefore tells how stations fitted that estimate, not the new one.
std::uint64_t count_srev_estimation_points(const SrevState& state, std::uint64_t detected_count) {
    std::uint64_t count = 0;
    for (std::uint64_t i = 0; i < detected_count; ++i) {
        if (read_number(state, list::kStationRecords, static_cast<double>(kRecordSlots * i + 6)) != 0) ++count;
    }
    return count;
}

// Only `SrevAbort` becomes an error value here; other exceptions pass through to the caller.
Result<std::optional<NativeHypEstimate>> run_srev_hyp(NativeHypInput input) {
    try {
        return estimate(input);
    } catch (const SrevAbort& abort) {
        return fail(abort.what());
    }
}

// Parses the input at once, so malformed input is refused without waiting for a permit, then
// leaves the rest to a blocking thread that answers through the resolver.
app::Answer handle_compute_srev_hyp(app::Call& call) {
    auto input = call.record_arg("input", read_native_hyp_input);
    if (!input) return std::move(input).take_error();
    auto resolver = call.defer();
    auto shared_input = std::make_shared<NativeHypInput>(std::move(input).value());
    srev_hyp_permits().acquire([resolver, shared_input](FifoSemaphore::Permit permit) {
        Runtime::instance().spawn_blocking([resolver, shared_input, permit = std::move(permit)]() mutable {
            std::string failure;
            try {
                auto result = run_srev_hyp(std::move(*shared_input));
                // Released before the answer goes out, so a waiting call can start without waiting
                // for the text to be built.
                permit.reset();
                // A result without an estimate is still a success and answers "null".
                if (result) {
                    resolver.resolve_text(native_hyp_answer_text(*result));
                    return;
                }
                failure = result.error();
            } catch (const std::exception& error) {
                failure = error.what();
            }
            permit.reset();
            resolver.reject("estimation task failed: " + failure);
        });
    });
    return app::AnswerValue(nullptr);
}

}  // namespace quorvel::hypocentre
