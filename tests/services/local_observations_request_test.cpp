/*
 * Runs observation requests end to end against two local fake servers, one configured as the
 * nied-lmoni endpoint and the other as strong-motion-cdn. The fixture writes the servers' origins
 * to an override file, builds an allow list from it and hands that list, with the shared services,
 * to native_observation_request. The answer comes back through a callback, which start turns into
 * a future and fetch waits on. The tests then check the answer or error text, the number of
 * pending requests and what the servers received.
 */
#include <gtest/gtest.h>

#include <future>

#include <nlohmann/json.hpp>

#include "fakes/https_server.hpp"
#include "fakes/test_ca.hpp"
#include "services/local_observations.hpp"
#include "support/base64.hpp"
#include "support/endpoints.hpp"
#include "test_support.hpp"

namespace quorvel::embedded {
std::string_view endpoints_json();
}  // namespace quorvel::embedded

namespace quorvel::services {
namespace {

using namespace std::chrono_literals;

const std::string kObservationId = "0123abcd-0000-4000-8000-00000000beef";
const std::string kHypocentrePath = "/img_svr/webservice/hypo/eew/20241214120000.json";

// The values go to disk first because EndpointTable::load takes the overrides as a path. The
// caller picks the file name, so one test can keep two override files side by side.
ObservationAllowList allow_list_with(const std::filesystem::path& overrides, const nlohmann::json& values) {
    test::write_file(overrides, values.dump());
    return ObservationAllowList::from_endpoints(
        EndpointTable::load(embedded::endpoints_json(), overrides.c_str()).value());
}

class ObservationRequest : public testing::Test {
protected:
    ObservationRequest()
        : allow_(allow_list_with(folder_.path() / "endpoints.json",
                                 {{"nied-lmoni", nied_.origin() + "/img_svr"}, {"strong-motion-cdn", cdn_.origin()}})) {}

    // The shared pointer keeps the promise alive for the callback after start has returned. It
    // also leaves the lambda copyable, which a captured std::promise would not. The id is the same
    // for each request, so a second one started while the first is pending would be refused by the
    // registry.
    std::future<Result<std::string>> start(const std::string& url, const std::string& window = "main") {
        auto promise = std::make_shared<std::promise<Result<std::string>>>();
        auto future = promise->get_future();
        native_observation_request(services_, allow_, window, kObservationId, url,
                                   [promise](Result<std::string> answer) { promise->set_value(std::move(answer)); });
        return future;
    }

    // The bounded wait turns a callback that never comes into an ordinary error instead of a hung
    // test run.
    Result<std::string> fetch(const std::string& url, const std::string& window = "main") {
        auto future = start(url, window);
        if (future.wait_for(30s) != std::future_status::ready) return fail("no answer");
        return future.get();
    }

    // Declaration order matters here: allow_ is initialised from folder_, nied_ and cdn_, so it
    // has to stay below them.
    test::TempDir folder_;
    test::FakeHttpServer nied_;
    test::FakeHttpServer cdn_;
    std::shared_ptr<LocalServices> services_ =
        std::make_shared<LocalServices>(HttpClientOptions{.extra_ca_file = test::TestCa::instance().ca_file()});
    ObservationAllowList allow_;
};

TEST_F(ObservationRequest, OnlyTheMainWindowMayAskAndNothingIsRegisteredOtherwise) {
    EXPECT_EQ(fetch(nied_.url(kHypocentrePath), "settings").error(), "本机服务只允许主窗口访问");
    EXPECT_EQ(fetch(nied_.url(kHypocentrePath), "lightweight-eew").error(), "本机服务只允许主窗口访问");
    EXPECT_EQ(pending_local_request_count(*services_), 0u);
    EXPECT_TRUE(nied_.requests().empty());
}

TEST_F(ObservationRequest, DecodesOnlyTheStrongMotionCdnsCompressedBodies) {
    const std::string json = R"({"siteConfigId":"1","items":[[35.1,139.2]]})";
    cdn_.route("/SiteList/sitelist.json", test::FakeResponse{.body = json, .gzip = true});
    nied_.route(kHypocentrePath,
                test::FakeResponse{.headers = {{"Content-Type", "application/json"}}, .body = json, .gzip = true});

    auto from_cdn = fetch(cdn_.url("/SiteList/sitelist.json"));
    ASSERT_TRUE(from_cdn) << from_cdn.error();
    EXPECT_EQ(*from_cdn, R"({"status":200,"contentType":"application/json","base64":")" +
                             base64_encode_standard(json) + R"("})");

    // The same compressed body from the other host passes through untouched, so the expected
    // base64 is that of the gzip bytes, not of the JSON.
    auto from_nied = fetch(nied_.url(kHypocentrePath));
    ASSERT_TRUE(from_nied) << from_nied.error();
    EXPECT_EQ(*from_nied, R"({"status":200,"contentType":"application/json","base64":")" +
                              base64_encode_standard(test::gzip_compress(json)) + R"("})");

    // The byte 0xFF cannot occur in UTF-8, so this body fails the text check.
    cdn_.route("/SiteList/sitelist.json", test::FakeResponse{.body = "\xFF\xFE"});
    EXPECT_EQ(fetch(cdn_.url("/SiteList/sitelist.json")).error(), "网络响应编码无效");
}

TEST_F(ObservationRequest, ACancelWhileWaitingEndsItAndFreesTheSlot) {
    // The delay is far longer than the 30 s waits below, so a timely end can come only from the
    // cancel.
    nied_.route(kHypocentrePath, test::FakeResponse{.body = "{}", .delay = 120s});
    auto waiting = start(nied_.url(kHypocentrePath));
    ASSERT_TRUE(nied_.wait_for_requests(kHypocentrePath, 1, 30s));
    EXPECT_EQ(pending_local_request_count(*services_), 1u);
    ASSERT_TRUE(cancel_local_request(*services_, "main", kObservationId));
    ASSERT_EQ(waiting.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(waiting.get().error(), "请求已取消");
    EXPECT_EQ(pending_local_request_count(*services_), 0u);
}

TEST_F(ObservationRequest, AServerThatCannotBeReachedIsSaidSo) {
    std::string closed;
    {
        test::FakeHttpServer gone;
        closed = gone.origin();
    }
    // A new list is needed because the fixture's list admits the port of nied_, not the closed
    // one. With the old list the URL would be refused before a connection was tried.
    allow_ = allow_list_with(folder_.path() / "closed.json", {{"nied-lmoni", closed + "/img_svr"}});
    EXPECT_EQ(fetch(closed + kHypocentrePath).error(), "历史观测来源暂时无法连接");
}

}  // namespace
}  // namespace quorvel::services
