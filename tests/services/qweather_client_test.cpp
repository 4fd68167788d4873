// The signed weather client against a local fake of the signed weather API.

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/https_server.hpp"
#include "services/qweather_client.hpp"
#include "services/weather_provider.hpp"
#include "support/base64.hpp"
#include "test_support.hpp"

namespace quorvel::services {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::array<std::uint8_t, 32> kClientSeed = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                                17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

class QWeatherClient : public testing::Test {
protected:
    QWeatherClient() : server_(test::FakeHttpServer::Options{.tls = false}) {
        test::write_file(folder_.path() / kWeatherPrivateKeyFile, pem_encode(kPkcs8PemLabel, key_.pkcs8_v2()));
        configuration_ = {{"schemaVersion", 1},     {"provider", "qweather"}, {"apiHost", server_.origin()},
                          {"projectId", "PROJ456"}, {"credentialId", "KID123"}};
    }

    QWeatherCall call(std::string path, QueryParameters query = {}) {
        return QWeatherCall{.config_dir = folder_.path(),
                            .path = std::move(path),
                            .now_ms = 1'700'000'000'999,
                            .configuration = configuration_,
                            .query = std::move(query)};
    }

    std::future<Result<LocalResponse>> start(QWeatherCall request) {
        auto promise = std::make_shared<std::promise<Result<LocalResponse>>>();
        auto future = promise->get_future();
        qweather_request(services_, std::move(request),
                         [promise](Result<LocalResponse> response) { promise->set_value(std::move(response)); });
        return future;
    }

    Result<LocalResponse> fetch(QWeatherCall request) {
        auto future = start(std::move(request));
        if (future.wait_for(60s) != std::future_status::ready) return fail("no answer");
        return future.get();
    }

    // Answers every request at `path` with `response`, noting when each arrived.
    void route_timed(const std::string& path, test::FakeResponse response) {
        server_.route(path, [this, response](const test::FakeRequest&) {
            std::lock_guard lock(arrivals_mutex_);
            arrivals_.push_back(Clock::now());
            return response;
        });
    }

    std::vector<Clock::time_point> arrivals() {
        std::lock_guard lock(arrivals_mutex_);
        return arrivals_;
    }

    // How far ahead the pacing slot now lies.
    Clock::duration pacing_ahead() {
        std::promise<Clock::duration> ahead;
        services_->qweather_pacing.lock.acquire(CancelToken(), [&](auto) {
            const auto next = services_->qweather_pacing.next_send;
            ahead.set_value(next ? *next - Clock::now() : Clock::duration::zero());
        });
        return ahead.get_future().get();
    }

    test::TempDir folder_;
    test::FakeHttpServer server_;
    Ed25519KeyPair key_ = Ed25519KeyPair::from_seed(kClientSeed).value();
    json configuration_;
    std::shared_ptr<LocalServices> services_ = std::make_shared<LocalServices>();
    std::mutex arrivals_mutex_;
    std::vector<Clock::time_point> arrivals_;
};

TEST_F(QWeatherClient, SendsASignedRequestWithTheThreeHeadersInOrder) {
    const std::string body = R"({"code":"200","location":[]})";
    server_.route("/geo/v2/city/lookup", test::FakeResponse{.headers = {{"Content-Type", "application/json"}},
                                                            .body = body,
                                                            .gzip = true});
    auto response = fetch(call("/geo/v2/city/lookup", {{"location", "北京"}, {"range", "cn"}, {"number", "20"}, {"lang", "zh"}}));
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->content_type, "application/json");
    EXPECT_EQ(response->body, body) << "gzip is decoded by the reader";

    auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/geo/v2/city/lookup?lang=zh&location=%E5%8C%97%E4%BA%AC&number=20&range=cn");
    std::vector<std::string> names;
    for (const auto& [name, value] : requests[0].headers) {
        if (name == "accept" || name == "accept-encoding" || name == "authorization") names.push_back(name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"accept", "accept-encoding", "authorization"}));
    EXPECT_EQ(*requests[0].header("accept"), "application/json");
    EXPECT_EQ(*requests[0].header("accept-encoding"), "gzip");

    const std::string authorization = *requests[0].header("authorization");
    ASSERT_TRUE(authorization.starts_with("Bearer "));
    const std::string token = authorization.substr(7);
    const auto signed_part = token.substr(0, token.rfind('.'));
    const auto signature = base64_decode_url_unpadded(token.substr(token.rfind('.') + 1)).value();
    EXPECT_TRUE(verify_ed25519(key_.public_key(), signed_part, signature));
    EXPECT_EQ(base64_decode_url_unpadded(signed_part.substr(signed_part.find('.') + 1)).value(),
              R"({"exp":1700000900,"iat":1699999970,"sub":"PROJ456"})");
}

