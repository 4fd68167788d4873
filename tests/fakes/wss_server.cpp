/*
 * Runs one io_context on a background thread and serves WebSocket clients there as coroutines. The
 * accept loop spawns a session for every connection; the session reads, while a separate writer
 * sends what is queued for that peer. Test threads leave the sockets alone: they push Outgoing
 * items under the mutex and post a timer cancel that wakes the writer. What clients send is
 * recorded in State under the same mutex, and the condition variable tells the waiting calls about
 * it. The public methods are thin wrappers over State.
 */
#include "fakes/wss_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

namespace quorvel::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

// Makes a co_await store its error in ec instead of throwing. A successful operation clears ec, so
// one variable can serve a whole coroutine.
auto with(error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); }

// For text and binary, data is the payload; for the two closing kinds it is the close reason and
// code goes with it. A drop uses neither.
struct Outgoing {
    enum class Kind { text, binary, close, close_then_reset, drop } kind;
    std::string data;
    std::uint16_t code = 0;
};

// What the server's registry keeps of each open connection.
struct Peer {
    explicit Peer(asio::io_context& io) : signal(io) {}
    virtual ~Peer() = default;
    asio::steady_timer signal;    // io thread only: cancelled to wake the writer
    std::deque<Outgoing> queue;   // under the server mutex
    bool finished = false;        // io thread only
    bool reset_on_close_answer = false;  // io thread only
};

// A server-to-client close frame (unmasked), written past the WebSocket layer so
// that the connection can end abruptly once the client answers it.
std::string close_frame(std::uint16_t code, std::string_view reason) {
    // A control frame carries at most 125 payload bytes and the code takes two of them, which
    // leaves 123 for the reason. This also keeps the length below in its single-byte form.
    reason = reason.substr(0, 123);
    std::string frame;
    // 0x88 is the final-fragment bit plus opcode 8 (close). Code 1000 with reason "bye" becomes 88
    // 05 03 E8 followed by the three letters: length 2 + 3 = 5, and the code in network byte
    // order.
    frame += static_cast<char>(0x88);
    frame += static_cast<char>(2 + reason.size());
    frame += static_cast<char>(code >> 8);
    frame += static_cast<char>(code & 0xFF);
    frame += reason;
    return frame;
}

// Linger with a zero timeout makes close() send a TCP reset instead of an orderly shutdown.
// Closing the lowest layer bypasses TLS, so no close_notify is sent. Errors are ignored because
// the socket may already be gone.
template <class Ws>
void reset_connection(Ws& ws) {
    error_code ignored;
    auto& socket = beast::get_lowest_layer(ws).socket();
    socket.set_option(asio::socket_base::linger(true, 0), ignored);
    socket.close(ignored);
}

// Adds the concrete stream to Peer, so that plain and TLS connections can sit in one registry
// while session and writer still work on the exact stream type.
template <class Ws>
struct PeerOf : Peer {
    template <class... Args>
    PeerOf(asio::io_context& io, Args&&... args) : Peer(io), ws(std::forward<Args>(args)...) {}
    Ws ws;
};

}  // namespace

struct FakeWebSocketServer::State {
    // Everything that can fail, such as a bad address or a port in use, happens before the thread
    // starts, so an exception here leaves no thread behind to join.
    explicit State(Options server_options)
        : tls_context(asio::ssl::context::tls_server), acceptor(std::in_place, io), options(std::move(server_options)) {
        if (options.tls) {
            const auto& certificate = options.certificate ? *options.certificate : TestCa::instance().localhost();
            tls_context.use_certificate_chain(asio::buffer(certificate.certificate_pem));
            tls_context.use_private_key(asio::buffer(certificate.private_key_pem), asio::ssl::context::pem);
        }
        tcp::endpoint endpoint(asio::ip::make_address(options.address), options.port);
        acceptor->open(endpoint.protocol());
        acceptor->set_option(tcp::acceptor::reuse_address(true));
        acceptor->bind(endpoint);
        acceptor->listen();
        // With port 0 the system picks the port at bind time, so the real number has to be read
        // back from the socket.
        port = acceptor->local_endpoint().port();
        // Spawned before the thread starts, because io.run() returns at once when the context has
        // no work. The pending accept then keeps it running.
        asio::co_spawn(io, accept_loop(), asio::detached);
        thread = std::thread([this] { io.run(); });
    }

    ~State() {
        // Stopping does not drain anything: suspended coroutines stay suspended until the
        // io_context is destroyed. The join has to come before the resets below, which take no
        // lock.
        io.stop();
        thread.join();
        // Pending sessions die with the io_context; they may still touch the
        // members below, so it goes first, after what is bound to it.
        acceptor.reset();
        peers.clear();
        io_holder.reset();
    }

