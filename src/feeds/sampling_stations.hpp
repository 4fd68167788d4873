#pragma once
// The station records a subscription sends for the NIED pictures and the S-Net
// tiles: where each station's dot is found.

#include <cstdint>
#include <string>

namespace quorvel::feeds {

struct NiedStationSpec {
    std::string id;
    std::string network;
    std::uint32_t sample_x = 0;
    std::uint32_t sample_y = 0;
    bool operator==(const NiedStationSpec&) const = default;
};

struct SnetStationSpec {
    std::string code;
    std::uint32_t tile_x = 0;
    std::uint32_t tile_y = 0;
    std::uint32_t pixel_x = 0;
    std::uint32_t pixel_y = 0;
    bool operator==(const SnetStationSpec&) const = default;
};

}  // namespace quorvel::feeds
