#pragma once
// SeisComP XML station metadata: the inventory file that describes the user's
// own station (a three-axis geophone on EHZ/EHE/EHN, optionally a three-axis
// accelerometer on ENZ/ENE/ENN) read into a `StationMetadata` record, stored in
// the folder "station-metadata" of the program's data folder, restored at
// start-up and summarised for the pages.
//
// Parsing is pure and strict; every failure is one message for the user.
// Elements are matched by local name, so any schema version and prefix is read.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "stations/sensor_response.hpp"
#include "stations/station_monitor.hpp"
#include "support/result.hpp"

namespace quorvel::stations {

inline constexpr const char* kMetadataFolder = "station-metadata";
inline constexpr const char* kMetadataXmlFile = "seiscomp_xml.xml";
inline constexpr const char* kMetadataNameFile = "original-name.txt";
inline constexpr std::size_t kMaxMetadataXmlBytes = 2'097'152;
inline constexpr std::size_t kMaxMetadataFileNameChars = 160;

struct StationMetadata {
    std::optional<double> latitude;
    std::optional<double> longitude;
    std::optional<double> elevation_m;
    std::string file_name;
    std::string network_code;
    std::string station_code;
    std::string location_code;
    std::vector<std::string> channels;
    std::string sensor_model;
    std::uint32_t sample_rate_hz = 0;
    SensorResponse sensor_response;
};

Result<StationMetadata> parse_station_metadata(std::string_view xml);
Result<SensorResponse> parse_sensor_response(std::string_view xml);

// The part after the last "/" or "\", trimmed, at most 160 characters;
// "seiscomp_xml.xml" when nothing is left.
std::string sanitize_metadata_file_name(std::string_view name);

nlohmann::ordered_json station_metadata_summary_json(const StationMetadata& metadata);

StationIdentity station_identity_of(const StationMetadata& metadata);

// Nothing stored is `std::monostate`. `data_folder` is the program's data folder
// (or its error text).
using StoredMetadata = std::variant<std::monostate, StationMetadata>;
Result<StoredMetadata> restore_local_station_metadata(const Result<std::filesystem::path>& data_folder);

// Checks, stores and installs an import into the monitor; answers the record.
Result<StationMetadata> import_station_metadata(StationMonitor& monitor,
                                                const Result<std::filesystem::path>& data_folder,
                                                std::string_view file_name, std::string_view xml);

// Start-up: installs the stored response and identity into the monitor, when a
// stored file exists. The error is the message for the start-up's report.
Status restore_station_metadata_into(StationMonitor& monitor, const Result<std::filesystem::path>& data_folder);

}  // namespace quorvel::stations
