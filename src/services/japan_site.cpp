/*
 * Asks the J-SHIS mesh service about one point and sorts the outcome into three kinds: a JSON
 * object, null where the service answers 404, or an error. The coordinates are tested against the
 * coverage box, written into the query as given, and sent in a capped fetch. The status is judged
 * first, and the body of a success is then parsed and must also declare itself successful. The
 * call check repeats only the argument and coverage tests.
 */
#include "services/japan_site.hpp"

#include <nlohmann/json.hpp>

#include "services/path_pieces.hpp"
#include "services/public_data_handlers.hpp"
#include "services/public_fetch.hpp"
#include "services/site_query.hpp"
#include "support/endpoints.hpp"

namespace quorvel::services {
namespace {

constexpr std::size_t kJshisBodyCap = 64 * 1024;
constexpr std::string_view kMeshPath = "/map/api/sstrct/V4/meshinfo.geojson";

// 404 has to be singled out before the range test, which would otherwise refuse it with the other
// statuses outside 2xx.
StatusVerdict judge_jshis_status(long status) {
    if (status == 404) return StatusVerdict::skip();
    if (status < 200 || status > 299) return StatusVerdict::refuse("J-SHIS unavailable");
    return StatusVerdict::read();
}

// The order of tests keeps the json library from throwing: get_ref to a string raises an exception
// on any other type, so is_string must come first. A missing "status", or one in other letter
// case, counts as no success.
bool is_success_answer(const nlohmann::json& answer) {
    if (!answer.is_object()) return false;
    const auto status = answer.find("status");
    return status != answer.end() && status->is_string() && status->get_ref<const std::string&>() == "Success";
}

}  // namespace

// Longitude comes before latitude in the pair. The point 139.5, 35.25 gives
// position=139.5%2C35.25&epsg=4326&attr=ARV.
std::string japan_site_query(double longitude, double latitude) {
    return form_query({{"position", plain_number_text(longitude) + "," + plain_number_text(latitude)},
                       {"epsg", "4326"},
                       {"attr", "ARV"}});
}

Result<nlohmann::json> fetch_japan_site_amplification(double longitude, double latitude) {
    if (!kJapanSiteCoverage.contains(longitude, latitude)) return fail("Outside J-SHIS coverage");

    HttpRequest request;
    request.url = join_origin(endpoints().url("jshis"), kMeshPath) + "?" + japan_site_query(longitude, latitude);
    request.connect_timeout = std::chrono::seconds(5);
    request.timeout = std::chrono::seconds(10);
    auto client = make_public_client();
    auto fetched = fetch_capped(*client, std::move(request),
                                {.cap = kJshisBodyCap, .too_large = "J-SHIS response too large", .judge_status = judge_jshis_status});
    if (!fetched) return std::move(fetched).take_error();
    // A 404 passes the fetch as no error, so it must be caught here, before the parse and the
    // "status" test are applied to an answer that holds no mesh data.
    if (fetched->head.status == 404) return nlohmann::json(nullptr);
    auto answer = parse_fetched_json(fetched->body);
    if (!answer) return std::move(answer).take_error();
    if (!is_success_answer(*answer)) return fail("Invalid J-SHIS response");
    return answer;
}

Status check_get_japan_site_amplification(const app::Call& call) {
    auto longitude = call.arg<double>("longitude");
    if (!longitude) return std::move(longitude).take_error();
    auto latitude = call.arg<double>("latitude");
    if (!latitude) return std::move(latitude).take_error();
    if (!kJapanSiteCoverage.contains(*longitude, *latitude)) return fail("Outside J-SHIS coverage");
    return {};
}

app::Answer handle_get_japan_site_amplification(app::Call& call) {
    auto longitude = call.arg<double>("longitude");
    if (!longitude) return std::move(longitude).take_error();
    auto latitude = call.arg<double>("latitude");
    if (!latitude) return std::move(latitude).take_error();
    return app::answer_of(fetch_japan_site_amplification(*longitude, *latitude));
}

}  // namespace quorvel::services
