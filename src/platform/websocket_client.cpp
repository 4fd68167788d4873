/*
 * Carries one WebSocket connection at a time through Asio coroutines, over a plain or a TLS stream
 * chosen by the URL scheme. The client's operations copy the shared connection pointer into their
 * own coroutine frame and then delegate to it, so a connection that is replaced meanwhile lives
 * until they return. One template implements connecting, reading, writing, pinging and closing for
 * both stream types. A successful `connect` has to come first: its last step sets `open`, and
 * without that flag the other operations answer an error and leave the stream alone.
 */
#include "platform/websocket_client.hpp"

#include "platform/descriptors.hpp"
#include "support/deadline.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <functional>

namespace quorvel {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

// Makes a co_await store its outcome in `ec` instead of throwing, so a step can look at the
// deadline first and then word its own error. `ec` is held by reference and must outlive the
// operation.
auto use_awaitable_with(error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); }

bool is_ip_address(const std::string& host) {
    error_code ec;
    asio::ip::make_address(host, ec);
    return !ec;
}

std::string host_header(const ParsedUrl& url) {
    // An IPv6 literal needs brackets, or its colons would run into the port: host ::1 with "ws"
    // and port 8080 gives "[::1]:8080". The port is left out only where it is the scheme's own, so
    // "wss" on 443 gives the bare host, but "ws" on 443 keeps ":443".
    std::string host = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
    bool default_port = (url.scheme == "ws" && url.port == 80) || (url.scheme == "wss" && url.port == 443);
    return default_port ? host : host + ":" + std::to_string(url.port);
}

Error not_connected() { return fail("WebSocket is not connected"); }
Error timed_out_connecting() { return fail("WebSocket connection timed out"); }

using PlainWebSocket = websocket::stream<beast::tcp_stream>;
using TlsWebSocket = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

}  // namespace

// Hides the stream type, so the client can hold either kind behind one pointer and read the state
// flags without knowing which it has.
struct WebSocketClient::Connection {
    virtual ~Connection() = default;
    virtual asio::awaitable<Status> establish(const ParsedUrl& url, const WebSocketOptions& options,
                                              HttpHeaders& upgrade_headers) = 0;
    virtual asio::awaitable<Result<WebSocketMessage>> read(std::chrono::milliseconds timeout,
                                                           std::optional<WebSocketCloseReason>& peer_close) = 0;
    virtual asio::awaitable<Status> write(std::string data, bool binary) = 0;
    virtual asio::awaitable<Status> ping(std::string payload) = 0;
    virtual asio::awaitable<Status> close(std::uint16_t code, std::string reason) = 0;
    // Closes the socket at once; pending operations fail.
    virtual void abort() = 0;

    // Set as the last step of a successful `establish`; cleared by `abort`, by a read that fails
    // and at the end of `close`.
    bool open = false;
    // Set before the close frame goes out, so a read that ends because of it reports a local close
    // and not a lost connection.
    bool closed_locally = false;
    // The peer's close frame, from the moment it arrives.
    std::optional<WebSocketCloseReason> received_close;
};

namespace {

template <class Ws>
class ConnectionOf final : public WebSocketClient::Connection {
public:
    static constexpr bool kTls = std::is_same_v<Ws, TlsWebSocket>;

    explicit ConnectionOf(const asio::any_io_executor& executor) requires(!kTls) : ws_(executor) {}
    // The stream is built from `*tls_`, since the parameter has been moved from by then. This
    // relies on `tls_` being declared before `ws_`, as members are initialised in that order.
    ConnectionOf(const asio::any_io_executor& executor, std::shared_ptr<asio::ssl::context> tls) requires(kTls)
        : tls_(std::move(tls)), ws_(executor, *tls_) {}

