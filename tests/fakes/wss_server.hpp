#pragma once
// A scripted WebSocket server on 127.0.0.1 for tests, over TLS with a test-CA
// certificate (default) or plain TCP, on a thread of its own. Tests push
// messages to every open connection, read what clients sent, script replies and
// close connections with a code and reason.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/https_server.hpp"
#include "fakes/test_ca.hpp"

namespace quorvel::test {

class FakeWebSocketServer {
public:
    struct Options {
        bool tls = true;
        std::optional<TestCertificate> certificate{};
        // When set, upgrades are refused with this HTTP status.
        int refuse_with_status = 0;
        // Sent back as Sec-WebSocket-Protocol when not empty.
        std::string subprotocol{};
        // Where to listen; port 0 picks a free one.
        std::string address = "127.0.0.1";
        std::uint16_t port = 0;
        // Messages a server sends on its own as soon as a connection is open
        // (a greeting), given the upgrade request.
        std::function<std::vector<std::string>(const FakeRequest&)> on_open{};
    };

    FakeWebSocketServer();
    explicit FakeWebSocketServer(Options options);
    ~FakeWebSocketServer();
    FakeWebSocketServer(const FakeWebSocketServer&) = delete;
    FakeWebSocketServer& operator=(const FakeWebSocketServer&) = delete;

    std::uint16_t port() const;
    // "wss://127.0.0.1:<port><path>" (or ws).
    std::string url(std::string_view path = "/") const;

    // Upgrade requests seen, accepted or not.
    std::vector<FakeRequest> handshakes() const;
    std::size_t open_connections() const;
    bool wait_for_open_connections(std::size_t count, std::chrono::milliseconds timeout) const;

    void send_text(std::string text);
    void send_binary(std::string data);
    // Sends a close frame with the code and reason to every open connection.
    void close_all(std::uint16_t code, std::string reason);
    // Sends a close frame with the code and reason to every open connection and,
    // once the client answers it, resets the TCP connection without a TLS
    // close_notify, as servers that drop the socket right after the close
    // handshake do.
    void close_all_then_reset(std::uint16_t code, std::string reason);
    // Drops every connection without a close frame.
    void drop_all();

    // Text and binary messages received, from all connections in arrival order.
    std::vector<std::string> received() const;
    // When each of them was read off its connection, in the same order.
    std::vector<std::chrono::steady_clock::time_point> arrival_times() const;
    bool wait_for_received(std::size_t count, std::chrono::milliseconds timeout) const;
    std::size_t pings_received() const;
    // Close frames received from clients.
    std::vector<std::uint16_t> close_codes_received() const;

    // Messages to send back to the sender of each received message.
    void on_message(std::function<std::vector<std::string>(const std::string&)> reply);

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace quorvel::test
