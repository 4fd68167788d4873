/*
 * Builds one repeatable event that tests can feed to code expecting station JSON. GeneratedPTimes
 * loads one depth's rows from a text table and interpolates between distances;
 * make_synthetic_event places stations around the source, asks the table for each onset and fixes
 * the order of the list. input_json then turns the result into the input object. Load the table
 * for the event's depth, 40 km, and check loaded() first, since make_synthetic_event checks
 * neither.
 */
#pragma once
// A synthetic event for the hypocentre tests: onsets taken from the program's
// generated JMA2001 P times (web/data/jma2001-travel-times.txt) at stations
// around a known hypocentre, plus quiet stations farther out.

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvel::test {

struct SyntheticStation {
    double longitude = 0;
    double latitude = 0;
    double onset_at = 0;  // NaN for a quiet station
};

struct SyntheticEvent {
    double longitude = 139.70;
    double latitude = 35.60;
    double depth_km = 40;
    // Milliseconds, like onset_at and frame_at; the table's seconds are multiplied by 1000 before
    // they are added.
    double origin_at = 1'765'000'000'000.0;
    std::vector<SyntheticStation> stations;  // detected ones first, in onset order
    std::size_t detected_count = 0;
    double frame_at = 0;

    nlohmann::json input_json(double extent = 100) const {
        nlohmann::json stations_json = nlohmann::json::array();
        for (const auto& station : stations) {
            nlohmann::json entry = {{"longitude", station.longitude}, {"latitude", station.latitude}};
            // A quiet station leaves the key out altogether, because NaN has no JSON form and
            // would be written as null.
            if (!std::isnan(station.onset_at)) entry["onsetAt"] = station.onset_at;
            stations_json.push_back(entry);
        }
        return {{"stations", stations_json},
                {"detectedCount", detected_count},
                {"extent", extent},
                {"frameAt", frame_at}};
    }
};

// P travel times by epicentral distance at one source depth, from the generated table.
class GeneratedPTimes {
public:
    GeneratedPTimes(const std::string& table_path, int depth_km) {
        std::ifstream file(table_path);
        std::string line;
        while (std::getline(file, line)) {
            std::istringstream fields(line);
            std::string p, s;
            double p_time = 0, s_time = 0;
            int depth = 0, distance = 0;
            // Lines that do not parse as label, time, label, time, depth, distance are skipped. A
            // file that cannot be opened yields no lines, so the table stays empty and loaded()
            // returns false.
            if (!(fields >> p >> p_time >> s >> s_time >> depth >> distance)) continue;
            if (depth == depth_km) times_[distance] = p_time;
        }
    }
    bool loaded() const { return times_.size() > 10; }

    // Interpolates linearly and clamps at both ends of the table. With rows at 10 and 12 km, 10.4
    // rounds up to 11, finds 12 as the upper row and 10 as the lower, and weights the upper by 0.4
    // / 2 = 0.2. Truncating to 10 instead would pick the wrong pair. The table must not be empty,
    // as begin() is dereferenced.
    double at(double distance_km) const {
        auto upper = times_.lower_bound(static_cast<int>(std::ceil(distance_km)));
        if (upper == times_.begin()) return upper->second;
        auto lower = std::prev(upper);
        if (upper == times_.end()) return lower->second;
        const double span = upper->first - lower->first;
        return lower->second + (upper->second - lower->second) * (distance_km - lower->first) / span;
    }

private:
    std::map<int, double> times_;
};

inline double surface_distance_km(double lon1, double lat1, double lon2, double lat2) {
    constexpr double radians = 3.141592653589793 / 180;
    const double dlat = (lat2 - lat1) * radians;
    const double dlon = (lon2 - lon1) * radians;
    const double a = std::sin(dlat / 2) * std::sin(dlat / 2) +
                     std::cos(lat1 * radians) * std::cos(lat2 * radians) * std::sin(dlon / 2) * std::sin(dlon / 2);
    return 2 * 6371 * std::asin(std::sqrt(a));
}

// 25 stations within 1 degree of 139.70 E, 35.60 N (40 km deep), onsets from the
// generated P times in onset order, the frame 20 s after the first onset, and 40
// quiet stations more than 3 degrees away.
inline SyntheticEvent make_synthetic_event(const GeneratedPTimes& times) {
    SyntheticEvent event;
    const double cos_lat = std::cos(event.latitude * 3.141592653589793 / 180);
    for (int k = 0; k < 25; ++k) {
        // Steps of 137.5 degrees give all 25 stations different directions, while the radius grows
        // from 0.08 to 0.88 degrees.
        const double angle = k * 137.5 * 3.141592653589793 / 180;
        const double radius = 0.08 + 0.8 * k / 24.0;
        SyntheticStation station;
        // Dividing by cos_lat widens the longitude step so the ring stays round on the ground.
        // Rounding comes before the distance is taken, so each onset matches the coordinates
        // actually stored.
        station.longitude = std::round((event.longitude + radius * std::cos(angle) / cos_lat) * 1000) / 1000;
        station.latitude = std::round((event.latitude + radius * std::sin(angle)) * 1000) / 1000;
        const double distance =
            surface_distance_km(event.longitude, event.latitude, station.longitude, station.latitude);
        station.onset_at = event.origin_at + std::round(times.at(distance) * 1000);
        event.stations.push_back(station);
    }
    // Sort before the quiet stations join: their NaN onsets would break the ordering std::sort
    // requires, and both detected_count and front() below rely on the list holding detected
    // stations only.
    std::sort(event.stations.begin(), event.stations.end(),
              [](const auto& a, const auto& b) { return a.onset_at < b.onset_at; });
    event.detected_count = event.stations.size();
    event.frame_at = event.stations.front().onset_at + 20'000;
    for (int k = 0; k < 40; ++k) {
        const double angle = k * 9.0 * 3.141592653589793 / 180;
        // The radius cycles through 3.2, 3.5, 3.8, 4.1 and 4.4 degrees; k = 7 gives 3.8 at 63
        // degrees.
        const double radius = 3.2 + 1.2 * (k % 5) / 4.0;
        SyntheticStation station;
        station.longitude = std::round((event.longitude + radius * std::cos(angle) / cos_lat) * 1000) / 1000;
        station.latitude = std::round((event.latitude + radius * std::sin(angle)) * 1000) / 1000;
        station.onset_at = std::nan("");
        event.stations.push_back(station);
    }
    return event;
}

}  // namespace quorvel::test
