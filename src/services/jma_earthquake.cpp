/*
 * Serves earthquake files by name: a name is matched against two fixed names and one report
 * pattern, mapped to a host and directory, fetched under a size cap and answered as UTF-8 text. No
 * part of the address comes from the caller except a report name that has passed the pattern.
 * jma_earthquake_url makes the decision for the fetch, and the call check uses the same tests
 * beforehand, so a new kind of file has to be added to both is_jma_earthquake_filename and
 * jma_earthquake_url.
 */
#include "services/jma_earthquake.hpp"

#include <array>
#include <algorithm>

#include "services/path_pieces.hpp"
#include "services/public_data_handlers.hpp"
#include "services/public_fetch.hpp"
#include "support/endpoints.hpp"
#include "support/digits.hpp"

namespace quorvel::services {
namespace {

constexpr std::string_view kListName = "list.json";
constexpr std::string_view kFeedName = "eqvol_l.xml";
constexpr std::string_view kReportSuffix = ".xml";
constexpr std::array<std::string_view, 4> kReportTypes = {"VXSE52", "VXSE53", "VXSE61", "VXSE62"};

constexpr std::size_t kJmaQuakeBodyCap = 4 * 1024 * 1024;

// Accepts, for example, "20240101071045_0_VXSE53_010000.xml". As each piece is either digits or a
// listed type, an accepted name cannot contain a slash, a dot before the suffix, or a query mark.
bool is_report_name(std::string_view file) {
    if (!file.ends_with(kReportSuffix)) return false;
    file.remove_suffix(kReportSuffix.size());
    // Three separators mean four pieces, which makes the indexes 0 to 3 below valid. Empty pieces
    // still count and then fail their minimum length.
    if (std::count(file.begin(), file.end(), '_') != 3) return false;
    const auto pieces = split_at(file, '_');
    return support::is_digit_run(pieces[0], 14, 14) && support::is_digit_run(pieces[1], 1, 6) &&
           std::find(kReportTypes.begin(), kReportTypes.end(), pieces[2]) != kReportTypes.end() &&
           support::is_digit_run(pieces[3], 6, 6);
}

}  // namespace

bool is_jma_earthquake_filename(std::string_view file) {
    return file == kListName || file == kFeedName || is_report_name(file);
}

Result<std::string> jma_earthquake_url(std::string_view file, std::string_view www_origin,
                                       std::string_view data_origin) {
    // The list lives under the web origin; the feed and the reports share the data origin but not
    // a directory.
    if (file == kListName) return join_origin(www_origin, "/bosai/quake/data/list.json");
    if (file == kFeedName) return join_origin(data_origin, "/developer/xml/feed/eqvol_l.xml");
    if (is_report_name(file)) return join_origin(data_origin, "/developer/xml/data/" + std::string(file));
    return fail(std::string(kInvalidJmaEarthquakeFilename));
}

Result<std::string> fetch_jma_earthquake_file(std::string_view file) {
    const auto& table = endpoints();
    auto url = jma_earthquake_url(file, table.url("jma-www"), table.url("jma-data"));
    if (!url) return std::move(url).take_error();

    HttpRequest request;
    request.url = std::move(url).value();
    request.connect_timeout = std::chrono::seconds(5);
    request.timeout = std::chrono::seconds(15);
    auto client = make_public_client();
    auto fetched = fetch_capped(*client, std::move(request), {.cap = kJmaQuakeBodyCap, .too_large = kJmaResponseTooLarge});
    if (!fetched) return std::move(fetched).take_error();
    // The body is answered as text without being parsed, so its encoding is tested here.
    if (auto error = utf8_error(fetched->body)) return fail(std::move(*error));
    return std::move(fetched->body);
}

// Gives the same error text as jma_earthquake_url, so a bad name reads alike wherever it is
// caught.
Status check_get_jma_earthquake_file(const app::Call& call) {
    auto file = call.arg<std::string>("file");
    if (!file) return std::move(file).take_error();
    if (!is_jma_earthquake_filename(*file)) return fail(std::string(kInvalidJmaEarthquakeFilename));
    return {};
}

app::Answer handle_get_jma_earthquake_file(app::Call& call) {
    auto file = call.arg<std::string>("file");
    if (!file) return std::move(file).take_error();
    return app::answer_of(fetch_jma_earthquake_file(*file));
}

}  // namespace quorvel::services
