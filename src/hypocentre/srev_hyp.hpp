#pragma once
// The hypocentre command and its estimation driver. The driver checks the
// stations of a detected event, seeds a fresh script state with them, runs the
// estimation script and reads its answer back; the command runs at most two
// estimations at once on the blocking pool, further calls waiting in arrival
// order.
//
// Times are milliseconds on the front end's clock; the script works in seconds.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "support/result.hpp"

namespace quorvel::hypocentre {

struct SrevState;

struct NativeHypStation {
    double longitude = 0;
    double latitude = 0;
    std::optional<double> onset_at;
    std::optional<double> weight;
};

struct NativeHypEstimate {
    std::string method;
    double longitude = 0;
    double latitude = 0;
    double depth_km = 0;
    double origin_at = 0;
    double calculated_at = 0;
    double first_onset_at = 0;
    std::uint64_t station_count = 0;
    std::uint64_t quiet_station_count = 0;
    double score = 0;
    double best_score = 0;
    std::uint64_t s_like_station_count = 0;
};

struct NativeHypInput {
    std::vector<NativeHypStation> stations;
    std::uint64_t detected_count = 0;
    double extent = 0;
    double frame_at = 0;
    std::optional<NativeHypEstimate> previous;
};

// Readers: an object with the record's keys, or an array of exactly all its
// members in order. Counts must be non-negative JSON integers.
Result<NativeHypStation> read_native_hyp_station(const nlohmann::json& value);
Result<NativeHypEstimate> read_native_hyp_estimate(const nlohmann::json& value);
Result<NativeHypInput> read_native_hyp_input(const nlohmann::json& value);

// The answer as compact JSON text, members in declared order, a non-finite
// number written as null; "null" without an estimate.
std::string native_hyp_answer_text(const std::optional<NativeHypEstimate>& estimate);

// The validation of an input before anything runs.
bool valid_srev_hyp_input(const NativeHypInput& input);

// A fresh script state seeded with a valid input: stations, detection rows,
// the point set-up (with a previous estimate only) and the grids. The error is
// a budget failure of the point set-up.
Result<SrevState> seed_srev_hyp_state(const NativeHypInput& input);

// One estimation. No estimate for invalid input, a budget failure or a result
// that fails the acceptance tests; an error only when the run was aborted by a
// programming error of the script (or a damaged coefficient table).
Result<std::optional<NativeHypEstimate>> run_srev_hyp(NativeHypInput input);

// Detected stations the script marked as fitted with the S wave.
std::uint64_t count_srev_estimation_points(const SrevState& state, std::uint64_t detected_count);

}  // namespace quorvel::hypocentre
