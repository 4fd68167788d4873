// The weather request command against local fakes of both providers.

#include <gtest/gtest.h>

#include <future>

#include <nlohmann/json.hpp>

#include "fakes/https_server.hpp"
#include "fakes/test_ca.hpp"
#include "services/weather_provider.hpp"
#include "services/weather_requests.hpp"
#include "support/endpoints.hpp"
#include "test_support.hpp"

namespace quorvel::embedded {
std::string_view endpoints_json();
}  // namespace quorvel::embedded

namespace quorvel::services {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

const std::string kWeatherId = "7a1b2c3d-0000-4000-8000-00000000cafe";
constexpr std::array<std::uint8_t, 32> kWeatherSeed = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9,
                                                9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};

class WeatherRequests : public testing::Test {
protected:
    WeatherRequests() : qweather_(test::FakeHttpServer::Options{.tls = false}) {
        test::write_file(folder_.path() / "endpoints.json", json{{"open-meteo-forecast", open_meteo_.origin()}}.dump());
        hosts_ = OpenMeteoHosts::from_endpoints(
            EndpointTable::load(embedded::endpoints_json(), (folder_.path() / "endpoints.json").c_str()).value());
        context_.services = services_;
        context_.open_meteo = &hosts_;
        context_.config_dir = [this]() -> Result<fs::path> { return folder_.path() / "config"; };
        context_.corrected_now = [] { return std::int64_t{1'700'000'000'000}; };
    }

    void bind_qweather() {
        const auto key = Ed25519KeyPair::from_seed(kWeatherSeed).value();
        test::write_file(folder_.path() / "config" / kWeatherPrivateKeyFile, pem_encode(kPkcs8PemLabel, key.pkcs8_v2()));
        test::write_file(folder_.path() / "config" / kWeatherProviderFile,
                         json{{"schemaVersion", 1}, {"provider", "qweather"}, {"apiHost", qweather_.origin()},
                              {"projectId", "P"}, {"credentialId", "C"}}
                             .dump());
    }

    std::future<Result<std::string>> start(WeatherRequest request) {
        auto promise = std::make_shared<std::promise<Result<std::string>>>();
        auto future = promise->get_future();
        native_weather_request(context_, std::move(request),
                               [promise](Result<std::string> answer) { promise->set_value(std::move(answer)); });
        return future;
    }

    Result<std::string> ask(const std::string& provider, const std::string& path, QueryParameters query = {},
                            const std::string& window = "main", const std::string& id = kWeatherId) {
        auto future = start(WeatherRequest{window, id, provider, path, std::move(query)});
        if (future.wait_for(60s) != std::future_status::ready) return fail("no answer");
        return future.get();
    }

    test::TempDir folder_;
    test::FakeHttpServer open_meteo_;
    test::FakeHttpServer qweather_;
    OpenMeteoHosts hosts_;
    std::shared_ptr<LocalServices> services_ =
        std::make_shared<LocalServices>(HttpClientOptions{.extra_ca_file = test::TestCa::instance().ca_file()});
    WeatherRequestContext context_;
};

TEST_F(WeatherRequests, ArgumentsAreBoundedBeforeTheIdentifierIsExamined) {
    const std::string forecast = open_meteo_.url("/v1/forecast");
    QueryParameters forty;
    for (int i = 0; i < 40; ++i) forty["k" + std::to_string(100 + i)] = "v";
    QueryParameters forty_one = forty;
    forty_one["z"] = "v";
    struct Case {
        std::string window;
        std::string path;
        QueryParameters query;
        std::string id;
        std::string error;
    };
    const Case cases[] = {
        {"settings", forecast, {}, "bad", "本机服务只允许主窗口访问"},
        {"main", std::string(2049, 'a'), {}, "bad", "天气请求参数过长"},
        {"main", forecast, forty_one, "bad", "天气请求参数过长"},
        {"main", forecast, {{"a", std::string(2049, 'x')}}, "bad", "天气请求参数过长"},
        {"main", std::string(2048, 'a'), {}, "bad", "无效请求标识"},
        {"main", forecast, forty, "bad", "无效请求标识"},
        {"main", forecast, {{std::string(5000, 'n'), std::string(2048, 'x')}}, "bad", "无效请求标识"},
        {"main", forecast, {}, std::string(35, 'a') + "g", "无效请求标识"},
    };
    for (const auto& c : cases) {
        auto answer = ask("open-meteo", c.path, c.query, c.window, c.id);
        EXPECT_EQ(answer ? "(ok)" : answer.error(), c.error) << c.path.substr(0, 40);
    }
    EXPECT_TRUE(open_meteo_.requests().empty());
    EXPECT_EQ(pending_local_request_count(*services_), 0u);
}