    asio::awaitable<Status> establish(const ParsedUrl& url, const WebSocketOptions& options,
                                      HttpHeaders& upgrade_headers) override;
    asio::awaitable<Result<WebSocketMessage>> read(std::chrono::milliseconds timeout,
                                                   std::optional<WebSocketCloseReason>& peer_close) override;
    asio::awaitable<Status> write(std::string data, bool binary) override;
    asio::awaitable<Status> ping(std::string payload) override;
    asio::awaitable<Status> close(std::uint16_t code, std::string reason) override;
    // Skips the closing handshake. It can be reached several times for one connection (deadline,
    // failed read, `cancel`, destructor), so the result of closing the socket is ignored.
    void abort() override {
        open = false;
        error_code ignored;
        beast::get_lowest_layer(ws_).socket().close(ignored);
    }

private:
    // Has to run before the TLS handshake: the server name travels in the client's first message,
    // and the expected name or address is compared while the certificate is verified. SNI carries
    // host names only, so for an IP address just the expected address is set.
    Status configure_tls(const std::string& host) {
        if constexpr (kTls) {
            SSL* ssl = ws_.next_layer().native_handle();
            if (is_ip_address(host)) {
                X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
            } else if (!SSL_set_tlsext_host_name(ssl, host.c_str()) || !SSL_set1_host(ssl, host.c_str())) {
                return fail("unable to set the TLS host name " + host);
            }
        }
        return {};
    }

    asio::awaitable<Result<WebSocketMessage>> read_skipping_oversized(beast::flat_buffer& buffer, error_code& ec);

