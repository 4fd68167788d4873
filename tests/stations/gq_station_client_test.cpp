// The GQ station client: how packets change the station table, and the client
// thread against GQ servers written in Java (a real ObjectOutputStream and
// ObjectInputStream) through the snapshot commands.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "fakes/gq_server.hpp"
#include "stations/gq_station_client.hpp"

namespace quorvel::stations {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string kInfoPacket = "net.globalquake.api.packets.station.StationsInfoPacket";
const std::string kIntensityPacket = "net.globalquake.api.packets.station.StationsIntensityPacket";

// These helpers build the values that the stream reader would produce, so the packet tests need no
// bytes. Numbers are doubles whatever their type was in Java.
GqValuePtr gq_num(double value) { return std::make_shared<const GqValue>(GqValue::Content(value)); }
GqValuePtr gq_str(std::string value) { return std::make_shared<const GqValue>(GqValue::Content(std::move(value))); }
GqValuePtr gq_obj(std::string class_name, std::map<std::string, GqValuePtr> fields,
                  std::vector<GqValuePtr> annotations = {}) {
    // GqObject is filled by position with annotations before fields, the reverse of this
    // function's parameters. Changing the order of its members would break this line.
    return std::make_shared<const GqValue>(
        GqValue::Content(GqObject{std::move(class_name), std::move(annotations), std::move(fields)}));
}
// The halves are passed as hex text, the form in which the reader delivers the two longs of a
// UUID.
GqValuePtr gq_uuid(const std::string& most, const std::string& least) {
    return gq_obj("java.util.UUID", {{"mostSigBits", gq_str(most)}, {"leastSigBits", gq_str(least)}});
}
// The elements travel as annotations, just as the reader delivers an ArrayList; the packet code
// finds them there and not in a field.
GqValuePtr gq_list(std::vector<GqValuePtr> elements) {
    return gq_obj("java.util.ArrayList", {{"size", gq_num(static_cast<double>(elements.size()))}}, std::move(elements));
}

// The defaults describe a station that is accepted, so a test changes only the field it is about.
// The index is a double so that a fraction such as 3.5 can be tried.
struct InfoFields {
    std::string network = "GE";
    std::string station = "ABC";
    std::string channel = "HHZ";
    std::string location = "";
    double lat = 50.25;
    double lon = 12.5;
    double index = 1;
    // Unset means that the field is left out of the object altogether, not that it is present and
    // null.
    std::optional<double> time;
    std::optional<double> intensity;
};

GqValuePtr gq_info(const InfoFields& f) {
    std::map<std::string, GqValuePtr> fields{{"network", gq_str(f.network)}, {"station", gq_str(f.station)},
                                             {"channel", gq_str(f.channel)}, {"location", gq_str(f.location)},
                                             {"lat", gq_num(f.lat)},         {"lon", gq_num(f.lon)},
                                             {"index", gq_num(f.index)}};
    if (f.time) fields["time"] = gq_num(*f.time);
    if (f.intensity) fields["maxIntensity"] = gq_num(*f.intensity);
    return gq_obj("net.globalquake.api.data.station.StationInfoData", std::move(fields));
}

// The default identity is the same as in gq_intensity_packet, so updates apply to the list sent
// before them. A test passes another `least` to stand for a new directory.
GqValuePtr gq_info_packet(std::vector<GqValuePtr> stations, const std::string& least = "0000000000000001") {
    return gq_obj(kInfoPacket, {{"stationsIndexing", gq_uuid("ffffffffffffffff", least)},
                                {"stationInfoDataList", gq_list(std::move(stations))}});
}

// The delay is in seconds and is counted back from the time the packet is handled, which the tests
// pass in milliseconds.
GqValuePtr gq_intensity(double index, double delay_s, double intensity) {
    return gq_obj("net.globalquake.api.data.station.StationIntensityData",
                  {{"index", gq_num(index)}, {"delayS", gq_num(delay_s)}, {"maxIntensity", gq_num(intensity)}});
}

GqValuePtr gq_intensity_packet(std::vector<GqValuePtr> updates, const std::string& least = "0000000000000001") {
    return gq_obj(kIntensityPacket, {{"stationsIndexing", gq_uuid("ffffffffffffffff", least)},
                                     {"intensities", gq_list(std::move(updates))}});
}

// The handler takes the time as an argument, so a fixed value makes each expected time stamp
// exact.
constexpr std::int64_t kGqNow = 1'700'000'000'000;

TEST(GqStationPackets, AStationListBuildsEntriesAndSkipsBadRecords) {
    GqStationData state;
    InfoFields good;
    good.index = 9;
    good.time = kGqNow - 1000;
    good.intensity = 2.5;
    std::vector<GqValuePtr> list{gq_info(good)};
    // Every one of these is skipped without a message.
    const std::vector<std::function<void(InfoFields&)>> broken = {
        [](InfoFields& f) { f.network = "AM"; },         [](InfoFields& f) { f.network = "RS"; },
        [](InfoFields& f) { f.network = "ge"; },         [](InfoFields& f) { f.network = "ABCDEFGHI"; },
        [](InfoFields& f) { f.station = ""; },           [](InfoFields& f) { f.station = "ABCDEFGHIJKLM"; },
        [](InfoFields& f) { f.channel = "HH"; },         [](InfoFields& f) { f.location = "123456789"; },
        [](InfoFields& f) { f.location = "0-"; },        [](InfoFields& f) { f.index = 3.5; },
        [](InfoFields& f) { f.index = -1; },             [](InfoFields& f) { f.index = 1'000'001; },
        [](InfoFields& f) { f.lat = 91; },               [](InfoFields& f) { f.lon = -180.5; },
        [](InfoFields& f) { f.lat = std::nan(""); },
    };
    // Each broken record gets an index of its own before the change is applied, so a change to the
    // index itself is kept. A record accepted by mistake would then show up as an extra entry
    // instead of replacing another.
    for (std::size_t i = 0; i < broken.size(); ++i) {
        InfoFields fields;
        fields.index = 100 + static_cast<double>(i);
        broken[i](fields);
        list.push_back(gq_info(fields));
    }
    // Trimmed codes, a future sample and a negative intensity.
    InfoFields spaced;
    // The spaces and the tab are removed before the codes are checked. The same characters left in
    // place would appear in the nslc value checked below.
    spaced.network = " IU ";
    spaced.station = "\tANMO";
    spaced.location = " 00";
    // The highest index that is accepted; the broken list above holds the one just after it.
    spaced.index = 1'000'000;
    // A sample time 2,001 ms ahead of the clock is dropped, as is the negative intensity, but the
    // station stays. A bad coordinate or code, by contrast, drops the whole record.
    spaced.time = kGqNow + 2001;
    spaced.intensity = -1;
    list.push_back(gq_info(spaced));
    // An element that is not an object is passed over like the broken stations and does not fail
    // the packet.
    list.push_back(gq_str("not a station"));

    ASSERT_TRUE(gq_handle_station_packets(state, *gq_info_packet(list), kGqNow));
    EXPECT_TRUE(state.ready);
    EXPECT_EQ(state.status, "ready");
    // The identity is the most significant half followed by the least significant one, 32 digits
    // with the leading zeros kept.
    EXPECT_EQ(state.stationsIndexing, "ffffffffffffffff0000000000000001");
    ASSERT_EQ(state.stations.size(), 2u);
    // The keys come out in alphabetical order, so the whole entry can be compared as text. The
    // empty location leaves two dots in a row in nslc, and sampleEndAt is the 1,000 ms before now
    // that was set above.
    EXPECT_EQ(state.stations.at(9).dump(),
              R"({"amplitudeAt":null,"gqMaxIntensity":2.5,"label":"GE.ABC","latitude":50.25,"longitude":12.5,)"
              R"("nslc":"GE.ABC..HHZ","physicalId":"GE.ABC","product":"gq-station-summary",)"
              R"("provider":"globalquake","providerName":"GlobalQuake · 开发者补充","receivedAt":1700000000000,)"
              R"("responseStatus":"unavailable","sampleEndAt":1699999999000,"sampleRate":0,"status":"waiting",)"
              R"("verticalPgaGal":null})");
    const json& trimmed = state.stations.at(1'000'000);
    EXPECT_EQ(trimmed["nslc"], "IU.ANMO.00.HHZ");
    EXPECT_TRUE(trimmed["sampleEndAt"].is_null());
    EXPECT_TRUE(trimmed["gqMaxIntensity"].is_null());
}

TEST(GqStationPackets, BatchAndTableLimits) {
    std::vector<GqValuePtr> list;
    // The indexes 0 to 256 are all valid, so only the size of the batch can be at fault.
    for (int i = 0; i < 257; ++i) {
        InfoFields f;
        f.index = i;
        list.push_back(gq_info(f));
    }
    GqStationData over;
    EXPECT_EQ(gq_handle_station_packets(over, *gq_info_packet(list), kGqNow).error(), "Station batch too large");
    // The size is checked before any station is stored, so a refused batch leaves no part of
    // itself behind.
    EXPECT_TRUE(over.stations.empty());
    list.pop_back();
    GqStationData full;
    ASSERT_TRUE(gq_handle_station_packets(full, *gq_info_packet(list), kGqNow));
    EXPECT_EQ(full.stations.size(), 256u);

    // 63 batches of 256 pass 16,000 stations: the entries stay, `ready` is left as it was.
    GqStationData many;
    // A default Status is a success, which lets the loop start; it ends early if a batch fails
    // before the last one.
    Status last;
    for (int batch = 0; batch < 63 && last; ++batch) {
        std::vector<GqValuePtr> stations;
        for (int i = 0; i < 256; ++i) {
            InfoFields f;
            // Indexes continue from batch to batch, so entries add up and do not replace each
            // other. All batches have the same identity, which is why the table is not emptied in
            // between.
            f.index = batch * 256 + i;
            stations.push_back(gq_info(f));
        }
        last = gq_handle_station_packets(many, *gq_info_packet(stations), kGqNow);
        // After the 62nd batch the table holds 15,872 stations, still under the limit. Clearing
        // the flag now shows whether the failing 63rd batch sets it again.
        if (batch == 61) many.ready = false;
    }
    EXPECT_EQ(last.error(), "Station count limit");
    // All 16,128 are there: the count is checked after the batch has been stored, unlike the batch
    // size.
    EXPECT_EQ(many.stations.size(), 63u * 256u);
    EXPECT_FALSE(many.ready);
}

TEST(GqStationPackets, IntensityUpdatesNeverGoBackInTime) {
    GqStationData state;
    InfoFields f;
    f.index = 4;
    f.time = kGqNow - 10'000;
    ASSERT_TRUE(gq_handle_station_packets(state, *gq_info_packet({gq_info(f)}), kGqNow));

    // The index 4.9 is cut to 4 here, although a station list refuses a fractional index. The
    // sample time is 100 ms after kGqNow less the 2.5 s delay, which makes kGqNow - 2400.
    ASSERT_TRUE(gq_handle_station_packets(state, *gq_intensity_packet({gq_intensity(4.9, 2.5, 3.25)}), kGqNow + 100));
    EXPECT_EQ(state.stations.at(4)["sampleEndAt"], kGqNow - 2400);
    EXPECT_EQ(state.stations.at(4)["receivedAt"], kGqNow + 100);
    EXPECT_EQ(state.stations.at(4)["gqMaxIntensity"], 3.25);

    // Older than the stored sample: nothing changes, not even receivedAt.
    const json before = state.stations.at(4);
    // Ten seconds back from here is kGqNow - 9800. That is later than the time in the station list
    // but earlier than the update just applied, so the comparison is with the newest stored
    // sample.
    ASSERT_TRUE(gq_handle_station_packets(state, *gq_intensity_packet({gq_intensity(4, 10, 9)}), kGqNow + 200));
    EXPECT_EQ(state.stations.at(4), before);
    // Unknown index, a delay out of range, a negative intensity.
    ASSERT_TRUE(gq_handle_station_packets(
        state, *gq_intensity_packet({gq_intensity(5, 0, 1), gq_intensity(4, 86401, 1), gq_intensity(4, -1, 1)}),
        kGqNow + 300));
    EXPECT_EQ(state.stations.at(4), before);
    // A negative intensity does not cancel the update: the sample time moves on and the old 3.25
    // is cleared, not kept. A bad delay, as in the packet before, leaves the entry alone.
    ASSERT_TRUE(gq_handle_station_packets(state, *gq_intensity_packet({gq_intensity(4, 0, -2)}), kGqNow + 400));
    EXPECT_EQ(state.stations.at(4)["sampleEndAt"], kGqNow + 400);
    EXPECT_TRUE(state.stations.at(4)["gqMaxIntensity"].is_null());

    // A new directory empties the table until its list arrives.
    ASSERT_TRUE(gq_handle_station_packets(state, *gq_intensity_packet({}, "0000000000000002"), kGqNow + 500));
    // An index has a meaning only within its directory. If station 4 stayed, updates for whatever
    // the new directory calls 4 would be applied to it.
    EXPECT_TRUE(state.stations.empty());
    EXPECT_FALSE(state.ready);
    EXPECT_EQ(state.status, "loading-stations");
}

TEST(GqStationPackets, PacketsOtherThanStationDataEndTheConnection) {
    GqStationData state;
    // Both are set to values the handler did not write, so the checks after the heartbeat would
    // notice either one being reset.
    state.status = "ready";
    state.error = "old";
    ASSERT_TRUE(gq_handle_station_packets(state, *gq_obj("net.globalquake.api.packets.system.HeartbeatPacket", {}), kGqNow));
    EXPECT_EQ(state.status, "ready");  // a heartbeat changes nothing
    EXPECT_EQ(state.error, "old");
    // A termination is reported as a failure of the handler, and the caller has to end the
    // connection on it like on any other error.
    EXPECT_EQ(gq_handle_station_packets(state, *gq_obj("net.globalquake.api.packets.system.TerminationPacket", {}), kGqNow)
                  .error(),
              "GQ server ended station connection");
    // The stream reader accepts this class as part of a packet, so the handler has to refuse it
    // when it arrives as the packet itself.
    EXPECT_EQ(gq_handle_station_packets(state, *gq_obj("java.util.UUID", {}), kGqNow).error(),
              "Unexpected non-station packet");
    EXPECT_EQ(gq_handle_station_packets(state, *gq_str("text"), kGqNow).error(), "Unexpected non-station packet");
    // The identity is looked for before the list, so a packet that lacks both reports the
    // identity.
    EXPECT_EQ(gq_handle_station_packets(state, *gq_obj(kInfoPacket, {}), kGqNow).error(),
              "Missing station directory identity");
    EXPECT_EQ(gq_handle_station_packets(state, *gq_obj(kInfoPacket, {{"stationsIndexing", gq_uuid("a", "b")}}), kGqNow)
                  .error(),
              "Missing station list");
    EXPECT_EQ(
        gq_handle_station_packets(state, *gq_obj(kIntensityPacket, {{"stationsIndexing", gq_uuid("a", "b")}}), kGqNow)
            .error(),
        "Missing station updates");
    EXPECT_EQ(read_stations_indexing(*gq_obj(kInfoPacket, {{"stationsIndexing", gq_uuid("12", "34")}})), "1234");
    // The right text in the wrong form is not enough; the field must be an object with the two
    // halves.
    EXPECT_FALSE(read_stations_indexing(*gq_obj(kInfoPacket, {{"stationsIndexing", gq_str("1234")}})));
}

// ---- the client thread against Java servers --------------------------------

class GqClientLive : public ::testing::Test {
protected:
    // The client state is shared by the whole test process, so a client left by an earlier test is
    // stopped before the next one installs its servers.
    void SetUp() override { ASSERT_TRUE(stop_gq_stations("main")); }
    void TearDown() override {
        EXPECT_TRUE(stop_gq_stations("main"));
        set_gq_station_worker_spawner({});
    }

