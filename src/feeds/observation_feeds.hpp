#pragma once
// The KMA PEWS and P-Alert observation feeds: the requests the map-feed worker
// sends for the hub sources "kma" and "palert", and the reading of the answers.
//
// Nothing here does I/O or reads a clock. The worker's driver sends the
// described request on its map-feed HTTP client (honouring `timeout` and
// `max_body_bytes`) and hands the status code and body back to the readers.
// Every failure text below is for logs: the hub only learns "request-failed".

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "support/result.hpp"

namespace quorvel::feeds {

// Outside bodies are read whole, so each is capped before it is parsed.
inline constexpr std::size_t kObservationMaxBodyBytes = 2'097'152;
// Nesting allowed in an answer; the KMA snapshot needs 3, P-Alert answers are
// forwarded whole and stay far below this.
inline constexpr std::size_t kObservationMaxJsonDepth = 128;

inline constexpr std::string_view kOversizedKmaBody = "Oversized KMA PEWS response";
inline constexpr std::string_view kOversizedPalertBody = "Oversized P-Alert response";
inline constexpr std::string_view kInvalidHeaderValue = "invalid HTTP header value";
inline constexpr std::string_view kPalertMissingTimestamp = "P-Alert frame has no usable time stamp";
inline constexpr std::string_view kInvalidTaiwanStationFrame = "Invalid Taiwan station frame";

// Resolves `reference` against the absolute URL `base` (RFC 3986, libcurl's URL
// API): "v1/x" against "https://h/api/" gives "https://h/api/v1/x", "/p" gives
// "https://h/p". Fails with the URL parser's description of the fault.
Result<std::string> resolve_url_reference(std::string_view base, std::string_view reference);

struct FeedRequestHeader {
    std::string name;
    std::string value;
    bool operator==(const FeedRequestHeader&) const = default;
};

// One HTTP request as the driver must send it.
struct ObservationRequest {
    std::string method;  // "GET" or "POST"
    std::string url;
    std::vector<FeedRequestHeader> headers;
    std::string body;
    std::chrono::milliseconds timeout{0};  // the whole exchange
    std::size_t max_body_bytes = kObservationMaxBodyBytes;
};

// Text that may travel as an HTTP header value: no control character other
// than tab, and no DEL.
bool is_sendable_header_value(std::string_view value);

// ---------------------------------------------------------------------------
// KMA PEWS ("kma")

inline constexpr std::string_view kKmaPewsPath = "v1/observations/kma-pews/latest";
// The map-feed HTTP client's total request time-out.
inline constexpr std::chrono::milliseconds kMapFeedRequestTimeout{6'000};
// A validator is the frame time text of the last snapshot; anything longer than
// this is not a frame time and is not sent back.
inline constexpr std::size_t kMaxKmaValidatorBytes = 256;

struct KmaPewsReading {
    std::uint32_t index = 0;
    double latitude = 0;
    double longitude = 0;
    std::int32_t raw_code = 0;
    std::optional<double> intensity;
    std::optional<std::string> label;
    std::string color;
    std::string status;
};

struct KmaPewsSnapshot {
    std::string frame_time;
    std::uint8_t phase = 0;
    bool station_list_changed = false;
    std::vector<KmaPewsReading> readings;
};

// The conditional GET of the latest snapshot. `api_base` is the observation API
// address as `validate_observation_api_base` answers it (a path without a
// trailing "/" is treated as a folder all the same). With a validator the header
// "if-none-match" carries it in double quotes; a validator that is no valid
// header text fails with kInvalidHeaderValue and nothing must be sent.
Result<ObservationRequest> kma_pews_request(std::string_view api_base, const std::optional<std::string>& validator);

// The `readings` array, element by element (object or array form per reading).
Result<std::vector<KmaPewsReading>> read_kma_pews_readings(const nlohmann::json& value);

// A whole body holding one snapshot (white space may surround it).
Result<KmaPewsSnapshot> read_kma_pews_snapshot(std::string_view body);

// The snapshot as published: only the known fields, keys in byte order, every
// reading with all eight keys (`intensity` and `label` null when none).
nlohmann::json kma_pews_payload(const KmaPewsSnapshot& snapshot);

// What an answer means for the pass: 304 gives no value ("unchanged", the body is
// not looked at), 2xx gives the payload, anything else fails.
Result<std::optional<nlohmann::json>> read_kma_pews_answer(long status, std::string_view body);

// The validator to keep after publishing `payload`: its `frameTime` when that is
// a string that can be sent back; otherwise none, so the next request goes out
// unconditionally instead of failing for ever.
std::optional<std::string> kma_validator_from_payload(const nlohmann::json& payload);

// ---------------------------------------------------------------------------
// P-Alert ("palert")

inline constexpr std::string_view kPalertQuery =
    "query ($recordTime: Float, $type: Int, $token: String) { realtimePGA(recordTime: $recordTime, type: $type, "
    "token: $token) { dataVals timestamp } }";
inline constexpr std::chrono::milliseconds kPalertRequestTimeout{8'000};
// A frame stamped further ahead of the local clock than this is refused.
inline constexpr std::int64_t kPalertMaxAheadMs = 10'000;
// Integer time stamps below this count seconds, from it on milliseconds.
inline constexpr std::int64_t kPalertMillisecondsFrom = 1'000'000'000'000;

// {"query":"<kPalertQuery>","variables":{"recordTime":0,"token":"","type":0}}
std::string palert_request_body();

// The POST of the query to `endpoint_url`, the whole URL of the endpoint "palert"
// (any endpoint that takes the query and answers in its shape).
Result<ObservationRequest> palert_request(std::string_view endpoint_url);

// The frame time of a `timestamp` value: RFC 3339 text, or an integer count of
// seconds (below 10^12) or milliseconds. Refuses everything else, and times
// outside the years 0000-9999 that RFC 3339 text can carry.
Result<std::int64_t> palert_frame_time(const nlohmann::json& timestamp);

// Reads an answer: fails on status 400-599, an oversized or malformed body, a
// missing time stamp, `dataVals` not an object, or a frame more than 10 s ahead
// of `now_ms` (Unix ms). The payload is {"frameTime": <RFC 3339 UTC>, "payload": <the answer>}.
Result<nlohmann::json> read_palert_answer(long status, std::string_view body, std::int64_t now_ms);

}  // namespace quorvel::feeds
