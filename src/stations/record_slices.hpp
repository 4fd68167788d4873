#pragma once
// A record cut into pieces of at most one second for the measurement engine.
//
// The engine judges freshness and holds against the clock it is handed, and an
// axis keeps only 30 s of samples. A record packed tightly (a quiet 40 Hz channel
// fills a 512-byte record with ~16 s, a 4096-byte record with minutes) would
// otherwise be measured at its end only: its first seconds would already count
// as old, and whatever lies beyond 30 s before its end would never be measured.
// Fed in one-second pieces, each at its own clock, every second of it is measured
// as if it had come in a record of its own.
//
// Pure functions; a piece is a copy of the record with a run of its samples.

#include <cstddef>
#include <vector>

#include "stations/miniseed.hpp"
#include "stations/station_measurement.hpp"

namespace quorvel::stations {

// The pieces of one record, made on demand (a long record of a slow channel has
// many). A record whose rate the engine would not take stays one piece.
class RecordSlices {
public:
    explicit RecordSlices(const MiniseedRecord& record);

    std::size_t count() const { return count_; }
    // End of piece `index` (Unix ms): the time just after its last sample.
    double end_ms(std::size_t index) const;
    MiniseedRecord slice(std::size_t index) const;

private:
    std::size_t first_sample(std::size_t index) const { return index * per_slice_; }

    const MiniseedRecord& record_;
    std::size_t per_slice_ = 0;
    std::size_t count_ = 1;
};

// End of a record's samples (Unix ms).
double miniseed_record_end_ms(const MiniseedRecord& record);

// Measures a record of the live stream that arrived at `arrival_ms`. A record
// outside the freshness window at its arrival is handed in whole (the engine
// ignores it). A fresh one goes in one-second pieces, each clocked at its own end
// plus the record's own delay, never later than the arrival: a one-second record
// keeps the arrival as its clock, and a long one is measured second by second.
std::vector<MeasurementOutput> ingest_live_record(MeasurementEngineState& engine, const MiniseedRecord& record,
                                                  double arrival_ms);

}  // namespace quorvel::stations
