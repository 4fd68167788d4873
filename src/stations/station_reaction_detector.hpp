#pragma once
// The station reaction detector: batches of per-station intensity values in,
// live reaction events out. It keeps a ten-second history per station, links
// stations to their near neighbours, decides which stations react in a batch,
// joins them to live events or founds new ones, raises levels that neighbours
// confirm, and answers the live events cut into groups of at most five stations.
//
// Contract:
// - It reads no clock: every time is the caller's `observedAt` in ms.
// - One lock guards the whole state; a step and a reset never interleave. A step
//   that fails half-way leaves the state as it stood; later steps go on with it.
// - A batch holds at most `kMaxReactionBatch` samples; the command refuses more
//   before the state is touched.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "support/result.hpp"

namespace quorvel::stations {

inline constexpr std::size_t kMaxReactionBatch = 16'000;

struct StationReactionSample {
    std::string id;
    std::optional<std::string> label;
    std::optional<std::string> region;
    double longitude = 0;
    double latitude = 0;
    double intensity = 0;
    std::optional<double> pga_gal;
};

enum class ReactionLevel { weak = 0, detected = 1, strong = 2 };

// "weak", "detected", "strong".
const char* reaction_level_json_text(ReactionLevel level);
// Strong from 4.5, Detected from 1.5, Weak from 0.3; none below.
std::optional<ReactionLevel> level_of(double intensity);
// How long a station stays in an event after it was last seen at a level.
double hold_time_ms(ReactionLevel level);

struct ReactionGroup {
    std::string id;  // "event-<n>:<level>:<k>"
    ReactionLevel level = ReactionLevel::weak;
    std::vector<StationReactionSample> samples;
};

// Great-circle distance in km on a sphere of diameter 12742 km.
double haversine_km(const StationReactionSample& a, const StationReactionSample& b);

// Reads one sample: an object with its camelCase keys, or an array of its seven
// values (six without `pgaGal`); errors are the JSON reader's texts.
Result<StationReactionSample> read_station_reaction_sample(const nlohmann::json& value);

// The answer: an array of groups with their samples, keys in declared order.
nlohmann::ordered_json reaction_groups_json(const std::vector<ReactionGroup>& groups);

class StationReactionDetector {
public:
    StationReactionDetector();
    ~StationReactionDetector();
    StationReactionDetector(const StationReactionDetector&) = delete;
    StationReactionDetector& operator=(const StationReactionDetector&) = delete;

    // One detector step at `now` (ms); the live events afterwards as groups.
    std::vector<ReactionGroup> ingest_reaction_samples(std::vector<StationReactionSample> samples, double now);

    // Forgets everything; the next founded event is number 1 again.
    void reset();

    struct State;

private:
    std::mutex mutex_;
    std::unique_ptr<State> state_;
};

}  // namespace quorvel::stations