    std::shared_ptr<asio::ssl::context> tls_;  // before the stream that uses it
    Ws ws_;
    // Used by the skipping read alone; otherwise Beast enforces the limit itself.
    std::size_t max_message_bytes_ = 0;
    bool skip_oversized_ = false;
};

template <class Ws>
asio::awaitable<Status> ConnectionOf<Ws>::establish(const ParsedUrl& url, const WebSocketOptions& options,
                                                    HttpHeaders& upgrade_headers) {
    auto executor = ws_.get_executor();
    tcp::resolver resolver(executor);
    // One deadline spans all the steps below. It cancels the resolver as well as closing the
    // socket, because during name resolution there is no open socket whose closing would end the
    // wait. It is declared after the resolver it refers to, and so is destroyed before it.
    Deadline deadline(executor, options.connect_timeout, [this, &resolver] {
        resolver.cancel();
        abort();
    });
    error_code ec;

    auto endpoints = co_await resolver.async_resolve(url.host, std::to_string(url.port), use_awaitable_with(ec));
    // Tested before `ec` here and after each later step: the deadline's own abort makes the
    // pending operation fail, and that error would hide the time-out.
    if (deadline.fired()) co_return timed_out_connecting();
    if (ec) co_return fail("unable to resolve " + url.host + ": " + ec.message());

    co_await beast::get_lowest_layer(ws_).async_connect(endpoints, use_awaitable_with(ec));
    if (deadline.fired()) co_return timed_out_connecting();
    if (ec) co_return fail("unable to connect to " + host_header(url) + ": " + ec.message());
    // Done after connecting, because trying several endpoints opens a new socket for each attempt
    // and only the last one is kept.
    platform::set_close_on_exec(beast::get_lowest_layer(ws_).socket().native_handle());
    platform::set_tcp_no_delay(beast::get_lowest_layer(ws_).socket().native_handle());

    if constexpr (kTls) {
        if (auto status = configure_tls(url.host); !status) co_return status;
        co_await ws_.next_layer().async_handshake(asio::ssl::stream_base::client, use_awaitable_with(ec));
        if (deadline.fired()) co_return timed_out_connecting();
        if (ec) co_return fail("TLS handshake with " + url.host + " failed: " + ec.message());
    }

    // Beast applies the handshake time-out to the closing handshake too, so `close` does not wait
    // without limit for a silent peer. Without an idle time both the idle limit and the keep-alive
    // pings are off.
    websocket::stream_base::timeout timeouts;
    timeouts.handshake_timeout = options.connect_timeout;
    timeouts.idle_timeout = options.idle_timeout.count() > 0
                                ? websocket::stream_base::duration(options.idle_timeout)
                                : websocket::stream_base::none();
    timeouts.keep_alive_pings = options.idle_timeout.count() > 0;
    ws_.set_option(timeouts);
    // Runs later, while the upgrade request is being built, so it owns copies of the headers and
    // the agent. `set` replaces a field of the same name: a User-Agent among the headers wins over
    // `user_agent`, and of two headers with one name the last remains.
    ws_.set_option(websocket::stream_base::decorator(
        [headers = options.headers, agent = options.user_agent](websocket::request_type& request) {
            if (!agent.empty()) request.set(beast::http::field::user_agent, agent);
            for (const auto& header : headers) request.set(header.name, header.value);
        }));
    // Beast reads a limit of 0 as no limit. In skipping mode a configured 0 instead makes every
    // message with data count as oversized.
    max_message_bytes_ = options.max_message_bytes;
    skip_oversized_ = options.skip_oversized_messages;
    // Skipping reads a message in pieces and bounds it itself.
    ws_.read_message_max(skip_oversized_ ? 0 : options.max_message_bytes);
    // Beast calls this from within a read. Storing the close frame here, before the read returns,
    // lets `read` name the peer's code even if the teardown then fails with another error.
    ws_.control_callback([this, on_control = options.on_control, on_close = options.on_close](
                             websocket::frame_type kind, beast::string_view payload) {
        if (kind == websocket::frame_type::close) {
            // Beast has stored the frame's code and reason before telling us.
            const auto& frame = ws_.reason();
            received_close = WebSocketCloseReason{static_cast<std::uint16_t>(frame.code),
                                                  std::string(frame.reason.data(), frame.reason.size())};
            if (on_close) on_close(*received_close);
            return;
        }
        if (on_control) {
            on_control(kind == websocket::frame_type::ping ? WebSocketControl::ping : WebSocketControl::pong,
                       std::string_view(payload.data(), payload.size()));
        }
    });

    websocket::response_type response;
    co_await ws_.async_handshake(response, host_header(url), url.target, use_awaitable_with(ec));
    if (deadline.fired()) co_return timed_out_connecting();
    // Tested before the general error, because here the server did answer and `response` holds its
    // status.
    if (ec == websocket::error::upgrade_declined) {
        co_return fail("WebSocket upgrade refused with HTTP status " + std::to_string(response.result_int()));
    }
    if (ec) co_return fail("WebSocket handshake failed: " + ec.message());
    for (const auto& field : response) {
        upgrade_headers.push_back({std::string(field.name_string()), std::string(field.value())});
    }
    // Only now do `read`, `write`, `ping` and `close` accept work; until this point they answer
    // "not connected".
    open = true;
    co_return Status{};
}

template <class Ws>
asio::awaitable<Result<WebSocketMessage>> ConnectionOf<Ws>::read(std::chrono::milliseconds timeout,
                                                                 std::optional<WebSocketCloseReason>& peer_close) {
    if (!open) co_return not_connected();
    // A new buffer for each call loses nothing: one call reads one message, and bytes of later
    // frames that arrived early stay inside the Beast stream.
    beast::flat_buffer buffer;
    std::optional<Deadline> deadline;
    if (timeout.count() > 0) deadline.emplace(ws_.get_executor(), timeout, [this] { abort(); });
    error_code ec;
    if (skip_oversized_) {
        auto message = co_await read_skipping_oversized(buffer, ec);
        if (!ec) co_return message;
    } else {
        co_await ws_.async_read(buffer, use_awaitable_with(ec));
        // Success is judged before the deadline, so a message completed just as time ran out is
        // still delivered. The next read then fails, since `abort` has cleared `open`.
        if (!ec) co_return WebSocketMessage{!ws_.got_text(), beast::buffers_to_string(buffer.data())};
    }

    // The order of the checks below decides which cause is reported: time-out, local close, peer's
    // close, then size, idle time and other errors. The first two come early because they produce
    // stream errors of their own.
    open = false;
    if (deadline && deadline->fired()) co_return fail("WebSocket read timed out");
    if (closed_locally) co_return fail("WebSocket closed");
    // Once the peer's close frame is in, that is how the connection ended: a
    // reset or a cut TLS stream during the teardown that follows changes nothing.
    if (received_close) {
        peer_close = received_close;
        // `closed` means that Beast has finished the closing handshake and the teardown; after any
        // other error the socket still has to be closed here.
        if (ec != websocket::error::closed) abort();
        std::string text = "WebSocket closed by peer (code " + std::to_string(received_close->code);
        if (!received_close->reason.empty()) text += ": " + received_close->reason;
        co_return fail(text + ")");
    }
    abort();
    if (ec == websocket::error::message_too_big) co_return fail("WebSocket message too large");
    if (ec == beast::error::timeout) co_return fail("WebSocket connection timed out");
    co_return fail("WebSocket connection lost: " + ec.message());
}

// Reads one message in pieces; past `max_message_bytes_` the pieces are dropped
// as they come, so an oversized message costs one piece of memory, not its size.
template <class Ws>
asio::awaitable<Result<WebSocketMessage>> ConnectionOf<Ws>::read_skipping_oversized(beast::flat_buffer& buffer,
                                                                                    error_code& ec) {
    constexpr std::size_t kPieceBytes = 64 * 1024;
    bool oversized = false;
    do {
        co_await ws_.async_read_some(buffer, kPieceBytes, use_awaitable_with(ec));
        // The caller looks at `ec` first and drops this empty message.
        if (ec) co_return WebSocketMessage{};
        // With a limit of 100000 bytes, a first piece of 65536 is kept; a second full one makes
        // 131072, and all of it is dropped. The flag then stays set, so a short last piece below
        // the limit is not taken for the whole message.
        if (oversized || buffer.size() > max_message_bytes_) {
            oversized = true;
            buffer.consume(buffer.size());
        }
    } while (!ws_.is_message_done());
    if (oversized) co_return WebSocketMessage{!ws_.got_text(), {}, true};
    co_return WebSocketMessage{!ws_.got_text(), beast::buffers_to_string(buffer.data())};
}

template <class Ws>
asio::awaitable<Status> ConnectionOf<Ws>::write(std::string data, bool binary) {
    if (!open) co_return not_connected();
    // The setting stays on the stream between messages, so it is made anew for each write. `data`
    // is a by-value parameter because the buffer only points at it, and it must last until the
    // write completes.
    ws_.binary(binary);
    error_code ec;
    co_await ws_.async_write(asio::buffer(data), use_awaitable_with(ec));
    if (ec) co_return fail("WebSocket write failed: " + ec.message());
    co_return Status{};
}

template <class Ws>
asio::awaitable<Status> ConnectionOf<Ws>::ping(std::string payload) {
    if (!open) co_return not_connected();
    websocket::ping_data data;
    // A ping payload holds at most 125 bytes; checking first turns a longer one into an error
    // instead of an exception from the fixed-size string.
    if (payload.size() > data.max_size()) co_return fail("WebSocket ping payload too long");
    data = beast::string_view(payload);  // static_string::assign(pointer, size) leaves it empty in Boost 1.74
    error_code ec;
    co_await ws_.async_ping(data, use_awaitable_with(ec));
    if (ec) co_return fail("WebSocket ping failed: " + ec.message());
    co_return Status{};
}

template <class Ws>
asio::awaitable<Status> ConnectionOf<Ws>::close(std::uint16_t code, std::string reason) {
    if (!open) co_return not_connected();
    websocket::close_reason frame;
    if (reason.size() > frame.reason.max_size()) co_return fail("WebSocket close reason too long");
    frame.code = code;
    frame.reason = beast::string_view(reason);
    // Must precede the await, during which a pending read may end. `read` tests this flag before
    // the peer's frame, so the peer's answer to our close is not reported as a close by the peer.
    closed_locally = true;
    error_code ec;
    co_await ws_.async_close(frame, use_awaitable_with(ec));
    open = false;
    if (ec) {
        abort();
        co_return fail("WebSocket close failed: " + ec.message());
    }
    co_return Status{};
}

}  // namespace

