// The Wolfx socket task against a fake Wolfx server on 127.0.0.1 over TLS, from
// the server's frames to the envelopes a subscribed window receives.

#include "test_support.hpp"
#include "feeds/wolfx_socket_task.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/test_ca.hpp"
#include "fakes/wss_server.hpp"
#include "recording_shell.hpp"
#include "support/clock.hpp"

namespace quorvel::feeds {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string jma_warning_now() {
    const std::int64_t now = utc_now_ms();
    json message = {{"type", "jma_eew"},       {"EventID", "20240101161010"}, {"Serial", "3a"},
                    {"AnnouncedTime", test::wolfx_jst_text(now)}, {"OriginTime", test::wolfx_jst_text(now - 10'000)},
                    {"Hypocenter", "石川県能登地方"}, {"Latitude", 37.5},       {"Longitude", 137.2},
                    {"Magunitude", 7.4},           {"Depth", 10},                 {"MaxIntensity", "6強"},
                    {"isTraining", false},         {"isAssumption", false},       {"isWarn", true},
                    {"isFinal", false},            {"isCancel", false}};
    return message.dump();
}

class WolfxSocketTaskTest : public ::testing::Test {
protected:
    test::FakeWebSocketServer server;
    std::shared_ptr<test::RecordingShell> shell = std::make_shared<test::RecordingShell>();
    std::shared_ptr<MapFeedHub> hub = std::make_shared<MapFeedHub>();
    std::shared_ptr<WolfxSocketTask> task;
    Clock::time_point spawned_at;
    std::vector<json> envelopes;  // every envelope the window got, oldest first

    void SetUp() override {
        FeedRequest request;
        request.consumer_id = "map";
        request.sources = {"eew", "catalogue"};
        ASSERT_TRUE(subscribe_map_feeds(*hub, "main", request, "__CHANNEL__:1", shell::Channel(shell, "main", 1),
                                        utc_now_ms()));
        spawned_at = Clock::now();
        task = spawn_wolfx_eew_socket(hub, {server.url("/"), test::TestCa::instance().ca_file()});
    }

    void TearDown() override {
        task->stop();
        EXPECT_TRUE(task->wait_stopped(5s));
    }

    // Takes what the window was sent and acknowledges it, as a page does.
    void pump() {
        for (json& envelope : shell->take("main")) {
            EXPECT_TRUE(acknowledge_map_feed(*hub, "main", 1, envelope["version"].get<std::uint64_t>()));
            envelopes.push_back(std::move(envelope));
        }
    }

    // The first envelope from index `from` on that matches, waiting up to 5 s.
    std::optional<json> wait_for(const std::function<bool(const json&)>& matches, std::size_t from = 0) {
        const auto give_up = Clock::now() + 5s;
        for (;;) {
            pump();
            for (std::size_t i = from; i < envelopes.size(); ++i) {
                if (matches(envelopes[i])) return envelopes[i];
            }
            if (Clock::now() > give_up) return std::nullopt;
            std::this_thread::sleep_for(2ms);
        }
    }

    static std::function<bool(const json&)> health(std::string source, std::string status,
                                                   std::optional<std::string> reason = std::nullopt) {
        return [=](const json& envelope) {
            return envelope["source"] == source && envelope["health"]["status"] == status &&
                   (!reason || envelope["health"]["reason"] == *reason);
        };
    }

    // Polls until the server has seen `count` upgrade requests; when, or none after 5 s.
    std::optional<Clock::time_point> wait_for_handshakes(std::size_t count) {
        const auto give_up = Clock::now() + 5s;
        while (Clock::now() < give_up) {
            if (server.handshakes().size() >= count) return Clock::now();
            std::this_thread::sleep_for(1ms);
        }
        return std::nullopt;
    }

    std::uint64_t open_connection_count() {
        return hub->with_state([](MapFeedHubState& state) { return state.metrics["wolfx-eew"].connections; });
    }
};

TEST_F(WolfxSocketTaskTest, AsksForTheFourListsInOrderAndReconnectsAfterTheServerCloses) {
    // How long connecting takes here (TCP, TLS, upgrade), for the reconnection's bound below.
    auto connected_at = wait_for_handshakes(1);
    ASSERT_TRUE(connected_at);
    const auto connect_latency = *connected_at - spawned_at;

    std::vector<Clock::time_point> arrivals;
    for (std::size_t count = 1; count <= 4; ++count) {
        ASSERT_TRUE(server.wait_for_received(count, 5s)) << "query " << count;
        arrivals.push_back(Clock::now());
    }
    EXPECT_EQ(server.received(),
              (std::vector<std::string>{"query_jmaeew", "query_cenceew", "query_cenceqlist", "query_jmaeqlist"}));
    for (std::size_t i = 1; i < arrivals.size(); ++i) {
        // Sent at least 1.5 s apart, at the first 500 ms pass after that; arrivals may
        // be a little closer when the earlier frame took longer on its way.
        const auto gap = arrivals[i] - arrivals[i - 1];
        EXPECT_GE(gap, 1400ms);
        EXPECT_LE(gap, 2600ms);
    }
    ASSERT_EQ(server.handshakes().size(), 1u);
    EXPECT_EQ(server.handshakes()[0].path, "/all_eew");
    EXPECT_EQ(open_connection_count(), 1u);

    const std::size_t before_close = envelopes.size();
    const auto closed_at = Clock::now();
    server.close_all(4000, "bye");
    EXPECT_TRUE(wait_for(health("catalogue", "interrupted", "close: 4000 bye"), before_close));
    EXPECT_TRUE(wait_for(health("eew", "interrupted", "eew_disconnected"), before_close));

    auto reconnected_at = wait_for_handshakes(2);
    ASSERT_TRUE(reconnected_at) << "no second connection";
    // The back-off after the first failure is 2000-2400 ms; connecting again takes
    // about as long as the first time (on a loaded machine, or with sanitizers, more).
    const auto delay = *reconnected_at - closed_at;
    EXPECT_GE(delay, 2000ms);
    EXPECT_LE(delay, 2400ms + 2 * connect_latency + 200ms) << "connecting took " << connect_latency.count() << " ns";

    const std::size_t before_reconnect = envelopes.size();
    EXPECT_TRUE(wait_for(health("eew", "ready"), before_reconnect));
    EXPECT_EQ(open_connection_count(), 1u);
}

TEST_F(WolfxSocketTaskTest, AWarningFromTheServerReachesTheWindowOnce) {
    // Connected: the store's (empty) snapshot goes out as live.
    ASSERT_TRUE(wait_for(health("eew", "ready")));

    server.send_text(jma_warning_now());
    auto warning = wait_for([](const json& envelope) {
        return envelope["source"] == "eew" && envelope["data"]["data"].is_object();
    });
    ASSERT_TRUE(warning);
    const json& record = (*warning)["data"]["data"];
    EXPECT_EQ(record["revision"], 3);
    EXPECT_EQ(record["maximumIntensity"], "6+");
    EXPECT_EQ(record["severity"], "severe");
    EXPECT_EQ(record["messageType"], "new");
    EXPECT_EQ(record["sourceEventId"], "20240101161010");

    // The same message again changes nothing. The task reads in order, so once the
    // earthquake list behind it has reached the window, the repeat was handled.
    const std::size_t after_warning = envelopes.size();
    server.send_text(jma_warning_now());
    server.send_text(R"({"type":"jma_eqlist","No1":{"time":"2024/01/01 16:10:09","location":"石川県能登地方"}})");
    ASSERT_TRUE(wait_for(health("catalogue", "ready"), after_warning));
    for (std::size_t i = after_warning; i < envelopes.size(); ++i) {
        EXPECT_NE(envelopes[i]["source"], "eew") << envelopes[i].dump();
    }
}

}  // namespace
}  // namespace quorvel::feeds
