/*
 * Runs the map feed workers against loopback fakes: an HTTP server for the API, another for the
 * tile host and a WebSocket relay. A subscription starts the S-Net work, and the tests read the
 * result from the hub entry through snet_data. Each source has its own frame time, so the
 * published frameTime and route tell which one was used. Messages sent through the relay then move
 * the feed from one source to the next or end the connection.
 */
#include "feeds/snet_task.hpp"

#include <gtest/gtest.h>

#include <ctime>

#include <nlohmann/json.hpp>

#include "fakes/https_server.hpp"
#include "fakes/wss_server.hpp"
#include "feeds/feed_task_fixture.hpp"
#include "feeds/image_fixtures.hpp"
#include "feeds/map_feed_worker_task.hpp"

namespace quorvel::feeds {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using test::eventually;

const std::string kRelayPath = "/v1/observations/snet/intensity/stream";

// "%Y%m%d%H%M%S" in UTC, `ago_ms` before now.
std::string snet_stamp(std::int64_t ago_ms) {
    const std::time_t seconds = static_cast<std::time_t>((utc_now_ms() - ago_ms) / 1000);
    std::tm fields{};
    gmtime_r(&seconds, &fields);
    char text[16];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &fields);
    return text;
}

// The single dot at pixel (5, 6) is where station S1 of subscribe_snet looks, so its reading takes
// this colour.
std::string tile_with(test::Rgb colour) {
    auto png = test::PngTile(64, 64).paint(5, 6, colour).encode();
    return std::string(png.begin(), png.end());
}

class SnetTaskTest : public test::FeedTaskTest {
protected:
    void SetUp() override {
        // Three distinct times, each newer than the one before: the first test goes from server to
        // pushed to direct, so each step leads to a newer frame. All three lie well inside the 180
        // seconds a frame may be old.
        server_time = snet_stamp(20'000);
        pushed_time = snet_stamp(10'000);
        direct_time = snet_stamp(5'000);
        api.route("/v1/observations/snet/intensity/times",
                  test::FakeResponse{.body = json::array({{server_time, server_time}}).dump()});
        // The pushed time has a tile but is absent from the times list above, so a frame with that
        // time must come from the relay's message.
        for (const auto& time : {server_time, pushed_time}) {
            api.route("/v1/observations/snet/intensity/" + time + "/" + time + "/5/28/12.png",
                      test::FakeResponse{.body = tile_with({255, 255, 0})});
        }
        const json direct_times = json::array({{{"basetime", direct_time}, {"validtime", direct_time}}});
        tiles.route("/data/tiles/smoni/targetTimes.json", test::FakeResponse{.body = direct_times.dump()});
        tiles.route("/data/tiles/smoni/tileimage/" + direct_time + "/" + direct_time + "/5/28/12.png",
                    test::FakeResponse{.body = tile_with({254, 136, 0})});
    }

    void spawn() {
        MapFeedWorkerSettings settings;
        settings.snet_tile_host = tiles.origin();
        // The other map feeds get loopback addresses with none of the fixture's fakes behind them;
        // the tests subscribe to snet alone.
        settings.palert_url = "https://127.0.0.1:9/graphql/";
        settings.nied_lmoni_base = "https://127.0.0.1:9/img_svr";
        settings.nied_kmoni_base = "http://127.0.0.1:9";
        settings.ca_file = test::TestCa::instance().ca_file();
        // The relay is a separate fake; the rule for its address is checked on its own.
        settings.snet_push_stream_url = [this](std::string_view) -> Result<std::string> {
            return relay.url(kRelayPath);
        };
        // Short enough to see a reconnect within a test; SnetPushTimer itself gives 15 seconds.
        settings.snet_push_reconnect_delay = 300ms;
        keep(spawn_map_feed_workers(hub, http, std::move(settings)));
    }

    void subscribe_snet() {
        auto request = request_for({"snet"}, api.url("/"));
        request.snet_stations = {{"S1", 28, 12, 5, 6}};
        subscribe(request);
    }

    // Gives a null value until the hub has an entry. Calling value() on null throws in
    // nlohmann::json, so a test has to wait for an object before it uses that.
    json snet_data() { return entry("snet") ? entry("snet")->json_data() : json(); }

    std::string server_time;
    std::string pushed_time;
    std::string direct_time;
    test::FakeHttpServer api;
    test::FakeHttpServer tiles;
    test::FakeWebSocketServer relay;
};

TEST_F(SnetTaskTest, TriesTheServerFirstUsesPushedTimesAndGoesDirectOnceTheRelayIsUnavailable) {
    spawn();
    subscribe_snet();

    ASSERT_TRUE(eventually([&] { return snet_data().is_object(); }));
    const json reading = {{"code", "S1"}, {"color", "#ffff00"}, {"intensity", 2.0}};
    EXPECT_EQ(snet_data(), (json{{"frameTime", format_snet_frame_time(server_time)},
                                 {"readings", json::array({reading})},
                                 {"route", "server"}}));
    EXPECT_EQ(entry("snet")->status, FeedHealth::ready);

    ASSERT_TRUE(relay.wait_for_open_connections(1, 5s));
    EXPECT_EQ(relay.handshakes().front().target, kRelayPath);

    // Pushed times spare the times request and start a pass at once.
    relay.send_text(json{{"type", "snapshot"}, {"times", json::array({{pushed_time, pushed_time}})}}.dump());
    ASSERT_TRUE(eventually([&] { return snet_data().value("frameTime", "") == format_snet_frame_time(pushed_time); },
                           2s));
    EXPECT_EQ(snet_data()["route"], "server");
    // Still the single request of the first pass: the pass started by the push took its times from
    // the message.
    EXPECT_EQ(api.request_count("/v1/observations/snet/intensity/times"), 1u);

    relay.send_text(R"({"type":"unavailable"})");
    ASSERT_TRUE(eventually([&] { return snet_data().value("route", "") == "direct"; }, 2s));
    EXPECT_EQ(snet_data()["frameTime"], format_snet_frame_time(direct_time));
    EXPECT_EQ(snet_data()["readings"][0]["color"], "#fe8800");
    EXPECT_EQ(tiles.request_count("/data/tiles/smoni/targetTimes.json"), 1u);
    // The relay's word alone does not end the connection.
    EXPECT_EQ(relay.open_connections(), 1u);
}

TEST_F(SnetTaskTest, NinePushedTimesEndTheConnectionAndItReconnectsAfterTheDelay) {
    spawn();
    subscribe_snet();
    ASSERT_TRUE(relay.wait_for_open_connections(1, 5s));

    json times = json::array();
    // The times themselves are valid, so it is their number, one over the limit of 8, that ends
    // the connection.
    for (int i = 0; i < 9; ++i) times.push_back({server_time, server_time});
    const auto sent_at = std::chrono::steady_clock::now();
    relay.send_text(json{{"type", "frame"}, {"times", times}}.dump());

    ASSERT_TRUE(eventually([&] { return relay.open_connections() == 0; }, 2s));
    ASSERT_TRUE(eventually([&] { return relay.handshakes().size() == 2; }, 3s));
    const auto waited = std::chrono::steady_clock::now() - sent_at;
    // The clock started before the send, so the measured wait includes the whole 300 ms delay; 280
    // leaves a little room for timer rounding.
    EXPECT_GE(waited, 280ms);
    EXPECT_LT(waited, 2s);
    ASSERT_TRUE(relay.wait_for_open_connections(1, 2s));
}

}  // namespace
}  // namespace quorvel::feeds
