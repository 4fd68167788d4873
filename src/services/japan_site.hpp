#pragma once
// Ground condition in and around Japan: the J-SHIS subsurface-structure mesh under
// a point, with the attribute "ARV".

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "services/site_query.hpp"
#include "support/result.hpp"

namespace quorvel::services {

// Where the mesh service answers.
inline constexpr CoverageBox kJapanSiteCoverage{122.0, 154.0, 20.0, 47.0};

// "position=<lon>%2C<lat>&epsg=4326&attr=ARV", the numbers in plain shortest decimals.
std::string japan_site_query(double longitude, double latitude);

// Fails with "Outside J-SHIS coverage" (nothing sent) outside longitude 122..154 and
// latitude 20..47, or for a coordinate that is not finite. Otherwise fetches (5 s to
// connect, 10 s in all, no redirects, at most 64 KiB): a 404 answers null, any
// other status outside 2xx "J-SHIS unavailable", and the body must be an object
// whose "status" is "Success" ("Invalid J-SHIS response").
Result<nlohmann::json> fetch_japan_site_amplification(double longitude, double latitude);

}  // namespace quorvel::services