TEST_F(WeatherRequests, OpenMeteoAnswersComeBackRawWithTheirStatus) {
    open_meteo_.route("/v1/forecast", test::FakeResponse{.headers = {{"Content-Type", "application/json; charset=utf-8"}},
                                                         .body = R"({"hourly":{"temperature_2m":[1.5]}})",
                                                         .gzip = true});
    auto answer = ask("open-meteo", open_meteo_.url("/v1/forecast?old=1#x"), {{"latitude", "35.6"}, {"hourly", "temperature_2m"}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, R"({"status":200,"contentType":"application/json; charset=utf-8","body":"{\"hourly\":{\"temperature_2m\":[1.5]}}"})");
    EXPECT_EQ(open_meteo_.requests().back().target, "/v1/forecast?hourly=temperature_2m&latitude=35.6");

    open_meteo_.route("/v1/forecast", test::FakeResponse{.status = 404, .body = R"({"error":true})"});
    answer = ask("open-meteo", open_meteo_.url("/v1/forecast"));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, R"({"status":404,"contentType":"application/json","body":"{\"error\":true}"})");
    EXPECT_EQ(open_meteo_.requests().back().target, "/v1/forecast?");

    EXPECT_EQ(ask("open-meteo", "http://127.0.0.1/v1/forecast").error(), "不支持的 Open-Meteo 接口");
    EXPECT_EQ(ask("open-meteo", "not a url").error(), "天气接口地址无效");
    EXPECT_EQ(ask("Open-Meteo", open_meteo_.url("/v1/forecast")).error(), "不支持的天气来源");
    EXPECT_EQ(pending_local_request_count(*services_), 0u);
}

TEST_F(WeatherRequests, SignedRequestsNeedABindingAndAnAllowedPath) {
    EXPECT_EQ(ask("qweather", "/v7/weather/now").error(), "请先绑定和风天气");
    EXPECT_EQ(ask("qweather", "/v7/weather/3d").error(), "不支持的和风天气接口");
    EXPECT_EQ(ask("QWeather", "/v7/weather/now").error(), "不支持的天气来源");
    EXPECT_TRUE(qweather_.requests().empty());

    bind_qweather();
    qweather_.route_prefix("/weatheralert/v1/current/", [](const test::FakeRequest&) {
        return test::FakeResponse{.body = R"({"code":"200","alerts":[]})"};
    });
    auto answer = ask("qweather", "/weatheralert/v1/current/35.68/139.77", {{"lang", "zh"}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, R"({"status":200,"contentType":"application/json","body":"{\"code\":\"200\",\"alerts\":[]}"})");
    EXPECT_EQ(qweather_.requests().back().target, "/weatheralert/v1/current/35.68/139.77?lang=zh");
}

TEST_F(WeatherRequests, ACancelEndsARequestWaitingForItsSlot) {
    bind_qweather();
    services_->qweather_pacing.next_send = std::chrono::steady_clock::now() + 60s;
    auto waiting = start(WeatherRequest{"main", kWeatherId, "qweather", "/v7/weather/now", {}});
    ASSERT_EQ(pending_local_request_count(*services_), 1u);
    ASSERT_TRUE(cancel_local_request(*services_, "main", kWeatherId));
    ASSERT_EQ(waiting.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(waiting.get().error(), "请求已取消");
    EXPECT_EQ(pending_local_request_count(*services_), 0u);
    EXPECT_TRUE(qweather_.requests().empty());
}

}  // namespace
}  // namespace quorvel::services