    asio::awaitable<void> accept_loop();
    template <class Ws>
    asio::awaitable<void> session(std::shared_ptr<PeerOf<Ws>> peer);
    template <class Ws>
    asio::awaitable<void> writer(std::shared_ptr<PeerOf<Ws>> peer);
    void enqueue(Outgoing message);
    void enqueue_to(const std::shared_ptr<Peer>& peer, Outgoing message);

    // Held by pointer so that the destructor can destroy the context ahead of the other members.
    // It must be declared before io, which is bound to it during initialisation.
    std::unique_ptr<asio::io_context> io_holder = std::make_unique<asio::io_context>();
    asio::io_context& io = *io_holder;
    asio::ssl::context tls_context;
    // Optional so that it can be destroyed before the io_context it belongs to.
    std::optional<tcp::acceptor> acceptor;
    Options options;
    std::uint16_t port = 0;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<FakeRequest> handshakes;
    std::vector<std::shared_ptr<Peer>> peers;
    std::vector<std::string> received;
    std::vector<std::chrono::steady_clock::time_point> received_at;
    std::vector<std::uint16_t> close_codes;
    std::size_t pings = 0;
    std::function<std::vector<std::string>(const std::string&)> reply;

    std::thread thread;
};

asio::awaitable<void> FakeWebSocketServer::State::accept_loop() {
    using PlainWs = websocket::stream<beast::tcp_stream>;
    using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;
    for (;;) {
        error_code ec;
        tcp::socket socket = co_await acceptor->async_accept(with(ec));
        // Any accept error ends the loop for good; sessions already running go on.
        if (ec) co_return;
        socket.set_option(tcp::no_delay(true), ec);
        if (options.tls) {
            asio::co_spawn(io, session(std::make_shared<PeerOf<TlsWs>>(io, std::move(socket), tls_context)),
                           asio::detached);
        } else {
            asio::co_spawn(io, session(std::make_shared<PeerOf<PlainWs>>(io, std::move(socket))), asio::detached);
        }
    }
}

