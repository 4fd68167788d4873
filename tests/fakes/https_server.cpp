/*
 * Runs a scripted HTTP/1.1 server, plain or over TLS, on one background thread that drives an
 * io_context. Each accepted connection becomes a coroutine that reads a request, logs it, finds
 * its handler and writes the answer, then loops while the connection is kept alive. An answer
 * marked `keep_open` turns the connection into a stream whose later chunks the test pushes from
 * its own thread. Routes, the request log and stream queues are shared under one mutex; sockets
 * and timers are touched by the io thread alone while it runs, so other threads post work to it.
 */
#include "fakes/https_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/zlib/deflate_stream.hpp>
#include <boost/crc.hpp>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <random>
#include <thread>

namespace quorvel::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

bool same_name(std::string_view a, std::string_view b) {
    // The size test comes first because std::equal reads as many characters of `b` as `a` has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

void append_le32(std::string& out, std::uint32_t value) {
    // Lowest byte first, whatever the host's byte order: 0x12345678 goes out as 78 56 34 12.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

std::string hex(std::size_t value) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The body runs at least once, so 0 gives "0" and not an empty text; 255 gives "ff".
    do {
        out.insert(out.begin(), digits[value % 16]);
        value /= 16;
    } while (value != 0);
    return out;
}

// "hello" becomes "5\r\nhello\r\n". Empty data would give "0\r\n\r\n", which is the end mark of a
// chunked body, so callers leave empty pieces out.
std::string chunk(std::string_view data) { return hex(data.size()) + "\r\n" + std::string(data) + "\r\n"; }

// Cuts `body` into 1 to 64-byte pieces at seeded random positions.
std::vector<std::string> split_at_random_bytes(const std::string& body, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::size_t> length(1, 64);
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < body.size();) {
        // The length is at least 1, so the loop always moves on, and the last piece is cut to what
        // remains. The same seed gives the same cuts for the same body.
        std::size_t take = std::min(length(random), body.size() - at);
        pieces.push_back(body.substr(at, take));
        at += take;
    }
    return pieces;
}

// One open stream, shared by the server's list and the coroutines that write to it and watch its
// client. The timer serves as a wake-up signal, not as a clock.
struct Subscriber {
    explicit Subscriber(asio::io_context& io, std::string stream_path) : signal(io), path(std::move(stream_path)) {}
    asio::steady_timer signal;  // io thread only: cancelled to wake the writer
    std::string path;
    std::deque<std::string> queue;  // under the server mutex
    bool ended = false;             // under the server mutex
    bool peer_gone = false;         // io thread only
};

struct Route {
    std::string path;
    FakeHandler handler;
    bool prefix = false;  // answers every path that begins with `path`
};

}  // namespace

const std::string* FakeRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (same_name(key, name)) return &value;
    }
    return nullptr;
}

std::string gzip_compress(std::string_view data) {
    beast::zlib::deflate_stream deflater;
    // The deflater writes a raw deflate stream, which is why the header and the trailer are added
    // by hand below.
    deflater.reset(6, 15, 8, beast::zlib::Strategy::normal);
    // Room for the worst case lets a single write with `finish` take the whole input; the text is
    // cut to the real size afterwards.
    std::string deflated(deflater.upper_bound(data.size()) + 64, '\0');
    beast::zlib::z_params params;
    params.next_in = data.data();
    params.avail_in = data.size();
    params.next_out = deflated.data();
    params.avail_out = deflated.size();
    error_code ignored;
    deflater.write(params, beast::zlib::Flush::finish, ignored);
    deflated.resize(params.total_out);

    boost::crc_32_type crc;
    crc.process_bytes(data.data(), data.size());
    // The explicit length 10 is needed because the header holds zero bytes, at which a plain C
    // string would end.
    std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
    out += deflated;
    // The trailer is the CRC-32 of the uncompressed data, then its size modulo 2^32, both
    // little-endian.
    append_le32(out, crc.checksum());
    append_le32(out, static_cast<std::uint32_t>(data.size()));
    return out;
}

// Holds all that the io thread works on. The acceptor is listening before the constructor returns,
// so a client may connect straight away.
struct FakeHttpServer::State {
    explicit State(const Options& options)
        : tls_context(asio::ssl::context::tls_server), acceptor(std::in_place, io), tls(options.tls) {
        if (tls) {
            const auto& certificate = options.certificate ? *options.certificate : TestCa::instance().localhost();
            tls_context.use_certificate_chain(asio::buffer(certificate.certificate_pem));
            tls_context.use_private_key(asio::buffer(certificate.private_key_pem), asio::ssl::context::pem);
        }
        tcp::endpoint endpoint(asio::ip::make_address(options.address), options.port);
        acceptor->open(endpoint.protocol());
        acceptor->set_option(tcp::acceptor::reuse_address(true));
        acceptor->bind(endpoint);
        acceptor->listen();
        // Read back from the socket, since an option port of 0 lets the system choose a free one.
        port = acceptor->local_endpoint().port();
        // Queued before the thread starts, so run() finds work and does not return at once.
        asio::co_spawn(io, accept_loop(), asio::detached);
        thread = std::thread([this] { io.run(); });
    }

