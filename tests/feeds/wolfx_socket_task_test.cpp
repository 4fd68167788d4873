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

#include "app/network_time.hpp"
#include "fakes/test_ca.hpp"
#include "fakes/wss_server.hpp"
#include "recording_shell.hpp"
#include "support/clock.hpp"

namespace quorvel::feeds {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A JMA warning issued at `now` (Unix ms), revision `serial`.
std::string jma_warning_at(std::int64_t now, std::string serial = "3a") {
    json message = {{"type", "jma_eew"},       {"EventID", "20240101161010"}, {"Serial", serial},
                    {"AnnouncedTime", test::wolfx_jst_text(now)}, {"OriginTime", test::wolfx_jst_text(now - 10'000)},
                    {"Hypocenter", "石川県能登地方"}, {"Latitude", 37.5},       {"Longitude", 137.2},
                    {"Magunitude", 7.4},           {"Depth", 10},                 {"MaxIntensity", "6強"},
                    {"isTraining", false},         {"isAssumption", false},       {"isWarn", true},
                    {"isFinal", false},            {"isCancel", false}};
    return message.dump();
}

std::string jma_warning_now() { return jma_warning_at(utc_now_ms()); }

class WolfxSocketTaskTest : public ::testing::Test {
protected:
    explicit WolfxSocketTaskTest(std::function<std::int64_t()> eew_clock = {})
        : hub(std::make_shared<MapFeedHub>(std::move(eew_clock))) {}

    test::FakeWebSocketServer server;
    std::shared_ptr<test::RecordingShell> shell = std::make_shared<test::RecordingShell>();
    std::shared_ptr<MapFeedHub> hub;
    std::shared_ptr<WolfxSocketTask> task;
    std::vector<json> envelopes;  // every envelope the window got, oldest first

    void SetUp() override {
        FeedRequest request;
        request.consumer_id = "map";
        request.sources = {"eew", "catalogue"};
        ASSERT_TRUE(subscribe_map_feeds(*hub, "main", request, "__CHANNEL__:1", shell::Channel(shell, "main", 1),
                                        utc_now_ms()));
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

    // The first envelope from index `from` on that matches, waiting up to `limit`.
    std::optional<json> wait_for(const std::function<bool(const json&)>& matches, std::size_t from = 0,
                                 Clock::duration limit = 5s) {
        const auto give_up = Clock::now() + limit;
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

    // Polls until the server has seen `count` upgrade requests; when, or none after `limit`.
    std::optional<Clock::time_point> wait_for_handshakes(std::size_t count, Clock::duration limit = 5s) {
        const auto give_up = Clock::now() + limit;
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
    ASSERT_TRUE(wait_for_handshakes(1));

    for (std::size_t count = 1; count <= 4; ++count) {
        ASSERT_TRUE(server.wait_for_received(count, 5s)) << "query " << count;
    }
    const auto arrivals = server.arrival_times();
    EXPECT_EQ(server.received(),
              (std::vector<std::string>{"query_jmaeew", "query_cenceew", "query_cenceqlist", "query_jmaeqlist"}));
    for (std::size_t i = 1; i < arrivals.size(); ++i) {
        // Sent at least 1.5 s apart; arrivals may be a little closer when the
        // earlier frame took longer on its way. How soon after is the send loop's
        // schedule, checked on its own; a loaded machine only adds to it.
        const auto gap = arrivals[i] - arrivals[i - 1];
        EXPECT_GE(gap, 1400ms);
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
    // The back-off after the first failure is 2000-2400 ms (its schedule is checked
    // on the back-off itself); a loaded machine can only make the reconnection later.
    const auto delay = *reconnected_at - closed_at;
    EXPECT_GE(delay, 2000ms);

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

TEST_F(WolfxSocketTaskTest, AServerCloseIsReportedWithItsCodeWhateverTheTeardownMeets) {
    // A server that answers the close handshake with a TCP reset, while the page
    // acknowledges every half second and two warnings have just come in.
    auto opened_at = wait_for_handshakes(1);
    ASSERT_TRUE(opened_at);
    const std::int64_t issued = utc_now_ms();
    std::size_t before_close = 0;
    const auto at = [&](std::chrono::milliseconds offset) { return *opened_at + offset; };
    for (auto step = *opened_at; step < at(9s); step += 500ms) {
        std::this_thread::sleep_until(step);
        if (step >= at(7s) && step < at(7s) + 500ms) server.send_text(jma_warning_at(issued, "1"));
        if (step >= at(8s) && step < at(8s) + 500ms) server.send_text(jma_warning_at(issued, "2"));
        pump();
    }
    std::this_thread::sleep_until(at(9s));
    before_close = envelopes.size();
    const auto closed_at = Clock::now();
    server.close_all_then_reset(4000, "bye");

    std::optional<json> interrupted;
    std::optional<Clock::time_point> reconnected_at;
    const auto give_up = closed_at + 10s;
    while (Clock::now() < give_up && !(interrupted && reconnected_at)) {
        pump();
        for (std::size_t i = before_close; !interrupted && i < envelopes.size(); ++i) {
            if (health("catalogue", "interrupted")(envelopes[i])) interrupted = envelopes[i];
        }
        if (!reconnected_at && server.handshakes().size() >= 2) reconnected_at = Clock::now();
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(interrupted) << "the window never heard of the close";
    EXPECT_EQ((*interrupted)["health"]["reason"], "close: 4000 bye");
    ASSERT_TRUE(reconnected_at) << "no second connection";
    // The connection ends at once, then the first back-off (2000-2400 ms) runs. The
    // upper bound only tells it from a later attempt (a second back-off would end
    // 6000 ms or more after the close), so a loaded machine's lag does not count.
    const auto delay = *reconnected_at - closed_at;
    EXPECT_GE(delay, 2000ms);
    EXPECT_LT(delay, 6000ms);
}

TEST_F(WolfxSocketTaskTest, AnOversizedMessageIsSkippedAndTheConnectionStays) {
    ASSERT_TRUE(wait_for(health("eew", "ready")));
    server.send_text(R"({"type":"jma_eqlist","No1":{"location":")" + std::string(2 << 20, 'x') + R"("}})");
    // The sentinel behind it arrives on the same connection.
    server.send_text(R"({"type":"jma_eqlist","No1":{"time":"2024/01/01 16:10:09","location":"sentinel"}})");
    auto list = wait_for([](const json& envelope) {
        return envelope["source"] == "catalogue" && envelope.dump().find("sentinel") != std::string::npos;
    });
    ASSERT_TRUE(list);
    EXPECT_EQ(list->dump().find("xxxx"), std::string::npos);
    EXPECT_EQ(server.handshakes().size(), 1u);
    EXPECT_EQ(open_connection_count(), 1u);
}

// The PC clock runs six minutes fast of the network clock: a warning issued now by
// the network clock is six minutes old by the PC clock, and must still get through.
class WolfxFastPcClockTest : public WolfxSocketTaskTest {
protected:
    static constexpr std::int64_t kPcClockAheadMs = 6 * 60'000;

    WolfxFastPcClockTest()
        : WolfxSocketTaskTest([clock = network_clock()] { return clock->corrected_now(); }) {}

    // A network clock whose reading is six minutes behind the PC clock.
    static std::shared_ptr<NetworkTime> network_clock() {
        return std::make_shared<NetworkTime>(NetworkTimeEndpoints{}, NetworkTimeSettings{},
                                             std::chrono::steady_clock::now(), utc_now_ms() - kPcClockAheadMs);
    }
};

TEST_F(WolfxFastPcClockTest, ACurrentWarningReachesTheWindow) {
    ASSERT_TRUE(wait_for(health("eew", "ready")));
    server.send_text(jma_warning_at(hub->eew_now()));
    auto warning = wait_for([](const json& envelope) {
        return envelope["source"] == "eew" && envelope["data"]["data"].is_object();
    });
    ASSERT_TRUE(warning) << "the warning was refused as too old";
    EXPECT_EQ((*warning)["data"]["data"]["sourceEventId"], "20240101161010");
}

}  // namespace
}  // namespace quorvel::feeds