template <class Ws>
asio::awaitable<void> FakeWebSocketServer::State::session(std::shared_ptr<PeerOf<Ws>> peer) {
    error_code ec;
    auto& ws = peer->ws;
    // Only the TLS stream has a handshake layer to run. A client that fails it, for example by
    // rejecting the certificate, leaves no entry in handshakes or peers.
    if constexpr (!std::is_same_v<Ws, websocket::stream<beast::tcp_stream>>) {
        co_await ws.next_layer().async_handshake(asio::ssl::stream_base::server, with(ec));
        if (ec) co_return;
    }
    beast::flat_buffer buffer;
    http::request<http::string_body> upgrade;
    // The upgrade is read as plain HTTP rather than by the WebSocket layer, so that it can be
    // recorded, refused with a chosen status, or handed to on_open.
    co_await http::async_read(ws.next_layer(), buffer, upgrade, with(ec));
    if (ec) co_return;
    FakeRequest seen;
    seen.method = std::string(upgrade.method_string());
    seen.target = std::string(upgrade.target());
    // When there is no '?', find returns npos and substr keeps the whole target. "/ws?x=1" gives
    // "/ws".
    seen.path = seen.target.substr(0, seen.target.find('?'));
    for (const auto& field : upgrade) seen.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    {
        std::lock_guard lock(mutex);
        handshakes.push_back(seen);
    }
    changed.notify_all();

    // A configured status refuses every request, valid upgrade or not; otherwise a request that is
    // no WebSocket upgrade gets 400. Both are already in handshakes by now, but neither reaches
    // peers.
    if (options.refuse_with_status != 0 || !websocket::is_upgrade(upgrade)) {
        int status = options.refuse_with_status != 0 ? options.refuse_with_status : 400;
        http::response<http::string_body> refusal{http::int_to_status(status), 11};
        refusal.body() = "refused";
        refusal.prepare_payload();
        refusal.keep_alive(false);
        co_await http::async_write(ws.next_layer(), refusal, with(ec));
        beast::get_lowest_layer(ws).socket().close(ec);
        co_return;
    }
    if (!options.subprotocol.empty()) {
        // The decorator runs when async_accept builds its 101 response, so it has to be set before
        // that call.
        ws.set_option(websocket::stream_base::decorator([protocol = options.subprotocol](websocket::response_type& r) {
            r.set(http::field::sec_websocket_protocol, protocol);
        }));
    }
    // Runs on the io thread from within the session's reads. It captures a raw pointer because a
    // shared_ptr stored inside the peer's own stream would keep the peer alive forever.
    ws.control_callback([this, raw = peer.get()](websocket::frame_type kind, beast::string_view) {
        if (kind == websocket::frame_type::close && raw->reset_on_close_answer) {
            reset_connection(raw->ws);
            return;
        }
        if (kind != websocket::frame_type::ping) return;
        std::lock_guard lock(mutex);
        ++pings;
    });
    // Registered before the 101 answer goes out, so that messages pushed as soon
    // as the client is connected are queued for it.
    {
        std::lock_guard lock(mutex);
        // From here on the peer counts as open, so wait_for_open_connections can return before the
        // client has its 101.
        peers.push_back(peer);
    }
    changed.notify_all();
    if (options.on_open) {
        // on_open runs without the mutex, since enqueue_to locks it itself and it is not
        // recursive. The greetings wait in the queue until the writer starts.
        for (auto& greeting : options.on_open(seen)) enqueue_to(peer, {Outgoing::Kind::text, std::move(greeting)});
    }
    co_await ws.async_accept(upgrade, with(ec));
    if (!ec) {
        // Started only once the handshake has succeeded, because no WebSocket message may precede
        // the 101. If it failed, the read loop is skipped and the cleanup below removes the peer.
        asio::co_spawn(io, writer(peer), asio::detached);
    }

    while (!ec) {
        beast::flat_buffer message;
        co_await ws.async_read(message, with(ec));
        if (ec) break;
        std::string text = beast::buffers_to_string(message.data());
        std::function<std::vector<std::string>(const std::string&)> replier;
        {
            std::lock_guard lock(mutex);
            received.push_back(text);
            received_at.push_back(std::chrono::steady_clock::now());
            // Copied under the lock and called outside it, so the callback may use the server's
            // own methods and on_message may replace it at any time.
            replier = reply;
        }
        changed.notify_all();
        if (replier) {
            for (auto& answer : replier(text)) enqueue_to(peer, {Outgoing::Kind::text, std::move(answer)});
        }
    }
    {
        std::lock_guard lock(mutex);
        // Only a completed close handshake ends the read with error::closed. Dropped connections
        // end with another error and add no code.
        if (ec == websocket::error::closed) close_codes.push_back(ws.reason().code);
        peers.erase(std::remove(peers.begin(), peers.end(), peer), peers.end());
    }
    changed.notify_all();
    // Set before the cancel, so that a writer waiting on the timer wakes, sees the flag and leaves
    // its loop.
    peer->finished = true;
    peer->signal.cancel();
}

// The one place that sends messages on a connection, since a Beast stream allows a single write at
// a time. It takes the whole queue in one swap, so the mutex is never held across a co_await.
template <class Ws>
asio::awaitable<void> FakeWebSocketServer::State::writer(std::shared_ptr<PeerOf<Ws>> peer) {
    error_code ec;
    auto& ws = peer->ws;
    while (!peer->finished) {
        std::deque<Outgoing> batch;
        {
            std::lock_guard lock(mutex);
            batch.swap(peer->queue);
        }
        for (auto& message : batch) {
            switch (message.kind) {
                case Outgoing::Kind::text:
                case Outgoing::Kind::binary:
                    ws.binary(message.kind == Outgoing::Kind::binary);
                    co_await ws.async_write(asio::buffer(message.data), with(ec));
                    break;
                case Outgoing::Kind::close: {
                    websocket::close_reason reason;
                    reason.code = message.code;
                    // The reason field has a fixed capacity, so a longer text is cut to fit.
                    reason.reason = beast::string_view(message.data).substr(0, reason.reason.max_size());
                    co_await ws.async_close(reason, with(ec));
                    // Nothing may follow a close frame, so whatever is still in the batch or queue
                    // is discarded. The session goes on reading and removes the peer when its read
                    // ends.
                    co_return;
                }
                case Outgoing::Kind::close_then_reset: {
                    const std::string frame = close_frame(message.code, message.data);
                    // Set before the frame goes out, because the client's answer can arrive while
                    // this write is still completing. The control callback then does the reset.
                    peer->reset_on_close_answer = true;
                    co_await asio::async_write(ws.next_layer(), asio::buffer(frame), with(ec));
                    co_return;
                }
                case Outgoing::Kind::drop:
                    // Closing the socket makes the session's pending read fail, and that is what
                    // takes the peer out of the registry.
                    beast::get_lowest_layer(ws).socket().close(ec);
                    co_return;
            }
            if (ec) co_return;
        }
        if (batch.empty()) {
            // The timer is used as an event: it never expires by itself, and a cancel ends the
            // wait. The error that the cancel leaves in ec is not checked, as the loop simply
            // looks at the flag and queue again.
            peer->signal.expires_at(asio::steady_timer::time_point::max());
            co_await peer->signal.async_wait(with(ec));
        }
    }
}