WebSocketClient::WebSocketClient(asio::any_io_executor executor) : executor_(std::move(executor)) {}

// Drops the socket without a close frame; callers who want an orderly end await `close` first.
WebSocketClient::~WebSocketClient() {
    if (connection_) connection_->abort();
}

// The lock protects the pointer against `cancel` on another thread. The old connection is aborted
// before it is let go, so operations still holding it fail instead of waiting on.
void WebSocketClient::replace_connection(std::shared_ptr<Connection> connection) {
    std::lock_guard lock(connection_mutex_);
    if (connection_) connection_->abort();
    connection_ = std::move(connection);
}

asio::awaitable<Status> WebSocketClient::connect(std::string url, WebSocketOptions options) {
    // Earlier state goes first, so even a malformed URL leaves no old connection, close reason or
    // headers behind.
    replace_connection(nullptr);
    peer_close_.reset();
    upgrade_headers_.clear();

    auto parsed = parse_url(url);
    if (!parsed) co_return std::move(parsed).take_error();
    std::shared_ptr<Connection> connection;
    if (parsed->scheme == "wss") {
        auto tls = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
        error_code ec;
        tls->set_default_verify_paths(ec);
        if (options.extra_ca_file) {
            tls->load_verify_file(options.extra_ca_file->string(), ec);
            if (ec) co_return fail("unable to read CA file " + options.extra_ca_file->string());
        }
        // Without this a TLS client would carry on after a failed certificate check, and the host
        // name set in `configure_tls` would protect nothing.
        tls->set_verify_mode(asio::ssl::verify_peer);
        connection = std::make_shared<ConnectionOf<TlsWebSocket>>(executor_, std::move(tls));
    } else if (parsed->scheme == "ws") {
        connection = std::make_shared<ConnectionOf<PlainWebSocket>>(executor_);
    } else {
        co_return fail("unsupported WebSocket URL scheme " + parsed->scheme);
    }
    // Stored before it is established, so that `cancel` can also interrupt a connection attempt.
    replace_connection(connection);
    auto status = co_await connection->establish(*parsed, options, upgrade_headers_);
    if (!status) replace_connection(nullptr);
    co_return status;
}

