#pragma once
// What the public-data commands share: one GET whose body is read against a cap,
// the status error texts, the UTF-8 check and the JSON reading of fetched bodies.
// None of them keeps state; each call builds what it needs and drops it.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "platform/http_client.hpp"
#include "support/result.hpp"

namespace quorvel::services {

// A client trusting the endpoint table's extra CA file beside the system store.
std::unique_ptr<HttpClient> make_public_client();

// "HTTP status client error (404 Not Found)" for 4xx, "HTTP status server error
// (503 Service Unavailable)" for 5xx; a code without a standard phrase shows
// "<unknown status code>" in its place.
std::string http_status_error(long status);

// "404 Not Found": the code, a blank and its standard reason phrase.
std::string status_with_reason(long status);

// Null when the bytes are UTF-8; else the decoder's message, "invalid utf-8
// sequence of <n> bytes from index <i>" or "incomplete utf-8 byte sequence from
// index <i>", where <i> is the length of the valid prefix and <n> the length of
// the invalid sequence found there.
std::optional<std::string> utf8_error(std::string_view bytes);

// The bytes as one JSON text (only white space may follow); a failure reads
// "<parser message> at line L column C".
Result<nlohmann::json> parse_fetched_json(std::string_view body);

// What a command does with an answer, judged from its status alone.
struct StatusVerdict {
    enum class Kind { read_body, skip_body, refuse } kind = Kind::read_body;
    std::string error{};  // for `refuse`

    static StatusVerdict read() { return {}; }
    static StatusVerdict skip() { return {Kind::skip_body, {}}; }
    static StatusVerdict refuse(std::string error) { return {Kind::refuse, std::move(error)}; }
};

// Statuses from 400 to 599 refused with `http_status_error`; every other status,
// redirects included, goes on to the body.
StatusVerdict refuse_error_status(long status);

struct CappedFetch {
    std::size_t cap = 0;           // a body of exactly this many bytes passes
    std::string_view too_large{};  // the error when the body would pass the cap
    StatusVerdict (*judge_status)(long status) = refuse_error_status;
};

struct FetchedBody {
    HttpResponseHead head{};
    std::string body{};
};

// Sends `request`, judges the status before any body byte is kept, then reads the
// body chunk by chunk: a chunk that would take the bytes held past the cap ends
// the call with `fetch.too_large`. Transport failures pass the client's text
// through. A skipped body comes back empty.
Result<FetchedBody> fetch_capped(HttpClient& client, HttpRequest request, const CappedFetch& fetch);

}  // namespace quorvel::services