    // The order matters: the first address is tried first and the second is the backup. The other
    // settings keep their defaults.
    static void install(const std::vector<std::string>& servers) {
        GqClientSettings settings;
        settings.servers = servers;
        install_gq_station_client(settings);
    }

    // Polls the snapshot (every 200 ms, as a page would more slowly) until `wanted` holds.
    static nlohmann::ordered_json poll_until(const std::function<bool(const nlohmann::ordered_json&)>& wanted,
                                             std::chrono::milliseconds timeout = 20s) {
        // The steady clock is used so that a change of the system time cannot shorten or lengthen
        // the wait.
        const auto until = std::chrono::steady_clock::now() + timeout;
        auto snapshot = get_gq_station_snapshot("main");
        // Ends when the condition holds, when a snapshot fails or when time runs out, and it does
        // not say which. After a time-out the last snapshot is returned, so callers still have to
        // check it.
        while (snapshot && !wanted(*snapshot) && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(200ms);
            snapshot = get_gq_station_snapshot("main");
        }
        return snapshot ? *snapshot : nlohmann::ordered_json();
    }

    // The failed snapshot that poll_until turns into a null value gives an empty string here, so
    // the comparison fails cleanly and nothing is indexed.
    static std::string provider_status(const nlohmann::ordered_json& snapshot) {
        return snapshot.is_object() ? snapshot["providers"][0]["status"].get<std::string>() : "";
    }
};

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper function it
// would leave only the helper and the test would run on.
#define REQUIRE_JAVA(server) \
    if (!(server).running()) GTEST_SKIP() << "Java is not installed"

TEST_F(GqClientLive, StationsArriveAfterTheHandshakeAndTheConnectionIsKeptAlive) {
    test::FakeGqServer primary("stations");
    REQUIRE_JAVA(primary);
    install({primary.address(), "127.0.0.1:1"});

    // The first snapshot does not wait for the network: it returns at once with no stations and
    // the provider still connecting.
    auto first = get_gq_station_snapshot("main");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->at("stations").dump(), "[]");
    EXPECT_EQ(first->at("providers").dump(),
              R"([{"id":"globalquake","name":"GlobalQuake","status":"connecting","error":null}])");
    // The Java side read our handshake with its own ObjectInputStream.
    EXPECT_EQ(primary.wait_for_line([](const std::string& l) { return l.rfind("HANDSHAKE", 0) == 0; }, 20s),
              "HANDSHAKE 15 false true");

