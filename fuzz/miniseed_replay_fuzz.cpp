// Any bytes as a user's miniSEED replay file, cut into records as the replay
// does: records or one error text, never a fault. The first byte splits the
// input into two files, so that the file boundaries are exercised too.

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "stations/station_replay.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t cut = std::min<std::size_t>(size - 1, std::size_t{data[0]} * 64);
    std::vector<quorvel::stations::ReplayFile> files;
    files.emplace_back(data + 1, data + 1 + cut);
    if (cut + 1 < size) files.emplace_back(data + 1 + cut, data + size);
    auto records = quorvel::stations::validate_miniseed_replay_input(files);
    if (!records) {
        if (records.error().empty()) std::abort();
        return 0;
    }
    for (const auto& record : *records)
        if (record.samples.empty()) std::abort();
    return 0;
}
