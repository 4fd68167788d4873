#pragma once
// JMA's earthquake files: the earthquake list, the earthquake and volcano feed and
// single XML reports. The caller names a file; the URL is built here from the
// endpoint table, so a name outside the grammar never reaches the network.

#include <string>
#include <string_view>

#include "support/result.hpp"

namespace quorvel::services {

inline constexpr std::string_view kInvalidJmaEarthquakeFilename = "Invalid JMA earthquake filename";
inline constexpr std::string_view kJmaResponseTooLarge = "JMA response too large";

// "list.json", "eqvol_l.xml", or a report name of four "_"-separated pieces before
// ".xml": 14 digits, 1 to 6 digits, one of VXSE52/53/61/62, 6 digits. Exact and
// case-sensitive.
bool is_jma_earthquake_filename(std::string_view file);

// The URL of a named file under the main web host ("jma-www") or the open-data
// host ("jma-data"); fails with `kInvalidJmaEarthquakeFilename`.
Result<std::string> jma_earthquake_url(std::string_view file, std::string_view www_origin,
                                       std::string_view data_origin);

// Fetches the file (5 s to connect, 15 s in all, no redirects, at most 4 MiB) and
// answers its text, which must be UTF-8.
Result<std::string> fetch_jma_earthquake_file(std::string_view file);

}  // namespace quorvel::services
