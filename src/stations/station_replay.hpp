#pragma once
// Replay of the user's own miniSEED files: the records are cut out of the files,
// decoded, checked against the station's XML and identity, sorted by their end
// time and run in one-second pieces through a measurement engine of their own,
// giving the readings the live station would have shown.
//
// Contract:
// - Pure work on what the caller hands in; nothing is shared with the live
//   station monitor or with other replays, so replays may run side by side.
// - Every input is bounded before it is decoded (file count and total size,
//   XML size, record size, blockette walk, samples and records decoded); a
//   crossing answers its error text, nothing is partially answered.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "stations/miniseed.hpp"
#include "stations/sensor_response.hpp"
#include "stations/station_monitor.hpp"
#include "support/result.hpp"

namespace quorvel::stations {

inline constexpr std::size_t kMaxReplayFiles = 4096;
inline constexpr std::size_t kMaxReplayBytes = 33'554'432;
inline constexpr std::size_t kMaxReplayXmlBytes = 2'097'152;
inline constexpr std::uint32_t kMaxReplayV3Samples = 1'000'000;
inline constexpr std::size_t kMaxReplayRecords = 100'000;
inline constexpr std::uint64_t kMaxReplaySamples = 4'000'000;

using ReplayFile = std::vector<std::uint8_t>;

struct ReplayInput {
    std::vector<ReplayFile> files;
    std::string xml;
    std::string network;
    std::string station;
    std::string location;
};

struct ReplayReading {
    double at = 0;  // end of the one-second piece of a record whose ingestion produced the reading
    StationStatus reading;
};

// Cuts and decodes every record of the files, in file order, then sorts them by
// end time (stable, in the total order of doubles). Each record's receipt time is
// its end time.
Result<std::vector<MiniseedRecord>> validate_miniseed_replay_input(const std::vector<ReplayFile>& files);

// Runs a fresh measurement engine over the sorted records, fed in one-second
// pieces in the order of their ends, each at its end as the clock; one reading
// per output.
std::vector<ReplayReading> run_replay_measurement(std::vector<MiniseedRecord> records, const SensorResponse& response);

// The whole replay: XML, identity, records, channels, measurement.
Result<std::vector<ReplayReading>> run_qwr_replay(ReplayInput input);

// The answer: [{"at": ..., "reading": {...}}, ...].
std::string replay_answer_text(const std::vector<ReplayReading>& readings);

// The `files` argument: an array of arrays of integers 0..255, read straight into
// bytes. Errors are the JSON reader's texts ("invalid value: integer `256`, expected u8").
Result<std::vector<ReplayFile>> read_replay_files(const nlohmann::json& value);

}  // namespace quorvel::stations