    auto ready = poll_until([](const auto& s) { return s["stations"].size() == 1; });
    // Stops the test on a time-out, because the lines below index into the first station, and
    // prints the snapshot to show how far the client got.
    ASSERT_EQ(provider_status(ready), "ready") << ready.dump();
    const auto& station = ready["stations"][0];
    EXPECT_EQ(station["nslc"], "GE.ABC..HHZ");  // of two channels with one sample time, the lower index
    // The table entry itself is stored as "waiting", as the packet tests show; the snapshot
    // reports the state that fits the age of the sample.
    EXPECT_EQ(station["status"], "fresh");
    const std::string text = station.dump();
    // The text is cut before receivedAt because the times that follow differ from run to run. If
    // the key were missing, the whole text would be compared and the check would fail.
    EXPECT_EQ(text.substr(0, text.find(R"(,"receivedAt")")),
              R"({"amplitudeAt":null,"gqMaxIntensity":2.5,"label":"GE.ABC","latitude":50.25,"longitude":12.5,)"
              R"("nslc":"GE.ABC..HHZ","physicalId":"GE.ABC","product":"gq-station-summary","provider":"globalquake",)"
              R"("providerName":"GlobalQuake · 开发者补充")");
    // Intensity updates move the sample time on.
    auto updated = poll_until([](const auto& s) { return s["stations"].size() == 1 && s["stations"][0]["gqMaxIntensity"] == 3.5; });
    EXPECT_EQ(updated["stations"][0]["gqMaxIntensity"], 3.5);
    // One request is enough for the list and the updates that follow it; packets of the same
    // directory do not cause another.
    EXPECT_EQ(primary.count("REQUEST"), 1u);
    // Heartbeats go out every 5 s while packets arrive.
    EXPECT_EQ(primary.wait_for_line([](const std::string& l) { return l == "HEARTBEAT"; }, 15s), "HEARTBEAT");
    // Keep asking so that the client does not go idle while we wait.
    (void)get_gq_station_snapshot("main");
}

