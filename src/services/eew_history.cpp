/*
 * Turns a provider name, a path and a query into one GET against an earthquake-warning archive and
 * answers the body as text. The path is matched against the provider's allowed shapes, then the
 * query length is tested, and only after both does eew_history_url build an address from the
 * endpoint table's origin. fetch_eew_history sends it under a size cap and tests the status and
 * the UTF-8 form of the body. The call check applies the same path and length rules without
 * touching the network, and the fetch applies them again, so the handler does not rely on the
 * check having run.
 */
#include "services/eew_history.hpp"

#include <algorithm>

#include "services/path_pieces.hpp"
#include "services/public_data_handlers.hpp"
#include "services/public_fetch.hpp"
#include "support/curl_url.hpp"
#include "support/endpoints.hpp"
#include "support/digits.hpp"
#include "support/percent_encoding.hpp"

namespace quorvel::services {
namespace {

constexpr std::size_t kHistoryBodyCap = 4 * 1024 * 1024;

// The two numbers given to is_digit_run are the least and greatest length, so only exact lengths
// pass: "202401" and "20240101071045" are accepted, the eight digits of "20240101" are not. The
// empty path stands for the root of the archive.
bool is_japan_path(std::string_view path) {
    return path.empty() || support::is_digit_run(path, 6, 6) || support::is_digit_run(path, 14, 14);
}

bool is_china_path(std::string_view path) {
    if (path == "events") return true;
    // Bounds the split to three pieces at most. "deliveries/12/raw" has two slashes and goes on; a
    // path with a third slash is refused before it is split.
    if (std::count(path.begin(), path.end(), '/') > 2) return false;
    const auto pieces = split_at(path, '/');
    if (pieces.size() == 2) return pieces[0] == "events" && support::is_hex_run(pieces[1], 32);
    if (pieces.size() == 3) {
        // The id may have any number of digits from one up, but an empty one, as in
        // "deliveries//raw", fails.
        return pieces[0] == "deliveries" && support::is_digit_run(pieces[1], 1, std::string_view::npos) && pieces[2] == "raw";
    }
    return false;
}

// Redirects are refused here too: they are not followed, so a 302 arrives as the final status and
// lies outside 200 to 299.
StatusVerdict judge_history_status(long status) {
    if (status < 200 || status > 299) return StatusVerdict::refuse("历史 EEW 查询失败（" + status_with_reason(status) + "）");
    return StatusVerdict::read();
}

}  // namespace

bool is_history_path(std::string_view provider, std::string_view path) {
    if (provider == "japan") return is_japan_path(path);
    if (provider == "china") return is_china_path(path);
    return false;
}

std::string history_query_text(std::string_view query) {
    return support::percent_encoded(query, support::PercentSet::special_query);
}

Result<std::string> eew_history_url(std::string_view provider, std::string_view path, std::string_view query,
                                    std::string_view japan_origin, std::string_view china_origin) {
    if (!is_history_path(provider, path)) return fail("Invalid history path");
    // The bound counts raw bytes, before encoding. A query of 2000 spaces passes and grows to 6000
    // characters, since each space becomes "%20".
    if (query.size() > kMaxHistoryQueryBytes) return fail("History query too long");

    // The other branch can only mean "china", because is_history_path has already refused every
    // other provider. An empty japan path leaves the bare root as the address.
    const std::string base = provider == "japan" ? join_origin(japan_origin, "/") : join_origin(china_origin, "/api/v1/");
    const std::string text = base + std::string(path);
    auto url = make_curl_url();
    if (!url) return fail("out of memory");
    if (auto code = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0); code != CURLUE_OK) {
        return fail(curl_url_strerror(code));
    }
    auto full = url_part(url.get(), CURLUPART_URL);
    if (!full) return fail("invalid URL " + text);
    // Appended as text: the URL parser would rewrite the escapes the caller chose.
    if (!query.empty()) *full += "?" + history_query_text(query);
    return std::move(*full);
}

Result<std::string> fetch_eew_history(std::string_view provider, std::string_view path, std::string_view query) {
    const auto& table = endpoints();
    auto url = eew_history_url(provider, path, query, table.url("eew-history-japan"), table.url("eew-history-china"));
    if (!url) return std::move(url).take_error();

    HttpRequest request;
    request.url = std::move(url).value();
    request.connect_timeout = std::chrono::seconds(8);
    request.timeout = std::chrono::seconds(25);
    auto client = make_public_client();
    auto fetched = fetch_capped(*client, std::move(request),
                                {.cap = kHistoryBodyCap, .too_large = "History response too large", .judge_status = judge_history_status});
    if (!fetched) return std::move(fetched).take_error();
    if (auto error = utf8_error(fetched->body)) return fail(std::move(*error));
    return std::move(fetched->body);
}

namespace {

struct HistoryArgs {
    std::string provider;
    std::string path;
    std::string query;
};

Result<HistoryArgs> history_args(const app::Call& call) {
    auto provider = call.arg<std::string>("provider");
    if (!provider) return std::move(provider).take_error();
    auto path = call.arg<std::string>("path");
    if (!path) return std::move(path).take_error();
    auto query = call.arg<std::string>("query");
    if (!query) return std::move(query).take_error();
    return HistoryArgs{std::move(provider).value(), std::move(path).value(), std::move(query).value()};
}

}  // namespace

// Tests path before length, the order eew_history_url uses, so a call that breaks both rules gets
// the same message from either.
Status check_get_eew_history(const app::Call& call) {
    auto args = history_args(call);
    if (!args) return std::move(args).take_error();
    if (!is_history_path(args->provider, args->path)) return fail("Invalid history path");
    if (args->query.size() > kMaxHistoryQueryBytes) return fail("History query too long");
    return {};
}

app::Answer handle_get_eew_history(app::Call& call) {
    auto args = history_args(call);
    if (!args) return std::move(args).take_error();
    return app::answer_of(fetch_eew_history(args->provider, args->path, args->query));
}

}  // namespace quorvel::services
