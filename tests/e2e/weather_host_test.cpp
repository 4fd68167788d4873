// Weather through the whole program: the headless host with its real start-up,
// the signed weather API faked on plain HTTP at 127.0.0.1 (the user's own API
// host), the open forecast service faked over TLS through QUORVEL_ENDPOINTS.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "fakes/https_server.hpp"
#include "fakes/test_ca.hpp"
#include "services/ed25519_key.hpp"
#include "support/base64.hpp"
#include "test_support.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The fixed part is 24 characters and the number fills 12 hex digits, so 36 characters and the
// terminator fit the 37 bytes exactly. For n = 10 the text ends in 00000000000a.
std::string request_id(int n) {
    char text[37];
    std::snprintf(text, sizeof text, "9e0c1a2b-0000-4000-8000-%012x", n);
    return text;
}

// A null setup leaves the key out of the arguments altogether instead of sending it as null.
std::string setup_call(int id, const std::string& action, const json& setup = nullptr) {
    json call = {{"id", id}, {"command", "weather_setup_request"}, {"args", {{"action", action}}}};
    if (!setup.is_null()) call["args"]["setup"] = setup;
    return call.dump();
}

// A zero request reuses the call's id for the request id. The query is raw JSON and not a map of
// texts, so that tests can also send shapes the dispatcher must refuse.
std::string weather_call(int id, const std::string& provider, const std::string& path, const json& query,
                         int request = 0) {
    return json{{"id", id},
                {"command", "native_weather_request"},
                {"args", {{"requestId", request_id(request ? request : id)}, {"provider", provider}, {"path", path}, {"query", query}}}}
        .dump();
}

// The 32-byte key of a SubjectPublicKeyInfo PEM.
std::array<std::uint8_t, 32> public_key_of(const std::string& pem) {
    // Reads just the first line after the PEM header. That is enough for Ed25519, whose 44 bytes
    // of DER encode to 60 characters and fit one line.
    const auto begin = pem.find('\n') + 1;
    const auto body = pem.substr(begin, pem.find('\n', begin) - begin);
    const auto der = base64_decode_standard(body).value();
    std::array<std::uint8_t, 32> key{};
    // The raw key is the tail of the DER: a 12-byte prefix comes before the 32 key bytes.
    std::copy_n(der.end() - 32, 32, key.begin());
    return key;
}

class WeatherHost : public testing::Test {
protected:
    // Members are built in the order they are declared, and each step needs the one before: the
    // endpoints file names the TLS server's origin, and the host is started with that file.
    // Destruction runs the other way, so the host goes before the servers it talks to.
    WeatherHost()
        : qweather_(test::FakeHttpServer::Options{.tls = false}),
          endpoints_(test::offline_endpoints_file(home_.path(),
                                                  json{{"open-meteo-forecast", open_meteo_.origin()},
                                                       {"caFile", test::TestCa::instance().ca_file().string()}})),
          host_(home_.path(), {{"QUORVEL_ENDPOINTS", endpoints_.string()}}) {}

    json answer(int id, std::chrono::milliseconds timeout = 30s) {
        // Lines already seen are searched first, so asking twice for one id, as answer(id)
        // followed by value_of(id) does, finds the reply without waiting. The default of -1 passes
        // over lines that carry no id.
        for (const auto& seen : host_.seen()) {
            if (seen.value("id", -1) == id) return seen;
        }
        auto line = host_.wait_for([id](const json& l) { return l.value("id", -1) == id; }, timeout);
        // A timeout records a failure with the host's own error output and still returns the null
        // line.
        EXPECT_FALSE(line.is_null()) << "no answer " << id << "; host said: " << host_.standard_error();
        return line;
    }

    // A missing "ok" counts as a failure here, while error_of counts it as a success; either way a
    // malformed reply fails the test.
    json value_of(int id) {
        auto line = answer(id);
        EXPECT_TRUE(line.value("ok", false)) << line.dump();
        return line.value("value", json());
    }

    std::string error_of(int id) {
        auto line = answer(id);
        // An unexpected success comes back as "(ok) " and the whole line, so the failed comparison
        // shows what the host really answered.
        return line.value("ok", true) ? "(ok) " + line.dump() : line.value("error", "");
    }

    fs::path config_file(const char* name) const { return home_.path() / "config" / "com.quorvel.weather" / name; }

