#pragma once
// The JSON forms the pages read of the station monitor: the station reading, the
// waveform and the block list. Keys in declared order; non-finite numbers are null.

#include <nlohmann/json_fwd.hpp>

#include "stations/station_monitor.hpp"

namespace quorvel::stations {

nlohmann::ordered_json station_reading_json(const StationStatus& status);
nlohmann::ordered_json station_waveform_json(const StationWaveform& waveform);
nlohmann::ordered_json waveform_blocks_json(const WaveformBlocks& blocks);

}  // namespace quorvel::stations
