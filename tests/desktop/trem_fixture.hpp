#pragma once
// TREM as the real-window sessions' local fakes serve it: the station resource
// list and one "trem.rts.v1" event (gzip, then Base64) for a set of SYNTHETIC
// stations, each with the intensity it reads.

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "support/base64.hpp"
#include "test_support.hpp"

namespace quorvel::test {

struct TremStation {
    const char* id;
    double lat;
    double lon;
    double intensity;
};

inline const std::string kTremSsePath = "/api/v1/trem/sse";
inline const std::string kTremStationPath = "/resource/station";

inline std::string trem_station_list(std::span<const TremStation> stations) {
    std::string list = "id,lat,lon,net\n";
    for (const auto& station : stations) {
        list += std::string(station.id) + "," + std::to_string(station.lat) + "," + std::to_string(station.lon) + ",SE-Net\n";
    }
    return list;
}

inline std::string trem_event(std::span<const TremStation> stations, std::int64_t ts) {
    nlohmann::json readings = nlohmann::json::object();
    for (const auto& station : stations) readings[station.id] = {{"pga", 10.0}, {"i", station.intensity}};
    const nlohmann::json frame = {{"ts", ts}, {"source", "core-tw-1"}, {"stations", readings}};
    return "event: trem.rts.v1\r\ndata: " + base64_encode_standard(gzip_compress(frame.dump())) + "\r\n\r\n";
}

inline std::int64_t unix_ms_now() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace quorvel::test
