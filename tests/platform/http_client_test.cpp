/*
 * Runs the HTTP client against fake servers on this machine, then checks the event-stream decoder
 * and the URL helpers without a network. A test sets up its routes, builds a request with get()
 * and reads either the response or an error text from the result. Blocking calls that must be
 * interrupted run on a second thread. Before such a test cancels, closes or sends anything, it
 * waits until the server has seen the request or stream, so the outcome does not depend on timing.
 */
#include "platform/http_client.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <thread>

#include "fakes/https_server.hpp"
#include "fakes/test_ca.hpp"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using test::FakeHttpServer;
using test::FakeResponse;
using test::FakeSseServer;
using test::TestCa;

// The fake servers use TLS unless told otherwise, with certificates from the test CA, so a client
// without this option cannot talk to them.
HttpClientOptions http_options_trusting_test_ca() { return {.extra_ca_file = TestCa::instance().ca_file()}; }

HttpRequest get(std::string url) {
    HttpRequest request;
    request.url = std::move(url);
    // The limit keeps a stuck transfer from hanging the run. Tests of long transfers or open
    // streams replace it.
    request.timeout = 5s;
    return request;
}

TEST(HttpClient, FetchesOverTlsWithTheExtraCaAndSendsTheGivenHeaders) {
    FakeHttpServer server;
    server.route("/ntp.json", FakeResponse{.headers = {{"X-Answer", "42"}}, .body = R"({"timestamp":1})"});
    HttpClient client(http_options_trusting_test_ca());

    auto request = get(server.url("/ntp.json?lang=zh"));
    request.headers = {{"X-Trace", "abc"}};
    auto response = client.send(request);

    ASSERT_TRUE(response.ok()) << response.error();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, R"({"timestamp":1})");
    // The server sent "X-Answer"; the lookup in lower case shows that header names match whatever
    // their case.
    ASSERT_NE(response->header("x-answer"), nullptr);
    EXPECT_EQ(*response->header("x-answer"), "42");
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, "/ntp.json?lang=zh");
    ASSERT_NE(seen[0].header("X-Trace"), nullptr);
    EXPECT_EQ(*seen[0].header("X-Trace"), "abc");
    // The client must not offer compression by itself, since a caller that did not ask for gzip
    // would get bytes it does not expect.
    EXPECT_EQ(seen[0].header("Accept-Encoding"), nullptr);
}

TEST(HttpClient, RefusesServersItCannotVerify) {
    FakeHttpServer untrusted_name({.certificate = TestCa::instance().issue({"other.example"})});
    FakeHttpServer trusted_name;
    HttpClient with_ca(http_options_trusting_test_ca());
    HttpClient without_ca;

    auto wrong_host = with_ca.send(get(untrusted_name.url("/")));
    auto unknown_ca = without_ca.send(get(trusted_name.url("/")));

    ASSERT_FALSE(wrong_host.ok());
    EXPECT_NE(wrong_host.error().find("127.0.0.1"), std::string::npos) << wrong_host.error();
    ASSERT_FALSE(unknown_ca.ok());
    EXPECT_NE(unknown_ca.error().find("certificate"), std::string::npos) << unknown_ca.error();
    // Verification has to fail during the handshake, before the request with its headers and body
    // is sent.
    EXPECT_EQ(untrusted_name.request_count("/"), 0u);
    EXPECT_EQ(trusted_name.request_count("/"), 0u);
}

TEST(HttpClient, SendsMethodAndBody) {
    FakeHttpServer server({.tls = false});
    server.route("/echo", [](const test::FakeRequest& request) {
        return FakeResponse{.body = request.method + ":" + request.body};
    });
    HttpClient client;
    struct Case {
        std::string method;
        std::string body;
    };
    // The empty bodies matter for POST and DELETE: the request must still complete and arrive with
    // the right method, so the echo is just "POST:" or "DELETE:".
    for (const auto& c : {Case{"POST", "a=1&b=2"}, Case{"POST", ""}, Case{"PUT", "{}"}, Case{"DELETE", ""},
                          Case{"PATCH", "x"}}) {
        auto request = get(server.url("/echo"));
        request.method = c.method;
        request.body = c.body;
        auto response = client.send(request);
        ASSERT_TRUE(response.ok()) << response.error();
        EXPECT_EQ(response->body, c.method + ":" + c.body);
    }
    // The route would answer "HEAD:", but a response to HEAD carries no body, so the client must
    // finish without waiting for one.
    auto head = get(server.url("/echo"));
    head.method = "HEAD";
    auto response = client.send(head);
    ASSERT_TRUE(response.ok()) << response.error();
    EXPECT_EQ(response->body, "");
}

