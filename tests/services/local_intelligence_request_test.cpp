/*
 * Tests the request that sends a chat to the model service and forwards the answer to the page as
 * a series of events. The first tests cover the pure steps: checking and rewriting the body,
 * building the address, and cutting the answer into pieces. The others run against a fake chat
 * server, with a channel collecting the events and a future carrying the final outcome. A
 * successful run gives a headers event, then chunks, then an end event. A cancelled, interrupted
 * or oversized answer stops without the end event and reports an error instead.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include <nlohmann/json.hpp>

#include "fakes/chat_server.hpp"
#include "platform/credential_store.hpp"
#include "platform/random_source.hpp"
#include "services/local_config.hpp"
#include "services/local_intelligence.hpp"
#include "test_support.hpp"

namespace quorvel::services {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

const std::string kIntelligenceId = "9d2f61c0-0000-4000-8000-00000000cafe";
const std::string kToken = "sk-quorvel-test";

// The first message is the system one and the rest are from the user. The text is not ASCII, so
// request bodies also test UTF-8.
json messages(std::size_t count) {
    json list = json::array();
    for (std::size_t i = 0; i < count; ++i) list.push_back({{"role", i == 0 ? "system" : "user"}, {"content", "震度"}});
    return list;
}

json chat_body(std::size_t count = 2) { return {{"messages", messages(count)}, {"stream", true}}; }

// 131 is odd, so the pattern passes through all 256 byte values before it repeats (7, 138, 13 and
// so on). The result is not valid UTF-8, which shows whether an answer is handled as bytes or as
// text.
std::string bytes_of_size(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + 7) % 256);
    return bytes;
}

// What the page's channel received, with a wait for the n-th message.
class Channel {
public:
    // The return value tells the sender whether the page is still there. After close() an event is
    // dropped and false is returned, which should end the request.
    IntelligenceEventSink sink() {
        return [this](std::string event) {
            std::lock_guard lock(mutex_);
            if (closed_) return false;
            events_.push_back(std::move(event));
            changed_.notify_all();
            return true;
        };
    }
    // Counts all events since the start, not new ones: wait_for(2) succeeds at once if two have
    // already arrived. The time limit makes a missing event fail the test instead of hanging it.
    bool wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 20s, [&] { return events_.size() >= count; });
    }
    // Nothing is told to the sender here; it notices at its next event. Events already collected
    // stay readable.
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    // Returns a copy made under the lock, so a caller can go through it while more events arrive.
    std::vector<std::string> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // The chunk events' bytes joined; fails the test on a piece over 8192 bytes.
    std::string joined_chunks() const {
        std::string joined;
        for (const auto& text : events()) {
            const json event = json::parse(text);
            if (event["kind"] != "chunk") continue;
            EXPECT_LE(event["data"].size(), 8192u);
            // The bytes travel as numbers from 0 to 255; the cast turns 255 back into the byte
            // 0xFF.
            for (const auto& byte : event["data"]) joined.push_back(static_cast<char>(byte.get<int>()));
        }
        return joined;
    }

private:
    // Mutable because the const readers must take the lock too.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
    bool closed_ = false;
};

class IntelligenceRequest : public testing::Test {
protected:
    // Every test starts with a saved setup that points at the fake server with the token it
    // accepts. The added slash has to be dropped again when the request address is built.
    IntelligenceRequest() { save_setup(chat_.base_url() + "/", kToken); }

    IntelligenceStorageSource source() {
        return [this]() -> Result<IntelligenceStorage> {
            IntelligenceStorage s;
            s.config_dir = folder_.path();
            s.credentials = &credentials_;
            s.credential_service = "com.quorvel.weather";
            s.random = &platform::system_random();
            s.default_base_url = "https://api.deepseek.com";
            return s;
        };
    }

    // The token is a JSON value so that a test can pass null to remove the saved one.
    void save_setup(const std::string& base_url, const json& token) {
        auto saved = intelligence_setup_request(
            *services_, "main", source(), json{{"baseUrl", base_url}, {"model", "deepseek-flash"}, {"apiToken", token}});
        ASSERT_TRUE(saved) << saved.error();
    }

    std::future<Status> start(const json& body, const std::string& id = kIntelligenceId, const std::string& window = "main") {
        // The promise is shared so that it stays alive inside the callback until the outcome
        // arrives, even after this method has returned.
        auto promise = std::make_shared<std::promise<Status>>();
        auto future = promise->get_future();
        native_intelligence_request(services_, window, id, body, source(), channel_.sink(),
                                    [promise](Status outcome) { promise->set_value(std::move(outcome)); });
        return future;
    }

    // Waits for at most 30 seconds and turns the outcome into text: "null" for success, otherwise
    // the error. It takes the future out, so each request can be asked once.
    static std::string outcome_of(std::future<Status>& pending) {
        if (pending.wait_for(30s) != std::future_status::ready) return "(no answer)";
        auto outcome = pending.get();
        return outcome ? "null" : outcome.error();
    }

    std::string request_now(const json& body, const std::string& window = "main") {
        auto pending = start(body, kIntelligenceId, window);
        return outcome_of(pending);
    }

    test::TempDir folder_;
    platform::MemoryCredentialStore credentials_;
    test::FakeChatServer chat_{"/v1", kToken};
    // Held by shared pointer because the request takes part in owning the services while it runs;
    // the other calls just borrow them.
    std::shared_ptr<LocalServices> services_ = std::make_shared<LocalServices>();
    Channel channel_;
};

TEST(IntelligenceBody, SizeAndShapeAreCheckedBeforeAnythingElse) {
    struct Case {
        json body;
        std::string expected;
    };
    json big = chat_body();
    big["messages"][1]["content"] = std::string(131072, 'x');
    json just_fits = chat_body(1);
    just_fits["pad"] = "";
    // The size is measured with an empty pad, so the key and quotes are already counted. Each "x"
    // then adds one byte, which brings the whole text to exactly 131072, and too_big is one byte
    // longer.
    just_fits["pad"] = std::string(131072 - just_fits.dump().size(), 'x');
    json too_big = just_fits;
    too_big["pad"] = just_fits["pad"].get<std::string>() + "x";
    // Twelve messages pass and thirteen do not. A wrong shape, such as messages that are missing
    // or not an array, shares the error for being too large; text that is not UTF-8 has its own.
    const Case cases[] = {
        {chat_body(12), "ok"},
        {chat_body(13), kIntelligenceBodyTooLarge},
        {json::array({chat_body()}), kIntelligenceBodyTooLarge},
        {json{{"prompt", "hi"}}, kIntelligenceBodyTooLarge},
        {json{{"messages", "hi"}}, kIntelligenceBodyTooLarge},
        {big, kIntelligenceBodyTooLarge},
        {just_fits, "ok"},
        {too_big, kIntelligenceBodyTooLarge},
        {json{{"messages", json::array({"\xFF"})}}, kIntelligenceBodyInvalid},
    };
    for (const auto& c : cases) {
        auto checked = checked_intelligence_body(c.body);
        EXPECT_EQ(checked ? "ok" : checked.error(), c.expected) << c.body.dump().substr(0, 80);
    }
}

TEST(IntelligenceBody, TheModelAndTheAnswerBudgetAreOurs) {
    const json body{{"stream", true}, {"model", "gpt-x"}, {"max_tokens", 100000}, {"messages", messages(1)},
                    {"temperature", 0.2}};
    // The caller's model and max_tokens are overwritten, the latter with 8192, while other members
    // such as temperature pass through.
    EXPECT_EQ(outgoing_intelligence_body(body, "deepseek-flash"),
              R"({"max_tokens":8192,"messages":[{"content":"震度","role":"system"}],"model":"deepseek-flash",)"
              R"("stream":true,"temperature":0.2})");
}

TEST(IntelligenceUrl, ChatCompletionsIsAppendedOnce) {
    // Final slashes are dropped, and the path is added unless the address already ends with it.
    // Parsing has by then lowered the case of scheme and host and removed the default port 443.
    const std::pair<const char*, const char*> cases[] = {
        {"https://api.deepseek.com", "https://api.deepseek.com/chat/completions"},
        {"HTTPS://API.example.org:443/v1//", "https://api.example.org/v1/chat/completions"},
        {"https://a.example/v1/chat/completions", "https://a.example/v1/chat/completions"},
        {"https://a.example/v1/chat/completions/", "https://a.example/v1/chat/completions"},
        {"http://127.0.0.1:8080/v1", "http://127.0.0.1:8080/v1/chat/completions"},
    };
    for (const auto& [base, expected] : cases) {
        EXPECT_EQ(chat_completions_url(*validate_api_base_url(base, false)), expected) << base;
    }
}

TEST(IntelligenceStream, PiecesAndEventsAreWrittenExactly) {
    // 20000 bytes split into 8192, 8192 and the remaining 3616. An empty answer gives no piece at
    // all, not an empty one.
    const auto pieces = answer_pieces(bytes_of_size(20000));
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0].size(), 8192u);
    EXPECT_EQ(pieces[1].size(), 8192u);
    EXPECT_EQ(pieces[2].size(), 3616u);
    EXPECT_TRUE(answer_pieces("").empty());
    // The length is given because the text starts with a zero byte. Bytes above 127 must come out
    // as 128 and 255, not as negative numbers.
    EXPECT_EQ(intelligence_chunk_event(std::string("\x00\x7F\x80\xFF", 4)), R"({"kind":"chunk","data":[0,127,128,255]})");
    EXPECT_EQ(intelligence_headers_event(401, "text/plain"),
              R"({"kind":"headers","status":401,"contentType":"text/plain"})");
    EXPECT_EQ(intelligence_end_event(), R"({"kind":"end"})");
    // A line break would begin a new header, so control characters such as line breaks, zero bytes
    // and tabs are refused. Bytes outside ASCII are allowed.
    EXPECT_FALSE(is_sendable_header_value("sk-a\r\nX-Other: 1"));
    EXPECT_FALSE(is_sendable_header_value(std::string("sk-\0", 4)));
    EXPECT_FALSE(is_sendable_header_value("sk-\t"));
    EXPECT_TRUE(is_sendable_header_value("sk-quorvel-test_ÄÖ"));
}

TEST_F(IntelligenceRequest, TheAnswerStreamsToTheChannelAsItArrives) {
    json body = chat_body();
    body["model"] = "someone-elses";
    body["max_tokens"] = 50;
    auto pending = start(body);
    // The request runs in the background, so what the server received may be read only after the
    // stream has begun.
    ASSERT_TRUE(chat_.wait_for_stream());

    const auto sent = chat_.http().requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].target, "/v1/chat/completions");
    EXPECT_EQ(*sent[0].header("authorization"), "Bearer sk-quorvel-test");
    EXPECT_EQ(*sent[0].header("content-type"), "application/json");
    EXPECT_EQ(*sent[0].header("accept"), "*/*");
    EXPECT_EQ(sent[0].body,
              R"({"max_tokens":8192,"messages":[{"content":"震度","role":"system"},{"content":"震度","role":"user"}],)"
              R"("model":"deepseek-flash","stream":true})");

    // The headers event comes as soon as the answer starts, before the server has sent any
    // content.
    ASSERT_TRUE(channel_.wait_for(1));
    EXPECT_EQ(channel_.events()[0],
              R"({"kind":"headers","status":200,"contentType":"text/event-stream; charset=utf-8"})");
    chat_.send_delta("静岡県で震度");
    ASSERT_TRUE(channel_.wait_for(2)) << "the first piece is forwarded before the answer ends";
    chat_.send_raw(bytes_of_size(20000));
    chat_.send_delta("4");
    chat_.finish();

    EXPECT_EQ(outcome_of(pending), "null");
    const auto events = channel_.events();
    EXPECT_EQ(events.back(), R"({"kind":"end"})");
    EXPECT_EQ(channel_.joined_chunks(), chat_.streamed());
    // Headers, the first delta and the end make three. The rest is over 20000 bytes at no more
    // than 8192 each, so at least three more; the network may split it further.
    EXPECT_GE(events.size(), 6u);
    EXPECT_EQ(pending_local_request_count(*services_), 0u);
}