    test::TempDir home_;
    test::FakeHttpServer qweather_;
    test::FakeHttpServer open_meteo_;
    fs::path endpoints_;
    test::IpcHostSession host_;
};

// The steps build on each other: saving needs the generated key, and the weather calls need the
// saved binding, which the refused save in between must leave intact.
TEST_F(WeatherHost, KeySetupProofAndPacedSignedRequests) {
    host_.send(setup_call(1, "generate_key"));
    const json generated = value_of(1);
    EXPECT_EQ(generated["message"], "公钥已生成，请在和风控制台创建凭据");
    const std::string public_key = generated["publicKey"];
    const auto revision = generated["revision"].get<std::uint64_t>();

    // Generating again must keep the existing key and only raise the revision by one; the status
    // call after it must not raise it further.
    host_.send(setup_call(2, "generate_key"));
    const json again = value_of(2);
    EXPECT_EQ(again["publicKey"], public_key);
    EXPECT_EQ(again["revision"], revision + 1);
    host_.send(setup_call(3, "status"));
    EXPECT_EQ(value_of(3)["revision"], revision + 1);
    struct stat info {};
    ASSERT_EQ(::stat(config_file("qweather-ed25519-private.pem").c_str(), &info), 0);
    // The mask drops the file-type bits and leaves the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Saving proves the credentials with a live city lookup, so this route has to exist before the
    // save is sent.
    qweather_.route("/geo/v2/city/lookup", test::FakeResponse{.body = R"({"code":"200"})"});
    const json binding = {{"apiHost", qweather_.origin()}, {"projectId", "PROJ456"}, {"credentialId", "KID123"}};
    host_.send(setup_call(4, "save", binding));
    EXPECT_EQ(value_of(4)["message"], "和风天气凭据已配置");
    auto sent = qweather_.requests();
    ASSERT_EQ(sent.size(), 1u);
    // The location is the UTF-8 text 北京, percent-encoded byte by byte.
    EXPECT_EQ(sent[0].target, "/geo/v2/city/lookup?lang=zh&location=%E5%8C%97%E4%BA%AC&number=20&range=cn");
    std::vector<std::string> names;
    // Only these three headers are collected, so others the client adds do not affect the
    // comparison, while a missing one fails it.
    for (const auto& [name, value] : sent[0].headers) {
        if (name == "accept" || name == "accept-encoding" || name == "authorization") names.push_back(name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"accept", "accept-encoding", "authorization"}));
    // Seven characters drop "Bearer ". The last dot then parts the signature from the signed text,
    // which is checked against the public key the page was given.
    const std::string token = sent[0].header("authorization")->substr(7);
    const auto signature = base64_decode_url_unpadded(token.substr(token.rfind('.') + 1)).value();
    EXPECT_TRUE(services::verify_ed25519(public_key_of(public_key), token.substr(0, token.rfind('.')), signature));

    const std::string stored = test::read_file(config_file("weather-provider.json"));
    // The refusal sits in the body's code while the HTTP status stays 200, so the host has to read
    // the body to notice it. The stored file must remain the same byte for byte.
    qweather_.route("/geo/v2/city/lookup", test::FakeResponse{.body = R"({"code":"401"})"});
    host_.send(setup_call(5, "save", json{{"apiHost", qweather_.origin()}, {"projectId", "OTHER"}, {"credentialId", "X1"}}));
    EXPECT_EQ(error_of(5), "和风天气凭据验证失败，原有配置已保留");
    EXPECT_EQ(test::read_file(config_file("weather-provider.json")), stored);

    std::mutex arrivals_mutex;
    std::vector<Clock::time_point> arrivals;
    // The handler runs on the server's side while the test waits, hence the mutex. It holds
    // references to locals of this test, so no request for this path may arrive after the body
    // ends.
    qweather_.route("/v7/weather/now", [&](const test::FakeRequest&) {
        std::lock_guard lock(arrivals_mutex);
        arrivals.push_back(Clock::now());
        return test::FakeResponse{.body = R"({"code":"200","now":{}})"};
    });
    // All three are sent before any answer is read, so the spacing measured below comes from the
    // host and not from the test.
    for (int id = 10; id < 13; ++id) host_.send(weather_call(id, "qweather", "/v7/weather/now", json::object()));
    for (int id = 10; id < 13; ++id) {
        answer(id);
        EXPECT_EQ(value_of(id)["status"], 200);
    }
    {
        std::lock_guard lock(arrivals_mutex);
        ASSERT_EQ(arrivals.size(), 3u);
        std::sort(arrivals.begin(), arrivals.end());
        // Each neighbouring pair must be at least 200 ms apart, which spreads the three requests
        // over 400 ms or more.
        EXPECT_GE(arrivals[1] - arrivals[0], 200ms);
        EXPECT_GE(arrivals[2] - arrivals[1], 200ms);
    }

    // An HTTP error from the service is still a successful command: the page receives status 404
    // and the body, not an error text.
    qweather_.route("/v7/weather/7d", test::FakeResponse{.status = 404,
                                                         .headers = {{"Content-Type", "application/json"}},
                                                         .body = R"({"code":"404"})"});
    host_.send(weather_call(14, "qweather", "/v7/weather/7d", json{{"location", "101010100"}}));
    answer(14);
    // Comparing the raw line also fixes the order of the keys and the escaping of the body.
    // Waiting for id 14 first makes its reply the last line.
    EXPECT_EQ(host_.last_line_text(),
              R"({"id":14,"ok":true,"value":{"status":404,"contentType":"application/json","body":"{\"code\":\"404\"}"}})");
    EXPECT_EQ(host_.finish(), 0);
}

