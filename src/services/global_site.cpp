/*
 * Looks up ground data for a point by asking a map layer for whatever lies in a very small box
 * around the nearest grid node. The coverage test comes first and uses the point as given;
 * snapping happens later, while the query is built. The path then runs from envelope to
 * form-encoded query to capped fetch to parsed JSON, which is answered without a look at its
 * content.
 */
#include "services/global_site.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

#include "services/path_pieces.hpp"
#include "services/public_data_handlers.hpp"
#include "services/public_fetch.hpp"
#include "services/site_query.hpp"
#include "support/endpoints.hpp"

namespace quorvel::services {
namespace {

constexpr double kGridSteps = 120.0;
// In degrees. The box is 0.00002 wide while nodes lie 1/120, about 0.00833, apart, so it can hold
// no more than one node yet leaves room for small rounding differences in the coordinates.
constexpr double kHalfWidth = 0.00001;
constexpr std::size_t kUsgsBodyCap = 64 * 1024;
constexpr std::string_view kLayerPath = "/arcgis/rest/services/eq/vs30_points/MapServer/0/query";

}  // namespace

// Longitude 139.6917 times 120 is 16763.004, which rounds to 16763 and gives back about
// 139.691667.
double snap_to_grid(double degrees) { return std::round(degrees * kGridSteps) / kGridSteps; }

// Both coordinates must be snapped before the margin is added: a box this small around the raw
// point would usually miss the node.
std::string envelope_geometry(double longitude, double latitude) {
    const double x = snap_to_grid(longitude);
    const double y = snap_to_grid(latitude);
    return "{\"xmax\":" + plain_number_text(x + kHalfWidth) + ",\"xmin\":" + plain_number_text(x - kHalfWidth) +
           ",\"ymax\":" + plain_number_text(y + kHalfWidth) + ",\"ymin\":" + plain_number_text(y - kHalfWidth) + "}";
}

// The geometry is itself JSON, so its braces, quotes and commas need the encoding form_query
// applies. Spatial reference 4326 is longitude and latitude in degrees, stated for both the box
// sent and the points returned.
std::string global_site_query(double longitude, double latitude) {
    return form_query({{"f", "json"},
                       {"geometry", envelope_geometry(longitude, latitude)},
                       {"geometryType", "esriGeometryEnvelope"},
                       {"inSR", "4326"},
                       {"spatialRel", "esriSpatialRelIntersects"},
                       {"outFields", "mosaic,slope"},
                       {"returnGeometry", "true"},
                       {"outSR", "4326"}});
}

Result<nlohmann::json> fetch_global_site(double longitude, double latitude) {
    if (!kGlobalSiteCoverage.contains(longitude, latitude)) return fail("Outside USGS Vs30 coverage");

    HttpRequest request;
    request.url = join_origin(endpoints().url("usgs-vs30"), kLayerPath) + "?" + global_site_query(longitude, latitude);
    request.connect_timeout = std::chrono::seconds(5);
    request.timeout = std::chrono::seconds(12);
    auto client = make_public_client();
    auto fetched = fetch_capped(*client, std::move(request), {.cap = kUsgsBodyCap, .too_large = "USGS response too large"});
    if (!fetched) return std::move(fetched).take_error();
    return parse_fetched_json(fetched->body);
}

// Longitude is read first, so a call lacking both arguments reports that one. The range test
// repeats in fetch_global_site.
Status check_get_global_site(const app::Call& call) {
    auto longitude = call.arg<double>("longitude");
    if (!longitude) return std::move(longitude).take_error();
    auto latitude = call.arg<double>("latitude");
    if (!latitude) return std::move(latitude).take_error();
    if (!kGlobalSiteCoverage.contains(*longitude, *latitude)) return fail("Outside USGS Vs30 coverage");
    return {};
}

app::Answer handle_get_global_site(app::Call& call) {
    auto longitude = call.arg<double>("longitude");
    if (!longitude) return std::move(longitude).take_error();
    auto latitude = call.arg<double>("latitude");
    if (!latitude) return std::move(latitude).take_error();
    return app::answer_of(fetch_global_site(*longitude, *latitude));
}

}  // namespace quorvel::services
