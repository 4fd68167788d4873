/*
 * Runs the TREM feed task against two SSE servers and two station servers on loopback and checks
 * what it publishes to the hub. The stream gives frames, either plain or as gzip in Base64, and a
 * station resource gives the CSV list published with them as stationMetadata. When a stream fails,
 * the entry turns interrupted with a reason and the next connection goes to the other endpoint.
 * The tests wait for an open stream before they send anything.
 */
#include "feeds/trem_feed_task.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fakes/https_server.hpp"
#include "feeds/feed_task_fixture.hpp"
#include "support/base64.hpp"
#include "support/rfc3339.hpp"

namespace quorvel::feeds {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using test::eventually;

const std::string kSsePath = "/api/v1/trem/sse";
const std::string kStationPath = "/resource/station";
// The lat and lon columns make this list acceptable; the one from the first server in SetUp has
// names instead.
const std::string kStationList = "id,lat,lon,net\n4812424,25.03,121.56,SE-Net\n";

// ts is in milliseconds since the epoch and decides whether the frame is fresh, so tests set it
// relative to the present.
json trem_frame(std::int64_t ts) {
    return {{"ts", ts}, {"source", "core-tw-1"}, {"stations", {{"4812424", {{"pga", 0.5}}}}}};
}

// An "trem.rts.v1" event as TREM sends it: gzip, then Base64, with CR LF line ends.
std::string compressed_event(const json& frame) {
    const std::string data = base64_encode_standard(test::gzip_compress(frame.dump()));
    return "event: trem.rts.v1\r\ndata: " + data + "\r\n\r\n";
}

// The same event without compression and with bare LF line ends; the feed accepts both forms.
std::string plain_event(const json& frame) { return "event: trem.rts.v1\ndata: " + frame.dump() + "\n\n"; }

class TremFeedTaskTest : public test::FeedTaskTest {
protected:
    void SetUp() override {
        // The first resource serves a list without coordinates; the second is taken.
        stations_a.route(kStationPath, test::FakeResponse{.body = "id,name\n4812424,Taipei\n"});
        stations_b.route(kStationPath, test::FakeResponse{.body = kStationList});
    }

    void spawn() {
        TremFeedSettings settings;
        // The order matters: the tests expect sse_a and stations_a to be tried first, and the b
        // servers after a failure.
        settings.sse_urls = *trem_sse_urls({sse_a.http().origin(), sse_b.http().origin()});
        settings.station_urls = *trem_station_urls({stations_a.origin(), stations_b.origin()});
        keep(spawn_trem_feed(hub, http, std::move(settings)));
    }

    void subscribe_trem() { subscribe(request_for({"trem"}, "https://127.0.0.1:9/")); }

