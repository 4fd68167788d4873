/*
 * Checks cloud speech synthesis from request validation to the messages a page receives. The first
 * tests cover the pure parts: field checks, reading JSON, cutting text into segments, recognising
 * audio, and splitting a stream into events. The CloudTtsExchange fixture then runs whole
 * syntheses against a fake speech server, with kokoro requests answered by one event stream and
 * scratch requests by one GET per segment. CloudTtsRace adds the shared CloudTtsState and covers
 * preemption, cancellation and the deadline, using a server that holds its answer open.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "alerting/cloud_tts.hpp"
#include "fakes/speech_server.hpp"
#include "support/base64.hpp"

namespace quorvel::alerting {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::FakeHttpServer;
using test::FakeRequest;
using test::FakeResponse;
using test::FakeSpeechServer;

// Repeats a whole piece, so a character of several UTF-8 bytes can be repeated where the
// std::string fill constructor takes only a single byte.
std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

CloudTtsRequest kokoro(std::string id = "say-1", std::string text = "震度5強の地震が発生しました") {
    return {std::move(id), "kokoro", "ja-JP", "jf_alpha", std::move(text), 1.0f};
}

CloudTtsRequest scratch(std::string text) { return {"say-2", "scratch", "zh-CN", "female", std::move(text), 1.0f}; }

// The page's side of the channel: every message as written.
struct Page {
    std::mutex mutex;
    std::vector<std::string> messages;
    // Setting this to false makes the sender return false, which is how a test plays a window that
    // has been closed.
    bool open = true;
    TtsSend sender() {
        return [this](const std::string& message) {
            // Syntheses in the race tests run on other threads than the one reading the messages,
            // so both sides take the lock.
            std::lock_guard lock(mutex);
            if (!open) return false;
            messages.push_back(message);
            return true;
        };
    }
    std::vector<std::string> list() {
        std::lock_guard lock(mutex);
        return messages;
    }
};

// Messages are compared as whole strings, so the key order and the lack of spaces here are part of
// what is checked.
std::string audio_message(std::string_view bytes, std::string_view mime) {
    return R"({"type":"audio","audio":")" + base64_encode_standard(bytes) + R"(","mime":")" + std::string(mime) + "\"}";
}

TEST(CloudTtsRequestChecks, ProviderLanguageThenFields) {
    struct Case {
        CloudTtsRequest request;
        std::string_view outcome;  // empty: accepted
    };
    // Starts from a valid request and changes one thing, so a refusal can be put down to that
    // change.
    auto with = [](auto change) {
        CloudTtsRequest request{"say-1", "scratch", "zh-CN", "female", "地震", 1.0f};
        change(request);
        return request;
    };
    // Limits count characters, not bytes: 500 three-byte characters pass and 501 fail. Provider
    // names are case-sensitive. The voice is checked against the language, so "male" fails for
    // zh-CN but passes for ja-JP. A text of only ideographic spaces counts as blank, and the C1
    // control U+0085 is refused like a newline. NaN needs its own row because it compares false
    // with both rate bounds, so tests for "too low" and "too high" would let it through.
    const std::vector<Case> cases = {
        {with([](auto&) {}), ""},
        {with([](auto& r) { r.provider = "Kokoro"; }), tts_text::kUnsupported},
        {with([](auto& r) { r.language = "en-US"; }), tts_text::kUnsupported},
        {with([](auto& r) { r.voice = "male"; }), tts_text::kInvalidRequest},
        {with([](auto& r) { r.language = "ja-JP", r.voice = "male"; }), ""},
        {with([](auto& r) { r.text = repeat("震", 500); }), ""},
        {with([](auto& r) { r.text = repeat("震", 501); }), tts_text::kInvalidRequest},
        {with([](auto& r) { r.text = "   "; }), tts_text::kInvalidRequest},
        {with([](auto& r) { r.text = "\xE3\x80\x80"; }), tts_text::kInvalidRequest},  // ideographic space only
        {with([](auto& r) { r.text = ""; }), tts_text::kInvalidRequest},
        {with([](auto& r) { r.text = "a\nb"; }), tts_text::kInvalidRequest},
        {with([](auto& r) { r.text = "a\tb"; }), tts_text::kInvalidRequest},
        {with([](auto& r) { r.text = "a\xC2\x85"; }), tts_text::kInvalidRequest},
        {with([](auto& r) { r.text = "<speak>"; }), tts_text::kInvalidRequest},
        {with([](auto& r) { r.rate = 0.5f; }), ""},
        {with([](auto& r) { r.rate = 2.0f; }), ""},
        {with([](auto& r) { r.rate = 0.49f; }), tts_text::kInvalidRequest},
        {with([](auto& r) { r.rate = 2.01f; }), tts_text::kInvalidRequest},
        {with([](auto& r) { r.rate = std::nanf(""); }), tts_text::kInvalidRequest},
        {with([](auto& r) { r.id = std::string(80, 'x'); }), ""},
        {with([](auto& r) { r.id = std::string(81, 'x'); }), tts_text::kInvalidRequest},
        {with([](auto& r) { r.id = "say_1"; }), tts_text::kInvalidRequest},
    };
    for (const auto& c : cases) {
        auto checked = check_cloud_tts_request(c.request);
        if (c.outcome.empty()) {
            EXPECT_TRUE(checked) << c.request.text << " " << checked.error();
        } else {
            ASSERT_FALSE(checked) << c.request.provider << " " << c.request.text;
            EXPECT_EQ(checked.error(), c.outcome);
        }
    }
}

TEST(CloudTtsRequestReader, RefusesUnknownKeysAndTakesAnyNumberAsRate) {
    json object = {{"id", "a"}, {"provider", "kokoro"}, {"language", "zh-CN"}, {"voice", "zf_xiaoni"},
                   {"text", "t"}, {"rate", 1}};
    auto read = read_cloud_tts_request(object);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->rate, 1.0f);
    // The same request may come as an array, with the values in the order of the fields.
    EXPECT_TRUE(read_cloud_tts_request(json::array({"a", "kokoro", "zh-CN", "zf_xiaoni", "t", 1.5})));

    json extra = object;
    extra["pitch"] = 1;
    EXPECT_EQ(read_cloud_tts_request(extra).error(),
              "unknown field `pitch`, expected one of `id`, `provider`, `language`, `voice`, `text`, `rate`");
    json wrong = object;
    wrong["rate"] = "fast";
    EXPECT_EQ(read_cloud_tts_request(wrong).error(), "invalid type: string \"fast\", expected f32");
    // Unlike the object form, an array is judged by its length, and the message tells how many
    // elements were found.
    EXPECT_EQ(read_cloud_tts_request(json::array({"a", "kokoro", "zh-CN", "zf_xiaoni", "t"})).error(),
              "invalid length 5, expected struct CloudTtsRequest with 6 elements");
}

TEST(CloudTtsSegments, CutAt120UnitsAndAtSentenceMarksPast24) {
    struct Case {
        std::string text;
        std::vector<std::size_t> scalar_lengths;
    };
    const std::string sentence3 = "地震だ\xE3\x80\x82";  // 3 characters and an ideographic full stop
    // Lengths are limited in UTF-16 units, but the expected numbers are characters. The emoji
    // takes two units, so 61 of them make 122 and are cut into 60 and 1. A sentence mark ends a
    // segment only once the segment has 24 units: the mark after 3 characters is passed over,
    // giving 4 + 10 = 14, while the one after 23 characters cuts at 24. The mark stays with the
    // text before it. Empty text gives no segments.
    const std::vector<Case> cases = {
        {repeat("震", 130), {120, 10}},
        {sentence3 + repeat("あ", 10), {14}},
        {repeat("あ", 23) + "\xEF\xBC\x81" + "続き", {24, 2}},
        {repeat("a", 30) + "?" + repeat("b", 5), {31, 5}},
        {repeat("\xF0\x9F\x8C\x8A", 61), {60, 1}},  // two units each
        {"", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::size_t> lengths;
        for (const auto& segment : split_tts_segments(c.text)) {
            std::size_t scalars = 0;
            // UTF-8 continuation bytes have the form 10xxxxxx. Counting the other bytes gives the
            // number of characters.
            for (unsigned char byte : segment) scalars += (byte & 0xC0) != 0x80;
            lengths.push_back(scalars);
        }
        EXPECT_EQ(lengths, c.scalar_lengths) << c.text;
    }
}

TEST(CloudTtsChecks, AudioSniffingStatusAndResultAddress) {
    EXPECT_EQ(sniff_tts_audio(test::wav_file(1)), "audio/wav");
    EXPECT_EQ(sniff_tts_audio("ID3"), "audio/mpeg");
    // An MPEG audio frame starts with eleven set bits, so E0 is the lowest second byte that fits.
    // DF lacks one of the three top bits and is refused below.
    EXPECT_EQ(sniff_tts_audio("\xFF\xE0"), "audio/mpeg");
    EXPECT_FALSE(sniff_tts_audio("ID"));
    EXPECT_FALSE(sniff_tts_audio("\xFF\xDF"));
    EXPECT_FALSE(sniff_tts_audio(""));
    EXPECT_FALSE(sniff_tts_audio("RIFF\0\0\0\0WAV"));

    EXPECT_TRUE(check_tts_status(200));
    // Only 200 is taken as success; another 2xx status gets the general message with its number.
    EXPECT_EQ(check_tts_status(204).error(), "云端语音服务返回 HTTP 204，请稍后重试。");
    EXPECT_EQ(check_tts_status(401).error(), tts_text::kRefused);
    EXPECT_EQ(check_tts_status(403).error(), tts_text::kRefused);
    EXPECT_EQ(check_tts_status(429).error(), tts_text::kRateLimited);
    EXPECT_EQ(check_tts_status(502).error(), "云端语音服务返回 HTTP 502，请稍后重试。");

    const std::vector<std::string> hosts = {"tts.quorvel.com", "tts-cdn.quorvel.com"};
    // Hosts must match in full, so a listed name followed by another domain is refused. An
    // explicit 443 is fine because it is the default port, while 8443 is not. The long URL has 24
    // + 2048 = 2072 characters and fails on length alone. Text that is no absolute URL gets a
    // different error from a URL that is merely not allowed.
    const std::vector<std::pair<std::string, std::string_view>> urls = {
        {"https://tts.quorvel.com/files/a.wav", ""},
        {"https://tts-cdn.quorvel.com:443/a.wav", ""},
        {"https://tts-cdn.quorvel.com:8443/a.wav", tts_text::kUrlNotAllowed},
        {"http://tts.quorvel.com/a.wav", tts_text::kUrlNotAllowed},
        {"https://user@tts.quorvel.com/a.wav", tts_text::kUrlNotAllowed},
        {"https://u:p@tts.quorvel.com/a.wav", tts_text::kUrlNotAllowed},
        {"https://evil.example/a.wav", tts_text::kUrlNotAllowed},
        {"https://tts.quorvel.com.evil.example/a.wav", tts_text::kUrlNotAllowed},
        {"https://tts.quorvel.com/" + std::string(2048, 'a'), tts_text::kUrlNotAllowed},
        {"/relative/a.wav", tts_text::kUrlInvalid},
        {"not a url", tts_text::kUrlInvalid},
    };
    for (const auto& [url, outcome] : urls) {
        auto checked = check_tts_audio_url(url, hosts);
        if (outcome.empty()) {
            EXPECT_TRUE(checked) << url;
        } else {
            ASSERT_FALSE(checked) << url;
            EXPECT_EQ(checked.error(), outcome) << url;
        }
    }
}

TEST(TtsEventLines, SplitAnywhereGivesTheSameEvents) {
    // The first event mixes CRLF line ends with comment, event and id lines, which add nothing to
    // its data. The second has two data lines, joined by a newline, and loses its leading tab and
    // both trailing carriage returns. A lone carriage return inside a line does not end it. Extra
    // blank lines give no empty events, and the last event is dropped because no blank line
    // follows it.
    const std::string stream =
        ": comment\r\nevent: audio\r\nid: 7\r\ndata:   {\"chunk\":\"QQ==\"}\r\n\r\n"
        "data:\t{\"a\":\r\ndata: 1}\r\r\n\n\n"
        "data: no\rbreak\n\n"
        "data: {\"dropped\":true}\n";
    auto whole_events = [&](std::size_t piece) {
        // Each run needs a fresh parser, since unfinished lines and data are carried from one feed
        // to the next.
        TtsEventLines lines;
        std::vector<std::string> events;
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            EXPECT_TRUE(lines.feed(std::string_view(stream).substr(at, piece), events));
        }
        return events;
    };
    EXPECT_EQ(whole_events(stream.size()), (std::vector<std::string>{"{\"chunk\":\"QQ==\"}", "{\"a\":\n1}", "no\rbreak"}));
    // One byte at a time puts a break at every possible place, including between a carriage return
    // and its line feed.
    EXPECT_EQ(whole_events(1), whole_events(stream.size()));
    EXPECT_EQ(whole_events(5), whole_events(stream.size()));
}

TEST(TtsEventLines, BoundsAndEncoding) {
    std::vector<std::string> events;
    TtsEventLines unfinished;
    // A line without its end may fill the buffer exactly to the cap; the next byte is refused
    // rather than buffered.
    EXPECT_TRUE(unfinished.feed(std::string(kTtsPieceCap, 'a'), events));
    EXPECT_EQ(unfinished.feed("a", events).error(), tts_text::kPieceTooLarge);

    TtsEventLines pending;
    // These lines are complete, so the limit reached here is on the data gathered for one event.
    // Three lines of 1 MiB still fit, and a fourth line with a single character goes over.
    const std::string line = "data: " + std::string(1024 * 1024, 'x') + "\n";
    EXPECT_TRUE(pending.feed(line, events));
    EXPECT_TRUE(pending.feed(line, events));
    EXPECT_TRUE(pending.feed(line, events));
    EXPECT_EQ(pending.feed("data: y\n", events).error(), tts_text::kPieceTooLarge);

    TtsEventLines invalid;
    EXPECT_EQ(invalid.feed("data: \xFF\n", events).error(), tts_text::kBadEncoding);
    // None of the three parsers was fed a blank line, so no event can have been completed.
    EXPECT_TRUE(events.empty());
}

// Google Test builds a new fixture for each test, so the server's request log and the page's
// messages start empty.
class CloudTtsExchange : public ::testing::Test {
protected:
    TtsSynthesisOptions options() {
        TtsSynthesisOptions options;
        // Both services live on the one fake server and are told apart by path. result_hosts does
        // not include that server, so it only decides which result URLs pass the check.
        options.endpoints.stream_base = speech.origin();
        options.endpoints.synth_base = speech.origin();
        options.endpoints.result_hosts = {"tts.quorvel.com"};
        options.endpoints.extra_ca_file = test::TestCa::instance().ca_file();
        return options;
    }
    Status synthesize(const CloudTtsRequest& request) {
        return cloud_tts_synthesize(request, options(), page.sender(), CancelToken());
    }

    FakeSpeechServer speech;
    Page page;
};

TEST_F(CloudTtsExchange, AStreamSplitAtRandomBytesGivesOneEventPerChunkThenDone) {
    const std::string first = test::wav_file(300, 1);
    const std::string second = "ID3" + std::string(500, '\x02');
    speech.answer_stream({first, second});
    auto synthesized = synthesize(kokoro());
    ASSERT_TRUE(synthesized) << synthesized.error();
    // The audio type is found for each chunk from its own bytes, so one stream can deliver WAV and
    // then MPEG.
    EXPECT_EQ(page.list(), (std::vector<std::string>{audio_message(first, "audio/wav"),
                                                      audio_message(second, "audio/mpeg"), R"({"type":"done"})"}));
    auto requests = speech.http().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/v1/tts/stream/");
    EXPECT_EQ(*requests[0].header("Content-Type"), "application/json");
    // Compared as text, so the key order and "1.0" matter. The language is shortened from "ja-JP"
    // to "ja".
    EXPECT_EQ(requests[0].body,
              R"({"model":"kokoro","text":"震度5強の地震が発生しました","voice":"jf_alpha","language":"ja","speed":1.0,"format":"wav","stream":true})");
}

TEST_F(CloudTtsExchange, StreamFailuresGiveTheirMessages) {
    struct Case {
        FakeResponse response;
        std::string_view outcome;
    };
    // The body is sent in chunks with a fixed split seed, so event boundaries need not match chunk
    // boundaries and a failure can be repeated.
    auto events = [](std::string body) {
        return FakeResponse{.headers = {{"Content-Type", "text/event-stream"}}, .body = std::move(body), .chunked = true,
                            .split_seed = 3};
    };
    const std::string wav = base64_encode_standard(test::wav_file(10));
    // A stream counts as finished only when its done event is complete: the third row lacks the
    // closing blank line and is reported as interrupted. "SUQ=" is valid base64 for "ID", one byte
    // short of the "ID3" tag, so the audio is unknown. The redirect is reported, not followed.
    // JSON answers are limited to 16 KiB, and 16385 bytes is one too many. A "cached" status
    // passes the readiness check and then fails for want of a URL.
    const std::vector<Case> cases = {
        {events("data: {\"done\":true}\n\n"), tts_text::kNoAudio},
        {events("data: {\"chunk\":\"" + wav + "\"}\n\n"), tts_text::kStreamInterrupted},
        {events("data: {\"chunk\":\"" + wav + "\"}\n\ndata: {\"done\":true}\n"), tts_text::kStreamInterrupted},
        {events("data: {\"error\":\"busy\"}\n\n"), tts_text::kSynthesisFailed},
        {events("data: {\"chunk\":\"!!\"}\n\n"), tts_text::kBadAudioEncoding},
        {events("data: {\"chunk\":\"SUQ=\"}\n\n"), tts_text::kUnknownAudio},
        {events("data: {oops\n\n"), tts_text::kBadStream},
        {FakeResponse{.status = 204}, "云端语音服务返回 HTTP 204，请稍后重试。"},
        {FakeResponse{.status = 429}, tts_text::kRateLimited},
        {FakeResponse{.status = 302, .headers = {{"Location", "https://127.0.0.1:1/"}}},
         "云端语音服务返回 HTTP 302，请稍后重试。"},
        {FakeResponse{.headers = {{"Content-Type", "audio/wav"}}, .body = "RIFF"}, tts_text::kNotStreaming},
        {FakeResponse{.headers = {{"Content-Type", "application/json"}}, .body = "{"}, tts_text::kInvalidAnswer},
        {FakeResponse{.headers = {{"Content-Type", "application/json"}}, .body = std::string(16385, ' ')},
         tts_text::kTooLarge},
        {FakeResponse{.headers = {{"Content-Type", "application/json"}}, .body = R"({"status":"queued"})"},
         tts_text::kNotReady},
        {FakeResponse{.headers = {{"Content-Type", "application/json"}}, .body = R"(["completed"])"},
         tts_text::kNotReady},
        {FakeResponse{.headers = {{"Content-Type", "application/json"}}, .body = R"({"status":"cached"})"},
         tts_text::kUrlMissing},
        {FakeResponse{.headers = {{"Content-Type", "application/json"}},
                      .body = R"({"status":"completed","result_url":"https://tts.quorvel.com:8443/a.wav"})"},
         tts_text::kUrlNotAllowed},
    };
    for (const auto& c : cases) {
        speech.http().route("/v1/tts/stream/", c.response);
        // Rows that break off after a good chunk leave an audio message behind, which must not be
        // carried into the next row.
        page.messages.clear();
        auto synthesized = synthesize(kokoro());
        ASSERT_FALSE(synthesized) << c.response.body;
        EXPECT_EQ(synthesized.error(), c.outcome) << c.response.body;
        // Audio may have been sent before the failure, but a "done" would tell the page that the
        // speech was complete.
        for (const auto& message : page.list()) EXPECT_NE(message, R"({"type":"done"})");
    }
}

TEST_F(CloudTtsExchange, AStreamOver16MiBIsRefused) {
    std::string body;
    // Comment lines carry no event data, so neither the line nor the event limit is reached. Only
    // the total number of bytes received can stop this stream.
    const std::string comment = ": " + std::string(1022, 'p') + "\n";
    while (body.size() <= kTtsStreamCap) body += comment;
    speech.http().route("/v1/tts/stream/", FakeResponse{.headers = {{"Content-Type", "text/event-stream"}},
                                                          .body = body, .chunked = true});
    EXPECT_EQ(synthesize(kokoro()).error(), tts_text::kTooLarge);
}

TEST_F(CloudTtsExchange, TheSynthesisServiceIsAskedOncePerSegmentInOrder) {
    auto synthesized = synthesize(scratch(repeat("震", 130)));
    ASSERT_TRUE(synthesized) << synthesized.error();
    auto requests = speech.http().requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    // The 130 characters are cut into segments of 120 and 10, each with its own request. The three
    // UTF-8 bytes of the character are percent-encoded in lower case, and zh-CN is sent as cmn-CN.
    EXPECT_EQ(requests[0].target, "/synth?locale=cmn-CN&gender=female&text=" + repeat("%e9%9c%87", 120));
    EXPECT_EQ(requests[1].target, "/synth?locale=cmn-CN&gender=female&text=" + repeat("%e9%9c%87", 10));
    // Two audio messages, one for each segment, and the final "done".
    EXPECT_EQ(page.list().size(), 3u);
    EXPECT_EQ(page.list().back(), R"({"type":"done"})");

    page.open = false;
    // The service still answers, but the sender now returns false, and that ends the synthesis
    // with its own error.
    EXPECT_EQ(synthesize(scratch("地震")).error(), tts_text::kWindowClosed);
}

TEST_F(CloudTtsExchange, TheSynthesisServiceStopsAtEightMiBOfAudio) {
    // The first segment's 6 MiB fits under the limit, and the second would bring the total to 12
    // MiB. Audio is passed on segment by segment, so the first has already reached the page when
    // the error comes.
    speech.http().route("/synth", FakeResponse{.body = test::wav_file(3 * 1024 * 1024)});  // 6 MiB per segment
    auto synthesized = synthesize(scratch(repeat("震", 130)));
    EXPECT_EQ(synthesized.error(), tts_text::kTooLarge);
    EXPECT_EQ(page.list().size(), 1u) << "the first segment was delivered";
}

TEST_F(CloudTtsExchange, AnUnreachableServiceIsAConnectionFailure) {
    auto unreachable = options();
    // Only the streaming address is changed, as that is the one a kokoro request uses.
    unreachable.endpoints.stream_base = "https://127.0.0.1:1";
    EXPECT_EQ(cloud_tts_synthesize(kokoro(), unreachable, page.sender(), CancelToken()).error(),
              tts_text::kConnectFailed);
}

class CloudTtsRace : public CloudTtsExchange {
protected:
    // The streaming service holds its answer open until the test ends it.
    void hold_streams() {
        // The response carries no body and stays open, so a synthesis keeps waiting until it is
        // preempted, cancelled or timed out.
        speech.http().route("/v1/tts/stream/", FakeResponse{.headers = {{"Content-Type", "text/event-stream"}},
                                                              .keep_open = true});
    }
    CloudTtsState state;
};

TEST_F(CloudTtsRace, ANewRequestPreemptsTheRunningOneWhichAnswersNull) {
    hold_streams();
    auto first = std::async(std::launch::async, [&] { return run_cloud_tts(state, kokoro("one"), options(), page.sender()); });
    // The first synthesis must already be waiting on its stream before the route changes below.
    // Otherwise it could receive the normal answer and finish by itself.
    ASSERT_TRUE(speech.http().wait_for_streams("/v1/tts/stream/", 1, 20s));
    speech.answer_stream({test::wav_file(20)});
    auto second = run_cloud_tts(state, kokoro("two"), options(), page.sender());
    ASSERT_TRUE(second) << second.error();
    ASSERT_EQ(first.wait_for(20s), std::future_status::ready);
    // Being preempted is not a failure for the caller: the result is a success, and nothing was
    // sent to the page.
    EXPECT_TRUE(first.get());
    EXPECT_EQ(page.list().size(), 2u) << "only the second synthesis sent audio and done";
}

TEST_F(CloudTtsRace, ACancelledIdAnswersNullAtOnceAndTheRingKeeps32) {
    // A cancellation may arrive before the request it belongs to. The id is remembered, and the
    // later run returns success without contacting the server.
    ASSERT_TRUE(state.cancel("early"));
    EXPECT_TRUE(run_cloud_tts(state, kokoro("early"), options(), page.sender()));
    EXPECT_TRUE(speech.http().requests().empty());

    hold_streams();
    auto running = std::async(std::launch::async, [&] { return run_cloud_tts(state, kokoro("live"), options(), page.sender()); });
    ASSERT_TRUE(speech.http().wait_for_streams("/v1/tts/stream/", 1, 20s));
    ASSERT_TRUE(state.cancel("live"));
    ASSERT_EQ(running.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(running.get());
    EXPECT_TRUE(page.list().empty());

    // "live" and these 31 ids make 32 cancellations after "early", which is enough to push it out.
    // The same id then synthesizes normally and sends its audio and "done".
    for (int i = 0; i < 31; ++i) ASSERT_TRUE(state.cancel("other-" + std::to_string(i)));
    speech.answer_stream({test::wav_file(20)});
    EXPECT_TRUE(run_cloud_tts(state, kokoro("early"), options(), page.sender()));
    EXPECT_EQ(page.list().size(), 2u) << "'early' left the ring after 32 more cancellations";
}

TEST_F(CloudTtsRace, TheDeadlineEndsASynthesisAndTheNextOneRuns) {
    hold_streams();
    // The deadline is shortened to 300 ms. Unlike preemption and cancellation, running out of time
    // is reported as an error.
    auto timed_out = run_cloud_tts(state, kokoro("slow"), options(), page.sender(), 300ms);
    EXPECT_EQ(timed_out.error(), tts_text::kTimedOut);
    speech.answer_stream({test::wav_file(20)});
    // Shows that the synthesis that timed out does not keep the shared state occupied.
    EXPECT_TRUE(run_cloud_tts(state, kokoro("next"), options(), page.sender()));

    // Comes last because the state is unusable from here on; both running and cancelling then
    // answer with an error.
    state.poison_for_test();
    EXPECT_EQ(run_cloud_tts(state, kokoro("after"), options(), page.sender()).error(), tts_text::kStateUnavailable);
    EXPECT_EQ(state.cancel("after").error(), tts_text::kStateUnavailable);
}

}  // namespace
}  // namespace quorvel::alerting