TEST(HttpClient, RefusesHeaderInjection) {
    HttpClient client;
    auto request = get("http://127.0.0.1:1/");
    // A line break inside the value would start a second header line on the wire. The expected
    // error names the header rather than a failed connection to port 1, so this test needs no
    // server.
    request.headers = {{"X-Name", "value\r\nInjected: yes"}};
    auto response = client.send(request);
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error(), "invalid HTTP header X-Name");
}

TEST(HttpClient, BodyCapStopsAtTheFirstByteOver) {
    FakeHttpServer server({.tls = false});
    server.route("/plain", FakeResponse{.body = std::string(1000, 'x')});
    // A chunked body has no length announced in advance, so the cap has to hold by counting the
    // bytes as they arrive.
    server.route("/chunked", FakeResponse{.body = std::string(1000, 'x'), .chunked = true});
    HttpClient client;
    for (std::string path : {"/plain", "/chunked"}) {
        auto request = get(server.url(path));
        // The cap is inclusive: a body of 1000 bytes passes with a cap of 1000 and fails with 999.
        request.max_body_bytes = 1000;
        EXPECT_TRUE(client.send(request).ok()) << path;
        request.max_body_bytes = 999;
        auto too_large = client.send(request);
        ASSERT_FALSE(too_large.ok()) << path;
        EXPECT_EQ(too_large.error(), kHttpBodyTooLarge);
    }
}

TEST(HttpClient, DecodesGzipOnlyWhenAskedAndCapsTheDecodedSize) {
    FakeHttpServer server;
    std::string text(200'000, 'a');
    server.route("/data", FakeResponse{.body = text, .gzip = true});
    HttpClient client(http_options_trusting_test_ca());

    auto request = get(server.url("/data"));
    request.accept_gzip = true;
    auto decoded = client.send(request);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(decoded->body, text);
    ASSERT_NE(server.requests().back().header("Accept-Encoding"), nullptr);

    // The cap counts bytes after decoding, so 200,000 decoded bytes exceed it although the
    // transfer itself is small.
    request.max_body_bytes = 100'000;  // far more than the compressed size
    auto bomb = client.send(request);
    ASSERT_FALSE(bomb.ok());
    EXPECT_EQ(bomb.error(), kHttpBodyTooLarge);

    // This request does not set accept_gzip, yet the route answers with gzip. The client then
    // hands over the compressed bytes as they came, which also means that the expected value
    // relies on gzip_compress giving the same bytes for the same text.
    auto raw = client.send(get(server.url("/data")));
    ASSERT_TRUE(raw.ok()) << raw.error();
    EXPECT_EQ(raw->body, test::gzip_compress(text));
}

TEST(HttpClient, FollowsRedirectsOnlyWhenAsked) {
    FakeHttpServer server({.tls = false});
    server.route("/old", FakeResponse{.status = 302, .headers = {{"Location", "/new"}}});
    server.route("/new", FakeResponse{.body = "moved here"});
    HttpClient client;

    auto request = get(server.url("/old"));
    // Without the option a redirect is an ordinary successful response, and the caller sees its
    // status 302.
    auto not_followed = client.send(request);
    ASSERT_TRUE(not_followed.ok()) << not_followed.error();
    EXPECT_EQ(not_followed->status, 302);
    EXPECT_EQ(server.request_count("/new"), 0u);

    request.follow_redirects = true;
    auto followed = client.send(request);
    ASSERT_TRUE(followed.ok()) << followed.error();
    EXPECT_EQ(followed->status, 200);
    EXPECT_EQ(followed->body, "moved here");
    // The headers must be those of the final answer alone. A Location left here would come from
    // the first response.
    ASSERT_NE(followed->header("Content-Length"), nullptr);
    EXPECT_EQ(followed->header("Location"), nullptr);
}

TEST(HttpClient, TimesOut) {
    FakeHttpServer server({.tls = false});
    server.route("/slow", FakeResponse{.delay = 3s});
    HttpClient client;
    auto request = get(server.url("/slow"));
    // The route answers after 3 s, so the limit of 150 ms runs out first by a wide margin.
    request.timeout = 150ms;
    auto response = client.send(request);
    ASSERT_FALSE(response.ok());
    EXPECT_NE(response.error().find("timed out"), std::string::npos) << response.error();
}

TEST(HttpClient, CancellationAbortsTheTransferInFlight) {
    FakeHttpServer server;
    server.route("/slow", FakeResponse{.delay = 30s});
    HttpClient client(http_options_trusting_test_ca());
    CancelToken cancel;
    auto request = get(server.url("/slow"));
    // The limit of 60 s and the server's delay of 30 s are both much longer than the test should
    // take, so only the cancellation can end the transfer in time.
    request.timeout = 60s;

    auto pending = std::async(std::launch::async, [&] { return client.send(request, cancel); });
    // Without this wait the token could be cancelled before the transfer begins, and the test
    // would cover only the case at its end.
    ASSERT_TRUE(server.wait_for_requests("/slow", 1, 5s));
    cancel.cancel();
    auto response = pending.get();
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error(), kHttpCancelled);

    // A token cancelled beforehand never reaches the server.
    auto again = client.send(get(server.url("/other")), cancel);
    EXPECT_EQ(again.error(), kHttpCancelled);
    EXPECT_EQ(server.request_count("/other"), 0u);
}