void FakeWebSocketServer::State::enqueue_to(const std::shared_ptr<Peer>& peer, Outgoing message) {
    {
        std::lock_guard lock(mutex);
        peer->queue.push_back(std::move(message));
    }
    // The timer belongs to the io thread, so the cancel is posted there. No wake-up is lost: the
    // writer does not suspend between finding the queue empty and starting its wait, so a cancel
    // posted after that finds the wait in place. The captured pointer keeps the peer alive until
    // then.
    asio::post(io, [peer] { peer->signal.cancel(); });
}

// Sends to the peers registered at this moment; later connections do not get the message. The list
// is copied first because enqueue_to takes the same mutex. A peer that closes meanwhile just keeps
// an unsent item.
void FakeWebSocketServer::State::enqueue(Outgoing message) {
    std::vector<std::shared_ptr<Peer>> targets;
    {
        std::lock_guard lock(mutex);
        targets = peers;
    }
    for (const auto& peer : targets) enqueue_to(peer, message);
}

FakeWebSocketServer::FakeWebSocketServer() : FakeWebSocketServer(Options{}) {}

FakeWebSocketServer::FakeWebSocketServer(Options options) : state_(std::make_unique<State>(std::move(options))) {}

FakeWebSocketServer::~FakeWebSocketServer() = default;

// Needs no lock, as the port is set before the io thread starts and does not change afterwards.
std::uint16_t FakeWebSocketServer::port() const { return state_->port; }

std::string FakeWebSocketServer::url(std::string_view path) const {
    return std::string(state_->options.tls ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(state_->port) +
           std::string(path);
}

std::vector<FakeRequest> FakeWebSocketServer::handshakes() const {
    std::lock_guard lock(state_->mutex);
    return state_->handshakes;
}

std::size_t FakeWebSocketServer::open_connections() const {
    std::lock_guard lock(state_->mutex);
    return state_->peers.size();
}

bool FakeWebSocketServer::wait_for_open_connections(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    // Waits for exactly this count, so 0 waits until all connections are gone. Returns false on
    // timeout.
    return state_->changed.wait_for(lock, timeout, [&] { return state_->peers.size() == count; });
}

void FakeWebSocketServer::send_text(std::string text) { state_->enqueue({Outgoing::Kind::text, std::move(text)}); }

void FakeWebSocketServer::send_binary(std::string data) {
    state_->enqueue({Outgoing::Kind::binary, std::move(data)});
}

void FakeWebSocketServer::close_all(std::uint16_t code, std::string reason) {
    state_->enqueue({Outgoing::Kind::close, std::move(reason), code});
}

void FakeWebSocketServer::close_all_then_reset(std::uint16_t code, std::string reason) {
    state_->enqueue({Outgoing::Kind::close_then_reset, std::move(reason), code});
}

void FakeWebSocketServer::drop_all() { state_->enqueue({Outgoing::Kind::drop, {}}); }

std::vector<std::string> FakeWebSocketServer::received() const {
    std::lock_guard lock(state_->mutex);
    return state_->received;
}

std::vector<std::chrono::steady_clock::time_point> FakeWebSocketServer::arrival_times() const {
    std::lock_guard lock(state_->mutex);
    return state_->received_at;
}

bool FakeWebSocketServer::wait_for_received(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    // Counts from the start of the server, not from this call, and more messages than asked for
    // also satisfy it. Replies may still be unsent when it returns.
    return state_->changed.wait_for(lock, timeout, [&] { return state_->received.size() >= count; });
}

std::size_t FakeWebSocketServer::pings_received() const {
    std::lock_guard lock(state_->mutex);
    return state_->pings;
}

std::vector<std::uint16_t> FakeWebSocketServer::close_codes_received() const {
    std::lock_guard lock(state_->mutex);
    return state_->close_codes;
}

// Takes effect with the next message recorded; an empty function turns replies off.
void FakeWebSocketServer::on_message(std::function<std::vector<std::string>(const std::string&)> reply) {
    std::lock_guard lock(state_->mutex);
    state_->reply = std::move(reply);
}

}  // namespace quorvel::test