TEST_F(IntelligenceRequest, AnAnswerOfExactlyTheBudgetPassesAndOneByteMoreFails) {
    for (std::size_t size : {std::size_t{2'097'152}, std::size_t{2'097'153}}) {
        // Each round has its own channel, so the forwarded bytes of one answer do not mix with the
        // other. start() is not used because it is tied to the fixture's channel.
        Channel channel;
        auto promise = std::make_shared<std::promise<Status>>();
        auto pending = promise->get_future();
        native_intelligence_request(services_, "main", kIntelligenceId, chat_body(), source(), channel.sink(),
                                    [promise](Status outcome) { promise->set_value(std::move(outcome)); });
        ASSERT_TRUE(chat_.wait_for_stream());
        const std::string answer = bytes_of_size(size);
        // Sends slices of 65536 bytes: 32 for the exact budget, and a final one of a single byte
        // in the round that goes over.
        for (std::size_t at = 0; at < size; at += 65536) chat_.send_raw(answer.substr(at, 65536));
        chat_.http().end_streams(chat_.completions_path());

        const auto events = channel.events();
        if (size == 2'097'152) {
            // The outcome is awaited before the channel is read again; earlier the list could
            // still be growing.
            EXPECT_EQ(outcome_of(pending), "null");
            EXPECT_EQ(channel.joined_chunks(), answer);
            EXPECT_EQ(channel.events().back(), R"({"kind":"end"})");
        } else {
            EXPECT_EQ(outcome_of(pending), kIntelligenceAnswerTooLarge);
            // How much gets through before the limit is noticed depends on timing, so the test
            // asks only for an unchanged beginning of the answer and no end event.
            const auto forwarded = channel.joined_chunks();
            EXPECT_LT(forwarded.size(), size);
            EXPECT_EQ(forwarded, answer.substr(0, forwarded.size()));
            EXPECT_NE(channel.events().back(), R"({"kind":"end"})");
        }
        // The connection must be gone before the next round, which waits for a stream of its own.
        ASSERT_TRUE(chat_.wait_for_close());
    }
}

