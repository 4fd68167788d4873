// Any bytes through the miniSEED decoder: an error text or a record, never a
// fault. A decoded record must keep the decoder's promises.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "stations/miniseed.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto record = quorvel::stations::decode_miniseed_record(std::span<const std::uint8_t>(data, size), 0.0);
    if (!record) return 0;
    const double rate = record->sample_rate_hz;
    if (record->samples.empty() || !std::isfinite(rate) || rate <= 0 || rate > 20000) std::abort();
    for (double sample : record->samples)
        if (!std::isfinite(sample)) std::abort();
    return 0;
}