    ~State() {
        // stop() lets the running handler finish and the join waits for it; only then may this
        // thread touch what the io thread owned. A handler that blocks would hold up this
        // destructor.
        io.stop();
        thread.join();
        // Pending sessions die with the io_context; they may still touch the
        // members below, so it goes first, after what is bound to it.
        acceptor.reset();
        subscribers.clear();
        io_holder.reset();
    }

    asio::awaitable<void> accept_loop();
    template <class Stream>
    asio::awaitable<void> session(std::shared_ptr<Stream> stream);
    template <class Stream>
    asio::awaitable<void> pump_stream(std::shared_ptr<Stream> stream, std::shared_ptr<Subscriber> subscriber);
    template <class Stream>
    asio::awaitable<void> watch_peer(std::shared_ptr<Stream> stream, std::shared_ptr<Subscriber> subscriber);

    FakeResponse answer(const FakeRequest& request);
    void wake(const std::vector<std::shared_ptr<Subscriber>>& woken);

    // Held by pointer so the destructor can destroy the context, and with it the suspended
    // coroutines, while the other members still exist.
    std::unique_ptr<asio::io_context> io_holder = std::make_unique<asio::io_context>();
    asio::io_context& io = *io_holder;
    asio::ssl::context tls_context;
    std::optional<tcp::acceptor> acceptor;
    bool tls;
    std::uint16_t port = 0;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<Route> routes;
    std::vector<FakeRequest> requests;
    std::vector<std::shared_ptr<Subscriber>> subscribers;
    std::uint64_t next_connection = 1;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> closers;  // io thread only

    std::thread thread;
};

asio::awaitable<void> FakeHttpServer::State::accept_loop() {
    for (;;) {
        error_code ec;
        tcp::socket socket = co_await acceptor->async_accept(asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        socket.set_option(tcp::no_delay(true), ec);
        if (tls) {
            // The stream is shared because a session, its closer and the peer watcher refer to it
            // for different lengths of time.
            auto stream = std::make_shared<beast::ssl_stream<beast::tcp_stream>>(std::move(socket), tls_context);
            asio::co_spawn(io, session(stream), asio::detached);
        } else {
            auto stream = std::make_shared<beast::tcp_stream>(std::move(socket));
            asio::co_spawn(io, session(stream), asio::detached);
        }
    }
}

// Logs the request before its handler runs, so wait_for_requests() can return before the client
// has its answer. The handler is copied and called without the mutex, so it may use route() or
// requests(). It runs on the io thread, and while it blocks no other connection moves on.
FakeResponse FakeHttpServer::State::answer(const FakeRequest& request) {
    FakeHandler handler;
    {
        std::lock_guard lock(mutex);
        requests.push_back(request);
        // Newest first: a route added later replaces an earlier one for the same path. Order alone
        // decides, so a later prefix route also hides an earlier exact one.
        for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
            if (it->path == request.path || (it->prefix && request.path.starts_with(it->path))) {
                handler = it->handler;
                break;
            }
        }
    }
    changed.notify_all();
    if (!handler) return FakeResponse{.status = 404, .body = "not found"};
    return handler(request);
}