TEST_F(GqClientLive, AForeignClassInterruptsAndTheBackupIsTriedTwoSecondsLater) {
    test::FakeGqServer primary("hashmap");
    test::FakeGqServer backup("stations");
    REQUIRE_JAVA(primary);
    REQUIRE_JAVA(backup);
    install({primary.address(), backup.address()});

    // The interrupted state lasts until the retry about two seconds later, which is long enough
    // for a poll every 200 ms to see it.
    auto interrupted = poll_until([](const auto& s) { return s["providers"][0]["status"] == "interrupted"; });
    EXPECT_EQ(interrupted["providers"].dump(),
              R"([{"id":"globalquake","name":"GlobalQuake","status":"interrupted","error":"Non-station GQ class rejected"}])");
    // Taken when the poll notices the failure, which can be a little after it happened. The lower
    // bound below is therefore 1.5 s and not the full two.
    const auto failed_at = std::chrono::steady_clock::now();
    // An empty line means that the wait timed out, so the backup must not have heard from the
    // client during this time.
    EXPECT_FALSE(backup.wait_for_line([](const std::string& l) { return l.rfind("HANDSHAKE", 0) == 0; }, 1500ms).size());
    // The wait is cut into pieces of 200 ms with a snapshot after each, because a client that
    // nobody asks goes idle and might not reach the backup.
    while (backup.wait_for_line([](const std::string& l) { return l.rfind("HANDSHAKE", 0) == 0; }, 200ms).empty() &&
           std::chrono::steady_clock::now() - failed_at < 10s) {
        (void)get_gq_station_snapshot("main");
    }
    const auto waited = std::chrono::steady_clock::now() - failed_at;
    EXPECT_GE(waited, 1500ms);
    EXPECT_LT(waited, 6s);
    auto ready = poll_until([](const auto& s) { return s["providers"][0]["status"] == "ready"; });
    // A successful connection clears the text left by the failed one.
    EXPECT_EQ(ready["providers"][0]["error"], nullptr);
    EXPECT_EQ(ready["stations"].size(), 1u);
}

