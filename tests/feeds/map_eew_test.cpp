/*
 * Checks the store that decides which earthquake early warning records count and which one the map
 * is shown. A record goes in through ingest_map_eew_record, which tells whether it was taken, and
 * build_map_eew_snapshot then shows the latest issued record with a status drawn from the upstream
 * connections. Times are passed in by the caller, so the tests cross hours by adding milliseconds
 * to kEewT0. Fingerprints, records and per-event revision state are forgotten at different times,
 * so the order of ingests, prunes and state changes within a test matters.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "feeds/map_eew.hpp"
#include "support/json_write.hpp"
#include "support/rfc3339.hpp"

namespace quorvel::feeds {
namespace {

using nlohmann::json;

constexpr std::int64_t kEewT0 = 1'704'067'200'000;  // 2024-01-01T00:00:00Z

// One EEW record as a producer would hand it over.
struct Rec {
    json value;

    // The default is a live, moderate JMA update from Wolfx, received at the moment it was issued.
    // Tests change just the fields their rule depends on.
    Rec(std::string event_id, std::uint64_t revision, std::int64_t issued_at) {
        value = {{"source", {{"id", "wolfx-eew"}, {"name", "Wolfx 地震预警"}}},
                 {"rawSourceLabel", std::string(kJmaSourceLabel)},
                 {"sourceEventId", std::move(event_id)},
                 {"revision", revision},
                 {"messageType", "update"},
                 {"isFinal", false},
                 {"severity", "moderate"},
                 {"issuedAt", format_rfc3339_ms(issued_at)},
                 {"receivedAt", format_rfc3339_ms(issued_at)}};
    }
    Rec& type(std::string t) { return set("messageType", std::move(t)); }
    Rec& final() { return set("isFinal", true); }
    Rec& severity(std::string s) { return set("severity", std::move(s)); }
    // Replaces the whole source object, so the name goes too. The label stays, and with it the
    // event key, which lets this record compete with a Wolfx record of the same event.
    Rec& dmdata() { return set("source", json{{"id", "dmdata-eew"}}); }
    // Changes the label but not the source id. That gives the record another event key and makes
    // it count as not live.
    Rec& cenc() { return set("rawSourceLabel", std::string(kCencSourceLabel)); }
    Rec& received(std::int64_t at) { return set("receivedAt", format_rfc3339_ms(at)); }
    // Adds or overwrites one field and returns the same record, so calls can be chained.
    Rec& set(const std::string& key, json v) {
        value[key] = std::move(v);
        return *this;
    }
};

// Ingests with a fingerprint of its own unless one is given.
class StoreTest : public ::testing::Test {
protected:
    bool ingest(const Rec& rec, std::int64_t now, std::string fingerprint = {}) {
        // Without a fresh fingerprint a second ingest would be refused as a repeat, which would
        // hide the rule a test is after.
        if (fingerprint.empty()) fingerprint = "fp-" + std::to_string(++fingerprints_);
        return store.ingest_map_eew_record(rec.value, std::move(fingerprint), now);
    }
    // The record shown in the snapshot, or JSON null when the store has none to show.
    json data(std::int64_t now, bool wolfx = true) { return store.build_map_eew_snapshot(wolfx, now)["data"]; }

    MapEewStore store;
    int fingerprints_ = 0;
};

// For an unknown event the limit is 300 s since issue, inclusive: an age of 300'000 ms passes and
// 300'001 ms does not.
TEST_F(StoreTest, AgeRuleTakesOldRecordsOnlyToContinueALiveEvent) {
    EXPECT_TRUE(ingest(Rec("a", 1, kEewT0 - 300'000), kEewT0));
    EXPECT_FALSE(ingest(Rec("b", 1, kEewT0 - 300'001), kEewT0));
    // "a" is held live, so its late revision still counts.
    EXPECT_TRUE(ingest(Rec("a", 2, kEewT0 - 300'001), kEewT0));
    EXPECT_TRUE(ingest(Rec("a", 3, kEewT0).final(), kEewT0));
    // A cancel may normally follow a final report. This one is refused for its age, because a
    // final event is no longer live and so gets no exemption.
    EXPECT_FALSE(ingest(Rec("a", 4, kEewT0 - 300'001).type("cancel"), kEewT0));
    // A record without a readable issuedAt skips the test.
    EXPECT_TRUE(ingest(Rec("c", 1, kEewT0).set("issuedAt", "yesterday"), kEewT0));
}

// The records have different event ids and are issued at the time of ingest, so only the shared
// fingerprint can get them refused. The second repeat comes 7'099'999 ms after the first record,
// well over an hour, and is still dropped because the first repeat restarted the hour. Exactly
// 3'600'000 ms after the last repeat the fingerprint is free again.
TEST_F(StoreTest, RepeatedFingerprintIsDroppedAndKeptAnotherHourByEachRepeat) {
    EXPECT_TRUE(ingest(Rec("a", 1, kEewT0), kEewT0, "same"));
    const std::int64_t repeat = kEewT0 + 3'500'000;
    EXPECT_FALSE(ingest(Rec("b", 1, repeat), repeat, "same"));
    EXPECT_FALSE(ingest(Rec("c", 1, repeat + 3'599'999), repeat + 3'599'999, "same"));
    EXPECT_TRUE(ingest(Rec("d", 1, repeat + 3'599'999 + 3'600'000), repeat + 3'599'999 + 3'600'000, "same"));
}

TEST(MapEewRevisions, SameOrOlderRevisionIsTakenOnlyWhenItBringsSomethingNew) {
    struct Case {
        const char* name;
        Rec incoming;
        bool taken;
    };
    // Each case meets a held revision 4 that is live, moderate and from Wolfx. At an equal
    // revision, a cancel, a final flag, a rise to severe or a change from Wolfx to DMDATA is
    // enough to be taken.
    const Case cases[] = {
        {"older revision", Rec("e", 3, kEewT0), false},
        {"plain repeat", Rec("e", 4, kEewT0), false},
        {"cancel", Rec("e", 4, kEewT0).type("cancel"), true},
        {"final", Rec("e", 4, kEewT0).final(), true},
        {"severe", Rec("e", 4, kEewT0).severity("severe"), true},
        {"dmdata replaces wolfx", Rec("e", 4, kEewT0).dmdata(), true},
        {"newer revision", Rec("e", 5, kEewT0), true},
    };
    for (const auto& c : cases) {
        MapEewStore store;
        ASSERT_TRUE(store.ingest_map_eew_record(Rec("e", 4, kEewT0).value, "first", kEewT0));
        EXPECT_EQ(store.ingest_map_eew_record(c.incoming.value, "second", kEewT0 + 1), c.taken) << c.name;
    }

    // Severity counts only when it rises: severe does not replace a held extreme at the same
    // revision.
    MapEewStore extreme;
    ASSERT_TRUE(extreme.ingest_map_eew_record(Rec("e", 4, kEewT0).severity("extreme").value, "first", kEewT0));
    EXPECT_FALSE(extreme.ingest_map_eew_record(Rec("e", 4, kEewT0).severity("severe").value, "second", kEewT0));

    MapEewStore unknown_severity;
    // A severity that is not a string ranks below severe, so a readable severe still counts as a
    // rise.
    ASSERT_TRUE(unknown_severity.ingest_map_eew_record(Rec("e", 4, kEewT0).set("severity", 3).value, "first", kEewT0));
    EXPECT_TRUE(unknown_severity.ingest_map_eew_record(Rec("e", 4, kEewT0).severity("severe").value, "second", kEewT0));
}

// A final report shuts out even a newer update but lets a cancel through. A cancel also shuts out
// a final report, and then yields only to a newer cancel or to the DMDATA cancel of the same
// revision.
TEST_F(StoreTest, FinalAndCancelCloseTheEventToUpdates) {
    ASSERT_TRUE(ingest(Rec("f", 3, kEewT0).final(), kEewT0));
    EXPECT_FALSE(ingest(Rec("f", 4, kEewT0), kEewT0));
    EXPECT_TRUE(ingest(Rec("f", 4, kEewT0).type("cancel"), kEewT0));

    ASSERT_TRUE(ingest(Rec("c", 5, kEewT0).type("cancel"), kEewT0));
    EXPECT_FALSE(ingest(Rec("c", 6, kEewT0), kEewT0));
    EXPECT_FALSE(ingest(Rec("c", 6, kEewT0).final(), kEewT0));
    EXPECT_FALSE(ingest(Rec("c", 5, kEewT0).type("cancel"), kEewT0));
    EXPECT_TRUE(ingest(Rec("c", 5, kEewT0).type("cancel").dmdata(), kEewT0));
    EXPECT_TRUE(ingest(Rec("c", 6, kEewT0).type("cancel"), kEewT0));
}

TEST_F(StoreTest, MessageTypeIsRewrittenToNewThenUpdateExceptCancelAndTest) {
    // The type a producer sends is not kept as it is: the first record taken for an event shows as
    // "new" even though it arrives as "update", and later "new" or "expire" records show as
    // "update".
    ASSERT_TRUE(ingest(Rec("m", 2, kEewT0).type("update"), kEewT0));
    EXPECT_EQ(data(kEewT0)["messageType"], "new");
    ASSERT_TRUE(ingest(Rec("m", 3, kEewT0).type("new"), kEewT0));
    EXPECT_EQ(data(kEewT0)["messageType"], "update");
    ASSERT_TRUE(ingest(Rec("m", 4, kEewT0).type("expire"), kEewT0));
    EXPECT_EQ(data(kEewT0)["messageType"], "update");
    ASSERT_TRUE(ingest(Rec("m", 5, kEewT0).type("test"), kEewT0));
    EXPECT_EQ(data(kEewT0)["messageType"], "test");
    ASSERT_TRUE(ingest(Rec("m", 6, kEewT0).type("cancel"), kEewT0));
    EXPECT_EQ(data(kEewT0)["messageType"], "cancel");

    // A DMDATA record replacing the Wolfx record of the same revision keeps its type.
    ASSERT_TRUE(ingest(Rec("d", 1, kEewT0 + 1).type("new"), kEewT0));
    ASSERT_TRUE(ingest(Rec("d", 1, kEewT0 + 1).type("new").dmdata(), kEewT0 + 1));
    EXPECT_EQ(data(kEewT0 + 1)["messageType"], "new");
    EXPECT_EQ(data(kEewT0 + 1)["source"]["id"], "dmdata-eew");
}

// Limits run from receivedAt and are inclusive: 300 s for a cancelled record, 600 s for a live
// one, and a day for a final or CENC one. Each pair of prunes below stands on a limit and then 1
// ms past it.
TEST_F(StoreTest, RetentionDropsEndedRecordsAndExpiresSilentLiveOnes) {
    ASSERT_TRUE(ingest(Rec("cancelled", 1, kEewT0).type("cancel"), kEewT0));
    ASSERT_TRUE(ingest(Rec("final", 1, kEewT0).final(), kEewT0));
    ASSERT_TRUE(ingest(Rec("cenc", 1, kEewT0).cenc(), kEewT0));
    ASSERT_TRUE(ingest(Rec("live", 1, kEewT0), kEewT0));
    ASSERT_TRUE(ingest(Rec("refreshed", 1, kEewT0), kEewT0));

    store.prune_map_eew_store(kEewT0 + 300'000);
    EXPECT_EQ(store.record_count(), 5u);
    store.prune_map_eew_store(kEewT0 + 300'001);
    EXPECT_EQ(store.record_count(), 4u);
    // The newer revision restarts the 600 s, so this event lasts until 500'000 + 600'000 =
    // 1'100'000 ms.
    ASSERT_TRUE(ingest(Rec("refreshed", 2, kEewT0 + 500'000), kEewT0 + 500'000));
    store.prune_map_eew_store(kEewT0 + 600'000);
    EXPECT_EQ(store.record_count(), 4u);
    store.prune_map_eew_store(kEewT0 + 600'001);
    EXPECT_EQ(store.record_count(), 3u);  // "live" went silent; "refreshed" spoke later
    store.prune_map_eew_store(kEewT0 + 1'100'000);
    EXPECT_EQ(store.record_count(), 3u);
    store.prune_map_eew_store(kEewT0 + 1'100'001);
    EXPECT_EQ(store.record_count(), 2u);
    store.prune_map_eew_store(kEewT0 + 86'400'000);
    EXPECT_EQ(store.record_count(), 2u);
    store.prune_map_eew_store(kEewT0 + 86'400'001);
    // The final and the CENC record leave together once the day is over.
    EXPECT_EQ(store.record_count(), 0u);
}

TEST_F(StoreTest, ExpiredLiveEventTakesOnlyACancelUntilItsStateIsForgotten) {
    ASSERT_TRUE(ingest(Rec("x", 3, kEewT0), kEewT0));
    const std::int64_t later = kEewT0 + 700'000;
    // This ingest drops the expired record itself, as the count of 0 shows without a prune call.
    // The event's revision state outlives the record and is what refuses revision 4.
    EXPECT_FALSE(ingest(Rec("x", 4, later), later));
    EXPECT_EQ(store.record_count(), 0u);
    EXPECT_TRUE(ingest(Rec("x", 4, later).type("cancel"), later));

    // The cancel leaves after 300 s; its revision state an hour after that.
    const std::int64_t gone = later + 300'001;
    EXPECT_FALSE(ingest(Rec("x", 5, gone), gone));
    EXPECT_FALSE(ingest(Rec("x", 5, gone + 3'599'999), gone + 3'599'999));
    // Revision 1 is taken although the event had reached 4, and it shows as "new", so nothing of
    // the old state is left. The refused attempts in between did not extend the hour, unlike
    // repeats of a fingerprint.
    EXPECT_TRUE(ingest(Rec("x", 1, gone + 3'600'000), gone + 3'600'000));
    EXPECT_EQ(data(gone + 3'600'000)["messageType"], "new");
}

TEST_F(StoreTest, ARecordWithoutReceivedAtCountsFromTheStoreForTheLiveBoundButFromZeroWhenEnded) {
    ASSERT_TRUE(ingest(Rec("live", 1, kEewT0).set("receivedAt", nullptr), kEewT0));
    ASSERT_TRUE(ingest(Rec("ended", 1, kEewT0).final().set("receivedAt", nullptr), kEewT0));
    store.prune_map_eew_store(kEewT0 + 1);
    // Counted from zero, the ended record is about 19'723 days old, far past its one-day limit, so
    // it goes at the first prune. The live one gets its full 600 s from the ingest.
    EXPECT_EQ(store.record_count(), 1u);
    store.prune_map_eew_store(kEewT0 + 600'001);
    EXPECT_EQ(store.record_count(), 0u);
}

// One row of upstream states and the status they must give. The two record kinds matter only when
// with_record is set; wolfx goes to the snapshot call, while forecast and warning go to the store.
struct StatusCase {
    const char* name;
    bool with_record;
    bool dmdata_record;
    bool cenc_record;
    bool wolfx;
    bool forecast;
    bool warning;
    const char* status;
    const char* freshness;  // nullptr: JSON null
};

TEST(MapEewSnapshot, StatusFollowsTheUpstreamThatSpeaksForTheLatestRecord) {
    // With no record, either upstream being up is enough for "empty". With a record, it depends on
    // who can speak for it: DMDATA vouches for a Wolfx JMA record only through its forecast feed,
    // for its own record also through warnings alone, and for a CENC record not at all.
    const StatusCase cases[] = {
        {"empty, wolfx up", false, false, false, true, false, false, "empty", "live"},
        {"empty, dmdata up", false, false, false, false, false, true, "empty", "live"},
        {"empty, all down", false, false, false, false, false, false, "unavailable", nullptr},
        {"record, wolfx up", true, false, false, true, false, false, "ready", "live"},
        {"record, all down", true, false, false, false, false, false, "stale", "stale"},
        {"wolfx jma record, dmdata warning only", true, false, false, false, false, true, "stale", "stale"},
        {"wolfx jma record, dmdata forecast", true, false, false, false, true, false, "ready", "live"},
        {"dmdata record, dmdata warning only", true, true, false, false, false, true, "ready", "live"},
        {"cenc record, dmdata forecast", true, false, true, false, true, true, "stale", "stale"},
    };
    for (const auto& c : cases) {
        MapEewStore store;
        store.set_dmdata_eew_state(c.forecast, c.warning, kEewT0);
        if (c.with_record) {
            Rec rec("s", 1, kEewT0);
            if (c.dmdata_record) rec.dmdata();
            if (c.cenc_record) rec.cenc();
            ASSERT_TRUE(store.ingest_map_eew_record(rec.value, "fp", kEewT0)) << c.name;
        }
        json snapshot = store.build_map_eew_snapshot(c.wolfx, kEewT0);
        EXPECT_EQ(snapshot["status"], c.status) << c.name;
        EXPECT_EQ(snapshot["freshness"], c.freshness ? json(c.freshness) : json(nullptr)) << c.name;
        // An error is present exactly when freshness is not "live", so both "stale" and
        // "unavailable" must carry one.
        EXPECT_EQ(snapshot["error"].is_null(), snapshot["freshness"] == "live") << c.name;
    }
}

TEST(MapEewSnapshot, WritesEmptyAndUnavailableSnapshotsExactly) {
    MapEewStore store;
    // Keys come out in alphabetical order because nlohmann::json sorts its objects, so the
    // expected text is stable. The 250 ms added to the time show that fetchedAt keeps
    // milliseconds.
    EXPECT_EQ(to_json_text(store.build_map_eew_snapshot(true, kEewT0 + 250)),
              R"({"attribution":"非官方转发：Wolfx Project；灾害应对请以主管机构发布为准","data":null,"error":null,)"
              R"("fetchedAt":"2024-01-01T00:00:00.250+00:00","freshness":"live","source":{"attributionRequired":true,)"
              R"("homepageUrl":"https://wolfx.jp/zh/docs/websocket/","id":"wolfx-eew","kind":"wolfx",)"
              R"("name":"Wolfx 地震预警"},"status":"empty","updatedAt":null})");
    EXPECT_EQ(to_json_text(store.build_map_eew_snapshot(false, kEewT0)["error"]),
              R"({"code":"UPSTREAM_UNAVAILABLE","message":"地震预警来源连接已断开，请检查连接状态",)"
              R"("retryable":true,"traceId":"native-eew-websocket"})");
}

TEST_F(StoreTest, SnapshotShowsTheLatestIssuedRecordWithItsSourceAndAttribution) {
    ASSERT_TRUE(ingest(Rec("first", 1, kEewT0 - 1000), kEewT0));
    ASSERT_TRUE(ingest(Rec("second", 1, kEewT0 - 1000).dmdata(), kEewT0 + 1));
    json snapshot = store.build_map_eew_snapshot(true, kEewT0 + 2);
    // Equal issue times: the event that entered first wins.
    EXPECT_EQ(snapshot["data"]["sourceEventId"], "first");
    EXPECT_EQ(snapshot["source"], json({{"id", "wolfx-eew"}, {"name", "Wolfx 地震预警"}}));
    // The time of the last record taken, here that of "second", although "first" is shown. It is
    // neither the build time nor the shown record's issue time.
    EXPECT_EQ(snapshot["updatedAt"], "2024-01-01T00:00:00.001+00:00");

    // An issue time 1 ms ahead of the ingest time is accepted.
    ASSERT_TRUE(ingest(Rec("fourth", 1, kEewT0 + 5).dmdata(), kEewT0 + 4));
    snapshot = store.build_map_eew_snapshot(true, kEewT0 + 5);
    EXPECT_EQ(snapshot["data"]["sourceEventId"], "fourth");
    EXPECT_EQ(snapshot["attribution"], "日本气象厅 · DMDATA.JP");
    EXPECT_EQ(snapshot["source"], json({{"id", "dmdata-eew"}}));

    ASSERT_TRUE(ingest(Rec("fifth", 1, kEewT0 + 10).set("source", nullptr), kEewT0 + 6));
    // The shown record's source is passed on even when it is null; the Wolfx source of an empty
    // snapshot does not step in.
    EXPECT_TRUE(store.build_map_eew_snapshot(true, kEewT0 + 7)["source"].is_null());
}

TEST_F(StoreTest, DmdataStateHandsLiveJmaEventsOverAndTracksCoverage) {
    ASSERT_TRUE(ingest(Rec("live", 1, kEewT0), kEewT0));
    ASSERT_TRUE(ingest(Rec("ended", 1, kEewT0).final(), kEewT0));
    ASSERT_TRUE(ingest(Rec("cenc", 1, kEewT0).cenc(), kEewT0));
    const std::string live_key = map_eew_event_key(Rec("live", 1, kEewT0).value);

    // Connecting puts the events that are live at that moment into handover. The ended one and the
    // CENC one are left out.
    store.set_dmdata_eew_state(true, false, kEewT0 + 10);
    EXPECT_EQ(store.dmdata_eew_generation(), 1u);
    EXPECT_EQ(store.dmdata_since(), kEewT0 + 10);
    EXPECT_TRUE(store.dmdata_eew_connected());
    EXPECT_TRUE(store.in_handover(live_key));
    EXPECT_FALSE(store.in_handover(map_eew_event_key(Rec("ended", 1, kEewT0).value)));
    EXPECT_FALSE(store.in_handover(map_eew_event_key(Rec("cenc", 1, kEewT0).cenc().value)));

    // Setting the same state again is no change, so neither the generation nor the start time
    // moves.
    store.set_dmdata_eew_state(true, false, kEewT0 + 20);
    EXPECT_EQ(store.dmdata_eew_generation(), 1u);
    EXPECT_EQ(store.dmdata_since(), kEewT0 + 10);

    // A DMDATA report marks its event covered, also when it is a repeat.
    ASSERT_TRUE(ingest(Rec("live", 2, kEewT0).dmdata(), kEewT0 + 30, "dm-2"));
    EXPECT_TRUE(store.dmdata_covers(live_key));
    // Any real change of the two flags starts a new generation and clears coverage, even while
    // DMDATA stays connected.
    store.set_dmdata_eew_state(true, true, kEewT0 + 40);
    EXPECT_FALSE(store.dmdata_covers(live_key));
    // Refused as a repeated fingerprint, yet it marks the event covered again in the new
    // generation.
    EXPECT_FALSE(ingest(Rec("live", 2, kEewT0).dmdata(), kEewT0 + 50, "dm-2"));
    EXPECT_TRUE(store.dmdata_covers(live_key));

    // ...but not an older revision than the one held.
    const std::string other_key = map_eew_event_key(Rec("other", 1, kEewT0).value);
    ASSERT_TRUE(ingest(Rec("other", 5, kEewT0), kEewT0 + 60));
    EXPECT_FALSE(ingest(Rec("other", 4, kEewT0).dmdata(), kEewT0 + 60));
    EXPECT_FALSE(store.dmdata_covers(other_key));

    store.set_dmdata_eew_state(false, false, kEewT0 + 70);
    EXPECT_EQ(store.dmdata_eew_generation(), 3u);
    EXPECT_EQ(store.dmdata_since(), std::nullopt);
    EXPECT_FALSE(store.in_handover(live_key));
    EXPECT_FALSE(store.dmdata_eew_connected());
}

TEST_F(StoreTest, CoverageAndHandoverGoWithTheEventState) {
    ASSERT_TRUE(ingest(Rec("c", 1, kEewT0).type("cancel").dmdata(), kEewT0));
    const std::string key = map_eew_event_key(Rec("c", 1, kEewT0).value);
    store.add_handover(key);
    // A state change clears coverage, so the event is reported and handed over once more below
    // before the marks are checked.
    store.set_dmdata_eew_state(true, false, kEewT0);
    ASSERT_TRUE(ingest(Rec("c", 2, kEewT0).type("cancel").dmdata(), kEewT0));
    store.add_handover(key);
    EXPECT_TRUE(store.dmdata_covers(key));
    // The cancelled record leaves here, but its event state stays for another hour, and the marks
    // stay with it. They must go when the state goes, or they would pile up for forgotten events.
    store.prune_map_eew_store(kEewT0 + 300'001);
    EXPECT_EQ(store.event_count(), 1u);
    EXPECT_TRUE(store.dmdata_covers(key));
    store.prune_map_eew_store(kEewT0 + 300'001 + 3'600'000);
    EXPECT_EQ(store.event_count(), 0u);
    EXPECT_FALSE(store.dmdata_covers(key));
    EXPECT_FALSE(store.in_handover(key));
}

TEST(MapEewLimits, AFloodOfEventsAndFingerprintsStaysBounded) {
    // Room for three events and four fingerprints.
    MapEewStore store(MapEewLimits{3, 4});
    ASSERT_TRUE(store.ingest_map_eew_record(Rec("live-old", 1, kEewT0).value, "a", kEewT0));
    ASSERT_TRUE(store.ingest_map_eew_record(Rec("ended", 1, kEewT0 + 100).final().value, "b", kEewT0));
    ASSERT_TRUE(store.ingest_map_eew_record(Rec("live-new", 1, kEewT0 + 50).value, "c", kEewT0));
    EXPECT_EQ(store.build_map_eew_snapshot(true, kEewT0)["data"]["sourceEventId"], "ended");
    // The oldest record that is no longer live makes room first...
    ASSERT_TRUE(store.ingest_map_eew_record(Rec("next", 1, kEewT0 + 10).value, "d", kEewT0 + 1));
    EXPECT_EQ(store.event_count(), 3u);
    EXPECT_EQ(store.build_map_eew_snapshot(true, kEewT0 + 1)["data"]["sourceEventId"], "live-new");
    // ...then the oldest record.
    ASSERT_TRUE(store.ingest_map_eew_record(Rec("last", 1, kEewT0 + 20).value, "e", kEewT0 + 2));
    EXPECT_EQ(store.event_count(), 3u);
    EXPECT_EQ(store.record_count(), 3u);
    EXPECT_LE(store.fingerprint_count(), 4u);
    // "live-old" was pushed out along with its revision state, so its revision 1 is new again.
    // "last" is still held, and its repeat is refused for its revision, since the fingerprint "g"
    // is unused.
    EXPECT_TRUE(store.ingest_map_eew_record(Rec("live-old", 1, kEewT0).value, "f", kEewT0 + 3));
    EXPECT_FALSE(store.ingest_map_eew_record(Rec("last", 1, kEewT0 + 20).value, "g", kEewT0 + 3));
}

TEST(MapEewRecords, LivenessAndEventKey) {
    EXPECT_TRUE(is_live_eew_message(Rec("a", 1, kEewT0).value));
    // Doubtful input counts as live: a value that is no object, or an isFinal that is not a real
    // boolean.
    EXPECT_TRUE(is_live_eew_message(json("not an object")));
    EXPECT_TRUE(is_live_eew_message(Rec("a", 1, kEewT0).set("isFinal", "true").value));
    EXPECT_FALSE(is_live_eew_message(Rec("a", 1, kEewT0).final().value));
    EXPECT_FALSE(is_live_eew_message(Rec("a", 1, kEewT0).cenc().value));
    EXPECT_FALSE(is_live_eew_message(Rec("a", 1, kEewT0).type("cancel").value));
    EXPECT_FALSE(is_live_eew_message(Rec("a", 1, kEewT0).type("expire").value));

    // The key joins the JSON texts of the label and the event id with a colon. Quotes inside an id
    // are escaped, a missing label becomes null, and the number 7 stays distinct from the string
    // "7".
    EXPECT_EQ(map_eew_event_key(Rec("20240101\"1", 1, kEewT0).value), "\"日本气象厅\":\"20240101\\\"1\"");
    EXPECT_EQ(map_eew_event_key(json{{"sourceEventId", 7}}), "null:7");
    // Wolfx and DMDATA records of one JMA event share the key.
    EXPECT_EQ(map_eew_event_key(Rec("e", 1, kEewT0).value), map_eew_event_key(Rec("e", 2, kEewT0).dmdata().value));
}

TEST(MapEewRecords, RevisionOfAnyOtherJsonTypeCountsAsOne) {
    MapEewStore store;
    ASSERT_TRUE(store.ingest_map_eew_record(Rec("r", 2, kEewT0).value, "a", kEewT0));
    // Revision 2 is held, so "3" or 3.5 would be taken if it were read as a number of about three.
    // Each value has its own fingerprint, which leaves the revision as the reason for the refusal.
    for (json revision : {json("3"), json(-3), json(3.5), json(nullptr), json(0)}) {
        EXPECT_FALSE(store.ingest_map_eew_record(Rec("r", 1, kEewT0).set("revision", revision).value,
                                                 "b" + revision.dump(), kEewT0))
            << revision.dump();
    }
    EXPECT_TRUE(store.ingest_map_eew_record(Rec("r", 3, kEewT0).value, "c", kEewT0));
}

TEST(MapEewPublication, StatusAndComparisonIgnoreOnlyTheFetchTime) {
    MapEewStore store;
    json up = store.build_map_eew_snapshot(true, kEewT0);
    json later = store.build_map_eew_snapshot(true, kEewT0 + 500);
    EXPECT_TRUE(same_map_eew_snapshot(up, later));
    EXPECT_NE(up, later);

    MapEewFeedStatus ready = map_eew_feed_status(up, false);
    EXPECT_EQ(ready.status, FeedHealth::ready);
    EXPECT_EQ(ready.reason, std::nullopt);

    json down = store.build_map_eew_snapshot(false, kEewT0);
    EXPECT_FALSE(same_map_eew_snapshot(up, down));
    // The flag changes the reason given for the same disconnected snapshot.
    EXPECT_EQ(map_eew_feed_status(down, false).reason, "eew_disconnected");
    EXPECT_EQ(map_eew_feed_status(down, true).reason, "wolfx_disconnected");
    EXPECT_EQ(map_eew_feed_status(down, true).status, FeedHealth::interrupted);

    json without_time = up;
    // The comparison also has to cope with a snapshot that lacks the field it ignores.
    without_time.erase("fetchedAt");
    EXPECT_TRUE(same_map_eew_snapshot(without_time, later));
    ASSERT_TRUE(store.ingest_map_eew_record(Rec("n", 1, kEewT0).value, "fp", kEewT0));
    EXPECT_FALSE(same_map_eew_snapshot(up, store.build_map_eew_snapshot(true, kEewT0)));
}

}  // namespace
}  // namespace quorvel::feeds
