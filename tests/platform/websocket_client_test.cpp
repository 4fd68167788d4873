/*
 * Drives the WebSocket client against fake servers, with and without TLS, and checks messages,
 * limits, close codes and error texts. Each test hands `run` a coroutine that stores its results
 * in variables outside it, and most checks follow once the coroutine has ended. The read results
 * start as failures with an empty text, so a coroutine that leaves early cannot pass a check for a
 * message or for a certain error text. The servers work alongside the client, so some steps must
 * wait until the server has seen something.
 */
#include "platform/websocket_client.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <functional>
#include <thread>

#include "fakes/test_ca.hpp"
#include "fakes/wss_server.hpp"

namespace quorvel {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test::FakeWebSocketServer;
using test::TestCa;

// Runs one coroutine against a fresh client on a private io_context.
void run(const std::function<asio::awaitable<void>(WebSocketClient&)>& body) {
    asio::io_context io;
    // Declared after the io_context it runs on, so it is destroyed before it.
    WebSocketClient client(io.get_executor());
    std::exception_ptr failure;
    // An exception from the coroutine arrives in this handler. It is kept and thrown again after
    // io.run(), where the test framework reports it as a failure of the calling test.
    asio::co_spawn(io, body(client), [&](std::exception_ptr e) { failure = e; });
    // Returns when no work is left. The coroutine uses the captures held in `body`, a reference to
    // the caller's object, so it has to finish before this function returns.
    io.run();
    if (failure) std::rethrow_exception(failure);
}

WebSocketOptions websocket_options_trusting_test_ca() {
    WebSocketOptions options;
    // The fake servers use certificates from a test authority that no system store knows; without
    // this file the TLS handshake fails, as the connect to `good` with default options shows
    // further down.
    options.extra_ca_file = TestCa::instance().ca_file();
    options.connect_timeout = 5s;
    return options;
}

TEST(WebSocketClient, ExchangesMessagesOverTls) {
    FakeWebSocketServer server({.subprotocol = "dmdata.v2"});
    server.on_message([](const std::string& text) { return std::vector<std::string>{"echo:" + text}; });
    Status connected, wrote, pinged;
    Result<WebSocketMessage> echo = fail(""), pushed = fail(""), binary = fail("");
    HttpHeaders upgrade_headers;

    run([&](WebSocketClient& client) -> asio::awaitable<void> {
        auto options = websocket_options_trusting_test_ca();
        options.headers = {{"Sec-WebSocket-Protocol", "dmdata.v2"}};
        connected = co_await client.connect(server.url("/all_eew?key=1"), options);
        if (!connected) co_return;
        upgrade_headers = client.upgrade_headers();
        wrote = co_await client.write_text("hello");
        echo = co_await client.read(5s);
        server.send_text("pushed");
        pushed = co_await client.read(5s);
        // The length is given because the data begins with a zero byte: built from the bare
        // literal, the string would be empty.
        server.send_binary(std::string("\x00\x01", 2));
        binary = co_await client.read(5s);
        pinged = co_await client.ping("are you there");
        (void)co_await client.close(1000, "done");
    });

    ASSERT_TRUE(connected.ok()) << connected.error();
    EXPECT_TRUE(wrote.ok()) << wrote.error();
    ASSERT_TRUE(echo.ok()) << echo.error();
    EXPECT_EQ(echo->data, "echo:hello");
    EXPECT_FALSE(echo->binary);
    ASSERT_TRUE(pushed.ok()) << pushed.error();
    EXPECT_EQ(pushed->data, "pushed");
    ASSERT_TRUE(binary.ok()) << binary.error();
    EXPECT_TRUE(binary->binary);
    EXPECT_EQ(binary->data, std::string("\x00\x01", 2));
    EXPECT_TRUE(pinged.ok()) << pinged.error();
    EXPECT_EQ(*find_header(upgrade_headers, "sec-websocket-protocol"), "dmdata.v2");

    auto handshakes = server.handshakes();
    ASSERT_EQ(handshakes.size(), 1u);
    EXPECT_EQ(handshakes[0].target, "/all_eew?key=1");
    EXPECT_EQ(*handshakes[0].header("User-Agent"), "quorvel-weather");
    // The count is exact, so a keep-alive ping sent during the exchange would break this check as
    // well as a lost one.
    EXPECT_EQ(server.pings_received(), 1u);
    // The server handles the close in its own time. Waiting until it has no open connection comes
    // first, so that the close code is recorded before it is read.
    EXPECT_TRUE(server.wait_for_open_connections(0, 5s));
    EXPECT_EQ(server.close_codes_received(), std::vector<std::uint16_t>{1000});
}

TEST(WebSocketClient, TellsTheCallerOfThePeersPongs) {
    FakeWebSocketServer server;
    std::vector<std::pair<WebSocketControl, std::string>> controls;
    Result<WebSocketMessage> after = fail("");

    run([&](WebSocketClient& client) -> asio::awaitable<void> {
        auto options = websocket_options_trusting_test_ca();
        options.on_control = [&](WebSocketControl kind, std::string_view payload) {
            // The payload is only a view, so it is copied for the checks that run after the
            // callback has returned.
            controls.emplace_back(kind, std::string(payload));
        };
        if (!co_await client.connect(server.url(), options)) co_return;
        (void)co_await client.ping("beat");
        // Once the server has seen the ping its pong goes out before the message
        // sent after it; the next read takes the pong, then the message.
        for (int i = 0; i < 5000 && server.pings_received() == 0; ++i) std::this_thread::sleep_for(1ms);
        server.send_text("next");
        after = co_await client.read(5s);
        (void)co_await client.close(1000);
    });

    ASSERT_TRUE(after.ok()) << after.error();
    EXPECT_EQ(after->data, "next");
    // Checked after the close, so neither the text message nor the closing handshake may have
    // added an entry to the pong.
    ASSERT_EQ(controls.size(), 1u);
    EXPECT_EQ(controls[0].first, WebSocketControl::pong);
    EXPECT_EQ(controls[0].second, "beat");
}

TEST(WebSocketClient, ReportsThePeersCloseCodeAndReason) {
    FakeWebSocketServer server;
    Result<WebSocketMessage> read = fail("");
    std::optional<WebSocketCloseReason> peer;
    bool open_after = true;

    run([&](WebSocketClient& client) -> asio::awaitable<void> {
        if (!co_await client.connect(server.url(), websocket_options_trusting_test_ca())) co_return;
        server.close_all(4001, "maintenance");
        read = co_await client.read(5s);
        // Asked after the read, because the read is what takes in the peer's close frame.
        peer = client.peer_close();
        open_after = client.is_open();
    });

    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), "WebSocket closed by peer (code 4001: maintenance)");
    ASSERT_TRUE(peer.has_value());
    EXPECT_EQ(peer->code, 4001);
    EXPECT_EQ(peer->reason, "maintenance");
    EXPECT_FALSE(open_after);
}

