/*
 * Runs the map feed workers against a local fake server and watches what they put into the hub.
 * The kma and palert tests set a route on the server, spawn the workers and then subscribe; the
 * subscription is what sets a worker fetching, and the outcome is read back through entry() and
 * the requests the server saw. The workers run beside the test, so results are awaited with
 * eventually() or a short sleep, and the list a route handler shares with the test is guarded by a
 * mutex.
 */
#include "feeds/map_feed_worker_task.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include <nlohmann/json.hpp>

#include "fakes/https_server.hpp"
#include "feeds/feed_task_fixture.hpp"
#include "feeds/observation_feeds.hpp"
#include "support/rfc3339.hpp"

namespace quorvel::feeds {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using test::eventually;

// Addresses nobody answers on: the workers not under test never get that far.
MapFeedWorkerSettings quiet_settings() {
    MapFeedWorkerSettings settings;
    settings.palert_url = "https://127.0.0.1:9/graphql/";
    settings.nied_lmoni_base = "https://127.0.0.1:9/img_svr";
    settings.nied_kmoni_base = "http://127.0.0.1:9";
    settings.snet_tile_host = "https://127.0.0.1:9";
    return settings;
}

class MapFeedWorkerTaskTest : public test::FeedTaskTest {
protected:
    void spawn(MapFeedWorkerSettings settings = quiet_settings()) {
        keep(spawn_map_feed_workers(hub, http, std::move(settings)));
    }