TEST(HttpClient, ClosingTheClientFailsTransfersStillRunning) {
    FakeHttpServer server({.tls = false});
    server.route("/slow", FakeResponse{.delay = 30s});
    // The promise is declared before the client's block because the callback writes to it through
    // a reference and may run while the client is being destroyed.
    std::promise<Result<HttpResponse>> outcome;
    {
        HttpClient client;
        client.send_async(get(server.url("/slow")), CancelToken(),
                          [&](Result<HttpResponse> result) { outcome.set_value(std::move(result)); });
        // The request has to be in flight when the block ends; the client's destruction is then
        // what fails it.
        ASSERT_TRUE(server.wait_for_requests("/slow", 1, 5s));
    }
    auto result = outcome.get_future().get();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), kHttpClientClosed);
}

TEST(HttpClient, StreamsServerSentEventsUntilTheServerEnds) {
    FakeSseServer server;
    HttpClient client(http_options_trusting_test_ca());
    std::vector<SseEvent> events;
    long status = 0;
    SseDecoder decoder;
    // Both callbacks return whether to go on. The data callback passes on the decoder's status, so
    // a decoding error would also stop the stream.
    HttpStreamHandler handler{
        .on_head = [&](const HttpResponseHead& head) {
            status = head.status;
            return true;
        },
        .on_data = [&](std::string_view chunk) {
            return decoder.feed(chunk, [&](const SseEvent& event) { events.push_back(event); }).ok();
        }};
    auto request = get(server.url());
    // Zero switches the overall limit off, as an event stream has no natural end.
    request.timeout = 0ms;

    auto finished = std::async(std::launch::async, [&] { return client.stream(request, handler); });
    ASSERT_TRUE(server.wait_for_streams(1, 5s));
    server.send_event("rts", "{\"a\":1}", "7");
    server.send_event("", "line one\nline two");
    server.close_streams();
    auto head = finished.get();

    ASSERT_TRUE(head.ok()) << head.error();
    EXPECT_EQ(status, 200);
    ASSERT_NE(head->header("Content-Type"), nullptr);
    EXPECT_EQ(*head->header("Content-Type"), "text/event-stream");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].event, "rts");
    EXPECT_EQ(events[0].data, "{\"a\":1}");
    EXPECT_EQ(events[0].id, "7");
    // An event sent without a name arrives as "message", the default of the event-stream format.
    // Its two lines of text come back joined by a newline.
    EXPECT_EQ(events[1].event, "message");
    EXPECT_EQ(events[1].data, "line one\nline two");
}