asio::awaitable<Result<WebSocketMessage>> WebSocketClient::read(std::chrono::milliseconds timeout) {
    auto connection = connection_;
    if (!connection) co_return not_connected();
    co_return co_await connection->read(timeout, peer_close_);
}

asio::awaitable<Status> WebSocketClient::write_text(std::string text) {
    auto connection = connection_;
    if (!connection) co_return not_connected();
    co_return co_await connection->write(std::move(text), false);
}

asio::awaitable<Status> WebSocketClient::write_binary(std::string data) {
    auto connection = connection_;
    if (!connection) co_return not_connected();
    co_return co_await connection->write(std::move(data), true);
}

asio::awaitable<Status> WebSocketClient::ping(std::string payload) {
    auto connection = connection_;
    if (!connection) co_return not_connected();
    co_return co_await connection->ping(std::move(payload));
}

asio::awaitable<Status> WebSocketClient::close(std::uint16_t code, std::string reason) {
    auto connection = connection_;
    if (!connection) co_return not_connected();
    co_return co_await connection->close(code, std::move(reason));
}

// False during a connection attempt as well, although the pointer is already set.
bool WebSocketClient::is_open() const { return connection_ && connection_->open; }

const std::optional<WebSocketCloseReason>& WebSocketClient::peer_close() const { return peer_close_; }

const HttpHeaders& WebSocketClient::upgrade_headers() const { return upgrade_headers_; }

// The abort is posted because the socket may only be touched on the executor. The weak pointer
// ties it to the connection current at the time of the call: a later `connect` is unaffected, and
// if that connection is gone by then nothing happens.
void WebSocketClient::cancel() {
    std::weak_ptr<Connection> weak;
    {
        std::lock_guard lock(connection_mutex_);
        weak = connection_;
    }
    asio::post(executor_, [weak] {
        if (auto connection = weak.lock()) connection->abort();
    });
}

}  // namespace quorvel