    test::FakeSseServer sse_a{kSsePath};
    test::FakeSseServer sse_b{kSsePath};
    test::FakeHttpServer stations_a;
    test::FakeHttpServer stations_b;
};

TEST_F(TremFeedTaskTest, NothingHappensWithoutASubscriber) {
    spawn();
    std::this_thread::sleep_for(1'200ms);
    EXPECT_EQ(sse_a.http().requests().size(), 0u);
    EXPECT_EQ(stations_a.requests().size(), 0u);
}

TEST_F(TremFeedTaskTest, AFrameSentByteByByteIsPublishedOnceWithTheStationList) {
    spawn();
    subscribe_trem();
    ASSERT_TRUE(sse_a.wait_for_streams(1, 5s));
    ASSERT_TRUE(stations_b.wait_for_requests(kStationPath, 1, 5s));
    EXPECT_EQ(stations_a.request_count(kStationPath), 1u);
    const auto sse_request = sse_a.http().requests().front();
    EXPECT_EQ(sse_request.target, "/api/v1/trem/sse?topics=trem.rts.v1&mode=live");
    ASSERT_NE(sse_request.header("accept"), nullptr);
    EXPECT_EQ(*sse_request.header("accept"), "text/event-stream");
    std::this_thread::sleep_for(100ms);  // the accepted list is stored just after the answer

    const std::int64_t ts = utc_now_ms() - 500;
    sse_a.send_raw("event: info\r\ndata: {\"topics\":[\"trem.rts.v1\"]}\r\n\r\n");
    // One byte per send can split the line ends, the Base64 text and the closing blank line across
    // reads, so the parser must keep partial data between them.
    for (char byte : compressed_event(trem_frame(ts))) sse_a.send_raw(std::string(1, byte));
    // The same frame again is not published a second time.
    sse_a.send_raw(compressed_event(trem_frame(ts)));

    ASSERT_TRUE(eventually([&] { return entry("trem") && entry("trem")->status == FeedHealth::ready; }));
    // The ready state may come from the first copy alone; the extra time lets a second update show
    // in the count below.
    std::this_thread::sleep_for(200ms);
    const auto stored = *entry("trem");
    EXPECT_EQ(stored.frame_time, ts);
    EXPECT_EQ(stored.json_data(), (json{{"frameTime", format_rfc3339_ms(ts)},
                                        {"payload", trem_frame(ts)},
                                        {"stationMetadata", kStationList}}));
    EXPECT_EQ(metrics("trem").updates, 1u);
    EXPECT_EQ(metrics("trem").requests, 1u);
    EXPECT_EQ(metrics("trem").connections, 1u);
    EXPECT_EQ(sse_a.stream_count(), 1u);
}

TEST_F(TremFeedTaskTest, AStaleFrameSendsTheNextConnectionToTheOtherEndpointAfterOneSecond) {
    spawn();
    subscribe_trem();
    ASSERT_TRUE(sse_a.wait_for_streams(1, 5s));

    const auto failed_at = std::chrono::steady_clock::now();
    // 31 seconds is too old, where the half-second-old frame of the test above was published. The
    // clock was read before the send, so the measured wait includes the whole back-off.
    sse_a.send_raw(plain_event(trem_frame(utc_now_ms() - 31'000)));
    ASSERT_TRUE(eventually([&] { return entry("trem") && entry("trem")->status == FeedHealth::interrupted; }));
    EXPECT_EQ(entry("trem")->reason, "Invalid or stale TREM rts.v1 frame");

    // The wait is at least the first back-off step; its upper end is only the
    // stream's own budget, since a loaded machine may be late (the schedule
    // of steps is checked on trem_backoff_delay itself).
    ASSERT_TRUE(sse_b.wait_for_streams(1, 10s));
    const auto waited = std::chrono::steady_clock::now() - failed_at;
    // The first step is one second; 50 ms are allowed for timer rounding.
    EXPECT_GE(waited, 950ms);
    EXPECT_EQ(sse_a.stream_count(), 0u);
    EXPECT_EQ(sse_a.http().requests().size(), 1u);
}

TEST_F(TremFeedTaskTest, AnOversizedBlockFailsTheStreamAndTheNextStreamPublishes) {
    spawn();
    subscribe_trem();
    ASSERT_TRUE(sse_a.wait_for_streams(1, 5s));

    sse_a.send_raw("event: trem.rts.v1\ndata: ");
    const std::string piece(256 * 1024, 'x');
    // With no blank line to end it, the block would have to be buffered for as long as it grows,
    // so the task gives up on the stream at a size limit.
    for (int i = 0; i < 9; ++i) sse_a.send_raw(piece);  // 2,304 KiB without an end of block
    ASSERT_TRUE(eventually([&] { return entry("trem") && entry("trem")->status == FeedHealth::interrupted; }));
    EXPECT_EQ(entry("trem")->reason, "Oversized TREM SSE block");

    ASSERT_TRUE(sse_b.wait_for_streams(1, 4s));
    const std::int64_t ts = utc_now_ms();
    sse_b.send_raw(plain_event(trem_frame(ts)));
    ASSERT_TRUE(eventually([&] { return entry("trem")->status == FeedHealth::ready; }));
    EXPECT_EQ(entry("trem")->frame_time, ts);
    // A published frame also clears the reason left by the failed stream.
    EXPECT_EQ(entry("trem")->reason, std::nullopt);
}

}  // namespace
}  // namespace quorvel::feeds