TEST_F(QWeatherClient, ConcurrentCallsLeaveOneIntervalApart) {
    route_timed("/v7/weather/now", test::FakeResponse{.body = R"({"code":"200"})"});
    std::vector<std::future<Result<LocalResponse>>> calls;
    for (int i = 0; i < 3; ++i) calls.push_back(start(call("/v7/weather/now")));
    for (auto& pending : calls) {
        ASSERT_EQ(pending.wait_for(60s), std::future_status::ready);
        auto response = pending.get();
        ASSERT_TRUE(response) << response.error();
    }
    auto times = arrivals();
    ASSERT_EQ(times.size(), 3u);
    std::sort(times.begin(), times.end());
    EXPECT_GE(times[1] - times[0], 200ms);
    EXPECT_GE(times[2] - times[1], 200ms);
}

TEST_F(QWeatherClient, RateLimitAnswersHoldFurtherCalls) {
    server_.route("/v7/weather/24h",
                  test::FakeResponse{.status = 429, .headers = {{"Retry-After", "120"}}, .body = R"({"code":"429"})"});
    auto limited = fetch(call("/v7/weather/24h"));
    ASSERT_TRUE(limited) << limited.error();
    EXPECT_EQ(limited->status, 429) << "the 429 answer itself reaches the caller";
    EXPECT_GT(pacing_ahead(), 55s) << "Retry-After 120 holds calls for 60 s";

    server_.route("/v7/weather/24h", test::FakeResponse{.status = 429, .body = "busy"});
    services_->qweather_pacing.next_send.reset();
    ASSERT_TRUE(fetch(call("/v7/weather/24h")));
    EXPECT_GT(pacing_ahead(), 500ms) << "without Retry-After: one second, replacing the stored instant";
    EXPECT_LE(pacing_ahead(), 1s);

    services_->qweather_pacing.next_send.reset();
    server_.route("/v7/weather/7d", test::FakeResponse{.body = R"({"code":"429"})"});
    ASSERT_TRUE(fetch(call("/v7/weather/7d")));
    EXPECT_GT(pacing_ahead(), 500ms) << "a body code \"429\" pushes the next call a second out";

    services_->qweather_pacing.next_send.reset();
    server_.route("/v7/weather/7d", test::FakeResponse{.body = R"({"code":429})"});
    ASSERT_TRUE(fetch(call("/v7/weather/7d")));
    EXPECT_LE(pacing_ahead(), 300ms) << "a numeric code is not the rate-limit code";
}

TEST_F(QWeatherClient, FailuresAreWordedForThePage) {
    server_.route("/v7/weather/72h", test::FakeResponse{.body = "{}", .delay = 5s});
    configuration_["requestTimeoutMs"] = 200;  // raised to the 1000 ms floor
    const auto sent = Clock::now();
    EXPECT_EQ(fetch(call("/v7/weather/72h")).error(), "和风天气请求超时");
    EXPECT_GE(Clock::now() - sent, 900ms);

    std::string closed;
    {
        test::FakeHttpServer gone(test::FakeHttpServer::Options{.tls = false});
        closed = gone.origin();
    }
    configuration_["apiHost"] = closed;
    EXPECT_EQ(fetch(call("/v7/weather/now")).error(), "无法连接和风天气服务");

    configuration_["apiHost"] = 5;
    EXPECT_EQ(fetch(call("/v7/weather/now")).error(), "和风接口配置无效");
    configuration_["apiHost"] = "http://example.com";
    EXPECT_EQ(fetch(call("/v7/weather/now")).error(), "接口必须使用 HTTPS，且不能包含账号、查询参数或片段");

    std::filesystem::remove(folder_.path() / kWeatherPrivateKeyFile);
    EXPECT_EQ(fetch(call("/v7/weather/now")).error(), "请先生成本机公钥");
}

TEST_F(QWeatherClient, ACallCancelledWhileItWaitsStoresNothing) {
    route_timed("/v7/weather/now", test::FakeResponse{.body = "{}"});
    const auto held_until = Clock::now() + 60s;
    services_->qweather_pacing.next_send = held_until;

    auto waiting_call = call("/v7/weather/now");
    CancelToken first_cancel = waiting_call.cancel;
    auto waiting = start(std::move(waiting_call));
    auto queued_call = call("/v7/weather/now");
    CancelToken second_cancel = queued_call.cancel;
    auto queued = start(std::move(queued_call));

    second_cancel.cancel();  // still queued for the lock
    ASSERT_EQ(queued.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(queued.get().error(), "请求已取消");
    first_cancel.cancel();  // waiting for the instant while holding the lock
    ASSERT_EQ(waiting.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(waiting.get().error(), "请求已取消");

    EXPECT_EQ(services_->qweather_pacing.next_send, held_until);
    EXPECT_FALSE(services_->qweather_pacing.lock.held());
    EXPECT_TRUE(arrivals().empty());
}

}  // namespace
}  // namespace quorvel::services
