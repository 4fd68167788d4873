// Settings, key form, REST header and retry-after, and the session's rules.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "dmdata/dmdata.hpp"
#include "dmdata/dmdata_rest.hpp"
#include "dmdata/dmdata_session.hpp"

namespace quorvel::dmdata {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Settings pass two stages: parsing the text and validating the parsed values. The table asks only
// whether a text gets through both, and leaves open which stage refuses it.
TEST(DmdataSettings, FileReadingAndValidation) {
    struct Case {
        std::string text;
        bool valid;
    };
    // Layout is free, and switched-off settings are checked like any others. Refused are an extra,
    // repeated or absent member, an unknown region or classification, an empty list, a repeated
    // classification, 1 in place of true, an array in place of the object, and text after the
    // closing brace.
    const std::vector<Case> cases = {
        {R"({"enabled":true,"region":"auto","classifications":["eew.forecast","telegram.earthquake"]})", true},
        {"{\n  \"enabled\" : false,\n\t\"region\": \"ws004\",\n  \"classifications\": [\"eew.warning\", "
         "\"eew.forecast\"]\n}\n",
         true},
        {R"({"enabled":true,"region":"auto","classifications":["eew.forecast"],"extra":1})", false},
        {R"({"enabled":true,"enabled":true,"region":"auto","classifications":["eew.forecast"]})", false},
        {R"({"enabled":true,"region":"auto"})", false},
        {R"({"enabled":true,"region":"Tokyo","classifications":["eew.forecast"]})", false},
        {R"({"enabled":true,"region":"auto","classifications":[]})", false},
        {R"({"enabled":true,"region":"auto","classifications":["eew.forecast","eew.warning","eew.realtime",)"
         R"("telegram.earthquake","eew.forecast"]})",
         false},
        {R"({"enabled":true,"region":"auto","classifications":["eew.forecast","eew.forecast"]})", false},
        {R"({"enabled":true,"region":"auto","classifications":["telegram.volcano"]})", false},
        {R"({"enabled":1,"region":"auto","classifications":["eew.forecast"]})", false},
        {R"([true,"auto",["eew.forecast"]])", false},
        {R"({"enabled":true,"region":"auto","classifications":["eew.forecast"]} x)", false},
    };
    for (const auto& c : cases) {
        auto config = parse_dmdata_config(c.text);
        // The parse result is tested first because a failed one has no value to dereference;
        // validation runs only on settings that were parsed.
        const bool valid = config && validate_dmdata_settings(*config).ok();
        EXPECT_EQ(valid, c.valid) << c.text;
        // Reached when the text parsed but its values were refused. Both stages must give the same
        // code, so a caller need not know which of them objected.
        if (!valid && config) {
            EXPECT_EQ(validate_dmdata_settings(*config).error(), "invalid_config");
        }
        if (!config) {
            EXPECT_EQ(config.error(), "invalid_config");
        }
    }
    DmdataConfig config{true, "osaka", {"eew.forecast", "telegram.earthquake"}};
    EXPECT_EQ(write_dmdata_config(config),
              R"({"enabled":true,"region":"osaka","classifications":["eew.forecast","telegram.earthquake"]})");
}

// The form is 8 to 512 visible ASCII characters without a colon. The last key is 9 bytes long, so
// the control byte alone is what refuses it.
TEST(DmdataSettings, KeyForm) {
    EXPECT_TRUE(is_valid_dmdata_api_key("abcdefgh"));
    EXPECT_TRUE(is_valid_dmdata_api_key(std::string(512, '~')));
    EXPECT_FALSE(is_valid_dmdata_api_key("abcdefg"));
    EXPECT_FALSE(is_valid_dmdata_api_key(std::string(513, 'a')));
    EXPECT_FALSE(is_valid_dmdata_api_key("abcd efgh"));
    EXPECT_FALSE(is_valid_dmdata_api_key("abcd:efgh"));
    EXPECT_FALSE(is_valid_dmdata_api_key("abcdefgh\x7f"));
}

TEST(DmdataRest, BasicAuthorizationKeepsTheColon) {
    // The colon separates user name and password in Basic credentials; the key is the name and the
    // password is empty. "abcdefgh:" is 9 bytes, which gives 12 Base64 characters without padding.
    // Without the colon the text would end in "=".
    EXPECT_EQ(dmdata_basic_authorization("abcdefgh"), "Basic YWJjZGVmZ2g6");
    HttpRequest request = build_dmdata_request("https://api.example.test/v2", "abcdefgh", "DELETE", "/socket/12");
    EXPECT_EQ(request.url, "https://api.example.test/v2/socket/12");
    ASSERT_EQ(request.headers.size(), 1u);
    EXPECT_EQ(request.headers[0].value, "Basic YWJjZGVmZ2g6");
    // A redirect is returned as the answer and not followed, so the request and its key go only to
    // the address it was built for.
    EXPECT_FALSE(request.follow_redirects);
}

TEST(DmdataRest, RetryAfterAndRefusedAnswers) {
    // Plain digits with an optional "+" are read, and a result above 3600 is cut to 3600, as 86400
    // shows. Anything else counts as no delay: a sign alone, a trailing space, a fraction, or the
    // date form that HTTP also allows. A number too large to hold gives 0 and not the cap.
    const std::vector<std::pair<std::optional<std::string>, std::uint64_t>> values = {
        {std::nullopt, 0}, {"30", 30}, {"+5", 5},  {"5 ", 0},  {"-5", 0},    {"5.0", 0}, {"+", 0},
        {"", 0},           {"86400", 3600},        {"Wed, 21 Oct 2026 07:28:00 GMT", 0},
        {"99999999999999999999999", 0},            {"1\x80", 0}};
    for (const auto& [value, seconds] : values) {
        // A null pointer stands for an absent header and gives 0, the same as an empty value.
        EXPECT_EQ(parse_retry_after_seconds(value ? &*value : nullptr), seconds) << value.value_or("(none)");
    }
    auto refused = read_refused_socket_request(503, {{"Retry-After", "30"}});
    EXPECT_EQ(refused.code, "http_503");
    EXPECT_TRUE(refused.retried);
    EXPECT_EQ(refused.least_delay_s, 30u);
    // The retried flag decides what the session does next: after a 503 it reports reconnecting and
    // asks again, after a 401 it reports error and stops asking.
    EXPECT_TRUE(read_refused_socket_request(409, {}).retried);
    EXPECT_TRUE(read_refused_socket_request(429, {}).retried);
    EXPECT_FALSE(read_refused_socket_request(401, {}).retried);
    EXPECT_FALSE(read_refused_socket_request(403, {}).retried);
}

TEST(DmdataSessionRules, BackoffRunsUpToTwoMinutes) {
    std::uint32_t counter = 0;
    // A fixed made-up time. The rule takes the start and end of an attempt as arguments, so the
    // test needs neither the real clock nor any sleeping.
    const auto start = std::chrono::steady_clock::time_point(1000s);
    std::vector<std::uint64_t> delays;
    // Each call raises the counter and the delay is two to that power: 2 after the first attempt,
    // 64 after the sixth. The seventh would be 128 and is held at 120. The final 0 means the error
    // asked for no least delay of its own.
    for (int i = 0; i < 8; ++i) delays.push_back(dmdata_backoff_seconds(next_backoff_attempt(counter, start, start + 1s), 0));
    EXPECT_EQ(delays, (std::vector<std::uint64_t>{2, 4, 8, 16, 32, 64, 120, 120}));

    // An attempt that lasted a minute starts the series again.
    EXPECT_EQ(dmdata_backoff_seconds(next_backoff_attempt(counter, start, start + 60s), 0), 2u);
    // The counter went back to 1 with the long attempt above, so a short one now makes it 2, which
    // gives 4 seconds.
    EXPECT_EQ(dmdata_backoff_seconds(next_backoff_attempt(counter, start, start + 1s), 0), 4u);

    // The error's own least delay wins when longer.
    counter = 3;
    // The counter moves from 3 to 4, which gives 16 seconds; the 30 asked for is longer and is
    // used. The next line takes the least delay of 4409, which is 120 seconds even at attempt 0.
    EXPECT_EQ(dmdata_backoff_seconds(next_backoff_attempt(counter, start, start), 30), 30u);
    EXPECT_EQ(dmdata_backoff_seconds(0, service_error_least_delay(4409)), 120u);
    EXPECT_EQ(dmdata_read_deadline(false), 15s);
    EXPECT_EQ(dmdata_read_deadline(true), 90s);
    EXPECT_FALSE(service_error_retried(4808));
    EXPECT_FALSE(service_error_retried(4400));
    EXPECT_FALSE(service_error_retried(4641));
    EXPECT_TRUE(service_error_retried(4409));
    // Code 0 is what a service error without a numeric code is read as, so such an error is
    // retried.
    EXPECT_TRUE(service_error_retried(0));
}

TEST(DmdataSessionRules, SocketRequestAndAnswer) {
    EXPECT_EQ(dmdata_socket_request_body({"eew.forecast", "telegram.earthquake"}),
              R"({"classifications":["eew.forecast","telegram.earthquake"],"test":"no","appName":"QuorvelWeather",)"
              R"("formatMode":"raw"})");
    // The service may give the id as a number or as a string of digits; the grant holds it as text
    // in both cases.
    auto integer = read_socket_answer(R"({"status":"ok","websocket":{"id":12345,"url":"wss://x"}})");
    EXPECT_FALSE(integer.failure);
    EXPECT_EQ(integer.grant.socket_id, "12345");
    EXPECT_EQ(integer.grant.url, "wss://x");

    struct Case {
        std::string body;
        bool retried;
    };
    // Text that is not JSON is retried. JSON that parses but has the wrong status, an id that is
    // not made of digits, a negative id or no websocket member is a final failure, although the
    // error code is the same.
    for (const auto& c : std::vector<Case>{{"not json", true},
                                           {R"({"status":"error","websocket":{"id":1}})", false},
                                           {R"({"status":"ok","websocket":{"id":"12a45"}})", false},
                                           {R"({"status":"ok","websocket":{"id":-1}})", false},
                                           {R"({"status":"ok"})", false}}) {
        auto answer = read_socket_answer(c.body);
        ASSERT_TRUE(answer.failure) << c.body;
        EXPECT_EQ(answer.failure->code, "invalid_response");
        EXPECT_EQ(answer.failure->retried, c.retried) << c.body;
    }
    // An absent URL is not a failure at this point. The grant keeps the socket id, which the
    // session needs to delete the socket, and the empty URL is refused afterwards by the endpoint
    // check.
    auto missing_url = read_socket_answer(R"({"status":"ok","websocket":{"id":"7"}})");
    EXPECT_FALSE(missing_url.failure);
    EXPECT_EQ(missing_url.grant.url, "");
}

TEST(DmdataSessionRules, EndpointCheck) {
    const std::string api = "api.dmdata.test";
    // The host must be exactly "ws." and the API host, with no port or 443, the exact path, no
    // user name, and one non-empty ticket. An empty ticket beside a real one is passed over, but
    // two real ones are refused. The path with ".." is refused although it resolves to the right
    // one.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"wss://ws.api.dmdata.test/v2/websocket?ticket=abc", true},
        {"wss://ws.api.dmdata.test:443/v2/websocket?ticket=abc", true},
        {"wss://ws.api.dmdata.test/v2/websocket?x=1&ticket=abc", true},
        {"wss://ws.api.dmdata.test/v2/websocket?ticket=&ticket=abc", true},
        {"ws://ws.api.dmdata.test/v2/websocket?ticket=abc", false},
        {"wss://api.dmdata.test/v2/websocket?ticket=abc", false},
        {"wss://evilapi.dmdata.test/v2/websocket?ticket=abc", false},
        {"wss://ws.api.dmdata.test:8443/v2/websocket?ticket=abc", false},
        {"wss://ws.api.dmdata.test/v2/websocket/?ticket=abc", false},
        {"wss://ws.api.dmdata.test/v2/websocket", false},
        {"wss://ws.api.dmdata.test/v2/websocket?ticket=a&ticket=b", false},
        {"wss://ws.api.dmdata.test/v2/websocket?ticket=", false},
        {"wss://user:pw@ws.api.dmdata.test/v2/websocket?ticket=abc", false},
        {"wss://ws.api.dmdata.test/v2/../v2/websocket?ticket=abc", false},
        {"", false},
    };
    for (const auto& [url, accepted] : cases) {
        EXPECT_EQ(is_acceptable_socket_endpoint(url, api), accepted) << url;
    }
}

TEST(DmdataSessionRules, RegionHost) {
    // The position chooses the host: the first entry is tokyo and the second osaka. The osaka
    // entry has a port of its own and the tokyo entry has none, so both forms are covered.
    const std::vector<std::string> hosts = {"ws-tokyo.test", "ws-osaka.test:8443", "a", "b", "c", "d"};
    auto kept = apply_region_host("wss://ws.api.dmdata.test/v2/websocket?ticket=abc", "auto", hosts);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->url, "wss://ws.api.dmdata.test/v2/websocket?ticket=abc");
    // With "auto" the list is not used, and the host is taken from the URL itself.
    EXPECT_EQ(kept->host, "ws.api.dmdata.test");
    auto osaka = apply_region_host("wss://ws.api.dmdata.test:443/v2/websocket?ticket=abc", "osaka", hosts);
    ASSERT_TRUE(osaka);
    // The entry replaces host and port together, so :443 gives way to :8443, and path and ticket
    // stay as they were. The host reported separately leaves the port out.
    EXPECT_EQ(osaka->url, "wss://ws-osaka.test:8443/v2/websocket?ticket=abc");
    EXPECT_EQ(osaka->host, "ws-osaka.test");
    auto tokyo = apply_region_host("wss://ws.api.dmdata.test:443/v2/websocket?ticket=abc", "tokyo", hosts);
    // With no port in the entry, the old :443 is dropped and not carried over to the new host.
    EXPECT_EQ(tokyo->url, "wss://ws-tokyo.test/v2/websocket?ticket=abc");
}