TEST(WebSocketClient, BoundsMessageSizeAndReadTime) {
    FakeWebSocketServer server({.tls = false});
    Result<WebSocketMessage> fits = fail(""), too_large = fail(""), silent = fail("");

    run([&](WebSocketClient& client) -> asio::awaitable<void> {
        WebSocketOptions options;
        // The limit itself is still allowed: a message of 100 bytes is read and one of 101 is
        // refused.
        options.max_message_bytes = 100;
        if (!co_await client.connect(server.url(), options)) co_return;
        server.send_text(std::string(100, 'a'));
        fits = co_await client.read(5s);
        server.send_text(std::string(101, 'a'));
        too_large = co_await client.read(5s);

        // The same client connects afresh, so the timeout is measured on a connection that the
        // refused message has not touched. The server sends nothing on it.
        if (!co_await client.connect(server.url(), options)) co_return;
        silent = co_await client.read(100ms);
    });

    ASSERT_TRUE(fits.ok()) << fits.error();
    EXPECT_EQ(fits->data.size(), 100u);
    EXPECT_EQ(too_large.error(), "WebSocket message too large");
    EXPECT_EQ(silent.error(), "WebSocket read timed out");
}

TEST(WebSocketClient, KeepAlivePingsHoldAnIdleConnection) {
    FakeWebSocketServer server({.tls = false});
    Result<WebSocketMessage> read = fail("");

    run([&](WebSocketClient& client) -> asio::awaitable<void> {
        WebSocketOptions options;
        // The read waits 700 ms, more than three idle periods of 200 ms. If it ends with its own
        // timeout and not with a lost connection, the pings have kept the connection up.
        options.idle_timeout = 200ms;
        if (!co_await client.connect(server.url(), options)) co_return;
        read = co_await client.read(700ms);
    });

    EXPECT_EQ(read.error(), "WebSocket read timed out");
    // A lower bound only, since the number of pings depends on timing.
    EXPECT_GE(server.pings_received(), 1u);
}

