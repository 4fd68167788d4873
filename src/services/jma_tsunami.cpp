/*
 * Fetches tsunami documents by file name from the web origin and answers them as parsed JSON. The
 * name must be the list or have a report's four-part stem before it is joined to the data
 * directory; the fetch then runs under a size cap and the body goes through the JSON parser. The
 * too-large message is shared with the earthquake files, while the bad-name message is separate.
 */
#include "services/jma_tsunami.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "services/jma_earthquake.hpp"
#include "services/path_pieces.hpp"
#include "services/public_data_handlers.hpp"
#include "services/public_fetch.hpp"
#include "support/endpoints.hpp"
#include "support/digits.hpp"

namespace quorvel::services {
namespace {

constexpr std::string_view kSuffix = ".json";
constexpr std::size_t kJmaTsunamiBodyCap = 2 * 1024 * 1024;

}  // namespace

bool is_jma_tsunami_filename(std::string_view file) {
    if (!file.ends_with(kSuffix)) return false;
    // Has to come before the pattern: "list" has no underscores and would fail the count below.
    if (file == "list.json") return true;
    while (file.ends_with(kSuffix)) file.remove_suffix(kSuffix.size());
    if (std::count(file.begin(), file.end(), '_') != 3) return false;
    // Exactly three underscores were counted, so pieces 0 to 3 exist.
    const auto pieces = split_at(file, '_');
    // "20240101072200_20240101071000_VTSE41_0.json" fits. Unlike an earthquake report, the second
    // piece needs all 14 digits and the last may be as short as one.
    return support::is_digit_run(pieces[0], 14, 14) && support::is_digit_run(pieces[1], 14, 14) && pieces[2] == "VTSE41" &&
           support::is_digit_run(pieces[3], 1, 6);
}

Result<std::string> jma_tsunami_url(std::string_view file, std::string_view www_origin) {
    // Testing here keeps a refused name from ever becoming an address, whichever function asks for
    // one.
    if (!is_jma_tsunami_filename(file)) return fail(std::string(kInvalidJmaTsunamiFilename));
    return join_origin(www_origin, "/bosai/tsunami/data/" + std::string(file));
}

Result<nlohmann::json> fetch_jma_tsunami(std::string_view file) {
    auto url = jma_tsunami_url(file, endpoints().url("jma-www"));
    if (!url) return std::move(url).take_error();

    HttpRequest request;
    request.url = std::move(url).value();
    request.connect_timeout = std::chrono::seconds(5);
    request.timeout = std::chrono::seconds(12);
    auto client = make_public_client();
    auto fetched = fetch_capped(*client, std::move(request), {.cap = kJmaTsunamiBodyCap, .too_large = kJmaResponseTooLarge});
    if (!fetched) return std::move(fetched).take_error();
    return parse_fetched_json(fetched->body);
}

// Refuses a bad name without any request; the fetch tests it again through jma_tsunami_url.
Status check_get_jma_tsunami(const app::Call& call) {
    auto file = call.arg<std::string>("file");
    if (!file) return std::move(file).take_error();
    if (!is_jma_tsunami_filename(*file)) return fail(std::string(kInvalidJmaTsunamiFilename));
    return {};
}

app::Answer handle_get_jma_tsunami(app::Call& call) {
    auto file = call.arg<std::string>("file");
    if (!file) return std::move(file).take_error();
    return app::answer_of(fetch_jma_tsunami(*file));
}

}  // namespace quorvel::services