TEST(DmdataSessionRules, ServiceMessages) {
    auto ping = read_service_message(R"({"type":"ping","pingId":7})");
    EXPECT_EQ(ping.kind, ServiceMessage::Kind::ping);
    // The id is sent back with its JSON type, so the number 7 does not become a string. A ping
    // without an id is still answered, with null.
    EXPECT_EQ(dmdata_pong_text(*ping.value), R"({"type":"pong","pingId":7})");
    auto bare = read_service_message(R"({"type":"ping"})");
    EXPECT_EQ(dmdata_pong_text(*bare.value), R"({"type":"pong","pingId":null})");

    auto closing = read_service_message(R"({"type":"error","code":4808,"close":true})");
    EXPECT_EQ(closing.kind, ServiceMessage::Kind::error);
    EXPECT_EQ(closing.error_code, 4808u);
    EXPECT_TRUE(closing.closes);
    auto text_code = read_service_message(R"({"type":"error","code":"4409","close":true})");
    // Types are taken strictly: a code given as a string reads as 0, and below, a close flag given
    // as the string "true" does not close.
    EXPECT_EQ(text_code.error_code, 0u);
    EXPECT_FALSE(read_service_message(R"({"type":"error","code":4409,"close":"true"})").closes);
    // Text that is not JSON and a type that is not a string are both passed over, neither reported
    // as an error nor ending the connection.
    EXPECT_EQ(read_service_message("not json").kind, ServiceMessage::Kind::ignored);
    EXPECT_EQ(read_service_message(R"({"type":7})").kind, ServiceMessage::Kind::ignored);
    EXPECT_EQ(read_service_message(R"({"type":"start"})").kind, ServiceMessage::Kind::start);
}

}  // namespace
}  // namespace quorvel::dmdata
