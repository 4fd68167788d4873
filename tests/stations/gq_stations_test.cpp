// The GQ station commands: when a connection is started, kept or replaced, and
// the snapshot the page draws; the global-station receiver commands.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "stations/global_stations.hpp"
#include "stations/gq_stations.hpp"

namespace quorvel::stations {
namespace {

using nlohmann::json;

// Stands in for the GQ client thread: remembers every client it was asked to serve.
class GqStationsTest : public ::testing::Test {
protected:
    // The spawner stores the client and starts no thread, so nothing but the test body and the
    // commands changes a client's state. The stop after it clears a connection left by an earlier
    // test; a leftover could be kept, and the first snapshot would then spawn nothing.
    GqStationsTest() {
        set_gq_station_worker_spawner([this](std::shared_ptr<GqStationClient> client) {
            std::lock_guard lock(mutex);
            spawned.push_back(std::move(client));
        });
        EXPECT_TRUE(stop_gq_stations("main"));
    }
    // The spawner captures `this`, so it has to be replaced before the members below are
    // destroyed. The empty function leaves the commands without a client, which is the state
    // GqStationsDefault expects.
    ~GqStationsTest() override {
        EXPECT_TRUE(stop_gq_stations("main"));
        set_gq_station_worker_spawner({});
    }

    // An index past the end gives null, so a test should ASSERT on spawn_count() before it
    // dereferences a later client. The returned copy shares ownership and stays valid after the
    // lock is released.
    std::shared_ptr<GqStationClient> client(std::size_t index) {
        std::lock_guard lock(mutex);
        return index < spawned.size() ? spawned[index] : nullptr;
    }
    std::size_t spawn_count() {
        std::lock_guard lock(mutex);
        return spawned.size();
    }

    // A fixed clock makes the age limits exact to the millisecond.
    Result<nlohmann::ordered_json> snapshot_at(std::int64_t now) {
        return get_gq_station_snapshot("main", [now] { return now; });
    }