TEST_F(IntelligenceRequest, ErrorStatusesAreStreamedLikeAnyOther) {
    save_setup(chat_.base_url(), "sk-revoked");
    // An HTTP error status is still a complete answer, so the request succeeds and the page learns
    // of the 401 from the headers event.
    EXPECT_EQ(request_now(chat_body()), "null");
    const auto events = channel_.events();
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front(), R"({"kind":"headers","status":401,"contentType":"application/json"})");
    EXPECT_NE(channel_.joined_chunks().find("authentication_error"), std::string::npos);
    EXPECT_EQ(events.back(), R"({"kind":"end"})");
}

TEST_F(IntelligenceRequest, ContentTypesThatAreNotPlainTextReadAsJson) {
    // A missing type and one with bytes outside ASCII both fall back to application/json. A tab is
    // legal in a header value and is passed on as it stands.
    const std::pair<test::FakeHeaders, std::string> cases[] = {
        {{}, "application/json"},
        {{{"Content-Type", "text/plain; charset=\xC3\xA9"}}, "application/json"},
        {{{"Content-Type", "text/plain;\tcharset=utf-8"}}, "text/plain;\tcharset=utf-8"},
    };
    for (const auto& [headers, expected] : cases) {
        chat_.http().route(chat_.completions_path(), test::FakeResponse{.headers = headers, .body = "{}"});
        Channel channel;
        auto promise = std::make_shared<std::promise<Status>>();
        auto pending = promise->get_future();
        native_intelligence_request(services_, "main", kIntelligenceId, chat_body(), source(), channel.sink(),
                                    [promise](Status outcome) { promise->set_value(std::move(outcome)); });
        EXPECT_EQ(outcome_of(pending), "null");
        EXPECT_EQ(channel.events().front(), intelligence_headers_event(200, expected));
    }
}

