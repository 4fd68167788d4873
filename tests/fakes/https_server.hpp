#pragma once
// A scripted HTTP/1.1 server on 127.0.0.1 for tests, over TLS with a test-CA
// certificate (default) or plain TCP. It runs on a thread of its own; every
// method may be called from the test's thread.
//
//   FakeHttpServer server;
//   server.route("/ntp.json", FakeResponse{.body = R"({"timestamp":1.7e9})"});
//   HttpClient client({.extra_ca_file = TestCa::instance().ca_file()});
//   client.send({.url = server.url("/ntp.json")});
//
// An answer marked `keep_open` stays open after its body; `push` sends more
// chunks down it (server-sent events, chunked feeds) until `end_streams`.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fakes/test_ca.hpp"

namespace quorvel::test {

using FakeHeaders = std::vector<std::pair<std::string, std::string>>;

struct FakeRequest {
    std::string method{};
    std::string target{};  // path and query as sent
    std::string path{};    // target without the query
    FakeHeaders headers{};
    std::string body{};

    // The first header of that name, ignoring ASCII case; null when absent.
    const std::string* header(std::string_view name) const;
};

struct FakeResponse {
    int status = 200;
    FakeHeaders headers{};
    std::string body{};
    std::chrono::milliseconds delay{0};  // wait before answering
    bool gzip = false;                   // compress the body, with Content-Encoding: gzip
    bool chunked = false;                // chunked transfer coding instead of Content-Length
    bool keep_open = false;              // chunked, and left open for `push`
    // Declared in place of the body's own length; the connection then closes after
    // the body, so a shorter body is a partial one, as when a server dies mid-answer.
    std::optional<std::uint64_t> content_length{};
    // A large body shared by many answers and sent without a copy (in place of
    // `body`): `length` bytes from `offset`, or the rest when `length` is none.
    struct SharedBody {
        std::shared_ptr<const std::string> data{};
        std::size_t offset = 0;
        std::optional<std::size_t> length{};
    };
    std::optional<SharedBody> shared_body{};
    // Nonzero: a chunked body goes out in pieces cut at random bytes (seeded),
    // each piece its own chunk and its own write, as a streaming server's would.
    unsigned split_seed = 0;
};

using FakeHandler = std::function<FakeResponse(const FakeRequest&)>;

// Gzip as a server would send it (used by the fakes, handy in tests).
std::string gzip_compress(std::string_view data);

class FakeHttpServer {
public:
    struct Options {
        bool tls = true;
        // Defaults to the test CA's certificate for localhost / 127.0.0.1.
        std::optional<TestCertificate> certificate{};
        // Where to listen. Port 0 picks a free one; a fixed one (443 inside a private
        // network namespace) is bound as given.
        std::string address = "127.0.0.1";
        std::uint16_t port = 0;
    };

    FakeHttpServer();
    explicit FakeHttpServer(Options options);
    ~FakeHttpServer();
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    // Answers for a path (query ignored); unknown paths get 404.
    void route(std::string path, FakeResponse response);
    void route(std::string path, FakeHandler handler);
    // Answers every path that begins with `prefix` (paths that carry a time stamp).
    void route_prefix(std::string prefix, FakeHandler handler);

    std::uint16_t port() const;
    // "https://127.0.0.1:<port>" (or http).
    std::string origin() const;
    std::string url(std::string_view path_and_query = "/") const;

    std::vector<FakeRequest> requests() const;
    std::size_t request_count(std::string_view path) const;
    bool wait_for_requests(std::string_view path, std::size_t count, std::chrono::milliseconds timeout) const;

    // Open `keep_open` answers on a path.
    std::size_t open_streams(std::string_view path) const;
    bool wait_for_streams(std::string_view path, std::size_t count, std::chrono::milliseconds timeout) const;
    void push(std::string_view path, std::string data);
    // Sends the terminating chunk and closes every open stream on the path.
    void end_streams(std::string_view path);
    // Closes every connection at once, mid-answer or not.
    void drop_connections();

    struct State;

private:
    std::unique_ptr<State> state_;
};

// A server-sent-events source on top of the fake HTTP server.
class FakeSseServer {
public:
    explicit FakeSseServer(std::string path = "/events", FakeHttpServer::Options options = {});

    std::string url() const { return server_.url(path_); }
    FakeHttpServer& http() { return server_; }

    void send_event(std::string_view event, std::string_view data, std::string_view id = {});
    void send_raw(std::string text) { server_.push(path_, std::move(text)); }
    void close_streams() { server_.end_streams(path_); }
    std::size_t stream_count() const { return server_.open_streams(path_); }
    bool wait_for_streams(std::size_t count, std::chrono::milliseconds timeout) const {
        return server_.wait_for_streams(path_, count, timeout);
    }

private:
    std::string path_;
    FakeHttpServer server_;
};

}  // namespace quorvel::test
