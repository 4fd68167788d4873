// The weather binding's files and the pure rules of the signed client and the
// weather request allow-list.

#include <gtest/gtest.h>

#include <array>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "services/local_config.hpp"
#include "services/qweather_client.hpp"
#include "services/weather_provider.hpp"
#include "services/weather_requests.hpp"
#include "support/base64.hpp"
#include "support/endpoints.hpp"
#include "test_support.hpp"

namespace quorvel::embedded {
std::string_view endpoints_json();
}  // namespace quorvel::embedded

namespace quorvel::services {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// RFC 8032, section 7.1, test 1.
constexpr std::array<std::uint8_t, 32> kRfcSeed = {
    0x9d, 0x61, 0xb1, 0x9d, 0xef, 0xfd, 0x5a, 0x60, 0xba, 0x84, 0x4a, 0xf4, 0x92, 0xec, 0x2c, 0xc4,
    0x44, 0x49, 0xc5, 0x69, 0x7b, 0x32, 0x69, 0x19, 0x70, 0x3b, 0xac, 0x03, 0x1c, 0xae, 0x7f, 0x60};
const std::string kRfcPrivateBody =
    "MFECAQEwBQYDK2VwBCIEIJ1hsZ3v/VpguoRK9JLsLMREScVpezJpGXA7rAMcrn9g"
    "gSEA11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";
const std::string kRfcPublicPem =
    "-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEA11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=\n-----END PUBLIC KEY-----\n";

Ed25519KeyPair rfc_key() { return Ed25519KeyPair::from_seed(kRfcSeed).value(); }

std::string private_pem(const std::string& body, const std::string& line_end = "\n") {
    return "-----BEGIN PRIVATE KEY-----" + line_end + body.substr(0, 64) + line_end + body.substr(64) + line_end +
           "-----END PRIVATE KEY-----" + line_end;
}

TEST(WeatherKeys, TheFixedSeedGivesTheKnownDocumentsAndToken) {
    const auto key = rfc_key();
    EXPECT_EQ(pem_encode(kPkcs8PemLabel, key.pkcs8_v2()), private_pem(kRfcPrivateBody));
    EXPECT_EQ(encode_ed25519_public_pem(key), kRfcPublicPem);

    auto token = qweather_token(key, "KID123", "PROJ456", 1'700'000'000'999);
    ASSERT_TRUE(token) << token.error();
    EXPECT_EQ(*token,
              "eyJhbGciOiJFZERTQSIsImtpZCI6IktJRDEyMyJ9."
              "eyJleHAiOjE3MDAwMDA5MDAsImlhdCI6MTY5OTk5OTk3MCwic3ViIjoiUFJPSjQ1NiJ9."
              "yPE0WplXfWNVq3kcBsatr_OvothVL_RidakUyBGXEOIuqVyhyFN-GoGSpfZcV4YvfZluqGi7NElx5L0skcuFBw");
    // The same whole second signs the same token; the next second does not.
    EXPECT_EQ(qweather_token(key, "KID123", "PROJ456", 1'700'000'000'000).value(), *token);
    EXPECT_NE(qweather_token(key, "KID123", "PROJ456", 1'700'000'001'000).value(), *token);
    // Stored values travel as they are: untrimmed text, or null when absent.
    auto raw = qweather_token(key, json(), " P ", 0).value();
    EXPECT_EQ(base64_decode_url_unpadded(raw.substr(0, raw.find('.'))).value(), R"({"alg":"EdDSA","kid":null})");
    const auto claims = raw.substr(raw.find('.') + 1, raw.rfind('.') - raw.find('.') - 1);
    EXPECT_EQ(base64_decode_url_unpadded(claims).value(), R"({"exp":900,"iat":-30,"sub":" P "})");
}

TEST(WeatherKeys, PemLinesAreSixtyFourCharacters) {
    EXPECT_EQ(pem_encode("X", std::string(48, 'a')),
              "-----BEGIN X-----\n" + base64_encode_standard(std::string(48, 'a')) + "\n-----END X-----\n");
    const auto two = pem_encode("X", std::string(49, 'a'));
    const auto encoded = base64_encode_standard(std::string(49, 'a'));
    EXPECT_EQ(two, "-----BEGIN X-----\n" + encoded.substr(0, 64) + "\n" + encoded.substr(64) + "\n-----END X-----\n");
    EXPECT_EQ(encoded.substr(64).size(), 4u);
    EXPECT_EQ(pem_encode("X", ""), "-----BEGIN X-----\n\n-----END X-----\n");
}

TEST(WeatherKeys, LoadsEitherDocumentVersionAndRefusesDamagedFiles) {
    test::TempDir folder;
    const auto path = folder.path() / kWeatherPrivateKeyFile;
    EXPECT_FALSE(load_qweather_private_key(folder.path()).value()) << "no file is nothing";

    const std::string v2 = base64_decode_standard(kRfcPrivateBody).value();
    const std::string v1 = std::string("\x30\x2E\x02\x01\x00", 5) + v2.substr(5, 43);
    // A version-2 document whose embedded public key is wrong still loads: the key is derived from the seed.
    std::string wrong_public = v2;
    wrong_public.back() ^= 1;
    const std::string expected_public = kRfcPublicPem;
    struct Good {
        const char* name;
        std::string text;
    };
    const Good good[] = {
        {"version 2", private_pem(kRfcPrivateBody)},
        {"CR LF and another label", "-----BEGIN ANYTHING-----\r\n" + kRfcPrivateBody + "\r\n-----END-----\r\n"},
        {"a blank line inside", "-----BEGIN PRIVATE KEY-----\n" + kRfcPrivateBody.substr(0, 64) + "\n\n" +
                                    kRfcPrivateBody.substr(64) + "\n-----END PRIVATE KEY-----\n"},
        {"version 1", pem_encode("PRIVATE KEY", v1)},
        {"embedded public key ignored", pem_encode("PRIVATE KEY", wrong_public)},
    };
    for (const auto& c : good) {
        test::write_file(path, c.text);
        auto loaded = load_qweather_private_key(folder.path());
        ASSERT_TRUE(loaded) << c.name << ": " << loaded.error();
        ASSERT_TRUE(*loaded) << c.name;
        EXPECT_EQ(encode_ed25519_public_pem(**loaded), expected_public) << c.name;
    }

    std::string wrong_version = v2;
    wrong_version[4] = 0x00;
    const std::string bad[] = {
        "-----BEGIN PRIVATE KEY-----\n" + kRfcPrivateBody.substr(0, 10) + " " + kRfcPrivateBody.substr(10) + "\n",
        "\xFF\xFE" + kRfcPrivateBody,
        pem_encode("PRIVATE KEY", v2.substr(0, 82)),
        pem_encode("PRIVATE KEY", wrong_version),
        pem_encode("PRIVATE KEY", std::string("\x30\x2E\x02\x01\x00\x30\x05\x06\x03\x2B\x65\x71", 12) + v2.substr(12, 36)),
        kRfcPrivateBody.substr(0, kRfcPrivateBody.size() - 1),
    };
    for (const auto& text : bad) {
        test::write_file(path, text);
        EXPECT_EQ(load_qweather_private_key(folder.path()).error(), "本机和风私钥不可用") << text;
    }
    test::write_file(path, std::string(kLocalConfigMaxBytes + 1, 'A'));
    EXPECT_EQ(load_qweather_private_key(folder.path()).error(), "本机配置文件过大");
}

TEST(WeatherKeys, SignaturesVerifyUnderThePublicKey) {
    const auto key = rfc_key();
    const auto signature = key.sign("message").value();
    EXPECT_TRUE(verify_ed25519(key.public_key(), "message", signature));
    EXPECT_FALSE(verify_ed25519(key.public_key(), "messagf", signature));
}

TEST(WeatherProviderConfig, AcceptsOnlyACompleteBinding) {
    test::TempDir folder;
    const auto path = folder.path() / kWeatherProviderFile;
    EXPECT_FALSE(load_weather_provider_config(folder.path()).value());

    const json good = {{"schemaVersion", 1}, {"provider", "qweather"}, {"apiHost", "api.example.com"},
                       {"projectId", " P1 "}, {"credentialId", "C1"}};
    test::write_file(path, good.dump());
    auto loaded = load_weather_provider_config(folder.path());
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(**loaded, good) << "returned unchanged, other members and all";

    const char* malformed = "本机天气配置格式错误，原有配置已保留";
    const char* refused = "接口必须使用 HTTPS，且不能包含账号、查询参数或片段";
    struct Case {
        const char* key;
        json value;
        const char* error;
    };
    const Case cases[] = {
        {"schemaVersion", 2, malformed},
        {"schemaVersion", 1.0, malformed},
        {"schemaVersion", "1", malformed},
        {"provider", "open-meteo", malformed},
        {"provider", "QWeather", malformed},
        {"projectId", "   ", malformed},
        {"credentialId", 5, malformed},
        {"apiHost", "", malformed},
        {"apiHost", "https://api.example.com/v7", refused},
        {"apiHost", "https://api.example.com/?a=1", refused},
        {"apiHost", "https://user@api.example.com", refused},
        {"apiHost", "http://api.example.com", refused},
    };
    for (const auto& c : cases) {
        json changed = good;
        changed[c.key] = c.value;
        test::write_file(path, changed.dump());
        EXPECT_EQ(load_weather_provider_config(folder.path()).error(), c.error) << c.key << " " << c.value;
    }
    json without = good;
    without.erase("apiHost");
    test::write_file(path, without.dump());
    EXPECT_EQ(load_weather_provider_config(folder.path()).error(), malformed);
    test::write_file(path, "[]");
    EXPECT_EQ(load_weather_provider_config(folder.path()).error(), malformed);
    test::write_file(path, "{");
    EXPECT_EQ(load_weather_provider_config(folder.path()).error(), "本机配置格式错误，原有配置已保留");
}

TEST(QWeatherRules, PacingAndTimeLimitsFollowTheStoredNumbers) {
    struct Case {
        json value;
        long long interval_ms;
    };
    const Case rates[] = {{json(), 200}, {0, 1000}, {1, 1000}, {3, 333},  {5, 200},
                          {10, 100},     {50, 100}, {-2, 200}, {2.5, 200}, {"5", 200}};
    for (const auto& c : rates) {
        json configuration = json::object();
        if (!c.value.is_null()) configuration["maxRequestsPerSecond"] = c.value;
        EXPECT_EQ(pacing_interval(configuration).count(), c.interval_ms) << c.value;
    }
    const Case limits[] = {{json(), 10000}, {500, 1000}, {45000, 30000}, {2500, 2500}, {-1, 10000}, {1e4, 10000}};
    for (const auto& c : limits) {
        json configuration = json::object();
        if (!c.value.is_null()) configuration["requestTimeoutMs"] = c.value;
        EXPECT_EQ(request_time_limit(configuration).count(), c.interval_ms) << c.value;
    }
}

TEST(QWeatherRules, RetryAfterIsPlainSecondsBetweenOneAndSixty) {
    struct Case {
        std::optional<std::string> value;
        long long seconds;
    };
    const Case cases[] = {{std::nullopt, 1}, {"0", 1},   {"5", 5},    {"+5", 5},   {"120", 60},
                          {"99999999999999999999999", 1}, {"+", 1}, {"-", 1},  {"", 1},
                          {"Wed, 21 Oct 2026 07:28:00 GMT", 1}, {"5 ", 1}, {"-5", 1}, {"++5", 1}};
    for (const auto& c : cases) EXPECT_EQ(retry_after_wait(c.value).count(), c.seconds) << c.value.value_or("(none)");
}

TEST(QWeatherRules, UrlsKeepTheHostAndFormEncodeTheQueryInByteOrder) {
    const auto base = validate_api_base_url("http://127.0.0.1:8080", true).value();
    EXPECT_EQ(qweather_url(base, "/geo/v2/city/lookup", {{"range", "cn"}, {"location", "北京"}, {"number", "20"}, {"lang", "zh"}}),
              "http://127.0.0.1:8080/geo/v2/city/lookup?lang=zh&location=%E5%8C%97%E4%BA%AC&number=20&range=cn");
    EXPECT_EQ(qweather_url(base, "/v7/weather/now", {}), "http://127.0.0.1:8080/v7/weather/now?");
    EXPECT_EQ(qweather_url(base, "/a b?#", {{"k", "a b&=~*"}, {"Z", ""}}),
              "http://127.0.0.1:8080/a%20b%3F%23?Z=&k=a+b%26%3D%7E*");
    EXPECT_TRUE(is_time_out_failure("Operation timed out after 1000 milliseconds with 0 bytes received"));
    EXPECT_TRUE(is_time_out_failure("Connection timed out after 8001 milliseconds"));
    EXPECT_FALSE(is_time_out_failure("Failed to connect to 127.0.0.1 port 1: Connection refused"));
}

TEST(WeatherAllowList, SignedPathsAreFixedOrAnAlertAtTwoCoordinates) {
    const std::pair<const char*, bool> cases[] = {
        {"/v7/weather/now", true},
        {"/v7/weather/24h", true},
        {"/v7/weather/72h", true},
        {"/v7/weather/7d", true},
        {"/geo/v2/city/lookup", true},
        {"/v7/weather/3d", false},
        {"/v7/weather/now/", false},
        {"/weatheralert/v1/current/35.68/139.77", true},
        {"/weatheralert/v1/current/-35/+180", true},
        {"/weatheralert/v1/current/1e2/.5", true},
        {"/weatheralert/v1/current/5./1E-999", true},
        {"/weatheralert/v1/current/200/139.77", false},
        {"/weatheralert/v1/current/35.68", false},
        {"/weatheralert/v1/current/35.68/139.77/1", false},
        {"/weatheralert/v1/current/35.68/", false},
        {"/weatheralert/v1/current/abc/139.77", false},
        {"/weatheralert/v1/current/inf/1", false},
        {"/weatheralert/v1/current/nan/1", false},
        {"/weatheralert/v1/current/1e999/1", false},
        {"/weatheralert/v1/current/./1", false},
        {"/weatheralert/v1/current/1e/1", false},
        {"/weatheralert/v1/current/ 1/1", false},
    };
    for (const auto& [path, accepted] : cases) EXPECT_EQ(is_qweather_path(path), accepted) << path;
}

TEST(WeatherAllowList, OpenMeteoUrlsMatchAConfiguredHostAndItsOwnPath) {
    test::TempDir folder;
    const auto overrides = folder.path() / "endpoints.json";
    const auto hosts = [&](const json& values) {
        test::write_file(overrides, values.dump());
        return OpenMeteoHosts::from_endpoints(EndpointTable::load(embedded::endpoints_json(), overrides.c_str()).value());
    };
    const auto public_hosts = hosts(json::object());
    const auto local_hosts = hosts({{"open-meteo-forecast", "https://127.0.0.1:4431"}});
    const QueryParameters query = {{"longitude", "139.7"}, {"latitude", "35.6"}, {"name", "東京 駅"}};
    const char* refused = "不支持的 Open-Meteo 接口";
    struct Case {
        const OpenMeteoHosts* hosts;
        const char* url;
        const char* answer;  // the URL sent, or the error
        bool ok;
    };
    const Case cases[] = {
        {&public_hosts, "https://api.open-meteo.com/v1/forecast",
         "https://api.open-meteo.com/v1/forecast?latitude=35.6&longitude=139.7&name=%E6%9D%B1%E4%BA%AC+%E9%A7%85", true},
        {&public_hosts, "https://API.open-meteo.com:443/v1/forecast?old=1#top",
         "https://api.open-meteo.com/v1/forecast?latitude=35.6&longitude=139.7&name=%E6%9D%B1%E4%BA%AC+%E9%A7%85", true},
        {&public_hosts, "https://geocoding-api.open-meteo.com/v1/search",
         "https://geocoding-api.open-meteo.com/v1/search?latitude=35.6&longitude=139.7&name=%E6%9D%B1%E4%BA%AC+%E9%A7%85", true},
        {&public_hosts, "http://api.open-meteo.com/v1/forecast", refused, false},
        {&public_hosts, "https://u:p@api.open-meteo.com/v1/forecast", refused, false},
        {&public_hosts, "https://api.open-meteo.com:8443/v1/forecast", refused, false},
        {&public_hosts, "https://geocoding-api.open-meteo.com/v1/forecast", refused, false},
        {&public_hosts, "https://api.open-meteo.com/v1/forecast/", refused, false},
        {&public_hosts, "https://api.open-meteo.com.evil.test/v1/forecast", refused, false},
        {&public_hosts, "/v1/forecast", "天气接口地址无效", false},
        {&local_hosts, "https://127.0.0.1:4431/v1/forecast",
         "https://127.0.0.1:4431/v1/forecast?latitude=35.6&longitude=139.7&name=%E6%9D%B1%E4%BA%AC+%E9%A7%85", true},
        {&local_hosts, "https://127.0.0.1:4432/v1/forecast", refused, false},
        {&local_hosts, "https://127.0.0.1/v1/forecast", refused, false},
        {&local_hosts, "https://api.open-meteo.com/v1/forecast", refused, false},
    };
    for (const auto& c : cases) {
        auto url = c.hosts->request_url(c.url, query);
        EXPECT_EQ(url ? url.value() : url.error(), c.answer) << c.url;
        EXPECT_EQ(static_cast<bool>(url), c.ok) << c.url;
    }
    EXPECT_EQ(public_hosts.request_url("https://api.open-meteo.com/v1/forecast", {}).value(),
              "https://api.open-meteo.com/v1/forecast?");
}

}  // namespace
}  // namespace quorvel::services