TEST(HttpClient, StreamEndsOnCancelOnIdleTimeoutOrWhenTheHandlerStops) {
    FakeSseServer server;
    HttpClient client(http_options_trusting_test_ca());
    auto request = get(server.url());
    request.timeout = 0ms;

    CancelToken cancel;
    std::promise<Result<HttpResponseHead>> cancelled;
    // The handler is empty: a caller may leave out both callbacks and wait for the end alone.
    client.stream_async(request, {}, cancel, [&](auto result) { cancelled.set_value(std::move(result)); });
    ASSERT_TRUE(server.wait_for_streams(1, 5s));
    cancel.cancel();
    EXPECT_EQ(cancelled.get_future().get().error(), kHttpCancelled);
    // The count must fall back to zero before the next part, or a later wait for one open stream
    // could be met by this old one.
    EXPECT_TRUE(server.wait_for_streams(0, 5s));

    // The idle limit works apart from the overall one, which is still off. The server sends no
    // event, so 150 ms without data end the stream with an error.
    request.idle_timeout = 150ms;
    auto idle = client.stream(request, {});
    ASSERT_FALSE(idle.ok());
    EXPECT_EQ(idle.error(), "no data received for 150 ms");
    ASSERT_TRUE(server.wait_for_streams(0, 5s));

    // The idle limit is switched off again so that it cannot end the last part; the 10 s only
    // guard against a hang.
    request.idle_timeout = 0ms;
    request.timeout = 10s;
    std::string received;
    HttpStreamHandler stop_after_first{.on_data = [&](std::string_view chunk) {
        received.append(chunk);
        return false;
    }};
    auto pending = std::async(std::launch::async, [&] { return client.stream(request, stop_after_first); });
    ASSERT_TRUE(server.wait_for_streams(1, 5s));
    server.send_raw("data: first\n\n");
    auto stopped = pending.get();
    // A stop asked for by the handler is a normal end and gives a successful result, unlike a
    // cancellation or a timeout.
    ASSERT_TRUE(stopped.ok()) << stopped.error();
    EXPECT_EQ(received, "data: first\n\n");
}

TEST(HttpClient, AStreamHearsTheHeadBeforeAnyBodyByte) {
    FakeSseServer server;
    // The redirect has a body of its own, so a client that reported the first response would call
    // the handler with 307 before the real stream.
    server.http().route("/moved", FakeResponse{.status = 307, .headers = {{"Location", "/events"}}, .body = "gone"});
    HttpClient client(http_options_trusting_test_ca());
    for (const char* path : {"/events", "/moved"}) {
        auto request = get(server.http().url(path));
        request.timeout = 0ms;
        request.follow_redirects = true;
        std::promise<long> head_status;
        std::vector<long> heads;
        std::promise<Result<HttpResponseHead>> ended;
        HttpStreamHandler handler{.on_head = [&](const HttpResponseHead& head) {
            heads.push_back(head.status);
            // A promise accepts only one value and throws on the second, so just the first head
            // sets it. The vector still records further calls, and the comparison with {200} below
            // would show them.
            if (heads.size() == 1) head_status.set_value(head.status);
            return true;
        }};
        client.stream_async(request, handler, CancelToken(), [&](auto result) { ended.set_value(std::move(result)); });
        auto status = head_status.get_future();
        // Nothing of the body was sent yet: the head alone wakes the handler.
        ASSERT_EQ(status.wait_for(10s), std::future_status::ready) << path;
        EXPECT_EQ(status.get(), 200) << "a followed redirect's head is not the answer's";
        // The fake writes the head before it lists the stream as open.
        ASSERT_TRUE(server.wait_for_streams(1, 10s));
        server.close_streams();
        // The end has to be awaited inside the loop, because the callbacks refer to variables that
        // are destroyed with each round.
        auto end = ended.get_future();
        ASSERT_EQ(end.wait_for(20s), std::future_status::ready);
        ASSERT_TRUE(end.get().ok());
        EXPECT_EQ(heads, std::vector<long>{200});
    }

    // A handler that refuses the head ends the stream before any body is read.
    std::string received;
    HttpStreamHandler refuse{.on_head = [](const HttpResponseHead&) { return false; },
                             .on_data = [&](std::string_view chunk) {
                                 received.append(chunk);
                                 return true;
                             }};
    auto request = get(server.url());
    request.timeout = 10s;
    // Refusing the head is a stop by the handler too, so the result is a success with nothing
    // received.
    auto refused = client.stream(request, refuse);
    ASSERT_TRUE(refused.ok()) << refused.error();
    EXPECT_EQ(received, "");
    EXPECT_TRUE(server.wait_for_streams(0, 5s));
}