TEST_F(WeatherHost, OpenMeteoAndTheRefusals) {
    open_meteo_.route("/v1/forecast", test::FakeResponse{.headers = {{"Content-Type", "application/json"}},
                                                         .body = R"({"current":{"temperature_2m":3.5}})"});
    host_.send(weather_call(1, "open-meteo", open_meteo_.url("/v1/forecast"), json{{"longitude", "139.7"}, {"current", "temperature_2m"}}));
    answer(1);
    EXPECT_EQ(host_.last_line_text(),
              R"({"id":1,"ok":true,"value":{"status":200,"contentType":"application/json","body":"{\"current\":{\"temperature_2m\":3.5}}"}})");
    // nlohmann::json keeps object keys sorted, so "current" comes before "longitude" although the
    // call lists them the other way round.
    EXPECT_EQ(open_meteo_.requests().back().target, "/v1/forecast?current=temperature_2m&longitude=139.7");

    host_.send(weather_call(2, "open-meteo", "http://" + open_meteo_.origin().substr(8) + "/v1/forecast", json::object()));
    EXPECT_EQ(error_of(2), "不支持的 Open-Meteo 接口");
    // This text is no supported address either, yet the error must speak of its length: that check
    // comes first.
    host_.send(weather_call(3, "open-meteo", std::string(2049, 'a'), json::object()));
    EXPECT_EQ(error_of(3), "天气请求参数过长");
    // Provider names are matched by case, so the capital letters make this an unknown one.
    host_.send(weather_call(4, "QWeather", "/v7/weather/now", json::object()));
    EXPECT_EQ(error_of(4), "不支持的天气来源");
    // Each test has its own home folder, so no binding exists here even though the path itself is
    // supported.
    host_.send(weather_call(5, "qweather", "/v7/weather/now", json::object()));
    EXPECT_EQ(error_of(5), "请先绑定和风天气");

    // The dispatcher reads the query as an object of texts and the action as one of seven words.
    host_.send(weather_call(6, "open-meteo", open_meteo_.url("/v1/forecast"), "a=1"));
    EXPECT_EQ(error_of(6), "invalid args `query` for command `native_weather_request`: invalid type: string \"a=1\", "
                           "expected a map");
    host_.send(weather_call(7, "open-meteo", open_meteo_.url("/v1/forecast"), json{{"a", 1}}));
    EXPECT_EQ(error_of(7), "invalid args `query` for command `native_weather_request`: invalid type: integer `1`, "
                           "expected a string");
    host_.send(setup_call(8, "delete"));
    EXPECT_EQ(error_of(8), "invalid args `action` for command `weather_setup_request`: unknown variant `delete`, "
                           "expected one of `status`, `generate_key`, `rotate_key`, `save`, `clear`, "
                           "`use_open_meteo`, `use_qweather`");
    // Written out by hand because setup_call names no window. The same action is accepted without
    // one in the test above; from "settings" it must be refused.
    host_.send(R"({"id":9,"window":"settings","command":"weather_setup_request","args":{"action":"status"}})");
    EXPECT_EQ(error_of(9), "Command weather_setup_request not allowed by ACL");
    EXPECT_EQ(host_.finish(), 0);
}

}  // namespace
}  // namespace quorvel