    std::mutex mutex;
    std::vector<std::shared_ptr<GqStationClient>> spawned;
};

TEST_F(GqStationsTest, AFreshConnectionAnswersAnEmptySnapshotWhileConnecting) {
    auto snapshot = snapshot_at(1'700'000'000'000);
    ASSERT_TRUE(snapshot) << snapshot.error();
    // Comparing the dumped text pins the order of the keys as well as their values.
    EXPECT_EQ(snapshot->dump(), R"({"schemaVersion":1,"generatedAt":1700000000000,"stations":[],"providers":)"
                                R"([{"id":"globalquake","name":"GlobalQuake","status":"connecting","error":null}]})");
    ASSERT_EQ(spawn_count(), 1u);
    EXPECT_EQ(client(0)->last_request_ms, 1'700'000'000'000);
}

TEST_F(GqStationsTest, AConnectionIsKeptWhileAskedForWithinFifteenSeconds) {
    const std::int64_t t0 = 1'700'000'000'000;
    ASSERT_TRUE(snapshot_at(t0));
    ASSERT_TRUE(snapshot_at(t0 + 14'999));
    EXPECT_EQ(spawn_count(), 1u);
    // A last request in the future counts as just now.
    ASSERT_TRUE(snapshot_at(t0));
    EXPECT_EQ(spawn_count(), 1u);
    // The snapshot just before moved the last request back to t0, so the gap here is exactly
    // 15,000 ms and the connection is replaced. Had the last request stayed at t0 + 14,999, the
    // gap would be 1 ms and no second client would appear.
    ASSERT_TRUE(snapshot_at(t0 + 15'000));
    ASSERT_EQ(spawn_count(), 2u);
    EXPECT_TRUE(client(0)->stop);
    EXPECT_FALSE(client(1)->stop);

    // A connection that ended by itself is replaced at once.
    client(1)->stop = true;
    // One millisecond after the last request age cannot be the reason, so the third client comes
    // from the stop flag alone.
    ASSERT_TRUE(snapshot_at(t0 + 15'001));
    EXPECT_EQ(spawn_count(), 3u);

    ASSERT_TRUE(stop_gq_stations("main"));
    EXPECT_TRUE(client(2)->stop);
    EXPECT_TRUE(stop_gq_stations("main"));  // nothing left to stop
}

TEST_F(GqStationsTest, StationsAreOnePerIdNewestFirstWithTheirFreshness) {
    const std::int64_t now = 1'700'000'060'000;
    ASSERT_TRUE(snapshot_at(now));
    {
        // The guard lives in its own block so that the lock is released before the next snapshot
        // reads the same data.
        auto data = client(0)->data.lock_even_if_poisoned();
        data->status = "ready";
        // For B the sample at now - 1000 beats the one at 2000. Both ends of the fresh range are
        // inclusive: 60,000 ms old (E) and 2,000 ms ahead (C) are fresh, while 60,001 old (F) and
        // 2,001 ahead (D) are stale. The status "old" that F brings along is overwritten, and the
        // entry that is no object is dropped, so ten entries give six stations.
        data->stations = {
            {1, {{"physicalId", "B"}, {"sampleEndAt", 2000}, {"name", "older"}}},
            {2, {{"physicalId", "B"}, {"sampleEndAt", now - 1000}, {"name", "newer"}}},
            // Index 9 comes before index 10 (not so as texts): on a tie the lower index stays.
            {10, {{"physicalId", "C"}, {"sampleEndAt", now + 2000}, {"name", "tie"}}},
            {9, {{"physicalId", "C"}, {"sampleEndAt", now + 2000}, {"name", "first"}}},
            {11, {{"physicalId", "D"}, {"sampleEndAt", now + 2001}}},
            {12, {{"physicalId", "E"}, {"sampleEndAt", now - 60000}}},
            {13, {{"physicalId", "F"}, {"sampleEndAt", now - 60001}, {"status", "old"}}},
            {14, {{"name", "no id"}}},
            {15, {{"physicalId", 7}, {"sampleEndAt", "soon"}}},
            {16, "not a station"},
        };
    }
    // Nothing until a station list was applied.
    EXPECT_EQ(snapshot_at(now)->at("stations").dump(), "[]");
    // `ready` is separate from the status text: the status was "ready" above and the list still
    // came back empty.
    client(0)->data.lock_even_if_poisoned()->ready = true;
    auto snapshot = snapshot_at(now);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->at("generatedAt"), now);
    const auto& stations = snapshot->at("stations");
    std::vector<std::pair<std::string, std::string>> seen;
    for (const auto& station : stations) {
        auto id = station.find("physicalId");
        seen.emplace_back(id != station.end() && id->is_string() ? id->get<std::string>() : "",
                          station["status"].get<std::string>());
    }
    EXPECT_EQ(seen,
              (std::vector<std::pair<std::string, std::string>>{
                  {"", "waiting"}, {"B", "fresh"}, {"C", "fresh"}, {"D", "stale"}, {"E", "fresh"}, {"F", "stale"}}));
    // Stations come out sorted by id, so position 1 is B and position 2 is C.
    EXPECT_EQ(stations[1]["name"], "newer");
    EXPECT_EQ(stations[2]["name"], "first");
    // Stations without a text id collapse into the empty key, ordered first; on a
    // tie of their samples the lower index stays.
    EXPECT_EQ(stations[0]["name"], "no id");
    EXPECT_EQ(snapshot->at("providers")[0]["status"], "ready");
}

TEST_F(GqStationsTest, OnlyTheMainWindowAndAHealthyStateAreServed) {
    // The window label is checked before a connection is started, hence the spawn count of zero
    // below.
    EXPECT_EQ(get_gq_station_snapshot("settings").error(), "Only the main window can receive GQ stations");
    EXPECT_EQ(stop_gq_stations("settings").error(), "Only the main window can stop GQ stations");
    EXPECT_EQ(spawn_count(), 0u);
}

TEST_F(GqStationsTest, StoppingShutsTheOpenSocketDown) {
    ASSERT_TRUE(snapshot_at(1'700'000'000'000));
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    {
        std::lock_guard lock(client(0)->socket_mutex);
        // The test lends this end to the client and still closes both ends itself.
        client(0)->socket = pair[0];
    }
    ASSERT_TRUE(stop_gq_stations("main"));
    char byte = 0;
    // The other end is still open, so an end of file can only come from a shutdown of this socket.
    // Without it the read would block, and had the stop closed the descriptor, the read would fail
    // with -1 instead of returning 0.
    EXPECT_EQ(::read(pair[0], &byte, 1), 0);  // the reader sees the end at once
    ::close(pair[0]);
    ::close(pair[1]);
}

// Uses no fixture, so no spawner is installed when the snapshot is asked for.
TEST(GqStationsDefault, WithoutAClientTheProviderSaysItIsUnavailable) {
    ASSERT_TRUE(stop_gq_stations("main"));
    auto snapshot = get_gq_station_snapshot("main");
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->at("providers")[0]["status"], "unavailable");
    EXPECT_EQ(snapshot->at("providers")[0]["error"], "GlobalQuake client is not available in this build");
    // No clock is passed here, so the time is the real one and gets five seconds of tolerance.
    EXPECT_NEAR(static_cast<double>(snapshot->at("generatedAt").get<std::int64_t>()),
                static_cast<double>(unix_time_ms()), 5000.0);
    ASSERT_TRUE(stop_gq_stations("main"));
}

class FakeReceiver final : public GlobalStationReceiver {
public:
    Result<nlohmann::ordered_json> direct_station_snapshot() override {
        // Counted before the failure check, so a failed call counts too.
        ++snapshots;
        if (failing) return fail("台站状态不可用");
        return nlohmann::ordered_json{{"mode", "client-direct"}, {"status", "connecting"}};
    }
    void stop() override { ++stops; }
    int snapshots = 0;
    int stops = 0;
    bool failing = false;
};

TEST(GlobalStations, TheReceiverServesOnlyTheMainWindow) {
    EXPECT_EQ(get_direct_global_stations("main").error(), "global-station receiver is not available in this build");
    // Without a receiver a stop still succeeds, while a snapshot is an error.
    EXPECT_TRUE(stop_direct_global_stations("main"));

    auto receiver = std::make_shared<FakeReceiver>();
    set_global_station_receiver(receiver);
    EXPECT_EQ((*get_direct_global_stations("main"))["mode"], "client-direct");
    EXPECT_EQ(get_direct_global_stations("settings").error(), "本机服务只允许主窗口访问");
    EXPECT_EQ(stop_direct_global_stations("lightweight-eew").error(), "本机服务只允许主窗口访问");
    receiver->failing = true;
    EXPECT_EQ(get_direct_global_stations("main").error(), "台站状态不可用");
    // One good and one failed call from the main window; the refused windows never reached the
    // receiver, as the zero stops show too.
    EXPECT_EQ(receiver->snapshots, 2);
    EXPECT_EQ(receiver->stops, 0);
    ASSERT_TRUE(stop_direct_global_stations("main"));
    stop_global_station_receiver();
    // One stop comes from the window command, the other from stop_global_station_receiver().
    EXPECT_EQ(receiver->stops, 2);
    // The receiver is shared by the whole process, so it is taken out again for later tests.
    set_global_station_receiver(nullptr);
}

}  // namespace
}  // namespace quorvel::stations