    test::FakeHttpServer server;
};

TEST(MapFeedWorkerSettings, DefaultsComeFromTheEndpointTableAndThePushDelayIsFifteenSeconds) {
    auto settings = MapFeedWorkerSettings::from_endpoints();
    // rfind with position 0 is a prefix test: it yields 0 just when the text starts with the
    // scheme.
    EXPECT_EQ(settings.nied_kmoni_base.rfind("http://", 0), 0u);
    EXPECT_EQ(settings.nied_lmoni_base.rfind("https://", 0), 0u);
    EXPECT_FALSE(settings.palert_url.empty());
    EXPECT_FALSE(settings.snet_tile_host.empty());
    EXPECT_EQ(settings.snet_push_reconnect_delay, 15s);
}

json kma_snapshot(const std::string& frame_time) {
    return {{"frameTime", frame_time},
            {"phase", 1},
            {"stationListChanged", false},
            {"readings",
             json::array({{{"index", 3},
                           {"latitude", 37.5},
                           {"longitude", 127},
                           {"rawCode", 2},
                           {"color", "#ffffff"},
                           {"status", "normal"}}})}};
}

TEST_F(MapFeedWorkerTaskTest, KmaSendsTheFrameTimeBackAndKeepsTheDataOn304) {
    // The frame time has to be current, since a kma frame older than 60 s would be stored as stale
    // and the wait for ready would fail.
    const std::string frame_time = format_rfc3339_ms(utc_now_ms());
    std::mutex mutex;
    std::vector<std::optional<std::string>> validators;
    server.route("/api/v1/observations/kma-pews/latest", [&](const test::FakeRequest& request) {
        std::lock_guard lock(mutex);
        const std::string* sent = request.header("if-none-match");
        validators.push_back(sent ? std::optional<std::string>(*sent) : std::nullopt);
        // The handler counts its own calls through the list: the size after the push is 1 for the
        // first request, so the answers run snapshot, 304, then 500 for the rest.
        switch (validators.size()) {
            case 1: return test::FakeResponse{.body = kma_snapshot(frame_time).dump()};
            case 2: return test::FakeResponse{.status = 304};
            default: return test::FakeResponse{.status = 500};
        }
    });
    spawn();
    // A base whose path lacks the trailing "/" is still taken as a folder.
    subscribe(request_for({"kma"}, server.url("/api")));

    ASSERT_TRUE(eventually([&] { return entry("kma") && entry("kma")->status == FeedHealth::ready; }));
    const FeedEntry published = *entry("kma");
    EXPECT_EQ(published.frame_time, parse_rfc3339_ms(frame_time));
    EXPECT_EQ(published.json_data()["readings"][0]["intensity"], nullptr);
    EXPECT_EQ(published.json_data()["phase"], 1);

    // The 304 answer: nothing new is stored, the snapshot and its "ready" stay.
    ASSERT_TRUE(server.wait_for_requests("/api/v1/observations/kma-pews/latest", 2, 3s));
    // The server has seen the second request, but the worker may still be handling the answer. 300
    // ms gives it time and stays below the 1 s that kma waits after a pass, so the 500 should not
    // have arrived yet.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(entry("kma")->version, published.version);
    EXPECT_EQ(entry("kma")->status, FeedHealth::ready);

    // A failed request keeps the data and the frame time behind "request-failed".
    ASSERT_TRUE(eventually([&] { return entry("kma")->reason == "request-failed"; }, 3s));
    EXPECT_EQ(entry("kma")->status, FeedHealth::interrupted);
    EXPECT_EQ(entry("kma")->frame_time, published.frame_time);
    EXPECT_EQ(entry("kma")->json_data(), published.json_data());

    std::lock_guard lock(mutex);
    ASSERT_GE(validators.size(), 3u);
    EXPECT_EQ(validators[0], std::nullopt);
    // The validator is the served frame time in double quotes. The third request still carries it,
    // so the 304 in between did not clear it.
    EXPECT_EQ(validators[1], "\"" + frame_time + "\"");
    EXPECT_EQ(validators[2], "\"" + frame_time + "\"");
}

TEST_F(MapFeedWorkerTaskTest, PalertPostsTheQueryOnlyWhileSubscribed) {
    const std::int64_t frame_ms = utc_now_ms() - 1'000;
    // The timestamp is a number one second old, inside the 30 s limit for palert; the extra member
    // shows that the whole answer is kept under payload.
    const json answer = {{"data", {{"realtimePGA", {{"timestamp", frame_ms}, {"dataVals", {{"A01", 1.5}}}}}}},
                         {"extra", "kept"}};
    server.route("/graphql/", test::FakeResponse{.body = answer.dump()});
    auto settings = quiet_settings();
    settings.palert_url = server.origin() + "/graphql/";
    spawn(std::move(settings));

    // Without a subscriber the worker makes no request at all.
    std::this_thread::sleep_for(1'200ms);
    EXPECT_EQ(server.request_count("/graphql/"), 0u);

    // The API base is a dead address here, so the data can have come only from palert_url.
    subscribe(request_for({"palert"}, "https://127.0.0.1:9/"));
    ASSERT_TRUE(eventually([&] { return entry("palert") && entry("palert")->status == FeedHealth::ready; }));
    EXPECT_EQ(entry("palert")->json_data(), (json{{"frameTime", format_rfc3339_ms(frame_ms)}, {"payload", answer}}));
    EXPECT_EQ(entry("palert")->frame_time, frame_ms);
    EXPECT_GE(metrics("palert").requests, 1u);

    const auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].body, palert_request_body());
    ASSERT_NE(requests[0].header("content-type"), nullptr);
    EXPECT_EQ(*requests[0].header("content-type"), "application/json");
}

TEST_F(MapFeedWorkerTaskTest, StoppedWorkersEndTheirTasks) {
    spawn();
    auto request = request_for({"kma", "palert", "nied", "snet"}, "https://127.0.0.1:9/");
    request.nied_source = "auto";
    // Without this the two pga workers would stay gated and the stop would not meet them at work.
    request.nied_pga_enabled = true;
    request.nied_stations = {{"N1", "K-NET", 10, 10}};
    request.snet_stations = {{"S1", 28, 12, 5, 5}};
    subscribe(request);
    std::this_thread::sleep_for(300ms);
    // Copied before the stop, so that the tracker can still be asked afterwards, whatever
    // stop_tasks does to groups.
    auto group = groups.front();
    stop_tasks();
    EXPECT_EQ(group->tracker()->running(), 0u);
}

}  // namespace
}  // namespace quorvel::feeds