TEST_F(IntelligenceRequest, CancellingMidStreamClosesTheConnection) {
    auto pending = start(chat_body());
    ASSERT_TRUE(chat_.wait_for_stream());
    chat_.send_delta("P波");
    // Headers and one chunk have arrived, so the cancellation certainly falls in the middle of the
    // answer.
    ASSERT_TRUE(channel_.wait_for(2));
    ASSERT_TRUE(cancel_local_request(*services_, "main", kIntelligenceId));
    EXPECT_EQ(outcome_of(pending), kRequestCancelled);
    EXPECT_TRUE(chat_.wait_for_close()) << "the server sees the client go away";
    EXPECT_NE(channel_.events().back(), R"({"kind":"end"})");

    // The identifier is free again; a shutdown cancels just the same.
    pending = start(chat_body());
    ASSERT_TRUE(chat_.wait_for_stream());
    shutdown_local_services(*services_);
    EXPECT_EQ(outcome_of(pending), kRequestCancelled);
    EXPECT_TRUE(chat_.wait_for_close());
}

TEST_F(IntelligenceRequest, AClosedWindowEndsTheStream) {
    auto pending = start(chat_body());
    ASSERT_TRUE(chat_.wait_for_stream());
    ASSERT_TRUE(channel_.wait_for(1));
    channel_.close();
    // The closed channel is noticed only when an event is offered, so the server has to send
    // something more.
    chat_.send_delta("S波");
    EXPECT_EQ(outcome_of(pending), kIntelligenceWindowClosed);
    EXPECT_TRUE(chat_.wait_for_close());
    EXPECT_EQ(pending_local_request_count(*services_), 0u);
}