TEST(WebSocketClient, FailsToConnectWithReadableReasons) {
    FakeWebSocketServer refusing({.refuse_with_status = 401});
    FakeWebSocketServer wrong_name({.certificate = TestCa::instance().issue({"other.example"})});
    FakeWebSocketServer good;
    Status refused, unknown_ca, mismatch, by_name, bad_scheme;

    run([&](WebSocketClient& client) -> asio::awaitable<void> {
        refused = co_await client.connect(refusing.url(), websocket_options_trusting_test_ca());
        // Default options against the good server: the certificate is the same one the connect to
        // localhost accepts, and only the trust in its issuer is absent.
        WebSocketOptions no_extra_ca;
        unknown_ca = co_await client.connect(good.url(), no_extra_ca);
        mismatch = co_await client.connect(wrong_name.url(), websocket_options_trusting_test_ca());
        by_name = co_await client.connect("wss://localhost:" + std::to_string(good.port()) + "/", websocket_options_trusting_test_ca());
        bad_scheme = co_await client.connect("https://localhost/", websocket_options_trusting_test_ca());
    });

    EXPECT_EQ(refused.error(), "WebSocket upgrade refused with HTTP status 401");
    // rfind with position 0 can match only at the start, so this compares the beginning of the
    // text and leaves the rest, the detailed reason, open.
    EXPECT_EQ(unknown_ca.error().rfind("TLS handshake with 127.0.0.1 failed: ", 0), 0u) << unknown_ca.error();
    EXPECT_EQ(mismatch.error().rfind("TLS handshake with 127.0.0.1 failed: ", 0), 0u) << mismatch.error();
    EXPECT_TRUE(by_name.ok()) << by_name.error();
    EXPECT_EQ(bad_scheme.error(), "unsupported WebSocket URL scheme https");
    // The client gives up during the TLS handshake, so this server never sees an upgrade request.
    EXPECT_EQ(wrong_name.handshakes().size(), 0u);
}

TEST(WebSocketClient, NoticesALostConnectionAndCancellation) {
    FakeWebSocketServer server({.tls = false});
    Result<WebSocketMessage> dropped = fail(""), cancelled = fail("");

    run([&](WebSocketClient& client) -> asio::awaitable<void> {
        WebSocketOptions plain;
        if (!co_await client.connect(server.url(), plain)) co_return;
        server.drop_all();
        // Here no close code arrives, and the read reports a lost connection instead of "closed by
        // peer".
        dropped = co_await client.read(5s);

        if (!co_await client.connect(server.url(), plain)) co_return;
        // The thread that runs the client is inside io.run() during the read, so cancel() is
        // called from a second thread after 50 ms.
        std::thread canceller([&client] {
            std::this_thread::sleep_for(50ms);
            client.cancel();
        });
        cancelled = co_await client.read(0ms);
        // Joined before the coroutine ends: the thread uses the client by reference, and
        // destroying a thread that is still joinable terminates the program.
        canceller.join();
    });

    EXPECT_EQ(dropped.error().rfind("WebSocket connection lost: ", 0), 0u) << dropped.error();
    EXPECT_FALSE(cancelled.ok());
}

}  // namespace
}  // namespace quorvel