TEST_F(GqClientLive, OversizedBatchesAndRefusedHandshakesInterrupt) {
    for (const auto& [mode, error] : std::vector<std::pair<std::string, std::string>>{
             {"batch257", "Station batch too large"}, {"terminate", "GQ station handshake rejected"}}) {
        test::FakeGqServer server(mode);
        REQUIRE_JAVA(server);
        // The same server is given twice, so a retry meets the same behaviour and cannot replace
        // the expected error with that of another server.
        install({server.address(), server.address()});
        auto interrupted = poll_until([](const auto& s) { return s["providers"][0]["status"] == "interrupted"; });
        EXPECT_EQ(interrupted["providers"][0]["error"], error) << mode;
        EXPECT_EQ(interrupted["stations"].dump(), "[]") << mode;
        // Stopped inside the loop, while this round's server still exists, so that the next mode
        // begins with a new client and not with this one's status.
        ASSERT_TRUE(stop_gq_stations("main"));
    }
}

TEST_F(GqClientLive, StopDuringABlockingReadEndsTheWorkerAtOnce) {
    test::FakeGqServer server("quiet");
    REQUIRE_JAVA(server);
    install({server.address(), server.address()});
    auto ready = poll_until([](const auto& s) { return s["providers"][0]["status"] == "ready"; });
    ASSERT_EQ(provider_status(ready), "ready");
    // The pointer is copied so the client can still be examined after the stop. The state lock is
    // a temporary that is released at the end of this statement, before stop_gq_stations is
    // called.
    std::shared_ptr<GqStationClient> client = lock_gq_station_state()->client;
    ASSERT_TRUE(client);

    const auto stopped_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(stop_gq_stations("main"));
    // The server reports the closed connection itself, so this shows that the socket was really
    // shut and not only that the call returned.
    EXPECT_EQ(server.wait_for_line([](const std::string& l) { return l == "CLOSED"; }, 5s), "CLOSED");
    EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, 3s);  // not the 12 s read time-out
    // The worker leaves status and error as they were, and its socket slot empty.
    std::this_thread::sleep_for(300ms);
    // The worker's read fails because of the stop. That failure must not be recorded as an
    // interruption, so the status is still the one from before.
    EXPECT_EQ(client->data.lock_even_if_poisoned()->status, "ready");
    EXPECT_FALSE(client->data.lock_even_if_poisoned()->error);
    // The socket has a mutex of its own, apart from the one around the data. The system can hand
    // out a closed descriptor's number again, so the slot must not keep it.
    std::lock_guard lock(client->socket_mutex);
    EXPECT_EQ(client->socket, -1);
}

