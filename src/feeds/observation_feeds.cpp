/*
 * Builds the HTTP requests for two observation feeds and turns their answers into JSON payloads,
 * leaving the sending and the clock to the caller. A KMA PEWS body is read into typed records and
 * the payload is rebuilt from them, while a P-Alert answer is forwarded whole once its time stamp
 * and dataVals have been checked. Both feeds share the URL helpers, the size and depth caps and
 * the Result convention: the first failure ends the work and its text is passed up. Nothing is
 * remembered between calls; one KMA pass is linked to the next by the validator, taken from a
 * published payload and handed back by the caller.
 */
#include "feeds/observation_feeds.hpp"

#include <limits>
#include <memory>

#include <curl/curl.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/json_or_null.hpp"
#include "support/json_read.hpp"
#include "support/rfc3339.hpp"

namespace quorvel::feeds {
namespace {

using nlohmann::json;

// Releases the handle on every early return. unique_ptr does not call its deleter for null, so a
// failed curl_url() needs no special care.
struct CurlUrlDeleter {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

// Text handed out by libcurl has to go back through curl_free; the default deleter of unique_ptr
// would use delete.
struct CurlTextDeleter {
    void operator()(char* text) const { curl_free(text); }
};
using CurlText = std::unique_ptr<char, CurlTextDeleter>;

Error url_error(CURLUcode code) { return fail(std::string("invalid URL: ") + curl_url_strerror(code)); }

// Copies one URL part into an owned string, so the result outlives both the handle and libcurl's
// buffer.
Result<std::string> get_part(CURLU* handle, CURLUPart part) {
    char* raw = nullptr;
    CURLUcode code = curl_url_get(handle, part, &raw, 0);
    // Takes ownership before the code is looked at, so both exits below free whatever came back.
    CurlText text(raw);
    if (code != CURLUE_OK) return url_error(code);
    return std::string(text.get());
}

// The observation API address names a folder; a path without the final "/"
// would otherwise lose its last segment when a reference is resolved.
Result<std::string> as_folder(std::string_view base) {
    CurlUrl handle(curl_url());
    if (!handle) return fail("out of memory");
    if (auto code = curl_url_set(handle.get(), CURLUPART_URL, std::string(base).c_str(), 0); code != CURLUE_OK)
        return url_error(code);
    // libcurl answers "/" for a URL without a path, so such a base already counts as a folder.
    auto path = get_part(handle.get(), CURLUPART_PATH);
    if (!path) return path;
    if (!path->ends_with('/')) {
        // Replaces the path alone. It was read without decoding, so escapes such as %2F go back
        // exactly as they were.
        if (auto code = curl_url_set(handle.get(), CURLUPART_PATH, (*path + "/").c_str(), 0); code != CURLUE_OK)
            return url_error(code);
    }
    return get_part(handle.get(), CURLUPART_URL);
}

// Reads into 64 bits first and narrows after the range check, so 256 is refused instead of
// wrapping to 0.
Result<std::uint8_t> read_u8(const json& value) {
    auto wide = json_read::read<std::uint64_t>(value);
    if (!wide) {
        // nlohmann::json counts unsigned numbers as integers too, hence the double test. It
        // singles out signed values, so -1 is reported as a bad value and a string as a bad type.
        if (value.is_number_integer() && !value.is_number_unsigned())
            return fail(fmt::format("invalid value: integer `{}`, expected u8", value.get<std::int64_t>()));
        return fail(json_read::invalid_type(value, "u8"));
    }
    if (*wide > std::numeric_limits<std::uint8_t>::max())
        return fail(fmt::format("invalid value: integer `{}`, expected u8", *wide));
    return static_cast<std::uint8_t>(*wide);
}

// The signed counterpart of read_u8: 2147483648 fits the wide read but is refused by the range
// check.
Result<std::int32_t> read_i32(const json& value) {
    auto wide = json_read::read<std::int64_t>(value);
    if (!wide) {
        // Printed as uint64 because a number above the int64 maximum would otherwise show up as
        // negative.
        if (value.is_number_unsigned())
            return fail(fmt::format("invalid value: integer `{}`, expected i32", value.get<std::uint64_t>()));
        return fail(json_read::invalid_type(value, "i32"));
    }
    if (*wide < std::numeric_limits<std::int32_t>::min() || *wide > std::numeric_limits<std::int32_t>::max())
        return fail(fmt::format("invalid value: integer `{}`, expected i32", *wide));
    return static_cast<std::int32_t>(*wide);
}

// The record reader notes a failure instead of returning it, so the values it hands out count only
// after failed() has been checked.
Result<KmaPewsReading> read_kma_pews_reading(const json& value) {
    json_read::RecordReader record(value, "KmaPewsReading",
                                   {"index", "latitude", "longitude", "rawCode", "intensity", "label", "color", "status"});
    KmaPewsReading reading;
    reading.index = record.required<std::uint32_t>("index");
    reading.latitude = record.required<double>("latitude");
    reading.longitude = record.required<double>("longitude");
    // Kept as JSON so that read_i32 decides on the range and words the error.
    auto raw_code = record.required<json>("rawCode");
    // Has to precede read_i32, or raw_code would be judged although the record had already failed.
    if (record.failed()) return fail(record.error());
    auto code = read_i32(raw_code);
    if (!code) return std::move(code).take_error();
    reading.raw_code = *code;
    reading.intensity = record.optional<double>("intensity");
    reading.label = record.optional<std::string>("label");
    reading.color = record.required<std::string>("color");
    reading.status = record.required<std::string>("status");
    if (record.failed()) return fail(record.error());
    return reading;
}


// Follows `path` through nested objects; null when a step meets no object.
const json* find_path(const json& root, std::initializer_list<const char*> path) {
    const json* at = &root;
    for (const char* key : path) {
        if (!at->is_object()) return nullptr;
        auto found = at->find(key);
        if (found == at->end()) return nullptr;
        at = &*found;
    }
    // Points into root, so it is good only while root stays in place. A member holding JSON null
    // still gives a non-null pointer, which is why callers test the type as well.
    return at;
}

// The instants RFC 3339 text can name: 0000-01-01T00:00:00Z to 9999-12-31T23:59:59.999Z.
constexpr std::int64_t kEarliestRfc3339Ms = -62'167'219'200'000;
constexpr std::int64_t kLatestRfc3339Ms = 253'402'300'799'999;

}  // namespace

Result<std::string> resolve_url_reference(std::string_view base, std::string_view reference) {
    CurlUrl handle(curl_url());
    if (!handle) return fail("out of memory");
    if (auto code = curl_url_set(handle.get(), CURLUPART_URL, std::string(base).c_str(), 0); code != CURLUE_OK)
        return url_error(code);
    // On a handle that already holds a URL, libcurl resolves the new text against it, so the base
    // must be set first. An absolute reference replaces the base altogether.
    if (auto code = curl_url_set(handle.get(), CURLUPART_URL, std::string(reference).c_str(), 0); code != CURLUE_OK)
        return url_error(code);
    return get_part(handle.get(), CURLUPART_URL);
}

bool is_sendable_header_value(std::string_view value) {
    // The unsigned type matters: where char is signed, UTF-8 bytes from 0x80 up would be negative
    // and fail the test for control characters.
    for (unsigned char c : value) {
        if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    }
    return true;
}

// The folder step comes before the join: a base path "/api" becomes "/api/" and then
// "/api/v1/observations/kma-pews/latest". Without it, "api" would be replaced by "v1".
Result<ObservationRequest> kma_pews_request(std::string_view api_base, const std::optional<std::string>& validator) {
    auto folder = as_folder(api_base);
    if (!folder) return std::move(folder).take_error();
    auto url = resolve_url_reference(*folder, kKmaPewsPath);
    if (!url) return std::move(url).take_error();

    ObservationRequest request;
    request.method = "GET";
    request.url = std::move(*url);
    request.timeout = kMapFeedRequestTimeout;
    if (validator) {
        if (!is_sendable_header_value(*validator)) return fail(std::string(kInvalidHeaderValue));
        // Callers keep the validator bare and the quotes are added here; storing it quoted would
        // double them.
        request.headers.push_back({"if-none-match", "\"" + *validator + "\""});
    }
    return request;
}

// All or nothing: one bad element fails the whole list. An empty array is a valid, empty list.
Result<std::vector<KmaPewsReading>> read_kma_pews_readings(const json& value) {
    if (!value.is_array()) return fail(json_read::invalid_type(value, "a sequence"));
    std::vector<KmaPewsReading> readings;
    readings.reserve(value.size());
    for (const auto& element : value) {
        auto reading = read_kma_pews_reading(element);
        if (!reading) return std::move(reading).take_error();
        readings.push_back(std::move(*reading));
    }
    return readings;
}

Result<KmaPewsSnapshot> read_kma_pews_snapshot(std::string_view body) {
    // A body of exactly the cap is still read; the test comes first so that the parser never works
    // on a larger one.
    if (body.size() > kObservationMaxBodyBytes) return fail(std::string(kOversizedKmaBody));
    auto parsed = json_read::parse_strict(body, kObservationMaxJsonDepth);
    if (!parsed) return std::move(parsed).take_error();

    json_read::RecordReader record(*parsed, "KmaPewsSnapshot", {"frameTime", "phase", "stationListChanged", "readings"});
    KmaPewsSnapshot snapshot;
    snapshot.frame_time = record.required<std::string>("frameTime");
    // Same pattern as rawCode: the raw value is taken first, then read_u8 applies the range.
    auto raw_phase = record.required<json>("phase");
    if (record.failed()) return fail(record.error());
    auto phase = read_u8(raw_phase);
    if (!phase) return std::move(phase).take_error();
    snapshot.phase = *phase;
    snapshot.station_list_changed = record.required<bool>("stationListChanged");
    const json* readings = record.raw("readings");
    // Looked at before the null test, so an earlier fault such as a bad stationListChanged is
    // reported rather than missing readings.
    if (record.failed()) return fail(record.error());
    if (!readings) {
        (void)record.required<json>("readings");  // reports the missing field in the reader's wording
        return fail(record.error());
    }
    auto parsed_readings = read_kma_pews_readings(*readings);
    if (!parsed_readings) return std::move(parsed_readings).take_error();
    snapshot.readings = std::move(*parsed_readings);
    return snapshot;
}

// Key order in the output comes from nlohmann::json's sorted object type, not from the order
// written here.
json kma_pews_payload(const KmaPewsSnapshot& snapshot) {
    // Starts as an explicit array so that a snapshot without readings gives [] and not null.
    json readings = json::array();
    for (const auto& reading : snapshot.readings) {
        readings.push_back(json{
            {"color", reading.color},
            {"index", reading.index},
            {"intensity", support::json_or_null(reading.intensity)},
            {"label", support::json_or_null(reading.label)},
            {"latitude", reading.latitude},
            {"longitude", reading.longitude},
            {"rawCode", reading.raw_code},
            {"status", reading.status},
        });
    }
    return json{
        {"frameTime", snapshot.frame_time},
        {"phase", snapshot.phase},
        {"readings", std::move(readings)},
        {"stationListChanged", snapshot.station_list_changed},
    };
}

Result<std::optional<json>> read_kma_pews_answer(long status, std::string_view body) {
    // An empty optional inside a successful Result means "nothing new", which callers must keep
    // apart from a failure.
    if (status == 304) return std::optional<json>{};
    if (status < 200 || status > 299) return fail(fmt::format("KMA PEWS HTTP {}", status));
    auto snapshot = read_kma_pews_snapshot(body);
    if (!snapshot) return std::move(snapshot).take_error();
    return std::optional<json>{kma_pews_payload(*snapshot)};
}

// Applies the same header test as kma_pews_request, so a validator kept here is not refused there.
// The length is in bytes: 256 passes, 257 does not.
std::optional<std::string> kma_validator_from_payload(const json& payload) {
    const json* frame_time = find_path(payload, {"frameTime"});
    if (!frame_time || !frame_time->is_string()) return std::nullopt;
    const auto& text = frame_time->get_ref<const std::string&>();
    if (text.size() > kMaxKmaValidatorBytes || !is_sendable_header_value(text)) return std::nullopt;
    return text;
}

// The variable names must match those kPalertQuery declares. dump() does the escaping, so the
// query text may contain quotes or line breaks.
std::string palert_request_body() {
    json body{
        {"query", kPalertQuery},
        {"variables", json{{"recordTime", 0}, {"token", ""}, {"type", 0}}},
    };
    return body.dump();
}

Result<ObservationRequest> palert_request(std::string_view endpoint_url) {
    // Resolving the URL against itself checks and normalises it.
    auto url = resolve_url_reference(endpoint_url, endpoint_url);
    if (!url) return std::move(url).take_error();
    ObservationRequest request;
    request.method = "POST";
    request.url = std::move(*url);
    request.headers.push_back({"content-type", "application/json"});
    request.body = palert_request_body();
    request.timeout = kPalertRequestTimeout;
    return request;
}

// Integers are scaled by size: 1700000000 is below 10^12 and becomes 1700000000000, while
// 1700000000000 stays as it is. Just under the limit, 999999999999 counts as seconds, scales to
// 999999999999000 and is refused by the final range check. Fractions, null and other types match
// no branch and fail.
Result<std::int64_t> palert_frame_time(const json& timestamp) {
    std::optional<std::int64_t> frame_time;
    if (timestamp.is_string()) {
        frame_time = json_rfc3339_ms(timestamp);
    } else if (timestamp.is_number_unsigned()) {
        // A count above the int64 maximum leaves frame_time empty and is refused; a plain cast
        // would turn it negative.
        auto count = timestamp.get<std::uint64_t>();
        if (count <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            frame_time = static_cast<std::int64_t>(count);
    } else if (timestamp.is_number_integer()) {
        // In parsed JSON this is a negative count. It is always below the limit, so it is taken as
        // seconds: -1 becomes -1000 ms.
        frame_time = timestamp.get<std::int64_t>();
    }
    if (!frame_time) return fail(std::string(kPalertMissingTimestamp));
    // Text already gives milliseconds and must skip the scaling: one second after the epoch is
    // 1000 and would otherwise become 1000000.
    if (!timestamp.is_string() && *frame_time < kPalertMillisecondsFrom) {
        // Seconds; a count too far before 1970 to scale has no instant to name.
        if (*frame_time < std::numeric_limits<std::int64_t>::min() / 1000)
            return fail(std::string(kPalertMissingTimestamp));
        *frame_time *= 1000;
    }
    if (*frame_time < kEarliestRfc3339Ms || *frame_time > kLatestRfc3339Ms)
        return fail(std::string(kPalertMissingTimestamp));
    return *frame_time;
}

Result<json> read_palert_answer(long status, std::string_view body, std::int64_t now_ms) {
    // Other statuses are not judged here; for them the checks on the body decide.
    if (status >= 400 && status <= 599) return fail(fmt::format("P-Alert HTTP {}", status));
    if (body.size() > kObservationMaxBodyBytes) return fail(std::string(kOversizedPalertBody));
    auto answer = json_read::parse_strict(body, kObservationMaxJsonDepth);
    if (!answer) return std::move(answer).take_error();

    // Stands for an absent timestamp, so that a missing field and one of the wrong type fail
    // through the same path with the same text.
    static const json missing;
    // Both pointers lead into *answer, so they must not be used after it is moved into the result.
    const json* timestamp = find_path(*answer, {"data", "realtimePGA", "timestamp"});
    const json* data_vals = find_path(*answer, {"data", "realtimePGA", "dataVals"});
    auto frame_time = palert_frame_time(timestamp ? *timestamp : missing);
    if (!frame_time) return std::move(frame_time).take_error();
    // A frame exactly 10,000 ms ahead still passes. There is no limit on age, so an old frame is
    // accepted.
    if (!data_vals || !data_vals->is_object() || *frame_time > now_ms + kPalertMaxAheadMs)
        return fail(std::string(kInvalidTaiwanStationFrame));

    return json{
        {"frameTime", format_rfc3339_ms(*frame_time)},
        {"payload", std::move(*answer)},
    };
}

}  // namespace quorvel::feeds
