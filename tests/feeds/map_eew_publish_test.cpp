// A Wolfx warning from reading to the "eew" envelope on a subscribed window.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "feeds/map_eew.hpp"
#include "feeds/map_eew_publish.hpp"
#include "feeds/wolfx_eew.hpp"
#include "recording_shell.hpp"

namespace quorvel::feeds {
namespace {

using nlohmann::json;

// 2024-01-01 16:10:30 JST.
constexpr std::int64_t kPublishNow = 1'704'093'030'000;

// A JMA warning in the form the Wolfx parser reads. Its serial "3a" comes out as revision 3 and
// its intensity "6強" as "6+", which the first test checks. It was announced eight seconds before
// kPublishNow.
json warning_message() {
    return json::parse(R"({"type":"jma_eew","Title":"緊急地震速報（警報）","EventID":"20240101161010","Serial":"3a",
        "AnnouncedTime":"2024/01/01 16:10:22","OriginTime":"2024/01/01 16:10:09","Hypocenter":"石川県能登地方",
        "Latitude":37.5,"Longitude":137.2,"Magunitude":7.4,"Depth":10,"MaxIntensity":"6強","isSea":false,
        "isTraining":false,"isAssumption":false,"isWarn":true,"isFinal":false,"isCancel":false})");
}

// Joins a hub to a recording shell, with the window "main" subscribed to "eew" on channel 1. A
// test delivers a message and then takes from the shell what that window was sent.
class EewPublishTest : public ::testing::Test {
protected:
    std::shared_ptr<test::RecordingShell> shell = std::make_shared<test::RecordingShell>();
    MapFeedHub hub;

    void SetUp() override {
        FeedRequest request;
        request.consumer_id = "map";
        request.sources = {"eew"};
        ASSERT_TRUE(subscribe_map_feeds(hub, "main", request, "__CHANNEL__:1", shell::Channel(shell, "main", 1), kPublishNow));
    }

    // Parses inside the store callback and publishes after the callback has returned. It publishes
    // even when the store refused the message, so staying silent on a repeat is left to the
    // publish step. The result tells whether the store took the message, not whether an envelope
    // went out.
    bool deliver(const json& message, std::int64_t now) {
        bool taken = false;
        with_map_eew_store(hub, [&](MapEewStore& store) { taken = parse_wolfx_eew(store, message, now); });
        publish_map_eew_snapshot(hub, true, now);
        return taken;
    }
};

TEST_F(EewPublishTest, AWarningReachesTheWindowOnceWithItsRevision) {
    EXPECT_TRUE(deliver(warning_message(), kPublishNow));
    auto posted = shell->take("main");
    ASSERT_EQ(posted.size(), 1u);
    const json& envelope = posted[0];
    EXPECT_EQ(envelope["source"], "eew");
    EXPECT_EQ(envelope["health"]["status"], "ready");
    // The envelope's data is the snapshot, and the snapshot's own data is the warning record,
    // hence the key twice.
    const json& record = envelope["data"]["data"];
    EXPECT_EQ(record["revision"], 3);
    EXPECT_EQ(record["messageType"], "new");
    EXPECT_EQ(record["severity"], "severe");
    EXPECT_EQ(record["maximumIntensity"], "6+");

    // The same message again changes nothing and sends nothing.
    shell->clear();
    EXPECT_FALSE(deliver(warning_message(), kPublishNow + 1000));
    EXPECT_TRUE(shell->take("main").empty());
}

TEST_F(EewPublishTest, RacingPublishersNeverSendAnOlderRevisionAfterANewerOne) {
    constexpr int kPublishers = 4;
    constexpr int kPerPublisher = 1000;
    std::atomic<int> next_serial{1};
    std::atomic<bool> done{false};
    // The shared counter hands out the serials 1 to 4000 once each. Threads can deliver them out
    // of order, so the store may refuse some, and the result of deliver is ignored.
    auto publisher = [&] {
        for (int i = 0; i < kPerPublisher; ++i) {
            json message = warning_message();
            message["Serial"] = next_serial.fetch_add(1);
            deliver(message, kPublishNow);
        }
    };
    // The page: takes every envelope and acknowledges it at once.
    std::vector<std::int64_t> revisions;
    auto page = [&] {
        for (;;) {
            // Read before the take: once the flag is true all publishers have finished, so this
            // take collects what they left. If it were read after the take, an envelope posted in
            // between could be missed.
            const bool last_round = done.load();
            for (const auto& envelope : shell->take("main")) {
                revisions.push_back(envelope["data"]["data"].value("revision", std::int64_t{0}));
                (void)acknowledge_map_feed(hub, "main", 1, envelope["version"].get<std::uint64_t>(), kPublishNow);
            }
            if (last_round) return;
            std::this_thread::yield();
        }
    };
    std::thread reader(page);
    std::vector<std::thread> publishers;
    for (int i = 0; i < kPublishers; ++i) publishers.emplace_back(publisher);
    for (auto& thread : publishers) thread.join();
    done = true;
    reader.join();

    // With fewer than two envelopes the loop below would compare nothing. Equal neighbours pass; a
    // drop fails.
    ASSERT_GT(revisions.size(), 1u);
    for (std::size_t i = 1; i < revisions.size(); ++i) {
        ASSERT_LE(revisions[i - 1], revisions[i]) << "envelope " << i;
    }
    // The hub holds the newest revision.
    auto stored = hub.copy_feed_entry("eew");
    ASSERT_TRUE(stored);
    // The last acknowledgement can release an envelope the page no longer reads, so the end state
    // is checked in the hub: 4 * 1000 serials starting at 1 end at 4000.
    EXPECT_EQ(stored->json_data()["data"]["revision"], kPublishers * kPerPublisher);
}

TEST(EewSnapshotReads, TheStoredReadIsNullUntilAStoreExistsAndThenMatchesTheOtherRead) {
    // The fixed clock keeps the fetch time equal in separate reads, so whole snapshot texts can be
    // compared.
    MapFeedHub hub([] { return kPublishNow; });
    EXPECT_TRUE(map_eew_snapshot_if_stored(hub).is_null());
    EXPECT_EQ(hub.stored_version(std::string(kEewSource)), 0u);

    const json empty = map_eew_snapshot(hub);  // makes the store
    EXPECT_FALSE(empty.is_null());
    EXPECT_EQ(map_eew_snapshot_if_stored(hub).dump(), empty.dump());

    with_map_eew_store(hub, [](MapEewStore& store) { parse_wolfx_eew(store, warning_message(), kPublishNow); });
    ASSERT_TRUE(publish_map_eew_snapshot(hub, true, kPublishNow));
    const std::uint64_t version = hub.stored_version(std::string(kEewSource));
    EXPECT_GT(version, 0u);
    const json stored = map_eew_snapshot_if_stored(hub);
    EXPECT_EQ(stored["data"]["revision"], 3);
    EXPECT_EQ(stored.dump(), map_eew_snapshot(hub).dump());
    EXPECT_EQ(hub.stored_version(std::string(kEewSource)), version);  // reading publishes nothing
}

}  // namespace
}  // namespace quorvel::feeds