TEST(HttpClient, UsesOnlyTheProxyItIsGiven) {
    FakeHttpServer proxy({.tls = false});
    FakeHttpServer direct({.tls = false});
    direct.route("/here", FakeResponse{.body = "direct"});
    HttpClient client;

    // Names under .invalid are reserved and never resolve, so a successful answer can only have
    // come by way of the proxy.
    auto request = get("http://feeds.invalid/data?x=1");
    request.proxy = HttpProxy::at(proxy.origin());
    auto through_proxy = client.send(request);
    ASSERT_TRUE(through_proxy.ok()) << through_proxy.error();
    ASSERT_EQ(proxy.requests().size(), 1u);
    // A proxy gets the full URL in the request line, where a server asked directly gets only the
    // path and query.
    EXPECT_EQ(proxy.requests()[0].target, "http://feeds.invalid/data?x=1");

    ::setenv("http_proxy", proxy.origin().c_str(), 1);
    // The variable is set at this point, but the request names no proxy, so the client must go
    // straight to the server.
    auto ignored_environment = client.send(get(direct.url("/here")));
    auto from_environment = get(direct.url("/here"));
    from_environment.proxy = HttpProxy::from_environment();
    // This has to run before the variable is removed, so that the environment still names the
    // proxy however late it is read.
    auto via_environment = client.send(from_environment);
    ::unsetenv("http_proxy");

    ASSERT_TRUE(ignored_environment.ok()) << ignored_environment.error();
    EXPECT_EQ(ignored_environment->body, "direct");
    ASSERT_TRUE(via_environment.ok()) << via_environment.error();
    // The two requests are the first one and the one that chose the environment. A third would
    // mean that the plain request had gone through the proxy as well.
    EXPECT_EQ(proxy.requests().size(), 2u);
}

TEST(SseDecoder, SplitsLinesOfEveryKindAcrossChunks) {
    SseDecoder decoder;
    std::vector<SseEvent> events;
    auto collect = [&](const SseEvent& event) { events.push_back(event); };
    // The byte order mark and the comment line are skipped. "data:x" and "data: y" lose at most
    // one space after the colon and join to "x\ny"; the lone CR ends the second line and the CR LF
    // after it is the blank line that sends event "a". A bare "data" line gives an event with
    // empty data, while "event: empty" has no data line and gives none, so two events come out.
    std::string stream = "\xEF\xBB\xBF: comment\r\nevent: a\r\ndata:x\r\ndata: y\r\r\nid: 5\ndata\n\nevent: empty\n\n";
    // Feeding one byte at a time splits the byte order mark and each CR LF pair between calls, so
    // the decoder must remember a CR and not take the LF after it for another line end.
    for (char c : stream) ASSERT_TRUE(decoder.feed(std::string_view(&c, 1), collect).ok());
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].event, "a");
    EXPECT_EQ(events[0].data, "x\ny");
    EXPECT_EQ(events[1].event, "message");
    EXPECT_EQ(events[1].data, "");
    EXPECT_EQ(events[1].id, "5");
    EXPECT_EQ(decoder.last_event_id(), "5");

    SseDecoder small(16);
    // The line has 6 + 20 = 26 bytes, no line end and a limit of 16. The error must come while the
    // line is still open, or an endless line would grow without bound.
    auto status = small.feed("data: " + std::string(20, 'z'), collect);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), "SSE line too long");
}

TEST(HttpUrls, ParsesEncodesAndAppendsQueries) {
    auto parsed = parse_url("wss://example.com/all_eew?key=1");
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(parsed->scheme, "wss");
    EXPECT_EQ(parsed->host, "example.com");
    // The URL names no port, so it comes from the scheme: 443 for wss.
    EXPECT_EQ(parsed->port, 443);
    EXPECT_EQ(parsed->target, "/all_eew?key=1");
    auto v6 = parse_url("ws://[::1]:8080");
    ASSERT_TRUE(v6.ok()) << v6.error();
    // The brackets only set the address apart from the port and are not part of the host. The
    // missing path becomes "/".
    EXPECT_EQ(v6->host, "::1");
    EXPECT_EQ(v6->port, 8080);
    EXPECT_EQ(v6->target, "/");
    EXPECT_FALSE(parse_url("not a url").ok());

    // A space becomes %20, not a plus sign, and keys are encoded like values: the one non-ASCII
    // character is three UTF-8 bytes and so three escapes.
    EXPECT_EQ(form_encode({{"q", "a b&c"}, {"名", "="}}), "q=a%20b%26c&%E5%90%8D=%3D");
    // The URL already has a query, so the new pair is joined with "&" instead of a second "?".
    auto appended = append_query("https://example.com/p?x=1", {{"y", "2 3"}});
    ASSERT_TRUE(appended.ok()) << appended.error();
    EXPECT_EQ(*appended, "https://example.com/p?x=1&y=2%203");
}

}  // namespace
}  // namespace quorvel
