/*
 * Checks the TREM feed code from raw bytes upward: splitting an event stream into blocks, reading
 * a block's fields, decoding and checking a frame, and then the stream state that joins these
 * steps. The helpers build a frame as JSON, optionally gzip and Base64 it, and wrap it in an event
 * block, so tests hand over the text a server would send. Stream tests mostly call
 * stream_accepted, then take_chunk, then stream_failed. Times are passed in as numbers, so nothing
 * sleeps. The last tests cover endpoint addresses, the response head and the station list.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <zlib.h>

#include "feeds/trem_feed.hpp"
#include "support/base64.hpp"
#include "support/utf8.hpp"

namespace quorvel::feeds {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Milliseconds since the epoch, equal to 2023-11-14T22:13:20 UTC. The record test spells this time
// out as text, so changing the constant breaks it.
constexpr std::int64_t kTremNow = 1'700'000'000'000;

// Compresses the whole text with one deflate call. Z_FINISH can reach Z_STREAM_END in one go
// because the output is sized from deflateBound beforehand; a smaller buffer would need a loop.
std::string gzip(std::string_view text) {
    z_stream stream{};
    // Adding 16 to MAX_WBITS makes zlib write a gzip header and trailer instead of its own zlib
    // wrapper.
    EXPECT_EQ(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&stream, text.size()) + 64, '\0');
    // zlib declares next_in without const by default, hence the cast; deflate just reads these
    // bytes.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    // Drops the unused tail of the buffer, whose zero bytes would otherwise follow the gzip
    // trailer.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// The defaults satisfy the source and station rules of check_trem_frame, so a test that varies the
// time alone is judged on the time alone.
std::string frame_json(std::int64_t ts, std::string_view source = "core-tw-1") {
    return json{{"ts", ts}, {"source", source}, {"stations", {{"4812", {{"pga", 0.52}, {"i", 1.1}}}}}}.dump();
}

std::string packed_frame(std::int64_t ts) { return base64_encode_standard(gzip(frame_json(ts))); }

// Writes a single data line, so data must hold no line feed. Both dump() without indentation and
// the unfolded Base64 of packed_frame meet this.
std::string block(std::string_view event, std::string_view data) {
    return "event: " + std::string(event) + "\ndata: " + std::string(data) + "\n\n";
}

// Failed items become "error: ..." entries, so one vector comparison covers the order of events
// and errors together.
std::vector<std::string> names_of(const std::vector<Result<SseEvent>>& items) {
    std::vector<std::string> names;
    for (const auto& item : items) names.push_back(item ? item->name : "error: " + item.error());
    return names;
}

// Collects the times of published frames. The sink captures this, so the object has to stay in
// place for as long as a sink taken from it is used.
struct Published {
    std::vector<std::int64_t> times;
    TremFrameSink sink() {
        return [this](std::int64_t ts, json& frame) {
            // The time handed to the sink must agree with the one inside the frame.
            EXPECT_EQ(frame["ts"], ts);
            times.push_back(ts);
        };
    }
};

// One byte per chunk puts a chunk boundary inside every CRLF pair, field name and Base64 run, so
// the parser must carry its state across calls. The heartbeat comment and the info event come
// first and must not count as frames.
TEST(TremSse, CompressedFrameFedByteByByteWithCrlfYieldsOneFrame) {
    std::string body = ":heartbeat\r\n\r\nevent: info\r\ndata: {\"topics\":[\"trem.rts.v1\"]}\r\n\r\n";
    // Base64 folded over two data lines: the line feed that joins them is white space.
    std::string packed = packed_frame(kTremNow - 500);
    // The id and retry lines surround the payload to show that they leave the event name and data
    // untouched.
    body += "id: 7\r\nevent: trem.rts.v1\r\ndata: " + packed.substr(0, 20) + "\r\ndata: " + packed.substr(20) +
            "\r\nretry: 1000\r\n\r\n";

    TremStream stream;
    stream.stream_accepted(0);
    Published published;
    // In the braces, the first number is the wall-clock time that frame times are compared with;
    // the second is the clock shared with stream_accepted and frame_timeout.
    for (char byte : body) {
        auto taken = stream.take_chunk(std::string_view(&byte, 1), {kTremNow, 1}, published.sink());
        ASSERT_TRUE(taken.ok()) << taken.error();
    }
    EXPECT_EQ(published.times, std::vector<std::int64_t>{kTremNow - 500});
    EXPECT_TRUE(stream.frame_received());
    EXPECT_EQ(stream.newest_frame_time(), kTremNow - 500);
}

// The first block uses CRLF and the second LF, and a comment line opens the second block. Feeding
// the text whole gives the reference result for the split runs.
TEST(TremSse, AnySplitOfTheStreamGivesTheSameEvents) {
    const std::string body = "event: a\r\ndata: 1\r\ndata:2\r\n\r\n: comment\nevent: b\ndata: x\n\n";
    SseBlockSplitter whole;
    const auto expected = whole.feed(body);
    ASSERT_EQ(expected.size(), 2u);
    EXPECT_EQ(*expected[0], (SseEvent{"a", "1\n2"}));
    EXPECT_EQ(*expected[1], (SseEvent{"b", "x"}));

    // Cuts at 0 and at body.size() hand over an empty chunk, which must yield nothing and disturb
    // nothing.
    for (std::size_t cut = 0; cut <= body.size(); ++cut) {
        SseBlockSplitter split;
        auto events = split.feed(std::string_view(body).substr(0, cut));
        auto rest = split.feed(std::string_view(body).substr(cut));
        events.insert(events.end(), rest.begin(), rest.end());
        ASSERT_EQ(events.size(), 2u) << "cut at " << cut;
        EXPECT_EQ(*events[0], *expected[0]) << "cut at " << cut;
        EXPECT_EQ(*events[1], *expected[1]) << "cut at " << cut;
        // The text ends with a blank line, so no partial block may remain in the buffer.
        EXPECT_EQ(split.buffered(), 0u);
    }
}

TEST(TremSse, ReadsTheFieldsOfABlock) {
    struct Case {
        std::string block;
        SseEvent event;
    };
    // Rules pinned here: data lines are joined with a line feed, one blank after the colon is
    // dropped and a second is kept, the last event name wins, a field without a colon has an empty
    // value, and the first colon alone separates name from value.
    const std::vector<Case> cases = {
        {"data: a\ndata: b\n\n", {"", "a\nb"}},
        {"data:no-blank\n\n", {"", "no-blank"}},
        {"data:  two blanks\n\n", {"", " two blanks"}},
        {"event: first\nevent: last\ndata: x\n\n", {"last", "x"}},
        {"data\nevent: e\nid: 1\nretry: 5\n: note\n\n", {"e", ""}},
        {"data: a:b\n\n", {"", "a:b"}},
    };
    for (const auto& c : cases) {
        auto event = parse_sse_block(c.block);
        ASSERT_TRUE(event.ok()) << c.block;
        EXPECT_EQ(*event, c.event) << c.block;
    }
    // "data: " fills bytes 0 to 5, so the bad sequence starts at byte 6: 0xC3 opens a two-byte
    // character, but 0x28 cannot continue it.
    auto invalid = parse_sse_block("data: \xC3\x28\n\n");
    ASSERT_FALSE(invalid.ok());
    EXPECT_EQ(invalid.error(), "invalid UTF-8 at byte 6");
}

TEST(TremSse, OversizedBlockIsReportedOnceAndTheNextBlockIsRead) {
    SseBlockSplitter splitter;
    // Six bytes over the cap with no blank line, so the block is still open when the limit is
    // crossed.
    const std::string huge = "data: " + std::string(kTremMaxBytes, 'x');
    std::vector<std::string> names;
    for (std::size_t at = 0; at < huge.size(); at += 65'536) {
        for (auto& name : names_of(splitter.feed(std::string_view(huge).substr(at, 65'536)))) names.push_back(name);
        // The splitter has to drop what it skips; otherwise an endless block would grow its buffer
        // without limit.
        ASSERT_LE(splitter.buffered(), kTremMaxBytes);
    }
    for (auto& name : names_of(splitter.feed("\n\nevent: after\ndata: 1\n\n"))) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"error: Oversized TREM SSE block", "after"}));

    // A block of exactly the cap passes; one byte more does not, and the end of
    // the skipped block may arrive split between its two line feeds.
    SseBlockSplitter small(16);
    // Seven bytes of "event: ", seven digits and two line feeds make exactly 16, so the closing
    // blank line counts towards the cap.
    EXPECT_EQ(names_of(small.feed("event: 1234567\n\n")), (std::vector<std::string>{"1234567"}));
    // 7 + 9 + 1 = 17 bytes: the error comes as soon as the cap is passed, without waiting for the
    // end of the block.
    EXPECT_EQ(names_of(small.feed("event: 123456789\n")), (std::vector<std::string>{"error: Oversized TREM SSE block"}));
    EXPECT_TRUE(small.feed("more\n").empty());
    // The leading line feed completes the blank line begun by "more\n", so skipping stops here and
    // "next" is read normally.
    EXPECT_EQ(names_of(small.feed("\nevent: next\n\n")), (std::vector<std::string>{"next"}));
}

TEST(TremSse, BadBlockEndsTheStreamAfterTheFramesBeforeIt) {
    TremStream stream;
    stream.stream_accepted(0);
    Published published;
    std::string chunk = block("trem.rts.v1", frame_json(kTremNow - 100)) + "data: \xFF\n\n" +
                        block("trem.rts.v1", frame_json(kTremNow - 50));
    auto taken = stream.take_chunk(chunk, {kTremNow, 0}, published.sink());
    // The position is counted from the start of the failing block, not of the chunk, which opens
    // with a complete frame.
    EXPECT_EQ(taken.error(), "invalid UTF-8 at byte 6");
    // The first frame is already published when the error is returned, while the valid frame after
    // the bad block is dropped.
    EXPECT_EQ(published.times, std::vector<std::int64_t>{kTremNow - 100});
}

TEST(TremFrame, DecodesJsonOrCompressedBase64WithinTheCaps) {
    // White space ahead of the brace must not make plain JSON be taken for Base64.
    auto plain = decode_trem_frame("  \n" + frame_json(kTremNow));
    ASSERT_TRUE(plain.ok()) << plain.error();
    EXPECT_EQ((*plain)["source"], "core-tw-1");

    std::string packed = packed_frame(kTremNow);
    // White space inside the Base64 is skipped, as happens when a payload is folded over several
    // data lines.
    packed.insert(10, " \n\t");
    auto compressed = decode_trem_frame(packed);
    ASSERT_TRUE(compressed.ok()) << compressed.error();
    EXPECT_EQ(*compressed, *plain);

    // Each stage reports its own failure: a character outside the Base64 alphabet, then data
    // without a gzip header, then a cut stream, then cut JSON. Removing 12 bytes takes the 8-byte
    // gzip trailer and the last 4 bytes of compressed data.
    EXPECT_EQ(decode_trem_frame("H4sI*").error(), "Invalid Base64");
    EXPECT_EQ(decode_trem_frame(base64_encode_standard("not gzip at all")).error(), "gzip: incorrect header check");
    const std::string whole = gzip(frame_json(kTremNow));
    EXPECT_EQ(decode_trem_frame(base64_encode_standard(whole.substr(0, whole.size() - 12))).error(),
              "gzip: unexpected end of compressed data");
    EXPECT_EQ(decode_trem_frame(base64_encode_standard(gzip("{\"ts\":"))).error(),
              "EOF while parsing an object at line 1 column 6");
    // The size is reported before any complaint about the content.
    EXPECT_EQ(decode_trem_frame(std::string(kTremMaxBytes + 1, 'A')).error(), "Oversized TREM payload");
}

TEST(TremFrame, DecompressedSizeIsCapped) {
    // Exactly the cap decodes; one byte more (a few KiB compressed) is refused.
    std::string at_cap = "{}" + std::string(kTremMaxBytes - 2, ' ');
    auto fits = gunzip_capped(gzip(at_cap), kTremMaxBytes, kOversizedTremDecodedFrame);
    ASSERT_TRUE(fits.ok()) << fits.error();
    EXPECT_EQ(fits->size(), kTremMaxBytes);

    // The text is small, so it is the decompressed size that refuses it and not the payload cap.
    const std::string bomb = base64_encode_standard(gzip(at_cap + " "));
    EXPECT_LT(bomb.size(), 16'384u);
    EXPECT_EQ(decode_trem_frame(bomb).error(), "Oversized TREM decoded frame");
}

TEST(TremFrame, ChecksTimestampSourceAndStations) {
    // A discarded json value stands for "leave ts out", because null would itself be a value to
    // test.
    auto frame = [](json ts, json source = "core-tw-1", json stations = json::object()) {
        json value = {{"source", source}, {"stations", stations}};
        if (!ts.is_discarded()) value["ts"] = ts;
        return value;
    };
    struct Case {
        json frame;
        std::string error;  // empty: accepted
    };
    const std::string invalid(kTremInvalidFrame);
    const std::string missing(kTremMissingTimestamp);
    // A frame may be 30,000 ms old but not 30,001, and 10,000 ms ahead but not 11,000. A time that
    // is not an integer counts as missing, even 1.7e12, which equals kTremNow in value. The
    // unsigned case exceeds the signed 64-bit maximum and must be refused, not wrapped. A source
    // needs "core-" followed by lower-case letters, digits or dashes.
    const std::vector<Case> cases = {
        {frame(kTremNow), ""},
        {frame(kTremNow - 30'000), ""},
        {frame(kTremNow - 30'001), invalid},
        {frame(kTremNow - 31'000), invalid},
        {frame(kTremNow + 10'000), ""},
        {frame(kTremNow + 11'000), invalid},
        {frame(999'999'999'999), invalid},
        {frame(1.7e12), missing},
        {frame(json(json::value_t::discarded)), missing},
        {frame("1700000000000"), missing},
        {json::array({kTremNow}), missing},
        {frame(std::uint64_t{18'000'000'000'000'000'000u}), invalid},
        {frame(kTremNow, "core-a1-b2"), ""},
        {frame(kTremNow, "core-"), invalid},
        {frame(kTremNow, "core-Tw"), invalid},
        {frame(kTremNow, "core-tw_1"), invalid},
        {frame(kTremNow, "edge-tw1"), invalid},
        {frame(kTremNow, 5), invalid},
        {frame(kTremNow, "core-tw", json::array()), invalid},
    };
    for (const auto& c : cases) {
        auto checked = check_trem_frame(c.frame, kTremNow);
        EXPECT_EQ(checked.ok() ? "" : checked.error(), c.error) << c.frame.dump();
    }
}

TEST(TremFrame, RecordCarriesTheFrameTimeAndTheStationList) {
    json frame = json::parse(frame_json(kTremNow + 250));
    // Comparing the full text also proves that stationMetadata is left out when there is no list.
    // Milliseconds appear as .250 here, but a whole second is written without a fraction below.
    EXPECT_EQ(trem_frame_record(kTremNow + 250, frame, std::nullopt).dump(),
              R"({"frameTime":"2023-11-14T22:13:20.250+00:00","payload":)" + frame.dump() + "}");
    auto with_list = trem_frame_record(kTremNow, frame, std::string("id,lat,lon\n"));
    EXPECT_EQ(with_list["stationMetadata"], "id,lat,lon\n");
    EXPECT_EQ(with_list["frameTime"], "2023-11-14T22:13:20+00:00");
}

TEST(TremStreamState, InfoEventMustGrantTheTopic) {
    TremStream stream;
    stream.stream_accepted(0);
    EXPECT_TRUE(stream.take_chunk(block("info", R"({"topics":["x","trem.rts.v1"]})"), {kTremNow, 0}, {}).ok());
    // A new stream per refusal keeps one error from influencing the next check.
    EXPECT_EQ(TremStream().take_chunk(block("info", R"({"topics":["x"]})"), {kTremNow, 0}, {}).error(),
              "TREM rts.v1 subscription denied");
    EXPECT_EQ(TremStream().take_chunk(block("info", "[]"), {kTremNow, 0}, {}).error(), "TREM rts.v1 subscription denied");
    EXPECT_EQ(TremStream().take_chunk(block("info", "{"), {kTremNow, 0}, {}).error(),
              "EOF while parsing an object at line 1 column 1");
    // Other names, the empty one included, are ignored.
    EXPECT_TRUE(TremStream().take_chunk(block("other", "garbage") + "data: garbage\n\n", {kTremNow, 0}, {}).ok());
}

TEST(TremStreamState, OnlyNewerFramesArePublishedAcrossReconnections) {
    TremStream stream;
    Published published;
    stream.stream_accepted(0);
    auto send = [&](std::int64_t ts) {
        return stream.take_chunk(block("trem.rts.v1", packed_frame(ts)), {kTremNow, 0}, published.sink());
    };
    // A repeated or older frame is skipped without an error: of these four times, -2,000 and
    // -1,000 are published.
    ASSERT_TRUE(send(kTremNow - 2'000).ok());
    ASSERT_TRUE(send(kTremNow - 2'000).ok());
    ASSERT_TRUE(send(kTremNow - 3'000).ok());
    ASSERT_TRUE(send(kTremNow - 1'000).ok());
    ASSERT_TRUE(stream.stream_failed(true).has_value());
    // A reconnection clears frame_received but keeps the newest time, so frames replayed by the
    // other endpoint are not published twice and do not count as received.
    stream.stream_accepted(5'000);
    EXPECT_FALSE(stream.frame_received());
    ASSERT_TRUE(send(kTremNow - 1'000).ok());
    ASSERT_TRUE(send(kTremNow - 1'500).ok());
    EXPECT_FALSE(stream.frame_received());
    EXPECT_EQ(published.times, (std::vector<std::int64_t>{kTremNow - 2'000, kTremNow - 1'000}));
}

TEST(TremStreamState, StaleFrameMovesToTheOtherEndpointAfterOneSecond) {
    TremStream stream;
    stream.stream_accepted(0);
    auto taken = stream.take_chunk(block("trem.rts.v1", packed_frame(kTremNow - 31'000)), {kTremNow, 0}, {});
    EXPECT_EQ(taken.error(), "Invalid or stale TREM rts.v1 frame");
    EXPECT_EQ(stream.endpoint_index(), 0u);
    // Refusing the frame leaves the endpoint alone; the switch happens in stream_failed, which
    // also returns the wait before the next attempt.
    EXPECT_EQ(stream.stream_failed(true), std::optional(1'000ms));
    EXPECT_EQ(stream.endpoint_index(), 1u);
}

TEST(TremStreamState, BackOffGrowsToFifteenSecondsAndAFrameResetsIt) {
    TremStream stream;
    std::vector<std::chrono::milliseconds> delays;
    std::vector<std::size_t> endpoints;
    // The delay doubles from 1 s and is cut to 15 s where it would reach 16 s, and each failure
    // flips between the two endpoints.
    for (int i = 0; i < 6; ++i) {
        delays.push_back(*stream.stream_failed(true));
        endpoints.push_back(stream.endpoint_index());
    }
    EXPECT_EQ(delays, (std::vector<std::chrono::milliseconds>{1s, 2s, 4s, 8s, 15s, 15s}));
    EXPECT_EQ(endpoints, (std::vector<std::size_t>{1, 0, 1, 0, 1, 0}));

    // Nobody subscribes any more: nothing is counted or switched.
    EXPECT_EQ(stream.stream_failed(false), std::nullopt);
    EXPECT_EQ(stream.failures(), 6u);
    EXPECT_EQ(stream.endpoint_index(), 0u);

    stream.stream_accepted(0);
    // An accepted frame clears the failure count even with no sink given, so the next delay is 1 s
    // again.
    ASSERT_TRUE(stream.take_chunk(block("trem.rts.v1", frame_json(kTremNow)), {kTremNow, 0}, {}).ok());
    EXPECT_EQ(stream.failures(), 0u);
    EXPECT_EQ(stream.stream_failed(true), std::optional(1'000ms));
    // The largest count must still give the cap, with no overflow from the doubling.
    EXPECT_EQ(trem_backoff_delay(std::numeric_limits<std::uint32_t>::max()), 15s);
}

TEST(TremStreamState, FrameTimeoutIsTwelveSecondsBeforeTheFirstFrameAndThirtyAfter) {
    TremStream stream;
    stream.stream_accepted(100'000);
    // "info" events are no progress.
    ASSERT_TRUE(stream.take_chunk(block("info", R"({"topics":["trem.rts.v1"]})"), {kTremNow, 111'000}, {}).ok());
    // The limit is inclusive: 100,000 + 12,000 = 112,000 is still in time, and one millisecond
    // later is not. The info event at 111,000 did not extend it.
    EXPECT_EQ(stream.frame_timeout(112'000), std::nullopt);
    EXPECT_EQ(stream.frame_timeout(112'001), std::optional<std::string>("TREM source frame timeout"));

    ASSERT_TRUE(stream.take_chunk(block("trem.rts.v1", frame_json(kTremNow)), {kTremNow, 105'000}, {}).ok());
    // Now counted from the frame: 105,000 + 30,000 = 135,000.
    EXPECT_EQ(stream.frame_timeout(135'000), std::nullopt);
    EXPECT_EQ(stream.frame_timeout(135'001), std::optional<std::string>("TREM source frame timeout"));

    stream.stream_accepted(200'000);
    // A new connection returns to the 12-second limit although an earlier one had delivered a
    // frame.
    EXPECT_EQ(stream.frame_timeout(212'001), std::optional<std::string>("TREM source frame timeout"));
}

TEST(TremEndpoints, UrlsAndResponseHead) {
    // A host without a scheme gets https, a given scheme and port are kept, and a trailing slash
    // is not doubled.
    auto sse = trem_sse_urls({"https://lb-1.example", "lb-2.example:8443", "http://127.0.0.1:9000/"});
    ASSERT_TRUE(sse.ok()) << sse.error();
    EXPECT_EQ(*sse, (std::vector<std::string>{
                        "https://lb-1.example/api/v1/trem/sse?topics=trem.rts.v1&mode=live",
                        "https://lb-2.example:8443/api/v1/trem/sse?topics=trem.rts.v1&mode=live",
                        "http://127.0.0.1:9000/api/v1/trem/sse?topics=trem.rts.v1&mode=live",
                    }));
    auto stations = trem_station_urls({"static.example"});
    ASSERT_TRUE(stations.ok());
    EXPECT_EQ(*stations, std::vector<std::string>{"https://static.example/resource/station"});

    const std::string event_stream = "text/event-stream; charset=utf-8";
    const std::string json_type = "application/json";
    const std::string non_ascii = "text/event-stream\xC2\xA0";
    EXPECT_TRUE(check_trem_sse_head(200, &event_stream).ok());
    EXPECT_EQ(check_trem_sse_head(404, &event_stream).error(), "TREM SSE HTTP 404 Not Found");
    EXPECT_EQ(check_trem_sse_head(200, &json_type).error(), "TREM SSE HTTP 200 OK");
    // A null pointer means the header is absent. A wrong or absent type fails even with status
    // 200, and the message then names just the status.
    EXPECT_EQ(check_trem_sse_head(200, nullptr).error(), "TREM SSE HTTP 200 OK");
    EXPECT_EQ(check_trem_sse_head(200, &non_ascii).error(), "TREM SSE HTTP 200 OK");
    EXPECT_EQ(check_trem_sse_head(503, nullptr).error(), "TREM SSE HTTP 503 Service Unavailable");
    // A status without a known reason phrase is printed as the bare number.
    EXPECT_EQ(check_trem_sse_head(599, nullptr).error(), "TREM SSE HTTP 599");
}

TEST(TremStationList, AcceptsOnlyListsWithAValidStation) {
    struct Case {
        std::string body;
        bool accepted;
    };
    // Columns are found by header name, in any order, and one valid row is enough. A row needs a
    // well-formed id, a latitude within 90 degrees, a longitude within 180 and finite numbers; a
    // header alone is refused.
    const std::vector<Case> cases = {
        {"id,net,lat,lon\n4812,MS,23.5,121.2\n", true},
        {"  \r\nname,lon,lat,id\r\nA,121.2,-23.5,00aF\r\n\r\n", true},
        {"id,lat\n4812,23.5\n", false},
        {"id,lat,lon\nxyz,23.5,121.2\n,23.5,121.2\n", false},
        {"id,lat,lon\n1,90.5,121\n2,23,-180.1\n3,nan,1\n4,inf,1\n5,1\n", false},
        {"id,lat,lon\n1,23,x\n2,+23.5,-121\n", true},
        {"id,lat,lon", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(accept_trem_station_list(c.body).has_value(), c.accepted) << c.body;
    }
    // The text is kept whole (untrimmed), with bad bytes replaced.
    EXPECT_EQ(accept_trem_station_list("id,lat,lon,name\n1,2,3,\xE5\x8F\n"),
              std::optional<std::string>("id,lat,lon,name\n1,2,3,\xEF\xBF\xBD\n"));
    // The four-byte character is valid and stays. ED A0 80 would encode a surrogate, which UTF-8
    // forbids, so its three bytes are replaced one by one, while the cut character above becomes a
    // single mark.
    EXPECT_EQ(utf8_lossy("a\xF0\x9F\x98\x80\xED\xA0\x80z"), "a\xF0\x9F\x98\x80\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz");

    std::string big = "id,lat,lon\n1,2,3\n";
    // The list would be accepted at a smaller size; padding it one byte past the cap is what
    // refuses it.
    big.resize(kTremMaxBytes + 1, ' ');
    EXPECT_EQ(accept_trem_station_list(big), std::nullopt);
}

TEST(TremStationList, FetchedAtMostEveryFiveMinutesWhileSubscribed) {
    TremStationListSchedule schedule;
    EXPECT_FALSE(schedule.due(false, 0));
    EXPECT_TRUE(schedule.due(true, 0));
    // 1,000 + 300,000 = 301,000, so a new fetch is due at exactly that time and not one
    // millisecond sooner.
    schedule.started(1'000);
    EXPECT_FALSE(schedule.due(true, 300'999));
    EXPECT_TRUE(schedule.due(true, 301'000));
    EXPECT_FALSE(schedule.due(false, 301'000));
}

}  // namespace
}  // namespace quorvel::feeds