template <class Stream>
asio::awaitable<void> FakeHttpServer::State::session(std::shared_ptr<Stream> stream) {
    error_code ec;
    std::uint64_t id = next_connection++;
    std::weak_ptr<Stream> weak = stream;
    // Registered before the handshake, so drop_connections() also cuts a client that is still
    // negotiating. The weak pointer keeps the entry from holding a finished connection open.
    closers.emplace_back(id, [weak] {
        if (auto alive = weak.lock()) {
            error_code ignored;
            beast::get_lowest_layer(*alive).socket().shutdown(tcp::socket::shutdown_both, ignored);
            beast::get_lowest_layer(*alive).socket().close(ignored);
        }
    });
    // A destructor removes the closer on each way out of the coroutine, also when its suspended
    // frame is destroyed with the io_context.
    struct Unregister {
        State* state;
        std::uint64_t id;
        ~Unregister() {
            auto& list = state->closers;
            list.erase(std::remove_if(list.begin(), list.end(), [this](const auto& e) { return e.first == id; }),
                       list.end());
        }
    } unregister{this, id};

    // Decided at compile time because a plain tcp_stream has no async_handshake.
    if constexpr (!std::is_same_v<Stream, beast::tcp_stream>) {
        co_await stream->async_handshake(asio::ssl::stream_base::server, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
    }
    // Outlives the parser of each round, as a read may already hold the first bytes of the next
    // request.
    beast::flat_buffer buffer;
    for (;;) {
        http::request_parser<http::string_body> parser;
        // A request body above 64 MiB makes the read fail, which ends the connection.
        parser.body_limit(64 * 1024 * 1024);
        co_await http::async_read(*stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
        // A client that closes between requests ends up here too.
        if (ec) break;
        const auto& message = parser.get();
        FakeRequest request;
        request.method = std::string(message.method_string());
        request.target = std::string(message.target());
        // "/a?x=1" gives "/a"; without a '?' find() returns npos and the whole target is taken.
        request.path = request.target.substr(0, request.target.find('?'));
        for (const auto& field : message) {
            request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        }
        request.body = message.body();

        FakeResponse response = answer(request);
        if (response.delay.count() > 0) {
            // Suspends this session only; the io thread goes on serving the others.
            asio::steady_timer timer(io, response.delay);
            co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        }
        std::string body = response.gzip ? gzip_compress(response.body) : response.body;
        std::string_view shared;
        if (response.shared_body && response.shared_body->data) {
            const auto& whole = *response.shared_body->data;
            std::size_t offset = std::min(response.shared_body->offset, whole.size());
            // A view into the shared text, not a copy. With a 10-byte text, offset 4 and length 3
            // send bytes 4 to 6, and no length sends bytes 4 to 9. An offset past the end is cut
            // to the size and gives an empty body.
            shared = std::string_view(whole).substr(offset, response.shared_body->length.value_or(std::string::npos));
        }
        const bool use_shared = response.shared_body.has_value();
        const std::uint64_t body_length = use_shared ? shared.size() : body.size();
        bool chunked = (response.chunked || response.keep_open) && !use_shared;
        // A scripted Content-Length may differ from the bytes sent, so the client could not find
        // the start of a next answer; such a connection is closed. With 100 declared and 40 sent,
        // the client sees the end 60 bytes early.
        bool keep_alive = message.keep_alive() && !response.keep_open && !response.content_length;
        bool head_only = request.method == "HEAD";

        std::string wire = "HTTP/1.1 " + std::to_string(response.status) + " " +
                           std::string(http::obsolete_reason(http::int_to_status(response.status))) + "\r\n";
        for (const auto& [name, value] : response.headers) wire += name + ": " + value + "\r\n";
        if (response.gzip) wire += "Content-Encoding: gzip\r\n";
        if (chunked) {
            wire += "Transfer-Encoding: chunked\r\n";
        } else {
            wire += "Content-Length: " + std::to_string(response.content_length.value_or(body_length)) + "\r\n";
        }
        wire += keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
        std::vector<std::string> pieces;
        // A body without chunks, or as one chunk, joins the head in a single write. With a split
        // seed the pieces are kept back and written one by one below. A HEAD request gets the
        // headers alone.
        if (!head_only && !use_shared) {
            if (!chunked) {
                wire += body;
            } else if (response.split_seed != 0) {
                pieces = split_at_random_bytes(body, response.split_seed);
            } else {
                if (!body.empty()) wire += chunk(body);
                if (!response.keep_open) wire += "0\r\n\r\n";
            }
        }
        // asio::buffer does not own its bytes, so `wire` has to stay unchanged in this frame until
        // the write completes.
        co_await asio::async_write(*stream, asio::buffer(wire), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
        if (!head_only && use_shared) {
            // Keeps the shared text alive while it is written.
            auto keep = response.shared_body->data;
            co_await asio::async_write(*stream, asio::buffer(shared.data(), shared.size()),
                                       asio::redirect_error(asio::use_awaitable, ec));
            if (ec) break;
        }
        // The second condition covers an empty body with a split seed: there are no pieces, but
        // the end mark still has to go out.
        if (!pieces.empty() || (response.split_seed != 0 && chunked && !head_only && !use_shared)) {
            for (const auto& piece : pieces) {
                std::string framed = chunk(piece);
                co_await asio::async_write(*stream, asio::buffer(framed), asio::redirect_error(asio::use_awaitable, ec));
                if (ec) break;
            }
            // The break above leaves only the inner loop; this one leaves the connection's loop.
            if (ec) break;
            if (!response.keep_open) {
                co_await asio::async_write(*stream, asio::buffer(std::string_view("0\r\n\r\n")),
                                           asio::redirect_error(asio::use_awaitable, ec));
                if (ec) break;
            }
        }
        if (response.keep_open) {
            // Registered after the head was written, so once wait_for_streams() sees the stream, a
            // push reaches it. Data pushed earlier is not kept for it.
            auto subscriber = std::make_shared<Subscriber>(io, request.path);
            {
                std::lock_guard lock(mutex);
                subscribers.push_back(subscriber);
            }
            changed.notify_all();
            // Reads while pump_stream() writes; one read and one write may be pending on a stream
            // at the same time.
            asio::co_spawn(io, watch_peer(stream, subscriber), asio::detached);
            co_await pump_stream(stream, subscriber);
            {
                std::lock_guard lock(mutex);
                // Wakes for a closed stream follow from this removal, so a test can wait for the
                // count to fall to 0. Closing the socket below then ends the watcher's pending
                // read.
                subscribers.erase(std::remove(subscribers.begin(), subscribers.end(), subscriber), subscribers.end());
            }
            changed.notify_all();
            break;
        }
        if (!keep_alive) break;
    }
    auto& socket = beast::get_lowest_layer(*stream).socket();
    socket.shutdown(tcp::socket::shutdown_both, ec);
    socket.close(ec);
}

template <class Stream>
asio::awaitable<void> FakeHttpServer::State::pump_stream(std::shared_ptr<Stream> stream,
                                                          std::shared_ptr<Subscriber> subscriber) {
    error_code ec;
    for (;;) {
        std::deque<std::string> batch;
        bool ended;
        {
            std::lock_guard lock(mutex);
            // Takes the whole queue at once so the mutex is free during the write. `ended` is read
            // under the same lock, so data pushed before end_streams() goes out ahead of the end
            // mark: "a" and "b" give "1\r\na\r\n1\r\nb\r\n0\r\n\r\n".
            batch.swap(subscriber->queue);
            ended = subscriber->ended;
        }
        if (subscriber->peer_gone) co_return;
        std::string wire;
        for (const auto& data : batch) {
            // An empty push is dropped, as its chunk would end the body.
            if (!data.empty()) wire += chunk(data);
        }
        if (ended) wire += "0\r\n\r\n";
        if (!wire.empty()) {
            co_await asio::async_write(*stream, asio::buffer(wire), asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return;
        }
        if (ended) co_return;
        // After a write the queue is looked at again first, since a push during the write
        // cancelled a timer nobody was waiting on.
        if (batch.empty()) {
            // Never expires, so only a cancel ends the wait. No wake is lost: with an empty batch
            // nothing suspends between the queue check and this wait, and the cancel runs on this
            // same thread.
            subscriber->signal.expires_at(asio::steady_timer::time_point::max());
            co_await subscriber->signal.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        }
    }
}

// Notices a client that goes away while its stream is idle.
template <class Stream>
asio::awaitable<void> FakeHttpServer::State::watch_peer(std::shared_ptr<Stream> stream,
                                                         std::shared_ptr<Subscriber> subscriber) {
    char scratch[256];
    error_code ec;
    for (;;) {
        // Bytes the client sends on an open stream are read and thrown away; an error or the end
        // of the connection stops the loop.
        co_await stream->async_read_some(asio::buffer(scratch), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
    }
    // Set before the cancel so that the writer finds it when it wakes.
    subscriber->peer_gone = true;
    subscriber->signal.cancel();
}

void FakeHttpServer::State::wake(const std::vector<std::shared_ptr<Subscriber>>& woken) {
    // A timer must not be used from two threads at once, so the cancel is posted to the io thread.
    // The copied pointers keep the subscribers alive until it runs.
    asio::post(io, [woken] {
        for (const auto& subscriber : woken) subscriber->signal.cancel();
    });
}

FakeHttpServer::FakeHttpServer() : FakeHttpServer(Options{}) {}

FakeHttpServer::FakeHttpServer(Options options) : state_(std::make_unique<State>(options)) {}

// Defined here because deleting through unique_ptr needs the complete State.
FakeHttpServer::~FakeHttpServer() = default;

void FakeHttpServer::route(std::string path, FakeResponse response) {
    // The handler keeps its own copy and returns it anew for each request.
    route(std::move(path), [response](const FakeRequest&) { return response; });
}

void FakeHttpServer::route(std::string path, FakeHandler handler) {
    std::lock_guard lock(state_->mutex);
    state_->routes.push_back({std::move(path), std::move(handler)});
}

void FakeHttpServer::route_prefix(std::string prefix, FakeHandler handler) {
    std::lock_guard lock(state_->mutex);
    state_->routes.push_back({std::move(prefix), std::move(handler), true});
}

std::uint16_t FakeHttpServer::port() const { return state_->port; }

std::string FakeHttpServer::origin() const {
    return std::string(state_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(state_->port);
}

std::string FakeHttpServer::url(std::string_view path_and_query) const {
    return origin() + std::string(path_and_query);
}

std::vector<FakeRequest> FakeHttpServer::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

std::size_t FakeHttpServer::request_count(std::string_view path) const {
    std::lock_guard lock(state_->mutex);
    return static_cast<std::size_t>(std::count_if(state_->requests.begin(), state_->requests.end(),
                                                  [path](const FakeRequest& r) { return r.path == path; }));
}

bool FakeHttpServer::wait_for_requests(std::string_view path, std::size_t count,
                                       std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    // The log only grows, so "at least" is enough; requests logged before the call count as well.
    return state_->changed.wait_for(lock, timeout, [&] {
        return static_cast<std::size_t>(std::count_if(state_->requests.begin(), state_->requests.end(),
                                                      [path](const FakeRequest& r) { return r.path == path; })) >=
               count;
    });
}

std::size_t FakeHttpServer::open_streams(std::string_view path) const {
    std::lock_guard lock(state_->mutex);
    return static_cast<std::size_t>(std::count_if(state_->subscribers.begin(), state_->subscribers.end(),
                                                  [path](const auto& s) { return s->path == path; }));
}

bool FakeHttpServer::wait_for_streams(std::string_view path, std::size_t count,
                                      std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    // Tests for equality because streams also close: count 0 waits until the last one has gone.
    return state_->changed.wait_for(lock, timeout, [&] {
        return static_cast<std::size_t>(std::count_if(state_->subscribers.begin(), state_->subscribers.end(),
                                                      [path](const auto& s) { return s->path == path; })) ==
               count;
    });
}

// Reaches only the streams open on `path` at this moment, each with its own copy. It returns
// before the data is written.
void FakeHttpServer::push(std::string_view path, std::string data) {
    std::vector<std::shared_ptr<Subscriber>> woken;
    {
        std::lock_guard lock(state_->mutex);
        for (const auto& subscriber : state_->subscribers) {
            if (subscriber->path != path) continue;
            subscriber->queue.push_back(data);
            woken.push_back(subscriber);
        }
    }
    state_->wake(woken);
}

void FakeHttpServer::end_streams(std::string_view path) {
    std::vector<std::shared_ptr<Subscriber>> woken;
    {
        std::lock_guard lock(state_->mutex);
        for (const auto& subscriber : state_->subscribers) {
            if (subscriber->path != path) continue;
            subscriber->ended = true;
            woken.push_back(subscriber);
        }
    }
    state_->wake(woken);
}

void FakeHttpServer::drop_connections() {
    State* state = state_.get();
    std::promise<void> done;
    asio::post(state->io, [state, &done] {
        // The sockets belong to the io thread, so closing happens there. The copy keeps the loop
        // independent of changes to the list.
        auto closers = state->closers;
        for (const auto& entry : closers) entry.second();
        done.set_value();
    });
    // Waits until each socket is closed, which also keeps `done` alive for the posted task.
    // Calling this from a handler would block the io thread on itself.
    done.get_future().wait();
}

FakeSseServer::FakeSseServer(std::string path, FakeHttpServer::Options options)
    : path_(std::move(path)), server_(std::move(options)) {
    // The empty body with `keep_open` sends the headers alone and leaves the stream open for
    // send_event().
    server_.route(path_, FakeResponse{.headers = {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}},
                                      .keep_open = true});
}

void FakeSseServer::send_event(std::string_view event, std::string_view data, std::string_view id) {
    std::string text;
    if (!id.empty()) text += "id: " + std::string(id) + "\n";
    if (!event.empty()) text += "event: " + std::string(event) + "\n";
    std::string_view rest = data;
    // Each line of the data needs its own "data: " field: "a\nb" becomes "data: a\ndata: b\n".
    // Empty data still gives one empty field, as the line is added before the test for the end.
    for (;;) {
        auto newline = rest.find('\n');
        text += "data: " + std::string(rest.substr(0, newline)) + "\n";
        if (newline == std::string_view::npos) break;
        rest.remove_prefix(newline + 1);
    }
    // The blank line tells the client that the event is complete.
    text += "\n";
    server_.push(path_, std::move(text));
}

}  // namespace quorvel::test
