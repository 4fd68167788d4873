#pragma once
// Ground condition anywhere in the world: the USGS Vs30 point layer, asked for the
// fields mosaic and slope inside a tiny envelope around the node of the
// 30-arc-second grid nearest to the point.

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "services/site_query.hpp"
#include "support/result.hpp"

namespace quorvel::services {

// Where the layer has points.
inline constexpr CoverageBox kGlobalSiteCoverage{-180.0, 180.0, -56.0, 84.0};

// The point snapped to the 1/120-degree grid, halves away from zero.
double snap_to_grid(double degrees);

// The envelope as compact JSON: {"xmax":..,"xmin":..,"ymax":..,"ymin":..}, the node
// plus and minus 0.00001 degrees, numbers in plain shortest decimals.
std::string envelope_geometry(double longitude, double latitude);

// The form-encoded query of the layer for that point.
std::string global_site_query(double longitude, double latitude);

// Fails with "Outside USGS Vs30 coverage" (nothing sent) outside longitude -180..180
// and latitude -56..84, or for a coordinate that is not finite; otherwise fetches
// (5 s to connect, 12 s in all, no redirects, at most 64 KiB) and answers the JSON.
Result<nlohmann::json> fetch_global_site(double longitude, double latitude);

}  // namespace quorvel::services
