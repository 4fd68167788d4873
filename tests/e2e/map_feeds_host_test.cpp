// The map-feed commands through the headless host, as a page calls them.

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace quorvel {
namespace {

// Sends subscribe, renew and acknowledge commands in one host run and checks each answer by its
// id. The consumer id is pasted into the JSON text unescaped, so it must hold no quotes or
// backslashes. The renewals rely on consumer "a" having subscribed earlier in the same list.
std::string subscribe_line(int id, const std::string& consumer) {
    return R"({"id":)" + std::to_string(id) + R"(,"command":"subscribe_map_feeds","args":{"request":{"consumerId":")" +
           consumer + R"(","sources":["kma"]},"onUpdate":"__CHANNEL__:7"}})";
}

TEST(MapFeedsThroughHost, SubscribeAnswersThePendingEnvelopeAndBoundsTheConsumerId) {
    test::TempDir home;
    auto run = test::run_ipc_host(
        {
            subscribe_line(1, "a"),
            subscribe_line(2, std::string(128, 'c')),
            subscribe_line(3, std::string(129, 'c')),
            R"({"id":4,"command":"renew_map_feed_subscription","args":{"consumerId":"a"}})",
            R"({"id":5,"window":"settings","command":"renew_map_feed_subscription","args":{"consumerId":"a"}})",
            R"({"id":6,"command":"renew_map_feed_subscription","args":{"consumerId":"never"}})",
            R"({"id":7,"command":"acknowledge_map_feed","args":{"channelId":7,"version":0}})",
        },
        home.path());
    ASSERT_EQ(run.exit_code, 0) << run.standard_error;
    auto first = test::answer_for(run, 1);
    ASSERT_EQ(first["ok"], true) << first.dump();
    // Both sides are parsed, so member order and the line break in the literal do not count.
    // Before any data has arrived, the envelope has version 0, null data and a pending health.
    EXPECT_EQ(first["value"], nlohmann::json::parse(R"([{"source":"kma","version":0,"data":null,
        "health":{"status":"pending","reason":"connecting","frameTime":null},"partial":false}])"));
    EXPECT_EQ(test::answer_for(run, 2)["ok"], true);
    // An id of 128 characters is accepted above; 129 is one too many.
    EXPECT_EQ(test::answer_for(run, 3)["error"], "Invalid feed subscription");
    EXPECT_EQ(test::answer_for(run, 4)["value"], true);
    EXPECT_EQ(test::answer_for(run, 5)["error"], "Command renew_map_feed_subscription not allowed by ACL");
    // Renewing an id that never subscribed is no error, just false.
    EXPECT_EQ(test::answer_for(run, 6)["value"], false);
    EXPECT_TRUE(test::answer_for(run, 7)["value"].is_null());
}

}  // namespace
}  // namespace quorvel
