#pragma once
// WebSocket client over TCP ("ws") or TLS ("wss"), on Boost.Beast, for
// Boost.Asio coroutines: every operation is an awaitable and none blocks a
// thread. TLS checks the server's certificate against the system store plus an
// optional extra CA file, sends SNI and verifies the host name (or IP address).
//
// Threading: construct the client with the executor of the coroutine that uses
// it. When the io_context runs on several threads that executor must be a strand
// (`co_spawn(make_strand(io), ...)`), because read time-outs and `cancel` act on
// the socket from handlers of their own. One read and one write (or ping) may be
// outstanding at once; `cancel` may be called from any thread.
//
// GCC 12 destroys a braced temporary (`connect(url, {})`) passed to a coroutine
// inside `co_await` twice: pass a named `WebSocketOptions`.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without it

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "platform/http_client.hpp"
#include "support/result.hpp"

namespace quorvel {

enum class WebSocketControl { ping, pong };

struct WebSocketCloseReason {
    std::uint16_t code = 0;  // 0: the frame carried no code
    std::string reason{};
};

struct WebSocketOptions {
    // Sent with the upgrade request (for example Sec-WebSocket-Protocol).
    HttpHeaders headers{};
    std::optional<std::filesystem::path> extra_ca_file{};
    // A longer message fails the read with "WebSocket message too large" and
    // ends the connection, unless `skip_oversized_messages` is set: then the
    // message is read to its end without being kept, and the read answers it as
    // a message marked `oversized`, with no data; the connection stays up.
    std::size_t max_message_bytes = 1024 * 1024;
    bool skip_oversized_messages = false;
    // Name resolution, TCP connection, TLS and upgrade together.
    std::chrono::milliseconds connect_timeout{10'000};
    // When set, a ping goes out after half of this without traffic from the
    // peer, and the connection fails after all of it.
    std::chrono::milliseconds idle_timeout{0};
    std::string user_agent = "quorvel-weather";
    // Told of every protocol ping and pong from the peer, on the client's
    // executor while a read is in progress. Reads answer pings themselves; the
    // callback must not call back into the client.
    std::function<void(WebSocketControl, std::string_view payload)> on_control{};
    // Told as soon as the peer's close frame arrives, while the read that saw it
    // still answers the frame and tears the connection down. That read then
    // reports the close (code and reason), whatever the teardown met.
    std::function<void(const WebSocketCloseReason&)> on_close{};
};

struct WebSocketMessage {
    bool binary = false;
    std::string data{};
    bool oversized = false;  // skipped for its size; `data` is empty
};

class WebSocketClient {
public:
    explicit WebSocketClient(boost::asio::any_io_executor executor);
    ~WebSocketClient();
    WebSocketClient(const WebSocketClient&) = delete;
    WebSocketClient& operator=(const WebSocketClient&) = delete;

    // Connects (dropping any earlier connection). Fails with a readable text;
    // a refused upgrade names the HTTP status.
    boost::asio::awaitable<Status> connect(std::string url, WebSocketOptions options);

    // The next text or binary message. A zero timeout waits without limit;
    // a timed-out read ends the connection ("WebSocket read timed out"). When
    // the peer closes, the error names its code and reason and `peer_close`
    // holds them.
    boost::asio::awaitable<Result<WebSocketMessage>> read(std::chrono::milliseconds timeout);

    boost::asio::awaitable<Status> write_text(std::string text);
    boost::asio::awaitable<Status> write_binary(std::string data);
    boost::asio::awaitable<Status> ping(std::string payload = {});
    // Sends a close frame with the code and reason (at most 123 bytes) and
    // waits for the peer's answer.
    boost::asio::awaitable<Status> close(std::uint16_t code, std::string reason = {});

    bool is_open() const;
    const std::optional<WebSocketCloseReason>& peer_close() const;
    // Headers of the server's 101 answer (for example the chosen subprotocol).
    const HttpHeaders& upgrade_headers() const;

    // Ends the connection from any thread; pending operations fail.
    void cancel();

    struct Connection;

private:
    void replace_connection(std::shared_ptr<Connection> connection);

    boost::asio::any_io_executor executor_;
    mutable std::mutex connection_mutex_;  // guards the pointer only, for `cancel`
    std::shared_ptr<Connection> connection_;
    std::optional<WebSocketCloseReason> peer_close_;
    HttpHeaders upgrade_headers_;
};

}  // namespace quorvel
