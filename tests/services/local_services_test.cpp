/*
 * Exercises the registry of pending local requests, the lazily built HTTP client and single
 * exchanges made with that client. Each test makes its own LocalServices, so slots, remembered
 * cancellations and clients do not leak between tests. A registration returns an owning
 * LocalRequest whose destruction frees the slot, while a cancel works by id and may arrive before,
 * during or after the request. The exchange tests run against a fake server and check how each
 * exchange ends.
 */
#include "services/local_services.hpp"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <vector>

#include "fakes/https_server.hpp"
#include "fakes/test_ca.hpp"

namespace quorvel::services {
namespace {

using namespace std::chrono_literals;

// The fixed part has 24 characters and the number fills 12 hex digits, which makes 36 plus the
// terminator, hence the buffer of 37. The number is printed in hex, so 32 ends in 20.
std::string request_id(int n) {
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012x", n);
    return text;
}

std::shared_ptr<LocalServices> fresh_services() {
    return std::make_shared<LocalServices>(HttpClientOptions{.extra_ca_file = test::TestCa::instance().ca_file()});
}

// A cancel for an id that is not registered is remembered, and the next registration of that id
// uses it up. That is why the second attempt succeeds with a token that has not fired.
TEST(LocalRequestRegistry, AnEarlyCancellationStopsOnlyTheNextRegistration) {
    auto services = fresh_services();
    ASSERT_TRUE(cancel_local_request(*services, "main", request_id(1)));
    auto first = register_local_request(services, request_id(1));
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(), "请求已取消");
    auto second = register_local_request(services, request_id(1));
    ASSERT_TRUE(second) << second.error();
    EXPECT_FALSE((*second)->cancelled().cancelled());
}

TEST(LocalRequestRegistry, HoldsThirtyTwoRequestsAndOneOfEachId) {
    auto services = fresh_services();
    std::vector<std::unique_ptr<LocalRequest>> held;
    // The vector keeps the requests alive, since a dropped LocalRequest would give its slot back
    // and the registry would never fill.
    for (int i = 0; i < 32; ++i) held.push_back(std::move(register_local_request(services, request_id(i)).value()));
    EXPECT_EQ(register_local_request(services, request_id(32)).error(), "本机请求繁忙");
    EXPECT_EQ(register_local_request(services, request_id(5)).error(), "本机请求繁忙");

    // Cancelling one fires its token and frees its slot at once.
    ASSERT_TRUE(cancel_local_request(*services, "main", request_id(7)));
    EXPECT_TRUE(held[7]->cancelled().cancelled());
    EXPECT_EQ(pending_local_request_count(*services), 31u);
    EXPECT_TRUE(register_local_request(services, request_id(32)));  // released again at once

    // A finished request releases its slot; its own late release leaves a newer
    // registration of the same id alone.
    auto newer = register_local_request(services, request_id(7));
    ASSERT_TRUE(newer);
    held[7].reset();
    EXPECT_FALSE((*newer)->cancelled().cancelled());
    // The registry is full again at this point, with 31 older requests and the newer one. Had the
    // late release removed id 7, this registration would find a free slot and succeed.
    EXPECT_EQ(register_local_request(services, request_id(7)).error(), "本机请求繁忙");
}

TEST(LocalRequestRegistry, ChecksTheIdBytesAtRegistrationAndTheLengthAtCancel) {
    auto services = fresh_services();
    const std::string with_g = "g0000000-0000-4000-8000-000000000000";
    EXPECT_EQ(register_local_request(services, with_g).error(), "无效请求标识");
    EXPECT_EQ(register_local_request(services, request_id(1) + "0").error(), "无效请求标识");
    // These are 22 hex digits and 14 hyphens, 36 bytes in all. Registration checks length and
    // characters, not where the hyphens stand, and accepts both letter cases.
    EXPECT_TRUE(register_local_request(services, "ABCDEF0123456789abcdef--------------"));
    // The same id that registration refused is accepted here, because a cancel checks the length
    // but not the characters.
    EXPECT_TRUE(cancel_local_request(*services, "main", with_g));
    EXPECT_EQ(cancel_local_request(*services, "main", "short").error(), "无效请求标识");
    EXPECT_EQ(cancel_local_request(*services, "settings", request_id(1)).error(), "本机服务只允许主窗口访问");
}

TEST(LocalRequestRegistry, KeepsAtMost128EarlyCancellations) {
    auto services = fresh_services();
    // Ids 0 to 128 make 129 cancellations. The last one also reports success although it is not
    // kept; when the store is full the newcomer is dropped, not the oldest entry.
    for (int i = 0; i < 129; ++i) ASSERT_TRUE(cancel_local_request(*services, "main", request_id(i)));
    EXPECT_EQ(register_local_request(services, request_id(127)).error(), "请求已取消");
    EXPECT_TRUE(register_local_request(services, request_id(128))) << "the 129th was dropped";
}

TEST(LocalRequestRegistry, CancellingAFinishedRequestStopsItsNextUse) {
    auto services = fresh_services();
    { auto done = register_local_request(services, request_id(3)); }
    ASSERT_TRUE(cancel_local_request(*services, "main", request_id(3)));
    EXPECT_EQ(register_local_request(services, request_id(3)).error(), "请求已取消");
}

TEST(LocalRequestRegistry, ShutdownCancelsEveryPendingRequestAndForgetsEarlyOnes) {
    auto services = fresh_services();
    auto running = register_local_request(services, request_id(1));
    ASSERT_TRUE(cancel_local_request(*services, "main", request_id(2)));
    shutdown_local_services(*services);
    EXPECT_TRUE((*running)->cancelled().cancelled());
    EXPECT_EQ(pending_local_request_count(*services), 0u);
    // Id 2 was cancelled early, so this succeeds only if shutdown cleared the remembered
    // cancellations. Id 1 can be registered again although its old LocalRequest is still held, and
    // the registry stays usable after shutdown.
    EXPECT_TRUE(register_local_request(services, request_id(2)));
    EXPECT_TRUE(register_local_request(services, request_id(1)));
}

// With the registry poisoned, registering reports an error, a cancel still answers with success,
// and shutdown must simply return.
TEST(LocalRequestRegistry, ABrokenRegistryRefusesRegistrationAndIgnoresTheRest) {
    auto services = fresh_services();
    services->poison_registry_for_test();
    EXPECT_EQ(register_local_request(services, request_id(1)).error(), "请求状态不可用");
    EXPECT_TRUE(cancel_local_request(*services, "main", request_id(1)));
    shutdown_local_services(*services);
}

TEST(LocalHttpClient, IsBuiltOnceAndRetriedAfterAFailedBuild) {
    auto services = fresh_services();
    int builds = 0;
    services->set_client_builder([&](const HttpClientOptions& options) -> std::shared_ptr<HttpClient> {
        // The first build throws, which must come back as an error text and not escape as an
        // exception. The failure is not stored, so the second call builds again. The third returns
        // the same client, which leaves the count at 2.
        if (++builds == 1) throw std::runtime_error("no thread");
        return std::make_shared<HttpClient>(options);
    });
    EXPECT_EQ(local_http_client(*services).error(), "无法初始化本机网络服务");
    auto built = local_http_client(*services);
    ASSERT_TRUE(built);
    EXPECT_EQ(local_http_client(*services).value(), built.value());
    EXPECT_EQ(builds, 2);
}

struct ExchangeOutcome {
    ExchangeEnd end;
    std::string detail;
};

// Blocks until the exchange has reported its end. The callback writes to a promise on this stack
// frame, so the function must not return earlier, and waiting on the future ensures that. Taking
// the future after the call is fine, since a promise keeps a value set before then.
ExchangeOutcome exchange(HttpClient& client, const HttpRequest& request, const CancelToken& cancel,
                         HttpStreamHandler handler = {}) {
    std::promise<ExchangeOutcome> outcome;
    run_local_exchange(client, request, cancel, std::move(handler),
                       [&](ExchangeEnd end, std::string detail) { outcome.set_value({end, std::move(detail)}); });
    return outcome.get_future().get();
}

TEST(LocalExchange, SendsTheSharedDefaultsAndFollowsNoRedirect) {
    test::FakeHttpServer server;
    server.route("/moved", test::FakeResponse{.status = 302, .headers = {{"Location", "/target"}}});
    auto services = fresh_services();
    auto client = local_http_client(*services).value();
    long status = 0;
    HttpStreamHandler handler;
    handler.on_head = [&](const HttpResponseHead& head) {
        status = head.status;
        return true;
    };
    auto outcome = exchange(*client, make_local_request("GET", server.url("/moved")), CancelToken(), handler);
    EXPECT_EQ(outcome.end, ExchangeEnd::completed) << outcome.detail;
    EXPECT_EQ(status, 302);
    const auto requests = server.requests();
    // Following the redirect would have sent a second request, to /target.
    ASSERT_EQ(requests.size(), 1u);
    const auto& sent = requests[0];
    ASSERT_TRUE(sent.header("accept"));
    EXPECT_EQ(*sent.header("accept"), "*/*");
    EXPECT_EQ(sent.header("user-agent"), nullptr);
    // No accept-encoding goes out, so the server is not invited to compress its answer.
    EXPECT_EQ(sent.header("accept-encoding"), nullptr);
}

TEST(LocalExchange, TellsCancelledUnreachableAndInterruptedApart) {
    test::FakeHttpServer server;
    server.route("/slow", test::FakeResponse{.body = "late", .delay = 60s});
    server.route("/open", test::FakeResponse{.body = "first part", .keep_open = true});
    auto services = fresh_services();
    auto client = local_http_client(*services).value();

    CancelToken cancel;
    std::promise<ExchangeOutcome> slow;
    run_local_exchange(*client, make_local_request("GET", server.url("/slow")), cancel, {},
                       [&](ExchangeEnd end, std::string detail) { slow.set_value({end, std::move(detail)}); });
    // The cancel must hit an exchange that is already under way, so the test first waits until the
    // server has the request. The 60 s delay keeps a normal completion out of the 10 s wait below.
    ASSERT_TRUE(server.wait_for_requests("/slow", 1, 10s));
    cancel.cancel();
    auto slow_future = slow.get_future();
    ASSERT_EQ(slow_future.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(slow_future.get().end, ExchangeEnd::cancelled);

    // Nothing listens on a port that was just closed.
    std::string closed_url;
    {
        test::FakeHttpServer gone;
        closed_url = gone.url("/x");
    }
    EXPECT_EQ(exchange(*client, make_local_request("GET", closed_url), CancelToken()).end, ExchangeEnd::unreachable);

    std::promise<ExchangeOutcome> open;
    run_local_exchange(*client, make_local_request("GET", server.url("/open")), CancelToken(), {},
                       [&](ExchangeEnd end, std::string detail) { open.set_value({end, std::move(detail)}); });
    // Dropping the connection only after the stream is open makes this an interrupted exchange. A
    // failure to connect at all would be reported as unreachable.
    ASSERT_TRUE(server.wait_for_streams("/open", 1, 10s));
    server.drop_connections();
    EXPECT_EQ(open.get_future().get().end, ExchangeEnd::interrupted);
}

}  // namespace
}  // namespace quorvel::services
