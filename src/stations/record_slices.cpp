/*
 * Cuts a record into runs of one second of samples and feeds them to the measurement engine in
 * time order. ingest_live_record first tests the whole record's end against its arrival; a stale
 * record goes in uncut, otherwise RecordSlices supplies an end time and a copied piece per index.
 * The pieces share one engine state, and their outputs are joined in the same order.
 */
#include "stations/record_slices.hpp"

#include <algorithm>
#include <cmath>

namespace quorvel::stations {

namespace {

// Whole samples per second, or 0 when the engine would refuse the rate anyway.
std::size_t samples_per_second(double rate_hz) {
    // A fractional rate such as 12.5 Hz gives 0 too, as one second would not hold a whole number
    // of samples.
    if (!std::isfinite(rate_hz) || rate_hz < 1.0 || rate_hz > kMiniseedMaxRateHz || std::floor(rate_hz) != rate_hz) {
        return 0;
    }
    return static_cast<std::size_t>(rate_hz);
}

}  // namespace

double miniseed_record_end_ms(const MiniseedRecord& record) {
    return record.sample_start_ms + static_cast<double>(record.samples.size()) / record.sample_rate_hz * 1000.0;
}

// Keeps a reference, so the record must outlive this object.
RecordSlices::RecordSlices(const MiniseedRecord& record) : record_(record) {
    per_slice_ = samples_per_second(record.sample_rate_hz);
    if (per_slice_ > 0 && record.samples.size() > per_slice_) {
        // Rounds up so that a short tail gets its own piece: 250 samples at 100 Hz give 349 / 100
        // = 3.
        count_ = (record.samples.size() + per_slice_ - 1) / per_slice_;
    } else {
        // The single piece spans the record, so first_sample(1) is its end; an empty record gives
        // one empty piece.
        per_slice_ = record.samples.size();
    }
}

double RecordSlices::end_ms(std::size_t index) const {
    const std::size_t end = std::min(first_sample(index + 1), record_.samples.size());
    return record_.sample_start_ms + static_cast<double>(end) / record_.sample_rate_hz * 1000.0;
}

MiniseedRecord RecordSlices::slice(std::size_t index) const {
    const std::size_t first = first_sample(index);
    const std::size_t end = std::min(first + per_slice_, record_.samples.size());
    MiniseedRecord piece;
    piece.sequence = record_.sequence;
    piece.network_code = record_.network_code;
    piece.station_code = record_.station_code;
    piece.location_code = record_.location_code;
    piece.channel = record_.channel;
    // From the record's own start, so that rounding never adds up over the pieces.
    piece.sample_start_ms = record_.sample_start_ms + static_cast<double>(first) / record_.sample_rate_hz * 1000.0;
    piece.sample_rate_hz = record_.sample_rate_hz;
    piece.received_at_ms = record_.received_at_ms;
    // The marks say nothing about which samples they concern: every piece keeps them.
    piece.timing_quality = record_.timing_quality;
    piece.time_questionable = record_.time_questionable;
    piece.clipped = record_.clipped;
    piece.samples.assign(record_.samples.begin() + static_cast<std::ptrdiff_t>(first),
                         record_.samples.begin() + static_cast<std::ptrdiff_t>(end));
    return piece;
}

std::vector<MeasurementOutput> ingest_live_record(MeasurementEngineState& engine, const MiniseedRecord& record,
                                                  double arrival_ms) {
    const double end = miniseed_record_end_ms(record);
    if (!is_fresh_end(end, arrival_ms)) return ingest_station_samples(engine, record, arrival_ms);
    // An end ahead of the arrival counts as no delay; the cap in the loop then holds the clock at
    // the arrival.
    const double delay = std::max(0.0, arrival_ms - end);
    const RecordSlices slices(record);
    std::vector<MeasurementOutput> outputs;
    for (std::size_t i = 0; i < slices.count(); ++i) {
        // A 3 s record ending at 3000 ms and arriving at 3400 has delay 400: its pieces are
        // clocked at 1400, 2400 and 3400.
        const double clock = std::min(slices.end_ms(i) + delay, arrival_ms);
        auto produced = ingest_station_samples(engine, slices.slice(i), clock);
        outputs.insert(outputs.end(), std::make_move_iterator(produced.begin()),
                       std::make_move_iterator(produced.end()));
    }
    return outputs;
}

}  // namespace quorvel::stations