TEST_F(IntelligenceRequest, AConnectionLostMidAnswerIsAnInterruption) {
    auto pending = start(chat_body());
    ASSERT_TRUE(chat_.wait_for_stream());
    chat_.send_delta("途中");
    // Waiting for the first chunk makes this a loss in the middle of an answer; a service that
    // cannot be reached at all gives a different error.
    ASSERT_TRUE(channel_.wait_for(2));
    chat_.http().drop_connections();
    EXPECT_EQ(outcome_of(pending), kIntelligenceInterrupted);
}

TEST_F(IntelligenceRequest, RefusalsComeBeforeTheNetwork) {
    EXPECT_EQ(request_now(chat_body(13)), kIntelligenceBodyTooLarge);
    EXPECT_EQ(request_now(json::array()), kIntelligenceBodyTooLarge);
    EXPECT_EQ(request_now(chat_body(), "settings"), kMainWindowOnly);
    // The text has the usual 36 characters but ends in "g", which is not a hexadecimal digit.
    auto bad_id = start(chat_body(), std::string(35, 'a') + "g");
    EXPECT_EQ(outcome_of(bad_id), kInvalidRequestId);

    // Saving accepts this token; it is refused at sending, because the line break would start a
    // second header. The page is told only that the service cannot be reached.
    save_setup(chat_.base_url(), "sk-a\nX-Injected: 1");
    EXPECT_EQ(request_now(chat_body()), kIntelligenceUnreachable);
    save_setup(chat_.base_url(), nullptr);
    EXPECT_EQ(request_now(chat_body()), kIntelligenceTokenMissing);
    // None of the refusals so far reached the server or produced an event, so the page sees just
    // the error.
    EXPECT_TRUE(chat_.http().requests().empty());
    EXPECT_TRUE(channel_.events().empty());

    // A service that does not answer at all (nothing listens on the discard port).
    save_setup("http://127.0.0.1:9/v1", kToken);
    EXPECT_EQ(request_now(chat_body()), kIntelligenceUnreachable);
    EXPECT_TRUE(channel_.events().empty());
}

TEST_F(IntelligenceRequest, AnEarlyCancellationStopsTheRequestBeforeItLeaves) {
    // The cancellation comes before the request it names. It has to be remembered, so that the
    // request is stopped when it starts and nothing is sent.
    ASSERT_TRUE(cancel_local_request(*services_, "main", kIntelligenceId));
    EXPECT_EQ(request_now(chat_body()), kRequestCancelled);
    EXPECT_TRUE(chat_.http().requests().empty());
}

}  // namespace
}  // namespace quorvel::services