TEST_F(GqClientLive, ANewStationDirectoryIsAskedForAtMostEveryFiveSeconds) {
    test::FakeGqServer server("reindex");
    REQUIRE_JAVA(server);
    install({server.address(), server.address()});
    (void)get_gq_station_snapshot("main");
    // The spacing is measured from the first request, so the test waits for it before starting its
    // own clock.
    ASSERT_EQ(server.wait_for_line([](const std::string& l) { return l == "REQUEST"; }, 20s), "REQUEST");
    const auto first = std::chrono::steady_clock::now();
    // A new directory arrives every second; the request for it waits for the 5 s spacing.
    while (server.count("REQUEST") < 2 && std::chrono::steady_clock::now() - first < 12s) {
        // The pause keeps the loop from spinning, and the snapshot after it keeps the client from
        // going idle. The loop gives up after 12 s, well past the expected five.
        std::this_thread::sleep_for(100ms);
        (void)get_gq_station_snapshot("main");
    }
    const auto requests = server.arrival_times("REQUEST");
    // The loop stops as soon as the second request is seen. A third would mean that requests were
    // sent without the spacing.
    ASSERT_EQ(requests.size(), 2u);
    // The times are those at which the lines arrived from the server, so 200 ms are allowed for
    // delays on the way.
    EXPECT_GE(requests[1] - requests[0], 4800ms);
    EXPECT_LT(requests[1] - requests[0], 9s);
}

TEST_F(GqClientLive, AnUnreachableServerReportsTheConnectionUnavailable) {
    // Both addresses point to a port where no server is expected, so the retry fails like the
    // first attempt and the state cannot turn to ready.
    install({"127.0.0.1:1", "127.0.0.1:1"});
    auto interrupted = poll_until([](const auto& s) { return s["providers"][0]["status"] == "interrupted"; });
    // The text is a general one; the reason given by the system does not appear in the snapshot.
    EXPECT_EQ(interrupted["providers"][0]["error"], "GQ station connection unavailable");
}

}  // namespace
}  // namespace quorvel::stations
