/*
 * Checks request building and answer reading for two observation feeds, handing literal status
 * codes and bodies to the readers instead of fetching them. Builders and readers return a result
 * that holds either a value or an error text, so the tests compare exact strings on both sides.
 * For KMA PEWS, the frame time of one published payload travels through the schedule object and
 * comes back as a conditional header on the next request. For P-Alert, the timestamp inside the
 * answer is normalised to milliseconds and judged against a clock value that the test passes in.
 * Expected JSON is compared byte for byte where member order matters.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "feeds/map_feed_worker.hpp"
#include "feeds/observation_feeds.hpp"

namespace quorvel::feeds {
namespace {

using nlohmann::json;

// Milliseconds since the epoch, equal to 2023-11-14T22:13:20Z. It stands in for the current time,
// so the limits on future frames can be tested to the millisecond.
constexpr std::int64_t kObservationNow = 1'700'000'000'000;

// Mixes both spellings of a reading: objects with named fields, and an array whose positions are
// index, latitude, longitude, rawCode, intensity, label, color, status. The first reading leaves
// out intensity and label while the third sets them to null, and both must publish null. "extra"
// and "pgaGal" are unknown fields that must be accepted but dropped.
const std::string kSnapshot = R"({
  "frameTime": "2024-03-01T12:00:00+09:00", "phase": 2, "stationListChanged": false, "extra": [1],
  "readings": [
    {"index": 7, "latitude": 37, "longitude": 127.5, "rawCode": -3, "color": "#fff", "status": "ok", "pgaGal": 1},
    [8, 35.1, 129.0, 12, 3.5, "Busan", "#000", "unavailable"],
    {"index": 9, "latitude": 36.0, "longitude": 128.0, "rawCode": 0, "intensity": null, "label": null,
     "color": "#111", "status": "reserved"}
  ]})";

// Reduces a result to its error text. An empty string means the answer was accepted, which
// includes a 304 that carries no payload.
std::string answer_error(long status, std::string_view body) {
    auto answer = read_kma_pews_answer(status, body);
    return answer ? "" : answer.error();
}

// The base URL may end with a slash or not; both spellings must give the same address, without a
// doubled or missing slash.
TEST(KmaPews, RequestUrlAndValidatorHeader) {
    for (std::string_view base : {"https://obs.example/api/", "https://obs.example/api"}) {
        auto request = kma_pews_request(base, std::nullopt);
        ASSERT_TRUE(request.ok()) << request.error();
        EXPECT_EQ(request->method, "GET");
        EXPECT_EQ(request->url, "https://obs.example/api/v1/observations/kma-pews/latest");
        EXPECT_TRUE(request->headers.empty());
        EXPECT_EQ(request->timeout, std::chrono::milliseconds(6'000));
        EXPECT_EQ(request->max_body_bytes, kObservationMaxBodyBytes);
    }

    const std::string validator = "2024-03-01T03:00:00Z";  // 20 characters
    auto conditional = kma_pews_request("http://127.0.0.1:8080/", validator);
    ASSERT_TRUE(conditional.ok());
    EXPECT_EQ(conditional->url, "http://127.0.0.1:8080/v1/observations/kma-pews/latest");
    ASSERT_EQ(conditional->headers.size(), 1u);
    // The validator is sent wrapped in double quotes, which is why 20 characters become a header
    // value of 22.
    EXPECT_EQ(conditional->headers[0], (FeedRequestHeader{"if-none-match", "\"2024-03-01T03:00:00Z\""}));
    EXPECT_EQ(conditional->headers[0].value.size(), 22u);

    // A tab is legal inside a header value, whereas CR, LF, NUL and DEL are refused. The explicit
    // length 3 keeps the NUL inside the string; without it the constructor would stop after "a"
    // and the case would test nothing.
    EXPECT_TRUE(kma_pews_request("https://obs.example/", std::string("a\tb")).ok());
    for (std::string bad : {std::string("a\r\nx-injected: 1"), std::string("a\0b", 3), std::string("a\x7F")}) {
        EXPECT_EQ(kma_pews_request("https://obs.example/", bad).error(), kInvalidHeaderValue);
    }
    EXPECT_FALSE(kma_pews_request("not a url", std::nullopt).ok());
}

TEST(KmaPews, ValidatorGoesOutOnTheSecondRequestOnly) {
    MapFeedSchedule worker("kma");
    auto plan = worker.plan_cycle({.has_api_base_url = true, .generation = 1}, kObservationNow);
    ASSERT_EQ(plan.action, CycleAction::fetch);
    EXPECT_TRUE(kma_pews_request("https://obs.example/", worker.kma_validator())->headers.empty());

    // The order matters: start the pass, finish it, then take the payload. Only the last call
    // hands the payload to the worker, so that is where the frame time for the next request can
    // come from.
    worker.pass_started(kObservationNow);
    auto payload = read_kma_pews_answer(200, kSnapshot);
    // Two layers are checked because the result may be an error, and a successful one may still
    // hold no payload. The double dereference below needs both to be present.
    ASSERT_TRUE(payload.ok() && payload->has_value());
    ASSERT_TRUE(worker.pass_finished(PassOutcome::payload, false, 1, kObservationNow + 50));
    (void)worker.take_payload(**payload, kObservationNow + 50);

    // The pass finished at +50, so +1'050 is one second later, and a fetch must be due by then.
    ASSERT_EQ(worker.plan_cycle({.has_api_base_url = true, .generation = 1}, kObservationNow + 1'050).action, CycleAction::fetch);
    auto second = kma_pews_request("https://obs.example/", worker.kma_validator());
    ASSERT_EQ(second->headers.size(), 1u);
    EXPECT_EQ(second->headers[0].value, "\"2024-03-01T12:00:00+09:00\"");

    // New subscription options forget the validator.
    plan = worker.plan_cycle({.has_api_base_url = true, .generation = 2}, kObservationNow + 1'100);
    // The clock has moved only 50 ms since the last plan; the generation going from 1 to 2 is what
    // marks the options as changed.
    EXPECT_TRUE(plan.options_changed);
    EXPECT_TRUE(kma_pews_request("https://obs.example/", worker.kma_validator())->headers.empty());
}

// The frame time is treated as opaque text, so "not a time" is kept. A number, a value with line
// breaks or one of 257 characters yields no validator, and the next request then goes out
// unconditional.
TEST(KmaPews, AValidatorThatCannotBeSentIsNotKept) {
    EXPECT_EQ(kma_validator_from_payload(json{{"frameTime", "not a time"}}), std::optional<std::string>("not a time"));
    EXPECT_EQ(kma_validator_from_payload(json{{"frameTime", 5}}), std::nullopt);
    EXPECT_EQ(kma_validator_from_payload(json{{"frameTime", "x\r\ny"}}), std::nullopt);
    EXPECT_EQ(kma_validator_from_payload(json{{"frameTime", std::string(257, 'x')}}), std::nullopt);
}

TEST(KmaPews, PublishesTheKnownFieldsInByteOrder) {
    auto answer = read_kma_pews_answer(200, kSnapshot);
    ASSERT_TRUE(answer.ok()) << answer.error();
    ASSERT_TRUE(answer->has_value());
    // Object keys come out sorted by byte, because the default nlohmann object is an ordered map.
    // Latitude 37 is published as 37.0 since coordinates are stored as floating point.
    EXPECT_EQ((*answer)->dump(),
              R"({"frameTime":"2024-03-01T12:00:00+09:00","phase":2,"readings":[)"
              R"({"color":"#fff","index":7,"intensity":null,"label":null,"latitude":37.0,"longitude":127.5,"rawCode":-3,"status":"ok"},)"
              R"({"color":"#000","index":8,"intensity":3.5,"label":"Busan","latitude":35.1,"longitude":129.0,"rawCode":12,"status":"unavailable"},)"
              R"({"color":"#111","index":9,"intensity":null,"label":null,"latitude":36.0,"longitude":128.0,"rawCode":0,"status":"reserved"}],)"
              R"("stationListChanged":false})");

    // The whole snapshot may also be an array, in the order frameTime, phase, stationListChanged,
    // readings.
    auto array_form = read_kma_pews_answer(200, R"(["t", 0, true, []])");
    ASSERT_TRUE(array_form.ok()) << array_form.error();
    EXPECT_EQ((*array_form)->dump(), R"({"frameTime":"t","phase":0,"readings":[],"stationListChanged":true})");
}

TEST(KmaPews, AnswersThatFailThePass) {
    // A 304 succeeds with an empty optional and its body is not parsed, so text that is not JSON
    // does no harm.
    EXPECT_EQ(answer_error(304, "not even json"), "");
    EXPECT_FALSE(read_kma_pews_answer(304, "")->has_value());

    // Wraps the given fields in a snapshot with a single reading, so each case varies just the
    // reading.
    auto reading = [](std::string fields) {
        return R"({"frameTime":"t","phase":1,"stationListChanged":false,"readings":[{)" + fields + "}]}";
    };
    // Holds every required field of a reading. Appending a second index gives the duplicate case:
    // the wrapper takes 67 characters, these fields 73, and the comma and repeated key 8, so the
    // error points at column 148.
    const std::string full = R"("index":1,"latitude":1,"longitude":2,"rawCode":3,"color":"c","status":"s")";
    struct Case {
        long status;
        std::string body;
        std::string error;
    };
    // The 500 and 302 rows carry a valid snapshot, so only the status can fail them. The oversized
    // body is all spaces, which would give an EOF error if it were parsed before its size was
    // checked. Numbers are strict: 1e2 counts as floating point although it is whole, 2147483648
    // is one above the i32 maximum, and 256 is one above the u8 maximum. In the nesting row the
    // 129th opening bracket is the one refused.
    const std::vector<Case> cases = {
        {500, kSnapshot, "KMA PEWS HTTP 500"},
        {302, kSnapshot, "KMA PEWS HTTP 302"},
        {200, "", "EOF while parsing a value at line 1 column 0"},
        {200, "{} {}", "trailing characters at line 1 column 4"},
        {200, reading(R"("index":1,"latitude":1,"longitude":2,"rawCode":3,"status":"s")"), "missing field `color`"},
        {200, reading(full + R"(,"index":2)"), "duplicate field `index` at line 1 column 148"},
        {200, reading(R"("index":1.5,"latitude":1,"longitude":2,"rawCode":3,"color":"c","status":"s")"),
         "invalid type: floating point `1.5`, expected u32"},
        {200, reading(R"("index":1e2,"latitude":1,"longitude":2,"rawCode":3,"color":"c","status":"s")"),
         "invalid type: floating point `100.0`, expected u32"},
        {200, reading(R"("index":1,"latitude":1,"longitude":2,"rawCode":2147483648,"color":"c","status":"s")"),
         "invalid value: integer `2147483648`, expected i32"},
        {200, R"({"frameTime":"t","phase":256,"stationListChanged":false,"readings":[]})",
         "invalid value: integer `256`, expected u8"},
        {200, R"({"frameTime":"t","phase":-1,"stationListChanged":false,"readings":[]})",
         "invalid value: integer `-1`, expected u8"},
        {200, R"({"frameTime":"t","phase":1,"stationListChanged":false})", "missing field `readings`"},
        {200, R"({"frameTime":"t","phase":1,"stationListChanged":false,"readings":{}})",
         "invalid type: map, expected a sequence"},
        {200, R"(["t", 1, false])", "invalid length 3, expected struct KmaPewsSnapshot with 4 elements"},
        {200, std::string(kObservationMaxBodyBytes + 1, ' '), "Oversized KMA PEWS response"},
        {200, std::string(129, '[') + std::string(129, ']'), "recursion limit exceeded at line 1 column 129"},
    };
    for (const auto& c : cases) {
        // Prints only the start of the body on failure, since the oversized case would flood the
        // log.
        EXPECT_EQ(answer_error(c.status, c.body), c.error) << c.body.substr(0, 200);
    }
}

TEST(PAlert, RequestBodyIsByteExact) {
    EXPECT_EQ(kPalertQuery.size(), 146u);
    // Variables appear as recordTime, token, type because keys are sorted on output, not in the
    // order the query declares them.
    EXPECT_EQ(palert_request_body(),
              R"({"query":"query ($recordTime: Float, $type: Int, $token: String) { realtimePGA(recordTime: $recordTime, )"
              R"(type: $type, token: $token) { dataVals timestamp } }","variables":{"recordTime":0,"token":"","type":0}})");

    // Unlike the KMA base address, this URL is the full endpoint and must be used unchanged,
    // trailing slash included.
    for (std::string_view url : {"https://proxy.example/graphql/", "https://proxy.example/palert_proxy.php"}) {
        auto request = palert_request(url);
        ASSERT_TRUE(request.ok()) << request.error();
        EXPECT_EQ(request->method, "POST");
        EXPECT_EQ(request->url, url);
        EXPECT_EQ(request->headers, (std::vector<FeedRequestHeader>{{"content-type", "application/json"}}));
        EXPECT_EQ(request->body, palert_request_body());
        EXPECT_EQ(request->timeout, std::chrono::milliseconds(8'000));
    }
}

TEST(PAlert, FrameTimeInSecondsOrMilliseconds) {
    struct Case {
        json timestamp;
        std::optional<std::int64_t> ms;
    };
    // Small integers are read as seconds and large ones as milliseconds: 999'999'999 is multiplied
    // by 1000, while 1'700'000'000'000 is kept. 999'999'999'999 still counts as seconds, which
    // lands far beyond year 9999 and is refused. -62'167'219'201 is one second before year 0000.
    // Floating point numbers are refused even when whole, as with 1.7e12, and text must be a valid
    // date with its offset applied.
    const std::vector<Case> cases = {
        {1'700'000'000, 1'700'000'000'000},
        {999'999'999, 999'999'999'000},
        {1'700'000'000'000, 1'700'000'000'000},
        {0, 0},
        {-5, -5'000},
        {"2024-01-01T09:00:00+09:00", 1'704'067'200'000},
        {"yesterday", std::nullopt},
        {1'700'000'000.5, std::nullopt},
        {1.7e12, std::nullopt},
        {nullptr, std::nullopt},
        {json::object(), std::nullopt},
        {std::uint64_t{9'223'372'036'854'775'808u}, std::nullopt},
        // Integers whose instant has no RFC 3339 spelling (or overflows) are refused.
        {std::numeric_limits<std::int64_t>::min(), std::nullopt},
        {std::numeric_limits<std::int64_t>::max(), std::nullopt},
        {-62'167'219'201, std::nullopt},
        {999'999'999'999, std::nullopt},
    };
    for (const auto& c : cases) {
        auto ms = palert_frame_time(c.timestamp);
        // Turns a failure into an empty optional, so one comparison covers accepted and refused
        // timestamps alike.
        EXPECT_EQ(ms.ok() ? std::optional(*ms) : std::nullopt, c.ms) << c.timestamp.dump();
        if (!ms) {
            EXPECT_EQ(ms.error(), kPalertMissingTimestamp);
        }
    }
}

TEST(PAlert, AnswerReading) {
    // Builds a complete answer around a timestamp. The extensions member lies outside the data the
    // reader needs and shows whether the payload is passed on whole.
    auto body = [](json timestamp, json data_vals = json{{"A01", 1.5}}) {
        return json{{"data", {{"realtimePGA", {{"dataVals", data_vals}, {"timestamp", timestamp}}}}},
                    {"extensions", {{"cost", 1}}}}
            .dump();
    };
    // Ten seconds ahead of the clock is the last accepted instant; the first row of the table
    // below adds one millisecond and is refused.
    auto ahead = read_palert_answer(200, body(kObservationNow + 10'000), kObservationNow);
    ASSERT_TRUE(ahead.ok()) << ahead.error();
    EXPECT_EQ((*ahead)["frameTime"], "2023-11-14T22:13:30+00:00");
    EXPECT_EQ((*ahead)["payload"], json::parse(body(kObservationNow + 10'000)));
    EXPECT_EQ((*ahead)["payload"]["extensions"]["cost"], 1);

    // This timestamp is in seconds and more than three years behind the clock, yet it is accepted:
    // being old does not make a frame invalid here.
    auto old = read_palert_answer(200, body(1'600'000'000), kObservationNow);
    ASSERT_TRUE(old.ok());
    EXPECT_EQ((*old)["frameTime"], "2020-09-13T12:26:40+00:00");

    struct Case {
        long status;
        std::string body;
        std::string error;
    };
    // The two frame errors differ: a time too far ahead, or dataVals that is an array or null,
    // makes the frame invalid, while a timestamp that is absent or unreadable is reported as such.
    // An answer of "[]" is valid JSON but has no path to a timestamp, so it falls in the second
    // group. For the duplicate key, column 10 is the closing quote of the second "a".
    const std::vector<Case> cases = {
        {200, body(kObservationNow + 10'001), "Invalid Taiwan station frame"},
        {200, body(kObservationNow, json::array()), "Invalid Taiwan station frame"},
        {200, body(kObservationNow, nullptr), "Invalid Taiwan station frame"},
        {200, R"({"data":{"realtimePGA":null}})", "P-Alert frame has no usable time stamp"},
        {200, R"({"data":{"realtimePGA":{"dataVals":{},"timestamp":1.5}}})", "P-Alert frame has no usable time stamp"},
        {200, "[]", "P-Alert frame has no usable time stamp"},
        {404, body(kObservationNow), "P-Alert HTTP 404"},
        {599, body(kObservationNow), "P-Alert HTTP 599"},
        {200, "{\"data\":", "EOF while parsing an object at line 1 column 8"},
        {200, R"({"a":1,"a":2})", "duplicate field `a` at line 1 column 10"},
        {200, std::string(kObservationMaxBodyBytes + 1, ' '), "Oversized P-Alert response"},
        {200, std::string(129, '[') + std::string(129, ']'), "recursion limit exceeded at line 1 column 129"},
    };
    for (const auto& c : cases) {
        auto answer = read_palert_answer(c.status, c.body, kObservationNow);
        EXPECT_EQ(answer.ok() ? "" : answer.error(), c.error) << c.body.substr(0, 200);
    }
}

}  // namespace
}  // namespace quorvel::feeds
